// A channel proxy: how an included project's run posts on its parent's channel under an owner
// ID of its own. Posting, subscribing, Enabled and OnError pass to the actual channel; the
// owner ID is the proxy's own, prefixed with the channel's owner ID and a comma when
// IncludeParentID is set ("p,c").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/foundation/messaging/messaging.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TKeldraMessageChannelProxy : public TWeakReferencedObject,
                                   public virtual IMessageChannel,
                                   public virtual IMessageChannelPost {
 public:
  // Raises EArgumentNilException for an empty channel.
  explicit TKeldraMessageChannelProxy(std::shared_ptr<IMessageChannel> channel);
  static std::shared_ptr<IMessageChannel> Create(std::shared_ptr<IMessageChannel> channel) {
    return std::make_shared<TKeldraMessageChannelProxy>(std::move(channel));
  }

  bool GetEnabled() override { return FActualChannel->GetEnabled(); }
  void SetEnabled(bool value) override { FActualChannel->SetEnabled(value); }
  String GetOwnerID() override;
  void SetOwnerID(const String& value) override;
  TOnErrorMethod GetOnError() override { return FActualChannel->GetOnError(); }
  void SetOnError(TOnErrorMethod value) override { FActualChannel->SetOnError(std::move(value)); }
  bool GetIncludeParentID() override { return FIncludeParentID.load(std::memory_order_acquire); }
  void SetIncludeParentID(bool value) override { FIncludeParentID.store(value, std::memory_order_release); }
  TChannelHelper GetQueue() override { return FActualChannel->GetQueue(); }
  void Subscribe(const std::shared_ptr<IMessageDispatcher>& d) override { FActualChannel->Subscribe(d); }
  void UnSubscribe(const std::shared_ptr<IMessageDispatcher>& d) override { FActualChannel->UnSubscribe(d); }
  void HandleError(const String& error) override { FActualChannel->HandleError(error); }

  void PostMessage(const IMessagePtr& message) override;

  const std::shared_ptr<IMessageChannel>& ActualChannel() const noexcept { return FActualChannel; }

 private:
  // Constant after construction.
  const std::shared_ptr<IMessageChannel> FActualChannel;
  IMessageChannelPost* FActualPost;  // the actual channel's posting side, or null

  std::atomic<bool> FIncludeParentID{false};
  std::mutex FLock;
  String FOwnerID;  // guarded by FLock
};

// Where posts sent through channel.GetQueue() finally go, when that is one of our channels (the
// channel itself, or the one under a chain of proxies): a sender that holds the channel may hand
// it records directly and copy no posting helper per record. Null for any other implementation.
IMessageChannelPost* FinalPostOf(IMessageChannel& channel);

// Whether a record of this number sent on the channel would reach a target that handles it
// (TKeldraMessageChannel::Wants of the channel that finally takes the posts); true for any
// other implementation.
bool ChannelWants(IMessageChannel& channel, std::uint32_t id);

}  // namespace taskelo
