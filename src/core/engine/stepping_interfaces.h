// The interfaces of the stepping engine: the run state a steppable thing exposes
// (ISteppingTargetState, read by the stepper and the host; its setters, written by the engine
// thread), the steppable thing itself (IStepperTarget) and the stepper that drives a stack of
// them (IStepper, built by the run controller's worker).
#pragma once

#include <functional>
#include <memory>

#include "core/actions/action_interfaces.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/types.h"

namespace taskelo {

class ICancellationToken;
class ITargetParamValueList;
class IVariableNameSpace;
class ITarget;
class ISteppingTargetState;
class IStepperTarget;
using ISteppingTargetStatePtr = std::shared_ptr<ISteppingTargetState>;
using IStepperTargetPtr = std::shared_ptr<IStepperTarget>;

// Called with the state that changed; the stepper installs one to learn of changes.
using TOnSteppingStateChanged = std::function<void(const ISteppingTargetStatePtr& state)>;

class ISteppingTargetState : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ISteppingTargetState)
  virtual bool GetIsPaused() = 0;
  virtual bool GetIsPausing() = 0;
  virtual bool GetIsRunning() = 0;
  virtual bool GetIsStepping() = 0;
  virtual bool GetIsStopped() = 0;
  virtual bool GetIsStopping() = 0;
  virtual bool GetIsInteruptedStopping() = 0;
  virtual bool GetIsInteruptedStopped() = 0;
  virtual bool GetIsFinished() = 0;
  virtual TOnSteppingStateChanged GetOnStateChanged() = 0;
  virtual void SetOnStateChanged(TOnSteppingStateChanged value) = 0;
  virtual bool GetIsDebugging() = 0;
  virtual bool GetBuildStopped() = 0;
  virtual bool GetBuildStoppedResult() = 0;
  virtual bool GetRunResult() = 0;
  virtual String GetErrorActionDesc() = 0;
  virtual String GetErrorMsgs() = 0;
  virtual bool CanRun() = 0;
  virtual bool CanStepOver() = 0;
  virtual bool CanStepInto() = 0;
  virtual bool CanPause() = 0;
  virtual bool CanStop() = 0;
  virtual bool CanTerminateAction() = 0;
  virtual bool CanSkipPauseInterval() = 0;
  virtual ISteppingTargetStatePtr Clone() = 0;
  virtual void SendStateUpdate() = 0;
  virtual void ResetErrors() = 0;
  virtual TTargetState GetRunState() = 0;
};

class ISteppingTargetStateSetter : public virtual ISteppingTargetState {
 public:
  TASKELO_INTERFACE(ISteppingTargetStateSetter)
  virtual void Reset() = 0;
  virtual void ResetBuildStatus() = 0;
  virtual void SetTo(TTargetState newState) = 0;
  virtual void SetRunResult(bool value) = 0;
  virtual void SetBuildStopped(bool value) = 0;
  virtual void SetBuildStoppedResult(bool value) = 0;
  virtual void SetCanTerminate(bool value) = 0;
  virtual void SetErrorActionDesc(const String& value) = 0;
  virtual void SetErrorMsgs(const String& value) = 0;
  virtual bool GetCanTerminate() = 0;
};
using ISteppingTargetStateSetterPtr = std::shared_ptr<ISteppingTargetStateSetter>;

class ITargetRunnerStateSetter : public virtual ISteppingTargetStateSetter {
 public:
  TASKELO_INTERFACE(ITargetRunnerStateSetter)
  virtual bool GetHasCurrentAction() = 0;
  virtual TZBActionType GetCurrentActionType() = 0;
  virtual bool GetCurrentActionCanTerminate() = 0;
  virtual bool GetCurrentActionEngineIsRunning() = 0;
  virtual bool GetCurrentActionCanSkipPause() = 0;
  virtual bool GetHasNextAction() = 0;
  virtual TZBActionType GetNextActionType() = 0;
  virtual void SetCurrentAction(const IZBActionPtr& value) = 0;
  virtual void SetNextAction(const IZBActionPtr& value) = 0;
  virtual void SetCurrentActionCanSkipPause(bool value) = 0;
  // Set while the runner runs one of the current action's scripts (its condition, its event
  // scripts): a running script can always be terminated.
  virtual void SetCurrentActionEngineIsRunning(bool value) = 0;
};
using ITargetRunnerStateSetterPtr = std::shared_ptr<ITargetRunnerStateSetter>;

// What a stepper target needs of the stepper that drives it. The run controller's stepper
// worker implements it.
class IStepper : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IStepper)
  virtual std::shared_ptr<ICancellationToken> GetCancellationToken() = 0;
  virtual TSteppingMode GetStepMode() = 0;
  // Pushes the target, runs it on the calling thread until it stops, and pops it.
  virtual void ProcessCommands(const IStepperTargetPtr& target, TSteppingMode initialStepMode,
                               const IZBActionPtr& firstAction) = 0;
};
using IStepperPtr = std::shared_ptr<IStepper>;

// Everything a stepper drives: the project task, the dependency runner, the target runner.
class IStepperTarget : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IStepperTarget)
  TASKELO_INTERFACE_GUID("{9AB4264B-1B18-4B06-8766-F9784169D041}")
  virtual std::shared_ptr<ITargetParamValueList> GetParamValues() = 0;
  virtual void SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) = 0;
  virtual ISteppingTargetStatePtr GetStepState() = 0;
  virtual bool GetRunResult() = 0;
  virtual std::shared_ptr<ITarget> GetTarget() = 0;
  virtual std::shared_ptr<IVariableNameSpace> GetVariableNamespace() = 0;
  virtual void SetVariableNamespace(const std::shared_ptr<IVariableNameSpace>& value) = 0;
  virtual void SendRunCommand() = 0;
  virtual void SendStepOverCommand() = 0;
  virtual void SendStepIntoCommand() = 0;
  virtual void HandleInteruptWithStop(const IStepperPtr& stepper) = 0;
  virtual void InteruptWithPause() = 0;
  virtual void InteruptWithStop() = 0;
  virtual void InteruptWithTerminateAction() = 0;
  virtual void InteruptWithSkipPauseInterval() = 0;
  virtual TSteppingCommand WaitForCommand() = 0;
  virtual bool TrySetNextActionToFirstAction() = 0;
  virtual void ProcessCommands(const IStepperPtr& stepper, TSteppingMode initialStepMode,
                               const IZBActionPtr& firstAction) = 0;
  virtual void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult,
                              bool interupted, const String& errorMsg, const String& errorActionDesc) = 0;
};

}  // namespace taskelo
