// The stack of variables under evaluation, handed down through nested resets and expansions so
// that a variable whose default refers back to itself, directly or through others, is caught
// instead of recursing without end.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/weak_reference.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

class IVariableAntiRecursion : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariableAntiRecursion)
  TASKELO_INTERFACE_GUID("{24810E90-97E6-47AB-982C-19846B087873}")
  // False, and nothing pushed, when the name is already anywhere on the stack.
  virtual bool TryPushVariable(const String& AVariable) = 0;
  // Pops only when the name is the top entry; false otherwise, the stack unchanged.
  virtual bool TryPopVariable(const String& AVariable) = 0;
  // How many names are on the stack: the nesting depth of the resets and expansions under way.
  virtual int GetDepth() = 0;
  // GetDepth and TryPushVariable in one step: TooDeep (nothing pushed) when maxDepth names are
  // on the stack already, else as TryPushVariable.
  enum class TPush { Pushed, TooDeep, OnStack };
  virtual TPush TryPushVariableWithin(const String& AVariable, int maxDepth) = 0;
};

// The deepest nesting of variable resets and expansions one stack allows. Each level costs a
// parse and an evaluation on the caller's stack; this bound stays far below what overflows a
// worker thread's stack, and far above what any project needs.
inline constexpr int cMaxVariableNestingDepth = 200;
using IVariableAntiRecursionPtr = std::shared_ptr<IVariableAntiRecursion>;

// Names are compared exactly: callers pass lower-cased full names. A new stack is made for every
// top-level reset or expansion. Parallel action groups may share one through nested
// expansions, so the stack is locked.
class TVariableAntiRecursion : public TInterfacedObject, public virtual IVariableAntiRecursion {
 public:
  bool TryPushVariable(const String& AVariable) override;
  bool TryPopVariable(const String& AVariable) override;
  int GetDepth() override;
  TPush TryPushVariableWithin(const String& AVariable, int maxDepth) override;

  static IVariableAntiRecursionPtr Create() { return std::make_shared<TVariableAntiRecursion>(); }

 private:
  // The names, bottom first: the first cInPlace in place (most expansions nest a level or two,
  // and every top-level one makes a stack), the rest in FMore.
  static constexpr std::size_t cInPlace = 4;
  const String& At(std::size_t i) const { return i < cInPlace ? FInPlace[i] : FMore[i - cInPlace]; }
  bool PushLocked(const String& AVariable);  // FLock held

  std::mutex FLock;
  std::array<String, cInPlace> FInPlace;  // guarded by FLock
  std::vector<String> FMore;              // guarded by FLock
  std::size_t FDepth = 0;                 // guarded by FLock; At(FDepth - 1) is the top
};

TASKELO_API_END
}  // namespace taskelo
