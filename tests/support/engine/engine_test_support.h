// Test support for the engine: a channel that captures every run message, an action list and an
// application instance that answer only what a runner asks, script engines that read a tiny
// script language, block actions (Try, Catch, Finally, End, Stop, Exit Action List) and a tree
// builder, so that a scenario reads as a table: tree in, messages and states out.
//
// Tree text: items separated by blanks; an item is Kind[:name], optionally followed by
// "{ children }". Kinds:
//   S succeed   F fail   R raise EFailAction   Ig fail with IgnoreFailure   Cm comment
//   Try Try1 Try2 (MaxRetryAttempts 0, 1, 2)   Catch   Finally   End
//   Stop (fails the run)   StopOk (ends it with success)   Exit (Exit Action List)   G (group)
// Names default to the kind plus a running number; the name is also the object ID and the
// description, so messages can be read back by name.
//
// Script language of TTestScriptEngines (the text of the script the engine runs):
//   "true" / "false"   a condition's value          "raise"   the engine raises "Script raised"
//   "fail"             the script fails ("Script failed")
//   "skip"             sets SkipAction true          "result=false"   sets ActionResult false
//   "continue=true"    sets Continue true            "continue=false" sets Continue false
//   anything else runs and succeeds; words of the last four kinds combine ("result=false continue=false").
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/engine/runner_script_engines.h"
#include "core/engine/stepping_interfaces.h"
#include "core/engine/target_root.h"
#include "core/foundation/messaging/cancellation_token.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/project/project_interfaces.h"
#include "core/serialization/serialization_common.h"
#include "support/actions/test_actions.h"

namespace taskelo::test_support {

// Captures what is posted, in order, on the posting thread; safe from several threads.
class TCapturingChannel : public virtual IMessageChannel {
 public:
  bool GetEnabled() override { return true; }
  void SetEnabled(bool) override {}
  String GetOwnerID() override { return {}; }
  void SetOwnerID(const String&) override {}
  TOnErrorMethod GetOnError() override { return {}; }
  void SetOnError(TOnErrorMethod) override {}
  bool GetIncludeParentID() override { return false; }
  void SetIncludeParentID(bool) override {}
  TChannelHelper GetQueue() override;
  void Subscribe(const std::shared_ptr<IMessageDispatcher>&) override {}
  void UnSubscribe(const std::shared_ptr<IMessageDispatcher>&) override {}
  void HandleError(const String&) override {}

  std::vector<IMessagePtr> Messages() const;
  // The records of one kind, copied.
  template <typename T>
  std::vector<T> Of() const {
    std::vector<T> out;
    for (const auto& m : Messages())
      if (MessageIDOf(m->MessagePtr()) == T::ID) out.push_back(*static_cast<T*>(m->MessagePtr()));
    return out;
  }
  // One short line per message: "liststart", "start a", "end a 1 bsCompleted", "done g",
  // "status a Error: text", "listend 0", "break a", "endbreak a", "pause", "continue", "target:
  // text", and the record number for the rest.
  std::vector<String> Trace() const;
  // The names of the actions started, in order, separated by blanks.
  String Started() const;
  // The status lines at the given level, "<action>: <text>".
  std::vector<String> Lines(TStatusTag tag) const;
  void Clear();
  // Counts posts without keeping them (benchmarks).
  bool CountOnly = false;
  std::atomic<std::int64_t> Count{0};

 private:
  mutable std::mutex FLock;
  std::vector<IMessagePtr> FMessages;  // guarded by FLock
};

// An action list that keeps a TRootAction tree and a namespace with the run's counters.
class TTestTarget : public TSerializableObject, public virtual ITarget, public virtual IZBActionTreeTarget {
  TASKELO_META_CLASS(TTestTarget, TSerializableObject)
  TTestTarget();
  IZBActionPtr GetRootZBAction() override { return Root; }

