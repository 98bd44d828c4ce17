#include "core/foundation/messaging/dispatchers.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace taskelo {

namespace {

constexpr int cBatchSize = 20;
// A worker that finds its queue empty dozes for the rest of its sender's activity: it waits for
// its trigger a short while (cDozeFirstUs, then twice as long each time it again finds nothing,
// up to cDozeMaxUs), and once cDozeTotalUs have passed without a message it sleeps until a post
// wakes it. While it dozes, a post wakes it only once cWakeDepth messages are queued (or the
// queues near the back-pressure gate). A run that posts a message every few microseconds, or
// runs a short program between its messages, is thus served by the worker's own short waits:
// the posting thread makes no system call and wakes no other processor (on a virtual machine a
// wake of an idle worker costs the run more than the worker's dozes: 500 runs of /bin/true took
// 12 % longer when every idle gap ended in a wake). A worker that has nothing to do for 2 ms
// sleeps, and never wakes on its own: the first message after a pause wakes it.
constexpr std::uint32_t cDozeFirstUs = 30;
constexpr std::uint32_t cDozeMaxUs = 500;
constexpr std::uint32_t cDozeTotalUs = 2000;
// Two batches: two dispatchers dozing on one channel stay clear of the back-pressure gate (100
// queued in all).
constexpr std::size_t cWakeDepth = 2 * cBatchSize;
// Once the queues of all dispatchers together are well on their way to the gate's closing depth,
// a worker that wakes late (a wake takes its time on a busy or virtual machine) lets the gate
// shut on the sender: a dozing worker is then woken as soon as a few messages wait for it.
// Below that, a worker whose queue is short is left to its own time-out: a wake costs the
// sender a system call, and a short queue brings the gate no nearer.
constexpr std::size_t cEarlyWakeDepth = 8;
constexpr std::int32_t cEarlyWakeTotal = (TMessagingControl::cOpenDepth + TMessagingControl::cCloseDepth) / 2;
// A worker whose batch was short keeps up with its senders with time to spare: it dozes once
// before it looks again, so the next messages gather into one batch instead of being taken one
// or two at a time, each time taking the queue's lock (and its memory) from the sender.
constexpr int cShortBatch = cBatchSize / 2;
// Delivered messages wait for the next post to release them (see TDispatcherState::FDelivered);
// beyond this many the worker releases them itself.
constexpr std::size_t cDeliveredLimit = 1024;
// A batch target hears BatchDelivered once the worker has caught up with its queue, and while it
// has not, after this many batches: a target that writes its output there (a console) makes one
// system call per eight batches of a long run instead of one per batch, on the worker that is
// already behind.
constexpr int cBatchesPerNotice = 8;

// First in, first out over a ring that doubles when full; once grown to the working size,
// queueing and taking allocate nothing.
class TMessageRing {
 public:
  bool empty() const noexcept { return FCount == 0; }
  std::size_t size() const noexcept { return FCount; }
  void push_back(IMessagePtr&& message) {
    if (FCount == FSlots.size()) Grow();
    FSlots[(FHead + FCount) & (FSlots.size() - 1)] = std::move(message);
    ++FCount;
  }
  IMessagePtr pop_front() noexcept {
    IMessagePtr message = std::move(FSlots[FHead]);
    FHead = (FHead + 1) & (FSlots.size() - 1);
    --FCount;
    return message;
  }
  void clear() noexcept {
    while (FCount > 0) pop_front();
  }

 private:
  void Grow() {
    std::vector<IMessagePtr> next(FSlots.empty() ? 32 : FSlots.size() * 2);
    for (std::size_t i = 0; i < FCount; ++i) next[i] = std::move(FSlots[(FHead + i) & (FSlots.size() - 1)]);
    FSlots.swap(next);
    FHead = 0;
  }

