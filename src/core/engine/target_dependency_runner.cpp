/*
 * Runs an action list together with the lists it depends on, one after another on the calling
 * thread, through a single inner target runner. Every command goes through one dispatcher: from
 * stopped it resolves the dependencies into a flat queue, from paused it keeps the queue it has.
 * The queue is worked off first, and the list itself runs last, only if the run result is still
 * good. The call chain, shared with the inner runner, keeps a dependency from running twice.
 * Parameters are filled in before a list runs, and its out variables are copied back after a good
 * run.
 */
#include "core/engine/target_dependency_runner.h"

#include "core/base/scope_exit.h"
#include "core/engine/run_message_fields.h"
#include "core/engine/target_dependency_resolver.h"
#include "core/engine/target_root.h"
#include "core/engine/targets_running.h"
#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/project/project_proxy.h"
#include "core/variables/expression_expander.h"
#include "core/variables/target_param_values.h"
#include "core/variables/variable_anti_recursion.h"

namespace taskelo {

namespace {

// A start action belongs to the list being run, not to its dependencies, so the From modes lose
// their start here: RunFrom becomes Run and StepIntoFrom becomes StepInto. StepOver and
// StepOverFrom both take the default branch.
TStepMode DependencyMode(TStepMode mode) {
  switch (mode) {
    case TStepMode::Run:
    case TStepMode::RunFrom: return TStepMode::Run;
    case TStepMode::StepIntoFrom:
    case TStepMode::StepInto: return TStepMode::StepInto;
    default: return TStepMode::StepOver;
  }
}

String ReplaceAll(String text, const String& what, const String& with) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // cannot loop: "a" replaced by "aa" in "ab" gives "aab" and goes on at position 2. The searched
  // text must not be empty, as it would match at every position.
  for (std::size_t p = text.find(what); p != String::npos; p = text.find(what, p + with.size()))
    text.replace(p, what.size(), with);
  return text;
}

}  // namespace

// Without a chain from the caller the runner starts its own. Members are initialised in
// declaration order, so FDependencyCallChain must be declared before FTargetRunner, whose
// constructor takes it.
TTargetDependencyRunner::TTargetDependencyRunner(const std::shared_ptr<IZBApplicationInstance>& appInstance,
                                                 const IStepperPtr& stepper,
                                                 const std::shared_ptr<ITargetsRunning>& runningList,
                                                 const std::shared_ptr<IVariableNameSpace>& variableNamespace,
                                                 const ITargetDependencyChainPtr& dependencyChain,
                                                 const IZBActionPtr& parentAction)
    : FApplication(appInstance),
      FDependencyCallChain(dependencyChain ? dependencyChain : std::make_shared<TTargetDependencyChain>()),
      FTargetRunner(std::make_shared<TTargetRunner>(appInstance, stepper, runningList, FDependencyCallChain,
                                                    variableNamespace)) {
  // The IDs are copied because they are needed for the parent references of the lists even when
  // the action itself is gone; the action and its namespace are reached only through lock().
  if (parentAction) {
    FParentAction = parentAction;
    FParentActionID = parentAction->GetObjectID();
    FParentInstanceID = parentAction->GetInstanceID();
    FParentActionNs = parentAction->GetVariableNameSpace();
  }
}

std::shared_ptr<ITarget> TTargetDependencyRunner::GetTarget() {
  std::lock_guard<std::mutex> g(FTargetLock);
  return FTarget;
}

void TTargetDependencyRunner::SetTarget(const std::shared_ptr<ITarget>& value) {
  {
    // The lock covers only the field and is released before the inner runner is called, so a call
    // back into GetTarget from there cannot deadlock.
    std::lock_guard<std::mutex> g(FTargetLock);
    FTarget = value;
  }
  FTargetRunner->SetTarget(value);
  if (value) value->SetParentInstanceID(FParentInstanceID);
}

