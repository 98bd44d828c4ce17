/*
 * Keeps a locked count per target ID, telling a first entry from a nested one.
 */
#include "core/engine/targets_running.h"

namespace taskelo {

bool TTargetsRunning::EnterTarget(const String& targetID) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FTargetCallCount.find(targetID);
  if (it != FTargetCallCount.end()) {
    ++it->second;
    return true;
  }
  FTargetCallCount.emplace(targetID, 1);
  return false;
}

void TTargetsRunning::LeaveTarget(const String& targetID) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FTargetCallCount.find(targetID);
  if (it == FTargetCallCount.end()) return;
  // Entered twice, an ID goes from 2 to 1 and is then erased, so the next EnterTarget returns
  // false again.
  if (--it->second <= 0) FTargetCallCount.erase(it);
}

}  // namespace taskelo
