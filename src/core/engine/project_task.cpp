/*
 * Chooses what a project run executes and carries the run out on a thread of its own. A setup
 * method records the start list, start action and mode under FLock; a send command then starts the
 * thread, and the command handlers read that record back and pass the dependency runner's debug
 * target to the stepper. Completion reports the final state, puts the real project back after a
 * run of selected actions, and only then signals the end. FLock is not recursive, so the small
 * helpers that take it are called before it is locked, and most calls into other objects are made
 * after it is released.
 */
#include "core/engine/project_task.h"

#include <algorithm>
#include <cstdlib>

#include "core/actions/root_action.h"
#include "core/engine/action_exception_stack.h"
#include "core/engine/target_root.h"
#include "core/foundation/messaging/cancellation_token.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/base/threads.h"
#include "core/base/io/path.h"
#include "core/project/project_interfaces.h"
#include "core/project/project_proxy.h"

namespace taskelo {

namespace {

// Gives null when the list has no root action. RunTarget and StepStart take a null start action as
// nothing to run and return before any start message.
IZBActionPtr FirstExecutableChild(const ITargetPtr& list) {
  auto root = TargetRootAction(list);
  return root ? root->GetFirstExcutableChildAction() : nullptr;
}

// A clone's actions report their run to the actions they were cloned from, pairwise by position.
void InjectTree(const IZBActionPtr& clone, const IZBActionPtr& original, bool withChildren) {
  clone->Inject(original);
  if (!withChildren) return;
  // The two trees may differ in size, so only positions present in both are paired: with 3
  // children against 2, positions 0 and 1 are injected and the third is left alone.
  int n = std::min(clone->GetChildActionCount(), original->GetChildActionCount());
  for (int i = 0; i < n; ++i) InjectTree(clone->GetChildAction(i), original->GetChildAction(i), true);
}

String CurrentUser() { return GetEnvironmentVariable(u"USER"); }

}  // namespace

// The stepper and the reply channel are held weakly, so the task does not keep them alive and each
// use has to lock them first. The cancellation token may be null; it is tested before use.
TProjectTask::TProjectTask(const TStepperPtr& stepper, std::weak_ptr<TWorkerTask> replyChannel,
                           std::shared_ptr<ICancellationToken> cancellationToken)
    : FStepper(stepper), FThreadReplyChannel(std::move(replyChannel)), FCancellationToken(std::move(cancellationToken)) {
  FBuildStartTime = Now();
}

TProjectTask::~TProjectTask() {
  std::lock_guard<std::mutex> g(FThreadLock);
  // Destroying a std::thread that is still joinable calls std::terminate, so the handle must be
  // joined or detached here. One that never started, or that WaitForProcessing took away, needs
  // neither.
  if (!FTaskController.joinable()) return;
  // The processing thread may hold the last reference: it cannot wait for itself.
  if (FTaskController.get_id() == std::this_thread::get_id())
    FTaskController.detach();
  else
    FTaskController.join();
}

void TProjectTask::WaitForProcessing() {
  // The run may wait for work it handed to the main thread: keep serving it while waiting.
  while (Processing()) {
    if (IsMainThread()) {
      // The position in this array matters: result 1 means the main thread's queue has work to
      // serve, and any other result just returns to the loop test.
      const int handles[2] = {FProcessingEnded.Handle(), MainThreadQueueHandle()};
      if (WaitForMultipleHandles(handles, INFINITE) == 1) CheckSynchronize();
    } else {
      FProcessingEnded.WaitFor(INFINITE);
    }
  }
  // The handle is moved out under FThreadLock but joined after the lock is released, so the lock
  // is not held during the wait. If two callers get here together, the second finds nothing
  // joinable and returns.
  std::thread t;
  {
    std::lock_guard<std::mutex> g(FThreadLock);
    if (FTaskController.joinable() && FTaskController.get_id() != std::this_thread::get_id())
      t = std::move(FTaskController);
  }
  if (t.joinable()) t.join();
}

// Returns a shared reference, so the caller's runner stays valid even if SetProject replaces it
// meanwhile. Takes FLock itself and must not be called with it held.
ITargetDependencyRunnerPtr TProjectTask::DependencyRunner() {
  std::lock_guard<std::mutex> g(FLock);
  return FTargetRunner;
}

IStepperTargetPtr TProjectTask::NestedDebugTarget() {
  std::lock_guard<std::mutex> g(FLock);
  // Reads the field directly, because DependencyRunner() would lock FLock a second time on the
  // same thread.
  return FTargetRunner ? FTargetRunner->GetDebugTarget() : nullptr;
}

IZBProjectPtr TProjectTask::GetProject() {
  std::lock_guard<std::mutex> g(FLock);
  return FProject;
}

// Everything belonging to the former project is dropped before the arguments are tested, so a null
// application or project leaves the task with neither project nor runner. FOriginalProject is not
// touched: SetupForRunSelected sets it after this call, and RestoreOriginalProject clears it.
void TProjectTask::SetProject(const std::shared_ptr<IZBApplicationInstance>& app, const IZBProjectPtr& project) {
  std::lock_guard<std::mutex> g(FLock);
  FProject.reset();
  FApplication.reset();
  FRunFromAction.reset();
  FRunFromActionList.reset();
  FSelectedActions.clear();
  FTargetRunner.reset();
  if (!app || !project) return;
  FApplication = app;
  FProject = project;
  auto runner = std::make_shared<TTargetDependencyRunner>(app, FStepper.lock(), nullptr, project->GetVariables(),
                                                          nullptr, nullptr);
  // The callback holds the stepper weakly so that the runner does not prolong its life. Once the
  // stepper is gone, the work runs directly on the calling thread.
  std::weak_ptr<TStepper> stepper = FStepper;
  runner->SetSyncMethod([stepper](const std::function<void()>& m) {
    if (auto s = stepper.lock())
      s->InternalSync(m);
    else
      m();
  });
  runner->SetProject(project);
  auto lists = project->GetActionLists();
  runner->SetTarget(lists ? lists->GetStartActionList() : nullptr);
  runner->TrySetNextActionToFirstAction();
  // Both switches are kept in the task and copied to each new runner, since the setters reach only
  // the runner that exists when they are called.
  runner->SetScriptDebuggerEnable(FEnableScriptDebugger.load());
  runner->SetEnableBreakPoints(FEnableBreakPoints.load());
  FTargetRunner = runner;
}

void TProjectTask::SetEnableBreakPoints(bool value) {
  FEnableBreakPoints = value;
  if (auto r = DependencyRunner()) r->SetEnableBreakPoints(value);
}

void TProjectTask::SetEnableScriptDebugger(bool value) {
  FEnableScriptDebugger = value;
  if (auto r = DependencyRunner()) r->SetScriptDebuggerEnable(value);
}

// False without a runner, as is RunnerPaused, so a task without a project counts as neither
// stopped nor paused.
bool TProjectTask::RunnerStopped() {
  auto r = DependencyRunner();
  return r && r->GetDebugTarget()->GetStepState()->GetIsStopped();
}

bool TProjectTask::RunnerPaused() {
  auto r = DependencyRunner();
  return r && r->GetDebugTarget()->GetStepState()->GetIsPaused();
}

// --- setup ---

void TProjectTask::SetupForRun() {
  // Both state checks take FLock and therefore come before it is locked. While the runner is in
  // some other state the recorded start is left alone, yet the setup is still marked done.
  if (DependencyRunner() && (RunnerStopped() || RunnerPaused())) {
    std::lock_guard<std::mutex> g(FLock);
    auto lists = FProject ? FProject->GetActionLists() : nullptr;
    FRunFromActionList = lists ? lists->GetStartActionList() : nullptr;
    FRunFromAction = FirstExecutableChild(FRunFromActionList);
    // HandleCommandRun prefers this vector to the single list, so entries left from an earlier
    // setup would otherwise decide the run.
    FTargetsToRun.clear();
    FIsAutoBuild = false;
    FStartMode = TProjectStartMode::smRun;
  }
  SetupCompleted();
}

void TProjectTask::SetupForRunTargets(const std::vector<ITargetPtr>& targets) {
  SetupForRun();
  const bool settled = DependencyRunner() && (RunnerStopped() || RunnerPaused());
  std::lock_guard<std::mutex> g(FLock);
  // Must follow SetupForRun, which may clear the vector. An empty argument leaves an ordinary run
  // of the start list.
  FTargetsToRun = targets;
  // The run starts with the first list given, whatever the project's own start list is called
  // (or whether it has one): the start action is what lets the processing thread start at all.
  if (settled && !targets.empty() && targets.front()) {
    FRunFromActionList = targets.front();
    FRunFromAction = FirstExecutableChild(FRunFromActionList);
  }
}

void TProjectTask::SetupSingle(TProjectStartMode mode, bool onlyWhenStopped, const ITargetPtr& list,
                               const IZBActionPtr& action) {
  // With onlyWhenStopped set, a paused runner keeps the start recorded earlier, unlike in
  // SetupForRun, which also accepts the paused state. The setup is marked done either way.
  if (!onlyWhenStopped || RunnerStopped()) {
    std::lock_guard<std::mutex> g(FLock);
    FRunFromAction = action;
    FRunFromActionList = list;
    FTargetsToRun.clear();
    FIsAutoBuild = false;
    FStartMode = mode;
  }
  SetupCompleted();
}

void TProjectTask::SetupForRunFrom(const ITargetPtr& actionList, const IZBActionPtr& action) {
  SetupSingle(TProjectStartMode::smStartFromAction, true, actionList, action);
}

void TProjectTask::SetupForRunRestart(const ITargetPtr& actionList, const IZBActionPtr& action) {
  SetupSingle(TProjectStartMode::smRunSelectedAction, true, actionList, action);
}

void TProjectTask::SetupForRunActionList(const ITargetPtr& actionList) {
  SetupSingle(TProjectStartMode::smRunSelectedAction, true, actionList, FirstExecutableChild(actionList));
}

void TProjectTask::SetupForRunSelected(const ITargetPtr& actionList, const std::vector<IZBActionPtr>& selectedActions,
                                       bool includeChildren) {
  // The running selection keeps its project and list until its processing completes.
  if (Processing()) return;
  // A selection set up earlier and never run gives its place up first.
  RestoreOriginalProject();
  std::shared_ptr<IZBApplicationInstance> app;
  IZBProjectPtr project;
  {
    std::lock_guard<std::mutex> g(FLock);
    FTargetsToRun.clear();
    app = FApplication;
    project = FProject;
  }
  if (!project) {
    SetupCompleted();
    return;
  }
  auto proxy = std::make_shared<TProjectProxy>(project);
  // This call makes a new runner on the proxy and clears the recorded start and selection, so
  // those fields can only be filled in afterwards.
  SetProject(app, proxy);
  const bool stopped = RunnerStopped();
  {
    std::lock_guard<std::mutex> g(FLock);
    // A non-null FOriginalProject is the mark of a selection run, tested by RestoreOriginalProject
    // and CommandProcessingCompleted. It is set before the try block so that the handler there can
    // undo the switch to the proxy.
    FOriginalProject = project;
    if (stopped) {
      FRunFromAction.reset();
      FSelectedActions = selectedActions;
      FIncludeChildren = includeChildren;
      FRunFromActionList = actionList;
      FIsAutoBuild = false;
    }
  }
  ITargetPtr list;
  try {
    if (!actionList) throw Exception(u"Action List is nil in TDebuggerWorker.RunSelection");
    if (app) app->SetEntryActionListID(actionList->GetObjectID());

    list = TCoreIoC::Resolve<ITarget>();
    list->SetRootObject(proxy);
    list->GetParameters()->SetParentNamespace(proxy->GetVariables());
    // The temporary list carries the IDs of the list it stands in for, so the entry ID given to
    // the application above matches it too.
    list->SetObjectID(actionList->GetObjectID());
    list->SetTargetID(actionList->GetTargetID());
    list->SetListName(includeChildren ? u"Select Actions and Children" : u"Select Actions");
    list->SetParentInstanceID(actionList->GetParentInstanceID());
    auto root = std::make_shared<TRootAction>();
    root->SetRootObject(proxy);
    list->AddChildObject(root);

    // A partner of a selected Try comes along with it; selected again on its own, it would run twice.
    std::vector<IZBActionPtr> added;
    // Duplicates are found by comparing originals, not clones, and a null partner is skipped. For
    // a selection of Try, Log, Catch, the Try is cloned first, then its Catch, Finally and End,
    // then Log; the Catch selected on its own is already in the vector and is passed over.
    auto add = [&](const IZBActionPtr& original) {
      if (!original || std::find(added.begin(), added.end(), original) != added.end()) return;
      added.push_back(original);
      auto clone = original->CloneAction(includeChildren, proxy, false);
      InjectTree(clone, original, includeChildren);
      clone->SetParent(root);
    };
    for (const auto& action : selectedActions) {
      if (!action || std::find(added.begin(), added.end(), action) != added.end()) continue;
      add(action);
      if (action->GetActionType() == atTryAction) {
        TZBExceptionFrame frame(action);
        add(frame.GetCatchAction());
        add(frame.GetFinallyAction());
        add(frame.GetEndAction());
      }
    }
    proxy->GetActionLists()->PushTarget(list);
    {
      std::lock_guard<std::mutex> g(FLock);
      // Recorded only after the push has succeeded, so RestoreOriginalProject never pops a list
      // that was not pushed.
      FSelectionList = list;
    }
  } catch (...) {
    RestoreOriginalProject();
    throw;
  }
  auto first = TargetRootAction(list)->GetFirstExcutableChildAction();
  if (!first) {
    // Nothing to run: the real project's list comes back at once.
    RestoreOriginalProject();
    return;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    // Replaces the source list recorded above: the run has to start in the clones, and
    // HandleCommandRun hands this list and action to RunTarget.
    FRunFromActionList = list;
    FRunFromAction = first;
    FStartMode = includeChildren ? TProjectStartMode::smRunSelectedActionAndChildren
                                 : TProjectStartMode::smRunSelectedAction;
  }
  SetupCompleted();
}

// Takes the whole selection state out under FLock and works on local copies afterwards, so a
// second call finds FOriginalProject empty and does nothing. It serves a new selection, a failed
// or empty one, and the end of processing.
void TProjectTask::RestoreOriginalProject() {
  IZBProjectPtr original;
  ITargetPtr list;
  std::vector<IZBActionPtr> selected;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FOriginalProject) return;
    original = std::move(FOriginalProject);
    FOriginalProject.reset();
    list = std::move(FSelectionList);
    FSelectionList.reset();
    selected = std::move(FSelectedActions);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    FSelectedActions.clear();
  }
  for (const auto& action : selected)
    if (action) action->LoadDynamicProperties();
  auto lists = original->GetActionLists();
  if (list && lists) lists->PopTarget(list);
  // The dependency runner is pointed back at the real project rather than replaced, so the
  // result of the run just ended stays readable.
  auto runner = DependencyRunner();
  {
    std::lock_guard<std::mutex> g(FLock);
    FProject = original;
    FRunFromAction.reset();
    FRunFromActionList.reset();
  }
  if (runner) {
    runner->SetProject(original);
    runner->SetTarget(lists ? lists->GetStartActionList() : nullptr);
    runner->TrySetNextActionToFirstAction();
  }
  // The setup pointed into the temporary list: the next run sets up anew.
  FSetupDone = false;
}

