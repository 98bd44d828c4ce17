/*
 * Runs one worker thread over a message queue and carries its replies back to the owner. Post
 * fills FQueue and wakes Run, which calls the handler of each message outside the lock; PostReply
 * and Pump move replies the other way through FReplies. FLock guards both queues and the two state
 * flags, while handlers and timer are read without it and so have to be set before Start. The
 * main-thread dispatcher is separate, a process-wide slot with its own lock.
 */
#include "core/engine/worker_task.h"

namespace taskelo {

TWorkerTask::TWorkerTask(String name) : FName(std::move(name)) {}

TWorkerTask::~TWorkerTask() {
  Stop();
  Wait();
}

void TWorkerTask::SetHandler(int msgID, TWorkerHandler handler) { FHandlers[msgID] = std::move(handler); }

void TWorkerTask::SetTimer(int msgID, std::uint32_t intervalMs) {
  FTimerID = msgID;
  FTimerInterval = std::chrono::milliseconds(intervalMs);
}

void TWorkerTask::SetTerminationHandler(TWorkerTerminationHandler handler) { FOnTerminate = std::move(handler); }
void TWorkerTask::SetReplyHandler(TWorkerHandler handler) { FOnReply = std::move(handler); }

void TWorkerTask::Start() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // A thread that has ended stays joinable until Wait, so a restart needs Wait first; assigning
    // over a joinable std::thread would terminate the process.
    if (FRunning || FThread.joinable()) return;
    FRunning = true;
    FStopping = false;
  }
  FThread = std::thread([this] { Run(); });
}

void TWorkerTask::Post(int msgID, Variant value) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Run also sets this flag when an exception ends it, so later commands are dropped then too.
    if (FStopping) return;
    FQueue.push_back(TWorkerMessage{msgID, std::move(value)});
  }
  FWake.notify_one();
}

void TWorkerTask::Stop() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
  }
  FWake.notify_all();
}

void TWorkerTask::Wait() {
  // A handler may call this on the worker itself, where joining would be a thread waiting for
  // itself.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TWorkerTask::Running() const {
  std::lock_guard<std::mutex> g(FLock);
  return FRunning;
}

void TWorkerTask::PostReply(int msgID, Variant value, bool wake) {
  std::lock_guard<std::mutex> g(FLock);
  FReplies.push_back(TWorkerMessage{msgID, std::move(value)});
  if (wake) FRepliesWaiting.SetEvent();
}

int TWorkerTask::Pump() {
  std::deque<TWorkerMessage> replies;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Taking the whole queue lets reply handlers run unlocked, so they can call Post or PostReply.
    // The event is reset under the same lock, so a reply queued later sets it again.
    replies.swap(FReplies);
    FRepliesWaiting.ResetEvent();
  }
  for (const auto& r : replies)
    if (FOnReply) FOnReply(r);
  return static_cast<int>(replies.size());
}

void TWorkerTask::Run() {
  std::exception_ptr error;
  try {
    for (;;) {
      TWorkerMessage message;
      {
        std::unique_lock<std::mutex> g(FLock);
        auto ready = [this] { return FStopping || !FQueue.empty(); };
        if (FTimerID != 0 && FTimerInterval.count() > 0) {
          if (!FWake.wait_for(g, FTimerInterval, ready)) {
            message.MsgID = FTimerID;  // idle for one interval: the timer message
          }
        } else {
          FWake.wait(g, ready);
        }
        if (FStopping) break;
        // Id 0 means the timer did not fire, so the queue has an entry; after a timeout it is
        // empty and must not be read.
        if (message.MsgID == 0) {
          message = std::move(FQueue.front());
          FQueue.pop_front();
        }
      }
      auto it = FHandlers.find(message.MsgID);
      if (it != FHandlers.end() && it->second) it->second(message);
    }
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FRunning = false;
    FStopping = true;
    FQueue.clear();
  }
  if (FOnTerminate) {
    try {
      FOnTerminate(error);
    } catch (...) {
      // Nothing is left to report a failure of the last handler to.
    }
  }
}

namespace {
std::mutex& DispatcherLock() {
  static std::mutex lock;
  return lock;
}
TMainThreadDispatcher& DispatcherSlot() {
  static TMainThreadDispatcher dispatcher;  // guarded by DispatcherLock()
  return dispatcher;
}
}  // namespace

void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  DispatcherSlot() = std::move(dispatcher);
}

void RunOnMainThread(const std::function<void()>& work) {
  TMainThreadDispatcher dispatcher;
  {
    std::lock_guard<std::mutex> g(DispatcherLock());
    // Copied out so that work which calls RunOnMainThread again does not meet a held lock.
    dispatcher = DispatcherSlot();
  }
  if (dispatcher)
    dispatcher(work);
  else
    work();
}

}  // namespace taskelo
