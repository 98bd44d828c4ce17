// Resolves the action lists a target depends on into a tree (each dependency's own dependencies
// below it), refusing cycles (target IDs compared ignoring case) and missing action lists, and
// flattens the tree into the order the dependencies run in: deepest first, each before the lists
// that need it.
#pragma once

#include <memory>
#include <vector>

#include "core/base/exceptions.h"
#include "core/project/project_interfaces.h"
#include "core/project/target_dependency.h"

namespace taskelo {

TASKELO_DECLARE_EXCEPTION(EDependencyCircularReference, Exception);
// A dependency names an action list the collection does not hold. It carries the missing ID and
// the target ID of the list whose dependency names it, so a run can say which list to mend.
class EDependencyNotFound : public Exception {
 public:
  using Exception::Exception;
  EDependencyNotFound(const String& message, String missingID, String dependentID)
      : Exception(message), FMissingID(std::move(missingID)), FDependentID(std::move(dependentID)) {}
  const char16_t* ClassName() const noexcept override { return u"EDependencyNotFound"; }
  const String& MissingID() const noexcept { return FMissingID; }
  const String& DependentID() const noexcept { return FDependentID; }

 private:
  String FMissingID, FDependentID;
};

// A tree may be as deep as the project has lists (a chain of 100,000 lists is one path): it is
// built, walked and taken apart without recursion.
struct TDependencyNode {
  TDependencyNode() = default;
  TDependencyNode(const TDependencyNode&) = delete;
  TDependencyNode& operator=(const TDependencyNode&) = delete;
  ~TDependencyNode();

  ITargetDependencyPtr Data;
  TDependencyNode* Parent = nullptr;
  std::vector<std::unique_ptr<TDependencyNode>> Children;
};
using TDependencyTree = std::unique_ptr<TDependencyNode>;

class TTargetDependencyResolver {
 public:
  TTargetDependencyResolver() = delete;
  // The root holds a new dependency on the target itself; the other nodes hold the dependency
  // objects of the owning lists (not copies).
  static TDependencyTree ResolveDependenciesFor(const ITargetPtr& target, const ITargetCollectionPtr& targets);
  static bool TargetHasCircularDependencies(const ITargetPtr& target, const ITargetCollectionPtr& targets);
  // True when dependentOf (or anything it depends on) is the target; a target depends on itself.
  static bool TargetIsDependentOf(const ITargetPtr& target, const ITargetPtr& dependentOf,
                                  const ITargetCollectionPtr& targets);
  // Post-order; unique keeps each dependency object once; excludeRoot leaves out the root.
  static std::vector<ITargetDependencyPtr> Flatten(const TDependencyNode& root, bool unique, bool excludeRoot);
};

}  // namespace taskelo
