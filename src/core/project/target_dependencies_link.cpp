/*
 * Null lists are accepted throughout this set of helpers: a null list counts 0, clones to a new
 * empty list, and is left alone by a rewrite.
 */
#include "core/project/target_dependencies_link.h"

#include "core/base/string_list.h"
#include "core/project/target_dependency.h"

namespace taskelo {

std::shared_ptr<ITargetDependencies> NewTargetDependencies() { return std::make_shared<TTargetDependencies>(); }

std::shared_ptr<ITargetDependencies> CloneTargetDependencies(const std::shared_ptr<ITargetDependencies>& source) {
  return source ? source->Clone() : NewTargetDependencies();
}

int TargetDependencyCount(const std::shared_ptr<ITargetDependencies>& list) { return list ? list->GetCount() : 0; }

std::shared_ptr<ITargetDependencies> AsTargetDependencies(const ISerializablePtr& obj) {
  return Supports<ITargetDependencies>(obj);
}

ISerializablePtr DependenciesAsSerializable(const std::shared_ptr<ITargetDependencies>& list) {
  return Supports<ISerializable>(list);
}

void RewriteDependencyTargetIDs(const std::shared_ptr<ITargetDependencies>& list, const TStringList& renames) {
  if (!list) return;
  for (const auto& d : list->GetItems()) {
    // Each dependency is looked up once, by the ID it has now, so renames do not chain: with A=B
    // and B=C, a dependency on A ends at B.
    const int i = renames.IndexOfName(d->GetTargetID());
    if (i >= 0) d->SetTargetID(renames.ValueFromIndex(i));
  }
}

}  // namespace taskelo
