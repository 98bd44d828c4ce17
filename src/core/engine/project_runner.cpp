/*
 * Drives a stepper from the host's thread: commands go out as posted messages, and replies come
 * back when Pump runs OnTaskMessage. Init must come first, then SetProject, then Run; most
 * commands are dropped silently while FState says that they cannot be processed. FRunPending links
 * Run to WaitForCompletion: Run sets it, and the completed reply clears it. Cancellation goes
 * through the stepper's source, whose token each project task receives. EndTask drops the worker
 * for good, since Init refuses a second call.
 */
#include "core/engine/project_runner.h"

#include <span>

#include "core/foundation/messaging/cancellation_token.h"
#include "core/base/format.h"
#include "core/base/threads.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

TProjectRunner::TProjectRunner() = default;

// The reply handler captures this, so the worker is ended and waited for before the members go.
// Exceptions are swallowed because a destructor must not let them out.
TProjectRunner::~TProjectRunner() {
  try {
    EndTask();
    if (FProjectRunnerTask) FProjectRunnerTask->WaitForProcessing();
  } catch (...) {
  }
  if (FStepper) FStepper->Reset();
}

void TProjectRunner::CheckStepper() {
  if (!FStepper)
    throw EProjectRunnerException(
        u"Init needs to be called before interacting with the Project Runner. The stepper has not been initialise.");
}

void TProjectRunner::Init(const TStepperPtr& stepper) {
  if (FStepper) throw EProjectRunnerException(u"Init can only be called once for the project runner.");
  if (!stepper) throw EProjectRunnerException(u"The debug stepper passed to TProjectRunner is not an omni thread worker.");
  FStepper = stepper;
  // The console and the editor open no projects through the stepper.
  FStepper->SetOnOpenProject(nullptr);
  FStepper->SetOnReleaseProject(nullptr);
  FStepper->SetOnProjectReady(nullptr);
  FDebugController = FStepper->CreateTask(u"ProjectRunner");
  FState.FHasController = FDebugController != nullptr;
  if (!FDebugController) throw EProjectRunnerException(u"The ProjectRunner could not create a controller for the stepper.");
  // The handler is in place before Start, so no reply can arrive without one.
  FDebugController->SetReplyHandler([this](const TWorkerMessage& m) { OnTaskMessage(m); });
  FDebugController->Start();
}

void TProjectRunner::SetProject(const std::shared_ptr<IZBApplicationInstance>& app, const IZBProjectPtr& project) {
  CheckStepper();
  // Cleared first, so that every early return below leaves the commands disabled. A null app or
  // project thus unloads the current one: the old task is waited for and released, and no new one
  // is made.
  FState.FHasProject = false;
  FStepper->Reset();
  if (FProjectRunnerTask) FProjectRunnerTask->WaitForProcessing();
  FProjectRunnerTask.reset();
  if (!app || !project || !FDebugController) return;
  auto source = FStepper->TaskCancellation();
  FProjectRunnerTask = std::make_shared<TProjectTask>(FStepper, FDebugController, source ? source->Token() : nullptr);
  FProjectRunnerTask->SetProject(app, project);
  FStepper->Init(FProjectRunnerTask);
  FState.FHasProject = true;
}

void TProjectRunner::SetTargetsToRun(const std::shared_ptr<IZBApplicationInstance>& app,
                                     const std::vector<String>& names) {
  auto project = app ? app->GetProject() : nullptr;
  auto lists = project ? project->GetActionLists() : nullptr;
  // Filled apart from FTargetsToRun, so a name that fails leaves the earlier selection in place.
  // An empty names list clears the selection, and Run then uses SetupForRun.
  std::vector<ITargetPtr> found;
  for (const String& name : names) {
    ITargetPtr list = lists ? lists->GetListByName(name) : nullptr;
    // An entry without a list would be walked later as a list: refuse it now, by name.
    if (!list) throw EProjectRunnerException(Format(u"Action List [%s] not found in the project.", {name}));
    found.push_back(list);
  }
  FTargetsToRun = std::move(found);
}

void TProjectRunner::Run() {
  CheckStepper();
  if (!FState.CanProcessCommands() || !FProjectRunnerTask) return;
  // A task that is already set up is not set up again, so targets chosen after that have no effect
  // on it.
  if (!FProjectRunnerTask->SetupDone()) {
    if (FTargetsToRun.empty())
      FProjectRunnerTask->SetupForRun();
    else
      FProjectRunnerTask->SetupForRunTargets(FTargetsToRun);
  }
  FRunPending = true;
  FDebugController->Post(kStepperMsgRun);
}

