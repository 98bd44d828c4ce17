/*
 * Keeps the names as a stack split over a small fixed array and an overflow vector, with FDepth as
 * the count that ties both together. Each public method takes FLock once; PushLocked relies on it
 * being held.
 */
#include "core/variables/variable_anti_recursion.h"

namespace taskelo {

bool TVariableAntiRecursion::TryPushVariable(const String& AVariable) {
  std::lock_guard<std::mutex> guard(FLock);
  return PushLocked(AVariable);
}

IVariableAntiRecursion::TPush TVariableAntiRecursion::TryPushVariableWithin(const String& AVariable, int maxDepth) {
  std::lock_guard<std::mutex> guard(FLock);
  if (static_cast<std::ptrdiff_t>(FDepth) >= maxDepth) return TPush::TooDeep;
  return PushLocked(AVariable) ? TPush::Pushed : TPush::OnStack;
}

bool TVariableAntiRecursion::PushLocked(const String& AVariable) {
  for (std::size_t i = 0; i < FDepth; ++i)
    if (At(i) == AVariable) return false;
  if (FDepth < cInPlace) FInPlace[FDepth] = AVariable;
  else FMore.push_back(AVariable);
  ++FDepth;
  return true;
}

bool TVariableAntiRecursion::TryPopVariable(const String& AVariable) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FDepth == 0 || At(FDepth - 1) != AVariable) return false;
  --FDepth;
  // Popping the fifth name takes FDepth from 5 to 4, so the entry to drop is in FMore.
  if (FDepth >= cInPlace) FMore.pop_back();
  return true;
}

int TVariableAntiRecursion::GetDepth() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FDepth);
}

}  // namespace taskelo
