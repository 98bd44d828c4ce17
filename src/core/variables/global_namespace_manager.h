// The two process-wide variable namespaces and their manager: "Environment" (one variable per
// environment variable the process had when the manager was made) and "Application" (the
// built-in variables: the command shell, the program's folder, project file parts, error
// counters, run flags, the program's version). Application instances take copies of both while
// holding the manager's lock and fill in the project-dependent values in their copies.
//
// Linux values stand where the built-ins name Windows facts: see docs/variables.md.
#pragma once

#include <memory>
#include <vector>

#include "core/base/sync.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

class IGlobalVariableNameSpaceManager : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IGlobalVariableNameSpaceManager)
  TASKELO_INTERFACE_GUID("{D04B0114-EA3B-4A78-89BC-1CF9028747B7}")
  // The shared namespaces themselves, not copies.
  virtual IVariableNameSpacePtr GetSystemVariableNamespace() = 0;
  virtual IVariableNameSpacePtr GetEnvironmentVariableNamespace() = 0;
  // Clears the target, rebuilds the Environment namespace from the snapshot (which writes the
  // snapshot values back into the process environment) and adds a copy of each of its variables.
  virtual void ReloadEnvironmentVariables(const IVariableNameSpacePtr& variableNameSpace) = 0;
  // Clears the target and adds a copy of each Application variable (not recomputed).
  virtual void ReloadSystemVariables(const IVariableNameSpacePtr& variableNameSpace) = 0;
  // The manager's monitor; held by callers while they copy the namespaces.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};
using IGlobalVariableNameSpaceManagerPtr = std::shared_ptr<IGlobalVariableNameSpaceManager>;

class TGlobalVariablesNamespaceManager : public TInterfacedObject, public virtual IGlobalVariableNameSpaceManager {
 public:
  // Takes the environment snapshot and builds both namespaces.
  TGlobalVariablesNamespaceManager();

  IVariableNameSpacePtr GetSystemVariableNamespace() override { return FSystemVariables; }
  IVariableNameSpacePtr GetEnvironmentVariableNamespace() override { return FEnvironmentVariables; }
  void ReloadEnvironmentVariables(const IVariableNameSpacePtr& variableNameSpace) override;
  void ReloadSystemVariables(const IVariableNameSpacePtr& variableNameSpace) override;
  void Lock() override { FMonitor.Enter(); }
  void Unlock() override { FMonitor.Exit(); }

 private:
  void RebuildEnvironment();
  void AddBuiltIns();

  // Constant after construction (the namespaces lock themselves).
  IVariableNameSpacePtr FSystemVariables;
  IVariableNameSpacePtr FEnvironmentVariables;
  std::vector<String> FEnvironmentStartValues;  // name=value lines
  TObjectMonitor FMonitor;
};

class TCoreGlobalVariableNamespaceManager {
 public:
  // The one manager, made on first use by the service registry.
  static IGlobalVariableNameSpaceManagerPtr Service();
};

// True for the built-in names a project may not redefine: RUNTYPE, TASKELODIR, PROJECTDIR,
// QXPROJECT, PROJECTFILE, PROJECTFILENAME, IGNOREDERRORS, ERRORCOUNT, PROJECTEXT, QXRUNERRORS,
// QXIGNOREDRUNERRORS (letter case ignored).
bool IsProtectedVariable(const String& name);
// True for the names reserved for namespaces: Environment, Application, Project, Local.
bool IsReservedWord(const String& name);

// Load-time registration: the manager for IGlobalVariableNameSpaceManager, a singleton.
void RegisterGlobalVariableNamespaceManager();

}  // namespace taskelo
