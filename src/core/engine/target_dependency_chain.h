// The record of which action lists have already run in one call chain. One chain serves a whole
// run; nested runners share it (so across threads), and a dependency that resets the chain runs
// its subtree in a fresh one and restores the old one afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

class ITargetDependencyChain : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetDependencyChain)
  virtual bool HasRun(const String& targetID) = 0;
  virtual void MarkAsRun(const String& targetID) = 0;
  // Starts a new, empty chain; Restore brings the previous one back.
  virtual void Reset() = 0;
  virtual void Restore() = 0;
};
using ITargetDependencyChainPtr = std::shared_ptr<ITargetDependencyChain>;

class TTargetDependencyChain : public virtual ITargetDependencyChain {
 public:
  bool HasRun(const String& targetID) override;
  void MarkAsRun(const String& targetID) override;
  void Reset() override;
  void Restore() override;

 private:
  std::mutex FLock;
  std::set<String> FDependencyChain;              // guarded by FLock; IDs compared exactly
  std::vector<std::set<String>> FResetStack;      // guarded by FLock
};

TASKELO_API_END
}  // namespace taskelo
