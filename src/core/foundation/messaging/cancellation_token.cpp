/*
 * Builds cancellation sources over a replaceable token class. Create copies the current class
 * reference, builds a token from it, checks that it has both token interfaces and hands it to a
 * new source.
 */
#include "core/foundation/messaging/cancellation_token.h"

#include <mutex>

#include "core/foundation/messaging/cancellation_token_impl.h"
#include "core/base/exceptions.h"

namespace taskelo {

namespace {

std::mutex g_token_class_lock;
TCancellationTokenClass g_token_class = &CancellationTokenClassOf<TCancellationToken>;  // guarded by the lock

}  // namespace

std::shared_ptr<ICancellationTokenSource> TCancellationTokenSourceFactory::Create() {
  TCancellationTokenClass tokenClass;
  {
    // Held only for the copy. The token is built after release, so a token constructor that calls
    // RegisterTokenClass does not deadlock on this non-recursive mutex.
    std::lock_guard guard(g_token_class_lock);
    tokenClass = g_token_class;
  }
  std::shared_ptr<TCancellationTokenBase> obj = tokenClass();
  if (!Supports<ICancellationToken>(obj))
    throw Exception(u"Registered Token class does not implement required interface ICancellationToken");
  auto manage = Supports<ICancellationTokenManage>(obj);
  if (!manage)
    throw Exception(u"Registered Token class does not implement required interface ICancellationTokenManage");
  return std::make_shared<TCancellationTokenSource>(std::move(manage));
}

void TCancellationTokenSourceFactory::RegisterTokenClass(TCancellationTokenClass tokenClass) {
  std::lock_guard guard(g_token_class_lock);
  g_token_class = tokenClass ? tokenClass : &CancellationTokenClassOf<TCancellationToken>;
}

}  // namespace taskelo
