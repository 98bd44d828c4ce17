/*
 * Tests message channels, the proxies laid over them and the dispatchers subscribed to them. A
 * post enters through a helper or PostMessage, the channel passes it to its subscribers, and a
 * dispatcher delivers it to its target on a worker thread, so tests wait for a count before
 * reading deliveries. A channel keeps its dispatchers alive, but a dispatcher does not keep its
 * channel alive. Targets are handed over as plain pointers to locals and must not be used after
 * the test returns.
 */
#include "core/foundation/messaging/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/foundation/messaging/channel_proxy.h"
#include "core/foundation/messaging/dispatchers.h"
#include "messaging_test_support.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using testing_support::MessagingTest;
using testing_support::SendSeq;
using testing_support::TRecordingTarget;

class Channel : public MessagingTest {};

TEST_F(Channel, WithoutDispatchersAcceptsAndDropsPosts) {
  auto channel = TMessageChannelFactory::CreateChannel();
  EXPECT_TRUE(channel->GetEnabled());
  SendSeq(channel, 1);
  // Nothing was queued, so the post left no trace in the global count that drives back pressure.
  EXPECT_EQ(TMessagingControl::GetGlobalQueueDepth(), 0);
}

TEST_F(Channel, DisabledChannelDropsAndEnabledChannelDelivers) {
  auto channel = TMessageChannelFactory::CreateChannel();
  TRecordingTarget target;
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&target);
  dispatcher->SetEnabled(true);
  dispatcher->SetChannel(channel);
  channel->SetEnabled(false);
  // Lost for good: enabling the channel again does not bring it back, so number 2 arrives alone.
  SendSeq(channel, 1);
  channel->SetEnabled(true);
  SendSeq(channel, 2);
  ASSERT_TRUE(target.WaitForCount(1));
  dispatcher->SetChannel(nullptr);
  dispatcher.reset();
  auto got = target.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 2u);
}

TEST_F(Channel, SubscribingTwiceKeepsOneEntryAndChannelChangesMoveTheSubscription) {
  auto a = std::dynamic_pointer_cast<TKeldraMessageChannel>(TMessageChannelFactory::CreateChannel());
  auto b = std::dynamic_pointer_cast<TKeldraMessageChannel>(TMessageChannelFactory::CreateChannel());
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetChannel(a);
  // SetChannel has already subscribed the dispatcher, so this is the second attempt.
  a->Subscribe(dispatcher);
  EXPECT_EQ(a->DispatcherCount(), 1);
  // Unsubscribes from the old channel and subscribes to the new one in a single call.
  dispatcher->SetChannel(b);
  EXPECT_EQ(a->DispatcherCount(), 0);
  EXPECT_EQ(b->DispatcherCount(), 1);
  EXPECT_EQ(dispatcher->GetChannel(), b);
  std::weak_ptr<IMessageDispatcher> weak = dispatcher;
  dispatcher.reset();
  EXPECT_FALSE(weak.expired());  // the channel holds it
  // Drops the last owner of the channel. If the dispatcher held its channel strongly, the two
  // would keep each other alive and neither would be freed.
  b.reset();
  EXPECT_TRUE(weak.expired());   // and frees it with itself
}

TEST_F(Channel, DispatcherForgetsAChannelThatIsGone) {
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  EXPECT_EQ(dispatcher->GetChannel(), nullptr);
  {
    // This scope is the only owner, so the channel dies at its end although the dispatcher was
    // attached to it.
    auto channel = TMessageChannelFactory::CreateChannel();
    dispatcher->SetChannel(channel);
    channel->UnSubscribe(dispatcher);
  }
  EXPECT_EQ(dispatcher->GetChannel(), nullptr);
  // Clearing a channel that no longer exists must do no harm.
  dispatcher->SetChannel(nullptr);
}

