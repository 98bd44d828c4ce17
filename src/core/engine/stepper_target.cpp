/*
 * Runs the command loop of a target: a first step, then one command after another until the state
 * is stopped or finished, the run result is false or cancellation is seen. The loop asks its
 * questions through virtual calls. TStepperTarget answers them from its own state object, while
 * TDebugTargetNested looks up its nested target on each call and falls back to a default when
 * there is none. UpdateRunState is the way back, merging the outcome of a nested run into the
 * state of the target that started it.
 */
#include "core/engine/stepper_target.h"

#include "core/base/scope_exit.h"
#include "core/engine/target_root.h"
#include "core/engine/target_state.h"
#include "core/foundation/messaging/cancellation_token.h"
#include "core/base/exceptions.h"
#include "core/project/project_interfaces.h"
#include "core/variables/target_param_values.h"

namespace taskelo {

// --- the command loop ---

void TStepperTargetBase::ProcessCommands(const IStepperPtr& stepper, TSteppingMode initialStepMode,
                                         const IZBActionPtr& firstAction) {
  // Runs on both ways out. After a normal end the hook comes after HandleCompleted; when a step
  // raises, HandleCompleted is skipped and the hook sees the state as the exception left it.
  const auto complete = ScopeExit([this]() noexcept {
    try {
      DoOnProcessCommandsComplete(SelfTarget(), GetStepState());
    } catch (...) {
      // The hook must not mask the exception that is leaving, nor raise from a destructor.
    }
  });
  ProcessInitialStepMode(stepper, initialStepMode, firstAction);
  ProcessCommandsUntilStopped(stepper);
  HandleCompleted();
}

void TStepperTargetBase::ProcessInitialStepMode(const IStepperPtr& stepper, TSteppingMode mode,
                                                const IZBActionPtr& firstAction) {
  IZBActionPtr action = firstAction;
  // Without a given action the run starts at the root's first executable child. A missing root or
  // one without children is no error, and no first step is made.
  if (!action) {
    auto target = GetTarget();
    IZBActionPtr root = TargetRootAction(target);
    if (!root || root->GetChildActionCount() == 0) return;
    action = root->GetFirstExcutableChildAction();
  }
  // Null here means that the root has children but gave no executable one.
  if (!action) throw Exception(u"ProcessInitialStepMode - first action is nil");
  switch (mode) {
    case TSteppingMode::None: HandleCommandRunFrom(stepper, action); break;
    case TSteppingMode::SteppingInto: HandleCommandStepIntoFrom(stepper, action); break;
    case TSteppingMode::SteppingOver: HandleCommandStepOverFrom(stepper, action); break;
  }
}

bool TStepperTargetBase::InteruptHasOccurred(const IStepperPtr& stepper) {
  // A missing stepper or token counts as not cancelled.
  auto token = stepper ? stepper->GetCancellationToken() : nullptr;
  if (token && token->IsCancelled()) {
    HandleInteruptWithStop(stepper);
    return true;
  }
  return false;
}

void TStepperTargetBase::ProcessCommandsUntilStopped(const IStepperPtr& stepper) {
  // A false run result ends the loop before the next wait, so a failed run does not block for a
  // command.
  while (GetRunResult()) {
    auto state = GetStepState();
    if (state->GetIsStopped()) return;
    // The order matters: a run that has already finished leaves here before the token is tested,
    // so a late cancellation does not trigger the stop handling.
    if (state->GetIsFinished() || InteruptHasOccurred(stepper)) return;
    // Must precede the wait, which may block, so that the host learns which commands it can send
    // now.
    state->SendStateUpdate();
    ProcessSingleCommand(stepper, WaitForCommand());
  }
}

void TStepperTargetBase::ProcessSingleCommand(const IStepperPtr& stepper, TSteppingCommand command) {
  switch (command) {
    case TSteppingCommand::Run: HandleCommandRun(stepper); break;
    case TSteppingCommand::StepOver: HandleCommandStepOver(stepper); break;
    case TSteppingCommand::StepInto:
      HandleCommandStepInto(stepper);
      // A step into may start a nested run that takes further commands. If the last of them was a
      // step over, the mode is SteppingOver and this target waits for the next command. If the
      // mode is still SteppingInto, or there is no stepper, it sends itself a run command and
      // carries on.
      if (!stepper || stepper->GetStepMode() != TSteppingMode::SteppingOver) SendRunCommand();
      break;
    default: break;  // the interrupts reach targets through the InteruptWith... operations
  }
}

void TStepperTargetBase::DoOnProcessCommandsComplete(const IStepperTargetPtr& target,
                                                     const ISteppingTargetStatePtr& state) {
  // Calling an empty std::function would raise, and the hook is optional.
  if (FOnProcessCommandsComplete) FOnProcessCommandsComplete(target, state);
}

// --- a target with its own state ---

TStepperTarget::TStepperTarget(std::shared_ptr<IVariableNameSpace> variableNamespace)
    : FParamValues(std::make_shared<TTargetParamValueList>()),
      FState(std::make_shared<TTargetRunnerState>()),
      FVariableNamespace(std::move(variableNamespace)) {}

void TStepperTarget::SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) {
  // The contents are replaced in place, so holders of the list from GetParamValues see the new
  // values. Null leaves it empty.
  FParamValues->Clear();
  if (params) FParamValues->Apply(params);
}

std::shared_ptr<ITarget> TStepperTarget::GetTarget() {
  std::lock_guard<std::mutex> g(FTargetLock);
  return FTarget;
}

std::shared_ptr<IVariableNameSpace> TStepperTarget::GetVariableNamespace() {
  std::lock_guard<std::mutex> g(FTargetLock);
  return FVariableNamespace;
}

