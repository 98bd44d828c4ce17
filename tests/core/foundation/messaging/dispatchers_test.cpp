#include "core/foundation/messaging/dispatchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "messaging_test_support.h"

namespace taskelo {
namespace {

using testing_support::Eventually;
using testing_support::MessagingTest;
using testing_support::SendSeq;
using testing_support::TLatch;
using testing_support::TRecordingTarget;

class Dispatchers : public MessagingTest {
 protected:
  std::shared_ptr<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();

  std::shared_ptr<IMessageDispatcher> Subscribe(IMessageTarget* target, bool ui = false) {
    auto d = ui ? TMessageDispatcherFactory::CreateUIDispatcher() : TMessageDispatcherFactory::CreateDispatcher();
    d->SetTarget(target);
    d->SetEnabled(true);
    d->SetChannel(channel);
    return d;
  }
};

TEST_F(Dispatchers, ThreadedDeliversFortyFiveQueuedMessagesAsTwentyTwentyFiveInOrder) {
  TRecordingTarget target;
  TLatch release;
  std::atomic<bool> first{true};
  target.OnMessage = [&](void*) {
    if (first.exchange(false)) release.Wait();
  };
  auto d = Subscribe(&target);
  SendSeq(channel, 0);  // the worker takes it alone and blocks in the handler
  ASSERT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
  for (std::uint32_t i = 1; i <= 45; ++i) SendSeq(channel, i);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 45);
  release.Open();
  ASSERT_TRUE(target.WaitForCount(46));
  auto got = target.Deliveries();
  for (std::uint32_t i = 0; i <= 45; ++i) {
    EXPECT_EQ(got[i].seq, i);
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
  }
  // The depth seen while a batch is delivered is what is still queued behind it.
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(got[i].depth, 25) << i;
  for (int i = 21; i <= 40; ++i) EXPECT_EQ(got[i].depth, 5) << i;
  for (int i = 41; i <= 45; ++i) EXPECT_EQ(got[i].depth, 0) << i;
}

// A target that is also a batch target hears when what it was handed may go out, on the
// delivering thread (threaded) or the main thread (UI), after the last message handed.
class TBatchCountingTarget : public TRecordingTarget, public IMessageBatchTarget {
 public:
  void BatchDelivered() override {
    std::lock_guard guard(mutex_);
    ends_.push_back({Count(), std::this_thread::get_id()});
  }
  std::vector<std::pair<std::size_t, std::thread::id>> Ends() {
    std::lock_guard guard(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, std::thread::id>> ends_;
};

// A threaded worker tells its target once it has caught up with the queue, and while it has not,
// every eight batches; a user-interface dispatcher after each batch it hands the main thread.
TEST_F(Dispatchers, ABatchTargetHearsWhenTheWorkerCatchesUpOrEveryEightBatches) {
  struct TCase {
    bool ui;
    std::uint32_t queued;  // behind the first message, which is taken alone
    std::vector<std::size_t> ends;
  };
  const TCase cases[] = {
      {false, 45, {46}},             // 1, 20, 20, 5: caught up after the fourth batch
      {false, 325, {141, 301, 326}},  // 1 and 7 x 20, then 8 x 20, then 20 and 5
      {true, 45, {1, 21, 41, 46}},
  };
  for (const TCase& c : cases) {
    TBatchCountingTarget target;
    TLatch release;
    std::atomic<bool> first{true};
    if (!c.ui)
      target.OnMessage = [&](void*) {
        if (first.exchange(false)) release.Wait();
      };
    auto d = Subscribe(&target, c.ui);
    SendSeq(channel, 0);  // taken alone: the worker blocks in the handler, or waits for a pump
    ASSERT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
    for (std::uint32_t i = 1; i <= c.queued; ++i) SendSeq(channel, i);
    release.Open();
    while (target.Count() < c.queued + 1) CheckSynchronize(c.ui ? 30000 : 1);
    ASSERT_TRUE(Eventually([&] { return target.Ends().size() == c.ends.size(); })) << c.ui << " " << c.queued;
    const auto ends = target.Ends();
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_EQ(ends[i].first, c.ends[i]) << c.ui << " " << c.queued << " " << i;
      EXPECT_EQ(ends[i].second, target.Deliveries()[c.ends[i] - 1].thread) << c.ui << " " << i;
    }
    d->SetChannel(nullptr);
    d->SetTarget(nullptr);
  }
}

TEST_F(Dispatchers, UIDeliversOnTheMainThreadOnlyWhenPumpedInBatchesOfTwenty) {
  TRecordingTarget target;
  auto d = Subscribe(&target, /*ui*/ true);
  SendSeq(channel, 0);  // the worker takes it and waits for the main thread
  ASSERT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
  for (std::uint32_t i = 1; i <= 45; ++i) SendSeq(channel, i);
  EXPECT_EQ(target.Count(), 0u);  // nothing without a pump
  std::vector<std::size_t> perPump;
  while (target.Count() < 46) {
    const std::size_t before = target.Count();
    CheckSynchronize(30000);
    perPump.push_back(target.Count() - before);
  }
  EXPECT_EQ(perPump, (std::vector<std::size_t>{1, 20, 20, 5}));
  auto got = target.Deliveries();
  for (std::uint32_t i = 0; i <= 45; ++i) {
    EXPECT_EQ(got[i].seq, i);
    EXPECT_EQ(got[i].thread, std::this_thread::get_id());
  }
}

TEST_F(Dispatchers, AMessagePostedToTwoDispatchersIsFreedAfterBoth) {
  TRecordingTarget a, b;
  TLatch releaseA;
  a.OnMessage = [&](void*) { releaseA.Wait(); };
  auto da = Subscribe(&a);
  auto db = Subscribe(&b);
  IMessagePtr message = std::make_shared<TKDMessageWrapper<TCoreActionPausingMessage>>(TCoreActionPausingMessage(7));
  std::weak_ptr<IMessage> weak = message;
  Supports<IMessageChannelPost>(channel)->PostMessage(message);
  message.reset();
  ASSERT_TRUE(b.WaitForCount(1));
  EXPECT_FALSE(weak.expired());  // a still holds it
  releaseA.Open();
  ASSERT_TRUE(a.WaitForCount(1));
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
  EXPECT_EQ(a.Deliveries()[0].seq, 7u);
  EXPECT_EQ(b.Deliveries()[0].seq, 7u);
}

// A dispatcher of a class of its own that posts on the channel when it is handed a message.
class TPostingDispatcher : public TThreadedMessageDispatcher {
 public:
  std::function<void(const IMessagePtr&)> OnPost;
  void PostMessage(const IMessagePtr& message) override {
    if (OnPost) OnPost(message);
    TThreadedMessageDispatcher::PostMessage(message);
  }
};

// A post made while the channel is still handing a message to its dispatchers one after the
// other (here by the first of three) leaves the copies meant for the others alone.
TEST_F(Dispatchers, APostMadeWhileAPostIsHandedOnLeavesItsMessageToEveryDispatcher) {
  TRecordingTarget a, b, c;
  auto da = TThreadedMessageDispatcher::New<TPostingDispatcher>();
  da->OnPost = [this](const IMessagePtr& m) {
    if (static_cast<TCoreActionPausingMessage*>(m->MessagePtr())->Milliseconds == 1) SendSeq(channel, 2);
  };
  da->SetTarget(&a);
  da->SetChannel(channel);
  auto db = Subscribe(&b);
  auto dc = Subscribe(&c);
  SendSeq(channel, 1);
  for (TRecordingTarget* target : {&a, &b, &c}) {
    ASSERT_TRUE(target->WaitForCount(2));
    std::vector<std::uint32_t> seqs;
    for (const auto& d : target->Deliveries()) seqs.push_back(d.seq);
    std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 2}));
  }
  for (const auto& d : {std::shared_ptr<IMessageDispatcher>(da), db, dc}) {
    d->SetTarget(nullptr);
    d->SetChannel(nullptr);
  }
}