// Clears the setup mark as well, so SetupDone() is false until one of the setup methods runs
// again. The project is copied under FLock and called without it.
void TProjectTask::Reset() {
  FSetupDone = false;
  auto runner = DependencyRunner();
  if (runner) runner->Reset();
  IZBProjectPtr project;
  {
    std::lock_guard<std::mutex> g(FLock);
    project = FProject;
  }
  if (project) project->ResetBuildStatus();
  ResetCounters();
}

void TProjectTask::ResetCounters() {
  std::shared_ptr<IZBApplicationInstance> app;
  {
    std::lock_guard<std::mutex> g(FLock);
    app = FApplication;
  }
  auto ns = app ? app->GetVariableNameSpace() : nullptr;
  if (!ns) return;
  // Only counters already defined are set; none is created here. The try block sits inside the
  // loop so that one refused counter does not keep the others from being reset.
  for (const char16_t* name : {u"IGNOREDERRORS", u"ERRORCOUNT", u"QXIGNOREDRUNERRORS", u"QXRUNERRORS"}) {
    try {
      if (ns->IsVariableDefined(name)) ns->SetVariableValue(name, Variant(std::int32_t{0}));
    } catch (const Exception&) {
      // A counter the namespace refuses stays as it was; the run goes on.
    }
  }
}

