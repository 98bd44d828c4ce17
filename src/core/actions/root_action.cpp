/*
 * Ties an action list's variable namespace to its root action. Setting one walks the whole tree so
 * that local namespaces follow it; reading falls back to the project's variables once the list's
 * namespace has gone.
 */
#include "core/actions/root_action.h"

#include "core/foundation/metadata/class_info.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

void UpdateNamespaces(const IZBActionPtr& action) {
  // An owner is updated before its children, so nested namespaces re-attach from the top down.
  if (auto* owner = InterfaceCast<IOwnsVariableNamespace>(action.get())) owner->UpdateNamespaceParent();
  for (int i = 0; i < action->GetChildActionCount(); ++i) UpdateNamespaces(action->GetChildAction(i));
}

}  // namespace

void TRootAction::SetVariableNameSpace(const IVariableNameSpacePtr& nameSpace) {
  if (!nameSpace) {
    FNameSpace.reset();
    return;
  }
  // Stored before the walk, so a lookup that reaches this root meanwhile already finds the new
  // namespace.
  FNameSpace = nameSpace;
  UpdateNamespaces(Self());
}

IVariableNameSpacePtr TRootAction::GetVariableNameSpace() const {
  if (IVariableNameSpacePtr ns = FNameSpace.lock()) return ns;
  if (auto project = Supports<IZBProject>(GetProject())) return project->GetVariables();
  return nullptr;
}

TASKELO_DEFINE_META(TRootAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"trootaction");
  meta.PropertyFn<String>(u"ID", [](const TRootAction& a) { return a.GetObjectID(); },
                          [](TRootAction& a, const String& v) { a.SetObjectID(v); })
      .Stored(false);
}

void RegisterRootActionClass() {
  TSerializationRegistry::RegisterClass<TRootAction>();
  TSerializationRegistry::RegisterClassAlias(TRootAction::MetaClass(), u"TZBAction");
}

}  // namespace taskelo
