// The interfaces of the project model: targets (action lists) and their parameters, global
// scripts, the project proxy, the project readers and writers, and the application instance.
// IZBProject itself is declared in foundation/project_interface.h so that lower layers can hold
// a project.
//
// The project model sits below the action framework, yet a target owns a tree of actions: it
// sees them through the narrow interfaces of action_node.h.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/foundation/services/project_interface.h"
#include "core/project/action_node.h"
#include "core/project/fileset_interfaces.h"
#include "core/project/validation_error_list.h"
#include "core/serialization/serialization_common.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {
TASKELO_API_BEGIN

class TStream;
class TEncoding;
class TStringList;
class TXMLDocument;
class ITargetDependencies;
class IMessageChannel;

// --- Targets ---

TASKELO_ENUM(TTargetParamType, std::uint8_t, paString, paInteger, paFloat, paBoolean, paDateTime);

class ITargetParameter : public virtual IVariable {
 public:
  TASKELO_INTERFACE(ITargetParameter)
  TASKELO_INTERFACE_GUID("{A3C5E1F2-3B4D-4E6F-8A9B-0C1D2E3F4A5B}")
  virtual TTargetParamType GetParamType() = 0;
  virtual void SetParamType(TTargetParamType value) = 0;
  virtual String GetReturnValueToVariable() = 0;
  virtual void SetReturnValueToVariable(const String& value) = 0;
  virtual int GetDisplayOrder() = 0;
  virtual void SetDisplayOrder(int value) = 0;
};
using ITargetParameterPtr = std::shared_ptr<ITargetParameter>;

class ITargetParametersCollection;
using ITargetParametersCollectionPtr = std::shared_ptr<ITargetParametersCollection>;

class ITargetParametersCollection : public virtual IVariableNameSpace {
 public:
  TASKELO_INTERFACE(ITargetParametersCollection)
  TASKELO_INTERFACE_GUID("{B4D6F203-4C5E-4F70-9BAC-1D2E3F4A5B6C}")
  virtual ITargetParameterPtr AddNewParameter(const String& AName) = 0;
  virtual void AddExistingParameter(const ITargetParameterPtr& value) = 0;
  virtual void RemoveParam(const ITargetParameterPtr& value) = 0;
  virtual ITargetParameterPtr GetParamByName(const String& name) = 0;
  virtual std::vector<ITargetParameterPtr> ToList() = 0;
  virtual ITargetParametersCollectionPtr Clone() = 0;
};

class ITarget;
using ITargetPtr = std::shared_ptr<ITarget>;

class ITarget : public virtual ISerializable {
 public:
  TASKELO_INTERFACE(ITarget)
  TASKELO_INTERFACE_GUID("{C5E70314-5D6F-4081-ACBD-2E3F4A5B6C7D}")
  virtual String GetID() = 0;
  virtual void SetID(const String& value) = 0;
  virtual String GetTargetID() = 0;
  virtual void SetTargetID(const String& value) = 0;
  virtual String GetListName() = 0;
  virtual void SetListName(const String& value) = 0;
  virtual IActionNodePtr GetRootAction() = 0;
  virtual bool GetIsMain() = 0;
  virtual void SetIsMain(bool value) = 0;
  virtual bool ValidateActionList(const IInterfacePtr& AAplicationInstance,
                                  const std::shared_ptr<IZBActionValidateErrorList>& AErrorList) = 0;
  virtual int GetRunInstance() = 0;
  virtual void SetRunInstance(int value) = 0;
  virtual void IncRunInstance() = 0;
  virtual void Reset() = 0;
  virtual bool GetIsPseudoActionList() = 0;
  virtual bool GetIsIncluded() = 0;
  virtual void SetIsIncluded(bool value) = 0;
  virtual ITargetPtr Clone(const ISerializablePtr& newRoot, const IVariableNameSpacePtr& variableNS) = 0;
  virtual std::shared_ptr<ITargetDependencies> GetDependencies() = 0;
  virtual TTargetState GetStatus() = 0;
  virtual void SetStatus(TTargetState value) = 0;
  virtual int GetActionCount() = 0;
  virtual String GetParentID() = 0;
  virtual void SetParentID(const String& value) = 0;
  virtual String GetParentInstanceID() = 0;
  virtual void SetParentInstanceID(const String& value) = 0;
  virtual void ReloadAllCustomActionsFromPackageDefs() = 0;
  virtual ITargetParametersCollectionPtr GetParameters() = 0;
  virtual bool HasActions() = 0;
  virtual IActionNodePtr FindActionByID(const String& AActionID) = 0;
  virtual IActionNodePtr FindActionByOriginalID(const String& AActionID) = 0;
  virtual IActionNodePtr FindActionByDescription(const String& ADescription) = 0;
  virtual void GenerateNewID() = 0;
  // Public, not in the original slot list: the project sets it when the collection is attached.
  virtual void SetProject(const IZBProjectPtr& value) = 0;
  virtual void Clear() = 0;
};

