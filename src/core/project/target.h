// Targets (action lists): a named tree of actions under a root action, with declared parameters
// and dependencies on other targets; the project's collection of them; a declared parameter and
// the parameter namespace of a target.
//
// A target is known by its target ID (by default its object ID); lists, dependencies and Run
// Action List actions name it by that. The engine can put a run-time clone in the place of a
// target (PushTarget) and take it out again (PopTarget); while a clone is pushed, writers still
// write the target it replaced.
#pragma once

#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/sync.h"
#include "core/project/project_interfaces.h"
#include "core/variables/variable.h"
#include "core/variables/variables_namespace.h"

namespace taskelo {

class TTargetParameter : public TCustomVariable, public virtual ITargetParameter {
  TASKELO_META_CLASS(TTargetParameter, TCustomVariable)

  TTargetParameter();
  TTargetParameter(const TTargetParameter& source);

  TVariableScope GetVariableScope() const override { return vtParameters; }
  // The scope of a parameter is always vtParameters.
  void SetVariableScope(TVariableScope value) override;
  IVariablePtr Clone() override;

  TTargetParamType GetParamType() override { return FParamType; }
  // Also sets the variable type that matches the parameter type.
  void SetParamType(TTargetParamType value) override;
  String GetReturnValueToVariable() override { return FReturnValueTo; }
  void SetReturnValueToVariable(const String& value) override { FReturnValueTo = value; }
  int GetDisplayOrder() override { return FDisplayOrder; }
  void SetDisplayOrder(int value) override { FDisplayOrder = value; }

  TTargetParamType FParamType = paString;
  String FReturnValueTo;
  int FDisplayOrder = 0;
};

class TTargetParametersCollection : public TVariableNamespace, public virtual ITargetParametersCollection {
  TASKELO_META_CLASS(TTargetParametersCollection, TVariableNamespace)

  TTargetParametersCollection();
  ~TTargetParametersCollection() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

  ITargetParameterPtr AddNewParameter(const String& AName) override;
  void AddExistingParameter(const ITargetParameterPtr& value) override;
  void RemoveParam(const ITargetParameterPtr& value) override;
  ITargetParameterPtr GetParamByName(const String& name) override;
  std::vector<ITargetParameterPtr> ToList() override;
  ITargetParametersCollectionPtr Clone() override;

 protected:
  IVariableNameSpacePtr DoThreadSafeClone() override;
};

class TTarget : public TSerializableObject, public virtual ITarget {
  TASKELO_META_CLASS(TTarget, TSerializableObject)

  TTarget();
  ~TTarget() override;

  // The run-time clone: the action tree (new IDs), dependencies and parameters are copied under
  // the source's monitor; the clone keeps the source's target ID and lives under newRoot.
  static std::shared_ptr<TTarget> NewClone(TTarget& source, const ISerializablePtr& newRoot,
                                           const IVariableNameSpacePtr& variableNS);
  static std::shared_ptr<TTarget> CreatePseudoTarget(const String& ATargetID,
                                                     const IVariableNameSpacePtr& variableNamespace);

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;

  String GetID() override { return GetObjectID(); }
  void SetID(const String& value) override { SetObjectID(value); }
  String GetTargetID() override;
  void SetTargetID(const String& value) override;
  String GetListName() override;
  void SetListName(const String& value) override;
  IActionNodePtr GetRootAction() override;
  bool GetIsMain() override { return FIsMain; }
  void SetIsMain(bool value) override { FIsMain = value; }
  bool ValidateActionList(const IInterfacePtr& AAplicationInstance,
                          const std::shared_ptr<IZBActionValidateErrorList>& AErrorList) override;
  int GetRunInstance() override { return FRunInstance; }
  void SetRunInstance(int value) override { FRunInstance = value; }
  void IncRunInstance() override { ++FRunInstance; }
  void Reset() override;
  bool GetIsPseudoActionList() override { return FIsPseudo; }
  bool GetIsIncluded() override { return FIsIncluded; }
  void SetIsIncluded(bool value) override { FIsIncluded = value; }
  ITargetPtr Clone(const ISerializablePtr& newRoot, const IVariableNameSpacePtr& variableNS) override;
  std::shared_ptr<ITargetDependencies> GetDependencies() override { return FDependencies; }
  TTargetState GetStatus() override { return FStatus; }
  void SetStatus(TTargetState value) override { FStatus = value; }
  int GetActionCount() override;
  String GetParentID() override { return FParentID; }
  void SetParentID(const String& value) override { FParentID = value; }
  String GetParentInstanceID() override { return FParentInstanceID; }
  void SetParentInstanceID(const String& value) override { FParentInstanceID = value; }
  void ReloadAllCustomActionsFromPackageDefs() override;
  ITargetParametersCollectionPtr GetParameters() override { return FParameters; }
  bool HasActions() override;
  IActionNodePtr FindActionByID(const String& AActionID) override;
  IActionNodePtr FindActionByOriginalID(const String& AActionID) override;
  IActionNodePtr FindActionByDescription(const String& ADescription) override;
  void GenerateNewID() override;
  void SetProject(const IZBProjectPtr& value) override;
  void Clear() override;