TEST_F(Channel, HandleErrorCallsOnErrorWhenSet) {
  auto channel = TMessageChannelFactory::CreateChannel();
  // With no handler set, the error is swallowed without raising.
  channel->HandleError(u"ignored");
  String got;
  channel->SetOnError([&](const String& e) { got = e; });
  channel->HandleError(u"boom");
  EXPECT_EQ(got, u"boom");
}

TEST_F(Channel, HelperWithoutProcedureFailsAnAssertion) {
  try {
    // A null procedure is refused on construction, whereas a default-made helper may exist and
    // fails only when it sends.
    TChannelHelper helper(nullptr);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"proc cannot be nil!"), String::npos);
  }
  TChannelHelper empty;
  EXPECT_THROW(empty.Send(TCoreBuildPauseMessage(0)), EAssertionFailed);
}

TEST_F(Channel, HelperKeptAfterItsChannelIsGoneDropsPostsAlsoOnceANewChannelTakesItsPlace) {
  TChannelHelper kept;
  {
    auto gone = TMessageChannelFactory::CreateChannel();
    // The helper outlives its channel and must notice that it is gone.
    kept = gone->GetQueue();
    kept.Send(TCoreActionPausingMessage(1));  // no dispatcher yet: dropped
  }
  auto channel = TMessageChannelFactory::CreateChannel();  // takes the gone channel's place
  TRecordingTarget target;
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&target);
  dispatcher->SetEnabled(true);
  dispatcher->SetChannel(channel);
  // Must not reach the new channel, even if that one sits where the old one was. Number 3, sent
  // afterwards through the new channel's helper, is the only delivery.
  kept.Send(TCoreActionPausingMessage(2));
  const TChannelHelper copy = channel->GetQueue();
  copy.Send(TCoreActionPausingMessage(3));
  ASSERT_TRUE(target.WaitForCount(1));
  dispatcher->SetChannel(nullptr);
  dispatcher.reset();
  auto got = target.Deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 3u);
}

// A dispatcher of a class of its own: it sees every message through its own PostMessage.
class TCountingDispatcher : public TThreadedMessageDispatcher {
 public:
  // The call to the base class does the real queueing; without it messages would be counted but
  // never delivered.
  void PostMessage(const IMessagePtr& message) override {
    ++Posts;
    TThreadedMessageDispatcher::PostMessage(message);
  }
  std::atomic<int> Posts{0};
};

TEST_F(Channel, SeveralMessagesPostedAtOnceReachEveryDispatcherInTheirOrder) {
  auto channel = std::dynamic_pointer_cast<TKeldraMessageChannel>(TMessageChannelFactory::CreateChannel());
  TRecordingTarget plainTarget, countingTarget;
  auto plain = TMessageDispatcherFactory::CreateDispatcher();
  // Subscribed beside a plain dispatcher, so the batch must serve both the stock class and one
  // that overrides PostMessage.
  auto counting = TThreadedMessageDispatcher::New<TCountingDispatcher>();
  plain->SetTarget(&plainTarget);
  counting->SetTarget(&countingTarget);
  plain->SetChannel(channel);
  counting->SetChannel(channel);
  SendSeq(channel, 1);
  std::vector<IMessagePtr> batch;
  // Numbers 2 to 4 go out as a batch between the single posts 1 and 5, so any reordering around
  // the batch shows up in the sequence.
  for (std::uint32_t seq = 2; seq <= 4; ++seq)
    batch.push_back(std::make_shared<TKDMessageWrapper<TCoreActionPausingMessage>>(TCoreActionPausingMessage(seq)));
  channel->PostMessages(batch.data(), batch.size());
  SendSeq(channel, 5);
  for (TRecordingTarget* target : {&plainTarget, &countingTarget}) {
    ASSERT_TRUE(target->WaitForCount(5));
    auto got = target->Deliveries();
    ASSERT_EQ(got.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].seq, i + 1);
  }
  // 1 + 3 + 1: the batch passes through the override message by message, not as a single call.
  EXPECT_EQ(counting->Posts.load(), 5);
  // Both targets are locals, so the dispatchers let go of them before the test returns.
  plain->SetTarget(nullptr);
  counting->SetTarget(nullptr);
  plain->SetChannel(nullptr);
  counting->SetChannel(nullptr);
}

