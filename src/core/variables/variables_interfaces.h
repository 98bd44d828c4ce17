// The interfaces of the variable layer: a variable (IVariable), the namespace that owns it
// (IVariableNameSpace) and the expander function a namespace gives its variables. The project
// that owns a namespace is seen through IZBProject (its variables and the cipher of its secrets).
//
// Names of variables are case-insensitive; namespaces key them in lower case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/interface.h"
#include "core/foundation/services/project_interface.h"
#include "core/base/types.h"
#include "core/base/secrets/crypto.h"
#include "core/base/variant.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_exceptions.h"

namespace taskelo {

class IVariable;
class IVariableNameSpace;
class IMessageChannel;
class TStringList;
using IVariablePtr = std::shared_ptr<IVariable>;
using IVariableNameSpacePtr = std::shared_ptr<IVariableNameSpace>;

// Expands a text against a namespace. useDefaults true makes references read the referenced
// variables' default values instead of their current values. An empty function leaves the text
// as it is.
using TVariableExpanderFunc =
    std::function<String(bool useDefaults, const IVariableNameSpacePtr& variableNameSpace,
                         const IVariableAntiRecursionPtr& antiRecursion, const String& value, bool raiseExceptions)>;

// A named value holding a default text, from which Reset computes the current value. Adding it to
// a TVariableNamespace overwrites its scope, expander, owning namespace and namespace name, so
// values given to those setters earlier are lost.
class IVariable : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariable)
  TASKELO_INTERFACE_GUID("{18417AFA-4066-41BA-A71C-F51F8429E329}")
  virtual String GetName() const = 0;
  // Give the name before adding the variable to a namespace: TVariableNamespace::AddVariable takes
  // its lower-case key from GetName at that moment.
  virtual void SetName(const String& value) = 0;
  virtual String GetGroupName() const = 0;
  virtual void SetGroupName(const String& value) = 0;
  virtual String GetDefaultValue() const = 0;
  virtual void SetDefaultValue(const String& value) = 0;
  virtual TVariableScope GetVariableScope() const = 0;
  virtual void SetVariableScope(TVariableScope value) = 0;
  virtual Variant GetAsVariant() = 0;
  virtual void SetAsVariant(const Variant& value) = 0;
  virtual bool GetMakeEnv() const = 0;
  virtual void SetMakeEnv(bool value) = 0;
  // The namespace lists the variables with this flag and, after a value in reach changes, reads
  // them again and announces what they give.
  virtual bool GetIsMacro() const = 0;
  virtual void SetIsMacro(bool value) = 0;
  virtual bool GetIsPersistent() const = 0;
  virtual void SetIsPersistent(bool value) = 0;
  // For a password the namespace announces a mask in place of the value, both on a change and on a
  // reset.
  virtual bool GetIsPassword() const = 0;
  virtual bool GetCanonicalizePath() const = 0;
  virtual void SetCanonicalizePath(bool value) = 0;
  // Computes the current value from the default value.
  virtual void Reset(const TVariableExpanderFunc& expandExpressionFunc, const IVariableAntiRecursionPtr& antiRecursion,
                     bool raiseExcptions) = 0;
  // The same with the stored expander, a new stack and raising on.
  virtual void Reset() = 0;
  virtual std::uint16_t GetVariantType() const = 0;
  virtual IVariablePtr Clone() = 0;
  virtual bool CanConvertToString() const = 0;
  virtual String GetComment() const = 0;
  virtual void SetComment(const String& value) = 0;
  virtual TVariableType GetVariableType() const = 0;
  virtual void SetVariableType(TVariableType value) = 0;
  virtual String GetFormatString() const = 0;
  virtual void SetFormatString(const String& value) = 0;
  // The NAME of the owning namespace, used in the full name.
  virtual void SetNamespace(const String& value) = 0;
  // Namespace name, ".", variable name.
  virtual String GetFullName() const = 0;
  virtual String GetAsString(const TVariableExpanderFunc& variableExpanderFunc,
                             const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) = 0;
  virtual Variant GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                               const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) = 0;
  virtual String GetAsString(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) = 0;
  virtual Variant GetAsVariant(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) = 0;
  virtual String GetAsString() = 0;
  virtual void SetAsString(const String& value) = 0;
  virtual void SetVariableNamespace(const IVariableNameSpacePtr& value) = 0;
  // TVariableNamespace passes a function that refers to the namespace weakly, and an empty one
  // when RemoveProxies takes a proxy out.
  virtual void SetExpander(const TVariableExpanderFunc& value) = 0;
  // Decides which variables RemoveProxies erases and which ones ResetNonProxyVariables skips.
  virtual bool GetIsProxy() const = 0;
  // "Variant", "String", "Integer", "Double", "DateTime", "Boolean" or "Password".
  virtual String GetVariableTypeName() const = 0;
};