  std::vector<IMessagePtr> FSlots;  // size 0 or a power of two
  std::size_t FHead = 0;
  std::size_t FCount = 0;
};

// The queue's lock is held for a few instructions at a time, by a posting thread and the worker
// at once: a thread that finds it taken spins a little before it sleeps, as a sleep and the
// wake that ends it each cost a system call, far longer than the wait.
class TQueueLock {
 public:
  TQueueLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&FMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~TQueueLock() { pthread_mutex_destroy(&FMutex); }
  TQueueLock(const TQueueLock&) = delete;
  TQueueLock& operator=(const TQueueLock&) = delete;
  void lock() { pthread_mutex_lock(&FMutex); }
  void unlock() { pthread_mutex_unlock(&FMutex); }

 private:
  pthread_mutex_t FMutex;
};

}  // namespace

struct TDispatcherState {
  // Read by every post and written only when the dispatcher is switched off: kept apart from
  // the queue's line, which the worker and the posting thread write all the time, so that the
  // check costs no transfer of that line.
  alignas(64) std::atomic<bool> FEnabledFast{true};  // FEnabled, for lock-free reads
  std::atomic<bool> FGone{false};

  alignas(64) TQueueLock FLock;
  TMessageRing FQueue;  // guarded by FLock; every entry is on the global count
  bool FEnabled = true;            // written under FLock, so no post lands after a disable
  bool FClosed = false;            // guarded by FLock: the dispatcher is gone
  // Guarded by FLock: the worker found the queue empty and waits (or is about to wait) to be
  // woken. Only a post that finds it idle wakes it; a busy worker looks at the queue again
  // before it waits, so the other posts need no system call.
  bool FWorkerIdle = true;
  // Guarded by FLock: the worker found the queue empty and dozes; a post wakes it only when
  // cWakeDepth messages are queued (or a batch is and the gate is shut), else the worker's own
  // time-out brings it back.
  bool FWorkerDozing = false;
  // Guarded by FLock: delivered messages whose last reference the worker held. The next post
  // takes them and lets them go on its own thread, which is where records are mostly made:
  // memory freed on the thread that allocated it keeps the allocator's per-thread caches warm
  // and its arena locks free of contention. A worker that sees no post for a doze frees them.
  std::vector<IMessagePtr> FDelivered;

  // Held while delivering to the target (by the worker, once a batch); SetTarget takes it to
  // wait a delivery out.
  alignas(64) std::recursive_mutex FTargetLock;
  std::atomic<IMessageTarget*> FTarget{nullptr};  // written under FTargetLock
  // The record numbers from cFirstRecordID on that the target does not handle, one bit each,
  // worked out when it is set (under FTargetLock): a sender reads them without touching the target.
  static constexpr std::uint32_t cFirstRecordID = 5120;
  std::array<std::atomic<std::uint64_t>, 2> FIgnored{};

  std::mutex FChannelLock;
  std::weak_ptr<IMessageChannel> FChannel;  // guarded by FChannelLock

  TEvent FTrigger{false, false};  // auto-reset: set when a post finds the worker idle
  // The threaded worker waits here rather than on FTrigger, whose waits poll a descriptor and
  // whose sets write to it, or on a condition variable, whose waiter takes the mutex back on
  // waking and must then wake it again on release: a semaphore costs a dozing worker one system
  // call per doze, and a post that wakes it one. Each wake leaves a count; a count the worker
  // finds without need only makes it look at the queue once more.
  sem_t FWakeCount;

  TDispatcherState() { sem_init(&FWakeCount, 0, 0); }
  ~TDispatcherState() { sem_destroy(&FWakeCount); }
  TDispatcherState(const TDispatcherState&) = delete;
  TDispatcherState& operator=(const TDispatcherState&) = delete;

  // Wakes the worker, whichever way it waits.
  void Wake() {
    sem_post(&FWakeCount);
    FTrigger.SetEvent();
  }