class ITargetCollection : public virtual ISerializable {
 public:
  TASKELO_INTERFACE(ITargetCollection)
  TASKELO_INTERFACE_GUID("{D6F81425-6E70-4192-BDCE-3F4A5B6C7D8E}")
  virtual ITargetPtr AddNewActionList(const String& AName) = 0;
  virtual void Insert(const ITargetPtr& value, int index) = 0;
  virtual void Add(const ITargetPtr& value) = 0;
  virtual void RemoveActionList(const ITargetPtr& value) = 0;
  virtual int GetCount() = 0;
  virtual ITargetPtr GetListByIndex(int index) = 0;
  virtual ITargetPtr GetListByName(const String& name) = 0;
  virtual ITargetPtr GetListByTargetID(const String& id) = 0;
  virtual ITargetPtr GetStartActionList() = 0;
  virtual void Swap(int index1, int index2) = 0;
  virtual void Reset() = 0;
  virtual void SetProject(const IZBProjectPtr& value) = 0;
  virtual void FixUpIds() = 0;
  // Puts a run-time replacement in the place of the target with the same target ID. Pushes
  // nest: each push of an ID is undone by one pop, in reverse order.
  virtual void PushTarget(const ITargetPtr& target) = 0;
  virtual void PopTarget(const ITargetPtr& target) = 0;
};
using ITargetCollectionPtr = std::shared_ptr<ITargetCollection>;

// --- Project ---

class IZBProjectGlobalScript : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProjectGlobalScript)
  TASKELO_INTERFACE_GUID("{E7092536-7F81-42A3-8EDF-4A5B6C7D8E9F}")
  virtual String GetScriptLanguage() = 0;
  virtual String GetScript() = 0;
  virtual void SetScriptLanguage(const String& value) = 0;
  virtual void SetScript(const String& value) = 0;
};
using IZBProjectGlobalScriptPtr = std::shared_ptr<IZBProjectGlobalScript>;

// The project's own file-set operations over its object list (whose items are every project
// object, not only file sets).
class IZBFileSetService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBFileSetService)
  // A new list of the file sets, in object-list order.
  virtual IZBFileSetListPtr GetFileSetList() = 0;
  virtual IZBFileSetPtr GetFileSetByName(const String& name) = 0;
  // The position in the whole object list of the first file set of that name; -1 when none.
  virtual int GetFileSetIndex(const String& name) = 0;
  // The object at that position of the whole list when it is a file set, else null.
  virtual IZBFileSetPtr GetFileSetByIndex(int index) = 0;
};
using IZBFileSetServicePtr = std::shared_ptr<IZBFileSetService>;

class IZBProjectProxy : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProjectProxy)
  TASKELO_INTERFACE_GUID("{F81A3647-8092-43B4-9FE0-5B6C7D8E9FA0}")
  virtual IZBProjectPtr RootProject() = 0;
};

// The breakpoint side file (".qxpbrk"); built by the engine layer, which installs the factory.
class IProjectDebuggingInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProjectDebuggingInfo)
  virtual void SetProjectFilename(const String& name) = 0;
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual bool GetModified() = 0;
  // The breakpoint recorded for an action, null when none.
  virtual IInterfacePtr GetBreakpointOf(const IActionNodePtr& action) = 0;
  // Replaces the list with these breakpoints.
  virtual void SetBreakpoints(const std::vector<IInterfacePtr>& breakPoints) = 0;
};
using IProjectDebuggingInfoPtr = std::shared_ptr<IProjectDebuggingInfo>;
void SetProjectDebuggingInfoFactory(std::function<IProjectDebuggingInfoPtr(const String& projectFileName)> factory);

