// TProjectProxy: the view of a project made for one run of a target (or of a selection of
// actions). It forwards nearly everything to the project it wraps but keeps its own project
// objects: property sets, file sets and XML documents defined during the run live in the proxy
// and go with it, while the project's own objects stay visible behind them. Cloned targets of
// the run take the proxy as their root object. RootProject reaches the wrapped project (which
// may itself be a proxy).
//
// Threads: the proxy adds no lock; its own object list locks itself and the root project may be
// shared by concurrent runs.
#pragma once

#include "core/project/project.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

// Methods fall into two groups: those answered from FProjObjList or the services built on it, and
// those passed unchanged to FProject. Whoever adds a method has to choose, since a forwarded
// setter changes the shared project and its effect outlasts the run.
class TProjectProxy : public TSerializableObject,
                      public virtual IZBProject,
                      public virtual ISerializationCipherSource,
                      public virtual IZBProjectProxy,
                      public virtual IZBProjectObjectOwner,
                      public virtual IZBFileSetService {
  TASKELO_META_CLASS(TProjectProxy, TSerializableObject)

  explicit TProjectProxy(IZBProjectPtr ARootProject);
  ~TProjectProxy() override;

  // Goes one level down only. With a proxy around a proxy, the caller has to repeat the step to
  // reach the innermost project.
  IZBProjectPtr RootProject() override { return FProject; }

  // Own objects.
  std::shared_ptr<IProjectObjectService> GetProjectObjectService() override { return FProjectObjectService; }
  // A new list: the proxy's own objects, then the root project's that no own object hides
  // (same name and category).
  std::shared_ptr<IProjectObjectList> GetProjectObjectList() override;
  // Built over the proxy's own list, with the wrapped project passed along as the owner behind it.
  std::shared_ptr<IPropertySetService> GetPropertySetService() override { return FPropertySetService; }
  std::shared_ptr<IFileSetService> GetFileSetService() override { return FFileSetService; }
  // The proxy is its own file-set API. When one proxy wraps another, the outer one's fallback
  // through FProject->GetFileSetAPI() therefore lands on the inner one's lookups, and the search
  // goes inward level by level.
  std::shared_ptr<IZBFileSetService> GetFileSetAPI() override { return SharedThis<IZBFileSetService>(); }
  // The live list, not a copy: an object added through it shows in the proxy's later lookups,
  // whereas adding to the list from GetProjectObjectList changes only that copy.
  IZBProjectObjectListPrvIntfPtr GetProjObjListPriv() override { return FProjObjList; }
  int GetMyRefCount() override { return GetRefCount(); }
  void ResetProjectObjects() override;
  // Made from MergedObjects, so a root file set hidden by an own object of the same name and
  // category does not take part.
  IZBFileSetListPtr GetFileSetList() override;
  // Asks the own list directly, without building the merged one, and turns to the root project
  // only on a miss. Null when neither has the name.
  IZBFileSetPtr GetFileSetByName(const String& name) override;
  // Gives -1 when neither side knows the name. An index is good only until the merged objects
  // change: one more own object moves the root's entries up by one.
  int GetFileSetIndex(const String& name) override;
  // Uses the numbering of GetFileSetIndex. An index below the merged count is looked up in a
  // freshly merged list; a larger one goes to the root's API less that count.
  IZBFileSetPtr GetFileSetByIndex(int index) override;

  // Forwarded to the root project.
  String GetName() override { return FProject->GetName(); }
  // The setters in this group write through to the wrapped project, so the change is seen by other
  // users of that project and stays after the proxy is gone.
  void SetName(const String& value) override { FProject->SetName(value); }
  String GetFileName() override { return FProject->GetFileName(); }
  void SetFileName(const String& value) override { FProject->SetFileName(value); }
  // The proxy has no modified flag of its own; this pair sets and reads the wrapped project's.
  void SetModified(bool value) override { FProject->SetModified(value); }
  bool GetModified() override { return FProject->GetModified(); }
  void SetIsIncluded(bool value) override { FProject->SetIsIncluded(value); }
  bool GetIsIncluded() override { return FProject->GetIsIncluded(); }
  void SetEditPassword(const String& value) override { FProject->SetEditPassword(value); }
  String GetEditPassword() override { return FProject->GetEditPassword(); }
  // Global scripts are not layered as project objects are: a run gets the wrapped project's
  // scripts, by language here and by position in the overload below.
  IZBProjectGlobalScriptPtr GetProjectGlobalScript(const String& scriptLanguage) override {
    return FProject->GetProjectGlobalScript(scriptLanguage);
  }
  IZBProjectGlobalScriptPtr GetProjectGlobalScript(int index) override {
    return FProject->GetProjectGlobalScript(index);
  }
  int GetProjectGlobalScriptCount() override { return FProject->GetProjectGlobalScriptCount(); }
  std::vector<String> ValidateProjectIDs() override { return FProject->ValidateProjectIDs(); }
  // The proxy stores no action lists. A cloned target, whose root object is the proxy, gets the
  // wrapped project's lists when it asks for them.
  ITargetCollectionPtr GetActionLists() override { return FProject->GetActionLists(); }
  // Variables have no layer of their own here, unlike project objects: two proxies over one
  // project both ask that project for them, so the proxy does not keep their values apart.
  IVariableNameSpacePtr GetVariables() override { return FProject->GetVariables(); }
  IVariableNameSpacePtr GetRuntimeDefinedVariables() override { return FProject->GetRuntimeDefinedVariables(); }
  String GetProjectAuthor() override { return FProject->GetProjectAuthor(); }
  String GetProjectNotes() override { return FProject->GetProjectNotes(); }
  void SetProjectAuthor(const String& value) override { FProject->SetProjectAuthor(value); }
  void SetProjectNotes(const String& value) override { FProject->SetProjectNotes(value); }
  String GetProjectID() override { return FProject->GetProjectID(); }
  void SetProjectID(const String& value) override { FProject->SetProjectID(value); }
  // Reading and writing both go to the project, so the proxy cannot disagree with it about the
  // algorithm.
  TCryptoAlgorithm GetCryptoAlgorithm() override { return FProject->GetCryptoAlgorithm(); }
  void SetCryptoAlgorithm(TCryptoAlgorithm value) override { FProject->SetCryptoAlgorithm(value); }
  void ReloadAllCustomActionsFromPackageDefs() override { FProject->ReloadAllCustomActionsFromPackageDefs(); }
  bool GetProjectHasActions() override { return FProject->GetProjectHasActions(); }
  void ResetBuildStatus() override { FProject->ResetBuildStatus(); }
  // Runs on the wrapped project, and the call hands over nothing of the proxy: objects defined
  // only during the run are not passed to the validation.
  std::shared_ptr<IZBActionValidateErrorList> ValidateProject(
      const std::shared_ptr<IZBApplicationInstance>& app) override {
    return FProject->ValidateProject(app);
  }
  std::shared_ptr<IZBActionValidateErrorList> ValidateSelectedActions(
      const std::shared_ptr<IZBApplicationInstance>& app, const std::vector<IActionNodePtr>& selectedActions,
      bool includeChildActions) override {
    return FProject->ValidateSelectedActions(app, selectedActions, includeChildActions);
  }
  // Acts on the project that concurrent runs may share, so the reset is not confined to the run
  // that asks for it.
  void ResetLocalVariables() override { FProject->ResetLocalVariables(); }
  IProjectDebuggingInfoPtr ProjectDebuggingInfo() override { return FProject->ProjectDebuggingInfo(); }
  IActionNodePtr FindActionByOriginalID(const String& originalID) override {
    return FProject->FindActionByOriginalID(originalID);
  }
  // The variable is handed to the wrapped project and not kept here, so dropping the proxy does
  // not remove it, in contrast to a project object registered during the run.
  void AddRuntimeDefinedVariable(const String& AName, TVariableType AType, const String& AFormatString,
                                 const String& ADefaultValue, bool makeEnv, bool isMacro, bool isPersistent) override {
    FProject->AddRuntimeDefinedVariable(AName, AType, AFormatString, ADefaultValue, makeEnv, isMacro, isPersistent);
  }
  void AddRuntimeDefinedVariable(const IVariablePtr& variable) override {
    FProject->AddRuntimeDefinedVariable(variable);
  }
  // The ProjectInfo calls from here on leave nothing in the proxy. Storing and retrieving both go
  // to the wrapped project, so a value is not tied to the proxy through which it was stored.
  void ProjectInfoGetWatchesList(TStringList& AList) override { FProject->ProjectInfoGetWatchesList(AList); }
  void ProjectInfoSetWatchesList(const TStringList& AList) override { FProject->ProjectInfoSetWatchesList(AList); }
  void ProjectInfoUpdatePersistentVariables(const IVariableNameSpacePtr& ns) override {
    FProject->ProjectInfoUpdatePersistentVariables(ns);
  }
  void ProjectInfoSavePersistentVariables(const IVariableNameSpacePtr& ns) override {
    FProject->ProjectInfoSavePersistentVariables(ns);
  }
  std::vector<String> ProjectInfoLoadPersistentVariables(const IVariableNameSpacePtr& ns) override {
    return FProject->ProjectInfoLoadPersistentVariables(ns);
  }
  void ProjectInfoSetCollapsedNodeStates(const TStringList& AList) override {
    FProject->ProjectInfoSetCollapsedNodeStates(AList);
  }
  void ProjectInfoGetCollapsedNodeStates(TStringList& AList) override {
    FProject->ProjectInfoGetCollapsedNodeStates(AList);
  }
  void ProjectInfoActionPersistValue(const String& AActionID, const String& AValueName, const String& AValue) override {
    FProject->ProjectInfoActionPersistValue(AActionID, AValueName, AValue);
  }
  String ProjectInfoActionRetrieveValue(const String& AActionID, const String& AValueName) override {
    return FProject->ProjectInfoActionRetrieveValue(AActionID, AValueName);
  }
  void ProjectInfoActionClearPersistValues(const String& AActionID) override {
    FProject->ProjectInfoActionClearPersistValues(AActionID);
  }
  // Only the set's name is passed on, so the project cannot tell a property set defined in the run
  // from one of its own with the same name.
  void ProjectInfoPropertySetPersistValue(const String& APropSetName, const String& AValueName,
                                          const String& AValue) override {
    FProject->ProjectInfoPropertySetPersistValue(APropSetName, AValueName, AValue);
  }
  String ProjectInfoPropertySetRetrieveValue(const String& APropSetName, const String& AValueName) override {
    return FProject->ProjectInfoPropertySetRetrieveValue(APropSetName, AValueName);
  }
  void ProjectInfoPropertySetClearValues(const String& APropSetName) override {
    FProject->ProjectInfoPropertySetClearValues(APropSetName);
  }
  bool ProjectInfoPropertySetSectionExists(const String& APropSetName) override {
    return FProject->ProjectInfoPropertySetSectionExists(APropSetName);
  }
  void ProjectInfoPropertySetGetNames(const String& APropSetName, TStringList& ANamesSL) override {
    FProject->ProjectInfoPropertySetGetNames(APropSetName, ANamesSL);
  }
  void ProjectInfoApplyProjectProperties(TDateTime ALastBuildStart, TDateTime ALastBuildRun, bool ALastBuildState,
                                         const String& ALastBuildID) override {
    FProject->ProjectInfoApplyProjectProperties(ALastBuildStart, ALastBuildRun, ALastBuildState, ALastBuildID);
  }
  void SaveProjectInfo() override { FProject->SaveProjectInfo(); }
  void LoadProjectInfo(bool AttemptToUpgrade) override { FProject->LoadProjectInfo(AttemptToUpgrade); }
  String GetProjectInfoFilename() override { return FProject->GetProjectInfoFilename(); }

 private:
  // Makes a new vector at each call. Code that needs an index and the size to agree has to call it
  // once and keep the result, as the file-set index methods do.
  std::vector<IProjectObjectPtr> MergedObjects();

  // Checked for null in the constructor and const from then on, so the forwarding methods use it
  // without a test. Holding it keeps the project alive as long as the proxy.
  const IZBProjectPtr FProject;
  // The one list behind the three services below, so it has to exist before they are made.
  IZBProjectObjectListPrvIntfPtr FProjObjList;
  // Also handed to the file-set service, which is why it is created before that one and released
  // after it.
  IProjectObjectServicePtr FProjectObjectService;
  std::shared_ptr<IPropertySetService> FPropertySetService;
  std::shared_ptr<IFileSetService> FFileSetService;
};

}  // namespace taskelo