TEST_F(Dispatchers, HandlerFailuresGoToTheErrorHandlerAndDeliveryGoesOn) {
  TRecordingTarget target;
  target.OnMessage = [](void* m) {
    switch (static_cast<TCoreActionPausingMessage*>(m)->Milliseconds) {
      case 1: throw Exception(u"first failure");
      case 2: throw std::runtime_error("second failure");
      case 3: throw 42;
      default: break;
    }
  };
  std::mutex mu;
  std::vector<String> errors;
  channel->SetOnError([&](const String& e) {
    std::lock_guard guard(mu);
    errors.push_back(e);
  });
  auto d = Subscribe(&target);
  for (std::uint32_t i = 1; i <= 5; ++i) SendSeq(channel, i);
  ASSERT_TRUE(target.WaitForCount(2));  // 4 and 5 arrive after three failures
  auto got = target.Deliveries();
  EXPECT_EQ(got[0].seq, 4u);
  EXPECT_EQ(got[1].seq, 5u);
  std::lock_guard guard(mu);
  EXPECT_EQ(errors, (std::vector<String>{u"first failure", u"second failure", u"Unknown exception"}));
}

TEST_F(Dispatchers, UIHandlerFailuresAreSwallowed) {
  TRecordingTarget target;
  target.OnMessage = [](void* m) {
    if (static_cast<TCoreActionPausingMessage*>(m)->Milliseconds == 1) throw Exception(u"x");
  };
  auto d = Subscribe(&target, true);
  SendSeq(channel, 1);
  SendSeq(channel, 2);
  while (target.Count() < 1) CheckSynchronize(30000);
  EXPECT_EQ(target.Deliveries()[0].seq, 2u);
}

