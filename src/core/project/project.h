// TZBProject: the in-memory project and the root object of every project file. It holds the
// action lists, the project namespace, the global scripts, the project objects with the services
// over them, the project information side file and the breakpoint side file.
//
// A new project is modified, has a fresh braced GUID as object ID and project ID, and one empty
// main action list "Default".
//
// Threads: the project is edited by the thread that loaded it; run threads reach it through
// project proxies. The global-script list is guarded by the project's monitor; the namespaces
// and the object list lock themselves.
#pragma once

#include <memory>
#include <vector>

#include "core/project/project_info.h"
#include "core/project/fileset_service.h"
#include "core/project/project_object_interfaces.h"
#include "core/project/project_interfaces.h"
#include "core/serialization/cipher_source.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

// The IZBFileSetService operations over any object list.
IZBFileSetListPtr FileSetListOf(const std::vector<IProjectObjectPtr>& objects);
int FileSetIndexIn(const std::vector<IProjectObjectPtr>& objects, const String& name);
IZBFileSetPtr FileSetAtIndex(const std::vector<IProjectObjectPtr>& objects, int index);

class TZBProjectGlobalScript : public TSerializableObject, public virtual IZBProjectGlobalScript {
  TASKELO_META_CLASS(TZBProjectGlobalScript, TSerializableObject)

  String GetScriptLanguage() override;
  String GetScript() override;
  void SetScriptLanguage(const String& value) override;
  void SetScript(const String& value) override;

  String FScriptLanguage;
  String FScript;
};

