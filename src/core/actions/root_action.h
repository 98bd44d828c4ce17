// The invisible root action of every action list: its children are the list's top-level
// actions, and it holds (weakly) the list's variable namespace, so every action below it sees
// the list's variables first and, through the namespace's parents, the project's.
#pragma once

#include "core/actions/action.h"

namespace taskelo {

class TRootAction : public TZBAction, public virtual IRootAction, public virtual IRootActionNode {
  TASKELO_META_CLASS(TRootAction, TZBAction)

  // Null clears the reference; otherwise every action of the tree that owns a local namespace
  // re-attaches it below the new one. The target sets it through IRootActionNode.
  void SetVariableNameSpace(const IVariableNameSpacePtr& nameSpace) override;
  // The list's namespace while it lives, else the project's variables, else null.
  IVariableNameSpacePtr GetVariableNameSpace() const override;

 private:
  std::weak_ptr<IVariableNameSpace> FNameSpace;
};

// Registers TRootAction as "trootaction", and "TZBAction" as an old class name of it.
void RegisterRootActionClass();

}  // namespace taskelo
