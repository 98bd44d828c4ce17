// A generic tree of data items with visitor walks (head or tail recursion, towards the children
// or towards the root), duplicate checks, flattening and child sorting. The target dependency
// resolver builds one per run to order targets and to find circular references.
//
// Nodes own their children; the parent link is weak, so dropping the root frees the tree.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/base/type_info.h"
#include "core/base/weak_reference.h"

namespace taskelo {

enum class TVisitorDirection : std::uint8_t { VisitChildren, VisitParents };
// Head order handles a node before its neighbours, tail order after them. For a root A with
// children B and C, a head walk over the children visits A, B, C and a tail walk B, C, A.
enum class TRecursionMethod : std::uint8_t { HeadRecursion, TailRecursion };
// Unique keeps the first occurrence of an item in walk order. ExcludeRoot leaves out a node that
// has no parent, which is not necessarily the node Flattern is called on.
enum class TFlatternOption : std::uint8_t { Unique, ExcludeRoot };
using TFlatternOptions = TEnumSet<TFlatternOption>;

TASKELO_DECLARE_EXCEPTION(ETreeNodeAlreadyExists, Exception);

template <typename T>
class ITreeNode;
template <typename T>
using ITreeNodePtr = std::shared_ptr<ITreeNode<T>>;

// The text of a tree item in messages: texts as they are, numbers in decimal, objects through
// their ToString or GetName when they have one.
template <typename T>
String TreeItemText(const T& item) {
  // The first form that fits wins, so the order matters: anything convertible to StringView is
  // taken as text before its members are looked at, and a Boolean counts as integral and gives 1
  // or 0. The two -> forms serve pointers and test for null before the call.
  if constexpr (std::is_convertible_v<const T&, StringView>) return String(StringView(item));
  else if constexpr (std::is_integral_v<T>) return IntToStr(static_cast<std::int64_t>(item));
  else if constexpr (std::is_floating_point_v<T>) return FloatToStr(item);
  else if constexpr (requires { item.ToString(); }) return String(item.ToString());
  else if constexpr (requires { item->ToString(); }) return item ? String(item->ToString()) : String(u"nil");
  else if constexpr (requires { item->GetName(); }) return item ? String(item->GetName()) : String(u"nil");
  else return String(u"?");
}

// The visitor of a walk. CanContinue, BeforeVisit, Visit and AfterVisit are called for each node
// and say whether the walk goes on; BeginVisit and EndVisit bracket a walk with its start node.
template <typename T>
class ITreeVisitor : public virtual IInterface {
 public:
  // Not called by the tree: for visitors that are reused across walks.
  virtual void Reset() = 0;
  virtual int GetVisitedCount() const = 0;

  // Asked first at each node, ahead of BeforeVisit; false there ends the whole walk, not just this
  // branch.
  virtual bool CanContinue() = 0;
  virtual bool BeforeVisit(const ITreeNodePtr<T>& node) = 0;
  // Comes last for a node. In head order the node's children or parents have been walked by then;
  // a walk that stopped among them never gets here.
  virtual bool AfterVisit(const ITreeNodePtr<T>& node) = 0;
  // visitChildren arrives as true. Setting it to false skips the subtree in a head walk over the
  // children; in the other three walks it raises an exception.
  virtual bool Visit(const ITreeNodePtr<T>& node, bool& visitChildren) = 0;
  virtual void BeginVisit(const ITreeNodePtr<T>& node) = 0;
  virtual void EndVisit(const ITreeNodePtr<T>& node) = 0;
};

// A visitor that goes everywhere; subclasses override what they need.
template <typename T>
class TTreeVisitor : public TInterfacedObject, public virtual ITreeVisitor<T> {
 public:
  void Reset() override { FVisited = 0; }
  int GetVisitedCount() const override { return FVisited; }
  bool CanContinue() override { return true; }
  bool BeforeVisit(const ITreeNodePtr<T>&) override { return true; }
  bool AfterVisit(const ITreeNodePtr<T>&) override { return true; }
  // The count lives here, so a subclass that overrides Visit must raise FVisited itself or call
  // this one for GetVisitedCount to stay right.
  bool Visit(const ITreeNodePtr<T>&, bool&) override {
    ++FVisited;
    return true;
  }
  void BeginVisit(const ITreeNodePtr<T>&) override {}
  void EndVisit(const ITreeNodePtr<T>&) override {}

 protected:
  int FVisited = 0;
};

template <typename T>
class ITreeNode : public virtual IInterface {
 public:
  using TVisitorFunc = std::function<bool(const ITreeNodePtr<T>&)>;
  using TEqualityComparer = std::function<bool(const T&, const T&)>;
  // Negative, zero or positive, as a sort comparison.
  using TComparer = std::function<int(const T&, const T&)>;

