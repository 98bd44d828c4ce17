#include "core/engine/target_dependency_resolver.h"

#include <map>
#include <unordered_set>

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

TDependencyNode::~TDependencyNode() {
  // The descendants are let go one by one, each after its own children were taken from it, so
  // no destructor runs inside another.
  std::vector<std::unique_ptr<TDependencyNode>> pending = std::move(Children);
  while (!pending.empty()) {
    std::unique_ptr<TDependencyNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->Children) pending.push_back(std::move(child));
    node->Children.clear();
  }
}

namespace {

struct TCycle {
  String First, Second;
};

// The target IDs on the path from the root to the node being expanded, keyed ignoring case
// (ASCII, as SameText), each with the ID as written. A repeated target is found in one look-up
// as its node is expanded, so a chain of N lists resolves in N log N, not N cubed.
using TPathIDs = std::map<String, String>;

// The collection's lists by target ID (ignoring case; the first of an ID wins, as in the
// collection's own look-up, which walks the whole list for every ID).
class TListsByID {
 public:
  explicit TListsByID(const ITargetCollectionPtr& targets) {
    for (int i = 0, n = targets ? targets->GetCount() : 0; i < n; ++i)
      if (ITargetPtr list = targets->GetListByIndex(i)) FLists.emplace(LowerCase(list->GetTargetID()), list);
  }
  ITargetPtr Find(const String& id) const {
    auto found = FLists.find(LowerCase(id));
    return found != FLists.end() ? found->second : nullptr;
  }

 private:
  std::map<String, ITargetPtr> FLists;
};

void AddDependenciesOf(TDependencyNode& node, const ITargetPtr& list) {
  auto deps = list ? list->GetDependencies() : nullptr;
  if (!deps) return;
  for (const ITargetDependencyPtr& d : deps->GetItems()) {
    auto child = std::make_unique<TDependencyNode>();
    child->Data = d;
    child->Parent = &node;
    node.Children.push_back(std::move(child));
  }
}

// Depth first, on a stack of its own: each child is looked up, checked against the path from the
// root and given its dependencies before the next child of its parent is.
void ExpandChildren(TDependencyNode& top, const TListsByID& targets, TPathIDs& path) {
  struct TFrame {
    TDependencyNode* Node;
    std::size_t Next;                // the child to expand next
    TPathIDs::iterator OnPath;       // the node's entry on the path; end() for the top
  };
  std::vector<TFrame> stack{{&top, 0, path.end()}};
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Next == frame.Node->Children.size()) {
      if (frame.OnPath != path.end()) path.erase(frame.OnPath);
      stack.pop_back();
      continue;
    }
    TDependencyNode& node = *frame.Node;
    TDependencyNode& child = *node.Children[frame.Next++];
    String id = child.Data->GetTargetID();
    ITargetPtr list = targets.Find(id);
    if (!list)
      throw EDependencyNotFound(Format(u"Action List [%s] not found in Action List Collection provided", {id}), id,
                                node.Data ? node.Data->GetTargetID() : String());
    // A repeated target on the path is found as the repeated node is expanded.
    auto [at, added] = path.emplace(LowerCase(id), id);
    if (!added) throw TCycle{id, at->second};
    AddDependenciesOf(child, list);
    stack.push_back({&child, 0, at});  // frame is not used after this: the push may move it
  }
}

void PostOrder(const TDependencyNode& root, bool unique, bool excludeRoot, std::vector<ITargetDependencyPtr>& out) {
  std::unordered_set<const ITargetDependency*> taken;
  std::vector<std::pair<const TDependencyNode*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next < node->Children.size()) {
      const TDependencyNode* child = node->Children[next++].get();
      stack.emplace_back(child, 0);
      continue;
    }
    const TDependencyNode* done = node;
    stack.pop_back();
    if (excludeRoot && done == &root) continue;
    if (unique && !taken.insert(done->Data.get()).second) continue;
    out.push_back(done->Data);
  }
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
    TPathIDs path;
    path.emplace(LowerCase(self->GetTargetID()), self->GetTargetID());
    // The look-up of lists is made only for a list that has dependencies: it costs one entry
    // per list of the project, at every start of a list.
    if (!root->Children.empty()) ExpandChildren(*root, TListsByID(targets), path);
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
  PostOrder(root, unique, excludeRoot, out);
  return out;
}

}  // namespace taskelo
