/*
 * Runs a target's actions on a thread that is created in the constructor but held at an event
 * until Start, a stop or the destructor opens it. Execute prepares a runner, waits at that gate,
 * lets the stepper drive the runner, then copies its results into fields that outlive it. The
 * runner pointer and the texts are shared under FLock, while flags and results are atomics.
 */
#include "core/engine/target_runner_thread.h"

#include "core/engine/target_root.h"
#include "core/engine/target_state.h"

namespace taskelo {

TTargetRunnerThread::TTargetRunnerThread(const IZBProjectPtr& project, const ITargetPtr& target,
                                         const std::shared_ptr<IZBApplicationInstance>& appInstance,
                                         const std::shared_ptr<IVariableNameSpace>& variableNamespace,
                                         const ITargetDependencyChainPtr& dependencyChain,
                                         const std::shared_ptr<ICancellationToken>& cancellationToken)
    : FDebugStepper(std::make_shared<TStepper>(cancellationToken)),
      FApplicationInstance(appInstance),
      FProject(project),
      FVariableNamespace(variableNamespace),
      FTarget(target),
      FDependencyChain(dependencyChain ? dependencyChain : std::make_shared<TTargetDependencyChain>()) {
  // Started in the body, once every member is initialised, because Execute uses them from the new
  // thread straight away.
  FThread = std::thread([this] { Execute(); });
}

TTargetRunnerThread::~TTargetRunnerThread() {
  // Set before the event, so a thread released by it sees the flag and skips the run. A run
  // already under way is not interrupted here, only waited for.
  FStopSignalled = true;
  FEvent.SetEvent();
  WaitFor();
}

void TTargetRunnerThread::WaitFor() {
  // The id test keeps the branch thread from joining itself, for example from OnRunnerTerminate; a
  // second call finds nothing joinable and returns.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TTargetRunnerThread::Start() { FEvent.SetEvent(); }

void TTargetRunnerThread::StopSignalled() {
  FStopSignalled = true;
  if (FTerminated.load()) return;
  // A thread that has not started yet runs nothing.
  FEvent.SetEvent();
  std::shared_ptr<TTargetRunner> runner;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The copy keeps the runner alive after Execute drops FTargetRunner, and lets the interrupt
    // happen without holding FLock.
    runner = FTargetRunner;
  }
  if (runner && runner->GetStepState()->GetIsRunning()) runner->InteruptWithStop();
}

void TTargetRunnerThread::TerminateAction() {
  if (FFinished.load()) return;
  std::shared_ptr<TTargetRunner> runner;
  {
    std::lock_guard<std::mutex> g(FLock);
    runner = FTargetRunner;
  }
  if (runner && runner->GetStepState()->CanTerminateAction()) runner->InteruptWithTerminateAction();
}

String TTargetRunnerThread::Errors() {
  std::lock_guard<std::mutex> g(FLock);
  return FErrors;
}

String TTargetRunnerThread::ErrorActionDescription() {
  std::lock_guard<std::mutex> g(FLock);
  return FErrorActionDescription;
}

void TTargetRunnerThread::Execute() {
  auto runner = std::make_shared<TTargetRunner>(FApplicationInstance, FDebugStepper, nullptr, FDependencyChain,
                                                FVariableNamespace);
  {
    std::lock_guard<std::mutex> g(FLock);
    FTargetRunner = runner;
  }
  bool failed = false;
  try {
    runner->SetProject(FProject);
    runner->SetIsAsync(true);
    runner->SetTarget(FTarget);
    runner->SetEnableBreakPoints(false);
    auto root = TargetRootAction(FTarget);
    runner->SetNextAction(root ? root->GetFirstExcutableChildAction() : nullptr);
    FEvent.WaitFor();
    if (!FStopSignalled.load()) FDebugStepper->ProcessCommands(runner, TSteppingMode::None, nullptr);
  } catch (const Exception& e) {
    failed = true;
    std::lock_guard<std::mutex> g(FLock);
    FErrors = e.Message();
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    // A caught exception's message takes precedence over the errors the runner collected.
    if (FErrors.empty()) FErrors = runner->GetErrors();
    FErrorActionDescription = runner->GetErrorActionDescription();
  }
  auto state = runner->GetStepState();
  FBuildStopped = state->GetBuildStopped();
  FBuildStoppedResult = state->GetBuildStoppedResult();
  FRunResult = runner->GetRunResult() && !failed;
  runner->SetTarget(nullptr);
  runner->SetProject(nullptr);
  // Set after the results, so a caller that sees Finished can read final values.
  FFinished = true;
  {
    std::lock_guard<std::mutex> g(FLock);
    FTargetRunner.reset();
  }
  FTerminated = true;
  // Runs last, when the results are final and the runner is no longer reachable through
  // FTargetRunner.
  if (OnRunnerTerminate) OnRunnerTerminate();
}

}  // namespace taskelo