  String GetID() override { return GetObjectID(); }
  void SetID(const String& value) override { SetObjectID(value); }
  String GetTargetID() override { return TargetID; }
  void SetTargetID(const String& value) override { TargetID = value; }
  String GetListName() override { return ListName; }
  void SetListName(const String& value) override { ListName = value; }
  IActionNodePtr GetRootAction() override { return nullptr; }
  bool GetIsMain() override { return true; }
  void SetIsMain(bool) override {}
  bool ValidateActionList(const IInterfacePtr&, const std::shared_ptr<IZBActionValidateErrorList>&) override {
    return true;
  }
  int GetRunInstance() override { return RunInstance.load(); }
  void SetRunInstance(int value) override { RunInstance.store(value); }
  void IncRunInstance() override { ++RunInstance; }
  void Reset() override {}
  bool GetIsPseudoActionList() override { return Pseudo; }
  bool GetIsIncluded() override { return false; }
  void SetIsIncluded(bool) override {}
  ITargetPtr Clone(const ISerializablePtr&, const IVariableNameSpacePtr&) override { return nullptr; }
  std::shared_ptr<ITargetDependencies> GetDependencies() override { return nullptr; }
  TTargetState GetStatus() override { return asStopped; }
  void SetStatus(TTargetState) override {}
  int GetActionCount() override { return 0; }
  String GetParentID() override { return {}; }
  void SetParentID(const String&) override {}
  String GetParentInstanceID() override { return ParentInstanceID; }
  void SetParentInstanceID(const String& value) override { ParentInstanceID = value; }
  void ReloadAllCustomActionsFromPackageDefs() override {}
  ITargetParametersCollectionPtr GetParameters() override { return nullptr; }
  bool HasActions() override { return Root->GetChildActionCount() > 0; }
  IActionNodePtr FindActionByID(const String&) override { return nullptr; }
  IActionNodePtr FindActionByOriginalID(const String&) override { return nullptr; }
  IActionNodePtr FindActionByDescription(const String&) override { return nullptr; }
  void GenerateNewID() override {}
  void SetProject(const IZBProjectPtr&) override {}
  void Clear() override {}

  // The value of a counter variable ("ERRORCOUNT" ...) as text.
  String Counter(const String& name) const;
  // The action of that name in the tree, or null.
  IZBActionPtr Find(const String& name) const;

  std::shared_ptr<IRootAction> Root;
  IVariableNameSpacePtr Variables;
  String TargetID = u"{00000000-0000-0000-0000-0000000000A1}";
  String ListName = u"Main";
  String ParentInstanceID;
  bool Pseudo = false;
  std::atomic<int> RunInstance{0};
};

// An application instance that answers its two channels and nothing else.
class TTestApplicationInstance : public virtual IZBApplicationInstance {
 public:
  TTestApplicationInstance();
  std::shared_ptr<TCapturingChannel> Channel;
  std::shared_ptr<TCapturingChannel> VariableChannel;

  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  IZBProjectPtr GetProject() override { return nullptr; }
  IInterfacePtr GetLogFile() override { return nullptr; }
  bool LoadProject(const String&, TProjectLogMode, const IZBApplicationInstancePtr&, bool) override { return false; }
  bool SaveProject(const String&, bool) override { return false; }
  void SaveProjectInfo() override {}
  void LoadProjectInfo() override {}
  void NewProject() override {}
  void CloseProject() override {}
  String GetProjectFileName() override { return {}; }
  void SetProjectFileName(const String&) override {}
  TStringList& GetWatchList() override { return FWatch; }
  void SetWatchList(const TStringList&) override {}
  void LoadWatchList() override {}
  void SaveWatchList() override {}
  TProjectFileVersion GetProjectFileVersion() override { return cCurrentProjectFileVersion; }
  std::shared_ptr<IMessageChannel> GetActionMessageChannel() override { return Channel; }
  std::shared_ptr<IMessageChannel> GetVariableMessageChannel() override { return VariableChannel; }
  IVariableNameSpacePtr GetVariableNameSpace() override { return nullptr; }
  bool GetIsConsole() override { return true; }
  bool GetIsInteractive() override { return false; }
  void SetIsInteractive(bool) override {}
  bool GetProjectIsReadOnly() override { return false; }
  bool GetLogIsReadOnly() override { return false; }
  std::shared_ptr<TXMLDocument> ExportProjectAsXML(bool, bool) override { return nullptr; }
  bool GetDisableSaveLogtoArchive() override { return false; }
  void SetDisableSaveLogtoArchive(bool) override {}
  std::vector<String> ResetVariables() override { return {}; }
  std::vector<String> ResetNonProxyVariables() override { return {}; }
  TZBAPDefnNotFoundProc GetZBAPDefnNotFoundProc() override { return {}; }
  void SetZBAPDefnNotFoundProc(TZBAPDefnNotFoundProc) override {}
  int GetRefCount() override { return 1; }
  bool GetProjectLoaded() override { return false; }
  String GetEntryActionListID() override { return {}; }
  void SetEntryActionListID(const String&) override {}
  void SetParentApplication(const IZBApplicationInstancePtr&, bool) override {}
  IZBApplicationInstancePtr GetParent() override { return nullptr; }
  String ExpandExpression(const String& value, const IVariableNameSpacePtr&, bool) override { return value; }
  void ReloadSystemVariables() override {}

 private:
  TStringList FWatch;
};

// Engines that read the script language above. Installed with Install(), removed by Uninstall().
class TTestScriptEngines : public virtual IZBRunnerScriptEngines {
 public:
  IZBRunnerScriptEnginePtr AllocateEngine(const String& language) override;
  void ReleaseEngine(const IZBRunnerScriptEnginePtr& engine) override;
  IZBRunnerScriptEnginePtr GetEngineForAction(const IZBActionPtr& action) override;

