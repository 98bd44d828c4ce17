/*
 * Keeps a locked list of subscribers and hands each message, known only by the id in its first
 * field, to those whose filter admits it.
 */
#include "core/engine/project_runner_messages.h"

#include <algorithm>

#include "core/base/exceptions.h"

namespace taskelo {

bool TProjectMessageService::SubScribe(const IProjectRunnerMessageSubscriberPtr& subscriber, int filter) {
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& e : FSubscribers)
    if (e.Subscriber == subscriber) return false;
  FSubscribers.push_back({subscriber, filter});
  return true;
}

void TProjectMessageService::UnSubScribe(const IProjectRunnerMessageSubscriberPtr& subscriber) {
  std::lock_guard<std::mutex> g(FLock);
  FSubscribers.erase(std::remove_if(FSubscribers.begin(), FSubscribers.end(),
                                    [&](const TEntry& e) { return e.Subscriber == subscriber; }),
                     FSubscribers.end());
}

void TProjectMessageService::SendProjectMessage(const void* message) {
  const std::uint32_t id = message ? *static_cast<const std::uint32_t*>(message) : 0;
  // A null message has id 0 and fails here as well.
  if (id <= 1280) throw EAssertionFailed(u"Assertion failure", __FILE__, __LINE__);
  std::vector<TEntry> snapshot;
  {
    std::lock_guard<std::mutex> g(FLock);
    snapshot = FSubscribers;
  }
  // The snapshot also keeps its subscribers alive, so one removed during delivery may still get
  // this message.
  for (const auto& e : snapshot) {
    const auto filter = static_cast<std::uint32_t>(e.Filter);
    // Filter 1281 (0x501) refuses id 1282 (0x502), as their common bits are only 0x500; filter
    // 1283 (0x503) admits both.
    if (filter == 0 || (id & filter) == id) e.Subscriber->HandleProjectMessage(message);
  }
}

IProjectRunnerMessageServicePtr ProjectRunnerMessageService() {
  static const IProjectRunnerMessageServicePtr service = std::make_shared<TProjectMessageService>();
  return service;
}

}  // namespace taskelo
