// The target runner's life, its commands and interrupts, and the action loop.
#include "core/engine/target_runner.h"

#include <chrono>

#include "core/actions/action.h"
#include "core/base/scope_exit.h"
#include "core/engine/target_root.h"
#include "core/engine/target_state.h"
#include "core/engine/targets_running.h"
#include "core/foundation/messaging/cancellation_token.h"
#include "core/foundation/messaging/channel_proxy.h"
#include "core/foundation/messaging/lock_list.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

namespace {
constexpr int kMaxCallDepth = 100;

}  // namespace

// --- construction ---

TTargetRunner::TTargetRunner(std::shared_ptr<IVariableNameSpace> variableNamespace)
    : TStepperTarget(std::move(variableNamespace)),
      FRunningList(std::make_shared<TTargetsRunning>()),
      FExceptionBlockStack(std::make_shared<TZBActionExceptionBlockStack>()) {}

TTargetRunner::TTargetRunner(const std::shared_ptr<IZBApplicationInstance>& appInstance, const IStepperPtr& stepper,
                             const std::shared_ptr<ITargetsRunning>& runningList,
                             const std::shared_ptr<ITargetDependencyChain>& dependencyChain,
                             std::shared_ptr<IVariableNameSpace> variableNamespace)
    : TStepperTarget(std::move(variableNamespace)),
      FRunningList(runningList ? runningList : std::make_shared<TTargetsRunning>()),
      FDependencyChain(dependencyChain),
      FStepper(stepper),
      FExceptionBlockStack(std::make_shared<TZBActionExceptionBlockStack>()) {
  TASKELO_ASSERT(dependencyChain != nullptr, u"ADependencyChain should never be nil.");
  SetApplication(appInstance);
}

TTargetRunner::~TTargetRunner() {
  FCommandEvent.SetEvent();  // a thread still blocked in WaitForCommand returns
  try {
    FState->SetCurrentAction(nullptr);
  } catch (...) {
  }
}

void TTargetRunner::SetApplication(const std::shared_ptr<IZBApplicationInstance>& appInstance) {
  std::lock_guard<std::mutex> g(FConfigLock);
  FApplicationInstance = appInstance;
  FMessageChannel = appInstance ? appInstance->GetActionMessageChannel() : nullptr;
  FMessagePost = FMessageChannel ? FinalPostOf(*FMessageChannel) : nullptr;
  FVariableMessageChannel = appInstance ? appInstance->GetVariableMessageChannel() : nullptr;
  if (OnRunThread()) {
    FRunChannel = FMessageChannel;
    SetRunPost(FMessagePost);
  }
}

void TTargetRunner::SetProject(const std::shared_ptr<IZBProject>& value) {
  SetNextAction(nullptr);
  {
    std::lock_guard<std::mutex> g(FTargetLock);
    FTarget.reset();
  }
  if (OnRunThread()) FRunTarget.reset();
  std::lock_guard<std::mutex> g(FConfigLock);
  FProject = value;
}

void TTargetRunner::SetTarget(const std::shared_ptr<ITarget>& value) {
  {
    std::lock_guard<std::mutex> g(FTargetLock);
    FTarget = value;
  }
  if (OnRunThread()) {
    FRunTarget = value;
    FFactsTarget = nullptr;
  }
  FFatalActionError.store(false);
}

std::shared_ptr<ITarget> TTargetRunner::GetTarget() {
  if (OnRunThread()) return FRunTarget;
  return TStepperTarget::GetTarget();
}

void TTargetRunner::SetDebugger(const IStepperPtr& debugger) {
  std::lock_guard<std::mutex> g(FConfigLock);
  FStepper = debugger;
  if (OnRunThread()) FRunStepper = debugger;
}

std::shared_ptr<IZBProject> TTargetRunner::GetProject() {
  std::lock_guard<std::mutex> g(FConfigLock);
  return FProject;
}

std::shared_ptr<IZBApplicationInstance> TTargetRunner::GetApplicationInstance() {
  std::lock_guard<std::mutex> g(FConfigLock);
  return FApplicationInstance;
}