// --- Application instance ---

TASKELO_ENUM(TProjectLogMode, std::uint8_t, DontLoad, Load, UseTemp, UseConfig);

TASKELO_DECLARE_EXCEPTION(EZBProjectLoadException, Exception);
TASKELO_DECLARE_EXCEPTION(EDefinitionNotFound, Exception);
TASKELO_DECLARE_EXCEPTION(ETargetParameterException, Exception);

// Host callback for a custom action whose package definition is missing: set failLoad to make
// the load fail.
using TZBAPDefnNotFoundProc = std::function<void(const String& actionName, bool& failLoad)>;

class IZBApplicationInstance;
using IZBApplicationInstancePtr = std::shared_ptr<IZBApplicationInstance>;

class IZBApplicationInstance : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBApplicationInstance)
  TASKELO_INTERFACE_GUID("{0A2B4C6D-8E0F-4A1B-9C3D-6C7D8E9FA0B1}")
  virtual bool GetModified() = 0;
  virtual void SetModified(bool value) = 0;
  virtual IZBProjectPtr GetProject() = 0;
  // The run-log archive, when the run-log layer keeps one for this instance.
  virtual IInterfacePtr GetLogFile() = 0;
  virtual bool LoadProject(const String& AFilename, TProjectLogMode ALoadLog, const IZBApplicationInstancePtr& parent,
                           bool hookNamespace) = 0;
  virtual bool SaveProject(const String& AFilename, bool AttachToNewProject) = 0;
  virtual void SaveProjectInfo() = 0;
  virtual void LoadProjectInfo() = 0;
  virtual void NewProject() = 0;
  virtual void CloseProject() = 0;
  virtual String GetProjectFileName() = 0;
  virtual void SetProjectFileName(const String& value) = 0;
  virtual TStringList& GetWatchList() = 0;
  virtual void SetWatchList(const TStringList& value) = 0;
  virtual void LoadWatchList() = 0;
  virtual void SaveWatchList() = 0;
  virtual TProjectFileVersion GetProjectFileVersion() = 0;
  virtual std::shared_ptr<IMessageChannel> GetActionMessageChannel() = 0;
  virtual std::shared_ptr<IMessageChannel> GetVariableMessageChannel() = 0;
  virtual IVariableNameSpacePtr GetVariableNameSpace() = 0;
  virtual bool GetIsConsole() = 0;
  virtual bool GetIsInteractive() = 0;
  virtual void SetIsInteractive(bool value) = 0;
  virtual bool GetProjectIsReadOnly() = 0;
  virtual bool GetLogIsReadOnly() = 0;
  virtual std::shared_ptr<TXMLDocument> ExportProjectAsXML(bool includeEnvirVars, bool includeSystemVars) = 0;
  virtual bool GetDisableSaveLogtoArchive() = 0;
  virtual void SetDisableSaveLogtoArchive(bool value) = 0;
  // Both give the warnings of the reset: persisted values of the side file that could not be
  // read back (their variables keep their defaults), each naming the side file and the variable.
  virtual std::vector<String> ResetVariables() = 0;
  virtual std::vector<String> ResetNonProxyVariables() = 0;
  virtual TZBAPDefnNotFoundProc GetZBAPDefnNotFoundProc() = 0;
  virtual void SetZBAPDefnNotFoundProc(TZBAPDefnNotFoundProc value) = 0;
  virtual int GetRefCount() = 0;
  virtual bool GetProjectLoaded() = 0;
  virtual String GetEntryActionListID() = 0;
  virtual void SetEntryActionListID(const String& value) = 0;
  virtual void SetParentApplication(const IZBApplicationInstancePtr& parent, bool hookNamespace) = 0;
  virtual IZBApplicationInstancePtr GetParent() = 0;
  virtual String ExpandExpression(const String& value, const IVariableNameSpacePtr& variableNamespace,
                                  bool raiseExceptions) = 0;
  virtual void ReloadSystemVariables() = 0;
};

TASKELO_API_END
}  // namespace taskelo
