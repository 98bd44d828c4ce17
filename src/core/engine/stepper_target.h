// Stepper targets: everything the stepper pushes on its stack (the project task, the dependency
// runner, the target runner) shares one command loop: the initial step, then wait for a command
// and process it until the run stops, then the completion step and hook.
//
// TStepperTargetBase holds the loop; TStepperTarget owns a state object, parameter values, a
// variable namespace and an action list (the target runner derives from it); TDebugTargetNested
// owns no state and forwards everything to a nested target, so every command and state question
// ends at a target runner.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/engine/stepping_interfaces.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ITargetParamValueList;
using TOnProcessCommandsComplete =
    std::function<void(const IStepperTargetPtr& target, const ISteppingTargetStatePtr& state)>;

class TASKELO_API TStepperTargetBase : public virtual IStepperTarget, public std::enable_shared_from_this<TStepperTargetBase> {
 public:
  void ProcessCommands(const IStepperPtr& stepper, TSteppingMode initialStepMode,
                       const IZBActionPtr& firstAction) override;

  // Nothing in the library sets it.
  TOnProcessCommandsComplete FOnProcessCommandsComplete;

 protected:
  virtual void ProcessInitialStepMode(const IStepperPtr& stepper, TSteppingMode mode, const IZBActionPtr& firstAction);
  virtual void ProcessSingleCommand(const IStepperPtr& stepper, TSteppingCommand command);
  virtual void ProcessCommandsUntilStopped(const IStepperPtr& stepper);
  virtual void DoOnProcessCommandsComplete(const IStepperTargetPtr& target, const ISteppingTargetStatePtr& state);
  virtual void HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr& action) = 0;
  virtual void HandleCommandRun(const IStepperPtr& stepper) = 0;
  virtual void HandleCommandStepOverFrom(const IStepperPtr& stepper, const IZBActionPtr& action) = 0;
  virtual void HandleCommandStepIntoFrom(const IStepperPtr& stepper, const IZBActionPtr& action) = 0;
  virtual void HandleCommandStepOver(const IStepperPtr& stepper) = 0;
  virtual void HandleCommandStepInto(const IStepperPtr& stepper) = 0;
  virtual void HandleCompleted() = 0;
  // True (after HandleInteruptWithStop) when the stepper's cancellation token is signalled.
  bool InteruptHasOccurred(const IStepperPtr& stepper);
  IStepperTargetPtr SelfTarget() { return Supports<IStepperTarget>(shared_from_this()); }
};

class TStepperTarget : public TStepperTargetBase {
 public:
  explicit TStepperTarget(std::shared_ptr<IVariableNameSpace> variableNamespace);

  std::shared_ptr<ITargetParamValueList> GetParamValues() override { return FParamValues; }
  void SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) override;
  ISteppingTargetStatePtr GetStepState() override { return FState; }
  bool GetRunResult() override { return FRunResult.load(); }
  std::shared_ptr<ITarget> GetTarget() override;
  std::shared_ptr<IVariableNameSpace> GetVariableNamespace() override;
  void SetVariableNamespace(const std::shared_ptr<IVariableNameSpace>& value) override;
  // Takes over the outcome of a nested target; the first error recorded stays.
  void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult, bool interupted,
                      const String& errorMsg, const String& errorActionDesc) override;

 protected:
  void HandleCompleted() override;

  std::shared_ptr<ITargetParamValueList> FParamValues;
  std::atomic<bool> FRunResult{true};
  const ITargetRunnerStateSetterPtr FState;
  // Set by the owner between runs; read by the run thread and by hosts.
  mutable std::mutex FTargetLock;
  std::shared_ptr<IVariableNameSpace> FVariableNamespace;  // guarded by FTargetLock
  std::shared_ptr<ITarget> FTarget;                        // guarded by FTargetLock
};

class TASKELO_API TDebugTargetNested : public TStepperTargetBase {
 public:
  virtual IStepperTargetPtr NestedDebugTarget() = 0;

  std::shared_ptr<ITargetParamValueList> GetParamValues() override;
  void SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) override;
  ISteppingTargetStatePtr GetStepState() override;
  bool GetRunResult() override;
  std::shared_ptr<ITarget> GetTarget() override;
  std::shared_ptr<IVariableNameSpace> GetVariableNamespace() override;
  void SetVariableNamespace(const std::shared_ptr<IVariableNameSpace>& value) override;
  void SendRunCommand() override;
  void SendStepOverCommand() override;
  void SendStepIntoCommand() override;
  void HandleInteruptWithStop(const IStepperPtr& stepper) override;
  void InteruptWithPause() override;
  void InteruptWithStop() override;
  void InteruptWithTerminateAction() override;
  void InteruptWithSkipPauseInterval() override;
  TSteppingCommand WaitForCommand() override;
  void UpdateRunState(bool runResult, bool isPaused, bool buildStopped, bool buildStoppedResult, bool interupted,
                      const String& errorMsg, const String& errorActionDesc) override;

 protected:
  void HandleCompleted() override;

 private:
  std::mutex FFallBackLock;
  ISteppingTargetStateSetterPtr FFallBackState;  // guarded by FFallBackLock; made on first need
};

TASKELO_API_END
}  // namespace taskelo
