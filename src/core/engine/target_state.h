// The run state of a steppable thing. The engine thread writes it; the stepper's thread and the
// host read it to learn where a run stands and which stepping commands make sense now.
//
// TSteppingTargetState holds the run state, run result, stop flags, error texts and the
// state-changed callback; TTargetRunnerState adds the facts about the action running now and
// the one running next (copied when the action is set; no action is referenced) and answers the
// command predicates from both. Every flag is atomic and the texts and callback are locked, so a
// reader on another thread never races a writer; a set of fields read together is not a
// snapshot (Clone gives one that is good enough for display).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/engine/stepping_interfaces.h"
#include "core/base/sync.h"

namespace taskelo {

class TSteppingTargetState : public virtual ITargetRunnerStateSetter,
                             public std::enable_shared_from_this<TSteppingTargetState> {
 public:
  TSteppingTargetState() = default;

  TTargetState GetRunState() override { return FRunState.load(); }
  bool GetIsPaused() override { return GetRunState() == asPaused; }
  bool GetIsPausing() override { return GetRunState() == asPausing; }
  bool GetIsRunning() override { return GetRunState() == asRunning; }
  bool GetIsStepping() override { return GetRunState() == asStepping; }
  bool GetIsStopped() override { return GetRunState() == asStopped; }
  bool GetIsStopping() override { return GetRunState() == asStopping; }
  bool GetIsInteruptedStopping() override { return GetRunState() == asInteruptStopping; }
  bool GetIsInteruptedStopped() override { return GetRunState() == asInteruptStopped; }
  bool GetIsFinished() override { return GetRunState() < asStopped; }
  bool GetIsDebugging() override {
    TTargetState s = GetRunState();
    return s >= asPaused && s <= asRunning;
  }
  TOnSteppingStateChanged GetOnStateChanged() override;
  void SetOnStateChanged(TOnSteppingStateChanged value) override;
  bool GetBuildStopped() override { return FBuildStopped.load(); }
  bool GetBuildStoppedResult() override { return FBuildStoppedResult.load(); }
  bool GetRunResult() override { return FRunResult.load() && FBuildStoppedResult.load(); }
  bool GetCanTerminate() override { return FCanTerminate.load(); }
  String GetErrorActionDesc() override;
  String GetErrorMsgs() override;

  // A plain stepping state answers no command and cannot be cloned.
  bool CanRun() override { return false; }
  bool CanStepOver() override { return false; }
  bool CanStepInto() override { return false; }
  bool CanPause() override { return false; }
  bool CanStop() override { return false; }
  bool CanTerminateAction() override { return false; }
  bool CanSkipPauseInterval() override { return false; }
  ISteppingTargetStatePtr Clone() override;

  void SendStateUpdate() override;
  void ResetErrors() override;
  void Reset() override;
  void ResetBuildStatus() override;
  // Writes the state under the state lock unless it is already the state (then no lock).
  void SetTo(TTargetState newState) override;
  void SetRunResult(bool value) override { FRunResult.store(value); }
  void SetBuildStopped(bool value) override { FBuildStopped.store(value); }
  void SetBuildStoppedResult(bool value) override { FBuildStoppedResult.store(value); }
  void SetCanTerminate(bool value) override { FCanTerminate.store(value); }
  void SetErrorActionDesc(const String& value) override;
  void SetErrorMsgs(const String& value) override;

  // The runner facts: a plain stepping state keeps none.
  bool GetHasCurrentAction() override { return false; }
  TZBActionType GetCurrentActionType() override { return atStandardAction; }
  bool GetCurrentActionCanTerminate() override { return false; }
  bool GetCurrentActionEngineIsRunning() override { return false; }
  bool GetCurrentActionCanSkipPause() override { return false; }
  bool GetHasNextAction() override { return false; }
  TZBActionType GetNextActionType() override { return atStandardAction; }
  void SetCurrentAction(const IZBActionPtr&) override {}
  void SetNextAction(const IZBActionPtr&) override {}
  void SetCurrentActionCanSkipPause(bool) override {}
  void SetCurrentActionEngineIsRunning(bool) override {}

  // Copies the run state, the stop flags and can-terminate (not the run result, the texts or
  // the callback).
  virtual void Assign(TSteppingTargetState& source);

 protected:
  std::atomic<TTargetState> FRunState{asStopped};
  TCriticalSection FStateLock;  // serialises writers of FRunState
  std::atomic<bool> FBuildStopped{false};
  std::atomic<bool> FBuildStoppedResult{true};
  std::atomic<bool> FRunResult{false};
  std::atomic<bool> FCanTerminate{false};

 private:
  std::atomic<bool> FCallingDoOnStateChange{false};
  std::mutex FTextLock;
  String FErrorMsgs;                       // guarded by FTextLock
  String FErrorActionDesc;                 // guarded by FTextLock
  // Shared, so that a state update takes the callback without copying it.
  std::shared_ptr<const TOnSteppingStateChanged> FOnStateChanged;  // guarded by FTextLock
};

class TTargetRunnerState : public TSteppingTargetState {
 public:
  // Finished also when there is no next action.
  bool GetIsFinished() override { return TSteppingTargetState::GetIsFinished() || !FHasNextAction.load(); }
  bool CanRun() override;
  bool CanStepOver() override;
  bool CanStepInto() override;
  bool CanPause() override;
  bool CanStop() override;
  bool CanTerminateAction() override;
  bool CanSkipPauseInterval() override;
  ISteppingTargetStatePtr Clone() override;

  bool GetHasCurrentAction() override { return FHasCurrentAction.load(); }
  TZBActionType GetCurrentActionType() override { return FCurrentActionType.load(); }
  bool GetCurrentActionCanTerminate() override { return FCurrentActionCanTerminate.load(); }
  bool GetCurrentActionEngineIsRunning() override { return FCurrentActionEngineIsRunning.load(); }
  bool GetCurrentActionCanSkipPause() override { return FCurrentActionCanSkipPause.load(); }
  bool GetHasNextAction() override { return FHasNextAction.load(); }
  TZBActionType GetNextActionType() override { return FNextActionType.load(); }
  void SetCurrentAction(const IZBActionPtr& value) override;
  void SetNextAction(const IZBActionPtr& value) override;
  void SetCurrentActionCanSkipPause(bool value) override { FCurrentActionCanSkipPause.store(value); }
  void SetCurrentActionEngineIsRunning(bool value) override { FCurrentActionEngineIsRunning.store(value); }

  // Also copies the next action's presence and type and the current-action facts; the next
  // action's terminate facts are not copied.
  void Assign(TSteppingTargetState& source) override;

 private:
  std::atomic<bool> FHasNextAction{false};
  std::atomic<TZBActionType> FNextActionType{atStandardAction};
  std::atomic<bool> FNextActionCanTerminate{false};
  std::atomic<bool> FNextActionEngineIsRunning{false};
  std::atomic<bool> FHasCurrentAction{false};
  std::atomic<TZBActionType> FCurrentActionType{atStandardAction};
  std::atomic<bool> FCurrentActionCanTerminate{false};
  std::atomic<bool> FCurrentActionEngineIsRunning{false};
  std::atomic<bool> FCurrentActionCanSkipPause{false};
};

}  // namespace taskelo
