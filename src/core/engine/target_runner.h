// The target runner executes one action list (target) of a project on the thread that drives
// it. It walks the target's action tree one action at a time: it starts each action with itself
// as the action context, checks the condition, runs the BeforeAction script, executes the
// action, runs the AfterAction script, sets the status, counts errors, chooses the next action
// (the action's own answer, or a jump through the try/catch/finally frames after a failure, a
// stop, an Exit Action List or an Exit Loop) and ends the action. It posts the run messages as it
// goes and keeps its run state current so that the stepper can pause, step, stop and terminate
// it.
//
// Threads: the loop, the start operations and WaitForCommand run on the run thread. The stepper's
// thread only posts commands (an atomic command plus an auto-reset event) and interrupts (the
// state's atomic flags; the current or next action read under FActionLock; terminating only
// while an execution window is open, under FSafeTerminateLock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/action_exception_stack.h"
#include "core/engine/stepper_target.h"
#include "core/engine/runner_script_engines.h"
#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/sync.h"
#include "core/foundation/messaging/messaging.h"

namespace taskelo {
TASKELO_API_BEGIN

class IMessageChannel;
class TKeldraMessageChannel;
class IZBApplicationInstance;
class IZBProject;

TASKELO_DECLARE_EXCEPTION(EActionListRunnerException, Exception);

using TSyncMethod = std::function<void(const std::function<void()>& method)>;

class ITargetRunner : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITargetRunner)
  TASKELO_INTERFACE_GUID("{14854785-0A83-4CB7-84E1-2958BBD1D691}")
  virtual IStepperTargetPtr GetDebugTarget() = 0;
  virtual int GetCallDepth() = 0;
  virtual void SetCallDepth(int value) = 0;
  virtual bool GetEnableBreakPoints() = 0;
  virtual void SetEnableBreakPoints(bool value) = 0;
  virtual String GetErrorActionDescription() = 0;
  virtual String GetErrorActionID() = 0;
  virtual int GetErrorActionInstance() = 0;
  virtual String GetErrors() = 0;
  virtual bool GetIsAsync() = 0;
  virtual void SetIsAsync(bool value) = 0;
  virtual IZBActionPtr GetNextAction() = 0;
  virtual void SetNextAction(const IZBActionPtr& action) = 0;
  virtual bool GetScriptDebuggerEnable() = 0;
  virtual void SetScriptDebuggerEnable(bool value) = 0;
  virtual TSyncMethod GetSyncMethod() = 0;
  virtual void SetSyncMethod(TSyncMethod value) = 0;
  virtual std::shared_ptr<ITarget> GetTarget() = 0;
  virtual void SetTarget(const std::shared_ptr<ITarget>& value) = 0;
  virtual IZBActionContextPtr GetActionContext() = 0;
  virtual bool CheckBreakCondition(const IZBActionPtr& action) = 0;
  virtual std::shared_ptr<IZBApplicationInstance> SafeApplicationInstance() = 0;
  virtual std::shared_ptr<ITargetsRunning> GetRunningList() = 0;
  virtual void Reset() = 0;
  virtual void SendMessage(const IZBActionPtr& action, const String& text, TStatusTag tag) = 0;
  virtual void SetDebugger(const IStepperPtr& debugger) = 0;
  virtual void SetApplication(const std::shared_ptr<IZBApplicationInstance>& appInstance) = 0;
  virtual void SetProject(const std::shared_ptr<IZBProject>& value) = 0;
  virtual bool TrySetNextActionToFirstAction() = 0;
  virtual void SendSetLogTitleMessage(const String& title) = 0;
};
using ITargetRunnerPtr = std::shared_ptr<ITargetRunner>;