  // The threaded worker: waits until woken, at most us microseconds (0: without limit).
  void WaitForWake(std::uint32_t us) {
    if (us == 0) {
      while (sem_wait(&FWakeCount) != 0 && errno == EINTR) {
      }
      return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += static_cast<long>(us) * 1000;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += deadline.tv_nsec / 1000000000L;
      deadline.tv_nsec %= 1000000000L;
    }
    while (sem_clockwait(&FWakeCount, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
  }

  // Takes up to n messages into out and off the global count. An empty queue marks the worker
  // idle, or with markIdle false dozing. The caller holds FLock.
  int TakeLocked(int n, IMessagePtr* out, bool markIdle) {
    const int taken = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), FQueue.size()));
    for (int i = 0; i < taken; ++i) out[i] = FQueue.pop_front();
    // A short batch: the worker dozes once it is delivered (see cShortBatch).
    FWorkerDozing = !markIdle && taken < cShortBatch;
    if (taken == 0 && markIdle) FWorkerIdle = true;
    TMessagingControl::DecrementGlobalQueueDepth(taken);
    return taken;
  }

  int DequeueAtMost(int n, IMessagePtr* out) {
    std::lock_guard guard(FLock);
    return TakeLocked(n, out, true);
  }

  // The worker's turn at the queue: hands back the first `delivered` messages of batch, then
  // takes up to n into batch. Messages it must free itself (too many wait for a post) land in
  // release.
  int Exchange(IMessagePtr* batch, int delivered, int n, bool markIdle, std::vector<IMessagePtr>& release) {
    std::lock_guard guard(FLock);
    for (int i = 0; i < delivered; ++i) FDelivered.push_back(std::move(batch[i]));
    if (FDelivered.size() >= cDeliveredLimit) release.swap(FDelivered);
    return TakeLocked(n, batch, markIdle);
  }

  // Takes the delivered messages no post has taken.
  void TakeDelivered(std::vector<IMessagePtr>& release) {
    std::lock_guard guard(FLock);
    release.swap(FDelivered);
  }

  // Releases every queued message undelivered. The caller holds FLock.
  void DropQueuedLocked() {
    const auto n = static_cast<std::int32_t>(FQueue.size());
    FQueue.clear();
    TMessagingControl::DecrementGlobalQueueDepth(n);
  }

  std::shared_ptr<IMessageChannel> Channel() {
    std::lock_guard guard(FChannelLock);
    return FChannel.lock();
  }

  bool Active() const noexcept { return FEnabledFast.load(std::memory_order_acquire) && !FGone.load(std::memory_order_acquire); }
};

// ---- TMessageDispatcherBase ----

TMessageDispatcherBase::TMessageDispatcherBase() : FState(std::make_shared<TDispatcherState>()) {}

TMessageDispatcherBase::~TMessageDispatcherBase() = default;

void TMessageDispatcherBase::SetChannel(const std::shared_ptr<IMessageChannel>& channel) {
  auto self = SharedThis<IMessageDispatcher>();
  std::lock_guard guard(FState->FChannelLock);
  std::shared_ptr<IMessageChannel> current = FState->FChannel.lock();
  if (current == channel) return;
  if (current && self) current->UnSubscribe(self);
  FState->FChannel = channel;
  if (channel && self) channel->Subscribe(self);
}

std::shared_ptr<IMessageChannel> TMessageDispatcherBase::GetChannel() { return FState->Channel(); }

void TMessageDispatcherBase::SetTarget(IMessageTarget* target) {
  std::unique_lock lock(FState->FTargetLock, std::defer_lock);
  if (IsMainThread()) {
    // A handler on another thread may be waiting for the main thread (Synchronize).
    while (!lock.try_lock()) {
      try {
        CheckSynchronize(1);
      } catch (...) {
      }
    }
  } else {
    lock.lock();
  }
  std::array<std::uint64_t, 2> ignored{};
  if (target)
    for (std::uint32_t bit = 0; bit < 128; ++bit)
      if (!target->Handles(TDispatcherState::cFirstRecordID + bit)) ignored[bit / 64] |= std::uint64_t{1} << (bit % 64);
  // A sender that read the old answers just before may leave out one record the new target
  // reads, as a record posted just before a dispatcher subscribes never reaches it.
  for (std::size_t i = 0; i < ignored.size(); ++i) FState->FIgnored[i].store(ignored[i], std::memory_order_release);
  FState->FTarget.store(target, std::memory_order_release);
}

bool TMessageDispatcherBase::Ignores(std::uint32_t id) const noexcept {
  const std::uint32_t bit = id - TDispatcherState::cFirstRecordID;
  if (id < TDispatcherState::cFirstRecordID || bit >= 128) return false;
  return (FState->FIgnored[bit / 64].load(std::memory_order_acquire) >> (bit % 64)) & 1;
}

