/*
 * Supplies simple actions that stand in for the real ones, so that project files can be read,
 * written and cloned in tests. The classes are registered for serialization once when the binary
 * loads and again by InstallTestActions, which also sets the hooks through which the project code
 * creates actions. A tree is held by the parents' child lists, with a weak link back to the
 * parent.
 */
#include "project_test_actions.h"

#include <algorithm>

#include "core/foundation/metadata/class_info.h"
#include "core/serialization/kdxml/kdxml_serializer.h"

namespace taskelo {

TASKELO_DEFINE_META(TTestAction, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"action.test");
  meta.ClassAttr<SerializeClassAlias>(u"TZBAction");
  meta.Property(u"Description", &TTestAction::FDescription);
  meta.Property(u"Enabled", &TTestAction::FEnabled).Default(true);
}

TASKELO_DEFINE_META(TTestRootAction, TTestAction) {
  meta.ClassAttr<SerializeAs>(u"trootaction");
  meta.ClassAttr<SerializeClassAlias>(u"TRootAction");
}

TASKELO_DEFINE_META(TTestRunAction, TTestAction) {
  meta.ClassAttr<SerializeAs>(u"action.runlist");
  meta.Property(u"ActionListID", &TTestRunAction::FActionListID);
}

void TTestAction::GetChildren(const TSerializeChildProc& proc) {
  for (const auto& c : FChildren) proc(c);
}

// A child that is not an action node is dropped without an error.
void TTestAction::AddChildObject(const ISerializablePtr& child) {
  if (auto a = std::dynamic_pointer_cast<IActionNode>(child)) AddChildAction(a);
}

// Leaves the old parent before joining the new one, so the action is never in two lists; null only
// detaches it. AddChildAction by itself leaves FParent unchanged.
void TTestAction::SetParent(const IActionNodePtr& parent) {
  auto self = SharedThis<IActionNode>();
  if (auto old = FParent.lock()) old->RemoveChildAction(self);
  FParent = parent;
  if (parent) parent->AddChildAction(self);
}

IActionNodePtr TTestAction::GetChildAction(int index) {
  return index >= 0 && index < GetChildActionCount() ? FChildren[static_cast<std::size_t>(index)] : nullptr;
}

// Adding an action twice keeps its first position.
void TTestAction::AddChildAction(const IActionNodePtr& action) {
  if (std::find(FChildren.begin(), FChildren.end(), action) == FChildren.end()) FChildren.push_back(action);
}

void TTestAction::RemoveChildAction(const IActionNodePtr& action) {
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), action), FChildren.end());
}

// Looks only at direct children, and passes over disabled ones.
IActionNodePtr TTestAction::GetFirstExcutableChildAction() {
  for (const auto& c : FChildren)
    if (auto t = std::dynamic_pointer_cast<TTestAction>(c); t && t->FEnabled) return c;
  return nullptr;
}

// Copies by way of serialization, children included, and then drops them if they are not wanted.
IActionNodePtr TTestAction::CloneNode(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) {
  auto copy = std::dynamic_pointer_cast<TTestAction>(CopyKDXMLObject(SharedThis<ISerializable>(), newRoot));
  if (!includeChildren) copy->FChildren.clear();
  if (newIDs) copy->ResetAllIDs();
  return copy;
}

namespace {
// The framework registers its own root action under "trootaction" when the core starts, and the
// first class registered under a serialize name keeps it: registered when the test binary loads,
// the stand-ins own their names whichever test starts the core.
void RegisterTestActionClasses() {
  TSerializationRegistry::RegisterClasses<TTestAction, TTestRootAction, TTestRunAction>();
}
// The comma expression exists for its side effect: initializing the constant runs the
// registration.
[[maybe_unused]] const bool kTestActionClassesRegistered = (RegisterTestActionClasses(), true);
}  // namespace

void InstallTestActions() {
  // Again after the core's start-up, whose root action takes the old class name "TZBAction".
  RegisterTestActionClasses();
  TActionHooks hooks;
  hooks.NewRootAction = [] { return std::make_shared<TTestRootAction>(); };
  auto named = [](const char16_t* text) {
    // Captures the bare pointer, which holds because the texts passed in are literals that live as
    // long as the program.
    return [text]() -> IActionNodePtr {
      auto a = std::make_shared<TTestAction>();
      a->FDescription = text;
      return a;
    };
  };
  hooks.NewTryAction = named(u"Try");
  hooks.NewCatchAction = named(u"Catch");
  hooks.NewEndBlockAction = named(u"End");
  hooks.NewStopBuildAction = named(u"Stop Run");
  hooks.NewRunActionListAction = [](const String& id) -> IActionNodePtr {
    auto a = std::make_shared<TTestRunAction>();
    a->FDescription = u"Run";
    a->FActionListID = id;
    return a;
  };
  SetActionHooks(std::move(hooks));
}

}  // namespace taskelo