// The stop is handled for this object and then passed on to the inner runner, which is the one
// that executes the lists.
void TTargetDependencyRunner::HandleInteruptWithStop(const IStepperPtr& stepper) {
  TDebugTargetNested::HandleInteruptWithStop(stepper);
  FTargetRunner->HandleInteruptWithStop(stepper);
}

void TTargetDependencyRunner::SendMessage(const String& text, TStatusTag tag) {
  if (auto parent = FParentAction.lock()) {
    FTargetRunner->SendMessage(parent, text, tag);
    return;
  }
  // The project task's runner has no action to log on: what it says (the dependencies it runs
  // or skips, the parameters it passes, a cycle, a dependency that cannot run) is a message of
  // the run, which the console prints at the run's level and the log files under the run itself.
  auto channel = FApplication ? FApplication->GetActionMessageChannel() : nullptr;
  // Without a channel or a target the text is dropped; a message that cannot be delivered does not
  // disturb the run.
  if (!channel) return;
  auto target = GetTarget();
  if (!target) return;
  // No action says it: it is a message of the list itself, which the log files under the run.
  String parentID;
  std::int32_t parentInstance = 0;
  // A parent reference that does not parse leaves the message with an empty parent ID instead of
  // holding it back.
  if (!TryParseParentReference(target->GetParentInstanceID(), parentID, parentInstance)) parentID.clear();
  TCoreTargetStatusMessage m(target->GetObjectID(), target->GetTargetID(), parentID, parentInstance,
                             target->GetListName(), GetIsAsync(), tag, text);
  m.TargetInstance = target->GetRunInstance();
  channel->GetQueue().Send(std::move(m));
}

// Used for messages only: it falls back to the ID when the project or the list is not there, so an
// error can still name something.
String TTargetDependencyRunner::ListName(const String& targetID) {
  auto project = FTargetRunner->GetProject();
  auto lists = project ? project->GetActionLists() : nullptr;
  auto list = lists ? lists->GetListByTargetID(targetID) : nullptr;
  return list ? list->GetListName() : targetID;
}

// --- commands ---

void TTargetDependencyRunner::Dispatch(const IStepperPtr& stepper, TStepMode mode, const IZBActionPtr& action,
                                       const char16_t* notStopped) {
  // Only a stopped runner builds a new queue. A paused one goes on with FNextDependency and
  // FDependencyPosition as they were left, so finished dependencies are not queued again. In any
  // other state the command is refused with the handler's own text.
  TTargetState state = GetStepState()->GetRunState();
  if (state == asStopped)
    InitFromStopped();
  else if (state != asPaused)
    throw EActionListRunnerException(notStopped);
  DoTargetRun(stepper, mode, action);
}

