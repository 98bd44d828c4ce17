/*
 * Connects the bus interfaces to their concrete channel and dispatcher classes, and routes each
 * delivered record to the handler stored under its number.
 */
#include "core/foundation/messaging/messaging.h"

#include "core/foundation/messaging/channel.h"
#include "core/foundation/messaging/dispatchers.h"
#include "core/foundation/messaging/messages.h"

namespace taskelo {

TChannelHelper::TChannelHelper(TPostMessageProc proc) : FPostMessageProc(std::move(proc)) {
  // Tests the member because proc has already been moved from; a default-constructed helper skips
  // this, so Send checks again.
  if (!FPostMessageProc) FailNoProc();
}

void TChannelHelper::FailNoProc() { throw EAssertionFailed(u"proc cannot be nil!", __FILE__, __LINE__); }

void TMessageHandlerTarget::Dispatch(void* message) {
  // Uses find because operator[] would insert an empty handler into a map that must stay read-only
  // during delivery.
  auto it = FHandlers.find(MessageIDOf(message));
  if (it != FHandlers.end()) it->second(message);
}

std::shared_ptr<IMessageChannel> TMessageChannelFactory::CreateChannel() { return TKeldraMessageChannel::New(); }

std::shared_ptr<IMessageDispatcher> TMessageDispatcherFactory::CreateDispatcher() {
  return TThreadedMessageDispatcher::New<TThreadedMessageDispatcher>();
}

std::shared_ptr<IMessageDispatcher> TMessageDispatcherFactory::CreateUIDispatcher() {
  // Differs from CreateDispatcher only in the template argument.
  return TThreadedMessageDispatcher::New<TUIMessageDispatcher>();
}

}  // namespace taskelo