  // Calling one of these four directly walks without BeginVisit and EndVisit; Accept adds that
  // bracket.
  virtual bool VisitChildrenHeadRecursion(ITreeVisitor<T>& visitor) = 0;
  virtual bool VisitChildrenTailRecursion(ITreeVisitor<T>& visitor) = 0;
  virtual bool VisitParentsHeadRecursion(ITreeVisitor<T>& visitor) = 0;
  virtual bool VisitParentsTailRecursion(ITreeVisitor<T>& visitor) = 0;
  virtual ITreeNodePtr<T> GetParent() const = 0;
  // Sets the upward link only and leaves the parent's child list alone. AddChild is what sets both
  // sides together.
  virtual void SetParent(const ITreeNodePtr<T>& parent) = 0;
  virtual const std::vector<ITreeNodePtr<T>>& GetChildren() const = 0;
  virtual const T& GetData() const = 0;
  virtual void SetData(const T& data) = 0;
  // A new empty child, returned.
  virtual ITreeNodePtr<T> AddChild() = 0;
  virtual ITreeNodePtr<T> AddChild(const ITreeNodePtr<T>& child) = 0;
  // A new child holding data, returned.
  virtual ITreeNodePtr<T> AddChild(const T& data) = 0;
  // Raises ETreeNodeAlreadyExists when an item occurs twice on one path from `node` (towards its
  // descendants, or up to the root): that is a circular reference. The same item reached along
  // two different paths (a diamond) is not one.
  virtual void CheckForDuplicates(const ITreeNodePtr<T>& node, const TEqualityComparer& comparer,
                                  TVisitorDirection direction) = 0;
  virtual bool HasChildren() const = 0;
  virtual bool Accept(ITreeVisitor<T>& visitor, TRecursionMethod method, TVisitorDirection direction) = 0;
  virtual bool Accept(const TVisitorFunc& visitor, TRecursionMethod method, TVisitorDirection direction) = 0;
  virtual void SortChildren(const TComparer& comparer) = 0;
  // The items of this node's subtree, every node's descendants before the node itself.
  virtual std::vector<T> Flattern(TFlatternOptions options) = 0;
};

// Instances have to be held by a shared pointer, as Create makes them: adding children and walking
// hand out shared pointers to the node itself and raise EInvalidOperation without one.
template <typename T>
class TTreeNode : public TWeakReferencedObject, public virtual ITreeNode<T> {
 public:
  using typename ITreeNode<T>::TVisitorFunc;
  using typename ITreeNode<T>::TEqualityComparer;
  using typename ITreeNode<T>::TComparer;

  TTreeNode() = default;
  explicit TTreeNode(T data) : FData(std::move(data)) {}

  static std::shared_ptr<TTreeNode<T>> Create() { return std::make_shared<TTreeNode<T>>(); }
  static std::shared_ptr<TTreeNode<T>> Create(T data) { return std::make_shared<TTreeNode<T>>(std::move(data)); }

  ITreeNodePtr<T> Parent() const { return GetParent(); }
  const std::vector<ITreeNodePtr<T>>& Children() const { return FChildren; }
  const T& Data() const { return FData; }

  // Null for a root, and also for a node whose parent has been freed, since the link does not keep
  // the parent alive.
  ITreeNodePtr<T> GetParent() const override { return FParent.lock(); }
  void SetParent(const ITreeNodePtr<T>& parent) override { FParent = parent; }
  const std::vector<ITreeNodePtr<T>>& GetChildren() const override { return FChildren; }
  const T& GetData() const override { return FData; }
  void SetData(const T& data) override { FData = data; }
  bool HasChildren() const override { return !FChildren.empty(); }

  // The explicit ITreeNodePtr<T> picks the overload that takes a node. Otherwise a T that can be
  // built from a pointer could make the call ambiguous or draw it to the data overload.
  ITreeNodePtr<T> AddChild() override { return AddChild(ITreeNodePtr<T>(Create())); }
  ITreeNodePtr<T> AddChild(const T& data) override { return AddChild(ITreeNodePtr<T>(Create(data))); }
  ITreeNodePtr<T> AddChild(const ITreeNodePtr<T>& child) override {
    if (!child) throw EArgumentNilException(u"Tree child node is nil");
    // Self() raises when this node is not shared-owned, and it does so before the child list is
    // touched, so a failed call adds nothing.
    child->SetParent(Self());
    FChildren.push_back(child);
    return child;
  }