TEST_F(Dispatchers, DestroyingADispatcherWithQueuedMessagesLowersTheDepth) {
  for (bool ui : {false, true}) {
    TRecordingTarget target;
    TLatch release;
    if (!ui) target.OnMessage = [&](void*) { release.Wait(); };
    auto d = Subscribe(&target, ui);
    SendSeq(channel, 0);  // held by the handler or waiting for the main thread
    ASSERT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
    for (std::uint32_t i = 1; i <= 30; ++i) SendSeq(channel, i);
    EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 30);
    d->SetChannel(nullptr);
    std::thread opener([&] {
      Sleep(20);
      release.Open();
    });
    d.reset();  // waits for the handler, then drops the 30 queued
    opener.join();
    EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0) << ui;
    EXPECT_LE(target.Count(), 1u);
    while (CheckSynchronize()) {
    }
  }
}

TEST_F(Dispatchers, DisablingDropsWhatIsQueuedAndLaterPosts) {
  TRecordingTarget target;
  auto d = Subscribe(&target, true);
  SendSeq(channel, 0);
  ASSERT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
  for (std::uint32_t i = 1; i <= 10; ++i) SendSeq(channel, i);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 10);
  d->SetEnabled(false);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
  SendSeq(channel, 11);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
  CheckSynchronize(30000);  // the batch taken before the disable is dropped on delivery
  EXPECT_EQ(target.Count(), 0u);
  d->SetEnabled(true);
  SendSeq(channel, 12);
  while (target.Count() < 1) CheckSynchronize(30000);
  EXPECT_EQ(target.Deliveries()[0].seq, 12u);
}

TEST_F(Dispatchers, WithoutTargetTheBatchIsDropped) {
  auto d = Subscribe(nullptr);
  for (std::uint32_t i = 0; i < 5; ++i) SendSeq(channel, i);
  EXPECT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
}

// Like the log receiver: the target owns its dispatcher, and a handler lets both go.
class TSelfReleasingTarget : public IMessageTarget {
 public:
  std::shared_ptr<IMessageDispatcher> Dispatcher;
  TLatch Done;
  std::atomic<std::thread::id> ReleasedOn{};
  void Dispatch(void*) override {
    if (!Dispatcher) return;
    Dispatcher->SetChannel(nullptr);
    Dispatcher.reset();  // the last reference: goes on the dispatcher's own worker
    ReleasedOn = std::this_thread::get_id();
    Done.Open();
  }
};

