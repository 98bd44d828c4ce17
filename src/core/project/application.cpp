/*
 * Keeps one project open together with what it needs to run: its file name, message channels,
 * variable namespaces, run log and the side information stored apart from the project. Loading
 * reads into locals first, then installs the project, links the namespaces, opens the log and
 * finally restores node states and breakpoints. Variables form a chain from the project's own,
 * through the application's, to the environment's, and SetupVariableNameSpaces rebuilds it
 * whenever the instance becomes stand-alone or included. The run log is reached only through
 * installed hooks, each of which may be empty. Saving collects the state of the actions before it
 * writes the side information.
 */
#include "core/project/application.h"

#include <unistd.h>

#include "core/base/scope_exit.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/messaging/channel.h"
#include "core/foundation/messaging/channel_proxy.h"
#include "core/base/strings.h"
#include "core/base/secrets/file_mutex.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/project/project_file_formats.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/variables/expression_expander.h"
#include "core/variables/global_namespace_manager.h"
#include "core/variables/variable_anti_recursion.h"
#include "core/variables/variables_namespace.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

namespace {

// A static inside a function is built on first use, so hooks can be installed from start-up code
// whatever the order in which static objects are initialised.
TApplicationRunLogHooks& RunLogHooks() {
  static TApplicationRunLogHooks hooks;
  return hooks;
}

}  // namespace

// Replaces the whole set: a hook left empty in the new set is gone, not kept from the old one.
void SetApplicationRunLogHooks(TApplicationRunLogHooks hooks) { RunLogHooks() = std::move(hooks); }

IZBApplicationInstancePtr NewApplicationInstance(bool AUseLogFile) {
  return std::make_shared<TZBApplication>(AUseLogFile);
}

// Only the flag is stored. Channels and variable namespaces are set up by SetParentApplication,
// which LoadProject and NewProject call.
TZBApplication::TZBApplication(bool AUseLogFile) : FUseLogFile(AUseLogFile) {}

TZBApplication::~TZBApplication() {
  // A destructor is noexcept by default, so an exception from a hook or from a namespace would end
  // the process if it got out.
  try {
    CloseProject();
  } catch (...) {
  }
}

bool TZBApplication::GetModified() { return FProject && FProject->GetModified(); }

void TZBApplication::SetModified(bool value) {
  if (FProject) FProject->SetModified(value);
}

// Visits lists in collection order and parents before children. The visitor must not add or remove
// actions, because WalkActions reads the child count once, before its loop. A list without a root
// action is passed over.
void TZBApplication::ForEachAction(const std::function<void(const IActionNodePtr&)>& visit) {
  if (!FProject) return;
  const ITargetCollectionPtr lists = FProject->GetActionLists();
  for (int i = 0; i < lists->GetCount(); ++i) WalkActions(lists->GetListByIndex(i)->GetRootAction(), visit);
}

