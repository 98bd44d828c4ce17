/*
 * Drives nested runs and turns host commands into calls on the innermost target. ProcessCommands
 * pushes a target, runs its loop on the calling thread, then pops it and hands the outcome to the
 * target below. In the other direction, HandleCommand checks the current target's state, records
 * the step mode and forwards the command. State changes come back through OnStateChanged into one
 * summary, which is posted to the worker task when it differs. CreateTask has to run before a
 * summary can be posted, and Init before a command can reach a target while the stack is empty.
 */
#include "core/engine/stepper.h"

#include "core/base/scope_exit.h"
#include "core/engine/target_state.h"
#include "core/foundation/messaging/cancellation_token.h"
#include "core/base/exceptions.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

// --- the summary ---

void TSummaryState::Assign(ISteppingTargetState& state) {
  FCanTerminateAction = state.CanTerminateAction();
  FCanSkipPauseInterval = state.CanSkipPauseInterval();
  FCanPause = state.CanPause();
  FCanRun = state.CanRun();
  FCanStepOver = state.CanStepOver();
  FCanStepInto = state.CanStepInto();
  FCanStop = state.CanStop();
  // Not read from the state. Both comparisons with a state overwrite it with the stored value, so
  // it cannot count as a change.
  FCanProcessCommands = true;
  FIsStopped = state.GetIsStopped();
  FIsRunning = state.GetIsRunning();
  FIsWaiting = state.GetIsPaused();
}

bool TSummaryState::IsDifferent(const TSummaryState& other) const { return !(*this == other); }

bool TSummaryState::IsDifferent(ISteppingTargetState& state) const {
  TSummaryState s;
  s.Assign(state);
  s.FCanProcessCommands = FCanProcessCommands;
  return IsDifferent(s);
}

// --- the stepper ---

TStepper::TStepper() : FSendState(true) {}

TStepper::TStepper(std::shared_ptr<ICancellationToken> tokenOverride)
    : FCancelationTokenOverride(std::move(tokenOverride)), FSendState(false) {}

TStepper::~TStepper() = default;

// The override wins. Otherwise this is the token of the source made by CreateTask, and null before
// that call.
std::shared_ptr<ICancellationToken> TStepper::GetCancellationToken() {
  if (FCancelationTokenOverride) return FCancelationTokenOverride;
  return FTaskCancellation ? FTaskCancellation->Token() : nullptr;
}

void TStepper::PushTarget(const IStepperTargetPtr& value) {
  if (!value) throw Exception(u"Nil target is being pushed on the stack!");
  std::lock_guard<std::mutex> g(FTargetStackLock);
  FTargetStack.push_back(value);
}

IStepperTargetPtr TStepper::PopTarget() {
  std::lock_guard<std::mutex> g(FTargetStackLock);
  if (FTargetStack.empty()) return nullptr;
  auto top = FTargetStack.back();
  FTargetStack.pop_back();
  return top;
}

IStepperTargetPtr TStepper::PeekTarget() {
  std::lock_guard<std::mutex> g(FTargetStackLock);
  return FTargetStack.empty() ? nullptr : FTargetStack.back();
}

int TStepper::TargetCount() {
  std::lock_guard<std::mutex> g(FTargetStackLock);
  return static_cast<int>(FTargetStack.size());
}

void TStepper::UpdateStackTarget(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                                 bool interupted, const String& errorMsg, const String& errorActionDesc) {
  // PeekTarget releases the stack lock before the target is called. With an empty stack nothing is
  // updated, not even the base target.
  IStepperTargetPtr top = PeekTarget();
  if (top) top->UpdateRunState(runResult, isPaused, buildStopped, buildStoppedResult, interupted, errorMsg, errorActionDesc);
}

IStepperTargetPtr TStepper::CurrentTarget() {
  std::lock_guard<std::mutex> g(FTargetStackLock);
  return FTargetStack.empty() ? FBaseTarget : FTargetStack.back();
}

bool TStepper::TryGetCurrentTarget(IStepperTargetPtr& target) {
  target = CurrentTarget();
  return target != nullptr;
}

void TStepper::Init(const IStepperTargetPtr& baseTarget) {
  {
    std::lock_guard<std::mutex> g(FTargetStackLock);
    FBaseTarget = baseTarget;
  }
  if (!baseTarget) throw EArgumentNilException(u"ABaseTarget in TStepper.Init was passed as nil");
  auto state = baseTarget->GetStepState();
  // The state keeps this callback, and the stepper holds the base target. A strong capture could
  // therefore keep the stepper alive through its own target.
  std::weak_ptr<TStepper> weak = SharedThis<TStepper>();
  state->SetOnStateChanged([weak](const ISteppingTargetStatePtr& s) {
    if (auto self = weak.lock()) self->OnStateChanged(s);
  });
  // Takes the starting state through the normal path, so the summary fits the target before its
  // first change.
  OnStateChanged(state);
}