TEST_F(Dispatchers, LastReferenceReleasedOnItsOwnWorkerDoesNotJoinItself) {
  TSelfReleasingTarget target;
  target.Dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  target.Dispatcher->SetTarget(&target);
  target.Dispatcher->SetChannel(channel);
  for (std::uint32_t i = 0; i < 5; ++i) SendSeq(channel, i);  // the rest of the batch is dropped
  target.Done.Wait();
  EXPECT_NE(target.ReleasedOn.load(), std::this_thread::get_id());
  EXPECT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
  SendSeq(channel, 9);  // nobody subscribed any more
  EXPECT_EQ(std::dynamic_pointer_cast<TKeldraMessageChannel>(channel)->DispatcherCount(), 0);
}

TEST_F(Dispatchers, SetTargetWaitsForADeliveryInProgress) {
  TRecordingTarget target;
  TLatch entered, release;
  target.OnMessage = [&](void*) {
    entered.Open();
    release.Wait();
  };
  auto d = Subscribe(&target);
  SendSeq(channel, 1);
  entered.Wait();
  std::atomic<bool> cleared{false};
  std::thread t([&] {
    d->SetTarget(nullptr);
    cleared = true;
  });
  Sleep(20);
  EXPECT_FALSE(cleared);
  release.Open();
  t.join();
  EXPECT_TRUE(cleared);
  EXPECT_EQ(target.Count(), 1u);
}

TEST_F(Dispatchers, ReleasingOnTheMainThreadServesAHandlerWaitingForTheMainThread) {
  TRecordingTarget target;
  TLatch entered;
  std::atomic<bool> ranOnMain{false};
  target.OnMessage = [&](void*) {
    entered.Open();
    Synchronize([&] { ranOnMain = IsMainThread(); });
  };
  auto d = Subscribe(&target);
  SendSeq(channel, 1);
  entered.Wait();
  d->SetChannel(nullptr);
  d.reset();  // would deadlock if the main thread stopped serving its queue while it waits
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(target.Count(), 1u);
}

TEST_F(Dispatchers, HandlerTargetPicksTheHandlerByNumberAndIgnoresOthers) {
  TMessageHandlerTarget target;
  std::atomic<int> starts{0};
  String title;
  TLatch done;
  target.SetHandler<TCoreBuildStartMessage>([&](TCoreBuildStartMessage& m) {
    if (m.ProjectFile == u"p") ++starts;
  });
  target.SetHandler<TCoreBuildSetLogTitleMessage>([&](TCoreBuildSetLogTitleMessage& m) {
    title = m.LogTitle;
    done.Open();
  });
  auto d = Subscribe(&target);
  auto queue = channel->GetQueue();
  queue.Send(TCoreBuildStartMessage(u"p", u"", u"", false, false));
  queue.Send(TCoreBuildEndMessage(u"", 0, true, false));  // no handler: ignored
  const TCoreBuildSetLogTitleMessage record(u"t");
  queue.Send(record);  // copied; the sender's record stays usable
  EXPECT_EQ(record.LogTitle, u"t");
  done.Wait();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(title, u"t");
}

TEST_F(Dispatchers, ConcurrentSendersAndSubscriptionChurnDeliverEverythingInPerSenderOrder) {
  TRecordingTarget target;
  auto d = Subscribe(&target);
  constexpr int kSenders = 4, kEach = 1500;
  std::atomic<bool> stop{false};
  std::thread churn([&] {  // another dispatcher comes and goes meanwhile
    while (!stop) {
      auto extra = TMessageDispatcherFactory::CreateDispatcher();
      extra->SetChannel(channel);
      Sleep(1);
      extra->SetChannel(nullptr);
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) SendSeq(channel, static_cast<std::uint32_t>(s * 100000 + i));
    });
  for (auto& t : senders) t.join();
  stop = true;
  churn.join();
  ASSERT_TRUE(target.WaitForCount(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (const auto& del : target.Deliveries()) {
    const int s = static_cast<int>(del.seq / 100000);
    EXPECT_EQ(static_cast<int>(del.seq % 100000), next[static_cast<std::size_t>(s)]++);
  }
  EXPECT_TRUE(Eventually([&] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
}

}  // namespace
}  // namespace taskelo
