// Counts, per target ID, how many runs of that target are in progress; one registry is shared by
// the nested runners of one run.
#pragma once

#include <map>
#include <mutex>

#include "core/actions/action_interfaces.h"

namespace taskelo {

class TTargetsRunning : public virtual ITargetsRunning {
 public:
  bool EnterTarget(const String& targetID) override;
  void LeaveTarget(const String& targetID) override;

 private:
  std::mutex FLock;
  std::map<String, int> FTargetCallCount;  // guarded by FLock; IDs compared exactly
};

}  // namespace taskelo
