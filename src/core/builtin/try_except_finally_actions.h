// Structured error handling written as sibling actions: Try, then Catch and/or Finally, then End.
// The engine's exception frames decide which block runs after a failure and whether a Try is
// retried; these actions check the sibling order, keep the state the frames hand them, store
// what a Catch receives into variables and report a block's unhandled failure at the End. Raise
// Exception always fails, so that a surrounding Try handles it.
#pragma once

#include <atomic>
#include <mutex>

#include "core/builtin/flow_control_action.h"

namespace taskelo {

// A wrong order of Try / Catch / Finally / End siblings.
class EProjectStructure : public Exception {
 public:
  using Exception::Exception;
};

class TZBExceptionBlockAction : public TZBFlowControlAction {
  TASKELO_META_CLASS(TZBExceptionBlockAction, TZBFlowControlAction)
 public:
  // Raises EProjectStructure when the siblings around this action are out of order.
  virtual void CheckProjectStructure() {}
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  String GetQuickHelpFilename() const override { return u"trycatchfinally.html"; }
  int GetHelpTopicID() const override { return 3060; }

 protected:
  // Runs the structure check; logs its message at Error and answers false when it fails.
  bool StructureOk();
};

class TZBTryAction : public TZBExceptionBlockAction,
                     public virtual IZBTryAction,
                     public virtual IZBActionNeedsRuntimeReset {
  TASKELO_META_CLASS(TZBTryAction, TZBExceptionBlockAction)
 public:
  TZBActionType GetActionType() const override { return atTryAction; }
  void CheckProjectStructure() override;
  bool GetException() const override { return FException.load(); }
  // Nothing reads the flag as true; it is only ever cleared.
  void SetException(bool) override { FException.store(false); }
  void Reset() override { SetRetryCount(0); }
  void ResetBuildStatus() override;

 protected:
  bool Execute() override;

 private:
  std::atomic<bool> FException{false};
};

class TZBExceptAction : public TZBExceptionBlockAction, public virtual IZBCatchAction {
  TASKELO_META_CLASS(TZBExceptAction, TZBExceptionBlockAction)
 public:
  TZBActionType GetActionType() const override { return atCatchAction; }
  void CheckProjectStructure() override;
  void SetException(bool value) override { FException.store(value); }
  bool GetException() const override { return FException.load(); }
  void SetErrors(const String& errors, const String& errorActionDescription) override;

  TVariableName FErrorsVariableName;
  TVariableName FErrorActionVariableName;
  bool FAppendErrors = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<bool> FException{false};
  std::mutex FLock;
  String FErrors;                  // guarded by FLock
  String FErrorActionDescription;  // guarded by FLock
};

class TZBFinallyAction : public TZBExceptionBlockAction, public virtual IZBFinallyAction {
  TASKELO_META_CLASS(TZBFinallyAction, TZBExceptionBlockAction)
 public:
  TZBActionType GetActionType() const override { return atFinallyAction; }
  void CheckProjectStructure() override;

 protected:
  bool Execute() override { return StructureOk(); }
};

class TZBEndBlockAction : public TZBExceptionBlockAction, public virtual IZBEndAction {
  TASKELO_META_CLASS(TZBEndBlockAction, TZBExceptionBlockAction)
 public:
  TZBActionType GetActionType() const override { return atEndAction; }
  void CheckProjectStructure() override;
  void SetRunResult(bool value) override { FRunResult.store(value); }
  bool GetRunResult() const override { return FRunResult.load(); }
  void SetException(bool value) override { FException.store(value); }
  bool GetException() const override { return FException.load(); }
  void SetStopBuild(bool value) override { FStopBuild.store(value); }
  bool GetStopBuild() const override { return FStopBuild.load(); }
  void StoreErrors(const String& errors, const String& errorActionDescription) override;
  String GetErrorActionDescription() override;
  void ResetBuildStatus() override;

 protected:
  bool Execute() override;

 private:
  std::atomic<bool> FRunResult{true};
  std::atomic<bool> FException{false};
  std::atomic<bool> FStopBuild{false};
  std::mutex FLock;
  String FStoredErrors;                  // guarded by FLock
  String FStoredErrorActionDescription;  // guarded by FLock
};

class TZBRaiseExceptionAction : public TZBFlowControlAction {
  TASKELO_META_CLASS(TZBRaiseExceptionAction, TZBFlowControlAction)
 public:
  bool GetIsErrorFatal() const override { return false; }
  String GetFormattedDescription() const override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"RaiseException.html"; }
  int GetHelpTopicID() const override { return 3190; }

  String FExceptionMessage = u"Exception raised";

 protected:
  bool Execute() override;
};

// Exit Action List leaves the running list; Stop Run ends the whole run with BuildResult. Both
// answer the walk with no next action; the engine does the rest through the enclosing frames.
class TZBExitActionListAction : public TZBAction {
  TASKELO_META_CLASS(TZBExitActionListAction, TZBAction)
 public:
  TZBActionType GetActionType() const override { return atExitActionListAction; }
  String GetQuickHelpFilename() const override { return u"ExitActionList.html"; }
  int GetHelpTopicID() const override { return 3040; }

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState, TZBNextAction& next) override { next = naNone; }
};

class TZBStopBuildAction : public TZBFlowControlAction {
  TASKELO_META_CLASS(TZBStopBuildAction, TZBFlowControlAction)
 public:
  TZBActionType GetActionType() const override { return atStopAction; }
  bool GetIsErrorFatal() const override { return false; }
  String GetFormattedDescription() const override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"StopBuild.html"; }
  int GetHelpTopicID() const override { return 2910; }
  bool GetBuildResult() const { return FBuildResult; }
  void SetBuildResult(bool value) { FBuildResult = value; }

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState, TZBNextAction& next) override { next = naNone; }

 private:
  bool FBuildResult = false;
};

}  // namespace taskelo
