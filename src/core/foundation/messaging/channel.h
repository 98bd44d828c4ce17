// A message channel: the list of subscribed dispatchers and the posting entry for senders.
//
// Posting never holds the channel's lock while it hands the message on: it takes a snapshot of
// the list (an immutable vector replaced on every subscription change), so subscription changes
// during a post do not disturb it and a post costs no allocation.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/foundation/messaging/messaging.h"
#include "core/base/weak_reference.h"

namespace taskelo {

struct TKeldraChannelSlot;  // what a channel's posting helper names (channel.cpp)
class TThreadedMessageDispatcher;

class TKeldraMessageChannel : public TWeakReferencedObject,
                              public virtual IMessageChannel,
                              public virtual IMessageChannelPost {
 public:
  // A channel bound to its own posting helper; use this, not the constructor.
  static std::shared_ptr<TKeldraMessageChannel> New();
  ~TKeldraMessageChannel() override;

  bool GetEnabled() override { return FEnabled.load(std::memory_order_acquire); }
  void SetEnabled(bool value) override { FEnabled.store(value, std::memory_order_release); }
  String GetOwnerID() override;
  void SetOwnerID(const String& value) override;
  TOnErrorMethod GetOnError() override;
  void SetOnError(TOnErrorMethod value) override;
  bool GetIncludeParentID() override { return FIncludeParentID.load(std::memory_order_acquire); }
  void SetIncludeParentID(bool value) override { FIncludeParentID.store(value, std::memory_order_release); }
  TChannelHelper GetQueue() override { return FHelper; }
  void Subscribe(const std::shared_ptr<IMessageDispatcher>& dispatcher) override;
  void UnSubscribe(const std::shared_ptr<IMessageDispatcher>& dispatcher) override;
  void HandleError(const String& error) override;

  void PostMessage(const IMessagePtr& message) override;
  // Posts the messages in their order as one step: each dispatcher of ours takes them in one
  // hand-off (the others one by one), after one look at the back-pressure gate.
  void PostMessages(const IMessagePtr* messages, std::size_t count);
  // The same, taking the messages over (the caller's pointers are left empty): the copies the
  // dispatchers need are all made before the first of them can see a message, while it is only
  // the sender's, and the last dispatcher takes the sender's own.
  void TakeMessages(IMessagePtr* messages, std::size_t count);

  // While held, what this thread posts to this channel (by any route) waits, in its order, and
  // goes out together when the hold ends: one hand-off to each dispatcher instead of one per
  // message. Posts from other threads go on as before, so a holder must not hand work to
  // another thread or wait for one while it holds. One channel is held per thread at a time:
  // Hold gives false (and holds nothing) while this thread holds another one; holds of the
  // same channel nest, and the outermost Release posts.
  bool Hold();
  void Release();

  int DispatcherCount();
  // Whether a record of this number posted now would do anything: false when the channel is
  // off, has no subscriber, or every enabled subscriber is one of our dispatchers whose target
  // does not handle the number. A sender may then leave the record out instead of building it.
  bool Wants(std::uint32_t id);

 private:
  struct TSubscriber {
    std::shared_ptr<IMessageDispatcher> Dispatcher;
    IMessageDispatcherPost* Post;  // the same object, found once at subscription
    TThreadedMessageDispatcher* Threaded;  // the same object when it is one of ours, else null
  };
  using TSubscriberList = std::vector<TSubscriber>;

  TKeldraMessageChannel() = default;

  // Constant after New.
  TChannelHelper FHelper;
  TKeldraChannelSlot* FHelperSlot = nullptr;  // the slot FHelper names (channel.cpp), given back by the destructor

  std::atomic<bool> FEnabled{true};
  std::atomic<bool> FIncludeParentID{false};

  std::mutex FDispatchersLock;
  std::shared_ptr<const TSubscriberList> FDispatchers;  // guarded by FDispatchersLock; in subscription order

  std::mutex FStateLock;
  String FOwnerID;          // guarded by FStateLock
  TOnErrorMethod FOnError;  // guarded by FStateLock
};

}  // namespace taskelo