void TProjectRunner::Stop() {
  CheckStepper();
  if (!FState.CanProcessCommands()) return;
  // The run is cancelled before the stop command goes out: the command ends the running action
  // on another thread, and the run thread must see the cancelled run when that action returns,
  // or it takes the action's end for a failure and the run ends failed instead of stopped.
  if (auto source = FStepper->TaskCancellation()) source->Cancel();
  FDebugController->Post(kStepperMsgStop);
}

void TProjectRunner::TerminateAction() {
  CheckStepper();
  if (FState.CanProcessCommands()) FDebugController->Post(kStepperMsgTerminateAction);
}

void TProjectRunner::SkipPauseInterval() {
  CheckStepper();
  if (FState.CanProcessCommands()) FDebugController->Post(kStepperMsgSkipPauseInterval);
}

void TProjectRunner::EndTask() {
  if (!FDebugController) return;
  if (FStepper)
    if (auto source = FStepper->TaskCancellation()) source->Cancel();
  // The token is cancelled before the worker is stopped and waited for, so that a run in progress
  // can see the request and end. Resetting the controller makes a second call return at once, as
  // when the destructor follows Shutdown.
  FDebugController->Stop();
  FDebugController->Wait();
  FDebugController.reset();
  FState.FHasController = false;
}

void TProjectRunner::Shutdown() {
  CheckStepper();
  EndTask();
  // The processing thread ends at its next step boundary now that the token is signalled.
  if (FProjectRunnerTask) FProjectRunnerTask->WaitForProcessing();
}

void TProjectRunner::OnTaskMessage(const TWorkerMessage& message) {
  switch (message.MsgID) {
    case kStepperReplyCompleted:
      FRunPending = false;
      if (OnCompleted) OnCompleted(*this);
      // Reset after OnCompleted, so the callback can still see that the run was cancelled. Without
      // the reset, the next run would start with a cancelled token.
      if (FStepper)
        if (auto source = FStepper->TaskCancellation()) source->Reset();
      break;
    case kStepperReplySummary:
      if (auto holder = Supports<TSummaryStateHolder>(message.Value.AsObject()))
        FState.SetProjectState(holder->State);
      break;
    case kStepperReplyException:
      // Only stored here; Pump raises it once the controller's own Pump has returned. A second
      // error before that replaces the first.
      if (auto holder = Supports<TExceptionHolder>(message.Value.AsObject()))
        FPendingError = holder->Error;
      break;
    default: break;
  }
}

void TProjectRunner::Pump() {
  if (FDebugController) FDebugController->Pump();
  if (FPendingError) {
    std::exception_ptr e = FPendingError;
    // Cleared before the rethrow, or each later Pump would raise the same error again.
    FPendingError = nullptr;
    std::rethrow_exception(e);
  }
}

void TProjectRunner::WaitForCompletion(const std::function<void()>& whileWaiting) {
  if (!whileWaiting) {
    WaitForCompletion(-1, nullptr);
    return;
  }
  WaitForCompletion(-1, [&whileWaiting]() -> std::uint32_t {
    whileWaiting();
    return 2;
  });
}

void TProjectRunner::WaitForCompletion(int wakeHandle, const std::function<std::uint32_t()>& whileWaiting) {
  while (FRunPending && FDebugController) {
    Pump();
    // Pump may just have handled the completed reply; sleeping now could wait for an event that
    // never comes.
    if (!FRunPending || !FDebugController) break;
    const std::uint32_t turn = whileWaiting ? whileWaiting() : INFINITE;
    // A reply, work for the host's thread (which keeps flowing while it waits), or the host's
    // own request ends the wait.
    int handles[3] = {FDebugController->ReplyHandle(), -1, -1};
    // Slot 0 is the reply handle and the others are filled as needed. On the main thread with
    // wakeHandle 7 the array is reply, queue, 7, with count 3 and mainQueue 1; on another thread
    // it is reply, 7, with count 2 and mainQueue -1.
    std::size_t count = 1;
    int mainQueue = -1;
    if (IsMainThread()) {
      mainQueue = static_cast<int>(count);
      handles[count++] = MainThreadQueueHandle();
    }
    if (wakeHandle >= 0) handles[count++] = wakeHandle;
    const int ready = WaitForMultipleHandles(std::span<const int>(handles, count), turn);
    // The ready >= 0 test keeps a negative result from matching the -1 that stands for no main
    // queue.
    if (ready >= 0 && ready == mainQueue) CheckSynchronize();
  }
  // Raises an error still held, also when the loop was never entered.
  Pump();
}

bool TProjectRunner::GetRunResult() {
  if (!FProjectRunnerTask) return false;
  // False before a project is set; afterwards both the task and its step state must report
  // success.
  return FProjectRunnerTask->GetRunResult() && FProjectRunnerTask->GetStepState()->GetRunResult();
}

void TProjectRunner::ProjectTargetUpdated() {
  if (FStepper) FStepper->TargetUpdated();
}

}  // namespace taskelo