std::shared_ptr<IStepper> TTargetRunner::GetStepper() {
  if (OnRunThread()) return FRunStepper;
  std::lock_guard<std::mutex> g(FConfigLock);
  return FStepper;
}

TSyncMethod TTargetRunner::GetSyncMethod() {
  std::lock_guard<std::mutex> g(FConfigLock);
  return FSynchronize;
}

void TTargetRunner::SetSyncMethod(TSyncMethod value) {
  std::lock_guard<std::mutex> g(FConfigLock);
  FSynchronize = std::move(value);
}

String TTargetRunner::GetErrorActionID() {
  std::lock_guard<std::mutex> g(FConfigLock);
  return FErrorActionID;
}

String TTargetRunner::GetCurrentActionListID() {
  auto target = GetTarget();
  return target ? target->GetObjectID() : String();
}

void TTargetRunner::Synchronize(const std::function<void()>& method) {
  if (auto sync = GetSyncMethod()) sync(method);
}

void TTargetRunner::LockObject(const String& id) { LockList()->Lock(id); }
void TTargetRunner::UnLockObject(const String& id) { LockList()->Unlock(id); }

// --- small operations ---

IZBActionPtr TTargetRunner::RootAction() { return TargetRootAction(GetTarget()); }

IZBActionPtr TTargetRunner::GetNextAction() {
  std::lock_guard<std::mutex> g(FActionLock);
  return FNextAction;
}

void TTargetRunner::SetNextAction(const IZBActionPtr& action) {
  {
    std::lock_guard<std::mutex> g(FActionLock);
    FNextAction = action;
  }
  FState->SetNextAction(action);
}

IZBActionPtr TTargetRunner::CurrentAction() {
  std::lock_guard<std::mutex> g(FActionLock);
  return FCurrentAction;
}

void TTargetRunner::SetCurrentAction(const IZBActionPtr& action) {
  {
    std::lock_guard<std::mutex> g(FActionLock);
    FCurrentAction = action;
  }
  FState->SetCurrentAction(action);
}

bool TTargetRunner::TrySetNextActionToFirstAction() {
  IZBActionPtr root = RootAction();
  if (!root) return false;
  SetNextAction(root->GetFirstExcutableChildAction());
  return GetNextAction() != nullptr;
}

bool TTargetRunner::CheckBreakCondition(const IZBActionPtr& action) {
  if (!FEnableBreakPoints.load() || !action) return false;
  IActionBreakPointPtr bp = action->GetBreakPoint();
  if (!bp || !bp->GetEnabled()) return false;
  return bp->Evaluate(action);
}

void TTargetRunner::Reset() {
  FStopRequested.store(false);
  SetNextAction(nullptr);
  FLoopAction.reset();
  FLoopNextAction.reset();
  FState->SetTo(asStopped);
  FState->SetBuildStopped(false);
  FFatalActionError.store(false);
  FExceptionOccurred.store(false);
  FExitActionList = false;
  FExceptionBlockStack->Clear();
}

void TTargetRunner::ResetBuildStatus(bool resetTree) {
  FStopRequested.store(false);
  if (resetTree)
    if (IZBActionPtr root = RootAction()) root->ResetBuildStatus();
  FState->ResetBuildStatus();
  FExceptionOccurred.store(false);
  FFatalActionError.store(false);
  FRunResult.store(true);
  FExitActionList = false;
  FExceptionBlockStack->Clear();
}

void TTargetRunner::FailRun(const String& error) {
  FRunResult.store(false);
  FState->SetRunResult(false);
  if (FState->GetErrorMsgs().empty()) FState->SetErrorMsgs(error);
}

bool TTargetRunner::ResetLocalVariables(const IZBActionPtr& action, String& error) {
  try {
    action->ResetLocalVariables();
    return true;
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
    return false;
  }
}

void TTargetRunner::DoStartAction(const IZBActionPtr& action) {
  action->StartAction(SelfContext());
  SendActionStartMessage(action);
}

