// The asynchronous action group runs each enabled child on a thread of its own, each under the
// root of a private action list with a private target runner, and waits until all have ended.
// It limits how many run at once, staggers their starts, merges their results and errors, and
// passes stop and terminate requests on. Only threads actually started are counted and joined,
// so a stop before every thread has started ends the wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/builtin/group_action.h"

namespace taskelo {

class TTargetRunner;
class TStepper;
class IStepperTarget;

class TZBParallelGroupAction : public TGroupAction,
                               public virtual IZBAsyncGroupAction,
                               public virtual IZBActionNeedsRuntimeReset {
  TASKELO_META_CLASS(TZBParallelGroupAction, TGroupAction)
 public:
  TZBParallelGroupAction();
  ~TZBParallelGroupAction() override;
  TZBActionType GetActionType() const override { return atAsyncAction; }
  String GetFormattedDescription() const override;
  String GetQuickHelpFilename() const override { return u"Async.html"; }
  int GetHelpTopicID() const override { return 5280; }

  bool GetBuildStopped() const override { return FStopped.load(); }
  void Reset() override { FStopped.store(false); }
  void ResetBuildStatus() override;
  void StopSignalled() override;
  void TerminateAction() override;
  String GetErrors() const override;
  String GetErrorActionDescription() override;

  int GetThreadStartDelay() const { return static_cast<int>(FThreadStartDelayMs / 1000); }
  void SetThreadStartDelay(int seconds) { FThreadStartDelayMs = seconds < 0 ? 0u : static_cast<std::uint32_t>(seconds) * 1000u; }
  int GetMaxThreads() const { return FMaxThreads; }
  // At least 2.
  void SetMaxThreads(int value) { FMaxThreads = value < 2 ? 2 : value; }

  bool FDisableAsync = false;
  std::uint32_t FThreadStartDelayMs = 0;
  bool FLimitThreads = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  struct TThreadItem {
    IZBActionPtr Child;
    std::shared_ptr<ITarget> Target;
    std::shared_ptr<TTargetRunner> Runner;
    // The branch's own stack of what it runs (the branch, then each list it calls, deepest on
    // top), bound to the run's cancellation: branches never push onto the stack of the run that
    // holds the group, nor onto each other's. Null when the group runs without a stepper.
    std::shared_ptr<TStepper> Stepper;
    std::thread Thread;
    bool Started = false;                    // guarded by FLock
    bool Finished = false;                   // guarded by FLock
  };
  bool ChecksPass();
  // What a terminate reaches in each branch that runs: the deepest list it runs now.
  std::vector<std::shared_ptr<IStepperTarget>> RunningBranchTargets();
  void AddError(const String& description, const String& errors);

  int FMaxThreads = 0;
  // Snapshots taken by Execute; the run thread only.
  bool FRunAsync = false;
  std::atomic<bool> FAsyncStarted{false};
  std::atomic<bool> FStopRequested{false};
  std::atomic<bool> FStopped{false};

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::unique_ptr<TThreadItem>> FItems;  // guarded by FLock (the vector; items' flags too)
  int FRunning = 0;                                  // guarded by FLock
  String FMergedErrors;                              // guarded by FLock
  String FMergedDescriptions;                        // guarded by FLock
};

}  // namespace taskelo
