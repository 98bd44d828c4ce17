// IZBProject: the project as every subsystem sees it. The project model implements it (the
// project itself and the per-run project proxy); the file formats read the cipher of stored
// secrets from it, the variable layer reaches the project's variables through it, and the
// engine walks its action lists.
//
// It is declared here, below every layer that names it, with forward declarations only: a layer
// may hold and call a project without depending on the project model's headers. The types it
// hands out (targets, project objects, services) are declared by the layers that own them.
#pragma once

#include <memory>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/types.h"
#include "core/base/secrets/crypto.h"

namespace taskelo {

class TStringList;
class TStream;
class TEncoding;
class IVariable;
class IVariableNameSpace;
class ITargetCollection;
class IZBProjectGlobalScript;
class IProjectObjectService;
class IProjectObjectList;
class IPropertySetService;
class IFileSetService;
class IZBFileSetService;
class IZBActionValidateErrorList;
class IProjectDebuggingInfo;
class IActionNode;
class IZBApplicationInstance;

class IZBProject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProject)
  TASKELO_INTERFACE_GUID("{5B2A61F3-7C1E-4F0B-9E55-2C3D8A4B6E10}")
  virtual String GetName() = 0;
  virtual void SetName(const String& value) = 0;
  virtual String GetFileName() = 0;
  virtual void SetFileName(const String& value) = 0;
  virtual void SetModified(bool value) = 0;
  virtual bool GetModified() = 0;
  virtual void SetIsIncluded(bool value) = 0;
  virtual bool GetIsIncluded() = 0;
  virtual void SetEditPassword(const String& value) = 0;
  virtual String GetEditPassword() = 0;
  // Get-or-create by language (ignoring case).
  virtual std::shared_ptr<IZBProjectGlobalScript> GetProjectGlobalScript(const String& scriptLanguage) = 0;
  virtual std::shared_ptr<IZBProjectGlobalScript> GetProjectGlobalScript(int index) = 0;
  virtual int GetProjectGlobalScriptCount() = 0;
  // Makes target IDs and object IDs unique, rewrites references; one message per repair.
  virtual std::vector<String> ValidateProjectIDs() = 0;
  virtual std::shared_ptr<ITargetCollection> GetActionLists() = 0;
  virtual std::shared_ptr<IVariableNameSpace> GetVariables() = 0;
  virtual std::shared_ptr<IProjectObjectService> GetProjectObjectService() = 0;
  virtual std::shared_ptr<IProjectObjectList> GetProjectObjectList() = 0;
  virtual std::shared_ptr<IPropertySetService> GetPropertySetService() = 0;
  virtual std::shared_ptr<IFileSetService> GetFileSetService() = 0;
  virtual std::shared_ptr<IZBFileSetService> GetFileSetAPI() = 0;
  virtual std::shared_ptr<IVariableNameSpace> GetRuntimeDefinedVariables() = 0;
  virtual String GetProjectAuthor() = 0;
  virtual String GetProjectNotes() = 0;
  virtual void SetProjectAuthor(const String& value) = 0;
  virtual void SetProjectNotes(const String& value) = 0;
  virtual String GetProjectID() = 0;
  // An empty value is ignored.
  virtual void SetProjectID(const String& value) = 0;
  virtual TCryptoAlgorithm GetCryptoAlgorithm() = 0;
  virtual void SetCryptoAlgorithm(TCryptoAlgorithm value) = 0;
  virtual void ReloadAllCustomActionsFromPackageDefs() = 0;
  virtual bool GetProjectHasActions() = 0;
  virtual void ResetBuildStatus() = 0;
  virtual int GetMyRefCount() = 0;
  virtual std::shared_ptr<IZBActionValidateErrorList> ValidateProject(
      const std::shared_ptr<IZBApplicationInstance>& AAplicationInstance) = 0;
  virtual std::shared_ptr<IZBActionValidateErrorList> ValidateSelectedActions(
      const std::shared_ptr<IZBApplicationInstance>& AAplicationInstance,
      const std::vector<std::shared_ptr<IActionNode>>& selectedActions, bool includeChildActions) = 0;
  virtual void ResetProjectObjects() = 0;
  virtual void ResetLocalVariables() = 0;
  // Null while no breakpoint side-file support is installed.
  virtual std::shared_ptr<IProjectDebuggingInfo> ProjectDebuggingInfo() = 0;
  virtual std::shared_ptr<IActionNode> FindActionByOriginalID(const String& originalID) = 0;
  virtual void AddRuntimeDefinedVariable(const String& AName, TVariableType AType, const String& AFormatString,
                                         const String& ADefaultValue, bool makeEnv, bool isMacro,
                                         bool isPersistent) = 0;
  virtual void AddRuntimeDefinedVariable(const std::shared_ptr<IVariable>& variable) = 0;
  virtual void ProjectInfoGetWatchesList(TStringList& AList) = 0;
  virtual void ProjectInfoSetWatchesList(const TStringList& AList) = 0;
  virtual void ProjectInfoUpdatePersistentVariables(const std::shared_ptr<IVariableNameSpace>& variableNameSpace) = 0;
  virtual void ProjectInfoSavePersistentVariables(const std::shared_ptr<IVariableNameSpace>& variableNameSpace) = 0;
  // The warnings of the load: stored values that could not be read back (their variables keep
  // their values), each naming the side file and the variable.
  virtual std::vector<String> ProjectInfoLoadPersistentVariables(
      const std::shared_ptr<IVariableNameSpace>& variableNameSpace) = 0;
  virtual void ProjectInfoSetCollapsedNodeStates(const TStringList& AList) = 0;
  virtual void ProjectInfoGetCollapsedNodeStates(TStringList& AList) = 0;
  virtual void ProjectInfoActionPersistValue(const String& AActionID, const String& AValueName,
                                             const String& AValue) = 0;
  virtual String ProjectInfoActionRetrieveValue(const String& AActionID, const String& AValueName) = 0;
  virtual void ProjectInfoActionClearPersistValues(const String& AActionID) = 0;
  virtual void ProjectInfoPropertySetPersistValue(const String& APropSetName, const String& AValueName,
                                                  const String& AValue) = 0;
  virtual String ProjectInfoPropertySetRetrieveValue(const String& APropSetName, const String& AValueName) = 0;
  virtual void ProjectInfoPropertySetClearValues(const String& APropSetName) = 0;
  virtual bool ProjectInfoPropertySetSectionExists(const String& APropSetName) = 0;
  virtual void ProjectInfoPropertySetGetNames(const String& APropSetName, TStringList& ANamesSL) = 0;
  virtual void ProjectInfoApplyProjectProperties(TDateTime ALastBuildStart, TDateTime ALastBuildRun,
                                                 bool ALastBuildState, const String& ALastBuildID) = 0;
  virtual void SaveProjectInfo() = 0;
  virtual void LoadProjectInfo(bool AttemptToUpgrade) = 0;
  virtual String GetProjectInfoFilename() = 0;
};
using IZBProjectPtr = std::shared_ptr<IZBProject>;

// The project readers and writers of every file form; the factories pick one by the file name.
class IProjectReader : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectReader)
  TASKELO_INTERFACE_GUID("{E68DCAE2-1738-4FB4-9C20-5276735DC2C5}")
  virtual bool GetIsModified() = 0;
  virtual TProjectFileVersion GetProjectVersion() = 0;
  virtual void LoadFromFile(const String& fileName, IZBProjectPtr& project) = 0;
  virtual void LoadFromStream(TStream& stream, IZBProjectPtr& project) = 0;
};
using IProjectReaderPtr = std::shared_ptr<IProjectReader>;

class IProjectWriter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectWriter)
  TASKELO_INTERFACE_GUID("{62188C83-656F-4032-A58B-CEA2200FDC7F}")
  // Replaces the file only once the whole project is written: a failed write leaves the old
  // file as it was. A null encoding is the configured project file encoding.
  virtual bool WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) = 0;
  virtual bool WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                             bool prettyFormat) = 0;
};
using IProjectWriterPtr = std::shared_ptr<IProjectWriter>;

}  // namespace taskelo