IZBActionPtr TTargetRunner::DoEndAction(const IZBActionPtr& action, bool result) {
  action->EndAction(result);
  // Read once: the call stack's update only posts records, it never moves the next action.
  IZBActionPtr next = GetNextAction();
  TRecordHold hold(*this);
  const auto post = Finally([&] { hold.Release(); });
  SendActionEndMessage(action, result);
  UpdateCallStack(next);
  return next;
}

// An interrupted run never returns to another state through the runner.
void TTargetRunner::SetRunState(TTargetState newState) {
  TTargetState current = FState->GetRunState();
  if (current == asInteruptStopped) return;
  if (current == asInteruptStopping && newState != asInteruptStopped) return;
  FState->SetTo(newState);
}

// --- commands from the stepper's thread ---

void TTargetRunner::PostCommand(TSteppingCommand command) {
  FStepperCommand.store(command);
  FCommandEvent.SetEvent();
}

TSteppingCommand TTargetRunner::WaitForCommand() {
  FCommandEvent.WaitFor(INFINITE);
  return FStepperCommand.load();
}

void TTargetRunner::InteruptWithPause() {
  TTargetState s = FState->GetRunState();
  if (s != asPaused && s != asPausing) FState->SetTo(asPausing);
  PostCommand(TSteppingCommand::Pause);
}

void TTargetRunner::InteruptWithSkipPauseInterval() {
  if (IZBActionPtr current = CurrentAction()) current->SkipPause();
  PostCommand(TSteppingCommand::SkipPauseInterval);
}

void TTargetRunner::InteruptWithStop() {
  TTargetState s = FState->GetRunState();
  if (s == asPaused || s == asStepping) {
    if (IZBActionPtr next = GetNextAction()) {
      next->SetActionStatus(bsReady);
      SendActionEndBreakPointMessage(next);
    }
  } else if (s == asRunning) {
    FStopRequested.store(true);
    SignalStopToCurrentAction();
  }
  PostCommand(TSteppingCommand::Stop);
}

void TTargetRunner::InteruptWithTerminateAction() {
  DoTerminateAction();
  PostCommand(TSteppingCommand::TerminateAction);
}

void TTargetRunner::DoTerminateAction() {
  IZBActionPtr current = CurrentAction();
  if (!current) return;
  auto engines = RunnerScriptEngines();
  auto interruptEngine = [&] {
    if (!engines) return false;
    auto engine = engines->GetEngineForAction(current);
    if (!engine || !engine->IsRunning()) return false;
    engine->InterruptScript();
    return true;
  };
  // A script running for the action (its condition, an event script) ends now, also outside the
  // execution window: an endless script must never make a stop impossible.
  const bool scriptInterrupted = FScriptsRunning.load() > 0 && interruptEngine();
  std::unique_lock<std::mutex> window(FSafeTerminateLock, std::try_to_lock);
  if (!FState->GetCanTerminate() || !window.owns_lock() || !FExecutionWindowOpen) {
    if (scriptInterrupted) SetRunState(asInteruptStopping);
    return;
  }
  // A condition or event script interrupted above is given up to 10 ms to end before the action
  // itself is terminated, so that what it still says comes before the action's end; once it has
  // ended nothing is waited for. Without one, whatever script the engine runs for the action is
  // interrupted first, and not waited for: its end is not counted.
  if (scriptInterrupted) {
    std::unique_lock<std::mutex> g(FScriptsEndedLock);
    FScriptsEnded.wait_for(g, std::chrono::milliseconds(10), [this] { return FScriptsRunning.load() == 0; });
  } else {
    interruptEngine();
  }
  // Inside the window the action has been started (its requests of before are forgotten) and runs
  // or is about to: one still Ready has not reached its Execute yet, and is terminated all the
  // same, or the request the host was offered would be lost and the action would run to its end.
  TZBActionStatus status = current->GetActionStatus();
  if ((status == bsReady || status == bsRunning || status == bsCompleted) && current->GetCanTerminate())
    current->TerminateAction();
  interruptEngine();
  SetRunState(asInteruptStopping);
}

