// Cancellation tokens: a cancel flag with a waitable event, handed to long operations.
//
// A token may be cancelled from any thread while others wait on it or poll IsCancelled. The
// flag is set before the event, so a waiter released by the event always sees it set. The
// handle is the event's descriptor and can be polled together with pipes and other events
// (WaitForMultipleHandles).
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/interface.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class ICancellationToken : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICancellationToken)
  TASKELO_INTERFACE_GUID("{481A7D4C-60D2-4AE5-AE14-F2298E89B638}")
  // Readable while the token is cancelled.
  virtual int GetHandle() = 0;
  virtual bool IsCancelled() = 0;
  // Waits at most ms milliseconds (INFINITE: no limit) for the token to be cancelled.
  virtual TWaitResult WaitFor(std::uint32_t milliseconds) = 0;
};

class ICancellationTokenManage : public virtual ICancellationToken {
 public:
  TASKELO_INTERFACE(ICancellationTokenManage)
  TASKELO_INTERFACE_GUID("{D3472D4F-0155-4DDA-80F8-01F44516952A}")
  virtual void Reset() = 0;
  virtual void Cancel() = 0;
};

class ICancellationTokenSource : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICancellationTokenSource)
  TASKELO_INTERFACE_GUID("{4B7627AE-E8CE-4857-90D7-3C6D5B8A4F9F}")
  virtual void Reset() = 0;
  virtual void Cancel() = 0;
  virtual std::shared_ptr<ICancellationToken> Token() = 0;
};

// Base of token classes that the source factory can build.
class TCancellationTokenBase : public TInterfacedObject {};

// A class reference to a token class: builds a new object of it.
using TCancellationTokenClass = std::shared_ptr<TCancellationTokenBase> (*)();

template <typename T>
std::shared_ptr<TCancellationTokenBase> CancellationTokenClassOf() {
  return std::make_shared<T>();
}

class TCancellationTokenSource : public TInterfacedObject, public virtual ICancellationTokenSource {
 public:
  explicit TCancellationTokenSource(std::shared_ptr<ICancellationTokenManage> token) : FToken(std::move(token)) {}
  void Reset() override { FToken->Reset(); }
  void Cancel() override { FToken->Cancel(); }
  std::shared_ptr<ICancellationToken> Token() override { return FToken; }

 private:
  const std::shared_ptr<ICancellationTokenManage> FToken;
};

class TCancellationTokenSourceFactory {
 public:
  // A new source over a token of the registered class (TCancellationToken unless replaced).
  // Raises Exception when the registered class lacks one of the token interfaces.
  static std::shared_ptr<ICancellationTokenSource> Create();
  // Replaces the token class used by later Create calls; null restores TCancellationToken.
  static void RegisterTokenClass(TCancellationTokenClass tokenClass);
};

}  // namespace taskelo