class TTargetRunner : public TStepperTarget, public virtual ITargetRunner, public virtual IZBActionContext {
 public:
  struct TListFacts;  // what a record says of its list (defined with the record senders)
  explicit TTargetRunner(std::shared_ptr<IVariableNameSpace> variableNamespace);
  // A nil dependency chain is an assertion failure "ADependencyChain should never be nil.".
  TTargetRunner(const std::shared_ptr<IZBApplicationInstance>& appInstance, const IStepperPtr& stepper,
                const std::shared_ptr<ITargetsRunning>& runningList,
                const std::shared_ptr<ITargetDependencyChain>& dependencyChain,
                std::shared_ptr<IVariableNameSpace> variableNamespace);
  ~TTargetRunner() override;

  // --- ITargetRunner ---
  IStepperTargetPtr GetDebugTarget() override { return SelfTarget(); }
  int GetCallDepth() override { return FCallDepth.load(); }
  void SetCallDepth(int value) override { FCallDepth.store(value); }
  bool GetEnableBreakPoints() override { return FEnableBreakPoints.load(); }
  void SetEnableBreakPoints(bool value) override { FEnableBreakPoints.store(value); }
  String GetErrorActionDescription() override { return FState->GetErrorActionDesc(); }
  String GetErrorActionID() override;
  int GetErrorActionInstance() override { return FErrorActionInstance.load(); }
  String GetErrors() override { return FState->GetErrorMsgs(); }
  bool GetIsAsync() override { return FIsAsync.load(); }
  void SetIsAsync(bool value) override { FIsAsync.store(value); }
  IZBActionPtr GetNextAction() override;
  void SetNextAction(const IZBActionPtr& action) override;
  bool GetScriptDebuggerEnable() override { return FScriptDebuggerEnable.load(); }
  void SetScriptDebuggerEnable(bool value) override { FScriptDebuggerEnable.store(value); }
  TSyncMethod GetSyncMethod() override;
  void SetSyncMethod(TSyncMethod value) override;
  std::shared_ptr<ITarget> GetTarget() override;
  void SetTarget(const std::shared_ptr<ITarget>& value) override;
  IZBActionContextPtr GetActionContext() override { return SelfContext(); }
  bool CheckBreakCondition(const IZBActionPtr& action) override;
  std::shared_ptr<IZBApplicationInstance> SafeApplicationInstance() override { return GetApplicationInstance(); }
  std::shared_ptr<ITargetsRunning> GetRunningList() override { return FRunningList; }
  void Reset() override;
  void SendMessage(const IZBActionPtr& action, const String& text, TStatusTag tag) override;
  void SetDebugger(const IStepperPtr& debugger) override;
  void SetApplication(const std::shared_ptr<IZBApplicationInstance>& appInstance) override;
  void SetProject(const std::shared_ptr<IZBProject>& value) override;
  bool TrySetNextActionToFirstAction() override;
  void SendSetLogTitleMessage(const String& title) override;
  // Fails the run without stepping an action: a dependency that cannot be started (its list is
  // missing, a parameter value does not convert) fails the run as a failed dependency does.
  void FailRun(const String& error);