void TTargetRunner::OnNextActionCanTerminateChanged(bool /*value*/) {
  if (IZBActionPtr next = GetNextAction()) {
    FState->SetNextAction(next);
    // While a step runs the running action is also the current one, whose facts the terminate
    // predicate reads first: refresh them too, or a terminate could never be offered.
    if (IZBActionPtr current = CurrentAction(); current == next) FState->SetCurrentAction(current);
    FState->SendStateUpdate();
  }
}

void TTargetRunner::StopSignalled() {
  TTargetState s = FState->GetRunState();
  if (s == asPaused) {
    IZBActionPtr next = GetNextAction();
    if (next) next->SetActionStatus(bsReady);
    SetRunState(asInteruptStopped);
    SendActionEndBreakPointMessage(next);
  } else if (s == asStepping || s == asRunning) {
    FStopRequested.store(true);
    SetRunState(asInteruptStopping);
    SignalStopToCurrentAction();
  }
}

// The action the run thread has started (ready) or runs is told. Whether the run thread starts
// it before or after this, the stop reaches it: StepAction looks at FStopRequested once the
// action is started, and this looks at the current action only after setting the flag.
void TTargetRunner::SignalStopToCurrentAction() {
  IZBActionPtr current = CurrentAction();
  if (!current) return;
  const TZBActionStatus status = current->GetActionStatus();
  if (status != bsReady && status != bsRunning && !current->GetIsPausingAfterRun()) return;
  try {
    current->StopSignalled();
  } catch (...) {
    // A stop must not fail because the action could not be told.
  }
}

void TTargetRunner::HandleInteruptWithStop(const IStepperPtr& /*stepper*/) {
  // A run cancelled while paused leaves its waiting position even when the stop command's own
  // preparation came too late to see the pause (the run thread saw the token first).
  if (IZBActionPtr next = GetNextAction(); next && next->GetActionStatus() == bsBreak) {
    next->SetActionStatus(bsReady);
    SendActionEndBreakPointMessage(next);
  }
  SetNextAction(nullptr);
  FState->SetBuildStopped(true);
  FState->SetBuildStoppedResult(false);
  SetRunState(asInteruptStopped);
  FRunResult.store(false);
  FState->SendStateUpdate();
}

// --- starting and stepping (run thread) ---

void TTargetRunner::ProcessInitialStepMode(const IStepperPtr& stepper, TSteppingMode mode,
                                           const IZBActionPtr& firstAction) {
  IZBActionPtr first = firstAction;
  if (!first) {
    IZBActionPtr root = RootAction();
    if (!root || root->GetChildActionCount() == 0) return;
    first = root->GetFirstExcutableChildAction();
  }
  if (!first) throw Exception(u"ProcessInitialStepMode - first action is nil");
  if (CheckBreakCondition(first)) {
    SetNextAction(first);
    SendTargetStartMessage();
    SendActionBreakPointMessage(first);
    SetRunState(asPaused);
    return;
  }
  switch (mode) {
    case TSteppingMode::None: HandleCommandRunFrom(stepper, first); break;
    case TSteppingMode::SteppingInto: HandleCommandStepIntoFrom(stepper, first); break;
    case TSteppingMode::SteppingOver: HandleCommandStepOverFrom(stepper, first); break;
  }
}

void TTargetRunner::EndHandling() {
  if (FState->GetIsFinished()) SendTargetEndMessage();
  if (FState->GetRunState() == asPaused) SendBuildPausingMessage(GetNextAction());
}

void TTargetRunner::StepEndHandling() { EndHandling(); }

