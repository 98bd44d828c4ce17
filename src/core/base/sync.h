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
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "core/base/strings.h"
#include "core/base/thread_annotations.h"

namespace taskelo {

// The object in slot, made on first use: threads that ask at once all get the one made first
// (the others' are dropped). The slot's owner deletes it.
template <typename T>
T& MadeOnFirstUse(std::atomic<T*>& slot) {
  if (T* made = slot.load(std::memory_order_acquire)) return *made;
  auto made = std::make_unique<T>();
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *expected;  // another thread's won
}

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// Each critical section fills two cache lines of its own (128 bytes), so that locks held by
// different threads never share a line.
class alignas(64) CAPABILITY("critical section") TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return FMutex.try_lock(); }

  // For std::lock_guard / std::unique_lock.
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
  [[maybe_unused]] char FDummy[128 - sizeof(std::recursive_mutex)];
};
static_assert(sizeof(TCriticalSection) == 128, "a critical section occupies 128 bytes");

// Holds a critical section for the rest of the scope. Prefer it to std::lock_guard where members
// say GUARDED_BY: clang's lock analysis follows it, and cannot see into libstdc++'s guards.
class SCOPED_CAPABILITY TCriticalSectionLock {
 public:
  explicit TCriticalSectionLock(TCriticalSection& lock) ACQUIRE(lock) : FLock(lock) { FLock.Enter(); }
  ~TCriticalSectionLock() RELEASE() { FLock.Leave(); }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

 private:
  TCriticalSection& FLock;
};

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
  std::mutex FMutex;
  std::condition_variable FOwnerReleased;       // owner released
  std::condition_variable FPulsed;  // Pulse/PulseAll
  std::thread::id FOwner;              // guarded by FMutex
  int FDepth = 0;                      // guarded by FMutex
  int FWaiters = 0;                    // guarded by FMutex
  int FPendingPulses = 0;             // guarded by FMutex
};

// False for no monitor, else whether it could be entered without waiting.
bool SafeMonitorTryEnter(TObjectMonitor* monitor);

// An event, manual- or auto-reset. Its state lives in memory; the pollable descriptor (an
// eventfd) is made only when someone asks for it, so the many events that are only set, reset
// and tested (every action has a few) hold no descriptor. Once made, the descriptor is readable
// exactly while the event is set.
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
  bool IsSet() const { return FSet.load(std::memory_order_acquire); }
  bool ManualReset() const { return FManual; }
  // The pollable descriptor: readable while the event is set. Made on first use.
  int Handle() const;
  // For an auto-reset event, claims the signal if set (true); a manual event just reports it.
  bool TryConsume();

 private:
  void DrainLocked() const;

  const bool FManual;
  mutable std::mutex FMutex;
  std::atomic<bool> FSet;   // written under FMutex
  mutable int FFd = -1;     // guarded by FMutex; -1 until Handle() is asked for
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
