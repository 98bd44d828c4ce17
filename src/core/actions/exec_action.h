// The two abstract bases of actions that start programs.
//
// TZBMultiExecAction holds the process options every program-starting action shares (one time
// budget for all processes of one execution, priority, affinity, the error-dialog monitor,
// running as another user) and turns them into a configured process object.
// TZBExecuteAbstractAction runs one program: the argument list is built with the command-line
// builder (the process layer splits it into an argv; no shell reads it), the program and its
// folder are checked, output is passed into the action's log as it arrives (or all at once), and
// the exit code is interpreted, with an OnInterpretResult script having the last word.
//
// Threads: Execute runs on the run's processing thread; OnStdOutData/OnStdErrData come while the
// process runs (it hands the output over on the executing thread), and only send messages (the
// action's message path is locked). The timed-out flag and the last process ID are atomic: the host may read them.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "core/actions/action.h"
#include "core/foundation/process/process_interfaces.h"

namespace taskelo {

class ICommandLineBuilder;
class TStringList;

class TZBMultiExecAction : public TZBAction, public virtual IZBTimeoutAction {
  TASKELO_META_CLASS(TZBMultiExecAction, TZBAction)
  TZBMultiExecAction();

  bool GetEnableTimeout() const override { return FEnableTimeout; }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  std::uint32_t GetTimeoutLength() const override { return FTimeoutLength; }
  void SetTimeoutLength(std::uint32_t value) override { FTimeoutLength = value; }
  bool GetCanTimeout() const override { return true; }
  bool GetTimedOut() const override { return FTimedOut.load(); }
  bool CanImpersonateUser() const override { return true; }

  bool GetTerminateOnTimeout() const { return FTerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) { FTerminateOnTimeout = value; }
  TZBExecuteThreadPriority GetProcessPriority() const { return FProcessPriority; }
  void SetProcessPriority(TZBExecuteThreadPriority value) { FProcessPriority = value; }
  std::uint32_t GetProcessorAffinity() const { return FProcessorAffinity; }
  // Once loaded, the mask is limited to the machine's processors.
  void SetProcessorAffinity(std::uint32_t value);
  bool GetImpersonateUser() const { return FImpersonateUser; }
  void SetImpersonateUser(bool value) { FImpersonateUser = value; }
  String GetImpersonateToken() const { return FRunAsPassword; }
  void SetImpersonateToken(const String& value) { FRunAsPassword = value; }
  String GetImpersonateUserName() const { return FImpersonateUserName; }
  void SetImpersonateUserName(const String& value) { FImpersonateUserName = value; }
  bool GetImpersonateUseNetCredOnly() const { return FImpersonateUseNetCredOnly; }
  void SetImpersonateUseNetCredOnly(bool value) { FImpersonateUseNetCredOnly = value; }
  bool GetExpandImpersonationToken() const { return FExpandImpersonationToken; }
  void SetExpandImpersonationToken(bool value) { FExpandImpersonationToken = value; }
  bool GetUseErrorDialogMonitor() const { return FUseErrorDialogMonitor; }
  void SetUseErrorDialogMonitor(bool value) { FUseErrorDialogMonitor = value; }

  void Loaded() override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;

  // A process configured with this action's options; its time-out is what is left of this
  // execution's budget (at least 1 ms).
  IProcessPtr NewActionProcess();
  // The time-out of a process started elapsedMs into an execution: 64-bit arithmetic, so long
  // limits never wrap.
  static std::uint32_t RemainingTimeout(std::uint32_t timeoutMinutes, std::uint64_t elapsedMs);
  bool CheckProcessCleanExit(const IProcessPtr& process);
  bool CheckProcessCleanExit(const IProcessPtr& process, String& message);

 protected:
  bool Execute() override;
  void SetTimedOut(bool value) { FTimedOut.store(value); }
  std::uint64_t ElapsedMs() const;

