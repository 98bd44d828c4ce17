/*
 * Tests the gate that holds back senders by the global count of queued messages: it shuts when the
 * count reaches 100 and reopens when it falls to 50. Some tests move the count directly;
 * StalledConsumer builds real pressure by blocking a dispatcher in its handler. The main thread
 * and dispatcher workers pass a shut gate, while other threads wait until it opens or their wait
 * times out. Count and gate are shared by the whole process, so tests bring the count back to
 * zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "messaging_test_support.h"

namespace taskelo {
namespace {

using testing_support::Eventually;
using testing_support::MessagingTest;
using testing_support::SendSeq;
using testing_support::TLatch;
using testing_support::TRecordingTarget;

class BackPressure : public MessagingTest {};

TEST_F(BackPressure, GateClosesAtOneHundredAndOpensAtFifty) {
  for (int i = 0; i < 99; ++i) TMessagingControl::IncrementGlobalQueueDepth();
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  TMessagingControl::IncrementGlobalQueueDepth();
  EXPECT_FALSE(TMessagingControl::IsGateOpen());
  TMessagingControl::IncrementGlobalQueueDepth();  // 101
  TMessagingControl::DecrementGlobalQueueDepth(50);  // 51
  EXPECT_FALSE(TMessagingControl::IsGateOpen());
  TMessagingControl::DecrementGlobalQueueDepth();  // 50
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  TMessagingControl::IncrementGlobalQueueDepth();  // 51: stays open until 100 again
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  // 49 steps, from 51 to 100.
  for (int i = 51; i < 100; ++i) TMessagingControl::IncrementGlobalQueueDepth();
  EXPECT_FALSE(TMessagingControl::IsGateOpen());
  // Goes from 100 to 30 without ever being 50, so the gate must test for crossing the mark, not
  // for equality.
  TMessagingControl::DecrementGlobalQueueDepth(70);  // a batch passing 50 on the way down opens it
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  TMessagingControl::DecrementGlobalQueueDepth(30);
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
}

TEST_F(BackPressure, SeveralPutOnAtOnceCloseTheGateWhenTheyReachOneHundred) {
  TMessagingControl::IncrementGlobalQueueDepth(97);
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  TMessagingControl::IncrementGlobalQueueDepth(5);  // 102: passes 100 on the way up
  EXPECT_FALSE(TMessagingControl::IsGateOpen());
  TMessagingControl::DecrementGlobalQueueDepth(52);  // 50
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  TMessagingControl::IncrementGlobalQueueDepth(49);  // 99
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  // Back to zero, as the count outlives the test.
  TMessagingControl::DecrementGlobalQueueDepth(99);
}

// A consumer held in its handler, with 100 messages queued behind it.
class StalledConsumer : public BackPressure {
 protected:
  std::shared_ptr<IMessageChannel> channel = TMessageChannelFactory::CreateChannel();
  TRecordingTarget target;
  TLatch release;
  std::shared_ptr<IMessageDispatcher> dispatcher;

  void SetUp() override {
    BackPressure::SetUp();
    std::atomic<bool>* first = &first_;
    target.OnMessage = [this, first](void*) {
      // The exchange yields true once, so only the first message blocks; later ones never touch
      // the latch.
      if (first->exchange(false)) release.Wait();
    };
    dispatcher = TMessageDispatcherFactory::CreateDispatcher();
    dispatcher->SetTarget(&target);
    dispatcher->SetChannel(channel);
    SendSeq(channel, 0);
    // The count drops when a message is taken for handling, not when handling ends. Waiting for
    // zero ensures message 0 is in the worker's hands, so the next 100 make exactly 100.
    ASSERT_TRUE(Eventually([] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
    for (std::uint32_t i = 1; i <= 100; ++i) SendSeq(channel, i);  // the main thread is never held
    ASSERT_EQ(TMessagingControl::GetGlobalQueueDepth(), 100);
    ASSERT_FALSE(TMessagingControl::IsGateOpen());
  }
  void TearDown() override {
    // Opened first, so that a worker still waiting in the handler can return before its dispatcher
    // is taken down.
    release.Open();
    dispatcher->SetChannel(nullptr);
    dispatcher.reset();
    BackPressure::TearDown();
  }

 private:
  std::atomic<bool> first_{true};
};

TEST_F(StalledConsumer, AWorkerThreadWaitsUntilTheCountFallsToFifty) {
  std::atomic<bool> posted{false};
  std::thread sender([&] {
    SendSeq(channel, 101);
    posted = true;
  });
  // Proves the sender has reached the gate; otherwise the flag could be false merely because the
  // thread started late.
  ASSERT_TRUE(Eventually([] { return TMessagingControl::WaitingSenders() == 1; }));
  EXPECT_FALSE(posted);
  // A message held at the gate is not counted yet.
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 100);
  SendSeq(channel, 102);  // the main thread still passes
  release.Open();
  sender.join();
  EXPECT_TRUE(posted);
  // Message 0, the 100 queued behind it, then 101 and 102: 103 in all.
  ASSERT_TRUE(target.WaitForCount(103));
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
}

TEST_F(StalledConsumer, AWaitThatTimesOutOpensTheGateForEveryone) {
  TMessagingControl::SetPushbackTimeout(20);
  std::thread sender([&] { SendSeq(channel, 101); });  // returns after the time-out
  sender.join();
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
  // The timed-out message was posted, not dropped: 100 + 1.
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 101);
  // Going from 101 to 102 does not cross 100, so nothing shuts the gate again.
  std::thread again([&] { SendSeq(channel, 102); });  // the gate stays open
  again.join();
  EXPECT_EQ(TMessagingControl::WaitingSenders(), 0);
  release.Open();
  ASSERT_TRUE(target.WaitForCount(103));
}

TEST_F(StalledConsumer, AHandlerThatPostsNeverWaitsAtTheGate) {
  // Another dispatcher's handler posts while the gate is shut: dispatcher workers are exempt.
  auto other = TMessageChannelFactory::CreateChannel();
  TRecordingTarget poster;
  // Runs on the worker of the second dispatcher and posts to the stalled channel.
  poster.OnMessage = [&](void*) { SendSeq(channel, 500); };
  auto d = TMessageDispatcherFactory::CreateDispatcher();
  d->SetTarget(&poster);
  d->SetChannel(other);
  SendSeq(other, 1);  // the main thread passes; the handler then posts on the shut gate
  ASSERT_TRUE(poster.WaitForCount(1));
  EXPECT_FALSE(TMessagingControl::IsGateOpen());  // it did not sit out a time-out either
  // The 100 waiting messages plus number 500.
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 101);
  // The dispatcher was given a plain pointer to a local target, so it is taken down before that
  // target goes.
  d->SetChannel(nullptr);
  d.reset();
  release.Open();
  // Messages 0 to 100 make 101, and number 500 makes 102.
  ASSERT_TRUE(target.WaitForCount(102));
}

TEST_F(BackPressure, ManySendersThroughASlowConsumerAllGetThrough) {
  auto channel = TMessageChannelFactory::CreateChannel();
  TRecordingTarget target;
  std::atomic<int> n{0};
  target.OnMessage = [&](void*) {
    // One pause per 50 messages gives 80 pauses over the 4000 sent.
    if (++n % 50 == 0) Sleep(1);  // slower than the senders, so the gate works
  };
  auto d = TMessageDispatcherFactory::CreateDispatcher();
  d->SetTarget(&target);
  d->SetChannel(channel);
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s)
    senders.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) SendSeq(channel, static_cast<std::uint32_t>(i));
    });
  for (auto& t : senders) t.join();
  ASSERT_TRUE(target.WaitForCount(4000));
  // Checked with patience, since the count belongs to the workers and may settle a little after
  // the last delivery.
  EXPECT_TRUE(Eventually([] { return TMessagingControl::GetGlobalQueueDepth() == 0; }));
  EXPECT_TRUE(TMessagingControl::IsGateOpen());
}

}  // namespace
}  // namespace taskelo
