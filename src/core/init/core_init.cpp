/*
 * Runs fixed tables of registration procedures at three moments. A static object runs the
 * load-time table while the library is being loaded, InitCore runs the main table when the host
 * asks for it, and ShutDownCore runs a short closing table. The tables are plain data and the
 * order of their rows is the order of execution, so a new subsystem joins by adding a row at the
 * right place. A progress counter and a finished flag carry InitCore's state from one call to the
 * next, while the load-time table keeps no progress and runs in full at every call.
 */
#include "core/init/core_init.h"

#include "core/foundation/options/options_interfaces.h"
#include "core/foundation/process/process_impl.h"

#include <atomic>
#include <mutex>

#include "core/actions/action_service.h"
#include "core/builtin/builtin_data_actions.h"
#include "core/builtin/output_monitor.h"
#include "core/builtin/project_action_hooks.h"
#include "core/ci/meridox_context_impl.h"
#include "core/builtin/flow_actions_registration.h"
#include "core/custom/base_user_action.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/custom_types.h"
#include "core/custom/package_loader.h"
#include "core/engine/breakpoints.h"
#include "core/logging/log_archive.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_interfaces.h"
#include "core/project/fileset_patterns.h"
#include "core/project/project.h"
#include "core/project/xml_object.h"
#include "core/project/property_set_list.h"
#include "core/project/property_set_registry.h"
#include "core/project/target.h"
#include "core/project/target_dependency.h"
#include "core/project/trigger_files.h"
#include "core/project/validation_error_list.h"
#include "core/project/xml_object.h"
#include "core/scripting/action_binding.h"
#include "core/scripting/class_info_cache.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/scripting/global_script_functions.h"
#include "core/scripting/script_engine.h"
#include "core/scripting/variables_script_object.h"
#include "core/variables/anti_recursion_stack.h"
#include "core/variables/global_namespace_manager.h"
#include "core/variables/option_string_expand.h"
#include "core/variables/target_param_values.h"
#include "core/variables/variable.h"
#include "core/variables/variables_namespace.h"