// Returns true even when there is no runner to ask.
bool TProjectTask::TrySetNextActionToFirstAction() {
  if (auto r = DependencyRunner()) r->TrySetNextActionToFirstAction();
  return true;
}

void TProjectTask::SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) {
  TDebugTargetNested::SetParamValues(params);
  if (auto r = DependencyRunner()) {
    auto own = r->GetParamValues();
    if (own) {
      // The runner's list is emptied before the new values are applied, so none from an earlier
      // call remain. Null params leave it empty.
      own->Clear();
      if (params) own->Apply(params);
    }
  }
}

// --- the processing thread ---

void TProjectTask::SendRunCommand() {
  // A run in progress already has its thread, so the command goes to the base class instead of
  // starting another one.
  if (Processing()) {
    TDebugTargetNested::SendRunCommand();
    return;
  }
  IZBActionPtr start;
  {
    std::lock_guard<std::mutex> g(FLock);
    start = FRunFromAction;
  }
  // Only this command passes the start action along; the two step commands pass null, and
  // StepStart reads FRunFromAction itself.
  StartProcessing(TSteppingMode::None, start);
}

void TProjectTask::SendStepIntoCommand() {
  if (Processing())
    TDebugTargetNested::SendStepIntoCommand();
  else
    StartProcessing(TSteppingMode::SteppingInto, nullptr);
}

