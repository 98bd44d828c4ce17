#include "core/variables/variable_anti_recursion.h"

#include <algorithm>


namespace taskelo {

bool TVariableAntiRecursion::TryPushVariable(const String& AVariable) {
  std::lock_guard<std::mutex> guard(FLock);
  if (std::find(FAntiRecursionStack.begin(), FAntiRecursionStack.end(), AVariable) != FAntiRecursionStack.end())
    return false;
  FAntiRecursionStack.push_back(AVariable);
  return true;
}

bool TVariableAntiRecursion::TryPopVariable(const String& AVariable) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FAntiRecursionStack.empty() || FAntiRecursionStack.back() != AVariable) return false;
  FAntiRecursionStack.pop_back();
  return true;
}

int TVariableAntiRecursion::GetDepth() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FAntiRecursionStack.size());
}

}  // namespace taskelo