void TStepper::TargetUpdated() {
  IStepperTargetPtr base;
  {
    // The pointer is copied so that the state is read and reported without holding the stack lock.
    std::lock_guard<std::mutex> g(FTargetStackLock);
    base = FBaseTarget;
  }
  if (base) OnStateChanged(base->GetStepState());
}

// Drops the targets but leaves the step mode, the summary and the host callbacks as they are.
void TStepper::Reset() {
  std::lock_guard<std::mutex> g(FTargetStackLock);
  FTargetStack.clear();
  FBaseTarget.reset();
}

TSummaryState TStepper::GetSummaryState() {
  std::lock_guard<std::mutex> g(FSummaryLock);
  return FSummaryState;
}

void TStepper::OnStateChanged(const ISteppingTargetStatePtr& state) {
  if (!state) return;
  {
    std::lock_guard<std::mutex> g(FSummaryLock);
    // The state's flags are read once: compared (all but CanProcessCommands), then kept.
    TSummaryState now;
    now.Assign(*state);
    now.FCanProcessCommands = FSummaryState.FCanProcessCommands;
    if (now == FSummaryState) return;
    now.FCanProcessCommands = true;
    FSummaryState = now;
  }
  // Called after the summary lock is released, because SendState takes it again through
  // GetSummaryState and std::mutex is not recursive.
  SendState();
}

void TStepper::SendState() {
  if (!FSendState) return;
  // Without a live task the change is not posted, but it stays readable through GetSummaryState.
  auto task = FTask.lock();
  if (!task) return;
  try {
    // News for a host that looks (at its next turn, or the run's end), not a reason to wake one
    // that waits: a state changes twice for every program a run starts.
    task->PostReply(kStepperReplySummary, Variant(std::make_shared<TSummaryStateHolder>(GetSummaryState())), false);
  } catch (...) {
    // A summary that cannot be posted is not sent; the next change sends a fresh one.
  }
}

// Blocks until the target's loop ends. Calls nest: with a project, a dependency runner and a
// target runner on the stack, the end of the target runner updates the dependency runner. When the
// project itself ends, the stack is empty and there is nobody to update.
void TStepper::ProcessCommands(const IStepperTargetPtr& target, TSteppingMode initialStepMode,
                               const IZBActionPtr& firstAction) {
  PushTarget(target);
  auto state = target->GetStepState();
  // Put back on exit, so a target that already had a listener, such as the base target after Init,
  // gets it back.
  TOnSteppingStateChanged previous = state->GetOnStateChanged();
  // These are the values the target below receives if the loop raises before they are read: run
  // failed, build stopped, stopped result false.
  bool runResult = false, paused = false, buildStopped = true, buildStoppedResult = false, interupted = false;
  String errors, errorAction;
  // The pop comes first, otherwise the outcome would go to the target that has just ended instead
  // of the one below it. The lambda is noexcept, so an exception let out of the update would end
  // the process.
  const auto after = ScopeExit([&]() noexcept {
    PopTarget();
    try {
      UpdateStackTarget(runResult, paused, buildStopped, buildStoppedResult, interupted, errors, errorAction);
    } catch (...) {
    }
    state->SetOnStateChanged(previous);
  });
  try {
    // Errors of an earlier run must go, because the messages read back after the loop are passed
    // to the target below.
    state->ResetErrors();
    std::weak_ptr<TStepper> weak = SharedThis<TStepper>();
    state->SetOnStateChanged([weak](const ISteppingTargetStatePtr& s) {
      if (auto self = weak.lock()) self->OnStateChanged(s);
    });
    target->ProcessCommands(SharedThis<IStepper>(), initialStepMode, firstAction);
    // The mode still holds the last accepted command. After a step over it is SteppingOver, so the
    // target below is marked paused; after a run or a stop it is None and that target is not.
    paused = FStepMode.load() != TSteppingMode::None;
    buildStopped = state->GetBuildStopped();
    buildStoppedResult = state->GetBuildStoppedResult();
    runResult = state->GetRunResult();
    errors = state->GetErrorMsgs();
    errorAction = state->GetErrorActionDesc();
    interupted = state->GetIsInteruptedStopped() || state->GetIsInteruptedStopping();
  } catch (const ETargetParameterException&) {
    // A parameter error does not count as a stopped build, unlike other exceptions, which leave
    // the initial values. The run result is still passed down as false, and the exception goes on
    // to the caller.
    buildStopped = false;
    buildStoppedResult = true;
    throw;
  }
}