void TProjectTask::SendStepOverCommand() {
  if (Processing())
    TDebugTargetNested::SendStepOverCommand();
  else
    StartProcessing(TSteppingMode::SteppingOver, nullptr);
}

void TProjectTask::StartProcessing(TSteppingMode mode, const IZBActionPtr& startAction) {
  std::lock_guard<std::mutex> g(FThreadLock);
  // Tested again under FThreadLock: two commands may both have seen no processing before calling,
  // and the second must not start another thread.
  if (Processing()) return;
  if (FTaskController.joinable()) FTaskController.join();  // the previous run's thread has ended
  // Has to come before the thread starts. A short run could otherwise set the event first and have
  // it reset here, leaving Processing() true with no thread behind it.
  FProcessingEnded.ResetEvent();
  // The thread owns a reference to the task, which keeps it alive for the whole run and is why the
  // destructor may execute on this very thread.
  auto self = Supports<TProjectTask>(SelfTarget());
  FTaskController = std::thread([self, mode, startAction] {
    // An exception leaving a thread function calls std::terminate, so it is caught and handed to
    // the completion step, which also runs after a failure.
    std::exception_ptr error;
    try {
      self->CommandProcessing(mode, startAction);
    } catch (...) {
      error = std::current_exception();
    }
    self->CommandProcessingCompleted(error);
  });
}

