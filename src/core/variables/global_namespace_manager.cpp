/*
 * Builds the two namespaces that exist independently of a project: Environment, from a snapshot of
 * the process environment, and Application, from a fixed list of built-in variables. The
 * constructor takes the snapshot once, and environment reloads start from it, not from the live
 * environment. Other namespaces are filled with clones, so they share no variable objects with the
 * manager's own. Environment has to be built before the built-ins, which read from it. The free
 * functions at the end classify names and connect the manager to the IoC container.
 */
#include "core/variables/global_namespace_manager.h"

#include <unistd.h>

#include <climits>

#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/path.h"
#include "core/base/io/windows_utils.h"
#include "core/foundation/services/version_info.h"
#include "core/variables/variable.h"

// Set by the build from the project's version.
#ifndef TASKELO_LIBRARY_VERSION
#define TASKELO_LIBRARY_VERSION u"0.0.0.0"
#endif

namespace taskelo {

namespace {

// The folder of the running executable with its trailing delimiter; empty when unknown.
String ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length n.
  // For /opt/app/bin/tool the result is /opt/app/bin/.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return String();
  return IncludeTrailingPathDelimiter(ExtractFileDir(FromUTF8(std::string(buffer, static_cast<std::size_t>(n)))));
}

// The value of an Environment variable, empty when it is not defined.
String EnvironmentValue(const IVariableNameSpacePtr& environment, const String& name) {
  // An undefined variable and one with an empty value look the same to the caller.
  IVariablePtr v;
  if (!environment->TryResolveVariable(name, v) || !v) return String();
  return v->GetDefaultValue();
}

// Holds a namespace's lock for a scope.
class TNamespaceLock {
 public:
  // Keeps a reference to the caller's pointer, not a copy, so that pointer must outlive the guard
  // and must not be reassigned meanwhile. Copying is disabled so that each Lock gets exactly one
  // Unlock.
  explicit TNamespaceLock(const IVariableNameSpacePtr& ns) : ns_(ns) { ns_->Lock(); }
  ~TNamespaceLock() { ns_->Unlock(); }
  TNamespaceLock(const TNamespaceLock&) = delete;
  TNamespaceLock& operator=(const TNamespaceLock&) = delete;

 private:
  const IVariableNameSpacePtr& ns_;
};

}  // namespace

TGlobalVariablesNamespaceManager::TGlobalVariablesNamespaceManager() {
  FEnvironmentVariables = TCoreIoC::Resolve<IVariableNameSpace>();
  FEnvironmentVariables->SetNameSpaceScope(vtEnvironment);
  FEnvironmentVariables->SetName(u"Environment");
  for (String& entry : ProcessEnvironmentEntries()) {
    // Trimming serves the test only. The entry is stored untouched, so spaces at the end of a
    // value survive.
    const String trimmed = Trim(entry);
    if (trimmed.empty() || trimmed == u"=::=::\\") continue;
    FEnvironmentStartValues.push_back(std::move(entry));
  }
  // Must be a different object from the one resolved above, otherwise this scope and name would
  // replace those of Environment.
  FSystemVariables = TCoreIoC::Resolve<IVariableNameSpace>();
  FSystemVariables->SetNameSpaceScope(vtSystem);
  FSystemVariables->SetName(u"Application");
  AddBuiltIns();  // builds the Environment namespace from the snapshot first
}

// Discards what the namespace holds and refills it from the start snapshot, so variables added or
// changed there since then are lost.
void TGlobalVariablesNamespaceManager::RebuildEnvironment() {
  TNamespaceLock hold(FEnvironmentVariables);
  FEnvironmentVariables->Clear();
  for (const String& line : FEnvironmentStartValues) {
    // Only the first "=" separates: "A=b=c" gives the name A and the value b=c. An entry starting
    // with "=" has an empty name and is skipped below; one without "=" becomes a name with an
    // empty value.
    const std::size_t eq = line.find(u'=');
    const String name = line.substr(0, eq);
    if (name.empty()) continue;
    const String value = eq == String::npos ? String() : line.substr(eq + 1);
    // Adding a variable to this namespace writes its value into the process environment.
    FEnvironmentVariables->AddVariable(name, u"Environment", btString, String(), value, false, false, false, String(),
                                       String());
    // An empty text would remove the variable from the environment; the snapshot had it.
    if (value.empty()) SetEmptyEnvironmentVariable(name);
  }
}

