#include "core/engine/target_root.h"

#include "core/project/project_interfaces.h"
#include "core/project/target.h"

namespace taskelo {

IZBActionPtr TargetRootAction(const std::shared_ptr<ITarget>& target) {
  if (!target) return nullptr;
  if (auto tree = std::dynamic_pointer_cast<IZBActionTreeTarget>(target)) return tree->GetRootZBAction();
  if (auto root = std::dynamic_pointer_cast<IZBAction>(target->GetRootAction())) return root;
  // A project's list read from a file keeps its action tree apart from its node tree.
  if (auto t = std::dynamic_pointer_cast<TTarget>(target)) return std::dynamic_pointer_cast<IZBAction>(t->GetActionTreeRoot());
  return nullptr;
}

}  // namespace taskelo