void TTargetRunner::HandleCommandRunFrom(const IStepperPtr& /*stepper*/, const IZBActionPtr& action) {
  TTargetState s = FState->GetRunState();
  if (s == asStopped) {
    ResetBuildStatus(false);
    IZBActionPtr root = RootAction();
    if (root && root->GetChildActionCount() > 0) SetNextAction(action);
    IZBActionPtr next = GetNextAction();
    if (!next) return;
    UpdateCallStack(next);
    if (CheckBreakCondition(next)) {
      SendTargetStartMessage();
      SendActionBreakPointMessage(next);
      SetRunState(asPaused);
      return;
    }
    SetRunState(asRunning);
    SendTargetStartMessage();
    DoRun();
    EndHandling();
  } else if (s == asPaused) {
    SetNextAction(action);
    IZBActionPtr next = GetNextAction();
    if (!next) return;
    SendBuildContinuingMessage(next);
    SetRunState(asRunning);
    DoRun();
    EndHandling();
  } else {
    throw EActionListRunnerException(u"TTargetRunner.RunFrom Called when not stopped");
  }
}

void TTargetRunner::HandleCommandRun(const IStepperPtr& /*stepper*/) {
  TTargetState s = FState->GetRunState();
  if (s == asStopped) {
    ResetBuildStatus(true);
    FState->SetBuildStopped(false);
    IZBActionPtr root = RootAction();
    if (root && root->GetChildActionCount() > 0) SetNextAction(root->GetFirstExcutableChildAction());
    IZBActionPtr next = GetNextAction();
    if (!next) return;
    UpdateCallStack(next);
    if (CheckBreakCondition(next)) {
      SendTargetStartMessage();
      SetRunState(asPaused);
      SendActionBreakPointMessage(next);
      return;
    }
    SetRunState(asRunning);
    SendTargetStartMessage();
    DoRun();
    EndHandling();
  } else if (s == asPaused) {
    IZBActionPtr next = GetNextAction();
    if (!next) return;
    SendBuildContinuingMessage(next);
    SetRunState(asRunning);
    DoRun();
    EndHandling();
  } else {
    throw EActionListRunnerException(u"TTargetRunner.Run Called when not stopped or paused!");
  }
}

void TTargetRunner::StepFrom(const IZBActionPtr& action, bool /*into*/) {
  TTargetState s = FState->GetRunState();
  if (s == asStopped) {
    ResetBuildStatus(false);
    IZBActionPtr root = RootAction();
    if (root && root->GetChildActionCount() > 0) SetNextAction(action);
    IZBActionPtr next = GetNextAction();
    if (!next) return;
    UpdateCallStack(next);
    SendTargetStartMessage();
    SendActionBreakPointMessage(next);
    FRunResult.store(true);
    SetRunState(asPaused);
  } else if (s == asPaused) {
    SetNextAction(action);
    IZBActionPtr next = GetNextAction();
    if (!next) return;
    SendBuildContinuingMessage(next);
    SetRunState(asStepping);
    DoStepInto();
    StepEndHandling();
  } else {
    throw EActionListRunnerException(u"TTargetRunner.StepFrom Called when not stopped or paused!");
  }
}

void TTargetRunner::HandleCommandStepOverFrom(const IStepperPtr&, const IZBActionPtr& action) { StepFrom(action, false); }
void TTargetRunner::HandleCommandStepIntoFrom(const IStepperPtr&, const IZBActionPtr& action) { StepFrom(action, true); }

void TTargetRunner::HandleCommandStepOver(const IStepperPtr& stepper) {
  TTargetState s = FState->GetRunState();
  if (s == asStopped) {
    ResetBuildStatus(true);
    IZBActionPtr root = RootAction();
    StepFrom(root ? root->GetFirstExcutableChildAction() : nullptr, false);
  } else if (s == asPaused) {
    StepFrom(GetNextAction(), false);
  } else {
    (void)stepper;
    throw EActionListRunnerException(u"TTargetRunner.Step Called when not stopped or paused!");
  }
}

void TTargetRunner::HandleCommandStepInto(const IStepperPtr& stepper) { HandleCommandStepOver(stepper); }

