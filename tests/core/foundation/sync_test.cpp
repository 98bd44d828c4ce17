/*
 * Checks the thread primitives: events, the re-entrant monitor and critical section, the thread
 * class, and calls handed to the main thread. Worker threads record results in plain or atomic
 * variables, and the tests read the plain ones after a join or under the monitor. Main-thread
 * calls run only when that thread pumps with CheckSynchronize or joins a TThread, so the order of
 * pump and join matters in the last tests.
 */
#include "core/base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>
#include <thread>

#include "core/base/exceptions.h"
#include "core/base/threads.h"

namespace taskelo {
namespace {

TEST(Event, ManualAndAutoReset) {
  // The first argument selects manual reset, the second the initial state.
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  manual.SetEvent();
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays set
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), wrTimeout);

  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), wrTimeout);  // the wait reset it
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  TEvent ev(false, false);
  std::atomic<int> released{0};
  std::thread a([&] { if (ev.WaitFor(500) == wrSignaled) ++released; });
  std::thread b([&] { if (ev.WaitFor(500) == wrSignaled) ++released; });
  // The outcome does not depend on timing: a set made before either thread waits is kept until one
  // wait consumes it. The other thread then times out after 500 ms.
  ev.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 1);
}

TEST(Event, WaitForAnyWakesAcrossThreads) {
  TEvent a, b;
  std::thread t([&] { b.SetEvent(); });
  TEvent* events[] = {&a, &b};
  // The result is the index of the signalled event in the array, so 1 means b, and -1 means the
  // time ran out.
  EXPECT_EQ(WaitForAnyEvent(events, 5000), 1);
  t.join();
  // A default-constructed event is not reset by the wait, hence the same answer again.
  EXPECT_EQ(WaitForAnyEvent(events, 0), 1);
  b.ResetEvent();
  EXPECT_EQ(WaitForAnyEvent(events, 5), -1);
}

// Events that are only set, reset and tested hold no descriptor: a project of many actions, each
// with a few events, must not run out of them. A descriptor made later follows the state.
TEST(Event, ManyEventsHoldNoDescriptorUntilAskedFor) {
  std::vector<std::unique_ptr<TEvent>> events;
  // The count is far above common limits for open descriptors, so a descriptor per event would
  // make this loop fail.
  for (int i = 0; i < 100000; ++i) {
    events.push_back(std::make_unique<TEvent>(true, false));
    events.back()->SetEvent();
  }
  EXPECT_TRUE(events.back()->IsSet());
  TEvent late(false, false);
  late.SetEvent();
  TEvent* one[] = {&late};
  EXPECT_EQ(WaitForAnyEvent(one, 0), 0);  // the descriptor is made readable, then consumed
  EXPECT_FALSE(late.IsSet());
  EXPECT_EQ(WaitForAnyEvent(one, 0), -1);
  // The event now has a descriptor, and a plain wait must still see and consume a new set.
  late.SetEvent();
  EXPECT_EQ(late.WaitFor(0), wrSignaled);
}

TEST(Monitor, ReentrantWithWaitAndPulse) {
  TObjectMonitor m;
  m.Enter();
  m.Enter();
  EXPECT_TRUE(SafeMonitorTryEnter(&m));
  std::atomic<bool> other{true};
  // The attempt needs a second thread, since the owner itself would simply enter once more.
  std::thread([&] { other = m.TryEnter(); }).join();
  EXPECT_FALSE(other.load());
  // Three levels are held here: two from Enter and one from the try. Two exits leave one for the
  // Wait, the next releases it, and a further Exit raises because the monitor is no longer owned.
  m.Exit();
  m.Exit();
  EXPECT_FALSE(m.Wait(5));  // nobody pulses: times out, still holding every level
  m.Exit();
  EXPECT_THROW(m.Exit(), ESyncObjectException);
  EXPECT_FALSE(SafeMonitorTryEnter(nullptr));

  bool ready = false;
  // The flag changes under the monitor and is tested before waiting. If the producer pulses first,
  // the main thread sees ready and does not wait for a pulse that is already past.
  std::thread producer([&] {
    m.Enter();
    ready = true;
    m.Pulse();
    m.Exit();
  });
  m.Enter();
  while (!ready) ASSERT_TRUE(m.Wait(5000));
  m.Exit();
  producer.join();
}

TEST(CriticalSection, IsReentrant) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();
}

class CountingThread : public TThread {
 public:
  CountingThread() : TThread(u"Counter") {}
  // The thread is stopped and joined here, while loops and self_join_raised still exist; Execute
  // uses both.
  ~CountingThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> loops{0};
  bool self_join_raised = false;

 protected:
  void Execute() override {
    try {
      // Joining itself would block forever, so WaitFor raises EThread when called on its own
      // thread.
      WaitFor();
    } catch (const EThread&) {
      self_join_raised = true;
    }
    while (!Terminated()) {
      ++loops;
      Sleep(1);
    }
  }
};

TEST(Thread, TerminateAndSelfJoinDetection) {
  CountingThread t;
  t.Start();
  while (t.loops.load() == 0) Sleep(1);
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.self_join_raised);
  // A finished thread object cannot be started a second time.
  EXPECT_THROW(t.Start(), EThread);
}

class RaisingThread : public TThread {
 protected:
  void Execute() override { throw EAbort(u"stop"); }
};

TEST(Thread, KeepsTheExceptionThatEndedIt) {
  RaisingThread t;
  t.Start();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), EAbort);
}

class SynchronizingThread : public TThread {
 public:
  int value = 0;
  bool ran_on_main = false;
  // Execute writes into this object, so it must have ended before the members go away.
  ~SynchronizingThread() override { WaitFor(); }

 protected:
  void Execute() override {
    Synchronize([this] {
      ran_on_main = IsMainThread();
      value = 42;
    });
  }
};

TEST(MainThread, SynchronizeRunsWhenTheMainThreadPumpsOrJoins) {
  ASSERT_TRUE(IsMainThread());
  SynchronizingThread t;
  t.Start();
  // Joining from the main thread serves the queued call instead of deadlocking.
  t.WaitFor();
  EXPECT_EQ(t.value, 42);
  EXPECT_TRUE(t.ran_on_main);

  int calls = 0;
  // Queueing does not wait for the call to run, so the worker can be joined before anything is
  // pumped.
  std::thread([&] { QueueOnMainThread([&] { ++calls; }); }).join();
  EXPECT_EQ(calls, 0);  // nothing runs until the host pumps
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThread, SynchronizeRaisesTheCallsErrorInTheCaller) {
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      Synchronize([] { throw EAbort(u"from main"); });
    } catch (...) {
      error = std::current_exception();
    }
  });
  // The worker is blocked in Synchronize until its call has run. Joining a std::thread pumps
  // nothing, so the join has to come after this loop or both threads would wait for each other.
  while (!CheckSynchronize(10)) {
  }
  worker.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), EAbort);
}

}  // namespace
}  // namespace taskelo
