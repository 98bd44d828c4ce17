/*
 * Implements an action that owns a namespace of local variables and keeps it linked below the
 * namespace of its parent action. Loading puts variable children into that namespace, and saving
 * lists them again before the child actions. Every change of parent goes through the relinking
 * code, and a reset relinks once more before it expands default values. Searching and replacing
 * work on the same variables.
 */
#include "core/foundation/metadata/class_info.h"
#include "core/builtin/group_action.h"

#include "core/foundation/services/ioc.h"
#include "core/base/string_list.h"
#include "core/serialization/serialization_common.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TASKELO_DEFINE_META(TGroupAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.group");
  meta.ClassAttr<ActionNameAttribute>(u"Action Group");
  meta.ClassAttr<ChildBlockAttribute>(u"variable", u"a local variable of the group and what runs inside it");
}

// The namespace is created here and is used without a null check throughout, so the container must
// be able to resolve it.
TGroupAction::TGroupAction() : FLocalVariables(TCoreIoC::Resolve<IVariableNameSpace>()) {
  FLocalVariables->SetName(u"Local");
  FLocalVariables->SetNameSpaceScope(vtLocal);
}

TGroupAction::~TGroupAction() {
  // Unlinks the local namespace from its parent. An exception leaving a destructor would end the
  // program, so it is swallowed here.
  try {
    FLocalVariables->SetParentNamespace(nullptr);
  } catch (...) {
  }
}

void TGroupAction::GetChildren(const TSerializeChildProc& proc) {
  for (const auto& v : FLocalVariables->Variables())
    if (auto s = Supports<ISerializable>(v)) proc(s);
  TZBAction::GetChildren(proc);
}

void TGroupAction::AddChildObject(const ISerializablePtr& child) {
  // A variable is stored in the namespace and is also passed on to the base class, like any other
  // child.
  if (auto v = Supports<IVariable>(child)) FLocalVariables->AddVariable(v);
  TZBAction::AddChildObject(child);
}

void TGroupAction::SetParent(const IZBActionPtr& value) {
  TZBAction::SetParent(value);
  // Uses the new parent directly; a group without a parent gets a namespace without one.
  FLocalVariables->SetParentNamespace(value ? value->GetVariableNameSpace() : nullptr);
}

void TGroupAction::HandleParentChanged() {
  IZBActionPtr parent = GetParent();
  FLocalVariables->SetParentNamespace(parent ? parent->GetVariableNameSpace() : nullptr);
}

void TGroupAction::UpdateNamespaceParent() { HandleParentChanged(); }

bool TGroupAction::ActionHasVariables() const { return FLocalVariables->GetCount() > 0; }

std::unique_ptr<TStringList> TGroupAction::GetDefinedVariables() {
  auto list = std::make_unique<TStringList>();
  for (const auto& v : FLocalVariables->Variables()) list->Add(v->GetName());
  return list;
}

void TGroupAction::ResetLocalVariablesEx(bool raiseExceptions) {
  // The parent may have changed namespace since the tree was built (a run's own list namespace).
  HandleParentChanged();
  // Default values may refer to other variables, so the reset is given this action's own expander.
  TVariableExpanderFunc expand = [this](bool useDefaults, const IVariableNameSpacePtr& ns,
                                        const IVariableAntiRecursionPtr& guard, const String& value, bool raise) {
    return ExpandExpressionFunc(useDefaults, ns, guard, value, raise);
  };
  // Each reset starts with a fresh recursion guard, so nothing carries over from an earlier one.
  FLocalVariables->ResetVariables(expand, TVariableAntiRecursion::Create(), raiseExceptions, TVariableScopes{}, true);
}

void TGroupAction::DoInternalSearch(const std::function<bool(const String&)>& test,
                                    const std::function<void(const String&, const String&)>& registerHit) {
  for (const auto& v : FLocalVariables->Variables()) {
    if (test(v->GetName())) registerHit(u"Variable.Name", v->GetName());
    if (test(v->GetDefaultValue())) registerHit(u"Variable: " + v->GetName() + u".DefaultValue", v->GetDefaultValue());
  }
}

void TGroupAction::DoInternalReplace(const String& path, const String& searchText, const String& replacement,
                                     bool ignoreCase) {
  auto dot = path.find(u'.');
  if (dot == String::npos) return;
  if (!SameText(path.substr(0, dot), u"LocalVariable") || !SameText(path.substr(dot + 1), u"DefaultValue")) return;
  for (const auto& v : FLocalVariables->Variables()) {
    const String current = v->GetDefaultValue();
    // The whole default value must match, and all of it is replaced: searching for "ab" leaves a
    // default of "abc" alone.
    if (ignoreCase ? SameText(current, searchText) : current == searchText) v->SetDefaultValue(replacement);
  }
}

}  // namespace taskelo
