// The runner walks a target's action tree from its root action. A target whose root node is an
// action answers it directly; a target that keeps its action tree apart from its node tree (a
// run-time list, a test list) answers IZBActionTreeTarget.
#pragma once

#include <memory>

#include "core/actions/action_interfaces.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ITarget;

class IZBActionTreeTarget : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionTreeTarget)
  virtual IZBActionPtr GetRootZBAction() = 0;
};

// The root action of the target's action tree, or null.
IZBActionPtr TargetRootAction(const std::shared_ptr<ITarget>& target);

TASKELO_API_END
}  // namespace taskelo