void TTargetRunner::DoStepInto() {
  IZBActionPtr next = GetNextAction();
  if (!next) return;
  bool result = StepAction(next);
  FRunResult.store(result);
  if (result && !FState->GetIsFinished() && FState->GetRunState() != asStopped)
    SetRunState(asPaused);
  else
    SetRunState(asStopped);
}

void TTargetRunner::RunSelection(const std::vector<IZBActionPtr>& actions) {
  if (FState->GetRunState() != asStopped)
    throw EActionListRunnerException(u"TTargetRunner.RunFrom Called when not stopped");
  bool breakPoints = FEnableBreakPoints.exchange(false);
  const auto restore = Finally([&] { FEnableBreakPoints.store(breakPoints); });
  ResetBuildStatus(true);
  if (actions.empty()) return;
  SetRunState(asRunning);
  SendTargetStartMessage();
  for (const IZBActionPtr& a : actions) {
    SetNextAction(a);
    UpdateCallStack(a);
    if (a->GetActionType() == atRunActionListAction) continue;
    if (!StepAction(a) || FState->GetRunState() != asRunning) break;
  }
  SetRunState(asStopped);
  SendTargetEndMessage();
}

// --- the loop ---

bool TTargetRunner::CheckStepBoundary() {
  IStepperPtr stepper = GetStepper();
  auto token = stepper ? stepper->GetCancellationToken() : nullptr;
  if (token && token->IsCancelled()) {
    HandleInteruptWithStop(stepper);
    return false;  // the loop condition ends the loop: the state is no longer running
  }
  switch (FState->GetRunState()) {
    case asInteruptStopping:
      SetNextAction(nullptr);
      FState->SetBuildStopped(true);
      FState->SetBuildStoppedResult(false);
      SetRunState(asInteruptStopped);
      FRunResult.store(false);
      return true;
    case asStopping: SetNextAction(nullptr); return true;
    case asPausing: FState->SetTo(asPaused); return true;
    default: return false;
  }
}

