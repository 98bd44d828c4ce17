/*
 * Implements a re-entrant monitor with pulses, and events that can be polled alongside other
 * descriptors. The monitor keeps owner, depth and pulse counts under a short-lived mutex, so
 * waiting threads block on condition variables rather than on that mutex. An event's state is an
 * atomic flag, mirrored into an eventfd once Handle has created one. WaitFor and WaitForAnyEvent
 * both end in WaitForMultipleHandles, which polls the descriptors and then claims the signal
 * through TryConsume, since readiness alone does not prove that this thread got it.
 */
#include "core/base/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/exceptions.h"

namespace taskelo {

// ---- TObjectMonitor ----

void TObjectMonitor::Enter() {
  std::unique_lock lock(FMutex);
  auto self = std::this_thread::get_id();
  // Re-entry has to be recognised before the wait below, or the owner would wait for itself.
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return;
  }
  FOwnerReleased.wait(lock, [&] { return FDepth == 0; });
  FOwner = self;
  FDepth = 1;
}

bool TObjectMonitor::TryEnter() { return TryEnter(0); }

bool TObjectMonitor::TryEnter(std::uint32_t timeoutMs) {
  std::unique_lock lock(FMutex);
  auto self = std::this_thread::get_id();
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return true;
  }
  if (FDepth != 0) {
    if (timeoutMs == 0) return false;
    auto free = [&] { return FDepth == 0; };
    // INFINITE needs its own branch: taken as a number it would time out after about 49.7 days.
    if (timeoutMs == INFINITE) FOwnerReleased.wait(lock, free);
    else if (!FOwnerReleased.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) return false;
  }
  FOwner = self;
  FDepth = 1;
  return true;
}

void TObjectMonitor::Exit() {
  std::unique_lock lock(FMutex);
  if (FDepth == 0 || FOwner != std::this_thread::get_id())
    throw ESyncObjectException(u"Object lock not owned");
  if (--FDepth == 0) {
    FOwner = std::thread::id();
    lock.unlock();
    FOwnerReleased.notify_one();
  }
}

bool TObjectMonitor::Wait(std::uint32_t timeoutMs) {
  std::unique_lock lock(FMutex);
  auto self = std::this_thread::get_id();
  if (FDepth == 0 || FOwner != self) throw ESyncObjectException(u"Object lock not owned");
  // All levels are given up at once: an owner at depth 3 drops to 0 here, so others can enter, and
  // gets 3 back at the end.
  const int saved = FDepth;
  FDepth = 0;
  FOwner = std::thread::id();
  FOwnerReleased.notify_one();
  // Counted under the same hold of FMutex that gives up ownership, so a Pulse from the next owner
  // already sees this waiter.
  ++FWaiters;
  bool signalled;
  auto pulsed = [&] { return FPendingPulses > 0; };
  if (timeoutMs == INFINITE) {
    FPulsed.wait(lock, pulsed);
    signalled = true;
  } else {
    signalled = FPulsed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pulsed);
  }
  if (signalled) --FPendingPulses;
  --FWaiters;
  // Ownership is retaken even after a time-out, and this wait has no limit, so the call can last
  // longer than timeoutMs.
  FOwnerReleased.wait(lock, [&] { return FDepth == 0; });
  FOwner = self;
  FDepth = saved;
  return signalled;
}

void TObjectMonitor::Pulse() {
  std::lock_guard lock(FMutex);
  // Pulses are capped at the number of waiters: with two waiting, three quick calls leave 2
  // pending, and with none waiting nothing is stored for a later Wait.
  if (FPendingPulses < FWaiters) ++FPendingPulses;
  FPulsed.notify_one();
}

void TObjectMonitor::PulseAll() {
  std::lock_guard lock(FMutex);
  FPendingPulses = FWaiters;
  FPulsed.notify_all();
}

bool SafeMonitorTryEnter(TObjectMonitor* monitor) { return monitor != nullptr && monitor->TryEnter(); }

// ---- TEvent ----

TEvent::TEvent(bool manualReset, bool initialState) : FManual(manualReset), FSet(initialState) {}

