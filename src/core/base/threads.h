// Threads and the host's main thread.
//
// TThread is a named thread with a terminate flag. A derived class whose Execute reads its own
// members must stop the thread (Terminate, WaitFor) in its own destructor: by the time ~TThread
// runs, the derived part is gone. WaitFor from the thread itself raises
// instead of deadlocking, and a WaitFor on the main thread keeps pumping the main-thread queue
// so a worker blocked in Synchronize can finish.
//
// The main thread is represented by a call queue: Synchronize (blocking) and Queue (fire and
// forget) put calls on it, and the host runs them by calling CheckSynchronize (Pump).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/strings.h"
#include "core/base/sync.h"

namespace taskelo {

class TThread {
 public:
  explicit TThread(String name = String());
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  // Waits for Execute to return; raises EThread when called from this thread itself.
  void WaitFor();
  bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
  bool Started() const noexcept { return FStarted; }
  const String& Name() const noexcept { return FName; }
  std::thread::id ThreadID() const noexcept { return FId.load(); }
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const noexcept { return FFatal; }
  // Frees this object once Execute has returned. For a thread whose last owner lets go on the
  // thread itself: set it there, on the thread, and drop the pointer.
  void SetFreeOnTerminate(bool value) noexcept { FFreeOnTerminate.store(value, std::memory_order_release); }

  // Runs fn on a new started thread that frees itself when fn returns.
  static void CreateAnonymousThread(std::function<void()> fn, String name = String());

  static std::thread::id CurrentThreadID() noexcept { return std::this_thread::get_id(); }

 protected:
  virtual void Execute() = 0;
  // Called on the thread after Execute, even when it raised.
  virtual void DoTerminate() {}

 private:
  void Run();

  String FName;
  std::thread FThread;
  std::atomic<std::thread::id> FId{};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  bool FStarted = false;
  std::exception_ptr FFatal;  // written by the thread before FFinished is set
  TEvent FDone{true, false};
};

// ---- the main thread ----

// The thread that loaded the library, unless a host calls SetMainThread from its own main thread.
void SetMainThread();
bool IsMainThread() noexcept;
std::thread::id MainThreadID() noexcept;

// Runs fn on the main thread and waits for it; on the main thread it runs at once. An exception
// raised by fn is raised again in the caller.
void Synchronize(const std::function<void()>& fn);
// Puts fn on the main-thread queue and returns.
void QueueOnMainThread(std::function<void()> fn);
// Runs the queued calls (main thread only; elsewhere it returns false). Waits up to timeoutMs
// for the first call when the queue is empty. True when anything ran.
bool CheckSynchronize(std::uint32_t timeoutMs = 0);
// Readable while calls are queued for the main thread.
int MainThreadQueueHandle();

}  // namespace taskelo