// A hold keeps back what this thread posts to the channel, by any route, and sends it in its
// order on release; other threads' posts and other channels are not held.
TEST_F(Channel, AHoldSendsThisThreadsPostsTogetherOnRelease) {
  auto channel = std::dynamic_pointer_cast<TKeldraMessageChannel>(TMessageChannelFactory::CreateChannel());
  auto other = std::dynamic_pointer_cast<TKeldraMessageChannel>(TMessageChannelFactory::CreateChannel());
  TRecordingTarget target;
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(channel);
  ASSERT_TRUE(channel->Hold());
  // Refused because this thread already holds another channel. A refused hold needs no release.
  EXPECT_FALSE(other->Hold());  // one channel per thread
  SendSeq(channel, 1);
  ASSERT_TRUE(channel->Hold());  // nested: only the outermost release sends
  channel->PostMessage(std::make_shared<TKDMessageWrapper<TCoreActionPausingMessage>>(TCoreActionPausingMessage(2)));
  // Takes the nesting from two to one and so sends nothing; messages 1 and 2 stay back.
  channel->Release();
  // Arrives first although it was posted last, because the hold binds only the thread that took
  // it.
  std::thread([&] { SendSeq(channel, 100); }).join();
  ASSERT_TRUE(target.WaitForCount(1));
  ASSERT_EQ(target.Deliveries().size(), 1u);
  EXPECT_EQ(target.Deliveries()[0].seq, 100u);
  // The outermost release sends 1 and 2 before it returns, so number 3 cannot overtake them. The
  // final order is 100, 1, 2, 3.
  channel->Release();
  SendSeq(channel, 3);  // no longer held
  ASSERT_TRUE(target.WaitForCount(4));
  auto got = target.Deliveries();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].seq, 1u);
  EXPECT_EQ(got[2].seq, 2u);
  EXPECT_EQ(got[3].seq, 3u);
  dispatcher->SetTarget(nullptr);
  dispatcher->SetChannel(nullptr);
}

TEST_F(Channel, FinalPostOfFindsOurChannelUnderItsProxiesAndNothingElse) {
  auto channel = TMessageChannelFactory::CreateChannel();
  // Used only to compare identity; the channel variable keeps the object alive.
  IMessageChannelPost* own = Supports<IMessageChannelPost>(channel).get();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(FinalPostOf(*channel), own);
  // Two proxies deep, to show that the search goes through every layer rather than one.
  EXPECT_EQ(FinalPostOf(*TKeldraMessageChannelProxy::Create(TKeldraMessageChannelProxy::Create(channel))), own);
  auto foreign = std::make_shared<test_support::TCapturingChannel>();
  // A channel of another class yields null, with or without a proxy around it, so callers must be
  // ready for that.
  EXPECT_EQ(FinalPostOf(*foreign), nullptr);
  EXPECT_EQ(FinalPostOf(*TKeldraMessageChannelProxy::Create(foreign)), nullptr);
}

