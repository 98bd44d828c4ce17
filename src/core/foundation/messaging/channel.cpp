#include "core/foundation/messaging/channel.h"

#include <algorithm>

namespace taskelo {

std::shared_ptr<TKeldraMessageChannel> TKeldraMessageChannel::New() {
  std::shared_ptr<TKeldraMessageChannel> channel(new TKeldraMessageChannel());
  // Bound weakly: a helper kept by a sender after the channel is gone drops its posts.
  channel->FHelper = TChannelHelper([weak = std::weak_ptr<TKeldraMessageChannel>(channel)](const IMessagePtr& m) {
    if (auto c = weak.lock()) c->PostMessage(m);
  });
  return channel;
}

TKeldraMessageChannel::~TKeldraMessageChannel() {
  std::shared_ptr<const TSubscriberList> list;
  {
    std::lock_guard guard(FDispatchersLock);
    list = std::move(FDispatchers);
  }
  // Dispatchers may be freed here, outside the lock.
}

String TKeldraMessageChannel::GetOwnerID() {
  std::lock_guard guard(FStateLock);
  return FOwnerID;
}

void TKeldraMessageChannel::SetOwnerID(const String& value) {
  std::lock_guard guard(FStateLock);
  FOwnerID = value;
}

TOnErrorMethod TKeldraMessageChannel::GetOnError() {
  std::lock_guard guard(FStateLock);
  return FOnError;
}

void TKeldraMessageChannel::SetOnError(TOnErrorMethod value) {
  std::lock_guard guard(FStateLock);
  FOnError = std::move(value);
}

void TKeldraMessageChannel::Subscribe(const std::shared_ptr<IMessageDispatcher>& dispatcher) {
  if (!dispatcher) return;
  auto post = Supports<IMessageDispatcherPost>(dispatcher);
  std::lock_guard guard(FDispatchersLock);
  auto next = FDispatchers ? std::make_shared<TSubscriberList>(*FDispatchers) : std::make_shared<TSubscriberList>();
  for (const TSubscriber& s : *next)
    if (s.Dispatcher == dispatcher) return;
  next->push_back(TSubscriber{dispatcher, post.get()});
  FDispatchers = std::move(next);
}

void TKeldraMessageChannel::UnSubscribe(const std::shared_ptr<IMessageDispatcher>& dispatcher) {
  std::shared_ptr<const TSubscriberList> old;  // released outside the lock
  std::lock_guard guard(FDispatchersLock);
  if (!FDispatchers) return;
  auto it = std::find_if(FDispatchers->begin(), FDispatchers->end(),
                         [&](const TSubscriber& s) { return s.Dispatcher == dispatcher; });
  if (it == FDispatchers->end()) return;
  auto next = std::make_shared<TSubscriberList>();
  next->reserve(FDispatchers->size() - 1);
  for (const TSubscriber& s : *FDispatchers)
    if (s.Dispatcher != dispatcher) next->push_back(s);
  old = std::move(FDispatchers);
  FDispatchers = std::move(next);
}

void TKeldraMessageChannel::HandleError(const String& error) {
  TOnErrorMethod handler = GetOnError();
  if (handler) handler(error);
}

void TKeldraMessageChannel::PostMessage(const IMessagePtr& message) {
  if (!GetEnabled()) return;
  TMessagingControl::PushbackIfNeeded();
  std::shared_ptr<const TSubscriberList> list;
  {
    std::lock_guard guard(FDispatchersLock);
    list = FDispatchers;
  }
  if (!list) return;
  for (const TSubscriber& s : *list) {
    if (!GetEnabled()) break;
    if (s.Post && s.Dispatcher->GetEnabled()) s.Post->PostMessage(message);
  }
}

int TKeldraMessageChannel::DispatcherCount() {
  std::lock_guard guard(FDispatchersLock);
  return FDispatchers ? static_cast<int>(FDispatchers->size()) : 0;
}

}  // namespace taskelo