void TTargetRunner::DoRun() {
  // The run thread's copies of the list, the stepper and the channel, for the length of the run:
  // its records and look-ups take no lock for them.
  const bool outer = !OnRunThread();
  if (outer) {
    FRunTarget = TStepperTarget::GetTarget();
    {
      std::lock_guard<std::mutex> g(FConfigLock);
      FRunChannel = FMessageChannel;
      SetRunPost(FMessagePost);
      FRunStepper = FStepper;
    }
    FFactsTarget = nullptr;
    FRunThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  const auto forget = ScopeExit([&]() noexcept {
    if (!outer) return;
    FRunThread.store(std::thread::id(), std::memory_order_relaxed);
    FRunTarget.reset();
    FFactsTarget = nullptr;
    FRunStepper.reset();
    FRunChannel.reset();
    SetRunPost(nullptr);
  });
  if (FCallDepth.load() > kMaxCallDepth) {
    SendTargetMessage(u"Error: Call stack limit has been reached!", Error);
    FRunResult.store(false);
    SetNextAction(nullptr);
  }
  while (FRunResult.load() && GetNextAction() && FState->GetRunState() == asRunning) {
    if (CheckStepBoundary()) break;
    IZBActionPtr next = GetNextAction();
    if (!next) break;
    String lockID;
    if (FIsAsync.load()) {
      lockID = next->GetEffectiveLockID();
      LockObject(lockID);
    }
    {
      const auto unlock = Finally([&] {
        if (!lockID.empty()) UnLockObject(lockID);
      });
      if (FState->GetRunState() == asRunning) FRunResult.store(StepAction(next));
    }
    if (CheckStepBoundary()) break;
    if (IZBActionPtr after = GetNextAction(); after && CheckBreakCondition(after)) {
      SendActionBreakPointMessage(after);
      SetRunState(asPaused);
      break;
    }
  }
  if (!(FRunResult.load() && FState->GetRunState() == asPaused)) SetRunState(asStopped);
  FState->SetRunResult(FRunResult.load());
}

void TTargetRunner::OpenExecutionWindow() {
  std::lock_guard<std::mutex> g(FSafeTerminateLock);
  FExecutionWindowOpen = true;
  FState->SetCanTerminate(true);
}

void TTargetRunner::CloseExecutionWindow() {
  std::lock_guard<std::mutex> g(FSafeTerminateLock);
  FExecutionWindowOpen = false;
  FState->SetCanTerminate(false);
}

bool TTargetRunner::StepAction(const IZBActionPtr& action) {
  bool result = false;
  bool skip = false;
  bool executedOk = false;
  bool beforeFailed = false;
  bool success = false;

  SetCurrentAction(action);
  FState->SendStateUpdate();
  const bool stoppedBefore = FState->GetBuildStopped();

  // A quick action's records (its start, its messages, its end) go out together, after the
  // end below; any other action's start goes out before its condition, scripts or Execute,
  // which may hand work to another thread or wait. An action that pauses after it runs, or
  // waits between retries, is not quick: its start and messages are seen while it waits.
  TRecordHold hold(*this);
  const auto release = Finally([&] { hold.Release(); });
  // Runs on every way out of the step, also after an early return or an exception.
  const auto end = Finally([&] {
    const IZBActionPtr after = DoEndAction(action, executedOk || action->GetIgnoreFailure());
    if (!after && FState->GetRunState() == asPaused) SetRunState(asStopped);
    SetCurrentAction(nullptr);
  });

  if (!FExitActionList) FExitActionList = action->GetActionType() == atExitActionListAction;
  UpdateExceptionStack(action);
  String error;
  bool ok = ResetLocalVariables(action, error);
  DoStartAction(action);
  const auto* own = InterfaceCast<TZBAction>(action.get());
  const bool quick = own && own->RunsInline() && own->GetPauseInterval() == 0 && own->GetMaxRetryAttempts() == 0 &&
                     !action->ActionHasCondition() && !action->ActionHasScript();
  if (!quick) hold.Release();
  // A stop that came while the action was being started was forgotten by the start.
  if (FStopRequested.load()) SignalStopToCurrentAction();
  if (!ok) {
    SetNextAction(nullptr);
    FRunResult.store(false);
    action->SetActionStatus(bsError);
    action->SendMessage(u"Error in Action Local variables : " + error, Error);
    return false;
  }
  // A condition that raised fails the action: no script or execution, but the failure is
  // counted, shown and routed through the try frames (or ignored) like any other.
  const bool conditionFailed = !CheckCondition(action, skip);

  OpenExecutionWindow();
  {
    const auto close = Finally([&] {
      if (IZBActionPtr next = GetNextAction()) next->SetCanTerminateChanged(nullptr);
      CloseExecutionWindow();
    });
    FState->SendStateUpdate();
    if (IZBActionPtr next = GetNextAction())
      next->SetCanTerminateChanged([this](bool value) { OnNextActionCanTerminateChanged(value); });

    const bool isComment = action->GetActionType() == atCommentAction;
    if (conditionFailed) {
      beforeFailed = true;
    } else if (!skip && !isComment && !DoBeforeScript(action, skip)) {
      beforeFailed = true;
      result = false;
    }
    if (FExitActionList && (skip || conditionFailed)) FExitActionList = false;

    if (!conditionFailed && (skip || FState->GetRunState() == asStopped || isComment)) {
      result = true;
      success = true;
      if (action->GetActionStatus() != bsCompleted && FState->GetIsDebugging()) action->SetActionStatus(bsSkipped);
    } else {
      if (!beforeFailed) result = action->DoExecute();
      executedOk = result;
      FState->SetCurrentActionCanSkipPause(false);
      if (!FState->GetBuildStopped()) {
        bool stopped = false;
        if (conditionFailed) {
          // A Stop Run whose condition raised never ran: it stops nothing.
        } else if (action->GetActionType() == atAsyncAction) {
          if (auto group = Supports<IZBAsyncGroupAction>(action)) stopped = group->GetBuildStopped();
        } else {
          stopped = action->GetActionType() == atStopAction;
        }
        FState->SetBuildStopped(stopped);
        FState->SetBuildStoppedResult(result || action->GetIgnoreFailure());
      } else {
        result = FState->GetBuildStoppedResult();
      }
      success = result || action->GetIgnoreFailure();
      if (FState->GetRunState() == asInteruptStopped) return result;
      bool continueRun = success;
      if (!conditionFailed && !DoAfterScript(action, executedOk, continueRun)) {
        continueRun = action->GetIgnoreFailure();
        result = false;
        executedOk = false;
      }
      success = continueRun;
      if (!executedOk) {
        if (success) IncrementIgnoredErrors(action);
        IncrementErrorCount(action);
      }
      if (success) action->SaveDynamicProperties();
      result = success;
      if (result) {
        if (executedOk) {
          if (action->GetActionStatus() == bsError) action->SetActionStatus(bsCompleted);
        } else {
          action->SetActionStatus(bsErrorIgnored);
        }
      } else {
        action->SetActionStatus(bsError);
        {
          std::lock_guard<std::mutex> g(FConfigLock);
          FErrorActionID = action->GetObjectID();
        }
        FErrorActionInstance.store(action->GetRunCount());
      }
    }
  }

  FState->SendStateUpdate();
  SetNextAction(nullptr);
  bool handled = false;
  // An action whose condition raised never ran: a Stop Run stops nothing, an Exit Action List
  // leaves nothing; its failure takes the way of every failure below.
  if (!conditionFailed) {
    switch (action->GetActionType()) {
      case atEndAction: StepAction_End(action, handled, result); break;
      case atStopAction: StepAction_StopBuild(action, handled, result); break;
      case atExitActionListAction: StepAction_ExitTarget(action, handled); break;
      case atRunActionListAction: StepAction_RunTarget(action, stoppedBefore, handled, result); break;
      case atExitLoop: StepAction_ExitLoop(action, handled, result); break;
      case atIncludeProjectAction: StepAction_IncludeProject(action, stoppedBefore, handled, result); break;
      default: break;
    }
  }
  if (!handled) {
    ChooseNextAction(action, skip, success, result);
    if (!executedOk && !action->GetIgnoreFailure()) {
      FState->SetErrorMsgs(action->GetErrors());
      FState->SetErrorActionDesc(action->ExpandExpression(action->GetErrorActionDescription(), false));
    }
  }
  return result;
}

void TTargetRunner::ChooseNextAction(const IZBActionPtr& action, bool skip, bool success, bool& result) {
  IZBActionContextPtr context = SelfContext();
  const int depth = FExceptionBlockStack->Depth();
  if (skip && action->GetActionStatus() == bsCompleted) {
    action->SetActionStatus(bsSkipped);
    SetNextAction(action->GetNextAction(context, action));
    action->SetActionStatus(bsCompleted);
  } else if (action->GetIsErrorFatal() && action->GetActionStatus() == bsError) {
    SetNextAction(nullptr);
    FRunResult.store(false);
    result = false;
    FFatalActionError.store(true);
  } else if ((!skip && !success && !action->GetIgnoreFailure()) || !result) {
    SetNextAction(HandleAction_RaiseException(action));
    if (GetNextAction()) result = true;
  } else if (!success) {
    SetNextAction(depth > 0 ? HandleAction_StopBuild(action, FRunResult.load()) : nullptr);
  } else {
    SetNextAction(action->GetNextAction(context, action));
    if (!GetNextAction()) {
      if (depth > 0) {
        if (action->GetActionType() == atExitActionListAction || FState->GetBuildStopped()) {
          SetNextAction(HandleAction_StopBuild(action, FRunResult.load()));
          if (GetNextAction()) result = true;
        } else {
          SetNextAction(HandleAction_RaiseException(action));
          result = GetNextAction() ? true : (FRunResult.load() && FExceptionOccurred.load());
        }
      } else {
        result = FRunResult.load() && !FExceptionOccurred.load();
      }
    }
  }
}

}  // namespace taskelo
