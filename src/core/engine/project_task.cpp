#include "core/engine/project_task.h"

#include <chrono>
#include <cstdlib>

#include "core/engine/target_root.h"
#include "core/foundation/cancellation_token.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/foundation/threads.h"
#include "core/foundation/utils/path.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

namespace {

IZBActionPtr FirstExecutableChild(const ITargetPtr& list) {
  auto root = TargetRootAction(list);
  return root ? root->GetFirstExcutableChildAction() : nullptr;
}

String CurrentUser() {
  const char* user = std::getenv("USER");
  return user ? FromUTF8(user) : String();
}

}  // namespace

TProjectTask::TProjectTask(const TStepperPtr& stepper, std::weak_ptr<TWorkerTask> replyChannel,
                           std::shared_ptr<ICancellationToken> cancellationToken)
    : FStepper(stepper), FThreadReplyChannel(std::move(replyChannel)), FCancellationToken(std::move(cancellationToken)) {
  FBuildStartTime = Now();
}

TProjectTask::~TProjectTask() {
  std::lock_guard<std::mutex> g(FThreadLock);
  if (!FTaskController.joinable()) return;
  // The processing thread may hold the last reference: it cannot wait for itself.
  if (FTaskController.get_id() == std::this_thread::get_id())
    FTaskController.detach();
  else
    FTaskController.join();
}

void TProjectTask::WaitForProcessing() {
  // The run may wait for work it handed to the main thread: keep serving it while waiting.
  while (FProcessing.load()) {
    if (IsMainThread())
      CheckSynchronize(1);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread t;
  {
    std::lock_guard<std::mutex> g(FThreadLock);
    if (FTaskController.joinable() && FTaskController.get_id() != std::this_thread::get_id())
      t = std::move(FTaskController);
  }
  if (t.joinable()) t.join();
}

ITargetDependencyRunnerPtr TProjectTask::DependencyRunner() {
  std::lock_guard<std::mutex> g(FLock);
  return FTargetRunner;
}

IStepperTargetPtr TProjectTask::NestedDebugTarget() {
  std::lock_guard<std::mutex> g(FLock);
  return FTargetRunner ? FTargetRunner->GetDebugTarget() : nullptr;
}

IZBProjectPtr TProjectTask::GetProject() {
  std::lock_guard<std::mutex> g(FLock);
  return FProject;
}

void TProjectTask::SetProject(const std::shared_ptr<IZBApplicationInstance>& app, const IZBProjectPtr& project) {
  std::lock_guard<std::mutex> g(FLock);
  FProject.reset();
  FApplication.reset();
  FRunFromAction.reset();
  FRunFromActionList.reset();
  FTargetRunner.reset();
  if (!app || !project) return;
  FApplication = app;
  FProject = project;
  auto runner = std::make_shared<TTargetDependencyRunner>(app, FStepper.lock(), nullptr, project->GetVariables(),
                                                          nullptr, nullptr);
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
  if (DependencyRunner() && (RunnerStopped() || RunnerPaused())) {
    std::lock_guard<std::mutex> g(FLock);
    auto lists = FProject ? FProject->GetActionLists() : nullptr;
    FRunFromActionList = lists ? lists->GetStartActionList() : nullptr;
    FRunFromAction = FirstExecutableChild(FRunFromActionList);
    FTargetsToRun.clear();
    FIsAutoBuild = false;
    FStartMode = TProjectStartMode::smRun;
  }
  SetupCompleted();
}

void TProjectTask::SetupForRunTargets(const std::vector<ITargetPtr>& targets) {
  SetupForRun();
  std::lock_guard<std::mutex> g(FLock);
  FTargetsToRun = targets;
}

void TProjectTask::SetupSingle(TProjectStartMode mode, bool onlyWhenStopped, const ITargetPtr& list,
                               const IZBActionPtr& action) {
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
  for (const char16_t* name : {u"IGNOREDERRORS", u"ERRORCOUNT", u"QXIGNOREDRUNERRORS", u"QXRUNERRORS"}) {
    try {
      if (ns->IsVariableDefined(name)) ns->SetVariableValue(name, Variant(std::int32_t{0}));
    } catch (const Exception&) {
      // A counter the namespace refuses stays as it was; the run goes on.
    }
  }
}

bool TProjectTask::TrySetNextActionToFirstAction() {
  if (auto r = DependencyRunner()) r->TrySetNextActionToFirstAction();
  return true;
}

void TProjectTask::SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) {
  TDebugTargetNested::SetParamValues(params);
  if (auto r = DependencyRunner()) {
    auto own = r->GetParamValues();
    if (own) {
      own->Clear();
      if (params) own->Apply(params);
    }
  }
}

