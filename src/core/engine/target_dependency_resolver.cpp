#include "core/engine/target_dependency_resolver.h"

#include <algorithm>

#include "core/engine/target_dependency_chain.h"
#include "core/base/format.h"

namespace taskelo {


// --- the chain ---

bool TTargetDependencyChain::HasRun(const String& targetID) {
  std::lock_guard<std::mutex> g(FLock);
  return FDependencyChain.count(targetID) != 0;
}

void TTargetDependencyChain::MarkAsRun(const String& targetID) {
  std::lock_guard<std::mutex> g(FLock);
  FDependencyChain.insert(targetID);
}

void TTargetDependencyChain::Reset() {
  std::lock_guard<std::mutex> g(FLock);
  FResetStack.push_back(std::move(FDependencyChain));
  FDependencyChain.clear();
}

void TTargetDependencyChain::Restore() {
  std::lock_guard<std::mutex> g(FLock);
  if (FResetStack.empty()) return;
  FDependencyChain = std::move(FResetStack.back());
  FResetStack.pop_back();
}

// --- the resolver ---

namespace {

struct TCycle {
  String First, Second;
};

// Walks from the node to the root; a target ID met twice (ignoring case) is a cycle.
void CheckForDuplicates(const TDependencyNode& node) {
  std::vector<String> seen;
  for (const TDependencyNode* n = &node; n; n = n->Parent) {
    String id = n->Data ? n->Data->GetTargetID() : String();
    for (const String& s : seen)
      if (SameText(s, id)) throw TCycle{s, id};
    seen.push_back(id);
  }
}

void AddDependenciesOf(TDependencyNode& node, const ITargetPtr& list) {
  auto deps = list ? list->GetDependencies() : nullptr;
  if (!deps) return;
  for (const ITargetDependencyPtr& d : deps->GetItems()) {
    auto child = std::make_unique<TDependencyNode>();
    child->Data = d;
    CheckForDuplicates(node);
    child->Parent = &node;
    node.Children.push_back(std::move(child));
  }
}

void ExpandChildren(TDependencyNode& node, const ITargetCollectionPtr& targets) {
  for (auto& child : node.Children) {
    String id = child->Data->GetTargetID();
    ITargetPtr list = targets ? targets->GetListByTargetID(id) : nullptr;
    if (!list) throw EDependencyNotFound(Format(u"Action List [%s] not found in Action List Collection provided", {id}));
    // A repeated target on the path is found as the repeated node is expanded.
    CheckForDuplicates(*child);
    AddDependenciesOf(*child, list);
    ExpandChildren(*child, targets);
  }
}

void PostOrder(const TDependencyNode& node, const TDependencyNode& root, bool unique, bool excludeRoot,
               std::vector<ITargetDependencyPtr>& out) {
  for (const auto& c : node.Children) PostOrder(*c, root, unique, excludeRoot, out);
  if (excludeRoot && &node == &root) return;
  if (unique && std::find(out.begin(), out.end(), node.Data) != out.end()) return;
  out.push_back(node.Data);
}

}  // namespace

TDependencyTree TTargetDependencyResolver::ResolveDependenciesFor(const ITargetPtr& target,
                                                                 const ITargetCollectionPtr& targets) {
  auto root = std::make_unique<TDependencyNode>();
  auto self = std::make_shared<TTargetDependency>();
  self->SetTargetID(target ? target->GetTargetID() : String());
  self->SetEnabled(true);
  self->SetResetDependencyChain(false);
  root->Data = self;
  try {
    AddDependenciesOf(*root, target);
    ExpandChildren(*root, targets);
  } catch (const TCycle& c) {
    throw EDependencyCircularReference(Format(u"Item [%s] and [%s] reference each other.", {c.First, c.Second}));
  }
  return root;
}

bool TTargetDependencyResolver::TargetHasCircularDependencies(const ITargetPtr& target,
                                                              const ITargetCollectionPtr& targets) {
  try {
    ResolveDependenciesFor(target, targets);
    return false;
  } catch (const EDependencyCircularReference&) {
    return true;
  }
}

bool TTargetDependencyResolver::TargetIsDependentOf(const ITargetPtr& target, const ITargetPtr& dependentOf,
                                                    const ITargetCollectionPtr& targets) {
  if (!target) return false;
  auto tree = ResolveDependenciesFor(dependentOf, targets);
  for (const auto& d : Flatten(*tree, true, false))
    if (SameText(d->GetTargetID(), target->GetTargetID())) return true;
  return false;
}

std::vector<ITargetDependencyPtr> TTargetDependencyResolver::Flatten(const TDependencyNode& root, bool unique,
                                                                     bool excludeRoot) {
  std::vector<ITargetDependencyPtr> out;
  PostOrder(root, root, unique, excludeRoot, out);
  return out;
}

}  // namespace taskelo