  // --- IZBActionContext (the rest) ---
  void SendProgress(const IZBActionPtr& action, const String& statusText, int progress) override;
  void SendMetricInt(const IZBActionPtr& action, const String& category, const String& metric, int value,
                     bool singleton) override;
  void SendMetricString(const IZBActionPtr& action, const String& category, const String& metric,
                        const String& value, bool singleton) override;
  void SendActionGroupEndMessage(const IZBActionPtr& action, bool actionResult) override;
  void SendActionPausingMessage(const IZBActionPtr& action) override;
  void SendActionContinuingMessage(const IZBActionPtr& action) override;
  void SendSetActionLogTitleMessage(const IZBActionPtr& action, const String& title) override;
  void SendExportLogMessage() override;
  void SendStartMessageGroup(const IZBActionPtr& action, const String& groupName, TMessageGroupType groupType,
                             TStatusTag tag) override;
  void SendEndMessageGroup(const IZBActionPtr& action, TStatusTag tag) override;
  std::shared_ptr<IZBProject> GetProject() override;
  std::shared_ptr<IZBApplicationInstance> GetApplicationInstance() override;
  std::shared_ptr<ITargetDependencyChain> GetDependencyChain() override { return FDependencyChain; }
  std::shared_ptr<IStepper> GetStepper() override;
  bool ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult) override;
  void Synchronize(const std::function<void()>& method) override;
  String GetCurrentActionListID() override;
  void LockObject(const String& id) override;
  void UnLockObject(const String& id) override;
  std::shared_ptr<ITarget> GetCurrentActionList() override { return GetTarget(); }
  bool GetBuildStoppedResult() override { return FState->GetBuildStoppedResult(); }
  bool GetBuildStopped() override { return FState->GetBuildStopped(); }
  bool GetExceptionOccurred() override { return FExceptionOccurred.load(); }

  // --- IStepperTarget: commands from the stepper's thread ---
  void SendRunCommand() override { PostCommand(TSteppingCommand::Run); }
  void SendStepOverCommand() override { PostCommand(TSteppingCommand::StepOver); }
  void SendStepIntoCommand() override { PostCommand(TSteppingCommand::StepInto); }
  void InteruptWithPause() override;
  void InteruptWithStop() override;
  void InteruptWithTerminateAction() override;
  void InteruptWithSkipPauseInterval() override;
  // Run thread: waits for the next command.
  TSteppingCommand WaitForCommand() override;
  void HandleInteruptWithStop(const IStepperPtr& stepper) override;

  // Runs the given actions in order from a stopped runner, breakpoints off.
  void RunSelection(const std::vector<IZBActionPtr>& actions);
  // Stops the run from any thread without the stepper.
  void StopSignalled();
  bool GetFatalActionError() const { return FFatalActionError.load(); }
  // The action's named script; false with the error text when it did not run.
  bool ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult, String& error);

 protected:
  void ProcessInitialStepMode(const IStepperPtr& stepper, TSteppingMode mode, const IZBActionPtr& first) override;
  void HandleCommandRunFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandRun(const IStepperPtr& stepper) override;
  void HandleCommandStepOverFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandStepIntoFrom(const IStepperPtr& stepper, const IZBActionPtr& action) override;
  void HandleCommandStepOver(const IStepperPtr& stepper) override;
  void HandleCommandStepInto(const IStepperPtr& stepper) override;

 private:
  IZBActionContextPtr SelfContext() { return Supports<IZBActionContext>(shared_from_this()); }
  IZBActionPtr RootAction();
  IZBActionPtr CurrentAction();
  void SetCurrentAction(const IZBActionPtr& action);
  void PostCommand(TSteppingCommand command);
  void SetRunState(TTargetState newState);
  void ResetBuildStatus(bool resetTree);

  // The loop (target_runner.cpp).
  void DoRun();
  bool CheckStepBoundary();
  void DoStepInto();
  bool StepAction(const IZBActionPtr& action);
  void ChooseNextAction(const IZBActionPtr& action, bool skip, bool success, bool& result);
  bool ResetLocalVariables(const IZBActionPtr& action, String& error);
  void DoStartAction(const IZBActionPtr& action);
  // Ends the action and posts its end record and the ends of the blocks it closes before the
  // next action (which it returns) in one hand-off.
  IZBActionPtr DoEndAction(const IZBActionPtr& action, bool result);
  void EndHandling();
  void StepEndHandling();
  void StepFrom(const IZBActionPtr& action, bool into);
  void DoTerminateAction();
  void ScriptStarted();
  void ScriptEnded();
  void SignalStopToCurrentAction();
  void OnNextActionCanTerminateChanged(bool value);
  void OpenExecutionWindow();
  void CloseExecutionWindow();

  // Exception frames (target_runner_frames.cpp).
  void UpdateExceptionStack(const IZBActionPtr& action);
  IZBActionPtr HandleAction_RaiseException(const IZBActionPtr& action);
  IZBActionPtr HandleAction_StopBuild(const IZBActionPtr& action, bool runResult);
  IZBActionPtr HandleAction_ExitActionList(const IZBActionPtr& action);
  IZBActionPtr HandleExitLoop();
  // By value: callers pass FLoopNextAction, which this resets.
  IZBActionPtr UnwindTryBlock(IZBActionPtr target);
  void StepAction_End(const IZBActionPtr& action, bool& handled, bool& result);
  void StepAction_StopBuild(const IZBActionPtr& action, bool& handled, bool& result);
  void StepAction_ExitTarget(const IZBActionPtr& action, bool& handled);
  void StepAction_RunTarget(const IZBActionPtr& action, bool stoppedBefore, bool& handled, bool& result);
  void StepAction_IncludeProject(const IZBActionPtr& action, bool stoppedBefore, bool& handled, bool& result);
  void StepAction_ExitLoop(const IZBActionPtr& action, bool& handled, bool& result);
  void PopFrameOfEnd(const IZBActionPtr& action);

  // Condition, scripts, counters, call stack (target_runner_scripts.cpp).
  // False when the condition could not be evaluated (it raised): the action then fails as any
  // failing action does, which StepAction carries out.
  bool CheckCondition(const IZBActionPtr& action, bool& skip);
  bool DoBeforeScript(const IZBActionPtr& action, bool& skip);
  bool DoAfterScript(const IZBActionPtr& action, bool& actionResult, bool& continueRun);
  void IncrementErrorCount(const IZBActionPtr& action);
  void IncrementIgnoredErrors(const IZBActionPtr& action);
  void UpdateCallStack(const IZBActionPtr& next);
  IZBRunnerScriptEnginePtr GetScriptEngine(const IZBActionPtr& action, const String& language);
  void ReleaseScriptEngine(const IZBRunnerScriptEnginePtr& engine);

  // Messages (target_runner_messages.cpp).
  template <typename R, typename... A>
  void PostNewRecord(A&&... args);
  // On the run thread, with our own channel: the records posted while it lives (and until
  // Release) go out together, one hand-off to each dispatcher (TKeldraMessageChannel::Hold).
  // Elsewhere it holds nothing.
  class TRecordHold {
   public:
    explicit TRecordHold(const TTargetRunner& runner);
    TRecordHold(const TRecordHold&) = delete;
    TRecordHold& operator=(const TRecordHold&) = delete;
    ~TRecordHold();
    void Release();

   private:
    TKeldraMessageChannel* FChannel = nullptr;
  };
  void SetRunPost(IMessageChannelPost* post);
  void SendTargetStartMessage();
  void SendTargetEndMessage();
  void SendTargetMessage(const String& text, TStatusTag tag);
  void SendActionStartMessage(const IZBActionPtr& action);
  void SendActionEndMessage(const IZBActionPtr& action, bool result);
  void SendActionBreakPointMessage(const IZBActionPtr& action);
  void SendActionEndBreakPointMessage(const IZBActionPtr& action);
  void SendActionChildrenDoneMessage(const IZBActionPtr& action, bool result);
  void SendBuildPausingMessage(const IZBActionPtr& action);
  void SendBuildContinuingMessage(const IZBActionPtr& action);

  // Constant after construction.
  TEvent FCommandEvent{false, false};
  std::shared_ptr<ITargetsRunning> FRunningList;
  std::shared_ptr<ITargetDependencyChain> FDependencyChain;

  // Set by the owner between runs, read by the run thread and the stepper: FConfigLock.
  mutable std::mutex FConfigLock;
  IStepperPtr FStepper;
  std::shared_ptr<IZBApplicationInstance> FApplicationInstance;
  std::shared_ptr<IMessageChannel> FMessageChannel;
  IMessageChannelPost* FMessagePost = nullptr;  // FMessageChannel's final posting side, when it is ours
  std::shared_ptr<IMessageChannel> FVariableMessageChannel;
  std::shared_ptr<IZBProject> FProject;
  TSyncMethod FSynchronize;
  String FErrorActionID;

  // Read by the stepper's thread while the run thread moves them: FActionLock.
  mutable std::mutex FActionLock;
  IZBActionPtr FNextAction;
  IZBActionPtr FCurrentAction;

  // Flags other threads read or write.
  std::atomic<TSteppingCommand> FStepperCommand{TSteppingCommand::Run};
  std::atomic<bool> FExceptionOccurred{false};
  std::atomic<bool> FFatalActionError{false};
  std::atomic<int> FCallDepth{0};
  std::atomic<bool> FEnableBreakPoints{true};
  std::atomic<bool> FScriptDebuggerEnable{false};
  std::atomic<bool> FIsAsync{false};
  std::atomic<int> FErrorActionInstance{0};
  // Set by a stop while the run runs, before the current action is read: the run thread checks
  // it again after it started an action, because the start forgets the stops the action had
  // (see StepAction). Cleared when a run starts afresh.
  std::atomic<bool> FStopRequested{false};

  // A terminate lands only while an action executes: the run thread opens the window around the
  // execution and closes it after the AfterAction script; DoTerminateAction acts only while it is
  // open and holds the lock while it acts, so the window cannot close under it.
  std::mutex FSafeTerminateLock;
  bool FExecutionWindowOpen = false;  // guarded by FSafeTerminateLock
  // How many scripts the runner is running for the current action now (its condition, its event
  // scripts; one may start another). A running script can be terminated at any moment.
  std::atomic<int> FScriptsRunning{0};
  // Told when FScriptsRunning falls to 0, for a terminate that waits for an interrupted script.
  std::mutex FScriptsEndedLock;
  std::condition_variable FScriptsEnded;

  // While a run goes on, FRunThread names its thread, which reads the list, the stepper and the
  // channel (set by the owner between runs) from its own copies, without a lock; the owner's
  // setters called on that thread keep the copies in step. Cleared when the run ends.
  bool OnRunThread() const noexcept {
    return FRunThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  std::atomic<std::thread::id> FRunThread{};
  std::shared_ptr<ITarget> FRunTarget;           // the run thread's alone
  IStepperPtr FRunStepper;                       // the run thread's alone
  std::shared_ptr<IMessageChannel> FRunChannel;  // the run thread's alone
  IMessageChannelPost* FRunPost = nullptr;       // the run thread's alone
  TKeldraMessageChannel* FRunBatch = nullptr;    // the run thread's alone: FRunPost when it is ours
  // The list's IDs that every action record carries, read from the list once per run of it (run
  // thread only; forgotten when the list or the run changes).
  // The answer is kept until the next ask on the same thread: a caller copies what it needs at once.
  struct TActionListFacts {
    String CurrentID, TargetID;
    int Instance = 0;
    bool Pseudo = false;
  };
  const TActionListFacts& ActionListFacts(const std::shared_ptr<ITarget>& target);
  const ITarget* FFactsTarget = nullptr;
  TActionListFacts FListFacts;
  // What an action's records carry of its class and its parent, read once per run of the action
  // (run thread only; forgotten when the action or its run changes). The answer is overwritten for
  // the next action asked about: a caller copies what it needs at once.
  struct TActionFacts {
    String TypeName;
    String ParentID;
    int ParentInstance = 0;
  };
  const TActionFacts& ActionFacts(const IZBActionPtr& action);
  const IZBAction* FActionFactsAction = nullptr;
  int FActionFactsRun = 0;
  TActionFacts FActionFacts;
  // Run thread only.
  bool FExitActionList = false;
  bool FExitingLoop = false;
  IZBActionPtr FLoopAction;
  IZBActionPtr FLoopNextAction;
  std::vector<IZBActionPtr> FCallStack;
  // Output readers of a running program may log through the context while the run thread does.
  std::mutex FGroupLock;
  std::vector<String> FGroupMsgStack;  // guarded by FGroupLock
  const IZBActionExceptionBlockStackPtr FExceptionBlockStack;
};

TASKELO_API_END
}  // namespace taskelo
