/*
 * Forwards posts through a proxy to the channel beneath it, builds the combined owner ID, and
 * follows proxy chains down to the channel that finally takes the posts.
 */
#include "core/foundation/messaging/channel_proxy.h"

#include "core/foundation/messaging/channel.h"

namespace taskelo {

TKeldraMessageChannelProxy::TKeldraMessageChannelProxy(std::shared_ptr<IMessageChannel> channel)
    : FActualChannel(std::move(channel)) {
  if (!FActualChannel) throw EArgumentNilException(u"A channel proxy needs a channel");
  // Kept raw because FActualChannel owns the object; when null, PostMessage drops the message
  // silently.
  FActualPost = Supports<IMessageChannelPost>(FActualChannel).get();
}

String TKeldraMessageChannelProxy::GetOwnerID() {
  String own;
  {
    std::lock_guard guard(FLock);
    own = FOwnerID;
  }
  if (!GetIncludeParentID()) return own;
  // FLock is already released, so no proxy holds its lock while asking the next. "c" over "b" over
  // "a", both flags set, gives "a,b,c".
  return FActualChannel->GetOwnerID() + u"," + own;
}

void TKeldraMessageChannelProxy::SetOwnerID(const String& value) {
  std::lock_guard guard(FLock);
  FOwnerID = value;
}

void TKeldraMessageChannelProxy::PostMessage(const IMessagePtr& message) {
  if (FActualPost) FActualPost->PostMessage(message);
}

IMessageChannelPost* FinalPostOf(IMessageChannel& channel) {
  // Raw pointers suffice: each proxy owns its constant channel, so the caller's channel keeps the
  // chain alive.
  IMessageChannel* c = &channel;
  while (auto* proxy = dynamic_cast<TKeldraMessageChannelProxy*>(c)) c = proxy->ActualChannel().get();
  return dynamic_cast<TKeldraMessageChannel*>(c);
}

bool ChannelWants(IMessageChannel& channel, std::uint32_t id) {
  // Asked for every change of a variable: the casts are the remembered ones, not dynamic_cast's
  // walk of the class graph.
  IMessageChannel* c = &channel;
  while (auto* proxy = InterfaceCast<TKeldraMessageChannelProxy>(c)) c = proxy->ActualChannel().get();
  auto* ours = InterfaceCast<TKeldraMessageChannel>(c);
  // A null cast means subscribers can't be asked, so the record counts as wanted.
  return !ours || ours->Wants(id);
}

}  // namespace taskelo