  bool GetIsFailure() const { return FIsFailure; }
  void SetIsFailure(bool value) { FIsFailure = value; }

  // Persisted views.
  String PersistedTargetID() const;
  void SetPersistedTargetID(const String& value);
  const String& PersistedName() const { return FName; }
  void SetPersistedName(const String& value) { FName = value; }

 private:
  void AttachRootNamespace();
  IActionNodePtr FindAction(const std::function<bool(const IActionNodePtr&)>& match);

  // Written under Monitor() and FTargetIDLock, read under FTargetIDLock alone: every record a
  // run posts reads it, and the monitor costs two lock round trips where a leaf lock costs one.
  mutable std::mutex FTargetIDLock;
  String FTargetID;
  ISerializablePtr FProxy;
  IRootActionNodePtr FRootAction;
  IActionNodePtr FOldRoot;
  String FName;
  bool FIsMain = false;
  bool FIsFailure = false;
  TTargetState FStatus = asStopped;
  String FParentID;
  String FParentInstanceID;
  ITargetParametersCollectionPtr FParameters;
  int FRunInstance = 0;
  bool FIsPseudo = false;
  bool FIsIncluded = false;
  std::shared_ptr<ITargetDependencies> FDependencies;
};

class TTargetCollection : public TSerializableObject, public virtual ITargetCollection {
  TASKELO_META_CLASS(TTargetCollection, TSerializableObject)

  TTargetCollection() = default;
  ~TTargetCollection() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

  ITargetPtr AddNewActionList(const String& AName) override;
  void Insert(const ITargetPtr& value, int index) override;
  void Add(const ITargetPtr& value) override;
  void RemoveActionList(const ITargetPtr& value) override;
  int GetCount() override;
  ITargetPtr GetListByIndex(int index) override;
  ITargetPtr GetListByName(const String& name) override;
  ITargetPtr GetListByTargetID(const String& id) override;
  ITargetPtr GetStartActionList() override;
  void Swap(int index1, int index2) override;
  void Reset() override;
  void SetProject(const IZBProjectPtr& value) override;
  void FixUpIds() override;
  void PushTarget(const ITargetPtr& target) override;
  void PopTarget(const ITargetPtr& target) override;

 private:
  struct TEntry {
    String key;  // the target ID the entry is found by
    ITargetPtr target;
  };
  void ClearTargets();
  // The first entry whose key is id (case ignored), through the index; -1 when there is none.
  int IndexOfKey(const String& id) const;
  // Every change of the entries' set, order or keys makes the index stale; the next look-up
  // rebuilds it. (A run looks lists up by ID at every dependency: a scan would make a chain of
  // N lists cost N squared.)
  void KeysChanged() { FKeyIndexValid = false; }

  // Guarded by FLock: the engine pushes and pops from run threads.
  mutable TCriticalSection FLock;
  std::vector<TEntry> FList;
  mutable std::unordered_map<String, int, TextHash, TextEqual> FKeyIndex;  // key to position in FList
  mutable bool FKeyIndexValid = false;
  // Per target ID, the targets replaced by pushes, oldest first: the first is the project's own.
  std::map<String, std::vector<ITargetPtr>> FPushedTargets;
  std::weak_ptr<IZBProject> FProject;
};

// Start-up registration: the four classes with the serialization registry, the old parameter
// type name, and ITargetCollection / ITarget with the service registry (transient).
void RegisterTargetTypes();

}  // namespace taskelo