// A vanished stepper or a cancelled token ends the run quietly; the completion step still follows
// and signals the end.
void TProjectTask::CommandProcessing(TSteppingMode mode, const IZBActionPtr& startAction) {
  auto stepper = FStepper.lock();
  if (!stepper) return;
  if (FCancellationToken && FCancellationToken->IsCancelled()) return;
  stepper->ProcessCommands(SelfTarget(), mode, startAction);
}

void TProjectTask::CommandProcessingCompleted(std::exception_ptr error) {
  auto replies = FThreadReplyChannel.lock();
  // The final state (stopped) reaches the host before the end of processing does.
  if (auto stepper = FStepper.lock()) {
    try {
      stepper->TargetUpdated();
    } catch (...) {
    }
  }
  bool selection;
  {
    std::lock_guard<std::mutex> g(FLock);
    selection = FOriginalProject != nullptr;
  }
  if (selection) {
    try {
      if (auto runner = DependencyRunner()) {
        auto state = runner->GetDebugTarget()->GetStepState();
        if (state->GetIsStopped()) {
          // Sent before the project is restored, because the message names the current FProject.
          // SendEndMessage drops it if the run's end message has already gone out.
          SendEndMessage(runner->GetDebugTarget()->GetRunResult(), state->GetBuildStopped(), String(), 0, state);
          runner->SetTarget(nullptr);
        }
      }
      RestoreOriginalProject();
    } catch (...) {
      // The first error is the one reported; a failure while restoring counts only when the run
      // itself raised none.
      if (!error) error = std::current_exception();
    }
  }
  if (error && replies) replies->PostReply(kStepperReplyException, Variant(std::make_shared<TExceptionHolder>(error)));
  // Set after the restore, so a new selection cannot be set up halfway through it, and before the
  // completed reply, so whoever receives that reply finds Processing() false.
  FProcessingEnded.SetEvent();
  if (replies) replies->PostReply(kStepperReplyCompleted);
}

