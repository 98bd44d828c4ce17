#include "core/foundation/messaging/messaging_internal.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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
// Moves on each time the gate opens: held senders sleep on it (a futex) until it does.
std::atomic<std::uint32_t> g_opened{0};
static_assert(sizeof(g_opened) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);
thread_local bool t_exempt = false;

std::int32_t CountOf(std::uint64_t state) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(state & kCountMask));
}

std::uint64_t Pack(std::int32_t count, bool closed) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)) | (closed ? kClosed : 0);
}

bool GateOpen() noexcept { return (g_state.load(std::memory_order_seq_cst) & kClosed) == 0; }

// A held sender watches the gate only while the consumers visibly drain the queues, and only
// briefly: a sleep and the wake that ends it cost two system calls, more than a short wait for a
// consumer that is running. A consumer that is not draining (it waits for a processor, or its
// handler is slow) is not helped by a sender that keeps a processor busy; the sender sleeps at
// once. A consumer drains a batch in a few microseconds, so a count that has not fallen for
// cIdleLook says it is not running.
constexpr auto cLongestWatch = std::chrono::microseconds(50);
constexpr auto cIdleLook = std::chrono::microseconds(4);

bool SeveralProcessors() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return several;
}

bool WatchGate() {
  if (!SeveralProcessors()) return false;
  const auto start = std::chrono::steady_clock::now();
  auto lastFall = start;
  std::int32_t last = CountOf(g_state.load(std::memory_order_acquire));
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      const std::uint64_t state = g_state.load(std::memory_order_acquire);
      if ((state & kClosed) == 0) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    const auto now = std::chrono::steady_clock::now();
    const std::int32_t count = CountOf(g_state.load(std::memory_order_acquire));
    if (count < last) lastFall = now;
    last = count;
    if (now - lastFall >= cIdleLook || now - start >= cLongestWatch) return false;
  }
}

// Sleeps until the gate opens after the sender saw `seen`, or for at most `us` microseconds.
void SleepOnGate(std::uint32_t seen, std::int64_t us) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(us / 1000000);
  wait.tv_nsec = static_cast<long>((us % 1000000) * 1000);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_opened), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
}

void WakeWaiters() {
  g_opened.fetch_add(1, std::memory_order_seq_cst);
  if (g_waiting.load(std::memory_order_seq_cst) > 0)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_opened), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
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
  if (GateOpen()) return;
  g_pushbacks.fetch_add(1, std::memory_order_relaxed);
  g_waiting.fetch_add(1, std::memory_order_seq_cst);
  if (WatchGate()) {
    g_waiting.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  // The opener moves g_opened on after opening and then looks for waiters; a waiter counts itself
  // in, reads g_opened and then looks at the gate. Either the opener sees the waiter (and wakes
  // it) or the waiter sees the gate open: no wake is lost.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeout_ms.load(std::memory_order_relaxed));
  bool opened = false;
  for (;;) {
    const std::uint32_t seen = g_opened.load(std::memory_order_seq_cst);
    if (GateOpen()) {
      opened = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    SleepOnGate(seen, left.count());
  }
  g_waiting.fetch_sub(1, std::memory_order_relaxed);
  if (!opened) {
    // The consumers have stalled for the whole time-out: open the gate for everyone.
    g_state.fetch_and(~kClosed, std::memory_order_acq_rel);
    WakeWaiters();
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
