// IStringExpand: a text expander with the variables it can see. Every action implements it
// (against its project and namespaces), and the options framework has one over the global
// variables only. Editors and browse helpers take one to expand the names they show.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/types.h"

namespace taskelo {

class TStringList;

class IStringExpand : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IStringExpand)
  TASKELO_INTERFACE_GUID("{754CCC8C-5B0E-4EB5-B399-2EADDD7ED32E}")
  // The text with its variable references and expressions expanded.
  virtual String ExpandString(const String& value, bool raiseExceptions) = 0;
  // The same, reading the referenced variables' default values.
  virtual String ExpandStringWithDefaultValues(const String& value, bool raiseExceptions) = 0;
  // Appends the names of the visible variables. With updatableOnly, only those whose scope is
  // in updatableScopes (empty: local, parameters, project, environment) and that are not
  // macros; typeFilter (when not empty) keeps those of the listed types; includeTypeInfo
  // adds "=" and the type name.
  virtual void GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes updatableScopes,
                                bool includeTypeInfo, TVariableTypes typeFilter) = 0;
  // name=default value lines of the visible variables.
  virtual void GetVariablesNameDefaultValuePairs(TStringList& list) = 0;
};
using IStringExpandPtr = std::shared_ptr<IStringExpand>;

}  // namespace taskelo