  bool VisitChildrenHeadRecursion(ITreeVisitor<T>& visitor) override {
    // Holding self keeps the node alive until its AfterVisit, even if the visitor drops it from
    // the tree.
    ITreeNodePtr<T> self = Self();
    bool visitChildren = true;
    // The calls run left to right and stop at the first false, so BeforeVisit is not called once
    // CanContinue says no. False travels up through every caller and ends the walk.
    if (!(visitor.CanContinue() && visitor.BeforeVisit(self) && visitor.Visit(self, visitChildren))) return false;
    // A cleared visitChildren only prunes: AfterVisit still runs for this node and the walk goes
    // on with its siblings.
    if (visitChildren)
      for (const auto& child : Snapshot())
        if (!child->VisitChildrenHeadRecursion(visitor)) return false;
    return visitor.AfterVisit(self);
  }

  bool VisitChildrenTailRecursion(ITreeVisitor<T>& visitor) override {
    ITreeNodePtr<T> self = Self();
    if (!(visitor.CanContinue() && visitor.BeforeVisit(self))) return false;
    // BeforeVisit has run for this node, but Visit waits until the whole subtree is done. This
    // gives the order in which dependencies come before what needs them.
    for (const auto& child : Snapshot())
      if (!child->VisitChildrenTailRecursion(visitor)) return false;
    bool visitChildren = true;
    visitor.Visit(self, visitChildren);
    // The children have already been walked here, so a request to skip them can't be honoured and
    // is raised as an error.
    if (!visitChildren) throw Exception(u"Can not stop children call when using tail recursion!");
    return visitor.AfterVisit(self);
  }

  bool VisitParentsHeadRecursion(ITreeVisitor<T>& visitor) override {
    ITreeNodePtr<T> self = Self();
    bool visitChildren = true;
    if (!(visitor.CanContinue() && visitor.BeforeVisit(self) && visitor.Visit(self, visitChildren))) return false;
    if (!visitChildren) throw Exception(u"Can not stop children call when recursing parents!");
    // Each node has one parent, so this is a straight climb. From B in the chain R, A, B the
    // visits run B, A, R and the AfterVisit calls R, A, B.
    if (auto parent = GetParent())
      if (!parent->VisitParentsHeadRecursion(visitor)) return false;
    return visitor.AfterVisit(self);
  }

  bool VisitParentsTailRecursion(ITreeVisitor<T>& visitor) override {
    ITreeNodePtr<T> self = Self();
    if (!(visitor.CanContinue() && visitor.BeforeVisit(self))) return false;
    // The climb reaches the root before anything is visited. From B in the chain R, A, B,
    // BeforeVisit runs B, A, R and Visit then runs R, A, B.
    if (auto parent = GetParent())
      if (!parent->VisitParentsTailRecursion(visitor)) return false;
    bool visitChildren = true;
    visitor.Visit(self, visitChildren);
    if (!visitChildren) throw Exception(u"Can not stop children call when recursing parents!");
    return visitor.AfterVisit(self);
  }

  bool Accept(ITreeVisitor<T>& visitor, TRecursionMethod method, TVisitorDirection direction) override {
    ITreeNodePtr<T> self = Self();
    visitor.BeginVisit(self);
    // Set up after BeginVisit, so EndVisit follows each BeginVisit that returned, also when the
    // walk stops early or a visitor raises.
    const auto end = Finally([&] { visitor.EndVisit(self); });
    if (direction == TVisitorDirection::VisitChildren)
      return method == TRecursionMethod::HeadRecursion ? VisitChildrenHeadRecursion(visitor)
                                                       : VisitChildrenTailRecursion(visitor);
    return method == TRecursionMethod::HeadRecursion ? VisitParentsHeadRecursion(visitor)
                                                     : VisitParentsTailRecursion(visitor);
  }

  // The function alone steers this walk: false stops it, and there are no before, after, begin or
  // end calls and no way to prune a subtree.
  bool Accept(const TVisitorFunc& visitor, TRecursionMethod method, TVisitorDirection direction) override {
    return WalkFunc(Self(), visitor, method, direction);
  }

  void CheckForDuplicates(const ITreeNodePtr<T>& node, const TEqualityComparer& comparer,
                          TVisitorDirection direction) override {
    // A null node means this node, and an empty comparer means DefaultEquals.
    ITreeNodePtr<T> start = node ? node : Self();
    TEqualityComparer same = comparer ? comparer : TEqualityComparer(DefaultEquals);
    if (direction == TVisitorDirection::VisitParents) {
      std::vector<ITreeNodePtr<T>> chain;
      // Each node is compared with all those below it on the climb. With items 1, 2, 1 from the
      // start upwards, the third matches the first and the message names 1 and 2, the item just
      // below the repeat.
      for (ITreeNodePtr<T> n = start; n; n = n->GetParent()) {
        for (const auto& met : chain)
          if (same(met->GetData(), n->GetData())) RaiseDuplicate(n->GetData(), chain.back()->GetData());
        chain.push_back(n);
      }
      return;
    }
    // Holds pointers to the nodes' own data, not copies, so the comparer must not change the tree
    // or its data during the check.
    std::vector<const T*> path;
    CheckPath(start, same, path);
  }

