#include "core/foundation/messaging/messaging_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sched.h>

#include "core/base/threads.h"

namespace taskelo {

namespace {

// The count and the gate share one word, so every change of the count and the gate decision
// it implies happen in one atomic step: a close at 100 and an open at 50 can never land in the
// wrong order and leave the gate shut with the queues nearly empty. Low 32 bits: the count;
// bit 32: gate closed.
constexpr std::uint64_t kClosed = std::uint64_t{1} << 32;
constexpr std::uint64_t kCountMask = 0xFFFFFFFFu;

std::atomic<std::uint64_t> g_state{0};
std::atomic<std::uint32_t> g_timeout_ms{TMessagingControl::cDefaultPushbackTimeoutMs};
std::atomic<std::int32_t> g_waiting{0};
std::atomic<std::uint64_t> g_pushbacks{0};
// Waiters sleep on this pair; an opener takes the mutex after opening so no wake-up is lost.
std::mutex g_gate_lock;
std::condition_variable g_gate_cond;
thread_local bool t_exempt = false;

std::int32_t CountOf(std::uint64_t state) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(state & kCountMask));
}

std::uint64_t Pack(std::int32_t count, bool closed) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)) | (closed ? kClosed : 0);
}

// The workers that drain the queues usually open the gate again within tens of microseconds. A
// sleep and the wake that ends it cost two system calls and a trip through the scheduler, on a
// virtual machine often longer than that, so a held sender first watches the gate a moment, when
// another processor can run the workers meanwhile.
constexpr auto cGateWatch = std::chrono::microseconds(1000);

bool SeveralProcessors() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return several;
}

template <typename F>
bool WatchGate(const F& open) {
  if (!SeveralProcessors()) return false;
  const auto until = std::chrono::steady_clock::now() + cGateWatch;
  do {
    for (int i = 0; i < 64; ++i) {
      if (open()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void WakeWaiters() {
  { std::lock_guard guard(g_gate_lock); }
  g_gate_cond.notify_all();
}

}  // namespace

void TMessagingControl::IncrementGlobalQueueDepth() noexcept { IncrementGlobalQueueDepth(1); }

void TMessagingControl::IncrementGlobalQueueDepth(std::int32_t count) noexcept {
  if (count <= 0) return;
  std::uint64_t old = g_state.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    const std::int32_t before = CountOf(old);
    const std::int32_t after = before + count;
    next = Pack(after, (old & kClosed) != 0 || (before < cCloseDepth && after >= cCloseDepth));
  } while (!g_state.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

void TMessagingControl::DecrementGlobalQueueDepth(std::int32_t count) noexcept {
  if (count <= 0) return;
  std::uint64_t old = g_state.load(std::memory_order_relaxed);
  std::uint64_t next;
  bool opened;
  do {
    const std::int32_t before = CountOf(old);
    const std::int32_t after = before - count;
    opened = (old & kClosed) != 0 && before > cOpenDepth && after <= cOpenDepth;
    next = Pack(after, (old & kClosed) != 0 && !opened);
  } while (!g_state.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
  if (opened) WakeWaiters();
}

void TMessagingControl::PushbackIfNeeded() {
  if (CountOf(g_state.load(std::memory_order_acquire)) < cCloseDepth) return;
  if (t_exempt || IsMainThread()) return;
  const auto open = [] { return (g_state.load(std::memory_order_acquire) & kClosed) == 0; };
  g_pushbacks.fetch_add(1, std::memory_order_relaxed);
  g_waiting.fetch_add(1, std::memory_order_relaxed);
  if (WatchGate(open)) {
    g_waiting.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  std::unique_lock lock(g_gate_lock);
  const bool opened = g_gate_cond.wait_for(
      lock, std::chrono::milliseconds(g_timeout_ms.load(std::memory_order_relaxed)), open);
  g_waiting.fetch_sub(1, std::memory_order_relaxed);
  if (!opened) {
    // The consumers have stalled for the whole time-out: open the gate for everyone.
    g_state.fetch_and(~kClosed, std::memory_order_acq_rel);
    lock.unlock();
    g_gate_cond.notify_all();
  }
}

std::int32_t TMessagingControl::GetGlobalQueueDepth() noexcept { return CountOf(g_state.load(std::memory_order_acquire)); }

bool TMessagingControl::IsGateOpen() noexcept { return (g_state.load(std::memory_order_acquire) & kClosed) == 0; }

void TMessagingControl::SetCurrentThreadExempt(bool exempt) noexcept { t_exempt = exempt; }

void TMessagingControl::SetPushbackTimeout(std::uint32_t ms) noexcept {
  g_timeout_ms.store(ms == 0 ? cDefaultPushbackTimeoutMs : ms, std::memory_order_relaxed);
}

std::uint64_t TMessagingControl::PushbackCount() noexcept { return g_pushbacks.load(std::memory_order_relaxed); }

std::int32_t TMessagingControl::WaitingSenders() noexcept { return g_waiting.load(std::memory_order_relaxed); }

}  // namespace taskelo
