// The dependency runner runs one action list the way its caller asks: first the action lists it
// depends on, in dependency order and each at most once per call chain, then the list itself,
// with parameter values passed in and out parameters copied back. It drives a target runner of
// its own, which is its nested stepper target: state questions, commands and waits reach that
// runner. The project task makes one per project; the Run Action List and Include Project actions
// make one per call.
//
// Threads: all work runs on the thread that processes commands; the chain and the running-target
// registry it shares lock themselves.
#pragma once

#include <memory>
#include <vector>

#include "core/engine/target_dependency_chain.h"
#include "core/engine/target_runner.h"
#include "core/project/project_interfaces.h"
#include "core/project/target_dependency.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class IZBApplicationInstance;

TASKELO_ENUM(TStepMode, std::uint8_t, Run, RunFrom, StepIntoFrom, StepOverFrom, StepOver, StepInto);

class ITargetDependencyRunner : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetDependencyRunner)
  TASKELO_INTERFACE_GUID("{E9558BE6-A83A-4608-AFEC-505A30EA7281}")
  virtual std::shared_ptr<ITargetParamValueList> GetParamValues() = 0;
  virtual void SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) = 0;
  virtual bool CheckBreakCondition(const IZBActionPtr& action) = 0;
  virtual IStepperTargetPtr GetDebugTarget() = 0;
  virtual String GetErrorActionID() = 0;
  virtual String GetErrors() = 0;
  virtual String GetErrorActionDescription() = 0;
  virtual int GetErrorActionInstance() = 0;
  virtual std::shared_ptr<ITarget> GetTarget() = 0;
  virtual void SetTarget(const std::shared_ptr<ITarget>& value) = 0;
  virtual bool GetEnableBreakPoints() = 0;
  virtual void SetEnableBreakPoints(bool value) = 0;
  virtual bool GetIsAsync() = 0;
  virtual void SetIsAsync(bool value) = 0;
  virtual int GetCallDepth() = 0;
  virtual void SetCallDepth(int value) = 0;
  virtual TSyncMethod GetSyncMethod() = 0;
  virtual void SetSyncMethod(TSyncMethod value) = 0;
  virtual bool GetScriptDebuggerEnable() = 0;
  virtual void SetScriptDebuggerEnable(bool value) = 0;
  virtual IZBActionPtr GetNextAction() = 0;
  virtual void SetNextAction(const IZBActionPtr& action) = 0;
  virtual void SetProject(const std::shared_ptr<IZBProject>& value) = 0;
  virtual void SetDebugger(const IStepperPtr& debugger) = 0;
  virtual void SetApplication(const std::shared_ptr<IZBApplicationInstance>& appInstance) = 0;
  virtual void SendSetLogTitleMessage(const String& title) = 0;
  virtual void Reset() = 0;
  virtual bool TrySetNextActionToFirstAction() = 0;
};
using ITargetDependencyRunnerPtr = std::shared_ptr<ITargetDependencyRunner>;

class TTargetDependencyRunner : public TDebugTargetNested, public virtual ITargetDependencyRunner {
 public:
  // A null chain makes a new one; parentAction is the calling action (none for the project's).
  TTargetDependencyRunner(const std::shared_ptr<IZBApplicationInstance>& appInstance, const IStepperPtr& stepper,
                          const std::shared_ptr<ITargetsRunning>& runningList,
                          const std::shared_ptr<IVariableNameSpace>& variableNamespace,
                          const ITargetDependencyChainPtr& dependencyChain, const IZBActionPtr& parentAction);

  IStepperTargetPtr NestedDebugTarget() override { return FTargetRunner; }