class TZBProject : public TSerializableObject,
                   public virtual IZBProject,
                   public virtual ISerializationCipherSource,
                   public virtual IZBProjectObjectOwner,
                   public virtual IZBFileSetService {
  TASKELO_META_CLASS(TZBProject, TSerializableObject)

  TZBProject();
  ~TZBProject() override;

  // A new project: constructed, then Initialize.
  static std::shared_ptr<TZBProject> New();
  // Second stage of construction, once the project is owned: the links that need its own
  // pointer, then the state of a new project. Subclasses' factories call it too.
  void Initialize();
  void CreateEx(const ISerializablePtr& parentObject, const String& originalClass) override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;

  // IZBProject
  String GetName() override;
  void SetName(const String& value) override;
  String GetFileName() override;
  void SetFileName(const String& value) override;
  void SetModified(bool value) override { FModified = value; }
  bool GetModified() override;
  void SetIsIncluded(bool value) override { FIsIncluded = value; }
  bool GetIsIncluded() override { return FIsIncluded; }
  void SetEditPassword(const String& value) override;
  String GetEditPassword() override;
  IZBProjectGlobalScriptPtr GetProjectGlobalScript(const String& scriptLanguage) override;
  IZBProjectGlobalScriptPtr GetProjectGlobalScript(int index) override;
  int GetProjectGlobalScriptCount() override;
  std::vector<String> ValidateProjectIDs() override;
  ITargetCollectionPtr GetActionLists() override { return FActionLists; }
  IVariableNameSpacePtr GetVariables() override { return FVariables; }
  std::shared_ptr<IProjectObjectService> GetProjectObjectService() override { return FProjectObjectService; }
  std::shared_ptr<IProjectObjectList> GetProjectObjectList() override;
  IZBProjectObjectListPrvIntfPtr GetProjObjListPriv() override { return FProjObjList; }
  std::shared_ptr<IPropertySetService> GetPropertySetService() override { return FPropertySetService; }
  std::shared_ptr<IFileSetService> GetFileSetService() override { return FFileSetService; }
  std::shared_ptr<IZBFileSetService> GetFileSetAPI() override { return SharedThis<IZBFileSetService>(); }
  IVariableNameSpacePtr GetRuntimeDefinedVariables() override { return FRuntimeDefinedVariable; }
  String GetProjectAuthor() override { return FProjectAuthor; }
  String GetProjectNotes() override { return FProjectNotes; }
  void SetProjectAuthor(const String& value) override { FProjectAuthor = value; }
  void SetProjectNotes(const String& value) override { FProjectNotes = value; }
  String GetProjectID() override { return FProjectID; }
  void SetProjectID(const String& value) override;
  TCryptoAlgorithm GetCryptoAlgorithm() override { return FCryptoAlgorithm; }
  // Re-enciphers the stored edit password, so that it still deciphers under the new algorithm.
  void SetCryptoAlgorithm(TCryptoAlgorithm value) override;
  void ReloadAllCustomActionsFromPackageDefs() override;
  bool GetProjectHasActions() override;
  void ResetBuildStatus() override;
  int GetMyRefCount() override;
  std::shared_ptr<IZBActionValidateErrorList> ValidateProject(
      const std::shared_ptr<IZBApplicationInstance>& AAplicationInstance) override;
  std::shared_ptr<IZBActionValidateErrorList> ValidateSelectedActions(
      const std::shared_ptr<IZBApplicationInstance>& AAplicationInstance,
      const std::vector<IActionNodePtr>& selectedActions, bool includeChildActions) override;
  void ResetProjectObjects() override;
  void ResetLocalVariables() override;
  IProjectDebuggingInfoPtr ProjectDebuggingInfo() override;
  IActionNodePtr FindActionByOriginalID(const String& originalID) override;
  void AddRuntimeDefinedVariable(const String& AName, TVariableType AType, const String& AFormatString,
                                 const String& ADefaultValue, bool makeEnv, bool isMacro, bool isPersistent) override;
  void AddRuntimeDefinedVariable(const IVariablePtr& variable) override;
  void ProjectInfoGetWatchesList(TStringList& AList) override;
  void ProjectInfoSetWatchesList(const TStringList& AList) override;
  void ProjectInfoUpdatePersistentVariables(const IVariableNameSpacePtr& variableNameSpace) override;
  void ProjectInfoSavePersistentVariables(const IVariableNameSpacePtr& variableNameSpace) override;
  std::vector<String> ProjectInfoLoadPersistentVariables(const IVariableNameSpacePtr& variableNameSpace) override;
  void ProjectInfoSetCollapsedNodeStates(const TStringList& AList) override;
  void ProjectInfoGetCollapsedNodeStates(TStringList& AList) override;
  void ProjectInfoActionPersistValue(const String& AActionID, const String& AValueName, const String& AValue) override;
  String ProjectInfoActionRetrieveValue(const String& AActionID, const String& AValueName) override;
  void ProjectInfoActionClearPersistValues(const String& AActionID) override;
  void ProjectInfoPropertySetPersistValue(const String& APropSetName, const String& AValueName,
                                          const String& AValue) override;
  String ProjectInfoPropertySetRetrieveValue(const String& APropSetName, const String& AValueName) override;
  void ProjectInfoPropertySetClearValues(const String& APropSetName) override;
  bool ProjectInfoPropertySetSectionExists(const String& APropSetName) override;
  void ProjectInfoPropertySetGetNames(const String& APropSetName, TStringList& ANamesSL) override;
  void ProjectInfoApplyProjectProperties(TDateTime ALastBuildStart, TDateTime ALastBuildRun, bool ALastBuildState,
                                         const String& ALastBuildID) override;
  void SaveProjectInfo() override;
  void LoadProjectInfo(bool AttemptToUpgrade) override;
  String GetProjectInfoFilename() override;

  // IZBFileSetService
  IZBFileSetListPtr GetFileSetList() override;
  IZBFileSetPtr GetFileSetByName(const String& name) override;
  int GetFileSetIndex(const String& name) override;
  IZBFileSetPtr GetFileSetByIndex(int index) override;

  // Persisted views.
  const String& PersistedName() const { return FName; }
  void SetPersistedName(const String& value) { FName = value; }
  int GetCryptoLevel() const { return FCryptoAlgorithm == TCryptoAlgorithm::AES256 ? 1 : 0; }
  // What readers call: selects the algorithm, leaves the stored cipher text as read.
  void SetCryptoLevel(int value);
  const String& PersistedProjectID() const { return FProjectID; }
  void SetPersistedProjectID(const String& value);
  const String& GetEncryptedEditPassword() const { return FEncryptedEditPassword; }
  void SetEncryptedEditPassword(const String& value) { FEncryptedEditPassword = value; }
  const String& PersistedAuthor() const { return FProjectAuthor; }
  void SetPersistedAuthor(const String& value) { FProjectAuthor = value; }
  const String& PersistedNotes() const { return FProjectNotes; }
  void SetPersistedNotes(const String& value) { FProjectNotes = value; }
  bool IsCryptoLevelStored() const { return FCryptoAlgorithm != TCryptoAlgorithm::Blowfish; }

 private:
  void Reset();
  void AttachSelf();

  ITargetCollectionPtr FActionLists;
  IVariableNameSpacePtr FVariables;
  String FName;
  String FProjectID;
  bool FModified = false;
  String FFileName;
  String FEncryptedEditPassword;
  std::vector<IZBProjectGlobalScriptPtr> FGlobalScripts;  // guarded by Monitor()
  String FProjectAuthor;
  String FProjectNotes;
  IZBProjectObjectListPrvIntfPtr FProjObjList;
  std::shared_ptr<IProjectObjectService> FProjectObjectService;
  std::shared_ptr<IPropertySetService> FPropertySetService;
  std::shared_ptr<IFileSetService> FFileSetService;
  TZBProjectInfo FProjectInfo;
  IProjectDebuggingInfoPtr FProjectDebuggingInfo;
  bool FIsIncluded = false;
  IVariableNameSpacePtr FRuntimeDefinedVariable;
  TCryptoAlgorithm FCryptoAlgorithm = TCryptoAlgorithm::Blowfish;
};

// Start-up registration: TZBProject and TZBProjectGlobalScript with the serialization registry,
// IZBProject with the service registry (transient).
void RegisterProjectTypes();

}  // namespace taskelo