// A missing file throws a plain Exception; failures while reading come out as
// EZBProjectLoadException. Once the new project is installed there is no way back: an error from a
// later step, such as opening the log, leaves the new project in place.
bool TZBApplication::LoadProject(const String& AFilename, TProjectLogMode ALoadLog,
                                 const IZBApplicationInstancePtr& parent, bool hookNamespace) {
  if (!FileExists(AFilename)) throw Exception(u"File : " + AFilename + u" - does not exist!");
  const bool readOnly = ::access(ToUTF8(AFilename).c_str(), W_OK) != 0;
  // Everything that reads the file works on locals: a failed read leaves the instance as it was.
  IZBProjectPtr project;
  TProjectFileVersion version = qx5;
  bool modified = false;
  try {
    const IProjectReaderPtr reader = TProjectReaderFactory::CreateReader(AFilename);
    {
      // The same lock is held by SaveProject while it writes, so a half-finished save is not read.
      // It is let go at the end of the block, before the actions are checked and the log is
      // opened.
      TFileMutex mutex;
      mutex.Acquire(AFilename);
      reader->LoadFromFile(AFilename, project);
      NoteProjectFile(AFilename);
    }
    if (!project) throw Exception(u"The file holds no project");
    modified = reader->GetIsModified();
    version = reader->GetProjectVersion();
    project->SetFileName(AFilename);
    if (auto info = project->ProjectDebuggingInfo()) info->SetProjectFilename(project->GetFileName());
    const ITargetCollectionPtr lists = project->GetActionLists();
    // Checked while the project is still a local, so a load refused because of a missing
    // definition does not disturb the open project.
    for (int i = 0; i < lists->GetCount(); ++i)
      if (auto root = lists->GetListByIndex(i)->GetRootAction()) CheckForCustomActionsMissingDefn(root);
  } catch (const EZBProjectLoadException&) {
    // Passed on unchanged; the handler below would otherwise wrap it in a new exception and keep
    // only its message.
    throw;
  } catch (const Exception& e) {
    throw EZBProjectLoadException(e.Message());
  }

  // Someone else may still hold the old project. Cutting its variables loose keeps them from
  // resolving through namespaces that now serve the new project.
  if (FProject && FProject != project) {
    if (auto vars = FProject->GetVariables()) vars->SetParentNamespace(nullptr);
  }
  FProjectIsReadOnly = readOnly;
  FUseTemporaryLogFile = ALoadLog == UseTemp;
  FProject = project;
  // The reader reports whether it changed the project while reading, and such a project counts as
  // modified from the start.
  FProject->SetModified(modified);
  FFileName = AFilename;
  // Needs FProject in place, since it links the project's variables into the chain and gives the
  // channel the project's ID. Without a parent it also switches FUseLogFile on, so the decision
  // about the log has to follow it.
  SetParentApplication(parent, hookNamespace);
  FProjectLoaded = true;

  if (FDisableSaveLogtoArchive || ALoadLog == DontLoad) {
    FUseLogFile = false;
  } else if (FUseLogFile && RunLogHooks().OpenForProject) {
    // The last argument is true for a project in an older file format as well as for UseTemp.
    // SaveProject later tells the two cases apart.
    RunLogHooks().OpenForProject(*this, ALoadLog, version != cCurrentProjectFileVersion || FUseTemporaryLogFile);
  }
  SetProjectApplicationVars(AFilename);
  {
    TFileMutex mutex;
    mutex.Acquire(AFilename);
    FProject->LoadProjectInfo(version < cCurrentProjectFileVersion);
    if (auto info = FProject->ProjectDebuggingInfo()) {
      // Breakpoints are a convenience: when their file cannot be read, the project still opens,
      // without them.
      try {
        info->Load();
      } catch (...) {
      }
    }
  }
  // These read what LoadProjectInfo and the debugging information have just loaded, so they cannot
  // move above that block.
  LoadCollapsedNodeStates();
  LoadBreakpoints();
  LoadActionDynamicProperties();
  return true;
}

// Works from the leaves up. A child whose definition is missing announces itself by
// EDefinitionNotFound and its parent removes it, with everything under it. An action at the top
// has no parent here, so its exception reaches the caller.
void TZBApplication::CheckForCustomActionsMissingDefn(const IActionNodePtr& action) {
  for (int i = 0; i < action->GetChildActionCount();) {
    const IActionNodePtr child = action->GetChildAction(i);
    try {
      CheckForCustomActionsMissingDefn(child);
      ++i;
    } catch (const EDefinitionNotFound&) {
      // The index stays where it is, because the next child moves into the gap: with A, B, C and B
      // missing, C is at index 1 after the removal and is checked next.
      action->RemoveChildAction(child);
    }
  }
  if (!action->GetDefinitionMissing()) return;
  const String name = action->InternalGetActionName();
  if (FZBAPDefnNotFoundProc) {
    bool failLoad = false;
    FZBAPDefnNotFoundProc(name, failLoad);
    // This is not an EDefinitionNotFound, so the loops above do not catch it and the whole load
    // fails instead of losing one action.
    if (failLoad) throw Exception(u"ZBAP Definition not found for action: " + name);
  }
  throw EDefinitionNotFound(u"Definition not found for : " + name);
}