// --- the processing thread ---

void TProjectTask::SendRunCommand() {
  if (FProcessing.load()) {
    TDebugTargetNested::SendRunCommand();
    return;
  }
  IZBActionPtr start;
  {
    std::lock_guard<std::mutex> g(FLock);
    start = FRunFromAction;
  }
  StartProcessing(TSteppingMode::None, start);
}

void TProjectTask::SendStepIntoCommand() {
  if (FProcessing.load())
    TDebugTargetNested::SendStepIntoCommand();
  else
    StartProcessing(TSteppingMode::SteppingInto, nullptr);
}

void TProjectTask::SendStepOverCommand() {
  if (FProcessing.load())
    TDebugTargetNested::SendStepOverCommand();
  else
    StartProcessing(TSteppingMode::SteppingOver, nullptr);
}

void TProjectTask::StartProcessing(TSteppingMode mode, const IZBActionPtr& startAction) {
  std::lock_guard<std::mutex> g(FThreadLock);
  if (FProcessing.load()) return;
  if (FTaskController.joinable()) FTaskController.join();  // the previous run's thread has ended
  FProcessing = true;
  auto self = std::dynamic_pointer_cast<TProjectTask>(SelfTarget());
  FTaskController = std::thread([self, mode, startAction] {
    std::exception_ptr error;
    try {
      self->CommandProcessing(mode, startAction);
    } catch (...) {
      error = std::current_exception();
    }
    self->CommandProcessingCompleted(error);
  });
}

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
  if (error && replies) replies->PostReply(kStepperReplyException, Variant(std::make_shared<TExceptionHolder>(error)));
  FProcessing = false;
  if (replies) replies->PostReply(kStepperReplyCompleted);
}

// --- commands ---

void TProjectTask::HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr&) { HandleCommandRun(stepper); }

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
    if (first) SendStartMessage(false, CurrentUser(), FIsAutoBuild.load());
    stepper->ProcessCommands(runner->GetDebugTarget(), TSteppingMode::None, action);
  } else if (state->GetIsPaused()) {
    stepper->ProcessCommands(runner->GetDebugTarget(), TSteppingMode::None, nullptr);
  } else {
    throw Exception(u"Invalid ActionListRunner state when TDebuggerWorker.DoRun Called. ");
  }
}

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
  if (auto runner = DependencyRunner())
    runner->SendSetLogTitleMessage(file.empty() ? String(u"Unsaved Project") : ExtractFileName(file));
  TProjectStartedMessage started(project, FStartMode.load(), false);
  ProjectRunnerMessageService()->SendProjectMessage(&started);
  FBuildEndMessageSent = false;
}

void TProjectTask::SendEndMessage(bool runResult, bool buildStopped, const String& errorActionID,
                                  int errorActionInstance, const ISteppingTargetStatePtr& state) {
  if (FBuildEndMessageSent.load()) return;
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
  SendEndMessage(state->GetRunResult(), state->GetBuildStopped(), runner ? runner->GetErrorActionID() : String(),
                 runner ? runner->GetErrorActionInstance() : 0, state);
  if (runner) runner->SetTarget(nullptr);
}

void TProjectTask::DoOnProcessCommandsComplete(const IStepperTargetPtr& target, const ISteppingTargetStatePtr& state) {
  HandleRunnerFinish(state);
  TDebugTargetNested::DoOnProcessCommandsComplete(target, state);
}

}  // namespace taskelo
