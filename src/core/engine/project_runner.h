// The run controller: the object through which a host runs a loaded project. It is created and
// used on the host's thread and never runs project code itself. It starts the stepper's worker
// ("ProjectRunner"), makes a project task per project, posts commands to the worker as message
// ids, and handles the worker's replies on the host's thread when the host calls Pump: 20 (a run
// ended: OnCompleted), 50 (a new command-availability summary), 99 (the run ended with an
// exception, raised again from Pump).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/engine/project_task.h"
#include "core/engine/stepper.h"
#include "core/base/exceptions.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_DECLARE_EXCEPTION(EProjectRunnerException, Exception);

// The host-side copy of the command-availability summary.
class TProjectRunnerState {
 public:
  bool HasProjectAndController() const { return FHasProject && FHasController; }
  bool CanRun() const { return HasProjectAndController() && FProjectState.FCanRun; }
  bool CanPause() const { return HasProjectAndController() && FProjectState.FCanPause; }
  bool CanStepInto() const { return HasProjectAndController() && FProjectState.FCanStepInto; }
  bool CanStepOver() const { return HasProjectAndController() && FProjectState.FCanStepOver; }
  bool CanStop() const { return HasProjectAndController() && FProjectState.FCanStop; }
  bool CanTerminateAction() const { return HasProjectAndController() && FProjectState.FCanTerminateAction; }
  bool CanSkipPauseInterval() const { return HasProjectAndController() && FProjectState.FCanSkipPauseInterval; }
  bool CanProcessCommands() const { return HasProjectAndController() && FProjectState.FCanProcessCommands; }
  bool IsRunning() const { return HasProjectAndController() && FProjectState.FIsRunning; }
  bool IsStopped() const { return HasProjectAndController() && FProjectState.FIsStopped; }
  bool IsWaiting() const { return HasProjectAndController() && FProjectState.FIsWaiting; }
  void SetProjectState(const TSummaryState& summary) { FProjectState.Assign(summary); }

 private:
  friend class TProjectRunner;
  bool FHasProject = false;
  bool FHasController = false;
  TSummaryState FProjectState;
};

class TProjectRunner {
 public:
  TProjectRunner();
  // Ends the worker (signalling the run's token first) and waits for it.
  ~TProjectRunner();
  TProjectRunner(const TProjectRunner&) = delete;
  TProjectRunner& operator=(const TProjectRunner&) = delete;

  // Binds the stepper and starts its worker. Once.
  void Init(const TStepperPtr& stepper);
  void SetProject(const std::shared_ptr<IZBApplicationInstance>& app, const IZBProjectPtr& project);
  // Each name must name an action list of the app's project: an unknown name is refused with
  // EProjectRunnerException naming it, and the list stays as it was.
  void SetTargetsToRun(const std::shared_ptr<IZBApplicationInstance>& app, const std::vector<String>& names);
  void Run();
  void Stop();
  void TerminateAction();
  void SkipPauseInterval();
  void Shutdown();
  // Delivers the worker's replies on this thread; a reply 99 raises the run's exception here.
  void Pump();
  bool GetRunResult();
  const TProjectRunnerState& GetState() const { return FState; }
  void ProjectTargetUpdated();
  // Pumps until the current run has ended (reply 20) or the worker has gone, sleeping until the
  // run's end or error comes or (on the main thread) work is handed to it (the state summaries
  // are taken at the next turn). whileWaiting, when given, is called
  // on this thread at every turn of the wait, and at least every 2 ms: for a host whose own
  // request (a stop) has no descriptor to wait on.
  void WaitForCompletion(const std::function<void()>& whileWaiting = nullptr);
  // The same for a host whose requests make wakeHandle (a descriptor, -1 for none) readable:
  // whileWaiting runs at every turn and answers how long the next turn may wait at most (INFINITE:
  // until an event); it must make wakeHandle unreadable again once it has seen the request.
  void WaitForCompletion(int wakeHandle, const std::function<std::uint32_t()>& whileWaiting);

  std::function<void(TProjectRunner& sender)> OnCompleted;
  // For hosts and tests that drive the project task beyond the controller's operations.
  TProjectTaskPtr ProjectTask() const { return FProjectRunnerTask; }

 private:
  void CheckStepper();
  void OnTaskMessage(const TWorkerMessage& message);
  void EndTask();

  TStepperPtr FStepper;
  TProjectRunnerState FState;
  std::shared_ptr<TWorkerTask> FDebugController;
  TProjectTaskPtr FProjectRunnerTask;
  std::vector<ITargetPtr> FTargetsToRun;
  bool FRunPending = false;
  std::exception_ptr FPendingError;
};

TASKELO_API_END
}  // namespace taskelo