// Gives False, without an exception, when there is no project, when a save is already running on
// this instance, or when the writer reports failure; a name that is not allowed throws. With
// AttachToNewProject false a copy is written and the instance keeps its file name.
bool TZBApplication::SaveProject(const String& AFilename, bool AttachToNewProject) {
  if (FSaving || !FProject) return false;
  if (const String error = ProjectSaveNameError(AFilename); !error.empty()) throw Exception(error);
  FSaving = true;
  // Clears the flag on every way out, exceptions included; otherwise one failed save would block
  // all later ones.
  const auto clearSaving = ScopeExit([this]() noexcept { FSaving = false; });
  const IProjectWriterPtr writer = TProjectWriterFactory::CreateWriter(AFilename);
  bool result = false;
  {
    // Readers of the same file wait for the whole write; the writer replaces the file atomically.
    TFileMutex mutex;
    mutex.Acquire(AFilename);
    result = writer->WriteToFile(FProject, AFilename, GetDefaultFileEncoding());
  }
  FProjectIsReadOnly = false;
  if (!result) return false;
  FProject->ProjectInfoSavePersistentVariables(FProject->GetVariables());
  if (AttachToNewProject) {
    // True when the project came from an older format and so got a temporary log nobody asked for.
    // It has to be worked out before FFileName changes below, as GetProjectFileVersion goes by the
    // extension of the old name.
    const bool unaskedTemporaryLog = FLogFile && FUseTemporaryLogFile == false && FUseLogFile &&
                                     GetProjectFileVersion() != cCurrentProjectFileVersion;
    // Saving under the same name with another extension keeps the log where it is, unless that log
    // was such a temporary one. FFileName still holds the old name during the hook.
    if ((!TFileInfo::IsFileSameExceptExt(AFilename, FFileName) || unaskedTemporaryLog) && RunLogHooks().MoveToProject)
      RunLogHooks().MoveToProject(*this, AFilename);
    FFileName = AFilename;
    FProject->SetFileName(AFilename);
    // Every project variable follows the new name, not only the folder, path and extension.
    SetProjectApplicationVars(AFilename);
  }
  // The first two calls gather node states and breakpoints from the actions into the project's
  // information objects; the last two write those objects out. Swapped, the files would hold the
  // state of the save before.
  SaveCollapsedNodeStates();
  SaveBreakpoints();
  SaveProjectInfo();
  SaveProjectDebuggingInfo();
  return true;
}

void TZBApplication::SaveProjectInfo() {
  if (!FProject || FFileName.empty()) return;
  TDateTime start = 0, runTime = 0;
  bool ok = true;
  String buildID;
  // The hook may have filled some values before it gave False, so all of them are set back. A
  // project without a known run is stored as start 0, run time 0, successful and with an empty
  // build ID.
  if (!RunLogHooks().LatestRun || !RunLogHooks().LatestRun(*this, start, runTime, ok, buildID)) {
    start = 0;
    runTime = 0;
    ok = true;
    buildID.clear();
  }
  FProject->ProjectInfoApplyProjectProperties(start, runTime, ok, buildID);
  try {
    FProject->SaveProjectInfo();
  } catch (const Exception& e) {
    throw Exception(u"Unable to save project information: " + FFileName + u" : " + e.Message());
  }
}

void TZBApplication::SaveProjectDebuggingInfo() {
  if (!FProject || FFileName.empty()) return;
  auto info = FProject->ProjectDebuggingInfo();
  if (!info) return;
  // The name is set on each save, so after a save under a new name the debugging information goes
  // with the new file.
  info->SetProjectFilename(FFileName);
  try {
    info->Save();
  } catch (const Exception& e) {
    throw Exception(u"Unable to save project debugging information: " + FFileName + u" : " + e.Message());
  }
}

// Reads the side information again for the project already open, under the same file lock as a
// load. It does not apply it to the actions: node states and breakpoints change only through their
// own load methods.
void TZBApplication::LoadProjectInfo() {
  if (!FProject || FFileName.empty()) return;
  TFileMutex mutex;
  mutex.Acquire(FFileName);
  FProject->LoadProjectInfo(false);
  if (auto info = FProject->ProjectDebuggingInfo()) {
    try {
      info->Load();
    } catch (...) {
    }
  }
}