void TTargetDependencyRunner::HandleCommandRun(const IStepperPtr& stepper) {
  Dispatch(stepper, TStepMode::Run, nullptr, u"TTargetDependencyRunner.Run Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr& action) {
  Dispatch(stepper, TStepMode::RunFrom, action, u"TTargetDependencyRunner.Run Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepIntoFrom(const IStepperPtr& stepper, const IZBActionPtr& action) {
  Dispatch(stepper, TStepMode::StepIntoFrom, action,
           u"TTargetDependencyRunner.StepFrom Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepInto(const IStepperPtr& stepper) {
  Dispatch(stepper, TStepMode::StepInto, nullptr,
           u"TTargetDependencyRunner.StepInto Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepOver(const IStepperPtr& stepper) {
  Dispatch(stepper, TStepMode::StepOver, nullptr,
           u"TTargetDependencyRunner.StepOver Called when not stopped or paused!");
}
void TTargetDependencyRunner::HandleCommandStepOverFrom(const IStepperPtr& stepper, const IZBActionPtr& action) {
  Dispatch(stepper, TStepMode::StepOverFrom, action,
           u"TTargetDependencyRunner.StepFrom Called when not stopped or paused!");
}

void TTargetDependencyRunner::InitFromStopped() {
  // The old queue is cleared before anything can fail. Each early return below therefore leaves
  // FNextDependency null, and DoTargetRun skips its loop and decides by the run result alone
  // whether the list runs.
  FDependenciesToRun.clear();
  FDependencyPosition = 0;
  FNextDependency.reset();
  auto target = GetTarget();
  auto project = FTargetRunner->GetProject();
  auto lists = project ? project->GetActionLists() : nullptr;
  TDependencyTree tree;
  try {
    tree = TTargetDependencyResolver::ResolveDependenciesFor(target, lists);
  } catch (const EDependencyCircularReference&) {
    // The list still runs, without its dependencies; the run says so, as information.
    SendMessage(Format(u"Circular reference found in Action List [%s]", {target ? target->GetListName() : String()}),
                Information);
    return;
  } catch (const EDependencyNotFound& e) {
    // A mistake in the project, not in the engine: the run fails, naming the list to mend.
    String error = Format(u"Action List [%s] depends on Action List [%s], which is not in the project.",
                          {ListName(e.DependentID()), e.MissingID()});
    SendMessage(error, Error);
    FTargetRunner->FailRun(error);
    return;
  }
  // Unique works on dependency objects, not on target IDs. If T depends on A and B, and each of
  // those has its own dependency on C, the queue is C, A, C, B; the second C is skipped later by
  // the call chain.
  FDependenciesToRun = TTargetDependencyResolver::Flatten(*tree, true, true);
  if (FDependenciesToRun.empty()) return;
  SendMessage(Format(u"Running Dependencies For [%s]", {target ? target->GetListName() : String()}), Information);
  int i = 1;
  // The log shows the whole queue, disabled entries included; MoveToNextEnabledDependency passes
  // over those afterwards.
  for (const auto& d : FDependenciesToRun) {
    auto list = lists ? lists->GetListByTargetID(d->GetTargetID()) : nullptr;
    if (list) SendMessage(Format(u"%d. %s", {i, list->GetListName()}), Information);
    ++i;
  }
  MoveToNextEnabledDependency();
}

void TTargetDependencyRunner::MoveToNextEnabledDependency() {
  FNextDependency.reset();
  auto project = FTargetRunner->GetProject();
  auto lists = project ? project->GetActionLists() : nullptr;
  // The position moves past an entry as it is taken. With the entries disabled, enabled, enabled,
  // the first call picks index 1 and leaves the position at 2, the second picks index 2, and the
  // third finds nothing and leaves FNextDependency null, which ends the loop in DoTargetRun.
  while (FDependencyPosition < FDependenciesToRun.size()) {
    const auto& d = FDependenciesToRun[FDependencyPosition++];
    if (d && d->GetEnabled() && lists && lists->GetListByTargetID(d->GetTargetID())) {
      FNextDependency = d;
      return;
    }
  }
}

void TTargetDependencyRunner::DoTargetRun(const IStepperPtr& stepper, TStepMode mode, const IZBActionPtr& action) {
  while (FNextDependency) {
    bool ok = false;
    try {
      ok = StepTargetDependency(stepper, mode, FNextDependency);
    } catch (const ETargetParameterException& e) {
      // A parameter value that does not convert is the project's mistake (already logged with
      // the parameter's name): the dependency fails, and with it the run.
      auto target = GetTarget();
      String error = Format(u"Dependency [%s] of Action List [%s] not run: %s",
                            {ListName(FNextDependency->GetTargetID()), target ? target->GetListName() : String(),
                             e.Message()});
      SendMessage(error, Error);
      FTargetRunner->FailRun(error);
    }
    // A failed dependency ends the queue, and those behind it are not tried. After a success the
    // next one is taken once the state is no longer running.
    if (!ok) {
      FNextDependency.reset();
    } else if (!GetStepState()->GetIsRunning()) {
      MoveToNextEnabledDependency();
    }
  }
  // Gate for the list itself: a run that has failed in InitFromStopped or in a dependency ends
  // here.
  if (!FTargetRunner->GetRunResult()) return;
  auto target = GetTarget();
  if (!target) return;
  // The list itself gets the unmapped mode and the start action, and is not checked against the
  // call chain.
  StepTarget(stepper, mode, target->GetTargetID(), GetParamValues(), action);
}

bool TTargetDependencyRunner::StepTargetDependency(const IStepperPtr& stepper, TStepMode mode,
                                                   const ITargetDependencyPtr& dependency) {
  TStepMode mapped = DependencyMode(mode);
  bool reset = dependency->GetResetDependencyChain();
  // The reset comes before the HasRun check, so a resetting dependency is looked up in an empty
  // chain and is not skipped. With A in the chain, a resetting B runs with a chain of B and
  // whatever its subtree adds; afterwards the chain holds A alone again, and B does not count as
  // run.
  if (reset) FDependencyCallChain->Reset();
  // Restore may follow only a Reset made by this very call; otherwise it would bring back a chain
  // that an outer caller has put aside. The guard covers the skip, the normal return and an
  // exception.
  ITargetDependencyChain* const resetChain = reset ? FDependencyCallChain.get() : nullptr;
  const auto restore = ScopeExit([resetChain]() noexcept {
    if (resetChain) resetChain->Restore();
  });
  String id = dependency->GetTargetID();
  if (FDependencyCallChain->HasRun(id)) {
    SendMessage(Format(u"Skipping Action List [%s]. It has already run in this call chain.", {ListName(id)}), Warning);
    // A skipped dependency counts as a success, so the queue goes on.
    return true;
  }
  // Marked before it runs, so that runs nested inside it, which share the chain, already see it as
  // run.
  FDependencyCallChain->MarkAsRun(id);
  return StepTarget(stepper, mapped, id, dependency->GetParams(), nullptr);
}

// Runs one list, be it a dependency or the target itself. It puts the list into FTargetRunner,
// while FTarget stays the list the whole run is for. The result is true only if the run was not
// stopped, its result is good and no out variable failed.
bool TTargetDependencyRunner::StepTarget(const IStepperPtr& stepper, TStepMode mode, const String& targetID,
                                         const std::shared_ptr<ITargetParamValueList>& params,
                                         const IZBActionPtr& action) {
  auto project = FTargetRunner->GetProject();
  auto lists = project ? project->GetActionLists() : nullptr;
  ITargetPtr list = lists ? lists->GetListByTargetID(targetID) : nullptr;
  if (!list) throw EAssertionFailed(u"Assertion failure", __FILE__, __LINE__);
  auto running = FTargetRunner->GetRunningList();
  // EnterTarget is paired with LeaveTarget on every way out, also when a clone runs. The guard is
  // set up before the steps below, since several of them can throw.
  bool alreadyRunning = running && running->EnterTarget(targetID);
  const auto leave = ScopeExit([running, targetID]() noexcept {
    if (running) running->LeaveTarget(targetID);
  });

  IZBActionPtr startAction = action;
  if (alreadyRunning || FTargetRunner->GetIsAsync()) {
    // Two threads never execute the same action objects: run a clone in a project proxy.
    auto proxy = std::make_shared<TProjectProxy>(project);
    list = list->Clone(proxy, FParentActionNs.lock());
    // The action passed in belongs to the original list, while the clone has action objects of its
    // own. The counterpart is looked up by the original action ID; if there is none, the start
    // action stays null.
    startAction.reset();
    if (action) startAction = Supports<IZBAction>(list->FindActionByOriginalID(action->GetOriginalActionID()));
  }

  if (auto root = TargetRootAction(list)) {
    // A list that keeps its action tree apart (IZBActionTreeTarget) has not attached it to its parameters.
    if (!list->GetRootAction())
      if (auto r = Supports<IRootAction>(root)) r->SetVariableNameSpace(list->GetParameters());
    root->ResetChildrenAtRuntime(true);
  }
  list->SetParentID(FParentActionID);
  list->SetParentInstanceID(FParentInstanceID);
  if (FTargetRunner->GetIsAsync()) list->IncRunInstance();
  FTargetRunner->SetTarget(list);
  // The From modes place the next action by its original ID, which works for the list and for a
  // clone alike. Plain StepInto and StepOver set no next action here.
  if (mode == TStepMode::Run) {
    FTargetRunner->TrySetNextActionToFirstAction();
  } else if (action && (mode == TStepMode::RunFrom || mode == TStepMode::StepIntoFrom ||
                        mode == TStepMode::StepOverFrom)) {
    auto found = Supports<IZBAction>(list->FindActionByOriginalID(action->GetOriginalActionID()));
    FTargetRunner->SetNextAction(found ? found : startAction);
  }
  // Whatever goes wrong while the parameters are filled leaves as ETargetParameterException, the
  // type that DoTargetRun turns into a failed run for a dependency. Exceptions from
  // ProcessCommands below are not converted.
  try {
    InternalFillParamsForTarget(list, params);
  } catch (const ETargetParameterException&) {
    throw;
  } catch (const Exception& e) {
    throw ETargetParameterException(e.Message());
  }
  // Only the two StepInto modes step inside the list; StepOver and StepOverFrom give None, just as
  // Run does.
  TSteppingMode stepping =
      (mode == TStepMode::StepIntoFrom || mode == TStepMode::StepInto) ? TSteppingMode::SteppingInto : TSteppingMode::None;
  // This returns only when the runner has stopped, so the state and the result read next belong to
  // the run just finished.
  stepper->ProcessCommands(FTargetRunner, stepping, startAction);
  if (!FTargetRunner->GetStepState()->GetBuildStopped() && FTargetRunner->GetRunResult()) {
    try {
      return InternalUpdateOutParamsFromTarget(list, params);
    } catch (const Exception& e) {
      throw ETargetParameterException(e.Message());
    }
  }
  return false;
}

// Works in two passes: first the parameters are reset to their expanded defaults, then the values
// from params are laid over them. Without params the defaults stand.
bool TTargetDependencyRunner::InternalFillParamsForTarget(const ITargetPtr& list,
                                                          const std::shared_ptr<ITargetParamValueList>& params) {
  auto parameters = list->GetParameters();
  if (!parameters) return true;
  for (const auto& v : parameters->Variables()) {
    // An empty default of a number, date or boolean is filled in before ResetVariables expands the
    // defaults. The text is written into the parameter itself and so stays there.
    if (!v->GetDefaultValue().empty()) continue;
    switch (v->GetVariableType()) {
      case btInteger:
      case btDouble:
      case btDateTime: v->SetDefaultValue(u"0"); break;
      case btBoolean: v->SetDefaultValue(u"false"); break;
      default: break;
    }
  }
  auto project = FTargetRunner->GetProject();
  TVariableExpanderFunc expand = [project](bool useDefaults, const IVariableNameSpacePtr& ns,
                                           const IVariableAntiRecursionPtr& guard, const String& value,
                                           bool raise) {
    return useDefaults ? TExpressionExpander::ExpandExpressionDefault(project, ns, value, guard, raise)
                       : TExpressionExpander::ExpandExpression(project, ns, value, guard, raise);
  };
  try {
    parameters->ResetVariables(expand, TVariableAntiRecursion::Create(), true, TVariableScopes(), true);
  } catch (const Exception& e) {
    SendMessage(Format(u"Error : Resetting Parameters : [%s]", {e.Message()}), Error);
    throw;
  }
  if (!params) return true;
  auto varChannel = FApplication ? FApplication->GetVariableMessageChannel() : nullptr;
  // The list's own parameters lead the loop: an entry in params with an unknown name is ignored,
  // and a parameter without an entry keeps its default. Of several entries with the same name the
  // first wins.
  for (const auto& p : parameters->ToList()) {
    String name = p->GetName();
    bool present = false;
    String value;
    for (const auto& entry : params->ToList())
      if (entry->GetVariableName() == name) {  // names compared exactly, case included
        present = true;
        value = Trim(entry->GetValue());
        break;
      }
    if (!present) continue;
    try {
      if (value.empty()) {
        switch (p->GetParamType()) {
          case paInteger:
          case paFloat:
          case paDateTime: value = u"0"; break;
          case paBoolean: value = u"false"; break;
          default: break;
        }
      }
      // An empty text leaves the parameter at its default, whereas an empty number or boolean has
      // become a value above and overwrites it. An integer parameter with default 5 and an entry
      // of blanks ends up as 0, not 5.
      if (value.empty()) continue;
      value = TExpressionExpander::ExpandExpression(project, FTargetRunner->GetVariableNamespace(), value, true);
      // Done after the expansion, so a marker that came in through an expanded variable turns into
      // a line break too.
      value = ReplaceAll(value, u"@@-^-@@", u"\r\n");
      if (value.empty()) continue;
      switch (p->GetParamType()) {
        case paString: p->SetAsString(value); break;
        case paInteger: p->SetAsVariant(Variant(StrToInt64(value))); break;
        case paFloat: p->SetAsVariant(Variant(StrToFloat(value))); break;
        case paBoolean: {
          bool b = false;
          if (!TryStrToBool(value, b)) throw EConvertError(Format(u"'%s' is not a valid boolean value", {MessageValue(value)}));
          p->SetAsVariant(Variant(b));
          break;
        }
        case paDateTime: p->SetAsVariant(Variant::FromDate(StrToDateTime(value))); break;
      }
      // A password, or a value with no text form, is logged as empty text, both in the change
      // message and in the information line.
      String logged = (p->GetVariableType() == btPassword || !p->CanConvertToString()) ? String() : p->GetAsString();
      if (varChannel)
        varChannel->GetQueue().Send(
            TCoreVariableChangeMessage(name, Variant(logged), p->GetVariableScope(), false, varChannel->GetOwnerID()));
      SendMessage(Format(u"Parameter: [%s] = [%s]", {name, logged}), Information);
    } catch (const Exception& e) {
      SendMessage(Format(u"Error : Setting Parameter [%s] - [%s]", {name, e.Message()}), Error);
      throw;
    }
  }
  return true;
}

bool TTargetDependencyRunner::InternalUpdateOutParamsFromTarget(
    const ITargetPtr& list, const std::shared_ptr<ITargetParamValueList>& params) {
  // With nothing passed there is nothing to copy back, which counts as a success.
  if (!params) return true;
  bool result = true;
  auto ns = FTargetRunner->GetVariableNamespace();
  auto parameters = list->GetParameters();
  // Values go from the list's parameters to the runner's namespace. A failed entry makes the
  // result false, but the entries after it are still tried.
  for (const auto& entry : params->ToList()) {
    String out = entry->GetOutVariableName();
    if (out.empty()) continue;
    String v = entry->GetVariableName();
    String error = u"An unknown error occurred.";
    bool failed = false;
    Variant value = Variant::Null();
    if (!ns) {
      error = u"Failed to retrieve the Action List runners namespace.";
      failed = true;
    } else {
      if (parameters && parameters->IsVariableDefined(v))
        value = parameters->GetVariableValue(v);
      else
        error = Format(u"[%s] does not exist in [%s] namespace.", {v, list->GetListName()});
      if (ns->IsVariableDefined(out)) {
        ns->SetVariableValue(out, value);
      } else {
        error = Format(u"[%s] does not exist in [%s] namespace.", {out, ns->GetName()});
        failed = true;
      }
    }
    if (failed) {
      SendMessage(Format(u"Unable to set out variable [%s]. %s", {out, error}), Error);
      result = false;
    } else {
      // The placeholder goes into the log text only; the variable itself has received the null or
      // empty value.
      String text = value.IsNull() || value.IsEmpty() ? String(u"_UnableToConvert_") : VarToStr(value);
      SendMessage(Format(u"Out variable [%s] was set to [%s].", {out, text}), Success);
    }
  }
  return result;
}

}  // namespace taskelo
