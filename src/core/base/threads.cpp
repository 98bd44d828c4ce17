/*
 * Runs worker threads and passes calls from them to the main thread. Start launches Run, which
 * calls Execute, keeps an escaping exception, then publishes the end through a flag and an event
 * that WaitFor uses. Calls for the main thread collect in one mutex-guarded queue with an event
 * beside it, and they run when the main thread pumps with CheckSynchronize, as WaitFor does there
 * while it waits.
 */
#include "core/base/threads.h"

#include <pthread.h>

#include <deque>
#include <mutex>

#include "core/base/exceptions.h"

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

TThread::TThread(String name) : FName(std::move(name)) {}

// A std::thread that is still joinable when destroyed terminates the process, so it is joined or
// detached here first.
TThread::~TThread() {
  if (!FThread.joinable()) return;
  if (std::this_thread::get_id() == FId.load()) {
    FThread.detach();  // the last owner let go on the thread itself: it cannot join itself
    return;
  }
  Terminate();
  try {
    WaitFor();
  } catch (...) {
  }
}

void TThread::Start() {
  if (FStarted) throw EThread(u"Cannot call Start on a running or suspended thread");
  FStarted = true;
  FThread = std::thread([this] { Run(); });
  FId.store(FThread.get_id());
}

void TThread::Run() {
  FId.store(std::this_thread::get_id());  // Start may not have stored it yet
  if (!FName.empty()) {
    // Linux limits a thread name to 15 bytes plus the terminator and refuses a longer one.
    std::string n = ToUTF8(FName).substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
  }
  try {
    Execute();
  } catch (...) {
    FFatal = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatal) FFatal = std::current_exception();
  }
  // Read before the end is published; a SetFreeOnTerminate after this point has no effect.
  const bool free_self = FFreeOnTerminate.load(std::memory_order_acquire);
  FFinished.store(true, std::memory_order_release);
  FDone.SetEvent();
  if (free_self) delete this;  // ~TThread detaches: it runs on this very thread
}

void TThread::Terminate() { FTerminated.store(true, std::memory_order_release); }

void TThread::WaitFor() {
  if (!FStarted) return;
  if (std::this_thread::get_id() == FId.load()) throw EThread(u"Cannot call WaitFor on the current thread");
  if (IsMainThread()) {
    // Keep serving Synchronize calls of the thread we wait for.
    const int handles[2] = {FDone.Handle(), MainThreadQueueHandle()};
    // Index 1 is the queue. When the thread ends, the loop test sees FFinished, which is stored
    // before FDone is set.
    while (!Finished()) {
      if (WaitForMultipleHandles(handles, INFINITE) == 1) CheckSynchronize();
    }
  } else {
    FDone.WaitFor(INFINITE);
  }
  if (FThread.joinable()) FThread.join();
}

void TThread::CreateAnonymousThread(std::function<void()> fn, String name) {
  std::thread t([fn = std::move(fn), name = std::move(name)] {
    if (!name.empty()) pthread_setname_np(pthread_self(), ToUTF8(name).substr(0, 15).c_str());
    // An exception leaving a std::thread function would terminate the process.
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
  // Shared, because the main thread may still be inside SetEvent when the caller wakes and
  // returns. fn can be captured by reference since the caller stays blocked until it has run.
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
    // Swap and reset share the lock with QueueOnMainThread, or a call posted between them would
    // lose its signal. The calls then run unlocked and may queue more, which wait for a later
    // pump.
    std::lock_guard lock(q.mutex);
    calls.swap(q.calls);
    q.pending.ResetEvent();
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      calls[i]();
    } catch (...) {
      // Hand the error to the pumping host but keep the calls queued behind it.
      std::lock_guard lock(q.mutex);
      // With four calls and a throw in the second, the last two go back ahead of anything posted
      // meanwhile; the throwing one is not retried.
      q.calls.insert(q.calls.begin(), std::make_move_iterator(calls.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                     std::make_move_iterator(calls.end()));
      if (!q.calls.empty()) q.pending.SetEvent();
      throw;
    }
  }
  return !calls.empty();
}

}  // namespace taskelo