void TGlobalVariablesNamespaceManager::ReloadEnvironmentVariables(const IVariableNameSpacePtr& variableNameSpace) {
  TASKELO_ASSERT(variableNameSpace != nullptr, u"Assertion failure");
  // When the argument is FEnvironmentVariables, as in the call from AddBuiltIns,
  // RebuildEnvironment locks the same namespace again on this thread, so Lock has to be
  // re-entrant.
  TNamespaceLock hold(variableNameSpace);
  variableNameSpace->Clear();
  // Runs for any target, so reloading another namespace also resets the manager's own Environment
  // and writes the start values back into the process environment.
  RebuildEnvironment();
  if (variableNameSpace == FEnvironmentVariables) return;  // rebuilt in place
  for (const IVariablePtr& v : FEnvironmentVariables->Variables()) variableNameSpace->AddVariable(v->Clone());
}

void TGlobalVariablesNamespaceManager::ReloadSystemVariables(const IVariableNameSpacePtr& variableNameSpace) {
  TASKELO_ASSERT(variableNameSpace != nullptr, u"Assertion failure");
  TNamespaceLock hold(variableNameSpace);
  variableNameSpace->Clear();
  if (variableNameSpace == FSystemVariables) return;
  // Copies the built-ins as they stand now; nothing is computed afresh. Cloning keeps later
  // changes to a copy away from the manager's variable.
  for (const IVariablePtr& v : FSystemVariables->Variables()) variableNameSpace->AddVariable(v->Clone());
}

void TGlobalVariablesNamespaceManager::AddBuiltIns() {
  // Has to come first, because the ProgramFiles lookup below reads the Environment namespace.
  ReloadEnvironmentVariables(FEnvironmentVariables);
  const IVariableNameSpacePtr& app = FSystemVariables;
  auto add = [&](const String& name, const String& value, const String& comment) {
    app->AddSystemVariable(name, value, comment);
  };
  // No system folder here: SYSDIR stays empty, so references to it still resolve.
  app->AddSystemVariable(u"SYSDIR", u"System", btVariant, String(),
                         u"The Windows System Directory, eg. \"D:\\WINNT\\System32\"");
  add(u"DOSCMD", u"/bin/sh",
      u"The full path to the Windows Command Shell (DOS command interpreter). This is used internally by Taskelo");
  // A 64-bit process can only run on a 64-bit system.
  add(u"IS64BITOS", sizeof(void*) == 8 ? u"True" : u"False", u"Boolean - True if Taskelo is running on a 64bit OS");
  // Empty unless the environment defines ProgramFiles; one lookup serves both entries below.
  const String programFiles = EnvironmentValue(FEnvironmentVariables, u"ProgramFiles");
  add(u"PROGRAMFILESX64", programFiles,
      u"String - the value of the 64bit Program files on 64bit OS, same as PROGRAMFILESX86 on 32bit OS");
  add(u"PROGRAMFILESX86", programFiles,
      u"String - the value of the 32bit Program files on 64bit OS, same as PROGRAMFILESX64 on 32bit OS");
  // The entries about the project and the run get starting values only, since nothing here
  // examines a project or a command line. They are added even when empty so that references to
  // them resolve.
  add(u"ISINCLUDEDPROJECT", u"False",
      u"Boolean - True if the current project is being run as a child project via the \"Include Taskelo Project\" "
      u"action");
  add(u"QXCALLINGPROJECT", String(),
      u"String - The name of the project which called this one. Blank if this is not an included project.");
  add(u"QXCALLINGTARGETID", String(), u"String - The id of the calling target. Blank if this is not an included project.");
  add(u"ISAUTORUN", u"False",
      u"Boolean - True if the build is being run automatically from the /r IDE command line parameter, or if the "
      u"project is being run under QXCMD.EXE");
  add(u"ISCONSOLE", u"False", u"Boolean - True if the build is being run from the console under QXCMD.EXE");
  add(u"ISINTERACTIVE", u"True", u"Boolean - True if the build is being run under the Taskelo IDE");
  add(u"RUNTYPE", u"0",
      u"When running in the IDE, specifies the type of run. Possible values are script constants btFull [full run], "
      u"btFromCurrent [run from current action], btSelected [only selected actions] or btSelectedAndChilren "
      u"[selected actions and child actions]");
  add(u"TASKELODIR", ExecutableFolder(), u"The directory in which Taskelo is installed");
  add(u"PROJECTDIR", String(), u"The directory where the currently running Taskelo project is located");
  add(u"PROJECTEXT", String(), u"The extension of the currently running Taskelo project.");
  add(u"QXPROJECT", String(), u"The full path to the currently running Taskelo project file");
  add(u"IGNOREDERRORS", u"0",
      u"Integer - The number of ignored actions in error for projects that share variable namespaces");
  add(u"ERRORCOUNT", u"0", u"Integer - The number of actions in error for projects that share variable namespaces");
  add(u"QXIGNOREDRUNERRORS", u"0", u"Integer - The number of ignored actions in error during the build");
  add(u"QXRUNERRORS", u"0", u"Integer - The number of actions in error during the build");
  add(u"PROJECTFILE", String(), u"The file name, without extension, of the currently running Taskelo project file");
  add(u"PROJECTFILENAME", String(), u"The full file name of the currently running Taskelo project file");
  // Unlike the Boolean entries above, which hold True or False as text, this one holds -1 when
  // elevated and 0 otherwise.
  add(u"QXISELEVATED", TWindowsUtils::IsElevated() ? u"-1" : u"0", u"Is Taskelo running elevated.");
  // Read while the manager is being constructed, so it is the launch directory only if nothing has
  // changed the current directory before that.
  add(u"QXSTARTINGDIR", GetCurrentDir(), u"The current directory when Taskelo was launched.");
  add(u"QXPROJECTFILE", String(), u"The file name, without extension, of the currently running Taskelo project file");
  add(u"QXPROJECTFILENAME", String(), u"The full file name of the currently running Taskelo project file");
  add(u"QXPROJECTDIR", String(), u"The directory where the currently running Taskelo project is located");
  add(u"QXPROJECTEXT", String(), u"The extension of the currently running Taskelo project.");
  // The host program's version resource where it has one; otherwise (no such resource on this
  // platform) the library's own version.
  const TVersionRec version = TVersionInfo::GetVersion(String(), nullptr, Information);
  const bool hasVersion = version.MajorVersion || version.MinorVersion || version.ReleaseVersion || version.BuildVersion;
  add(u"QXVERSION",
      hasVersion ? Format(u"%d.%d.%d.%d", {static_cast<int>(version.MajorVersion), static_cast<int>(version.MinorVersion),
                                           static_cast<int>(version.ReleaseVersion),
                                           static_cast<int>(version.BuildVersion)})
                 : String(TASKELO_LIBRARY_VERSION),
      u"The version of Taskelo this project is running under");
}

