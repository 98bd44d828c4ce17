// TZBApplication: the holder of one open project. It loads, creates, saves and closes the
// project, owns the action and variable message channels and the Environment and Application
// namespaces above the project namespace, keeps the editor's side data (watch list, collapsed
// nodes, breakpoints, per-action values) in step with the project's side files, and expands
// expressions against the project. The hosts make one per open project; the include-project
// action makes one per included project and attaches it to its parent instance, whose action
// channel and run log it shares.
//
// The Environment and Application namespaces are copies of the process-wide ones (the global
// namespace manager). The run log lives above this layer and plugs in through
// TApplicationRunLogHooks (opening, moving and closing the project's log archive); without them an
// instance keeps no run log.
//
// Threads: an instance is driven by its host's thread; run threads reach it only through its
// channels and namespaces, which lock themselves.
#pragma once

#include <functional>
#include <memory>

#include "core/base/string_list.h"
#include "core/base/weak_reference.h"
#include "core/project/project_interfaces.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class IMessageChannel;

class TZBApplication;
struct TApplicationRunLogHooks {
  // After a load: open the project's log (a temporary one for older versions or when asked).
  std::function<void(TZBApplication& app, TProjectLogMode mode, bool temporary)> OpenForProject;
  // A new, unsaved project: a fresh temporary log.
  std::function<void(TZBApplication& app)> OpenForNewProject;
  // The project was saved under another name: move the log beside it.
  std::function<void(TZBApplication& app, const String& newFileName)> MoveToProject;
  std::function<void(TZBApplication& app)> Close;
  // The latest run (start, run time, result, ID); false when there is none.
  std::function<bool(TZBApplication& app, TDateTime& start, TDateTime& runTime, bool& result, String& buildID)>
      LatestRun;
};
void SetApplicationRunLogHooks(TApplicationRunLogHooks hooks);

class TZBApplication : public TWeakReferencedObject, public virtual IZBApplicationInstance {
 public:
  explicit TZBApplication(bool AUseLogFile);
  ~TZBApplication() override;

  bool GetModified() override;
  void SetModified(bool value) override;
  IZBProjectPtr GetProject() override { return FProject; }
  IInterfacePtr GetLogFile() override { return FLogFile; }
  // "File : <name> - does not exist!" (Exception) for a missing file; every error while the file
  // is read arrives as EZBProjectLoadException and leaves the instance as it was.
  bool LoadProject(const String& AFilename, TProjectLogMode ALoadLog, const IZBApplicationInstancePtr& parent,
                   bool hookNamespace) override;
  // Writes under the file mutex of the target path; the old file stays when the write fails.
  bool SaveProject(const String& AFilename, bool AttachToNewProject) override;
  void SaveProjectInfo() override;
  void LoadProjectInfo() override;
  void NewProject() override;
  void CloseProject() override;
  // Lets go of the project (its variables leave the instance's) and keeps the file name and the
  // run log: a host that has run the project frees its objects while the log writer finishes.
  // CloseProject then closes the rest.
  void ReleaseProject();
  String GetProjectFileName() override { return FFileName; }
  void SetProjectFileName(const String& value) override { FFileName = value; }
  TStringList& GetWatchList() override { return FWatchList; }
  void SetWatchList(const TStringList& value) override;
  void LoadWatchList() override;
  void SaveWatchList() override;
  TProjectFileVersion GetProjectFileVersion() override;
  std::shared_ptr<IMessageChannel> GetActionMessageChannel() override { return FActionMessageChannel; }
  std::shared_ptr<IMessageChannel> GetVariableMessageChannel() override { return FVariableMessageChannel; }
  IVariableNameSpacePtr GetVariableNameSpace() override;
  bool GetIsConsole() override { return true; }
  bool GetIsInteractive() override { return FIsInteractive; }
  void SetIsInteractive(bool value) override { FIsInteractive = value; }
  bool GetProjectIsReadOnly() override { return FProjectIsReadOnly; }
  bool GetLogIsReadOnly() override { return FLogIsReadOnly; }
  std::shared_ptr<TXMLDocument> ExportProjectAsXML(bool includeEnvirVars, bool includeSystemVars) override;
  bool GetDisableSaveLogtoArchive() override { return FDisableSaveLogtoArchive; }
  void SetDisableSaveLogtoArchive(bool value) override { FDisableSaveLogtoArchive = value; }
  std::vector<String> ResetVariables() override;
  std::vector<String> ResetNonProxyVariables() override;
  TZBAPDefnNotFoundProc GetZBAPDefnNotFoundProc() override { return FZBAPDefnNotFoundProc; }
  void SetZBAPDefnNotFoundProc(TZBAPDefnNotFoundProc value) override { FZBAPDefnNotFoundProc = std::move(value); }
  // Both interfaces ask for it, one const and one not.
  using TWeakReferencedObject::GetRefCount;
  int GetRefCount() override { return static_cast<int>(RefCount()); }
  bool GetProjectLoaded() override { return FProjectLoaded; }
  String GetEntryActionListID() override { return FEntryActionListID; }
  void SetEntryActionListID(const String& value) override { FEntryActionListID = value; }
  void SetParentApplication(const IZBApplicationInstancePtr& parent, bool hookNamespace) override;
  IZBApplicationInstancePtr GetParent() override { return FParentAppInstance; }
  String ExpandExpression(const String& value, const IVariableNameSpacePtr& variableNamespace,
                          bool raiseExceptions) override;
  void ReloadSystemVariables() override;