IMessageTarget* TMessageDispatcherBase::GetTarget() { return FState->FTarget.load(std::memory_order_acquire); }

bool TMessageDispatcherBase::GetEnabled() { return FState->FEnabledFast.load(std::memory_order_acquire); }

void TMessageDispatcherBase::SetEnabled(bool value) {
  {
    std::lock_guard guard(FState->FLock);
    FState->FEnabled = value;
    FState->FEnabledFast.store(value, std::memory_order_release);
    if (!value) FState->DropQueuedLocked();
  }
  if (value) FState->Wake();  // a worker paused by the disable looks again
}

int TMessageDispatcherBase::DequeueAtMost(int n, IMessagePtr* out) { return FState->DequeueAtMost(n, out); }

int TMessageDispatcherBase::QueueCount() {
  std::lock_guard guard(FState->FLock);
  return static_cast<int>(FState->FQueue.size());
}

// ---- TThreadedMessageDispatcher ----

namespace {

template <typename T>
TMessageDispatcherThread* NewThreadOf(std::shared_ptr<TDispatcherState> state) {
  return new T(std::move(state));
}

}  // namespace

TMessageDispatcherThreadClass TThreadedMessageDispatcher::GetThreadClass() { return &NewThreadOf<TMessageDispatcherThread>; }

TMessageDispatcherThreadClass TUIMessageDispatcher::GetThreadClass() { return &NewThreadOf<TMessageDispatcherUIThread>; }

void TThreadedMessageDispatcher::StartThread() {
  if (FThread) return;
  FThread = GetThreadClass()(FState);
  FThread->Start();
}

TThreadedMessageDispatcher::~TThreadedMessageDispatcher() {
  try {
    {
      std::lock_guard guard(FState->FLock);
      FState->FEnabled = false;
      FState->FEnabledFast.store(false, std::memory_order_release);
      FState->DropQueuedLocked();  // so the worker has nothing more to deliver
    }
    SetTarget(nullptr);
    {
      std::lock_guard guard(FState->FChannelLock);
      FState->FChannel.reset();  // no channel holds us any more, so there is nothing to leave
    }
    {
      std::lock_guard guard(FState->FLock);
      FState->FClosed = true;
    }
    FState->FGone.store(true, std::memory_order_release);
    if (FThread) {
      FThread->Terminate();
      FState->Wake();
      if (FThread->ThreadID() == std::this_thread::get_id()) {
        // Freed by a handler on our own worker: it cannot join itself, so it frees itself.
        FThread->SetFreeOnTerminate(true);
      } else {
        FThread->WaitFor();  // pumps the main-thread queue when called on the main thread
        delete FThread;
      }
      FThread = nullptr;
    }
    std::lock_guard guard(FState->FLock);
    FState->DropQueuedLocked();
  } catch (...) {
  }
}

void TThreadedMessageDispatcher::PostMessage(const IMessagePtr& message) {
  IMessagePtr own = message;
  TakeMessages(&own, 1);
}

namespace {

// What a posting thread frees for the dispatchers: see TThreadedMessageDispatcher::TakeMessages.
struct TReleasing {
  std::vector<IMessagePtr> Records;
  bool Busy = false;  // a record freed here that posts finds the list busy
};

// Out of line: inlined, the compiler repeats the thread-local look-up (a call in a shared
// library) after every call its caller makes.
[[gnu::noinline]] TReleasing& ReleasingOnThisThread() noexcept {
  thread_local TReleasing t_release;
  return t_release;
}

}  // namespace

