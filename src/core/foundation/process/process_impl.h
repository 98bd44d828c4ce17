// TZBProcess: the IProcess implementation over the child-process layer.
//
// Two ways to run a program. The plain execution redirects nothing (standard input reads
// nothing, output goes where this process's goes). The redirected execution, taken when the
// caller waits and wants the output (a call-back, or Execute(output)), captures standard output
// and error through pipes read as they come and may feed standard input through a
// writer thread or from a file.
//
// The redirected execution reads the output on the executing thread itself: one poll waits for
// the program's end, its output and the terminate event, so nothing sleeps and no thread is
// started for it (only a writer thread when standard input is fed by WriteString).
//
// Lines reach a call-back in batches: a stream's cache is handed over when it holds more than
// 7 lines or 60 ms have passed since that stream's last delivery, and at wind-up. An exception
// raised by the call-back is raised again by Execute once the execution has been wound up.
//
// Threads: Execute blocks its caller. Terminate and WriteString may come from any thread;
// FProcessLock guards the child and the writer they reach. FOutputLock guards the caches,
// the output list and the call-back.
#pragma once

#include <atomic>
#include <exception>
#include <memory>

#include "core/foundation/process/environment.h"
#include "core/foundation/process/error_dialog_monitor.h"
#include "core/foundation/process/pipe.h"
#include "core/foundation/process/process_interfaces.h"
#include "core/base/string_list.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TChildProcess;
struct TSpawnParams;

class TZBProcess : public TInterfacedObject, public virtual IProcess {
 public:
  TZBProcess();
  ~TZBProcess() override;

  // Registers IProcess to this class, transient (a start-up step).
  static void RegisterTypes();

  String GetExecutable() override { return FExecutable; }
  std::uint32_t GetLastReturn() override { return FLastReturn; }
  String GetLastReturnMessage() override;
  void SetExecutable(const String& value) override;
  String GetStartDir() override { return FStartDir; }
  void SetStartDir(const String& value) override { FStartDir = value; }
  String GetParams() override { return FParams; }
  void SetParams(const String& value) override { FParams = value; }
  bool GetRedirectStdOut() override { return FRedirectStdOut; }
  void SetRedirectStdOut(bool value) override { FRedirectStdOut = value; }
  bool GetRedirectStdIn() override { return FRedirectStdIn; }
  void SetRedirectStdIn(bool value) override { FRedirectStdIn = value; }
  bool GetRedirectStdErr() override { return FRedirectStdErr; }
  void SetRedirectStdErr(bool value) override { FRedirectStdErr = value; }
  int GetRefCount() override { return static_cast<int>(RefCount()); }
  bool GetHideWindow() override { return FHideWindow; }
  void SetHideWindow(bool value) override { FHideWindow = value; }
  std::uint32_t GetTimeout() override { return FTimeout; }
  void SetTimeout(std::uint32_t value) override { FTimeout = value; }
  std::int32_t GetTerminateReturnCode() override { return FTerminateReturnCode.load(); }
  void SetTerminateReturnCode(std::int32_t value) override { FTerminateReturnCode.store(value); }
  bool GetTimedOut() override { return FTimedOut; }
  bool GetWaitForCompletion() override { return FWaitForCompletion; }
  void SetWaitForCompletion(bool value) override { FWaitForCompletion = value; }
  bool GetTerminateOnTimeout() override { return FTerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) override { FTerminateOnTimeout = value; }
  IStdIOCallbackPtr GetCallBack() override;
  void SetCallBack(const IStdIOCallbackPtr& value) override;
  void SetTerminateEvent(TEvent* value) override { FTerminateEvent = value; }
  TEvent* GetTerminateEvent() override { return FTerminateEvent; }
  IInterfacePtr GetProcessObject() override { return SharedThis<IInterface>(); }
  std::uint32_t Execute() override;
  std::uint32_t Execute(TStringList& output) override;
  bool WriteString(const String& text) override;
  bool WriteLn(const String& text) override { return WriteString(text + u"\r\n"); }
  void Terminate() override;
  String GetInputFile() override { return FInputFile; }
  void SetInputFile(const String& value) override { FInputFile = value; }
  std::uint32_t GetProcessID() override { return FProcessID; }
  const TEncoding* GetEncoding() override { return FEncoding; }
  void SetEncoding(const TEncoding* value) override;
  TZBExecuteThreadPriority GetThreadPriority() override { return FThreadPriority; }
  void SetThreadPriority(TZBExecuteThreadPriority value) override { FThreadPriority = value; }
  std::uint32_t GetProcessorAffinity() override { return FProcessorAffinity; }
  void SetProcessorAffinity(std::uint32_t value) override { FProcessorAffinity = value; }
  TStringList& GetEnvironmentVariables() override { return FEnvironmentVariables; }
  bool GetImpersonateUser() override { return FImpersonateUser; }
  String GetImpersonateUserName() override { return FImpersonateUserName; }
  String GetImpersonateUserPassword() override { return FImpersonateUserPassword; }
  bool GetImpersonateUserNetCredsOnly() override { return FImpersonateUserNetCredsOnly; }
  void SetImpersonateUser(bool value) override { FImpersonateUser = value; }
  void SetImpersonateUserName(const String& value) override;
  void SetImpersonateUserPassword(const String& value) override { FImpersonateUserPassword = value; }
  void SetImpersonateUserNetCredsOnly(bool value) override { FImpersonateUserNetCredsOnly = value; }
  bool GetUseDialogMonitor() override { return FUseDialogMonitor; }
  void SetUseDialogMonitor(bool value) override { FUseDialogMonitor = value; }
  std::shared_ptr<IZBDialogMonitor> GetErrorDialogMonitor() override { return FErrorDialogMonitor; }