namespace taskelo {

namespace {

using StepProc = void (*)();

// The filter list's script members and the file sets' own script method and constants.
void RegisterAllFileSetScriptFunctions() {
  RegisterFileSetFilterScriptFunctions();
  RegisterFileSetScriptFunctions();
}

// Scripts see the process-wide trigger-files list as "ZBTriggerFiles".
void InstallTriggerFilesProvider() {
  // The provider is a function, so TriggerFiles() is called when the provider runs, not here while
  // the library is still loading.
  SetTriggerFilesProvider([]() -> IDispatchPtr { return TriggerFiles(); });
}

// Holds only literals and plain function pointers, so the tables built from it are constant data,
// ready before the constructor of g_load_time walks one of them.
struct Step {
  const char16_t* name;
  StepProc proc;  // null: the owning subsystem is not built yet, the step does nothing
};

// The options service's start-up, with its string expander over the global namespaces.
void InitOptions() {
  // Both calls form one step of InitCore: if the second raises, the next InitCore runs the first
  // again too.
  InitOptionsService();
  InstallOptionStringExpand();
}

// The core actions, and with them the actions the project model makes itself (the root of
// every new action list, the legacy upgrade's blocks).
void RegisterCoreActionsAndProjectHooks() {
  // One step as well, so a raise while the hooks are installed means that RegisterCoreActions is
  // called again on the next attempt.
  RegisterCoreActions();
  InstallProjectActionHooks();
}

// The fixed order of InitCore. Each subsystem puts its registration procedure in its own row.
const Step kInitSteps[] = {
    {u"Process.RegisterTypes", &RegisterProcessTypes},
    {u"Actions.Service.RegisterTypes", &RegisterActionServiceTypes},
    {u"Variable.RegisterTypes", &RegisterVariableTypes},
    {u"Variables.TargetParamValues.RegisterTypes", &RegisterTargetParamValueTypes},
    {u"Variables.Namespace.RegisterTypes", &RegisterVariableNamespaceTypes},
    {u"Scripting.Provider.RegisterTypes", &RegisterScriptEngineProviderTypes},
    {u"Scripting.Helper.RegisterTypes", &RegisterScriptEngineHelperTypes},
    {u"AntiRecursionStack.RegisterTypes", &RegisterAntiRecursionStackTypes},
    {u"FileSets.Filters.RegisterTypes", &RegisterFileSetFilterTypes},
    {u"PropertySets.Registry.RegisterTypes", &RegisterPropertySetRegistryTypes},
    {u"PropertySets.Design.RegisterTypes", &RegisterPropertySetDesignTypes},
    {u"Stepping.Target.RegisterTypes", &RegisterTargetTypes},
    {u"Project.RegisterTypes", &RegisterProjectTypes},
    {u"Actions.Custom.Types.RegisterTypes", &RegisterCustomActionDefTypes},
    {u"Actions.OutputMonitor.RegisterTypes", &RegisterOutputMonitorTypes},
    {u"Validation.ErrorList.RegisterTypes", &RegisterValidationErrorListTypes},
    {u"XMLObject.RegisterXMLObjectTypes", &RegisterXMLObjectTypes},
    {u"FileSets.Filters.RegisterFilterTypes", &RegisterFileSetFilterKinds},
    {u"FileSets.Filters.RegisterScriptFunctions", &RegisterAllFileSetScriptFunctions},
    {u"FileSets.Patterns.RegisterScriptFunctions", &RegisterFileSetPatternScriptFunctions},
    {u"Options.InitOptionsService", &InitOptions},
    {u"Actions.Custom.Service.InitCustomActionServices", &InitCustomActionServices},
    {u"Actions.Register.RegisterCoreActions", &RegisterCoreActionsAndProjectHooks},
    {u"PropertySets.Registry.RegisterPropertySetTypes", &RegisterPropertySetTypes},
    {u"MeridoxContext.Register", &RegisterMeridoxContext},
};
// The size of the table in bytes divided by the size of one row gives the number of rows.
constexpr std::size_t kStepCount = sizeof kInitSteps / sizeof kInitSteps[0];
// Adding or removing a row stops the build until this number is changed too, so the table cannot
// lose a row unnoticed.
static_assert(kStepCount == 25);

// The registrations made when the units are loaded, in unit order.
const Step kLoadTimeRegistrations[] = {
    {u"ClassInfoCache", &RegisterClassInfoCacheTypes},
    {u"CoreScriptingService", &RegisterCoreScriptingService},
    {u"FileSets (IZBFileSet, IZBFileSetList, IZBFileSetDesignServices)", &RegisterFileSetTypes},
    {u"VariablesScriptObject", &RegisterVariablesScriptObjectTypes},
    {u"CustomActionServices", &RegisterCustomActionServices},
    {u"GlobalVariableNameSpaceManager", &RegisterGlobalVariableNamespaceManager},
    {u"OptionsService", &RegisterOptionsServiceTypes},
    {u"CorePackageLoaderService", &RegisterCorePackageLoaderService},
    {u"PropertySetList", &RegisterPropertySetListTypes},
    {u"FileSetPatterns (IZBFileSetPattern, IZBFileSetPatternList)", &RegisterFileSetPatternTypes},
    {u"LogArchive (IZBLogArchive, IZBBuildHistoryCollection)", &RegisterLogArchiveTypes},
    {u"XMLObjects (IZBXMLObjectTypeRegistry, IZBXMLObjectDesignServices)", &RegisterXMLObjectServices},
    {u"Stepping.Target.Dependency (serialization classes)", &RegisterTargetDependencyTypes},
    {u"Stepping.BreakPoints (breakpoint and side-file classes)", &InstallBreakPointHooks},
    {u"Actions.Builtin.Flow (built-in flow actions)", &AddFlowActionRegistrations},
    {u"BuiltinActions.Data (variables, stacks and queues)", &RegisterBuiltinDataActions},
    {u"Scripting.Functions (global script functions and constants)", &AddScriptFunctionsRegistration},
    {u"TriggerFiles (the scripts' ZBTriggerFiles)", &InstallTriggerFilesProvider},
};

// Shut-down steps, in order: the scripting wrapper data, then the options service.
const Step kShutDownSteps[] = {
    {u"Scripting.DispatchWrapperData.Cleanup", &TDispatchWrapperData::Cleanup},
    {u"Options.ShutDownOptionsService", &ShutDownOptionsService},
};

// InitCore and ShutDownCore run on the host's main thread; the flags are atomic only so that
// other threads may ask IsCoreInitialized.
std::atomic<bool> g_initialized{false};
// Index of the first step still to run, which equals the number of steps completed in order from
// the top.
std::atomic<std::size_t> g_steps_done{0};

// Its constructor runs during static initialisation, where no caller can catch anything: an
// exception that leaves a registration there ends the process through std::terminate.
struct LoadTime {
  LoadTime() { RegisterLoadTimeServices(); }
} g_load_time;

}  // namespace

// Goes through the whole table from the first row at every call. A registration that raises keeps
// the rows after it from running in that call.
void RegisterLoadTimeServices() {
  for (const Step& s : kLoadTimeRegistrations)
    if (s.proc) s.proc();
}

// Starts at the stored counter instead of zero. If the step at index 6 raises, the counter still
// holds 6, so the next call begins with that step and leaves indexes 0 to 5 alone.
void InitCore() {
  if (g_initialized.load()) return;
  for (std::size_t i = g_steps_done.load(); i < kStepCount; ++i) {
    if (kInitSteps[i].proc) kInitSteps[i].proc();
    // Stored only after the procedure has returned, which is what makes a failed step run again. A
    // row without a procedure is counted as done as well.
    g_steps_done.store(i + 1);
  }
  // Set last, so another thread that reads true from IsCoreInitialized knows that the whole table
  // has been run.
  g_initialized.store(true);
}

// Does nothing until InitCore has completed. The wrapper data is cleaned up first, while the
// options service has not yet been shut down.
void ShutDownCore() {
  if (!g_initialized.load()) return;
  for (const Step& s : kShutDownSteps)
    if (s.proc) s.proc();
}

bool IsCoreInitialized() noexcept { return g_initialized.load(); }

// Lists each row whether or not it has run or has a procedure, so the position of a name is the
// index of its step in InitCore.
std::vector<String> InitCoreStepNames() {
  std::vector<String> names;
  for (const Step& s : kInitSteps) names.emplace_back(s.name);
  return names;
}

// Looks at the table and not at the progress counter: a step that has a procedure but has not run
// yet is not listed. Each row has a procedure at present, so the result is empty.
std::vector<String> InitCorePendingSteps() {
  std::vector<String> names;
  for (const Step& s : kInitSteps)
    if (!s.proc) names.emplace_back(s.name);
  return names;
}

}  // namespace taskelo