void TThreadedMessageDispatcher::TakeMessages(IMessagePtr* messages, std::size_t count) {
  if (count == 0) return;
  // What the worker delivered since the last post, freed here (see FDelivered). Its storage
  // trades places with the dispatcher's, so neither side allocates once both have grown.
  TReleasing& release = ReleasingOnThisThread();
  bool wake;
  {
    std::lock_guard guard(FState->FLock);
    if (!FState->FEnabled || FState->FClosed) return;
    std::size_t queuedNow = 0;
    try {
      for (; queuedNow < count; ++queuedNow) FState->FQueue.push_back(std::move(messages[queuedNow]));
    } catch (...) {
      TMessagingControl::IncrementGlobalQueueDepth(static_cast<std::int32_t>(queuedNow));  // the count stays exact
      throw;
    }
    TMessagingControl::IncrementGlobalQueueDepth(static_cast<std::int32_t>(count));
    const std::size_t queued = FState->FQueue.size();
    wake = FState->FWorkerIdle ||
           (FState->FWorkerDozing &&
            (queued >= cWakeDepth ||
             (queued >= cEarlyWakeDepth && TMessagingControl::GetGlobalQueueDepth() >= cEarlyWakeTotal)));
    FState->FWorkerIdle = false;
    if (wake) FState->FWorkerDozing = false;  // one wake per doze
    if (!release.Busy && !FState->FDelivered.empty()) FState->FDelivered.swap(release.Records);
  }
  if (wake) FState->Wake();
  if (!release.Busy && !release.Records.empty()) {
    release.Busy = true;
    release.Records.clear();
    release.Busy = false;
  }
}

// ---- worker threads ----

TMessageDispatcherThread::TMessageDispatcherThread(std::shared_ptr<TDispatcherState> state, String name)
    : TThread(std::move(name)), FState(std::move(state)) {}

TMessageDispatcherThread::~TMessageDispatcherThread() {
  if (Started() && !Finished() && ThreadID() != std::this_thread::get_id()) {
    Terminate();
    FState->Wake();
    try {
      WaitFor();
    } catch (...) {
    }
  }
}

void TMessageDispatcherThread::ReportFailure() {
  // Whatever a handler raises, the worker lives on: a dead worker would stall every sender.
  const String text = CurrentExceptionMessage();
  try {
    if (auto channel = FState->Channel()) channel->HandleError(text);
  } catch (...) {
  }
}

void TMessageDispatcherThread::Execute() {
  // A handler that posts must never wait on the queue it is draining.
  TMessagingControl::SetCurrentThreadExempt(true);
  // Its dozes are short and must stay short: the kernel may otherwise let each run up to 50 µs
  // late, while the queue fills up to where a sender has to wake the worker itself.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  std::array<IMessagePtr, cBatchSize> batch;
  int delivered = 0;  // the head of batch that is delivered and to be handed back
  std::vector<IMessagePtr> release;
  int unnoticed = 0;  // batches delivered since the target last heard BatchDelivered
  while (!Terminated()) {
    FState->WaitForWake(0);
    std::uint32_t doze = cDozeFirstUs;
    std::uint32_t dozed = 0;
    while (!Terminated()) {
      // A run posts its messages a few microseconds apart. A worker that went to sleep after
      // each one would cost every post a system call to wake it, and itself a sleep and a wake:
      // it dozes a while first (see cDozeFirstUs), then sleeps until a post wakes it.
      const int n = FState->Exchange(batch.data(), delivered, cBatchSize, dozed >= cDozeTotalUs, release);
      delivered = 0;
      release.clear();
      if (n == 0) {
        if (unnoticed > 0) {
          unnoticed = 0;
          NoticeBatches();
        }
        // Posts have stopped and the worker is about to sleep: nobody else will free what was
        // delivered. Not sooner: a run posts again within a doze or two, and a record freed
        // here instead of on the thread that made it leaves that thread's cache empty (each of
        // its next blocks then comes from malloc, whose lock these frees take).
        if (dozed >= cDozeTotalUs) {
          FState->TakeDelivered(release);
          release.clear();
        }
        if (dozed >= cDozeTotalUs) break;
        FState->WaitForWake(doze);
        dozed += doze;
        doze = std::min(2 * doze, cDozeMaxUs);
        continue;
      }
      doze = cDozeFirstUs;
      dozed = 0;
      std::unique_lock lock(FState->FTargetLock);
      // Whether the target is a batch target is asked before it is handed a message: its owner
      // may let a plain target go as soon as it has seen the last one.
      IMessageTarget* castFor = nullptr;
      IMessageBatchTarget* batchTarget = nullptr;
      for (int i = 0; i < n; ++i) {
        IMessagePtr& message = batch[static_cast<std::size_t>(i)];
        // Read each time: a handler on this thread may clear it (the lock is recursive).
        IMessageTarget* target = FState->FTarget.load(std::memory_order_acquire);
        if (!target || Terminated()) continue;  // dropped
        if (target != castFor) {
          castFor = target;
          batchTarget = dynamic_cast<IMessageBatchTarget*>(target);
        }
        try {
          target->Dispatch(message->MessagePtr());
        } catch (...) {
          ReportFailure();
        }
      }
      // What others still hold is simply let go; what only this worker holds goes back.
      for (int i = 0; i < n; ++i) {
        IMessagePtr& message = batch[static_cast<std::size_t>(i)];
        if (message.use_count() == 1)
          batch[static_cast<std::size_t>(delivered++)] = std::move(message);
        else
          message.reset();
      }
      if (batchTarget && FState->FTarget.load(std::memory_order_acquire) == castFor &&
          ++unnoticed >= cBatchesPerNotice) {
        unnoticed = 0;
        NoticeBatches();  // the target lock is recursive
      }
      lock.unlock();  // a doze never holds up SetTarget
      if (n < cShortBatch && !Terminated()) FState->WaitForWake(cDozeFirstUs);
    }
  }
}

