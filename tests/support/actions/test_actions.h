// Actions and a run context for tests of the action framework and the engine. They live in
// the test-support library, never in libtaskelo.
//
//   TTestSucceedAction           Execute returns true
//   TTestFailAction              Execute logs "Test action failed" at Error and returns false
//   TTestRaiseAction             Execute raises EFailAction "Test action raised" (with
//                                RaiseUnexpected, a plain Exception "Unexpected failure")
//   TTestWaitForTerminateAction  waits on its termination event (at most WaitLimit ms) and
//                                fails with "Terminated" when it was terminated
//   TTestScriptedAction          one outcome per attempt from Script: 'S' succeed, 'F' fail,
//                                'R' raise EFailAction, 'X' raise Exception, 'W' wait for
//                                terminate; the last letter repeats
//
// Every test action counts its executions and calls OnExecute (when set) before acting, and
// OnStart (when set) when it is being started.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "core/actions/action.h"
#include "core/base/string_list.h"

namespace taskelo::test_support {

class TTestActionBase : public TZBAction {
  TASKELO_META_CLASS(TTestActionBase, TZBAction)
  int Executions() const { return FExecutions.load(); }
  TZBActionType GetActionType() const override { return FActionType; }
  void SetActionType(TZBActionType value) { FActionType = value; }
  // The object lock ID (runners of a parallel group serialise actions that share one).
  void SetLockID(const String& value) { FLockID = value; }
  String GetObjectLockID() const override { return FLockID; }
  // Called on the executing thread before the action acts.
  std::function<void(TTestActionBase&)> OnExecute;
  // Called on the run thread when the action is being started, before the base's start.
  std::function<void(TTestActionBase&)> OnStart;
  void StartAction(const IZBActionContextPtr& context) override;

 protected:
  void Count();
  // Waits for a terminate (or stop) at most limit ms; true when one came.
  bool WaitForTerminate(std::uint32_t limit);

 private:
  std::atomic<int> FExecutions{0};
  TZBActionType FActionType = atStandardAction;
  String FLockID;
};

class TTestSucceedAction : public TTestActionBase {
  TASKELO_META_CLASS(TTestSucceedAction, TTestActionBase)
  String FText;  // published as "Text", for cloning and property tests

 protected:
  bool Execute() override;
};

class TTestFailAction : public TTestActionBase {
  TASKELO_META_CLASS(TTestFailAction, TTestActionBase)
 protected:
  bool Execute() override;
};

class TTestRaiseAction : public TTestActionBase {
  TASKELO_META_CLASS(TTestRaiseAction, TTestActionBase)
  bool RaiseUnexpected = false;

 protected:
  bool Execute() override;
};

class TTestWaitForTerminateAction : public TTestActionBase {
  TASKELO_META_CLASS(TTestWaitForTerminateAction, TTestActionBase)
  std::uint32_t WaitLimit = 30000;
  // Set once the action waits; tests wait for it before they terminate.
  std::atomic<bool> Waiting{false};

 protected:
  bool Execute() override;
};

class TTestScriptedAction : public TTestActionBase {
  TASKELO_META_CLASS(TTestScriptedAction, TTestActionBase)
  String Script = u"S";
  std::uint32_t WaitLimit = 30000;
  std::atomic<bool> Waiting{false};

 protected:
  bool Execute() override;
};

// Registers the test actions with the serialization registry ("test.succeed", "test.fail",
// "test.raise", "test.waitforterminate", "test.scripted") and the action base classes.
void RegisterTestActions();

// One message as the context received it.
struct TTestMessage {
  String Text;
  TStatusTag Tag;
};

// A run context that records what actions send. ExecuteScriptHook stands in for the script
// engines; without one, ExecuteScript answers true. Safe to use from several threads.
class TTestActionContext : public TInterfacedObject, public virtual IZBActionContext {
 public:
  std::vector<TTestMessage> Messages() const;
  // Texts only, each "<Tag>: <text>" (Tag as its name).
  std::vector<String> Lines() const;
  std::vector<String> Events() const;  // pausing, continuing, groups, progress, titles
  void Clear();

  std::function<bool(const IZBActionPtr&, const String&, Variant&)> ExecuteScriptHook;
  std::function<void(const IZBActionPtr&)> OnPausing;
  String ActionListID = u"{LIST}";

  void SendProgress(const IZBActionPtr& action, const String& statusText, int progress) override;
  void SendMessage(const IZBActionPtr& action, const String& text, TStatusTag tag) override;
  void SendMetricInt(const IZBActionPtr&, const String& category, const String& metric, int value, bool) override;
  void SendMetricString(const IZBActionPtr&, const String& category, const String& metric, const String& value,
                        bool) override;
  void SendActionGroupEndMessage(const IZBActionPtr&, bool) override {}
  void SendActionPausingMessage(const IZBActionPtr& action) override;
  void SendActionContinuingMessage(const IZBActionPtr& action) override;
  void SendSetLogTitleMessage(const String& title) override;
  void SendSetActionLogTitleMessage(const IZBActionPtr&, const String& title) override;
  void SendExportLogMessage() override {}
  void SendStartMessageGroup(const IZBActionPtr&, const String& groupName, TMessageGroupType groupType,
                             TStatusTag tag) override;
  void SendEndMessageGroup(const IZBActionPtr&, TStatusTag tag) override;
  std::shared_ptr<IZBProject> GetProject() override { return nullptr; }
  std::shared_ptr<IZBApplicationInstance> GetApplicationInstance() override { return nullptr; }
  std::shared_ptr<ITargetDependencyChain> GetDependencyChain() override { return nullptr; }
  std::shared_ptr<IStepper> GetStepper() override { return nullptr; }
  std::shared_ptr<ITargetsRunning> GetRunningList() override { return nullptr; }
  bool GetEnableBreakPoints() override { return false; }
  bool ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult) override;
  void Synchronize(const std::function<void()>& method) override { method(); }
  String GetCurrentActionListID() override { return ActionListID; }
  bool GetIsAsync() override { return false; }
  void LockObject(const String&) override {}
  void UnLockObject(const String&) override {}
  std::shared_ptr<ITarget> GetCurrentActionList() override { return nullptr; }
  bool GetBuildStoppedResult() override { return false; }
  bool GetBuildStopped() override { return false; }
  bool GetExceptionOccurred() override { return false; }
  int GetCallDepth() override { return 0; }
  void SetCallDepth(int) override {}

 private:
  void AddEvent(const String& e);
  mutable std::mutex FLock;
  std::vector<TTestMessage> FMessages;  // guarded by FLock
  std::vector<String> FEvents;          // guarded by FLock
};

}  // namespace taskelo::test_support
