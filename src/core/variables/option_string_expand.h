// TOptionStringExpand: the string expander of the settings framework. It sees the global
// variables only (the Application namespace over the Environment namespace) and no project, so
// settings such as folders may hold references like %TEMP% or %TASKELODIR%.
//
// Every call works on thread-safe clones of the two global namespaces, the Environment clone
// made the parent of the Application clone: an expansion never changes the global variables
// and may run while other threads use them.
#pragma once

#include <functional>
#include <utility>

#include "core/foundation/services/string_expand.h"
#include "core/base/weak_reference.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

class TOptionStringExpand : public TInterfacedObject, public virtual IStringExpand {
 public:
  // The global namespaces: first the Application (system) namespace, second the Environment one.
  using TGlobalNamespaces = std::function<std::pair<IVariableNameSpacePtr, IVariableNameSpacePtr>()>;
  explicit TOptionStringExpand(TGlobalNamespaces globals);

  // Empty text gives empty text.
  String ExpandString(const String& value, bool raiseExceptions) override;
  String ExpandStringWithDefaultValues(const String& value, bool raiseExceptions) override;
  void GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes updatableScopes, bool includeTypeInfo,
                        TVariableTypes typeFilter) override;
  // Sorted, duplicates ignored.
  void GetVariablesNameDefaultValuePairs(TStringList& list) override;

 private:
  // The Application clone, and the Environment clone made its parent. A parent link is weak:
  // the caller keeps the pair while it works.
  std::pair<IVariableNameSpacePtr, IVariableNameSpacePtr> Clones() const;
  const TGlobalNamespaces FGlobals;
};

// Makes TOptionStringExpand the options service's string expander (CreateStringExpand) over the
// namespaces that globals gives (empty: no expander).
void InstallOptionStringExpand(TOptionStringExpand::TGlobalNamespaces globals);
// The same over the process's global namespaces (the global namespace manager); the options
// service's start-up step calls it.
void InstallOptionStringExpand();

}  // namespace taskelo
