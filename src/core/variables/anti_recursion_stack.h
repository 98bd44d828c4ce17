// A general-purpose stack of names, offered through the service registry; names are compared
// ignoring ASCII case.
#pragma once

#include <memory>
#include <mutex>

#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class IZBAntiRecursionStack : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBAntiRecursionStack)
  TASKELO_INTERFACE_GUID("{F3CD465B-7A22-443F-8D8A-C1AC47243560}")
  // Inserts the name on top when it is not held yet (ignoring case); answers whether it did.
  virtual bool TryPush(const String& name) = 0;
  // The top name, removed; "" when the stack is empty.
  virtual String Pop() = 0;
  virtual void Clear() = 0;
};
using IZBAntiRecursionStackPtr = std::shared_ptr<IZBAntiRecursionStack>;

class TZBAntiRecursionStack : public TInterfacedObject, public virtual IZBAntiRecursionStack {
 public:
  bool TryPush(const String& name) override;
  String Pop() override;
  void Clear() override;

 private:
  std::mutex FLock;
  TStringList FStack;  // guarded by FLock; entry 0 is the top
};

class TAntiRecursionStack {
 public:
  // A new stack from the service registry.
  static IZBAntiRecursionStackPtr CreateStack();
};

// Start-up registration: TZBAntiRecursionStack for IZBAntiRecursionStack (transient).
void RegisterAntiRecursionStackTypes();

}  // namespace taskelo