void TZBApplication::LoadCollapsedNodeStates() {
  if (!FProject) return;
  TStringList ids;
  ids.SetSorted(true);
  ids.SetDuplicates(dupIgnore);
  FProject->ProjectInfoGetCollapsedNodeStates(ids);
  // Without collapsed nodes no action's ID needs to be looked up (a copy of each).
  if (ids.Count() == 0) {
    // Without stored IDs every node ends up expanded. Only nodes that are collapsed now are
    // written to.
    ForEachAction([](const IActionNodePtr& a) {
      if (a->GetNodeCollapsed()) a->SetNodeCollapsed(false);
    });
    return;
  }
  ForEachAction([&ids](const IActionNodePtr& a) { a->SetNodeCollapsed(ids.IndexOf(a->GetObjectID()) >= 0); });
}

void TZBApplication::SaveCollapsedNodeStates() {
  if (!FProject) return;
  TStringList ids;
  ids.SetSorted(true);
  ids.SetDuplicates(dupIgnore);
  ForEachAction([&ids](const IActionNodePtr& a) {
    if (a->GetNodeCollapsed()) ids.Add(a->GetObjectID());
  });
  FProject->ProjectInfoSetCollapsedNodeStates(ids);
}

void TZBApplication::LoadBreakpoints() {
  auto info = FProject ? FProject->ProjectDebuggingInfo() : nullptr;
  if (!info) return;
  // Only actions with a stored breakpoint are touched; one set on another action stays.
  ForEachAction([&info](const IActionNodePtr& a) {
    if (auto bp = info->GetBreakpointOf(a)) a->AssignBreakPoint(bp);
  });
}

void TZBApplication::SaveBreakpoints() {
  auto info = FProject ? FProject->ProjectDebuggingInfo() : nullptr;
  if (!info) return;
  std::vector<IInterfacePtr> list;
  ForEachAction([&list](const IActionNodePtr& a) {
    if (auto bp = a->GetBreakPoint()) list.push_back(bp);
  });
  // The gathered list is handed over even when it is empty, so that removed breakpoints vanish
  // from the stored information too.
  info->SetBreakpoints(list);
}

void TZBApplication::LoadActionDynamicProperties() {
  ForEachAction([](const IActionNodePtr& a) { a->LoadDynamicProperties(); });
}

// Starts an empty, stand-alone project, also on an instance that was included in another before.
// The old project's variables are detached first, as in a load.
void TZBApplication::NewProject() {
  if (FProject) {
    if (auto vars = FProject->GetVariables()) vars->SetParentNamespace(nullptr);
  }
  FProjectLoaded = false;
  FProject = TCoreIoC::Resolve<IZBProject>();
  // Comes after FProject is replaced, because it links the new project's variables. It also builds
  // fresh application variables, so the values set below must follow it or they would be lost.
  SetParentApplication(nullptr, false);
  FFileName.clear();
  FProject->SetFileName(String());
  SetApplicationVariable(u"QXPROJECT", String());
  SetApplicationVariable(u"PROJECTDIR", String());
  SetApplicationVariable(u"PROJECTEXT", String());
  FProjectIsReadOnly = false;
  FLogIsReadOnly = false;
  FWatchList.Clear();
  if (FUseLogFile && RunLogHooks().OpenForNewProject) RunLogHooks().OpenForNewProject(*this);
  // Done last, since the steps before may have marked the fresh project as modified.
  FProject->SetModified(false);
}

// Can be called again, as the destructor does after an explicit close: the second time there is no
// project and there are no namespaces, and only the Close hook runs once more.
void TZBApplication::CloseProject() {
  FFileName.clear();
  // The log is closed while FProject is still set, so the hook can use the project one last time.
  if (RunLogHooks().Close) RunLogHooks().Close(*this);
  ReleaseProject();
  FProjectLoaded = false;
  if (FApplicationVariables) {
    // Others may still hold this namespace. Without its channel and parent it no longer sends
    // through this instance or keeps the environment variables reachable.
    FApplicationVariables->SetMessageChannel(nullptr);
    FApplicationVariables->SetParentNamespace(nullptr);
    FApplicationVariables.reset();
  }
  // A parent's Environment namespace is shared: it keeps its channel.
  if (FEnvironmentVariables && !FParentAppInstance) FEnvironmentVariables->SetMessageChannel(nullptr);
  FEnvironmentVariables.reset();
}

// The variables are unhooked before the reference is dropped, because the project may live on in
// other hands.
void TZBApplication::ReleaseProject() {
  if (!FProject) return;
  if (auto vars = FProject->GetVariables()) vars->SetParentNamespace(nullptr);
  FProject.reset();
}

