/*
 * Resolves a target to the action whose children a run steps through.
 */
#include "core/engine/target_root.h"

#include "core/project/project_interfaces.h"

namespace taskelo {

IZBActionPtr TargetRootAction(const std::shared_ptr<ITarget>& target) {
  if (!target) return nullptr;
  // This answer is final even when null; the node tree is not tried afterwards.
  if (auto tree = Supports<IZBActionTreeTarget>(target)) return tree->GetRootZBAction();
  return Supports<IZBAction>(target->GetRootAction());
}

}  // namespace taskelo