  void SortChildren(const TComparer& comparer) override {
    if (FChildren.empty() || !comparer) return;
    // Stable, so children that compare as equal keep the order in which they were added. Only
    // direct children are sorted, not deeper levels.
    std::stable_sort(FChildren.begin(), FChildren.end(), [&](const ITreeNodePtr<T>& a, const ITreeNodePtr<T>& b) {
      return comparer(a->GetData(), b->GetData()) < 0;
    });
  }

  std::vector<T> Flattern(TFlatternOptions options) override {
    std::vector<T> out;
    const bool unique = options.Contains(TFlatternOption::Unique);
    const bool excludeRoot = options.Contains(TFlatternOption::ExcludeRoot);
    WalkFunc(
        Self(),
        [&](const ITreeNodePtr<T>& n) {
          // Decided by the missing parent: when Flattern is called on an inner node, that node
          // stays in the result even with ExcludeRoot. Returning true here means "left out, carry
          // on".
          if (excludeRoot && !n->GetParent()) return true;
          // Compares with everything collected so far, so the cost grows with the square of the
          // result. If R has children A and B and each has a child D, the result is D, A, B, R.
          if (unique && std::any_of(out.begin(), out.end(), [&](const T& x) { return DefaultEquals(x, n->GetData()); }))
            return true;
          out.push_back(n->GetData());
          return true;
        },
        TRecursionMethod::TailRecursion, TVisitorDirection::VisitChildren);
    return out;
  }

 private:
  // A shared pointer to this node that shares ownership with the existing ones. A node on the
  // stack or held by a plain pointer has none to share.
  ITreeNodePtr<T> Self() {
    auto self = this->template SharedThis<ITreeNode<T>>();
    if (!self) throw EInvalidOperation(u"A tree node must be owned by a shared pointer");
    return self;
  }
  // Children as they were when a walk reached this node: a visitor may change the list.
  std::vector<ITreeNodePtr<T>> Snapshot() const { return FChildren; }

  // Types without == are equal only when they are the very same object; two copies with the same
  // content count as different.
  static bool DefaultEquals(const T& a, const T& b) {
    if constexpr (requires { a == b; }) return a == b;
    else return &a == &b;
  }

  [[noreturn]] static void RaiseDuplicate(const T& item, const T& referrer) {
    throw ETreeNodeAlreadyExists(
        Format(u"Item [%s] and [%s] reference each other.", {TreeItemText(item), TreeItemText(referrer)}));
  }

  // On entry, path holds the items from the start down to this node's parent. For 1, 2, 1 along
  // one branch the second 1 meets the first and path.back() is 2, so the message names 1 and 2.
  static void CheckPath(const ITreeNodePtr<T>& node, const TEqualityComparer& same, std::vector<const T*>& path) {
    const T& data = node->GetData();
    for (const T* met : path)
      if (same(*met, data)) RaiseDuplicate(data, *path.back());
    path.push_back(&data);
    for (const auto& child : node->GetChildren()) CheckPath(child, same, path);
    // Taking the item off again limits the comparison to ancestors, which is why siblings and
    // diamonds pass.
    path.pop_back();
  }

  static bool WalkFunc(const ITreeNodePtr<T>& node, const TVisitorFunc& fn, TRecursionMethod method,
                       TVisitorDirection direction) {
    const bool head = method == TRecursionMethod::HeadRecursion;
    if (head && !fn(node)) return false;
    if (direction == TVisitorDirection::VisitChildren) {
      // A copy, because fn may add or remove children while this loop runs.
      std::vector<ITreeNodePtr<T>> children = node->GetChildren();
      for (const auto& child : children)
        if (!WalkFunc(child, fn, method, direction)) return false;
    } else if (auto parent = node->GetParent()) {
      if (!WalkFunc(parent, fn, method, direction)) return false;
    }
    // In head order fn has already run for this node; in tail order it runs now and its answer
    // decides whether the walk goes on.
    return head ? true : fn(node);
  }

  // A shared pointer here would form a cycle with the parent's FChildren, and neither node would
  // ever be freed.
  std::weak_ptr<ITreeNode<T>> FParent;
  std::vector<ITreeNodePtr<T>> FChildren;
  T FData{};
};

}  // namespace taskelo