// --- commands ---

void TProjectTask::HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr&) { HandleCommandRun(stepper); }

// A non-empty target vector takes precedence over the single list and action.
void TProjectTask::HandleCommandRun(const IStepperPtr& stepper) {
  std::vector<ITargetPtr> targets;
  ITargetPtr list;
  IZBActionPtr action;
  {
    std::lock_guard<std::mutex> g(FLock);
    targets = FTargetsToRun;
    list = FRunFromActionList;
    action = FRunFromAction;
  }
  if (!targets.empty())
    RunTargets(stepper);
  else
    RunTarget(stepper, list, true, action);
}

// Runs the lists in order on a copy of the vector. With three lists of which the second fails, the
// first runs as the opening one, the second follows without a new start message, and the third is
// not started.
void TProjectTask::RunTargets(const IStepperPtr& stepper) {
  std::vector<ITargetPtr> targets;
  {
    std::lock_guard<std::mutex> g(FLock);
    targets = FTargetsToRun;
  }
  bool first = true;
  for (const auto& t : targets) {
    if (FCancellationToken && FCancellationToken->IsCancelled()) break;
    RunTarget(stepper, t, first, FirstExecutableChild(t));
    first = false;
    // A failed list ends the run: the lists after it are not run.
    auto runner = DependencyRunner();
    if (runner && !runner->GetDebugTarget()->GetRunResult()) break;
  }
}

// The runner's state decides: stopped starts the given list at the action, paused resumes where it
// stands and ignores both arguments, and anything else throws.
void TProjectTask::RunTarget(const IStepperPtr& stepper, const ITargetPtr& target, bool first,
                             const IZBActionPtr& action) {
  auto runner = DependencyRunner();
  std::shared_ptr<IZBApplicationInstance> app;
  {
    std::lock_guard<std::mutex> g(FLock);
    app = FApplication;
    if (!runner || !FProject) return;
  }
  auto state = runner->GetDebugTarget()->GetStepState();
  if (state->GetIsStopped()) {
    if (!target) throw EAssertionFailed(u"FRunFromActionList in nil in TDebuggerWorker.DoRun", __FILE__, __LINE__);
    runner->Reset();
    runner->SetTarget(target);
    if (first && app) app->SetEntryActionListID(target->GetObjectID());
    if (!action) return;
    runner->SetNextAction(action);
    if (runner->CheckBreakCondition(action)) {
      HandleCommandStepInto(stepper);
      return;
    }
    // Sent for the opening list only, because the start message also resets the error counters and
    // would wipe what earlier lists had counted.
    if (first) SendStartMessage(false, CurrentUser(), FIsAutoBuild.load());
    stepper->ProcessCommands(runner->GetDebugTarget(), TSteppingMode::None, action);
  } else if (state->GetIsPaused()) {
    stepper->ProcessCommands(runner->GetDebugTarget(), TSteppingMode::None, nullptr);
  } else {
    throw Exception(u"Invalid ActionListRunner state when TDebuggerWorker.DoRun Called. ");
  }
}

// The into flag matters only when the runner is paused. From the stopped state both commands use
// SteppingInto with the recorded start action.
void TProjectTask::StepStart(const IStepperPtr& stepper, bool into) {
  auto runner = DependencyRunner();
  ITargetPtr list;
  IZBActionPtr start;
  std::shared_ptr<IZBApplicationInstance> app;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!runner || !FProject) return;
    list = FRunFromActionList;
    start = FRunFromAction;
    app = FApplication;
  }
  auto state = runner->GetDebugTarget()->GetStepState();
  if (state->GetIsStopped()) {
    runner->Reset();
    runner->SetTarget(list);
    if (app && list) app->SetEntryActionListID(list->GetObjectID());
    if (!start) return;
    runner->SetNextAction(start);
    SendStartMessage(false, CurrentUser(), FIsAutoBuild.load());
    stepper->ProcessCommands(runner->GetDebugTarget(), TSteppingMode::SteppingInto, start);
  } else if (state->GetIsPaused()) {
    stepper->ProcessCommands(runner->GetDebugTarget(),
                             into ? TSteppingMode::SteppingInto : TSteppingMode::SteppingOver, runner->GetNextAction());
  } else {
    throw Exception(u"Invalid ActionListRunner state when TDebuggerWorker.DoRun Called. ");
  }
}