void TZBApplication::SetWatchList(const TStringList& value) { FWatchList.Assign(value); }

void TZBApplication::LoadWatchList() {
  if (FProject) FProject->ProjectInfoGetWatchesList(FWatchList);
}

void TZBApplication::SaveWatchList() {
  if (FProject) FProject->ProjectInfoSetWatchesList(FWatchList);
}

// Judges by the extension of the current file name alone, ignoring letter case: "Demo.QXP3" gives
// qx3. Any other extension, and a project without a file name, counts as qx5. LoadProject uses the
// version found by the reader instead.
TProjectFileVersion TZBApplication::GetProjectFileVersion() {
  const String ext = LowerCase(ExtractFileExt(FFileName));
  if (ext == u".qxp" || ext == u".qxz") return qx1;
  if (ext == u".qxp2" || ext == u".qxz2") return qx2;
  if (ext == u".qxp3" || ext == u".qxz3") return qx3;
  if (ext == u".qxp4" || ext == u".qxz4") return qx4;
  return qx5;
}

IVariableNameSpacePtr TZBApplication::GetVariableNameSpace() {
  return FProject ? FProject->GetVariables() : FApplicationVariables;
}

// Gives null without a project and throws when the project cannot be written. The project comes
// first as the root object; environment and system variables follow as separate objects when asked
// for.
std::shared_ptr<TXMLDocument> TZBApplication::ExportProjectAsXML(bool includeEnvirVars, bool includeSystemVars) {
  if (!FProject) return nullptr;
  // The exported name is the file name with its extension, and it stays set on the project after
  // the export.
  FProject->SetName(ExtractFileName(FFileName));
  TKDXMLWriter writer(true);
  if (!writer.WriteRootObject(Supports<ISerializable>(FProject)))
    throw Exception(u"Cannot export the project : " + writer.LastError());
  if (includeEnvirVars) {
    IVariableNameSpacePtr env = FEnvironmentVariables;
    // Without a namespace of its own the instance tries the one its application variables can
    // reach; if that gives nothing either, the part is left out without an error.
    if (!env && FApplicationVariables) env = FApplicationVariables->ResolveNamespace(u"Environment");
    if (env) {
      TCoreGlobalVariableNamespaceManager::Service()->ReloadEnvironmentVariables(env);
      writer.WriteObject(Supports<ISerializable>(env));
    }
  }
  if (includeSystemVars && FApplicationVariables)
    writer.WriteObject(Supports<ISerializable>(FApplicationVariables));
  return writer.GetXMLDocument();
}

// The order matters: stored values of persistent variables are loaded after the reset, which would
// otherwise overwrite them. The warnings come from that loading; without a project the list is
// empty.
std::vector<String> TZBApplication::ResetVariables() {
  IVariableNameSpacePtr ns = FProject ? FProject->GetVariables() : FApplicationVariables;
  if (!ns) return {};
  ns->ResetVariables(ExpandExpressionFunc(), TVariableAntiRecursion::Create(), false, TVariableScopes{}, false);
  std::vector<String> warnings;
  if (FProject) {
    warnings = FProject->ProjectInfoLoadPersistentVariables(ns);
    FProject->ResetProjectObjects();
    FProject->ResetLocalVariables();
  }
  return warnings;
}

// Differs from ResetVariables in more than the call on the namespace: local variables of the
// actions are left as they are.
std::vector<String> TZBApplication::ResetNonProxyVariables() {
  IVariableNameSpacePtr ns = FProject ? FProject->GetVariables() : FApplicationVariables;
  if (!ns) return {};
  ns->ResetNonProxyVariables(ExpandExpressionFunc(), TVariableAntiRecursion::Create(), true,
                             TVariableScopes{vtEnvironment}, false);
  std::vector<String> warnings;
  if (FProject) {
    warnings = FProject->ProjectInfoLoadPersistentVariables(ns);
    FProject->ResetProjectObjects();
  }
  return warnings;
}

// hookNamespace has a meaning only with a parent. Both branches end in SetupVariableNameSpaces, so
// each call replaces the application variables by a new copy.
void TZBApplication::SetParentApplication(const IZBApplicationInstancePtr& parent, bool hookNamespace) {
  FParentAppInstance = parent;
  if (parent) {
    MakeIncluded(parent, parent->GetVariableNameSpace(), hookNamespace);
  } else {
    MakeStandAlone(true);
  }
}

