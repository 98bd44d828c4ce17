/*
 * A mutex-guarded stack of distinct names: a push is refused while an equal name is held, and
 * popping a name lets it be pushed again.
 */
#include "core/variables/anti_recursion_stack.h"

#include "core/foundation/services/ioc.h"

namespace taskelo {

bool TZBAntiRecursionStack::TryPush(const String& name) {
  // The lock spans both scan and insert, so two threads pushing the same name cannot both succeed.
  std::lock_guard<std::mutex> guard(FLock);
  for (int i = 0; i < FStack.Count(); ++i)
    if (SameText(FStack[i], name)) return false;
  FStack.Insert(0, name);
  return true;
}

String TZBAntiRecursionStack::Pop() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FStack.Count() == 0) return String();
  String top = FStack[0];
  FStack.Delete(0);
  return top;
}

void TZBAntiRecursionStack::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FStack.Clear();
}

IZBAntiRecursionStackPtr TAntiRecursionStack::CreateStack() { return TCoreIoC::Resolve<IZBAntiRecursionStack>(); }

void RegisterAntiRecursionStackTypes() {
  TCoreIoCRegister::RegisterType<IZBAntiRecursionStack, TZBAntiRecursionStack>(false);
}

}  // namespace taskelo