void TProjectTask::HandleCommandStepInto(const IStepperPtr& stepper) { StepStart(stepper, true); }
void TProjectTask::HandleCommandStepOver(const IStepperPtr& stepper) { StepStart(stepper, false); }
void TProjectTask::HandleCommandStepIntoFrom(const IStepperPtr& stepper, const IZBActionPtr&) {
  StepStart(stepper, true);
}
void TProjectTask::HandleCommandStepOverFrom(const IStepperPtr& stepper, const IZBActionPtr&) {
  StepStart(stepper, false);
}

// --- start and end messages ---

void TProjectTask::SendStartMessage(bool isRestart, const String& startedBy, bool isAutoStart) {
  std::shared_ptr<IZBApplicationInstance> app;
  IZBProjectPtr project;
  {
    std::lock_guard<std::mutex> g(FLock);
    FBuildStartTime = Now();
    app = FApplication;
    project = FProject;
  }
  // The run's error counters start from zero with its start message.
  ResetCounters();
  String file = project ? project->GetFileName() : String();
  if (auto channel = app ? app->GetActionMessageChannel() : nullptr)
    channel->GetQueue().Send(TCoreBuildStartMessage(file, String(), startedBy, isRestart, isAutoStart));
  // The log title carries the bare file name, while the build start message above gets the name as
  // the project returns it.
  if (auto runner = DependencyRunner())
    runner->SendSetLogTitleMessage(file.empty() ? String(u"Unsaved Project") : ExtractFileName(file));
  TProjectStartedMessage started(project, FStartMode.load(), false);
  // The message lives on this stack frame, so a receiver must not keep the pointer after the call
  // returns.
  ProjectRunnerMessageService()->SendProjectMessage(&started);
  // From here on one end message may be sent for this run.
  FBuildEndMessageSent = false;
}

void TProjectTask::SendEndMessage(bool runResult, bool buildStopped, const String& errorActionID,
                                  int errorActionInstance, const ISteppingTargetStatePtr& state) {
  if (FBuildEndMessageSent.load()) return;
  // Tested before the flag is set, so a call with a null or unfinished state does not use up the
  // run's single end message.
  if (!state || !(state->GetIsStopped() || state->GetIsFinished())) return;
  FBuildEndMessageSent = true;
  std::shared_ptr<IZBApplicationInstance> app;
  IZBProjectPtr project;
  {
    std::lock_guard<std::mutex> g(FLock);
    app = FApplication;
    project = FProject;
  }
  if (auto channel = app ? app->GetActionMessageChannel() : nullptr)
    channel->GetQueue().Send(TCoreBuildEndMessage(errorActionID, errorActionInstance, runResult, buildStopped));
  TProjectCompletedMessage completed(project, runResult, false);
  ProjectRunnerMessageService()->SendProjectMessage(&completed);
}

void TProjectTask::HandleRunnerFinish(const ISteppingTargetStatePtr& state) {
  if (!state || !(state->GetIsFinished() || state->GetIsStopped())) return;
  auto runner = DependencyRunner();
  // The error details are read from the runner before its target is taken away below. A paused
  // state has already returned, so a paused run keeps its target.
  SendEndMessage(state->GetRunResult(), state->GetBuildStopped(), runner ? runner->GetErrorActionID() : String(),
                 runner ? runner->GetErrorActionInstance() : 0, state);
  if (runner) runner->SetTarget(nullptr);
}

void TProjectTask::DoOnProcessCommandsComplete(const IStepperTargetPtr& target, const ISteppingTargetStatePtr& state) {
  // Comes before the base class call, so the end message goes out before the base class handles
  // the completion.
  HandleRunnerFinish(state);
  TDebugTargetNested::DoOnProcessCommandsComplete(target, state);
}

}  // namespace taskelo