  // Public methods outside the interface.
  static String ConvertZB1Project(const String& text);
  void SetActionMessageChannel(const std::shared_ptr<IMessageChannel>& channel) { FActionMessageChannel = channel; }
  void SetVariableMessageChannel(const std::shared_ptr<IMessageChannel>& channel) {
    FVariableMessageChannel = channel;
  }
  void MakeStandAlone() { MakeStandAlone(true); }
  void MakeStandAlone(bool AUseLogFile);
  void MakeIncluded(const IZBApplicationInstancePtr& parent, const IVariableNameSpacePtr& parentNamespace,
                    bool hookNamespace);
  void SetupVariableNameSpaces(const IVariableNameSpacePtr& nameSpace);
  void SetProjectApplicationVars(const String& fileName);
  void SetApplicationVariable(const String& name, const Variant& value);
  void SetApplicationVariableDefaultValue(const String& name, const String& value);
  String GetVariableDefaultValue(const String& name);
  String ExpandExpression(const String& value, bool raiseExceptions);
  TVariableExpanderFunc ExpandExpressionFunc();
  void CheckForCustomActionsMissingDefn(const IActionNodePtr& action);
  IVariableNameSpacePtr GetEnvironmentVariables() { return FEnvironmentVariables; }
  IVariableNameSpacePtr GetApplicationVariables() { return FApplicationVariables; }
  bool GetUseLogFile() const { return FUseLogFile; }
  bool GetUseTemporaryLogFile() const { return FUseTemporaryLogFile; }
  // The run-log layer keeps its archive here.
  void SetLogFile(const IInterfacePtr& value) { FLogFile = value; }

  // Side data walks over every action of every list.
  void LoadCollapsedNodeStates();
  void SaveCollapsedNodeStates();
  void LoadBreakpoints();
  void SaveBreakpoints();
  void LoadActionDynamicProperties();
  void SaveProjectDebuggingInfo();

 private:
  void ForEachAction(const std::function<void(const IActionNodePtr&)>& visit);

  IZBApplicationInstancePtr FParentAppInstance;
  IZBProjectPtr FProject;
  IInterfacePtr FLogFile;
  bool FOwnActionMessageChannel = false;
  bool FOwnVariableMessageChannel = false;
  std::shared_ptr<IMessageChannel> FActionMessageChannel;
  std::shared_ptr<IMessageChannel> FVariableMessageChannel;
  IVariableNameSpacePtr FEnvironmentVariables;
  IVariableNameSpacePtr FApplicationVariables;
  String FFileName;
  TStringList FWatchList;
  bool FUseLogFile = false;
  bool FIsInteractive = false;
  bool FProjectIsReadOnly = false;
  bool FLogIsReadOnly = false;
  bool FDisableSaveLogtoArchive = false;
  TZBAPDefnNotFoundProc FZBAPDefnNotFoundProc;
  bool FUseTemporaryLogFile = false;
  bool FSaving = false;
  String FEntryActionListID;
  bool FProjectLoaded = false;
};

IZBApplicationInstancePtr NewApplicationInstance(bool AUseLogFile);

TASKELO_API_END
}  // namespace taskelo
