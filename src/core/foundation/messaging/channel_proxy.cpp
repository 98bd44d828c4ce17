#include "core/foundation/messaging/channel_proxy.h"

namespace taskelo {

TKeldraMessageChannelProxy::TKeldraMessageChannelProxy(std::shared_ptr<IMessageChannel> channel)
    : FActualChannel(std::move(channel)) {
  if (!FActualChannel) throw EArgumentNilException(u"A channel proxy needs a channel");
  FActualPost = Supports<IMessageChannelPost>(FActualChannel).get();
}

String TKeldraMessageChannelProxy::GetOwnerID() {
  String own;
  {
    std::lock_guard guard(FLock);
    own = FOwnerID;
  }
  if (!GetIncludeParentID()) return own;
  return FActualChannel->GetOwnerID() + u"," + own;
}

void TKeldraMessageChannelProxy::SetOwnerID(const String& value) {
  std::lock_guard guard(FLock);
  FOwnerID = value;
}

void TKeldraMessageChannelProxy::PostMessage(const IMessagePtr& message) {
  if (FActualPost) FActualPost->PostMessage(message);
}

}  // namespace taskelo