 private:
  std::uint32_t DoPlainExecute();
  std::uint32_t DoRedirectedExecute();
  void SetUpPipes(TSpawnParams& params);
  // Starts the program with the standard handles in params; raises on failure with FLastReturn
  // holding the error code.
  void StartProcess(TSpawnParams& params);
  std::uint32_t WaitForProcess();
  // What ended a wait for the program, plain or with its output read.
  enum class TWaitEnd { Exited, Terminated, TimedOut };
  // The code an execution answers for the way its wait ended: the program's exit code; on the
  // terminate event or a time-out that kills it, the kill's code once the program is gone (so its
  // last output is in the pipes); a time-out that lets it go, STILL_ACTIVE.
  std::uint32_t EndWait(TChildProcess& child, TWaitEnd end);
  void KillProcessTree();
  void CloseProcessHandle();
  // Closes this process's copies of the ends the program was given.
  void CloseChildEnds();
  // Waits for the output streams to end (a short, bounded time), delivers what is cached,
  // stops the pipe threads and lets the program go.
  void WindUp();
  // Waits for the program's end, reading its output as it comes and taking the terminate event
  // and the time-out; answers the exit code.
  std::uint32_t PumpOutput();
  // One read of a captured stream (0 standard output, 1 standard error), cut into lines: the
  // bytes read, 0 at the stream's end.
  int ReadStream(int index);
  void OutputLine(const String& line, bool isStdErr);
  void DeliverCache(bool isStdErr);
  // Delivers under FOutputLock and keeps a call-back's exception for Execute.
  void DeliverCacheSafely(bool isStdErr);
  // Hands one batch's text to the call-back; FOutputLock held.
  void Deliver(const String& text, bool isStdErr);

  // Settings: written by the owner between executions.
  String FExecutable;
  TStringList FEnvironmentVariables;
  std::uint32_t FLastReturn = 0;
  String FStartDir;
  String FParams;
  bool FHideWindow = true;
  bool FRedirectStdErr = true;
  bool FRedirectStdIn = false;
  bool FRedirectStdOut = true;
  std::uint32_t FTimeout = 0;
  bool FWaitForCompletion = true;
  bool FTerminateOnTimeout = true;
  std::atomic<std::int32_t> FTerminateReturnCode{999};
  bool FTimedOut = false;
  TEvent* FTerminateEvent = nullptr;
  String FInputFile;
  std::uint32_t FProcessorAffinity = 0;
  TZBExecuteThreadPriority FThreadPriority = tpNormal;
  bool FImpersonateUser = false;
  String FImpersonateUserName;
  String FImpersonateUserPassword;
  bool FImpersonateUserNetCredsOnly = false;
  bool FUseDialogMonitor = false;
  IZBDialogMonitorPtr FErrorDialogMonitor;
  const TEncoding* FEncoding;
  std::atomic<std::uint32_t> FProcessID{0};

  // The running execution. The pipes outlive the threads that use them (members are destroyed
  // in reverse order).
  std::unique_ptr<TZBPipe> FStdOutPipe;
  std::unique_ptr<TZBPipe> FStdErrPipe;
  std::unique_ptr<TZBPipe> FStdInPipe;
  int FInputFileHandle = -1;
  // The captured streams of the running execution (standard output, standard error), read by
  // the executing thread.
  struct TOutputStream {
    TZBPipe* pipe = nullptr;  // null: not captured
    std::unique_ptr<TZBLineCutter> cutter;
    bool ended = false;       // every write end closed and all read
  };
  TOutputStream FStreams[2];
  // The bytes of the first line that grew too long to hold in this execution (0: none), and its
  // stream (0 standard output, 1 standard error).
  std::size_t FOverlongLine = 0;
  int FOverlongStream = 0;
  std::unique_ptr<std::uint8_t[]> FReadBuffer;  // kReadSize bytes, made (not cleared) on first read
  std::atomic<bool> FRunning{false};

  TCriticalSection FProcessLock;
  std::unique_ptr<TChildProcess> FChild;              // guarded by FProcessLock
  std::unique_ptr<TZBPipeWriter> FPipeWriterThread;  // guarded by FProcessLock

  TCriticalSection FOutputLock;
  TStringList* FOutput = nullptr;  // guarded by FOutputLock
  IStdIOCallbackPtr FCallBack;     // guarded by FOutputLock
  bool FCallBackIsSelf = false;    // guarded by FOutputLock
  TStringList FStdOutCache;        // guarded by FOutputLock
  TStringList FStdErrCache;        // guarded by FOutputLock
  std::uint32_t FLastStdOut = 0;   // guarded by FOutputLock
  std::uint32_t FLastStdErr = 0;   // guarded by FOutputLock
  std::exception_ptr FCallBackError;  // guarded by FOutputLock
};

// The command line of a program: the executable, in double quotes when it holds a blank, then
// one blank and the parameters when there are any.
String BuildProcessCommandLine(const String& executable, const String& params);

// The start-up step: IProcess to TZBProcess, transient.
void RegisterProcessTypes();

}  // namespace taskelo
