#include "core/project/target_dependencies_link.h"

namespace taskelo {

// No dependency list class is built yet: targets hold none.
std::shared_ptr<ITargetDependencies> NewTargetDependencies() { return nullptr; }
std::shared_ptr<ITargetDependencies> CloneTargetDependencies(const std::shared_ptr<ITargetDependencies>&) {
  return nullptr;
}
int TargetDependencyCount(const std::shared_ptr<ITargetDependencies>&) { return 0; }
std::shared_ptr<ITargetDependencies> AsTargetDependencies(const ISerializablePtr&) { return nullptr; }
ISerializablePtr DependenciesAsSerializable(const std::shared_ptr<ITargetDependencies>&) { return nullptr; }
void RewriteDependencyTargetIDs(const std::shared_ptr<ITargetDependencies>&, const TStringList&) {}

}  // namespace taskelo
