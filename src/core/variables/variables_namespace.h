// Variable namespaces: named, scoped sets of variables with an optional parent.
//
// Namespaces form chains from the innermost (an action group's locals, a target's parameters)
// out to the project, the application and the environment; a name is looked up in the namespace
// itself first and then outwards, so an inner variable hides an outer one of the same name.
// A namespace gives its variables their expander, resets them in the order their defaults
// depend on each other, posts a change message for every value change, and can be copied for
// another thread.
//
// Ownership: a namespace holds its variables strongly and its parent and project weakly; a
// variable holds its namespace weakly.
//
// Locking: each namespace has one re-entrant critical section guarding its own dictionary.
// Along a lookup chain locks are taken inner before outer; a namespace never holds its lock
// while it posts a message.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/base/sync.h"
#include "core/serialization/serialization_common.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

class IMessageChannel;

// What expands a text against a namespace and its project: installed once by the expression
// layer (its ExpandExpression and ExpandExpressionDefault entries). Until one is installed a
// namespace's expander leaves texts as they are.
using TNamespaceExpressionExpander =
    std::function<String(bool useDefaults, const IVariableNameSpacePtr& nameSpace, const IInterfacePtr& project,
                         const IVariableAntiRecursionPtr& antiRecursion, const String& value, bool raiseExceptions)>;

class TVariableNamespace : public TSerializableObject, public virtual IVariableNameSpace, public virtual IUniqueChildNames {
  TASKELO_META_CLASS(TVariableNamespace, TSerializableObject)

  TVariableNamespace();
  ~TVariableNamespace() override;

  // Serialization: the children are the variables in name order; a variable read as a child is
  // added with AddVariable.
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  // A variable is kept by its name, whatever its letter case: a later one replaces it.
  String GetChildName(const ISerializablePtr& child) const override;

  String GetID() const override;
  void SetMessageChannel(const std::shared_ptr<IMessageChannel>& value) override;
  std::shared_ptr<IMessageChannel> GetMessageChannel() override;
  int GetCount() override;
  TVariableType GetVariableType(const String& variableName) override;
  String GetName() const override;
  void SetName(const String& value) override;
  TVariableScope GetNameSpaceScope() const override;
  void SetNameSpaceScope(TVariableScope value) override;
  IVariableNameSpacePtr GetParentNamespace() override;
  // Refuses (assertion "Variable Namespace assigned as it's own parent!") a parent whose chain
  // already holds this namespace.
  void SetParentNamespace(const IVariableNameSpacePtr& value) override;
  IVariableNameSpacePtr GetRootVariableNamespace() override;
  void GetVariableGroupNames(TStringList& AList) override;
  bool TryFindOverridden(const IVariablePtr& variable, IVariablePtr& overriddenVariable) override;
  bool TryResolveVariable(const String& name, IVariablePtr& value) override;
  bool TryResolveVariable(const String& nameSpace, const String& name, IVariablePtr& value) override;
  IVariablePtr ResolveVariable(const String& name) override;
  IVariablePtr ResolveVariable(const String& nameSpace, const String& name) override;
  IVariablePtr ResolveVariable(TVariableScope scope, const String& name) override;
  IVariableNameSpacePtr ResolveNamespace(const String& name) override;
  IVariableNameSpacePtr ResolveNamespace(TVariableScope scope) override;
  bool TryResolveNamespace(const String& name, IVariableNameSpacePtr& nameSpace) override;
  IVariablePtr GetVariable(const String& name) override;
  bool ContainsVariable(const String& name) override;
  bool IsVariableDefined(const String& name) override;
  bool IsVariableOverriding(const String& name) override;
  bool IsVariableOverridden(const IVariableNameSpacePtr& rootNS, const String& name) override;
  void RemoveVariable(const String& variableName) override;
  Variant GetVariableValue(const String& variableName) override;
  void SetVariableValue(const String& variableName, const Variant& Value) override;
  // SetVariableValue for a variable the caller has looked up from this namespace already: the
  // same change, its message and the macros' refresh, without a second look-up.
  void SetResolvedVariableValue(const IVariablePtr& variable, const Variant& value);
  void AppendToVariable(const String& variableName, const String& separator, const Variant& value) override;
  bool CanConvertToString(const String& variableName) override;
  IVariableNameSpacePtr ThreadSafeClone() override;
  IVariableNameSpacePtr Copy() override;
  std::vector<IVariablePtr> AllVariables(TVariableScopes scopeFilter) override;
  std::vector<IVariablePtr> Variables() override;
  IVariablePtr AddVariable(const String& AName, const String& AGroupName, TVariableType AType,
                           const String& AFormatString, const String& ADefaultValue, bool makeEnv, bool isMacro,
                           bool isPersistent, const String& XMLID, const String& Comment) override;
  void AddVariable(const IVariablePtr& AVariable) override;
  IVariablePtr InsertProxyOf(const IVariablePtr& AVariableToProxy, TVariableScope AOverrideScope) override;
  void RemoveProxies() override;
  void AddSystemVariable(const String& AName, const String& AGroupName, TVariableType AType,
                         const String& ADefaultValue, const String& AComment) override;
  void AddSystemVariable(const String& AName, const String& ADefaultValue, const String& AComment) override;
  void Lock() override;
  void Unlock() override;
  void Clear() override;
  void ResetVariables(const TVariableExpanderFunc& expandExpressionFunc, const IVariableAntiRecursionPtr& antiRecursion,
                      bool raiseExceptions, TVariableScopes scopeFilter, bool thisNameSpaceOnly) override;
  void ResetNonProxyVariables(const TVariableExpanderFunc& expandExpressionFunc,
                              const IVariableAntiRecursionPtr& antiRecursion, bool raiseExceptions,
                              TVariableScopes scopeFilter, bool thisNameSpaceOnly) override;
  IInterfacePtr GetProject() override;
  // Raises "[IZBProject] passed to TWeakReference was nil" when the argument is not a project.
  void SetProject(const IInterfacePtr& project) override;
  void Assign(const IVariableNameSpacePtr& value) override;

