// Locks and events.
//
// TCriticalSection is re-entrant for its owner thread, as the platform's critical sections are.
// TObjectMonitor is a re-entrant lock with a condition, the stand-in for an object's monitor.
// TEvent is a manual- or auto-reset event over an eventfd, so a wait can poll it together with
// pipes, process handles and cancellation tokens (WaitForMultipleHandles).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "core/foundation/strings.h"

namespace taskelo {

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// Each critical section fills two cache lines of its own (128 bytes), so that locks held by
// different threads never share a line.
class alignas(64) TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return mutex_.try_lock(); }

  // For std::lock_guard / std::unique_lock.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
  [[maybe_unused]] char FDummy[128 - sizeof(std::recursive_mutex)];
};
static_assert(sizeof(TCriticalSection) == 128, "a critical section occupies 128 bytes");

// A re-entrant lock with Wait/Pulse. Wait releases every level the caller holds and takes
// them all back before returning.
class TObjectMonitor {
 public:
  void Enter();
  void Exit();
  bool TryEnter();
  bool TryEnter(std::uint32_t timeoutMs);
  // The caller must hold the monitor. Returns false on time-out.
  bool Wait(std::uint32_t timeoutMs = INFINITE);
  void Pulse();
  void PulseAll();

  void lock() { Enter(); }
  void unlock() { Exit(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;       // owner released
  std::condition_variable wait_cond_;  // Pulse/PulseAll
  std::thread::id owner_;              // guarded by mutex_
  int depth_ = 0;                      // guarded by mutex_
  int waiters_ = 0;                    // guarded by mutex_
  int pending_pulses_ = 0;             // guarded by mutex_
};

// False for no monitor, else whether it could be entered without waiting.
bool SafeMonitorTryEnter(TObjectMonitor* monitor);

class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // An auto-reset event is reset by the wait that it releases.
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE);
  bool IsSet() const;
  bool ManualReset() const { return manual_; }
  // The pollable descriptor: readable while the event is set.
  int Handle() const { return Fd(); }
  // For an auto-reset event, claims the signal if set (true); a manual event just reports it.
  bool TryConsume();

 private:
  // Establishes happens-before from SetEvent to the wait it releases; the eventfd alone is
  // invisible to the thread sanitizer.
  void Acquired() const { (void)sync_.load(std::memory_order_acquire); }

  // The descriptor is made when the event is first set or waited on: a project holds a few
  // events per action, most never used, and a descriptor each would exhaust the process's limit.
  int Fd() const;
  mutable std::atomic<int> fd_{-1};
  bool manual_;
  std::atomic<std::uint64_t> sync_{0};
};

// Polls any set of readable descriptors (event handles, pipes, pidfds). Returns the index of the
// first ready one, -1 on time-out. Auto-reset events passed in `events` (same order as handles,
// null for plain descriptors) are consumed by the wait that they release.
int WaitForMultipleHandles(std::span<const int> handles, std::uint32_t timeoutMs,
                           std::span<TEvent* const> events = {});
// Same, for events only.
int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs);

// Monotonic milliseconds for time-out arithmetic.
std::uint64_t MonotonicMs() noexcept;

// Sleeps the calling thread.
void Sleep(std::uint32_t ms);

}  // namespace taskelo
