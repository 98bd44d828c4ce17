/*
 * Runs another action list of the project as a nested call inside the current run. Execute turns
 * the stored ID into a target, sets up a dependency runner from the caller's context and
 * FParamValues, and hands the runner's debug target to the stepper. FRunner is set only while that
 * call is going on, and FLock guards it so that StopSignalled and GetCanTerminate can use it from
 * another thread. Parameter values come in as a child block or as name=value lines, and both ways
 * refill the same FParamValues object. When the called list fails, the runner's errors are kept on
 * this action.
 */
#include "core/builtin/run_action_list_action.h"

#include <thread>

#include "core/base/scope_exit.h"
#include "core/engine/target_dependency_runner.h"
#include "core/engine/target_root.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/project/project_interfaces.h"
#include "core/serialization/serialization_registry.h"
#include "core/variables/target_param_values.h"

namespace taskelo {

TASKELO_DEFINE_META(TRunActionListAction, TZBAction) {
  meta.ClassAttr<ChildBlockAttribute>(u"target.argvalues",
                                      u"the values of the called list's parameters (`target.argvalue` blocks)");
  meta.ClassAttr<SerializeAs>(u"action.target.execute");
  meta.ClassAttr<SerializeAsAlias>(u"action.actionlist.run");
  meta.ClassAttr<ActionNameAttribute>(u"Run Action List", u"Call");
  meta.Property(u"ActionListID", &TRunActionListAction::GetActionListID, &TRunActionListAction::SetActionListID);
  // Not stored as a property, because GetChildren already hands the values out as a child block.
  meta.Property(u"Parameters", &TRunActionListAction::GetParams, &TRunActionListAction::SetParams).Stored(false);
  meta.Property(u"FailIfActionListEmpty", &TRunActionListAction::FFailIfActionListEmpty).Default(false);
  meta.Property(u"ResetDependencyChain", &TRunActionListAction::FResetDependencyChain).Default(false);
}

TRunActionListAction::TRunActionListAction() : FParamValues(std::make_shared<TTargetParamValueList>()) {}

void TRunActionListAction::GetChildren(const TSerializeChildProc& proc) {
  TZBAction::GetChildren(proc);
  // An empty value list is left out, so no empty block is produced for it.
  if (FParamValues->GetCount() > 0)
    if (auto s = Supports<ISerializable>(FParamValues)) proc(s);
}

void TRunActionListAction::AddChildObject(const ISerializablePtr& child) {
  if (auto list = Supports<ITargetParamValueList>(child)) {
    // The existing object is refilled rather than replaced, so a pointer obtained from
    // GetTargetParamValueList stays valid. A second block overrides the first instead of adding to
    // it.
    FParamValues->Clear();
    FParamValues->Apply(list);
    return;
  }
  TZBAction::AddChildObject(child);
}

void TRunActionListAction::Loaded() {
  TZBAction::Loaded();
  if (FLegacyParams.Count() > 0) {
    TStringList lines = FLegacyParams;
    SetParams(lines);
    FLegacyParams.Clear();
  }
}

String TRunActionListAction::GetActionListID() const {
  std::lock_guard<std::mutex> g(FLock);
  return FActionListID;
}

void TRunActionListAction::SetActionListID(const String& value) {
  std::lock_guard<std::mutex> g(FLock);
  FActionListID = value;
}

void TRunActionListAction::SetActionListByName(const String& name) {
  // The action's own project comes first and the running context is only the fallback; Execute
  // asks in the opposite order.
  IZBProjectPtr project = Supports<IZBProject>(GetProject());
  if (!project)
    if (IZBActionContextPtr context = GetActionContext()) project = context->GetProject();
  ITargetPtr list;
  if (project && project->GetActionLists()) list = project->GetActionLists()->GetListByName(name);
  if (!list) {
    SendMessage(u"Unable to find Action List: " + name, Error);
    throw Exception(u"Unable to find Action List: " + name);
  }
  SetActionListID(list->GetTargetID());
  SendMessage(u"Set Action List to: " + name, Information);
}

TStringList TRunActionListAction::GetParams() const { return FLegacyParams; }

void TRunActionListAction::SetParams(const TStringList& lines) {
  FParamValues->Clear();
  for (int i = 0; i < lines.Count(); ++i) {
    const String name = lines.Names(i);
    // The first line for a name wins and nameless lines are dropped: "a=1", "a=2", "=3" leave the
    // single value a=1.
    if (name.empty() || FParamValues->IndexOfName(name) >= 0) continue;
    FParamValues->AddParamValue(name, lines.Values(name));
  }
}

void TRunActionListAction::SetErrorsInfo(const String& errors, const String& errorActionDescription) {
  std::lock_guard<std::mutex> g(FLock);
  FErrors = errors;
  FErrorActionDescription = errorActionDescription;
}

String TRunActionListAction::GetErrors() const {
  std::lock_guard<std::mutex> g(FLock);
  return FErrors;
}

String TRunActionListAction::GetErrorActionDescription() {
  std::lock_guard<std::mutex> g(FLock);
  return FErrorActionDescription;
}

std::unique_ptr<TStringList> TRunActionListAction::GetDefinedVariables() {
  auto list = std::make_unique<TStringList>();
  for (const auto& p : FParamValues->ToList()) list->Add(p->GetVariableName());
  return list;
}

void TRunActionListAction::RenameVariableReference(const TStringList& renames) {
  // Renames are applied one after another to the current names, so "a=b" followed by "b=c" turns
  // an out variable a into c.
  for (int i = 0; i < renames.Count(); ++i) {
    const String from = renames.Names(i), to = renames.ValueFromIndex(i);
    for (const auto& p : FParamValues->ToList())
      if (SameText(p->GetOutVariableName(), from)) p->SetOutVariableName(to);
  }
}

String TRunActionListAction::GetFormattedDescription() const {
  // Stays empty when the project or the list cannot be found, and the brackets are then shown with
  // nothing between them.
  String name;
  IZBProjectPtr project = Supports<IZBProject>(GetProject());
  if (!project)
    if (IZBActionContextPtr context = GetActionContext()) project = context->GetProject();
  if (project && project->GetActionLists())
    if (ITargetPtr list = project->GetActionLists()->GetListByTargetID(GetActionListID())) name = list->GetListName();
  return GetActionName() + u" [ " + name + u" ]";
}

void TRunActionListAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  list.Add(u"ActionListID=Action List");
  list.Add(u"Parameters=Action List Parameters");
}

void TRunActionListAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  list.Add(u"ActionListID=The name of the Action List to run");
  list.Add(u"Parameters=Sets the Action List parameters to specific values");
}

bool TRunActionListAction::GetCanTerminate() const {
  // Held for the whole query, so Execute cannot drop the runner halfway through it.
  std::lock_guard<std::mutex> g(FLock);
  if (!FRunner) return false;
  IStepperTargetPtr target = FRunner->GetDebugTarget();
  return target && target->GetStepState() && target->GetStepState()->CanTerminateAction();
}

void TRunActionListAction::StopSignalled() {
  TZBAction::StopSignalled();
  // The flag is set before FRunner is looked at, while Execute publishes FRunner before it looks
  // at the flag. A stop that comes too early to find a runner is therefore still seen before the
  // nested run starts.
  FStopRequested.store(true);
  std::lock_guard<std::mutex> g(FLock);
  if (FRunner)
    if (IStepperTargetPtr target = FRunner->GetDebugTarget()) target->InteruptWithStop();
}

bool TRunActionListAction::Execute() {
  FStopRequested.store(false);
  const String id = GetActionListID();
  if (id.empty()) {
    SendMessage(u"No Action List selected", Error);
    return false;
  }
  IZBActionContextPtr context = GetActionContext();
  IZBProjectPtr project = context ? context->GetProject() : nullptr;
  if (!project) project = Supports<IZBProject>(GetProject());
  ITargetPtr list = project && project->GetActionLists() ? project->GetActionLists()->GetListByTargetID(id) : nullptr;
  if (!list) {
    SendMessage(u"Action List : " + id + u" not found in project!", Error);
    return false;
  }
  IZBActionPtr root = TargetRootAction(list);
  // With FFailIfActionListEmpty at its default of false, a list without executable actions gives
  // an information message and success.
  if (!root || !root->GetFirstExcutableChildAction()) {
    SendMessage(u"Action List Has No Actions", FFailIfActionListEmpty ? Error : Information);
    return !FFailIfActionListEmpty;
  }
  auto app = context->GetApplicationInstance();
  IStepperPtr stepper = context->GetStepper();
  // The nested run is driven by the calling run's stepper; a run without one cannot call.
  if (!stepper) {
    SendMessage(u"Action List : " + list->GetListName() + u" cannot run: the run has no stepper", Error);
    return false;
  }
  const bool isAsync = context->GetIsAsync();
  // An asynchronous run, like one with the reset option, does not pass the caller's dependency
  // chain on to the runner.
  ITargetDependencyChainPtr chain = (FResetDependencyChain || isAsync) ? nullptr : context->GetDependencyChain();
  auto parameters = list->GetParameters();
  // Remembered before the runner gets the list, because the finish block below has to put back the
  // parent that was there before this call.
  IVariableNameSpacePtr oldParent = parameters ? parameters->GetParentNamespace() : nullptr;

  std::shared_ptr<TTargetDependencyRunner> runner;
  {
    // The lock covers the whole setup, so another thread sees either no runner or a fully
    // configured one.
    std::lock_guard<std::mutex> g(FLock);
    runner = std::make_shared<TTargetDependencyRunner>(app, stepper, context->GetRunningList(),
                                                       GetVariableNameSpace(), chain, Self());
    runner->SetProject(project);
    runner->SetIsAsync(isAsync);
    runner->SetEnableBreakPoints(context->GetEnableBreakPoints() && !isAsync);
    runner->SetTarget(list);
    runner->SetCallDepth(context->GetCallDepth() + 1);
    runner->SetParamValues(FParamValues);
    runner->SetSyncMethod([this](const std::function<void()>& m) { Synchronize(m); });
    FRunner = runner;
  }
  bool result = false;
  // Whatever way the run ends, the list's namespace is given back and the runner let go.
  const auto finish = Finally([&] {
    if (parameters) {
      if (oldParent)
        parameters->SetParentNamespace(oldParent);
      else
        parameters->SetParentNamespace(project->GetVariables());
    }
    // Must come before the lock below: SetErrorsInfo takes FLock itself, and a std::mutex cannot
    // be locked twice by one thread.
    if (!result) SetErrorsInfo(runner->GetErrors(), runner->GetErrorActionDescription());
    std::lock_guard<std::mutex> g(FLock);
    runner->SetProject(nullptr);
    FRunner.reset();
  });
  // Only parameter errors are turned into a failed result here. Other exceptions leave Execute,
  // but the finish block still runs and, as result is still false, records the runner's errors.
  try {
    if (!FStopRequested.load()) {
      SendMessage(u"Running Action List : " + list->GetListName(), Information);
      IStepperTargetPtr target = runner->GetDebugTarget();
      stepper->ProcessCommands(target, stepper->GetStepMode(), nullptr);
      auto state = target->GetStepState();
      // A build that was stopped with a successful result counts as success, whatever the target's
      // own run result says.
      result = (state && state->GetBuildStopped() && state->GetBuildStoppedResult()) || target->GetRunResult();
    }
  } catch (const ETargetParameterException& e) {
    SendMessage(u"Error running Action List : " + e.Message(), Error);
    result = false;
  }
  return result;
}

}  // namespace taskelo
