// The next-action walk: after an action has run, the runner asks it which action comes next.
// An ordinary action enters its first runnable child, then goes through its children, then asks
// its parent; descendants steer the walk in GetNextActionSource.
#include "core/actions/action.h"

#include <mutex>
#include <utility>

#include "core/base/scope_exit.h"

namespace taskelo {

IZBActionPtr TZBAction::GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) {
  TASKELO_ASSERT(action != nullptr, u"GetNextAction needs an action");
  // The walk's context goes in and the action's own comes out in one step, under one lock.
  IZBActionContextPtr old;
  {
    std::lock_guard<std::mutex> g(FContextLock);
    old = std::exchange(FContext, context);
  }
  // The action's own run context comes back when the walk leaves it, exceptions included.
  const auto restore = ScopeExit([this, old]() noexcept {
    try {
      SetContext(old);
    } catch (...) {
    }
  });
  return GetNextAction(action);
}

IZBActionPtr TZBAction::GetNextAction(const IZBActionPtr& action) {
  TASKELO_ASSERT(action != nullptr, u"GetNextAction needs an action");
  TZBActionStatus status = GetActionStatus();
  if (!GetEnabled() || (status != bsReady && status != bsRunning && status != bsCompleted))
    return GetParentGetNextAction();

  TZBNextAction next;
  if (action.get() == static_cast<IZBAction*>(this) || action == SelfConst()) {
    next = naFirstChild;
    GetNextActionSource(nsBeforeChildren, next);
  } else if (IsChildAction(action)) {
    if (IZBActionPtr sibling = GetNextExcutableChildAction(action)) return sibling;
    next = naDelegateToParent;
    GetNextActionSource(nsAfterChildren, next);
  } else {
    return nullptr;
  }
  return ActOnNext(next);
}

IZBActionPtr TZBAction::ActOnNext(TZBNextAction next) {
  switch (next) {
    case naNone: return nullptr;
    case naFirstChild:
      if (IZBActionPtr child = GetFirstExcutableChildAction()) return child;
      return GetParentGetNextAction();
    case naSelf: return Self();
    case naDelegateToParent: return GetParentGetNextAction();
    case naParentNextSibling: return GetParentGetNextSiblingAction();
  }
  return nullptr;
}

IZBActionPtr TZBAction::GetNextExcutableChildAction(const IZBActionPtr& child) const {
  int i = GetChildActionIndexOf(child);
  if (i < 0) return nullptr;
  for (int j = i + 1; j < GetChildActionCount(); ++j)
    if (IZBActionPtr c = GetChildAction(j); c->GetIsRunable()) return c;
  return nullptr;
}

IZBActionPtr TZBAction::GetParentGetNextAction() {
  IZBActionPtr parent = GetParent();
  return parent ? parent->GetNextAction(Self()) : nullptr;
}

IZBActionPtr TZBAction::GetParentGetNextSiblingAction() {
  IZBActionPtr parent = GetParent();
  if (!parent) return nullptr;
  IZBActionPtr grandParent = parent->GetParent();
  if (!grandParent) return nullptr;  // the parent is the root of the list
  IZBActionPtr sibling = parent->GetNextSibling();
  while (sibling && (sibling->GetActionType() == atCommentAction || !sibling->GetEnabled()))
    sibling = sibling->GetNextSibling();
  if (sibling) return sibling;
  return grandParent->GetNextAction(GetActionContext(), parent);
}

}  // namespace taskelo