  // Languages without an engine; "Broken" raises when allocated.
  std::vector<String> Missing{u"VBScript"};
  std::atomic<int> Allocated{0};
  std::atomic<int> Released{0};
  // The texts of every script that ran, in order.
  std::vector<String> Ran() const;

  static std::shared_ptr<TTestScriptEngines> Install();
  static void Uninstall();

 private:
  friend class TTestScriptEngine;
  void Record(const String& text);
  mutable std::mutex FLock;
  std::vector<String> FRan;                                   // guarded by FLock
  std::map<IZBAction*, IZBRunnerScriptEnginePtr> FBound;  // guarded by FLock
};

// A stepper that has a cancellation token and a step mode, and processes a target on the
// calling thread.
class TTestStepper : public virtual IStepper {
 public:
  TTestStepper();
  std::shared_ptr<ICancellationToken> GetCancellationToken() override { return FSource->Token(); }
  TSteppingMode GetStepMode() override { return Mode; }
  void ProcessCommands(const IStepperTargetPtr& target, TSteppingMode mode, const IZBActionPtr& first) override {
    target->ProcessCommands(std::dynamic_pointer_cast<IStepper>(shared_from_this_stepper()), mode, first);
  }
  void Cancel() { FSource->Cancel(); }
  TSteppingMode Mode = TSteppingMode::None;
  std::weak_ptr<TTestStepper> Self;

 private:
  std::shared_ptr<TTestStepper> shared_from_this_stepper() { return Self.lock(); }
  std::shared_ptr<ICancellationTokenSource> FSource;
};
std::shared_ptr<TTestStepper> NewTestStepper();

// Block actions for the runner's scenarios.
class TTestTryAction : public TTestActionBase, public virtual IZBTryAction, public virtual IZBActionNeedsRuntimeReset {
  TASKELO_META_CLASS(TTestTryAction, TTestActionBase)
  TTestTryAction() { SetActionType(atTryAction); }
  bool GetException() const override { return false; }
  void SetException(bool) override {}
  void Reset() override { SetRetryCount(0); }

 protected:
  bool Execute() override;
};

class TTestCatchAction : public TTestActionBase, public virtual IZBCatchAction {
  TASKELO_META_CLASS(TTestCatchAction, TTestActionBase)
  TTestCatchAction() { SetActionType(atCatchAction); }
  void SetException(bool value) override { FException.store(value); }
  bool GetException() const override { return FException.load(); }
  void SetErrors(const String& errors, const String& errorActionDescription) override;
  String ReceivedErrors() const;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<bool> FException{false};
  mutable std::mutex FLock;
  String FErrors;  // guarded by FLock
};

class TTestFinallyAction : public TTestActionBase, public virtual IZBFinallyAction {
  TASKELO_META_CLASS(TTestFinallyAction, TTestActionBase)
  TTestFinallyAction() { SetActionType(atFinallyAction); }

 protected:
  bool Execute() override;
};

class TTestEndAction : public TTestActionBase, public virtual IZBEndAction {
  TASKELO_META_CLASS(TTestEndAction, TTestActionBase)
  TTestEndAction() { SetActionType(atEndAction); }
  void SetRunResult(bool value) override { FRunResult.store(value); }
  bool GetRunResult() const override { return FRunResult.load(); }
  void SetException(bool value) override { FException.store(value); }
  bool GetException() const override { return FException.load(); }
  void SetStopBuild(bool value) override { FStopBuild.store(value); }
  bool GetStopBuild() const override { return FStopBuild.load(); }
  void StoreErrors(const String& errors, const String& errorActionDescription) override;
  void ResetBuildStatus() override;

 protected:
  bool Execute() override;

 private:
  std::atomic<bool> FRunResult{true};
  std::atomic<bool> FException{false};
  std::atomic<bool> FStopBuild{false};
  mutable std::mutex FLock;
  String FStoredErrors;  // guarded by FLock
};

// Stop Run: fails the run, or ends it with success (Succeed).
class TTestStopAction : public TTestActionBase {
  TASKELO_META_CLASS(TTestStopAction, TTestActionBase)
  TTestStopAction() { SetActionType(atStopAction); }
  bool Succeed = false;

 protected:
  bool Execute() override { Count(); return Succeed; }
};

// Registers the engine's test actions (and the action framework's test actions).
void RegisterEngineTestActions();

// Builds a target from tree text (see above). Raises on a malformed text.
std::shared_ptr<TTestTarget> BuildTarget(const String& tree);

}  // namespace taskelo::test_support
