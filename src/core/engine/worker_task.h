// The engine's small worker-task layer: a named worker thread with a command queue whose
// handlers are keyed by message id, an optional periodic timer message, a termination handler
// that receives the exception (if any) that ended the worker, and a reply queue the owner
// drains on its own thread with Pump(). Beside it, the host may install a main-thread
// dispatcher; without one, work meant for the main thread runs inline on the caller.
//
// Handlers run on the worker thread in posting order; the timer message is delivered only while
// the queue is idle. Replies are queued in order and delivered by Pump() to the reply handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/export.h"
#include "core/base/strings.h"
#include "core/base/sync.h"
#include "core/base/variant.h"

namespace taskelo {
TASKELO_API_BEGIN

struct TWorkerMessage {
  int MsgID = 0;
  Variant Value;
};

using TWorkerHandler = std::function<void(const TWorkerMessage& message)>;
using TWorkerTerminationHandler = std::function<void(std::exception_ptr error)>;

class TWorkerTask {
 public:
  explicit TWorkerTask(String name);
  // Stops the worker (pending commands are dropped) and waits for it.
  ~TWorkerTask();
  TWorkerTask(const TWorkerTask&) = delete;
  TWorkerTask& operator=(const TWorkerTask&) = delete;

  // Set before Start.
  void SetHandler(int msgID, TWorkerHandler handler);
  // The timer message msgID every intervalMs while the worker idles (0: no timer).
  void SetTimer(int msgID, std::uint32_t intervalMs);
  // Called on the worker thread as it ends, with the exception a handler raised (or null).
  void SetTerminationHandler(TWorkerTerminationHandler handler);
  // Receives the replies when the owner pumps.
  void SetReplyHandler(TWorkerHandler handler);

  void Start();
  // Queues a command; commands posted after Stop are dropped.
  void Post(int msgID, Variant value = Variant());
  // Asks the worker to end after the command it is handling; Wait for it to end.
  void Stop();
  void Wait();
  bool Running() const;
  const String& Name() const { return FName; }

  // On the worker: queues a reply for the owner. wake: the owner's wait on ReplyHandle ends for
  // it; a reply without (news the owner takes at its next turn) leaves the wait alone.
  void PostReply(int msgID, Variant value = Variant(), bool wake = true);
  // On the owner's thread: delivers the queued replies; answers how many.
  int Pump();
  // Readable while a reply that wakes waits for Pump: the owner's thread can sleep until one
  // comes.
  int ReplyHandle() const { return FRepliesWaiting.Handle(); }

 private:
  void Run();

  const String FName;
  // Configured before Start, then read only by the worker.
  std::map<int, TWorkerHandler> FHandlers;
  int FTimerID = 0;
  std::chrono::milliseconds FTimerInterval{0};
  TWorkerTerminationHandler FOnTerminate;
  TWorkerHandler FOnReply;

  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TWorkerMessage> FQueue;    // guarded by FLock
  std::deque<TWorkerMessage> FReplies;  // guarded by FLock
  TEvent FRepliesWaiting{true, false};  // set while FReplies holds a reply that wakes; under FLock
  bool FStopping = false;               // guarded by FLock
  bool FRunning = false;                // guarded by FLock
  std::thread FThread;
};

// How the host runs work on its main thread; without one, RunOnMainThread runs it inline.
using TMainThreadDispatcher = std::function<void(const std::function<void()>& work)>;
void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher);
void RunOnMainThread(const std::function<void()>& work);

TASKELO_API_END
}  // namespace taskelo