TEvent::~TEvent() {
  if (FFd >= 0) close(FFd);
}

int TEvent::Handle() const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FFd < 0) {
    // The initial count copies the flag, so a descriptor made after SetEvent is readable at once.
    // EFD_NONBLOCK keeps a drain of an empty counter from blocking while FMutex is held.
    FFd = eventfd(FSet.load(std::memory_order_relaxed) ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FFd < 0) RaiseLastOSError();
  }
  return FFd;
}

// The caller holds FMutex. One read returns the eventfd's whole count and zeroes it, so only an
// interrupted read is repeated.
void TEvent::DrainLocked() const {
  if (FFd < 0) return;
  std::uint64_t value;
  while (read(FFd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  // A set event stays set however often it is set again: the counter stays at 0 or 1.
  if (FSet.load(std::memory_order_relaxed)) return;
  FSet.store(true, std::memory_order_release);
  if (FFd >= 0) {
    std::uint64_t one = 1;
    while (write(FFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void TEvent::ResetEvent() {
  // Most resets find the event clear (every action resets a few): nothing to do, no lock. A set
  // racing this check simply comes after the reset.
  if (!FSet.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(FMutex);
  // Checked again because another thread may have cleared the event between the first test and the
  // lock.
  if (!FSet.load(std::memory_order_relaxed)) return;
  FSet.store(false, std::memory_order_release);
  DrainLocked();
}

bool TEvent::TryConsume() {
  // A manual-reset event stays set here, so one SetEvent can release many waiters.
  if (FManual) return IsSet();
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FSet.load(std::memory_order_acquire)) return false;
  FSet.store(false, std::memory_order_relaxed);
  DrainLocked();
  return true;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  TEvent* self = this;
  // The result is 0 or -1 here, as a failing poll raises instead of returning.
  int r = WaitForAnyEvent(std::span<TEvent* const>(&self, 1), timeoutMs);
  return r == 0 ? wrSignaled : wrTimeout;
}

std::uint64_t MonotonicMs() noexcept {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int WaitForMultipleHandles(std::span<const int> handles, std::uint32_t timeoutMs, std::span<TEvent* const> events) {
  // Waits on a few handles are the common case (and sit on hot paths): no heap for them.
  constexpr std::size_t kInline = 8;
  pollfd inlineFds[kInline];
  std::vector<pollfd> heapFds;
  if (handles.size() > kInline) heapFds.resize(handles.size());
  const std::span<pollfd> fds(handles.size() > kInline ? heapFds.data() : inlineFds, handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) fds[i] = pollfd{handles[i], POLLIN, 0};
  // Fixed once, so restarts do not lengthen the wait: with 100 ms asked and an interruption after
  // 30, the next poll gets about 70.
  const std::uint64_t deadline = timeoutMs == INFINITE ? 0 : MonotonicMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (timeoutMs != INFINITE) {
      std::uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    int r = poll(fds.data(), fds.size(), wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    if (r > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up or error also counts as ready, so a wait on a pipe ends when its other end
        // closes.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        TEvent* ev = i < events.size() ? events[i] : nullptr;
        // Another waiter may have taken an auto-reset signal first: then keep waiting.
        if (ev && !ev->TryConsume()) continue;
        // The lowest ready index wins, and later auto-reset events are left set for another wait.
        return static_cast<int>(i);
      }
    }
    if (timeoutMs != INFINITE && MonotonicMs() >= deadline) return -1;
  }
}

int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs) {
  constexpr std::size_t kInline = 8;
  int inlineHandles[kInline];
  std::vector<int> heapHandles;
  if (events.size() > kInline) heapHandles.resize(events.size());
  const std::span<int> handles(events.size() > kInline ? heapHandles.data() : inlineHandles, events.size());
  // Each entry must be non-null here, and an event without a descriptor gets one now.
  for (std::size_t i = 0; i < events.size(); ++i) handles[i] = events[i]->Handle();
  return WaitForMultipleHandles(handles, timeoutMs, events);
}

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace taskelo