void TStepperTarget::SetVariableNamespace(const std::shared_ptr<IVariableNameSpace>& value) {
  std::lock_guard<std::mutex> g(FTargetLock);
  FVariableNamespace = value;
}

void TStepperTarget::HandleCompleted() { FState->SetTo(asStopped); }

void TStepperTarget::UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                                    bool interupted, const String& errorMsg, const String& errorActionDesc) {
  if (isPaused) FState->SetTo(asPaused);
  // Comes after the pause, so when both flags are true the interrupt is the last state set.
  if (interupted) FState->SetTo(asInteruptStopped);
  FState->SetRunResult(runResult);
  String messages = FState->GetErrorMsgs();
  // Message and description are decided separately. If the state holds "A" and the nested run
  // reports "B", "A" stays; an empty text takes the nested one.
  if (messages.empty()) messages = errorMsg;
  String description = FState->GetErrorActionDesc();
  if (description.empty()) description = errorActionDesc;
  FState->SetBuildStopped(buildStopped);
  FState->SetBuildStoppedResult(buildStoppedResult);
  FState->SetErrorActionDesc(description);
  FState->SetErrorMsgs(messages);
}

// --- a target that forwards to a nested one ---

std::shared_ptr<ITargetParamValueList> TDebugTargetNested::GetParamValues() {
  // The nested target is looked up once and kept in a local, since a second lookup could return
  // another target or null.
  auto n = NestedDebugTarget();
  return n ? n->GetParamValues() : nullptr;
}

void TDebugTargetNested::SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) {
  if (auto n = NestedDebugTarget()) n->SetParamValues(params);
}

ISteppingTargetStatePtr TDebugTargetNested::GetStepState() {
  if (auto n = NestedDebugTarget()) return n->GetStepState();
  // Several threads may ask before a nested target exists, and the lock makes them share one
  // fallback. Once there is a nested target its state is returned instead, and a callback set on
  // the fallback is not carried over.
  std::lock_guard<std::mutex> g(FFallBackLock);
  if (!FFallBackState) FFallBackState = std::make_shared<TTargetRunnerState>();
  return FFallBackState;
}

bool TDebugTargetNested::GetRunResult() {
  auto n = NestedDebugTarget();
  // True without a nested target, so that the loop does not take its absence for a failed run.
  return n ? n->GetRunResult() : true;
}

std::shared_ptr<ITarget> TDebugTargetNested::GetTarget() {
  auto n = NestedDebugTarget();
  return n ? n->GetTarget() : nullptr;
}

std::shared_ptr<IVariableNameSpace> TDebugTargetNested::GetVariableNamespace() {
  auto n = NestedDebugTarget();
  return n ? n->GetVariableNamespace() : nullptr;
}

void TDebugTargetNested::SetVariableNamespace(const std::shared_ptr<IVariableNameSpace>& value) {
  if (auto n = NestedDebugTarget()) n->SetVariableNamespace(value);
}

void TDebugTargetNested::SendRunCommand() {
  // Goes to the same nested target that WaitForCommand waits on. Without one the command is
  // dropped.
  if (auto n = NestedDebugTarget()) n->SendRunCommand();
}

void TDebugTargetNested::SendStepOverCommand() {
  if (auto n = NestedDebugTarget()) n->SendStepOverCommand();
}

void TDebugTargetNested::SendStepIntoCommand() {
  if (auto n = NestedDebugTarget()) n->SendStepIntoCommand();
}

void TDebugTargetNested::HandleInteruptWithStop(const IStepperPtr& stepper) {
  if (auto n = NestedDebugTarget(); n && n->GetStepState()->CanPause()) n->HandleInteruptWithStop(stepper);
}

void TDebugTargetNested::InteruptWithPause() {
  if (auto n = NestedDebugTarget(); n && n->GetStepState()->CanPause()) n->InteruptWithPause();
}

void TDebugTargetNested::InteruptWithStop() {
  // The state tested is that of the target about to be called. A stop it does not allow is ignored
  // without an error.
  if (auto n = NestedDebugTarget(); n && n->GetStepState()->CanStop()) n->InteruptWithStop();
}

void TDebugTargetNested::InteruptWithTerminateAction() {
  auto n = NestedDebugTarget();
  if (!n || !n->GetStepState()->CanTerminateAction()) return;
  // The completion hook is not called here: the run thread is still executing and calls it
  // itself when its command loop ends.
  n->InteruptWithTerminateAction();
}

void TDebugTargetNested::InteruptWithSkipPauseInterval() {
  if (auto n = NestedDebugTarget(); n && n->GetStepState()->CanSkipPauseInterval()) n->InteruptWithSkipPauseInterval();
}

TSteppingCommand TDebugTargetNested::WaitForCommand() {
  auto n = NestedDebugTarget();
  // Without a nested target no command could arrive, since the send methods drop it, so this
  // returns Run instead of blocking.
  return n ? n->WaitForCommand() : TSteppingCommand::Run;
}

void TDebugTargetNested::UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                                        bool interupted, const String& errorMsg, const String& errorActionDesc) {
  if (auto n = NestedDebugTarget())
    n->UpdateRunState(runResult, isPaused, buildStopped, buildStoppedResult, interupted, errorMsg, errorActionDesc);
}

void TDebugTargetNested::HandleCompleted() {
  // Acts on the nested target's state, or on the fallback when there is none. A state without the
  // setter interface is left unchanged.
  if (auto s = Supports<ISteppingTargetStateSetter>(GetStepState())) s->SetTo(asStopped);
}

}  // namespace taskelo
