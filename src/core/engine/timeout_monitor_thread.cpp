/*
 * Waits on a condition variable for the target's minutes, then calls the target back unless
 * cancelled first.
 */
#include "core/engine/timeout_monitor_thread.h"

#include <chrono>

namespace taskelo {

TTimeoutMonitorThread::TTimeoutMonitorThread(IZBTimeoutTargetPtr target)
    : TThread(u"TimeoutMonitor"), FTarget(std::move(target)) {
  Start();
}

TTimeoutMonitorThread::~TTimeoutMonitorThread() {
  Cancel();
  try {
    WaitFor();
  } catch (...) {
  }
}

void TTimeoutMonitorThread::Cancel() {
  Terminate();
  {
    // Taken so that the flag cannot change between the waiter's test and its sleep, which would
    // lose the wake-up.
    std::lock_guard<std::mutex> g(FLock);
    FCancelled = true;
  }
  FWake.notify_all();
}

void TTimeoutMonitorThread::Execute() {
  IZBTimeoutTargetPtr target = std::move(FTarget);
  if (!target) return;
  // Minutes to milliseconds in 64 bits: every positive minute count is exact.
  const std::int64_t minutes = target->GetTimeoutMinutes();
  // 2 minutes give 120000; zero or less gives no wait, so the target times out at once unless
  // already cancelled.
  const std::int64_t ms = minutes > 0 ? minutes * 60000 : 0;
  bool timedOut;
  {
    std::unique_lock<std::mutex> g(FLock);
    timedOut = !FWake.wait_for(g, std::chrono::milliseconds(ms), [this] { return FCancelled; });
  }
  if (timedOut && !Terminated()) target->HandleTimeout();
}

}  // namespace taskelo
