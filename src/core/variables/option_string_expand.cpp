/*
 * Answers the settings framework's requests for expansion and variable lists from private copies
 * of the global variables. Each request that needs variables goes through Clones, which fetches
 * the two namespaces, copies them and links the copies, so that one lookup in the first also
 * reaches the second. The expander keeps no variables between calls; its one field is the function
 * that finds the namespaces. InstallOptionStringExpand hands the options service a factory for
 * such expanders and has to run before the service can expand anything through this class.
 */
#include "core/variables/option_string_expand.h"

#include "core/base/exceptions.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/base/string_list.h"
#include "core/base/type_info.h"
#include "core/variables/expression_expander.h"
#include "core/variables/global_namespace_manager.h"

namespace taskelo {

TOptionStringExpand::TOptionStringExpand(TGlobalNamespaces globals) : FGlobals(std::move(globals)) {}

std::pair<IVariableNameSpacePtr, IVariableNameSpacePtr> TOptionStringExpand::Clones() const {
  TASKELO_ASSERT(static_cast<bool>(FGlobals), u"TOptionStringExpand needs the global namespaces");
  // Asked for on every call, so the copies show the globals as they are now and not as they were
  // when the expander was made.
  auto [system, environment] = FGlobals();
  TASKELO_ASSERT(system && environment, u"TOptionStringExpand needs the global namespaces");
  IVariableNameSpacePtr systemClone = system->ThreadSafeClone();
  IVariableNameSpacePtr environmentClone = environment->ThreadSafeClone();
  // Set on the copies only; the shared namespaces keep the parents they have.
  systemClone->SetParentNamespace(environmentClone);
  return {systemClone, environmentClone};
}

String TOptionStringExpand::ExpandString(const String& value, bool raiseExceptions) {
  if (value.empty()) return String();
  const auto clones = Clones();
  return TExpressionExpander::ExpandExpression(nullptr, clones.first, value, raiseExceptions);
}

String TOptionStringExpand::ExpandStringWithDefaultValues(const String& value, bool raiseExceptions) {
  // Empty text takes the full road here, unlike in ExpandString, so the namespaces must be
  // available for it too.
  const auto clones = Clones();
  return TExpressionExpander::ExpandExpressionDefault(nullptr, clones.first, value, raiseExceptions);
}

void TOptionStringExpand::GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes updatableScopes,
                                           bool includeTypeInfo, TVariableTypes typeFilter) {
  // The system variables are the program's own: not among those a user may update.
  if (updatableScopes.IsEmpty()) updatableScopes = TVariableScopes{vtLocal, vtParameters, vtProject, vtEnvironment};
  const auto clones = Clones();
  for (const IVariablePtr& variable : clones.first->AllVariables(TVariableScopes())) {
    const bool typeOk = typeFilter.IsEmpty() || typeFilter.Contains(variable->GetVariableType());
    if (!typeOk) continue;
    // A macro's value comes from its expression and TCustomVariable ignores stores into one, so a
    // macro is not offered as updatable. Without updatableOnly neither test applies and system
    // variables are listed as well.
    if (updatableOnly && (!updatableScopes.Contains(variable->GetVariableScope()) || variable->GetIsMacro())) continue;
    String line = variable->GetName();
    if (includeTypeInfo) line += u"=" + TypeInfoOf<TVariableType>().GetEnumName(variable->GetVariableType());
    // Lines are appended; what the caller's list already held stays.
    list.Add(line);
  }
}

void TOptionStringExpand::GetVariablesNameDefaultValuePairs(TStringList& list) {
  TStringList pairs;
  pairs.SetSorted(true);
  // Duplicates are judged by the whole line: the same name with two different defaults gives two
  // lines.
  pairs.SetDuplicates(dupIgnore);
  const auto clones = Clones();
  for (const IVariablePtr& variable : clones.first->AllVariables(TVariableScopes()))
    pairs.Add(variable->GetName() + u"=" + variable->GetDefaultValue());
  list.Assign(pairs);
}

void InstallOptionStringExpand(TOptionStringExpand::TGlobalNamespaces globals) {
  if (!globals) {
    SetOptionStringExpandFactory(nullptr);
    return;
  }
  // The factory holds its own copy of the function, and each request gets a new expander.
  SetOptionStringExpandFactory([globals]() -> IStringExpandPtr { return std::make_shared<TOptionStringExpand>(globals); });
}

void InstallOptionStringExpand() {
  InstallOptionStringExpand([] {
    // The manager is looked up when an expansion runs, not at installation, so installing does not
    // create it.
    auto manager = TCoreGlobalVariableNamespaceManager::Service();
    return std::make_pair(manager->GetSystemVariableNamespace(), manager->GetEnvironmentVariableNamespace());
  });
}

}  // namespace taskelo