// A dictionary of variables linked to a parent namespace, so that namespaces form a chain from
// inner to outer. The Resolve methods climb that chain and the first match wins; GetVariable,
// ContainsVariable, GetCount and Variables look at one namespace only.
class IVariableNameSpace : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariableNameSpace)
  TASKELO_INTERFACE_GUID("{9E18C857-2B6C-4693-9414-E255D3FC813A}")
  virtual String GetID() const = 0;
  virtual void SetMessageChannel(const std::shared_ptr<IMessageChannel>& value) = 0;
  // The own channel, else the parent's; null when none.
  virtual std::shared_ptr<IMessageChannel> GetMessageChannel() = 0;
  virtual int GetCount() = 0;
  virtual TVariableType GetVariableType(const String& variableName) = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual TVariableScope GetNameSpaceScope() const = 0;
  virtual void SetNameSpaceScope(TVariableScope value) = 0;
  // Null at the outer end of the chain, and also once the parent has been destroyed, since the
  // link does not own it.
  virtual IVariableNameSpacePtr GetParentNamespace() = 0;
  virtual void SetParentNamespace(const IVariableNameSpacePtr& value) = 0;
  virtual IVariableNameSpacePtr GetRootVariableNamespace() = 0;
  virtual void GetVariableGroupNames(TStringList& AList) = 0;
  // Finds the variable of the same name that the innermost holder, counted from here outwards,
  // hides; false with a null result when nothing further out has the name.
  virtual bool TryFindOverridden(const IVariablePtr& variable, IVariablePtr& overriddenVariable) = 0;
  virtual bool TryResolveVariable(const String& name, IVariablePtr& value) = 0;
  virtual bool TryResolveVariable(const String& nameSpace, const String& name, IVariablePtr& value) = 0;
  virtual IVariablePtr ResolveVariable(const String& name) = 0;
  // The name is sought in the named namespace and then further out, so the variable returned may
  // belong to an outer one.
  virtual IVariablePtr ResolveVariable(const String& nameSpace, const String& name) = 0;
  virtual IVariablePtr ResolveVariable(TVariableScope scope, const String& name) = 0;
  virtual IVariableNameSpacePtr ResolveNamespace(const String& name) = 0;
  virtual IVariableNameSpacePtr ResolveNamespace(TVariableScope scope) = 0;
  virtual bool TryResolveNamespace(const String& name, IVariableNameSpacePtr& nameSpace) = 0;
  virtual IVariablePtr GetVariable(const String& name) = 0;
  virtual bool ContainsVariable(const String& name) = 0;
  virtual bool IsVariableDefined(const String& name) = 0;
  virtual bool IsVariableOverriding(const String& name) = 0;
  virtual bool IsVariableOverridden(const IVariableNameSpacePtr& rootNS, const String& name) = 0;
  virtual void RemoveVariable(const String& variableName) = 0;
  // Gives an empty text for an unknown name as well as for an Empty or Null value;
  // IsVariableDefined tells these apart.
  virtual Variant GetVariableValue(const String& variableName) = 0;
  // Sets the variable found by climbing the chain, which may sit in an outer namespace. An unknown
  // name is ignored and creates nothing.
  virtual void SetVariableValue(const String& variableName, const Variant& Value) = 0;
  virtual void AppendToVariable(const String& variableName, const String& separator, const Variant& value) = 0;
  virtual bool CanConvertToString(const String& variableName) = 0;
  virtual IVariableNameSpacePtr ThreadSafeClone() = 0;
  virtual IVariableNameSpacePtr Copy() = 0;
  // Here scopeFilter names the scopes to take in, and an empty set means all of them: the reverse
  // of its sense in ResetVariables below.
  virtual std::vector<IVariablePtr> AllVariables(TVariableScopes scopeFilter) = 0;
  virtual std::vector<IVariablePtr> Variables() = 0;
  virtual IVariablePtr AddVariable(const String& AName, const String& AGroupName, TVariableType AType,
                                   const String& AFormatString, const String& ADefaultValue, bool makeEnv, bool isMacro,
                                   bool isPersistent, const String& XMLID, const String& Comment) = 0;
  // An entry with the same name, in any letter case, is replaced.
  virtual void AddVariable(const IVariablePtr& AVariable) = 0;
  // Returns the variable that had to make way for the proxy, or null when there was none.
  virtual IVariablePtr InsertProxyOf(const IVariablePtr& AVariableToProxy, TVariableScope AOverrideScope) = 0;
  virtual void RemoveProxies() = 0;
  virtual void AddSystemVariable(const String& AName, const String& AGroupName, TVariableType AType,
                                 const String& ADefaultValue, const String& AComment) = 0;
  virtual void AddSystemVariable(const String& AName, const String& ADefaultValue, const String& AComment) = 0;
  // Holds other threads off this namespace's dictionary until Unlock, which the same thread must
  // call once for each Lock.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Clear() = 0;
  // scopeFilter names the scopes to leave out; vtSystem is always left out.
  virtual void ResetVariables(const TVariableExpanderFunc& expandExpressionFunc,
                              const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions,
                              TVariableScopes scopeFilter, bool thisNameSpaceOnly) = 0;
  // Takes the same filter as ResetVariables but skips proxies, here and in the parents it climbs
  // to.
  virtual void ResetNonProxyVariables(const TVariableExpanderFunc& expandExpressionFunc,
                                      const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions,
                                      TVariableScopes scopeFilter, bool thisNameSpaceOnly) = 0;
  virtual IInterfacePtr GetProject() = 0;
  // Throws when given null or an object that is not an IZBProject, so a project can be replaced
  // but not cleared.
  virtual void SetProject(const IInterfacePtr& project) = 0;
  // Takes over name, scope, channel and variables; parent and project stay as they were, and null
  // is ignored.
  virtual void Assign(const IVariableNameSpacePtr& value) = 0;
};

}  // namespace taskelo
