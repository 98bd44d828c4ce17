// Include Project loads another project file into an application instance of its own, below the
// calling instance (it shares the caller's channels), passes variables and action-list parameters
// into it, runs one of its action lists on the calling thread under the caller's stepper, and
// afterwards copies error counts, out variables and, when the namespace is shared, the variables
// the included run defined back into the caller.
//
// A project never includes itself, directly or through other includes: the canonical path of the
// file is compared with every project up the chain of including instances.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/actions/action.h"
#include "core/base/string_list.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

class ITargetDependencyRunner;
class ITargetParamValueList;
class IZBApplicationInstance;
class ITarget;

// One value the include passes: to a parameter of the action list it runs, or else to a variable
// of the included project; the out variable receives the parameter's value after the run.
class IProjectParameter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectParameter)
  virtual void Assign(const std::shared_ptr<IProjectParameter>& other) = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  // The value; an empty value with legacy lines is the lines' text without the last line break.
  virtual String GetValue() const = 0;
  virtual void SetValue(const String& value) = 0;
  virtual String GetOutVariableName() const = 0;
  virtual void SetOutVariableName(const String& value) = 0;
};
using IProjectParameterPtr = std::shared_ptr<IProjectParameter>;

class IProjectParameterCollection : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectParameterCollection)
  // Null for an index out of range.
  virtual IProjectParameterPtr GetParamByIndex(int index) const = 0;
  virtual void SetParamByIndex(int index, const IProjectParameterPtr& param) = 0;
  virtual void Add(const IProjectParameterPtr& param) = 0;
  virtual IProjectParameterPtr Add(const String& name, const String& value, const String& outVariableName) = 0;
  virtual void Clear() = 0;
  virtual IInterfacePtr AsObject() = 0;
  virtual int Count() const = 0;
  // Clears, then adds a copy of each parameter of the other collection.
  virtual void Assign(const std::shared_ptr<IProjectParameterCollection>& other) = 0;
};
using IProjectParameterCollectionPtr = std::shared_ptr<IProjectParameterCollection>;

// Serialize name "tprojectparameter".
class TProjectParameter : public TSerializableObject, public virtual IProjectParameter {
  TASKELO_META_CLASS(TProjectParameter, TSerializableObject)
 public:
  void Assign(const IProjectParameterPtr& other) override;
  String GetName() const override;
  void SetName(const String& value) override;
  String GetValue() const override;
  void SetValue(const String& value) override;
  String GetOutVariableName() const override;
  void SetOutVariableName(const String& value) override;
  // The legacy multi-line value of older files (read, never written).
  TStringList GetLegacyValue() const;
  void SetLegacyValue(const TStringList& lines);

 private:
  mutable std::mutex FLock;
  String FName;             // guarded by FLock
  mutable String FValue;    // guarded by FLock; takes the legacy lines' text on first read
  TStringList FLegacyValue;  // guarded by FLock
  String FOutVariableName;  // guarded by FLock
};

// Serialize name "tprojectparametercollection"; its children are its parameters, in order.
class TProjectParameterCollection : public TSerializableObject, public virtual IProjectParameterCollection {
  TASKELO_META_CLASS(TProjectParameterCollection, TSerializableObject)
 public:
  IProjectParameterPtr GetParamByIndex(int index) const override;
  void SetParamByIndex(int index, const IProjectParameterPtr& param) override;
  void Add(const IProjectParameterPtr& param) override;
  IProjectParameterPtr Add(const String& name, const String& value, const String& outVariableName) override;
  void Clear() override;
  IInterfacePtr AsObject() override { return SharedThis<IInterface>(); }
  int Count() const override;
  void Assign(const IProjectParameterCollectionPtr& other) override;
  std::vector<IProjectParameterPtr> ToList() const;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

 private:
  mutable std::mutex FLock;
  std::vector<IProjectParameterPtr> FList;  // guarded by FLock
};

class TIncludeProjectAction : public TZBAction,
                              public virtual IZBIncludeProjectAction,
                              public virtual IActionRenameVariableReferences,
                              public virtual IActionSearchInternals {
  TASKELO_META_CLASS(TIncludeProjectAction, TZBAction)
 public:
  TIncludeProjectAction();
  TZBActionType GetActionType() const override { return atIncludeProjectAction; }
  bool CanRunUnderAsync() const override { return true; }
  String GetFormattedDescription() const override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"IncludeZBProject.html"; }
  int GetHelpTopicID() const override { return 501; }

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;

  // ProjectFile expanded without raising.
  String GetProjectFileName() const override;
  IProjectParameterCollectionPtr GetParams() const;
  void SetParams(const IProjectParameterCollectionPtr& value);
  // "name=value" lines: a line with "=" adds a parameter, a line without one becomes the value of
  // the last parameter. The getter gives one such line per parameter.
  TStringList GetParametersList() const;
  void SetParameters(const TStringList& lines);
  String GetErrors() const override;
  String GetErrorActionDescription() override;

  // renames: "old=new" lines, over parameter names, values ("%old%", "$(old)") and out variables.
  void RenameVariableReference(const TStringList& renames) override;
  void DoInternalSearch(const TSearchTestStringFunc& test, const TSearchRegisterResultProc& registerResult) override;
  void DoInternalReplace(const String& oldText, const String& newText, bool matchCase) override;

  void StopSignalled() override;
  void TerminateAction() override;

  String FProjectFile;
  bool FShareHostVariableNameSpace = true;
  String FRunActionList;
  bool FFailIfUndefinedVars = false;
  bool FLogParameters = false;

 protected:
  bool Execute() override;

 private:
  using TIdPairs = std::vector<std::pair<String, String>>;
  // Refuses a file that is the caller's own project or that of any project including it.
  bool IsIncludedByChain(const String& file, const std::shared_ptr<IZBApplicationInstance>& caller) const;
  // Gives the included lists new IDs (forward) or their old ones back, fixing every reference.
  void RenumberActionLists(const std::shared_ptr<IZBProject>& project, bool forward, TIdPairs& pairs);
  bool GetIncludedProjectParameters(const std::shared_ptr<IZBProject>& project,
                                    const std::shared_ptr<ITargetParamValueList>& listValues,
                                    const IProjectParameterCollectionPtr& projectValues);
  bool SetParameterVariables(const IVariableNameSpacePtr& nameSpace, const IProjectParameterCollectionPtr& values);
  bool StartRunner(const std::shared_ptr<IZBApplicationInstance>& app,
                   const std::shared_ptr<ITargetDependencyRunner>& runner,
                   const std::shared_ptr<ITargetParamValueList>& listValues, std::shared_ptr<ITarget>& target);
  bool UpdateOutputVariables(const std::shared_ptr<ITarget>& target, const IProjectParameterCollectionPtr& values);
  void SetErrorsInfo(const String& errors, const String& errorActionDescription);

  mutable std::mutex FLock;
  IProjectParameterCollectionPtr FParams;                // guarded by FLock
  std::shared_ptr<ITargetDependencyRunner> FRunner;     // guarded by FLock
  String FErrors;                                       // guarded by FLock
  String FErrorActionDescription;                       // guarded by FLock
};

}  // namespace taskelo
