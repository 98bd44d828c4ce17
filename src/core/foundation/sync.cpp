/*
 * Implements a re-entrant monitor, an eventfd-backed event and the poll-based waits built on that
 * event. Monitor state lives under one mutex with two condition variables: one wakes threads that
 * want the lock, the other wakes threads waiting for a pulse. Event waits go from WaitFor through
 * WaitForAnyEvent into WaitForMultipleHandles, which polls the descriptors and then calls
 * TryConsume. Polling only reports readiness, so that claim decides which waiter an auto-reset
 * event releases.
 */
#include "core/foundation/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/foundation/exceptions.h"

namespace taskelo {

// ---- TObjectMonitor ----

void TObjectMonitor::Enter() {
  std::unique_lock lock(mutex_);
  auto self = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  cond_.wait(lock, [&] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

bool TObjectMonitor::TryEnter() { return TryEnter(0); }

bool TObjectMonitor::TryEnter(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  auto self = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  if (depth_ != 0) {
    if (timeoutMs == 0) return false;
    auto free = [&] { return depth_ == 0; };
    // INFINITE needs its own branch, since passed to wait_for it would be an ordinary time-out of
    // about 49.7 days.
    if (timeoutMs == INFINITE) cond_.wait(lock, free);
    else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

void TObjectMonitor::Exit() {
  std::unique_lock lock(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id())
    throw ESyncObjectException(u"Object lock not owned");
  // Only the outermost Exit frees the lock: after two Enter calls the first Exit takes depth_ from
  // 2 to 1 and wakes nobody.
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    lock.unlock();
    cond_.notify_one();
  }
}

bool TObjectMonitor::Wait(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  auto self = std::this_thread::get_id();
  if (depth_ == 0 || owner_ != self) throw ESyncObjectException(u"Object lock not owned");
  // The whole depth is set aside, so a caller that entered three times frees the lock completely
  // here and returns with depth_ at 3 again.
  const int saved = depth_;
  depth_ = 0;
  owner_ = std::thread::id();
  cond_.notify_one();
  ++waiters_;
  bool signalled;
  // Pulses are counted under mutex_, so a spurious wake-up finds zero and sleeps on, and each
  // counted pulse releases one waiter.
  auto pulsed = [&] { return pending_pulses_ > 0; };
  if (timeoutMs == INFINITE) {
    wait_cond_.wait(lock, pulsed);
    signalled = true;
  } else {
    signalled = wait_cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pulsed);
  }
  if (signalled) --pending_pulses_;
  --waiters_;
  // Even after a time-out the lock must be retaken before returning, so the call can outlast
  // timeoutMs while another thread owns the monitor.
  cond_.wait(lock, [&] { return depth_ == 0; });
  owner_ = self;
  depth_ = saved;
  return signalled;
}

void TObjectMonitor::Pulse() {
  std::lock_guard lock(mutex_);
  // The cap at waiters_ means a pulse with nobody waiting is lost instead of releasing a later
  // Wait.
  if (pending_pulses_ < waiters_) ++pending_pulses_;
  wait_cond_.notify_one();
}

void TObjectMonitor::PulseAll() {
  std::lock_guard lock(mutex_);
  pending_pulses_ = waiters_;
  wait_cond_.notify_all();
}

bool SafeMonitorTryEnter(TObjectMonitor* monitor) { return monitor != nullptr && monitor->TryEnter(); }

// ---- TEvent ----

TEvent::TEvent(bool manualReset, bool initialState) : manual_(manualReset) {
  if (initialState) SetEvent();
}

TEvent::~TEvent() {
  int fd = fd_.load();
  if (fd >= 0) close(fd);
}

int TEvent::Fd() const {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  // Non-blocking mode lets ResetEvent and TryConsume read a clear event without hanging: the read
  // fails with EAGAIN instead.
  int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) RaiseLastOSError();
  // On failure the exchange loads the winner's descriptor into fd, which is then returned once the
  // spare one is closed.
  if (fd_.compare_exchange_strong(fd, made, std::memory_order_acq_rel)) return made;
  close(made);  // another thread made it first
  return fd;
}

void TEvent::SetEvent() {
  // Keep the counter at 0 or 1: a set event stays set however often it is set again.
  sync_.fetch_add(1, std::memory_order_release);
  if (IsSet()) return;
  std::uint64_t one = 1;
  while (write(Fd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TEvent::ResetEvent() {
  const int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return;  // never set
  std::uint64_t value;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool TEvent::IsSet() const {
  const int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return false;  // never set
  pollfd p{fd, POLLIN, 0};
  bool set = poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  if (set) Acquired();
  return set;
}

bool TEvent::TryConsume() {
  if (manual_) return IsSet();
  const int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return false;  // never set
  std::uint64_t value;
  for (;;) {
    // The read fetches and zeroes the counter in one step, so of several waiters woken by one
    // signal one succeeds and the rest get false.
    if (read(fd, &value, sizeof value) == sizeof value) {
      Acquired();
      return true;
    }
    if (errno != EINTR) return false;
  }
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  TEvent* self = this;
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
  // A fixed deadline keeps restarts from extending the wait: a 500 ms wait interrupted after 200
  // ms polls again for 300.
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
        // Hang-up and error count as ready too, so a pipe whose writer has closed ends the wait.
        // The scan runs from the front, so the lowest index wins when several are ready.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // The events span may be shorter than handles: with three handles and one event, indexes 1
        // and 2 count as plain descriptors.
        TEvent* ev = i < events.size() ? events[i] : nullptr;
        // Another waiter may have taken an auto-reset signal first: then keep waiting.
        if (ev && !ev->TryConsume()) continue;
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
  // Handle creates a missing descriptor here, so a later SetEvent from another thread writes to
  // the very one being polled.
  for (std::size_t i = 0; i < events.size(); ++i) handles[i] = events[i]->Handle();
  return WaitForMultipleHandles(handles, timeoutMs, events);
}

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace taskelo
