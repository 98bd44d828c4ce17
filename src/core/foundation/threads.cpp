/*
 * Runs worker threads and carries calls from them to the main thread. Run executes the body, keeps
 * the first escaping exception in fatal_, then announces completion through finished_ and done_.
 * QueueOnMainThread and Synchronize put calls on one process-wide queue, which CheckSynchronize
 * empties on the main thread. Synchronize called from another thread blocks until its call has
 * run, so the main thread must keep pumping; WaitFor does that itself when called there.
 */
#include "core/foundation/threads.h"

#include <pthread.h>

#include <deque>
#include <mutex>

#include "core/foundation/exceptions.h"

namespace taskelo {

namespace {

std::atomic<std::thread::id> g_main_thread{std::this_thread::get_id()};

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;  // guarded by mutex
  TEvent pending{true, false};              // set while calls is not empty
};

MainQueue& Queue() {
  static MainQueue* q = new MainQueue;  // never destroyed: threads may post during exit
  return *q;
}

}  // namespace

TThread::TThread(String name) : name_(std::move(name)) {}

TThread::~TThread() {
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == id_.load()) {
    thread_.detach();  // the last owner let go on the thread itself: it cannot join itself
    return;
  }
  // Terminate only raises a flag, so destruction blocks until Execute returns. Errors from WaitFor
  // are swallowed because a destructor must not throw.
  Terminate();
  try {
    WaitFor();
  } catch (...) {
  }
}

void TThread::Start() {
  if (started_) throw EThread(u"Cannot call Start on a running or suspended thread");
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  id_.store(thread_.get_id());
}

void TThread::Run() {
  id_.store(std::this_thread::get_id());  // Start may not have stored it yet
  if (!name_.empty()) {
    // Linux limits a thread name to 16 bytes including its terminator, and pthread_setname_np
    // rejects a longer one.
    std::string n = ToUTF8(name_).substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
  }
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!fatal_) fatal_ = std::current_exception();
  }
  const bool free_self = free_on_terminate_.load(std::memory_order_acquire);
  // finished_ goes up before done_, so a thread woken by the event already sees the flag set.
  finished_.store(true, std::memory_order_release);
  done_.SetEvent();
  if (free_self) delete this;  // ~TThread detaches: it runs on this very thread
}

void TThread::Terminate() { terminated_.store(true, std::memory_order_release); }

void TThread::WaitFor() {
  if (!started_) return;
  if (std::this_thread::get_id() == id_.load()) throw EThread(u"Cannot call WaitFor on the current thread");
  if (IsMainThread()) {
    // Keep serving Synchronize calls of the thread we wait for.
    const int handles[2] = {done_.Handle(), MainThreadQueueHandle()};
    while (!Finished()) {
      if (WaitForMultipleHandles(handles, INFINITE) == 1) CheckSynchronize();
    }
  } else {
    done_.WaitFor(INFINITE);
  }
  if (thread_.joinable()) thread_.join();
}

void TThread::CreateAnonymousThread(std::function<void()> fn, String name) {
  std::thread t([fn = std::move(fn), name = std::move(name)] {
    if (!name.empty()) pthread_setname_np(pthread_self(), ToUTF8(name).substr(0, 15).c_str());
    try {
      fn();
    } catch (...) {
    }
  });
  t.detach();
}

void SetMainThread() { g_main_thread.store(std::this_thread::get_id()); }
bool IsMainThread() noexcept { return std::this_thread::get_id() == g_main_thread.load(); }
std::thread::id MainThreadID() noexcept { return g_main_thread.load(); }

int MainThreadQueueHandle() { return Queue().pending.Handle(); }

void QueueOnMainThread(std::function<void()> fn) {
  MainQueue& q = Queue();
  // The event changes under the same mutex as the queue; otherwise the reset in CheckSynchronize
  // could hide a call that was just pushed.
  std::lock_guard lock(q.mutex);
  q.calls.push_back(std::move(fn));
  q.pending.SetEvent();
}

void Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  struct Call {
    TEvent done{true, false};
    std::exception_ptr error;
  };
  // Shared ownership matters because the waiter may wake and return while the main thread is still
  // inside SetEvent on this event. fn can be captured by reference, as the caller stays blocked
  // until it has run.
  auto call = std::make_shared<Call>();
  QueueOnMainThread([call, &fn] {
    try {
      fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    call->done.SetEvent();
  });
  call->done.WaitFor(INFINITE);
  if (call->error) std::rethrow_exception(call->error);
}

bool CheckSynchronize(std::uint32_t timeoutMs) {
  if (!IsMainThread()) return false;
  MainQueue& q = Queue();
  if (timeoutMs > 0) q.pending.WaitFor(timeoutMs);
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(q.mutex);
    // Swapping the queue out lets the calls run without the mutex, so they can post more; those
    // wait for the next pass.
    calls.swap(q.calls);
    q.pending.ResetEvent();
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      calls[i]();
    } catch (...) {
      // Hand the error to the pumping host but keep the calls queued behind it.
      std::lock_guard lock(q.mutex);
      // With A, B and C queued and B throwing, A and B are gone and C returns to the front, ahead
      // of anything posted meanwhile.
      q.calls.insert(q.calls.begin(), std::make_move_iterator(calls.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                     std::make_move_iterator(calls.end()));
      if (!q.calls.empty()) q.pending.SetEvent();
      throw;
    }
  }
  return !calls.empty();
}

}  // namespace taskelo
