#include "core/foundation/messaging/channel.h"

#include "core/base/scope_exit.h"
#include "core/base/secrets/secret_registry.h"
#include "core/foundation/messaging/dispatchers.h"
#include "core/foundation/messaging/messages.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <type_traits>
#include <typeinfo>

namespace taskelo {

// Every sender copies a channel's posting helper (GetQueue) per post, so the helper must copy
// without allocating: it names a slot of a table that is never freed, and the slot's generation,
// instead of holding the channel weakly itself. A channel gives its slot back when it goes; the
// generation then moves on, so a helper a sender kept drops its posts, also once the slot serves
// another channel.
struct TKeldraChannelSlot {
  std::mutex Lock;
  std::weak_ptr<TKeldraMessageChannel> Channel;  // guarded by Lock
  std::uint64_t Generation = 0;                    // guarded by Lock
};

namespace {

using TChannelSlot = TKeldraChannelSlot;

class TChannelSlots {
 public:
  TChannelSlot& Acquire() {
    std::lock_guard guard(FLock);
    if (FFree.empty()) return FSlots.emplace_back();
    TChannelSlot& slot = *FFree.back();
    FFree.pop_back();
    return slot;
  }
  void Release(TChannelSlot& slot) {
    std::lock_guard guard(FLock);
    FFree.push_back(&slot);
  }