IGlobalVariableNameSpaceManagerPtr TCoreGlobalVariableNamespaceManager::Service() {
  return TCoreIoC::Resolve<IGlobalVariableNameSpaceManager>();
}

// The comparison ignores case, so "runtype" is protected too. Being a built-in is not enough:
// QXSTARTINGDIR is not listed and gives false. A new entry in AddBuiltIns that needs protection
// must also be added here.
bool IsProtectedVariable(const String& name) {
  static const char16_t* const kProtected[] = {u"RUNTYPE",     u"TASKELODIR",      u"PROJECTDIR",    u"QXPROJECT",
                                               u"PROJECTFILE", u"PROJECTFILENAME", u"IGNOREDERRORS", u"ERRORCOUNT",
                                               u"PROJECTEXT",  u"QXRUNERRORS",     u"QXIGNOREDRUNERRORS"};
  for (const char16_t* p : kProtected)
    if (SameText(name, p)) return true;
  return false;
}

// Environment and Application are the names the constructor gives its two namespaces, so a rename
// there has to be repeated here.
bool IsReservedWord(const String& name) {
  return SameText(name, u"Environment") || SameText(name, u"Application") || SameText(name, u"Project") ||
         SameText(name, u"Local");
}

// Must run before Service is first called. IVariableNameSpace has to be registered by then as
// well, because the manager's constructor resolves it twice.
void RegisterGlobalVariableNamespaceManager() {
  TCoreIoCRegister::RegisterType<IGlobalVariableNameSpaceManager, TGlobalVariablesNamespaceManager>(true);
}

}  // namespace taskelo