 private:
  bool FEnableTimeout = false;
  std::uint32_t FTimeoutLength = 2;
  bool FTerminateOnTimeout = false;
  TZBExecuteThreadPriority FProcessPriority = tpNormal;
  std::uint32_t FProcessorAffinity = 0;
  bool FImpersonateUser = false;
  String FImpersonateUserName;
  bool FImpersonateUseNetCredOnly = false;
  bool FExpandImpersonationToken = false;
  bool FUseErrorDialogMonitor = false;
  bool FNotLoaded = true;
  std::chrono::steady_clock::time_point FStart{};  // processing thread only
  std::atomic<bool> FTimedOut{false};
};

class TZBExecuteAbstractAction : public TZBMultiExecAction, public virtual IStdIOCallback {
  TASKELO_META_CLASS(TZBExecuteAbstractAction, TZBMultiExecAction)
  TZBExecuteAbstractAction();
  ~TZBExecuteAbstractAction() override;

  String GetExtraCmdLineParamsAtStart() const { return FExtraAtStart; }
  void SetExtraCmdLineParamsAtStart(const String& value) { FExtraAtStart = value; }
  String GetExtraCmdLineParamsAtEnd() const { return FExtraAtEnd; }
  void SetExtraCmdLineParamsAtEnd(const String& value) { FExtraAtEnd = value; }
  virtual void SetLogProcessParameters(bool value) { FLogProcessParameters = value; }
  virtual bool GetLogProcessParameters() const { return FLogProcessParameters; }
  String GetEnvironmentVariables() const;
  void SetEnvironmentVariables(const String& value);
  bool IsEnvironmentVariablesStored() const;

  void SetWaitForCompletion(bool value) { FWaitForCompletion = value; }
  bool GetWaitForCompletion() const { return FWaitForCompletion; }
  void SetHideWindow(bool value) { FHideWindow = value; }
  void SetCaptureOutput(bool value) { FCaptureOutput = value; }
  void SetStreamOutput(bool value) { FStreamOutput = value; }
  void SetRedirectStdErr(bool value) { FRedirectStdErr = value; }
  void SetInputFile(const String& value) { FInputFile = value; }
  // One of the process-wide encodings (null: UTF-8).
  void SetOutputEncoding(const TEncoding* value) { FOutputEncoding = value; }
  String LastCommandLine() const { return FLastCommandLine; }
  std::uint32_t GetLastProcessID() const { return FLastProcessID.load(); }

  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;

  // IStdIOCallback
  bool RequiresSync() override { return false; }
  void OnStdOutData(const IProcessPtr& process, const String& text) override;
  void OnStdErrData(const IProcessPtr& process, const String& text) override;

  bool InterpretProcessResult(const IProcessPtr& process, String& message);
  bool OnInterpretResultScript(bool result);

 protected:
  bool Execute() override;
  void AddActionScripts() override;
  void InitialiseScriptParams(const IZBActionScriptPtr& script) override;

  // What descendants override.
  virtual String GetParametersStrToLog(ICommandLineBuilder& builder);
  virtual bool GetCommandLine(ICommandLineBuilder& /*builder*/) { return true; }
  virtual String GetExecutablePath() = 0;
  virtual String GetStartingDir(const String& program);
  virtual bool BeforeGetCommandLine() { return true; }
  virtual bool AfterGetCommandLine() { return true; }
  virtual void BeforeExecute(ICommandLineBuilder& builder);
  virtual bool InterpretResult(std::uint32_t exitCode) { return exitCode == 0; }
  virtual void OnSuccess(std::uint32_t /*exitCode*/) {}
  virtual void OnFailure(std::int64_t exitCode);
  virtual void OnExeNotFound(const String& program);
  virtual void OnProcessOutput(TStringList& /*lines*/) {}
  virtual bool LogWithGroups() { return true; }

 private:
  bool ExpandExtra(const String& propName, const String& value, ICommandLineBuilder& builder);
  bool RunProcess(const IProcessPtr& process, const String& program, bool groups, bool& groupOpen);

  String FExtraAtStart;
  String FExtraAtEnd;
  bool FLogProcessParameters = true;
  std::unique_ptr<TStringList> FEnvironment;
  bool FWaitForCompletion = true;
  bool FHideWindow = true;
  bool FCaptureOutput = true;
  bool FStreamOutput = true;
  bool FRedirectStdErr = false;
  String FInputFile;
  const TEncoding* FOutputEncoding = nullptr;
  String FLastCommandLine;
  std::atomic<std::uint32_t> FLastProcessID{0};
};

}  // namespace taskelo
