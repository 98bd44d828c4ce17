// The project task: the stepper's base target, standing for the project as a whole. It decides
// what a run runs (the start action list, a chosen list of action lists, one action list from an
// action, or only the actions a user selected), starts the "CentralProcessing" thread that executes the run, sends the run's start
// and end messages, and reports the end of command processing to the run controller (replies 99
// and 20 on its reply queue). Every stepping operation it does not handle itself goes to its
// dependency runner.
//
// Threads: the Send...Command entry points run on the stepper's worker; the run itself on the
// "CentralProcessing" thread, which also runs the completion step at its end. Fields the two
// share are atomic or under FLock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/export.h"
#include "core/engine/project_runner_messages.h"
#include "core/engine/stepper.h"
#include "core/engine/target_dependency_runner.h"
#include "core/base/date_time.h"
#include "core/base/sync.h"

namespace taskelo {

class ICancellationToken;

// Exported: hosts hold it through TProjectRunner::ProjectTask(), and a checked downcast there
// (UBSan's vptr check) needs its type information.
class TASKELO_API TProjectTask : public TDebugTargetNested {
 public:
  TProjectTask(const TStepperPtr& stepper, std::weak_ptr<TWorkerTask> replyChannel,
               std::shared_ptr<ICancellationToken> cancellationToken);
  ~TProjectTask() override;

  // Both given: installs them and makes a new dependency runner on the start action list; either
  // missing: releases everything.
  void SetProject(const std::shared_ptr<IZBApplicationInstance>& app, const IZBProjectPtr& project);
  IZBProjectPtr GetProject();

  void SetupForRun();
  void SetupForRunTargets(const std::vector<ITargetPtr>& targets);
  void SetupForStepInto() { SetupForRun(); }
  void SetupForStepOver() { SetupForRun(); }
  void SetupForRunFrom(const ITargetPtr& actionList, const IZBActionPtr& action);
  void SetupForRunRestart(const ITargetPtr& actionList, const IZBActionPtr& action);
  void SetupForRunActionList(const ITargetPtr& actionList);
  // A run of only the given actions of actionList (with their children when includeChildren):
  // clones of them, in array order, become a temporary list that stands in for actionList in a
  // proxy of the project until the run's processing completes; the originals take the clones'
  // statuses. A Try brings its Catch, Finally and End along. A selection without an executable
  // action leaves the setup not done and the project as it was.
  void SetupForRunSelected(const ITargetPtr& actionList, const std::vector<IZBActionPtr>& selectedActions,
                           bool includeChildren);
  bool SetupDone() const { return FSetupDone.load(); }

  void SetEnableBreakPoints(bool value);
  bool GetEnableBreakPoints() const { return FEnableBreakPoints.load(); }
  void SetEnableScriptDebugger(bool value);
  void SetIsAutoBuild(bool value) { FIsAutoBuild = value; }
  bool GetIsAutoBuild() const { return FIsAutoBuild.load(); }
  TProjectStartMode GetStartMode() const { return FStartMode.load(); }

  void Reset();
  // Sets the run's error counters in the application's namespace to 0.
  void ResetCounters();
  // True while a "CentralProcessing" thread runs.
  bool Processing() const { return !FProcessingEnded.IsSet(); }
  // Waits until the processing thread has ended (tests, shut-down).
  void WaitForProcessing();

  ITargetDependencyRunnerPtr DependencyRunner();
  IStepperTargetPtr NestedDebugTarget() override;
  bool TrySetNextActionToFirstAction() override;
  void SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) override;

  void SendRunCommand() override;
  void SendStepIntoCommand() override;
  void SendStepOverCommand() override;

  void SendStartMessage(bool isRestart, const String& startedBy, bool isAutoStart);
  void SendEndMessage(bool runResult, bool buildStopped, const String& errorActionID, int errorActionInstance,
                      const ISteppingTargetStatePtr& state);
  void HandleRunnerFinish(const ISteppingTargetStatePtr& state);

 protected:
  void HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandRun(const IStepperPtr& stepper) override;
  void HandleCommandStepOverFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandStepIntoFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandStepOver(const IStepperPtr& stepper) override;
  void HandleCommandStepInto(const IStepperPtr& stepper) override;
  void DoOnProcessCommandsComplete(const IStepperTargetPtr& target, const ISteppingTargetStatePtr& state) override;

 private:
  void StartProcessing(TSteppingMode mode, const IZBActionPtr& startAction);
  void CommandProcessing(TSteppingMode mode, const IZBActionPtr& startAction);
  void CommandProcessingCompleted(std::exception_ptr error);
  void RunTargets(const IStepperPtr& stepper);
  void RunTarget(const IStepperPtr& stepper, const ITargetPtr& target, bool first, const IZBActionPtr& action);
  void StepStart(const IStepperPtr& stepper, bool into);
  void SetupCompleted() { FSetupDone = true; }
  void SetupSingle(TProjectStartMode mode, bool onlyWhenStopped, const ITargetPtr& list, const IZBActionPtr& action);
  bool RunnerStopped();
  bool RunnerPaused();
  // Ends a run of selected actions: the temporary list leaves the action lists and the real
  // project comes back. Nothing when no such run is set up.
  void RestoreOriginalProject();

  const std::weak_ptr<TStepper> FStepper;
  const std::weak_ptr<TWorkerTask> FThreadReplyChannel;
  const std::shared_ptr<ICancellationToken> FCancellationToken;

  std::atomic<bool> FSetupDone{false};
  // No end message without a start message: a run that never started sends none.
  std::atomic<bool> FBuildEndMessageSent{true};
  std::atomic<bool> FEnableBreakPoints{false};
  std::atomic<bool> FEnableScriptDebugger{false};
  std::atomic<bool> FIsAutoBuild{false};
  std::atomic<TProjectStartMode> FStartMode{TProjectStartMode::smRun};
  TEvent FProcessingEnded{true, true};  // reset while a processing thread runs

  // Set by the owner between runs, read by the processing thread.
  mutable std::mutex FLock;
  std::shared_ptr<IZBApplicationInstance> FApplication;  // guarded by FLock
  IZBProjectPtr FProject;                                // guarded by FLock
  std::shared_ptr<TTargetDependencyRunner> FTargetRunner;  // guarded by FLock
  IZBActionPtr FRunFromAction;                           // guarded by FLock
  ITargetPtr FRunFromActionList;                         // guarded by FLock
  std::vector<ITargetPtr> FTargetsToRun;                 // guarded by FLock
  std::vector<IZBActionPtr> FSelectedActions;            // guarded by FLock
  bool FIncludeChildren = false;                         // guarded by FLock
  // During a run of selected actions: the real project (FProject is its proxy) and the
  // temporary list pushed in the place of the list the actions came from.
  IZBProjectPtr FOriginalProject;                        // guarded by FLock
  ITargetPtr FSelectionList;                             // guarded by FLock
  TDateTime FBuildStartTime = 0;                         // guarded by FLock

  std::mutex FThreadLock;
  std::thread FTaskController;  // guarded by FThreadLock
};
using TProjectTaskPtr = std::shared_ptr<TProjectTask>;

}  // namespace taskelo