 private:
  std::mutex FLock;
  std::deque<TChannelSlot> FSlots;  // guarded by FLock; a deque keeps the slots where they are
  std::vector<TChannelSlot*> FFree;  // guarded by FLock
};

// Never destroyed: a helper may post while static objects are torn down.
TChannelSlots& Slots() {
  static auto* slots = new TChannelSlots();
  return *slots;
}

// Trivially copyable and two words: std::function keeps it in place, so copies never allocate.
struct TSlotPost {
  TChannelSlot* Slot;
  std::uint64_t Generation;
  void operator()(const IMessagePtr& message) const {
    std::shared_ptr<TKeldraMessageChannel> channel;
    {
      std::lock_guard guard(Slot->Lock);
      if (Slot->Generation == Generation) channel = Slot->Channel.lock();
    }
    if (channel) channel->PostMessage(message);
  }
};
static_assert(std::is_trivially_copyable_v<TSlotPost> && sizeof(TSlotPost) <= 2 * sizeof(void*));

// The dispatcher when it is one of ours as it stands (a class derived from it may post its own
// way), whose queue takes several messages at once.
TThreadedMessageDispatcher* OurQueueOf(IMessageDispatcherPost* post) {
  auto* threaded = dynamic_cast<TThreadedMessageDispatcher*>(post);
  if (!threaded) return nullptr;
  const std::type_info& type = typeid(*threaded);
  return type == typeid(TThreadedMessageDispatcher) || type == typeid(TUIMessageDispatcher) ? threaded : nullptr;
}

}  // namespace

std::shared_ptr<TKeldraMessageChannel> TKeldraMessageChannel::New() {
  std::shared_ptr<TKeldraMessageChannel> channel(new TKeldraMessageChannel());
  TChannelSlot& slot = Slots().Acquire();
  std::uint64_t generation;
  {
    std::lock_guard guard(slot.Lock);
    slot.Channel = channel;
    generation = slot.Generation;
  }
  channel->FHelperSlot = &slot;
  channel->FHelper = TChannelHelper(TSlotPost{&slot, generation});
  return channel;
}

TKeldraMessageChannel::~TKeldraMessageChannel() {
  if (TKeldraChannelSlot* slot = FHelperSlot) {
    {
      std::lock_guard guard(slot->Lock);
      ++slot->Generation;
      slot->Channel.reset();
    }
    Slots().Release(*slot);
  }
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
  next->push_back(TSubscriber{dispatcher, post.get(), OurQueueOf(post.get())});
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
  IMessagePtr own = message;
  TakeMessages(&own, 1);
}

void TKeldraMessageChannel::PostMessages(const IMessagePtr* messages, std::size_t count) {
  std::vector<IMessagePtr> own(messages, messages + count);
  TakeMessages(own.data(), own.size());
}

namespace {

// What this thread posts through: its hold (see TKeldraMessageChannel::Hold) and the copies it
// hands the dispatchers. One thread-local object, its address taken once per call (each
// thread-local look-up in a shared library is a call of its own; PostingThread is kept out of
// line, or the compiler repeats the look-up after every call the caller makes, even once per
// record held).
struct TPostingThread {
  const TKeldraMessageChannel* HeldChannel = nullptr;
  int HeldDepth = 0;
  std::vector<IMessagePtr> Held;  // keeps its capacity from hold to hold
  std::vector<IMessagePtr> Copies;
  bool CopiesBusy = false;  // a message freed while it is handed on may post again on this thread
};

[[gnu::noinline]] TPostingThread& PostingThread() noexcept {
  thread_local TPostingThread posting;
  return posting;
}

}  // namespace

bool TKeldraMessageChannel::Hold() {
  TPostingThread& t = PostingThread();
  if (t.HeldChannel && t.HeldChannel != this) return false;
  t.HeldChannel = this;
  ++t.HeldDepth;
  return true;
}

void TKeldraMessageChannel::Release() {
  TPostingThread& t = PostingThread();
  if (t.HeldChannel != this || --t.HeldDepth > 0) return;
  t.HeldChannel = nullptr;
  if (t.Held.empty()) return;
  // Taken out first: a message freed while it is handed on may post again on this thread.
  std::vector<IMessagePtr> held;
  held.swap(t.Held);
  const auto keep = ScopeExit([&]() noexcept {
    held.clear();
    if (t.Held.empty()) t.Held.swap(held);
  });
  TakeMessages(held.data(), held.size());
}

void TKeldraMessageChannel::TakeMessages(IMessagePtr* messages, std::size_t count) {
  if (count == 0 || !GetEnabled()) return;
  TPostingThread& t = PostingThread();
  if (t.HeldChannel == this) {
    for (std::size_t i = 0; i < count; ++i) t.Held.push_back(std::move(messages[i]));
    return;
  }
  TMessagingControl::PushbackIfNeeded();
  std::shared_ptr<const TSubscriberList> list;
  {
    std::lock_guard guard(FDispatchersLock);
    list = FDispatchers;
  }
  if (!list || list->empty()) return;
  // Every record on its way to the run log and the console passes here, whoever composed its
  // texts: the one place where the run's secrets are masked.
  if (!TSecretRegistry::Empty())
    for (std::size_t i = 0; i < count; ++i) MaskSecretsOf(messages[i]);
  // One set of copies per dispatcher but the last, made before any dispatcher is handed one. A
  // post from inside (a message freed while it is handed on) keeps its copies apart.
  std::vector<IMessagePtr> inner;
  const bool outer = !t.CopiesBusy;
  std::vector<IMessagePtr>& copies = outer ? t.Copies : inner;
  t.CopiesBusy = true;
  const auto drop = ScopeExit([&]() noexcept {
    copies.clear();
    if (outer) t.CopiesBusy = false;
  });
  const std::size_t others = list->size() - 1;
  copies.reserve(others * count);
  for (std::size_t d = 0; d < others; ++d) copies.insert(copies.end(), messages, messages + count);
  for (std::size_t d = 0; d <= others; ++d) {
    if (!GetEnabled()) break;
    const TSubscriber& s = (*list)[d];
    if (!s.Post || !s.Dispatcher->GetEnabled()) continue;
    IMessagePtr* set = d < others ? copies.data() + d * count : messages;
    if (s.Threaded) {
      s.Threaded->TakeMessages(set, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) s.Post->PostMessage(set[i]);
    }
  }
}

bool TKeldraMessageChannel::Wants(std::uint32_t id) {
  if (!GetEnabled()) return false;
  std::shared_ptr<const TSubscriberList> list;
  {
    std::lock_guard guard(FDispatchersLock);
    list = FDispatchers;
  }
  if (!list) return false;
  for (const TSubscriber& s : *list) {
    if (!s.Threaded) return true;  // another implementation may do anything with it
    if (s.Dispatcher->GetEnabled() && !s.Threaded->Ignores(id)) return true;
  }
  return false;
}

int TKeldraMessageChannel::DispatcherCount() {
  std::lock_guard guard(FDispatchersLock);
  return FDispatchers ? static_cast<int>(FDispatchers->size()) : 0;
}

}  // namespace taskelo