void TStepper::HandleCommand(int msgID) {
  // Fetched once, so the state that is tested and the target that gets the command belong together
  // even if the stack changes meanwhile.
  IStepperTargetPtr target = CurrentTarget();
  if (!target) return;
  auto state = target->GetStepState();
  switch (msgID) {
    case kStepperMsgRun:
      // A refused command returns before the step mode is written. A step into that the state does
      // not allow thus leaves the mode of the previous command in force.
      if (!state->CanRun()) return;
      FStepMode = TSteppingMode::None;
      target->SendRunCommand();
      break;
    case kStepperMsgStepInto:
      if (!state->CanStepInto()) return;
      // The mode is stored before the target is told, because the run thread may wake at once and
      // read it through GetStepMode.
      FStepMode = TSteppingMode::SteppingInto;
      target->SendStepIntoCommand();
      break;
    case kStepperMsgStepOver:
      if (!state->CanStepOver()) return;
      FStepMode = TSteppingMode::SteppingOver;
      target->SendStepOverCommand();
      break;
    case kStepperMsgPause:
      if (!state->CanPause()) return;
      FStepMode = TSteppingMode::None;
      target->InteruptWithPause();
      break;
    case kStepperMsgStop:
      if (!state->CanStop()) return;
      FStepMode = TSteppingMode::None;
      target->InteruptWithStop();
      break;
    case kStepperMsgTerminateAction:
      if (!state->CanTerminateAction()) return;
      FStepMode = TSteppingMode::None;
      target->InteruptWithTerminateAction();
      break;
    case kStepperMsgSkipPauseInterval:
      if (!state->CanSkipPauseInterval()) return;
      FStepMode = TSteppingMode::None;
      target->InteruptWithSkipPauseInterval();
      break;
    default: break;
  }
}

std::shared_ptr<TWorkerTask> TStepper::CreateTask(const String& name) {
  // The stepper keeps a weak reference to its task, so the caller has to hold the returned pointer
  // for the task to live.
  if (FTask.lock()) throw Exception(u"The stepper already runs in a task.");
  auto task = std::make_shared<TWorkerTask>(name);
  // Weak again, so the handlers stored in the task do not keep the stepper alive.
  std::weak_ptr<TStepper> weak = SharedThis<TStepper>();
  for (int id : {kStepperMsgRun, kStepperMsgStepInto, kStepperMsgStepOver, kStepperMsgPause, kStepperMsgStop,
                 kStepperMsgTerminateAction, kStepperMsgSkipPauseInterval})
    task->SetHandler(id, [weak](const TWorkerMessage& m) {
      if (auto self = weak.lock()) self->HandleCommand(m.MsgID);
    });
  // The timer message carries no command, so its handler has nothing to do.
  task->SetHandler(kStepperMsgPump, [](const TWorkerMessage&) {});
  task->SetTimer(kStepperMsgPump, 100);
  FTask = task;
  FTaskCancellation = TCancellationTokenSourceFactory::Create();
  return task;
}

// --- project callbacks, run on the host's main thread ---

TOnOpenProject TStepper::GetOnOpenProject() {
  // Returns a copy, so the caller can invoke it after the lock is gone. A callback that sets
  // another callback then does not deadlock.
  std::lock_guard<std::mutex> g(FCallbackLock);
  return FOnOpenProject;
}
TOnReleaseProject TStepper::GetOnReleaseProject() {
  std::lock_guard<std::mutex> g(FCallbackLock);
  return FOnReleaseProject;
}
TOnProjectReady TStepper::GetOnProjectReady() {
  std::lock_guard<std::mutex> g(FCallbackLock);
  return FOnProjectReady;
}
void TStepper::SetOnOpenProject(TOnOpenProject value) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  FOnOpenProject = std::move(value);
}
void TStepper::SetOnReleaseProject(TOnReleaseProject value) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  FOnReleaseProject = std::move(value);
}
void TStepper::SetOnProjectReady(TOnProjectReady value) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  FOnProjectReady = std::move(value);
}

void TStepper::InternalSync(const std::function<void()>& method) { RunOnMainThread(method); }

// Writes instance only on success. With no callback set, or when the callback returns null, the
// result is false and the caller's pointer keeps its value.
bool TStepper::OpenProject(std::shared_ptr<IZBApplicationInstance>& instance, const String& projectFile,
                           const std::shared_ptr<IZBApplicationInstance>& parent, bool useLogFile,
                           bool hookNamespace) {
  const TOnOpenProject callback = GetOnOpenProject();
  if (!callback) return false;
  std::shared_ptr<IZBApplicationInstance> opened;
  // Capturing locals by reference relies on InternalSync waiting until the callback has returned.
  InternalSync([&] { opened = callback(projectFile, parent, useLogFile, hookNamespace); });
  if (!opened) return false;
  instance = opened;
  return true;
}

bool TStepper::ReleaseProject(const std::shared_ptr<IZBApplicationInstance>& app,
                              const std::shared_ptr<IZBApplicationInstance>& parent) {
  const TOnReleaseProject callback = GetOnReleaseProject();
  if (!callback) return false;
  bool result = false;
  InternalSync([&] {
    // A null app or parent reaches the host as an empty file name.
    result = callback(app ? app->GetProjectFileName() : String(), parent ? parent->GetProjectFileName() : String());
  });
  return result;
}

void TStepper::ProjectReady(const std::shared_ptr<IZBApplicationInstance>& app) {
  const TOnProjectReady callback = GetOnProjectReady();
  // Without a callback the notice is dropped, and the main thread is not involved.
  if (callback) InternalSync([&] { callback(app); });
}

}  // namespace taskelo