  // The expander given to every variable of this namespace: it expands with THIS namespace and
  // its project (the namespace argument is not used). It holds the namespace weakly.
  TVariableExpanderFunc ExpandExpressionFunc();

  static void SetExpressionExpander(TNamespaceExpressionExpander expander);

  // The references of a default text: the texts between pairs of percent signs ("%%" is an
  // escaped sign); a sign without a partner adds nothing.
  static void BuildVariableDependancyList(const String& text, std::vector<String>& list);
  // The legacy form of a reference, a dollar sign and the name in parentheses, rewritten to the
  // percent form; "$$(" stands for a literal "$(". With raiseExceptions an unterminated
  // reference raises EVariableException "Missing end ) after : " + the next 20 characters.
  static String ConvertDollarReferences(const String& text, bool raiseExceptions);

 protected:
  virtual IVariableNameSpacePtr DoThreadSafeClone();

 private:
  void DoResetVariables(const TVariableExpanderFunc& expander, const IVariableAntiRecursionPtr& antiRecursion,
                        bool raiseExceptions, TVariableScopes scopeFilter, bool thisNameSpaceOnly, bool includeProxies);
  String DescribeCycle(const String& first, const std::unordered_set<String>& chain);
  void SendChange(const std::shared_ptr<IMessageChannel>& channel, const IVariablePtr& variable, const Variant& value,
                  bool isReset);
  void RefreshDependentMacros(const std::shared_ptr<IMessageChannel>& channel);
  // A variable's new value, said on the channel (masked for a password), then the macros' refresh.
  void AnnounceChange(const IVariablePtr& variable, const Variant& value);
  IVariablePtr OwnVariable(const String& name);

  // Constant after construction.
  const String FID;

  // Guarded by FLinkLock: read on every lookup that climbs to the parent, so a plain mutex.
  mutable std::mutex FLinkLock;
  String FName;
  // Written under FLock and FLinkLock both, read under either: a lookup that misses here
  // reads it under FLock with the dictionary, in the one lock it takes per namespace.
  std::weak_ptr<IVariableNameSpace> FParentNamespace;
  std::shared_ptr<IMessageChannel> FMessageChannel;
  TVariableScope FNameSpaceScope = vtLocal;
  std::weak_ptr<IZBProject> FProject;

  // The own variables by name, compared without regard to ASCII case (a lookup needs no
  // lower-cased copy); guarded by FLock.
  std::unordered_map<String, IVariablePtr, TextHash, TextEqual> FVariables;
  mutable TCriticalSection FLock;
  // The own macro variables in name order, as of MacroLayoutEpoch() FMacroEpoch; guarded by FLock.
  // Shared, so that each change of a value reads it without a copy.
  std::uint64_t FMacroEpoch = 0;
  std::shared_ptr<const std::vector<IVariablePtr>> FMacros;
  std::shared_ptr<const std::vector<IVariablePtr>> OwnMacros();
  // The macros a change of value refreshes, as of MacroLayoutEpoch() FRefreshEpoch (kept only
  // when the whole chain is of this kind); guarded by FLock.
  std::uint64_t FRefreshEpoch = 0;
  std::shared_ptr<const std::vector<IVariablePtr>> FRefreshMacros;
};

// Start-up registration: TVariableNamespace with the serialization registry ("variables", old
// class name "TZBVariablesCollection") and for IVariableNameSpace (transient); installs the
// expression expander as the namespaces' expander (RegisterExpressionExpander).
void RegisterVariableNamespaceTypes();

}  // namespace taskelo