void TZBApplication::MakeStandAlone(bool AUseLogFile) {
  FUseLogFile = AUseLogFile;
  // A channel the instance owns already is kept, so listeners on it survive loading another
  // project. After a time as an included instance the flags are false, and new channels replace
  // the parent's.
  if (!FOwnActionMessageChannel) {
    FActionMessageChannel = TKeldraMessageChannel::New();
    FActionMessageChannel->SetEnabled(true);
    FOwnActionMessageChannel = true;
  }
  if (!FOwnVariableMessageChannel) {
    FVariableMessageChannel = TKeldraMessageChannel::New();
    FVariableMessageChannel->SetEnabled(true);
    FOwnVariableMessageChannel = true;
  }
  if (FProject) FVariableMessageChannel->SetOwnerID(FProject->GetProjectID());
  SetupVariableNameSpaces(nullptr);
}

void TZBApplication::MakeIncluded(const IZBApplicationInstancePtr& parent, const IVariableNameSpacePtr& parentNamespace,
                                  bool hookNamespace) {
  TASKELO_ASSERT(parent != nullptr, u"An included instance needs its parent");
  // The flags tell MakeStandAlone later that these channels are not the instance's own and must be
  // replaced, not reused.
  FOwnActionMessageChannel = false;
  FActionMessageChannel = parent->GetActionMessageChannel();
  FOwnVariableMessageChannel = false;
  // Action messages go straight into the parent's channel, but variable messages pass through a
  // proxy, which can carry this project's own owner ID without changing that of the parent's
  // channel.
  FVariableMessageChannel = TKeldraMessageChannelProxy::Create(parent->GetVariableMessageChannel());
  if (FProject) {
    FVariableMessageChannel->SetOwnerID(FProject->GetProjectID());
    FProject->SetIsIncluded(true);
  }
  FVariableMessageChannel->SetIncludeParentID(hookNamespace);
  // Without the hook the instance gets its own copy of the environment variables, just like a
  // stand-alone one.
  SetupVariableNameSpaces(hookNamespace ? parentNamespace : nullptr);
}

// Builds the chain from project to application to environment variables. With a namespace given,
// the environment variables found through it are shared; otherwise, or when none are found, they
// are copied. The application variables are a copy in both cases, because the project's name and
// folder are written into them.
void TZBApplication::SetupVariableNameSpaces(const IVariableNameSpacePtr& nameSpace) {
  FEnvironmentVariables.reset();
  FApplicationVariables.reset();
  const IGlobalVariableNameSpaceManagerPtr manager = TCoreGlobalVariableNamespaceManager::Service();
  {
    // The manager's namespaces are shared, so they must not change while they are copied. The
    // guard unlocks also when a copy throws.
    manager->Lock();
    const auto unlock = ScopeExit([&]() noexcept { manager->Unlock(); });
    if (nameSpace) FEnvironmentVariables = nameSpace->ResolveNamespace(vtEnvironment);
    if (!FEnvironmentVariables) FEnvironmentVariables = manager->GetEnvironmentVariableNamespace()->ThreadSafeClone();
    FApplicationVariables = manager->GetSystemVariableNamespace()->ThreadSafeClone();
  }
  FEnvironmentVariables->SetMessageChannel(FVariableMessageChannel);
  FApplicationVariables->SetMessageChannel(FVariableMessageChannel);
  FApplicationVariables->SetParentNamespace(FEnvironmentVariables);
  if (FProject) {
    const IVariableNameSpacePtr vars = FProject->GetVariables();
    vars->SetParentNamespace(FApplicationVariables);
    vars->SetMessageChannel(FApplicationVariables->GetMessageChannel());
    vars->SetProject(FProject);
    // The copy knows nothing of this project yet, so the path variables are filled in again each
    // time the chain is rebuilt.
    SetProjectApplicationVars(FProject->GetFileName());
  }
}