void TMessageDispatcherThread::NoticeBatches() {
  std::unique_lock lock(FState->FTargetLock);
  IMessageTarget* target = FState->FTarget.load(std::memory_order_acquire);
  if (!target || Terminated()) return;
  if (auto* batchTarget = dynamic_cast<IMessageBatchTarget*>(target)) {
    try {
      batchTarget->BatchDelivered();
    } catch (...) {
      ReportFailure();
    }
  }
}

namespace {

// A batch on its way to the main thread. The worker waits for Done unless it is stopped first;
// the batch then still runs on the main thread later and, finding the dispatcher gone, drops
// its messages.
struct TUIBatch {
  std::array<IMessagePtr, cBatchSize> Messages;
  int Count = 0;
  TEvent Done{true, false};
};

void DeliverOnMainThread(TDispatcherState& state, TUIBatch& batch) {
  std::unique_lock lock(state.FTargetLock);
  IMessageTarget* castFor = nullptr;  // as on the threaded worker
  IMessageBatchTarget* batchTarget = nullptr;
  for (int i = 0; i < batch.Count; ++i) {
    IMessagePtr message = std::move(batch.Messages[static_cast<std::size_t>(i)]);
    if (!state.Active()) continue;
    IMessageTarget* target = state.FTarget.load(std::memory_order_acquire);
    if (!target) continue;
    if (target != castFor) {
      castFor = target;
      batchTarget = dynamic_cast<IMessageBatchTarget*>(target);
    }
    try {
      target->Dispatch(message->MessagePtr());
    } catch (...) {
    }
  }
  if (batchTarget && state.FTarget.load(std::memory_order_acquire) == castFor) {
    try {
      batchTarget->BatchDelivered();
    } catch (...) {
    }
  }
}

}  // namespace

void TMessageDispatcherUIThread::Execute() {
  TMessagingControl::SetCurrentThreadExempt(true);
  while (!Terminated()) {
    FState->FTrigger.WaitFor(INFINITE);
    while (!Terminated() && FState->Active()) {
      auto batch = std::make_shared<TUIBatch>();
      batch->Count = FState->DequeueAtMost(cBatchSize, batch->Messages.data());
      if (batch->Count == 0) break;
      if (!FState->Active() || !FState->FTarget.load(std::memory_order_acquire)) continue;  // dropped
      QueueOnMainThread([state = FState, batch] {
        DeliverOnMainThread(*state, *batch);
        batch->Done.SetEvent();
      });
      // Wait for the main thread, but let a stop request (which sets the trigger) through.
      TEvent* events[2] = {&batch->Done, &FState->FTrigger};
      while (WaitForAnyEvent(events, INFINITE) != 0 && !Terminated()) {
      }
      if (Terminated()) break;
      Sleep(1);  // let the main thread breathe between batches
    }
  }
}

}  // namespace taskelo