  // --- ITargetDependencyRunner ---
  std::shared_ptr<ITargetParamValueList> GetParamValues() override { return TDebugTargetNested::GetParamValues(); }
  void SetParamValues(const std::shared_ptr<ITargetParamValueList>& params) override {
    TDebugTargetNested::SetParamValues(params);
  }
  bool CheckBreakCondition(const IZBActionPtr& action) override { return FTargetRunner->CheckBreakCondition(action); }
  IStepperTargetPtr GetDebugTarget() override { return SelfTarget(); }
  String GetErrorActionID() override { return FTargetRunner->GetErrorActionID(); }
  String GetErrors() override { return FTargetRunner->GetErrors(); }
  String GetErrorActionDescription() override { return FTargetRunner->GetErrorActionDescription(); }
  int GetErrorActionInstance() override { return FTargetRunner->GetErrorActionInstance(); }
  std::shared_ptr<ITarget> GetTarget() override;
  void SetTarget(const std::shared_ptr<ITarget>& value) override;
  bool GetEnableBreakPoints() override { return FTargetRunner->GetEnableBreakPoints(); }
  void SetEnableBreakPoints(bool value) override { FTargetRunner->SetEnableBreakPoints(value); }
  bool GetIsAsync() override { return FTargetRunner->GetIsAsync(); }
  void SetIsAsync(bool value) override { FTargetRunner->SetIsAsync(value); }
  int GetCallDepth() override { return FTargetRunner->GetCallDepth(); }
  void SetCallDepth(int value) override { FTargetRunner->SetCallDepth(value); }
  TSyncMethod GetSyncMethod() override { return FTargetRunner->GetSyncMethod(); }
  void SetSyncMethod(TSyncMethod value) override { FTargetRunner->SetSyncMethod(std::move(value)); }
  bool GetScriptDebuggerEnable() override { return FTargetRunner->GetScriptDebuggerEnable(); }
  void SetScriptDebuggerEnable(bool value) override { FTargetRunner->SetScriptDebuggerEnable(value); }
  IZBActionPtr GetNextAction() override { return FTargetRunner->GetNextAction(); }
  void SetNextAction(const IZBActionPtr& action) override { FTargetRunner->SetNextAction(action); }
  void SetProject(const std::shared_ptr<IZBProject>& value) override { FTargetRunner->SetProject(value); }
  void SetDebugger(const IStepperPtr& debugger) override { FTargetRunner->SetDebugger(debugger); }
  void SetApplication(const std::shared_ptr<IZBApplicationInstance>& appInstance) override {
    FTargetRunner->SetApplication(appInstance);
  }
  void SendSetLogTitleMessage(const String& title) override { FTargetRunner->SendSetLogTitleMessage(title); }
  void Reset() override { FTargetRunner->Reset(); }
  bool TrySetNextActionToFirstAction() override { return FTargetRunner->TrySetNextActionToFirstAction(); }

  // Forwarded to the target runner without a state check.
  void SendRunCommand() override { FTargetRunner->SendRunCommand(); }
  void SendStepOverCommand() override { FTargetRunner->SendStepOverCommand(); }
  void SendStepIntoCommand() override { FTargetRunner->SendStepIntoCommand(); }
  void InteruptWithPause() override { FTargetRunner->InteruptWithPause(); }
  void InteruptWithStop() override { FTargetRunner->InteruptWithStop(); }
  void InteruptWithTerminateAction() override { FTargetRunner->InteruptWithTerminateAction(); }
  void InteruptWithSkipPauseInterval() override { FTargetRunner->InteruptWithSkipPauseInterval(); }
  void HandleInteruptWithStop(const IStepperPtr& stepper) override;

  std::shared_ptr<TTargetRunner> TargetRunner() const { return FTargetRunner; }
  ITargetDependencyChainPtr DependencyChain() const { return FDependencyCallChain; }
  // A message of the calling action. Without a caller (the project task's runner) it is a
  // message of the run: every level, so that what the run did with its dependencies is said.
  void SendMessage(const String& text, TStatusTag tag);

 protected:
  void HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandRun(const IStepperPtr& stepper) override;
  void HandleCommandStepOverFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandStepIntoFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandStepOver(const IStepperPtr& stepper) override;
  void HandleCommandStepInto(const IStepperPtr& stepper) override;

 private:
  void Dispatch(const IStepperPtr& stepper, TStepMode mode, const IZBActionPtr& action, const char16_t* notStopped);
  void InitFromStopped();
  void MoveToNextEnabledDependency();
  void DoTargetRun(const IStepperPtr& stepper, TStepMode mode, const IZBActionPtr& action);
  bool StepTargetDependency(const IStepperPtr& stepper, TStepMode mode, const ITargetDependencyPtr& dependency);
  bool StepTarget(const IStepperPtr& stepper, TStepMode mode, const String& targetID,
                  const std::shared_ptr<ITargetParamValueList>& params, const IZBActionPtr& action);
  bool InternalFillParamsForTarget(const ITargetPtr& list, const std::shared_ptr<ITargetParamValueList>& params);
  bool InternalUpdateOutParamsFromTarget(const ITargetPtr& list,
                                         const std::shared_ptr<ITargetParamValueList>& params);
  String ListName(const String& targetID);

  std::weak_ptr<IZBAction> FParentAction;
  std::weak_ptr<IVariableNameSpace> FParentActionNs;
  String FParentActionID;
  String FParentInstanceID;
  std::shared_ptr<IZBApplicationInstance> FApplication;
  // Run thread only.
  std::vector<ITargetDependencyPtr> FDependenciesToRun;
  std::size_t FDependencyPosition = 0;
  ITargetDependencyPtr FNextDependency;
  const ITargetDependencyChainPtr FDependencyCallChain;
  const std::shared_ptr<TTargetRunner> FTargetRunner;
  std::mutex FTargetLock;
  std::shared_ptr<ITarget> FTarget;  // guarded by FTargetLock
};

TASKELO_API_END
}  // namespace taskelo