// For "/work/app/Demo.qxp4" the folder is "/work/app", the file name "Demo.qxp4", the base "Demo"
// and the extension ".qxp4". An empty file name makes them all empty.
void TZBApplication::SetProjectApplicationVars(const String& fileName) {
  const String ext = ExtractFileExt(fileName);
  const String name = ExtractFileName(fileName);
  String base = name;
  if (!ext.empty()) {
    const std::size_t at = base.find(ext);
    if (at != String::npos) base.erase(at, ext.size());
  }
  String dir = ExtractFilePath(fileName);
  // A lone "/" is kept, since stripping the delimiter from the root folder would leave an empty
  // text.
  if (dir.size() > 1) dir = ExcludeTrailingPathDelimiter(dir);
  const std::pair<const char16_t*, const String*> values[] = {
      {u"PROJECTDIR", &dir},          {u"QXPROJECT", &fileName},    {u"PROJECTFILENAME", &name},
      {u"PROJECTFILE", &base},        {u"PROJECTEXT", &ext},        {u"QXPROJECTDIR", &dir},
      {u"QXPROJECT", &fileName},      {u"QXPROJECTFILENAME", &name}, {u"QXPROJECTFILE", &base},
      {u"QXPROJECTEXT", &ext}};
  for (const auto& [var, value] : values) {
    // The default is set along with the value, so the two agree and a variable put back to its
    // default still describes this project.
    SetApplicationVariableDefaultValue(var, *value);
    SetApplicationVariable(var, *value);
  }
}

// Sets existing variables only: an unknown name, or a call before the namespaces are set up, is
// ignored without an error.
void TZBApplication::SetApplicationVariable(const String& name, const Variant& value) {
  if (!FApplicationVariables) return;
  if (auto v = FApplicationVariables->GetVariable(name)) v->SetAsVariant(value);
}

void TZBApplication::SetApplicationVariableDefaultValue(const String& name, const String& value) {
  if (!FApplicationVariables) return;
  if (auto v = FApplicationVariables->GetVariable(name)) v->SetDefaultValue(value);
}

// An empty text can mean an empty default, an unknown name or namespaces not yet set up; a caller
// cannot tell these apart.
String TZBApplication::GetVariableDefaultValue(const String& name) {
  if (!FApplicationVariables) return String();
  auto v = FApplicationVariables->GetVariable(name);
  return v ? v->GetDefaultValue() : String();
}

// With a namespace given, the expansion goes through ExpandExpressionDefault; the overload below
// uses the instance's current namespace and ExpandExpression. The two are therefore not
// interchangeable, even for the same namespace.
String TZBApplication::ExpandExpression(const String& value, const IVariableNameSpacePtr& variableNamespace,
                                        bool raiseExceptions) {
  return TExpressionExpander::ExpandExpressionDefault(FProject, variableNamespace, value, raiseExceptions);
}

String TZBApplication::ExpandExpression(const String& value, bool raiseExceptions) {
  return TExpressionExpander::ExpandExpression(FProject, GetVariableNameSpace(), value, raiseExceptions);
}

// The instance must be owned by a shared_ptr, as NewApplicationInstance makes it, for SharedThis
// to work.
TVariableExpanderFunc TZBApplication::ExpandExpressionFunc() {
  // Holds the instance weakly: namespaces keep the function beyond a reset.
  std::weak_ptr<IZBApplicationInstance> weak = SharedThis<IZBApplicationInstance>();
  return [weak](bool useDefaults, const IVariableNameSpacePtr& nameSpace,
                const IVariableAntiRecursionPtr& antiRecursion, const String& value, bool raiseExceptions) -> String {
    const auto self = weak.lock();
    // The project is looked up at each call, so the function follows a project loaded later. Once
    // the instance is gone, it still expands against the given namespace, with a null project.
    const IZBProjectPtr project = self ? self->GetProject() : nullptr;
    return useDefaults
               ? TExpressionExpander::ExpandExpressionDefault(project, nameSpace, value, antiRecursion, raiseExceptions)
               : TExpressionExpander::ExpandExpression(project, nameSpace, value, antiRecursion, raiseExceptions);
  };
}

// Works on the instance's own copy of the system variables, and does nothing before that copy
// exists or after CloseProject.
void TZBApplication::ReloadSystemVariables() {
  if (FApplicationVariables)
    TCoreGlobalVariableNamespaceManager::Service()->ReloadSystemVariables(FApplicationVariables);
}

}  // namespace taskelo