// A sender may leave out a record that no subscriber's target reads.
TEST_F(Channel, WantsARecordOnlyWhenSomeEnabledSubscriberMayReadIt) {
  auto channel = TMessageChannelFactory::CreateChannel();
  auto proxy = TKeldraMessageChannelProxy::Create(channel);
  const std::uint32_t change = TCoreVariableChangeMessage::ID, start = TCoreActionStartMessage::ID;
  // Asked through the proxy throughout, so the answers also show that it passes the question on to
  // the actual channel.
  EXPECT_FALSE(ChannelWants(*proxy, change));  // nobody listens
  TMessageHandlerTarget starts;
  // A target made of handlers knows which message IDs it reads, so the channel can answer no for
  // the others.
  starts.SetHandler<TCoreActionStartMessage>([](TCoreActionStartMessage&) {});
  auto reader = TMessageDispatcherFactory::CreateDispatcher();
  reader->SetTarget(&starts);
  reader->SetChannel(channel);
  EXPECT_TRUE(ChannelWants(*proxy, start));
  EXPECT_FALSE(ChannelWants(*proxy, change));
  // In doubt the answer is yes: a needless post costs a little work, while a wrong no would lose a
  // record.
  TRecordingTarget everything;  // a target that cannot tell takes every record
  auto other = TMessageDispatcherFactory::CreateDispatcher();
  other->SetTarget(&everything);
  other->SetChannel(channel);
  EXPECT_TRUE(ChannelWants(*proxy, change));
  other->SetEnabled(false);
  // A disabled subscriber is not counted, and the remaining reader has no handler for this record.
  EXPECT_FALSE(ChannelWants(*proxy, change));
  other->SetTarget(nullptr);  // without a target it is not known what it will read
  other->SetEnabled(true);
  EXPECT_TRUE(ChannelWants(*proxy, change));
  channel->SetEnabled(false);
  // The reader still handles this record, but a disabled channel would drop it anyway.
  EXPECT_FALSE(ChannelWants(*proxy, start));
  // A channel of another class cannot be asked, so it is taken to want everything.
  EXPECT_TRUE(ChannelWants(*std::make_shared<test_support::TCapturingChannel>(), change));
}

TEST_F(Channel, ProxyOwnerIDIncludesTheParentsOnlyWhenAsked) {
  auto channel = TMessageChannelFactory::CreateChannel();
  channel->SetOwnerID(u"p");
  auto proxy = TKeldraMessageChannelProxy::Create(channel);
  proxy->SetOwnerID(u"c");
  EXPECT_FALSE(proxy->GetIncludeParentID());
  EXPECT_EQ(proxy->GetOwnerID(), u"c");
  proxy->SetIncludeParentID(true);
  // The parent's ID comes first, then a comma, then the proxy's own. It is joined on reading, so
  // the parent's stays as it was.
  EXPECT_EQ(proxy->GetOwnerID(), u"p,c");
  EXPECT_EQ(channel->GetOwnerID(), u"p");
  channel->SetIncludeParentID(true);  // stored, but a channel's own owner ID is unchanged
  EXPECT_EQ(channel->GetOwnerID(), u"p");
  // A proxy cannot exist without a channel beneath it.
  EXPECT_THROW(TKeldraMessageChannelProxy::Create(nullptr), EArgumentNilException);
}

TEST_F(Channel, ProxyPassesPostsSubscriptionsAndSwitchesToTheActualChannel) {
  auto channel = TMessageChannelFactory::CreateChannel();
  auto proxy = TKeldraMessageChannelProxy::Create(channel);
  TRecordingTarget target;
  auto dispatcher = TMessageDispatcherFactory::CreateDispatcher();
  dispatcher->SetTarget(&target);
  dispatcher->SetChannel(proxy);  // subscribes on the actual channel
  EXPECT_EQ(std::dynamic_pointer_cast<TKeldraMessageChannel>(channel)->DispatcherCount(), 1);
  SendSeq(proxy, 1);                                         // through the actual channel's helper
  Supports<IMessageChannelPost>(proxy)->PostMessage(         // through the proxy's own post
      std::make_shared<TKDMessageWrapper<TCoreActionPausingMessage>>(TCoreActionPausingMessage(2)));
  ASSERT_TRUE(target.WaitForCount(2));
  // A proxy has no switch of its own: this disables the channel for everyone who uses it.
  proxy->SetEnabled(false);
  EXPECT_FALSE(channel->GetEnabled());
  String got;
  // Set on the proxy yet called by the channel, so the handler is kept by the channel itself.
  proxy->SetOnError([&](const String& e) { got = e; });
  channel->HandleError(u"e");
  EXPECT_EQ(got, u"e");
  // Unsubscribing also goes through the proxy, and leaves the channel with no entry.
  dispatcher->SetChannel(nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<TKeldraMessageChannel>(channel)->DispatcherCount(), 0);
}

}  // namespace
}  // namespace taskelo
