// IProcess: how the system runs an external program. A caller obtains one from
// TProcess::NewProcess, sets the program, its parameters, folder, redirection, call-back,
// time-out and the rest, calls Execute, and reads GetLastReturn and GetTimedOut afterwards.
// One object runs one program at a time and may run it again.
//
// Exit codes with a meaning of their own: 1001 for a program killed by the time-out, the
// terminate event or Terminate; 259 (STILL_ACTIVE) for a program left running.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

class IProcess;
class IZBDialogMonitor;
class TEncoding;
class TEvent;
class TStringList;

enum TZBExecuteThreadPriority { tpNormal, tpAboveNormal, tpBelowNormal, tpIdle };

// Receives a running program's output, in batches of lines joined by CR LF, on the thread that
// called Execute: as the output arrives, and the rest when the execution is wound up.
class IStdIOCallback : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IStdIOCallback)
  TASKELO_INTERFACE_GUID("{E82680F3-24E1-4B6F-BF8C-8B9170F0A731}")
  virtual bool RequiresSync() = 0;
  virtual void OnStdOutData(const std::shared_ptr<IProcess>& process, const String& text) = 0;
  virtual void OnStdErrData(const std::shared_ptr<IProcess>& process, const String& text) = 0;
};

using IStdIOCallbackPtr = std::shared_ptr<IStdIOCallback>;

class IProcess : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IProcess)
  TASKELO_INTERFACE_GUID("{19A84B87-4AD2-4C76-9705-8B968530F1DD}")
  virtual String GetExecutable() = 0;
  virtual std::uint32_t GetLastReturn() = 0;
  virtual String GetLastReturnMessage() = 0;
  // Stores the path without surrounding quotes.
  virtual void SetExecutable(const String& value) = 0;
  virtual String GetStartDir() = 0;
  virtual void SetStartDir(const String& value) = 0;
  virtual String GetParams() = 0;
  virtual void SetParams(const String& value) = 0;
  virtual bool GetRedirectStdOut() = 0;
  virtual void SetRedirectStdOut(bool value) = 0;
  virtual bool GetRedirectStdIn() = 0;
  virtual void SetRedirectStdIn(bool value) = 0;
  virtual bool GetRedirectStdErr() = 0;
  virtual void SetRedirectStdErr(bool value) = 0;
  virtual int GetRefCount() = 0;
  virtual bool GetHideWindow() = 0;
  virtual void SetHideWindow(bool value) = 0;
  // Milliseconds; 0 waits without limit.
  virtual std::uint32_t GetTimeout() = 0;
  virtual void SetTimeout(std::uint32_t value) = 0;
  virtual std::int32_t GetTerminateReturnCode() = 0;
  virtual void SetTerminateReturnCode(std::int32_t value) = 0;
  virtual bool GetTimedOut() = 0;
  virtual bool GetWaitForCompletion() = 0;
  virtual void SetWaitForCompletion(bool value) = 0;
  virtual bool GetTerminateOnTimeout() = 0;
  virtual void SetTerminateOnTimeout(bool value) = 0;
  virtual IStdIOCallbackPtr GetCallBack() = 0;
  virtual void SetCallBack(const IStdIOCallbackPtr& value) = 0;
  // Not owned: the event must outlive the executions that use it.
  virtual void SetTerminateEvent(TEvent* value) = 0;
  virtual TEvent* GetTerminateEvent() = 0;
  virtual IInterfacePtr GetProcessObject() = 0;
  virtual std::uint32_t Execute() = 0;
  // Runs the program adding every output line to output.
  virtual std::uint32_t Execute(TStringList& output) = 0;
  // Queues text for the program's standard input; false when there is no writer or the program
  // is not running.
  virtual bool WriteString(const String& text) = 0;
  virtual bool WriteLn(const String& text) = 0;
  virtual void Terminate() = 0;
  virtual String GetInputFile() = 0;
  virtual void SetInputFile(const String& value) = 0;
  virtual std::uint32_t GetProcessID() = 0;
  // The encodings are the process-wide ones; a null argument is ignored.
  virtual const TEncoding* GetEncoding() = 0;
  virtual void SetEncoding(const TEncoding* value) = 0;
  virtual TZBExecuteThreadPriority GetThreadPriority() = 0;
  virtual void SetThreadPriority(TZBExecuteThreadPriority value) = 0;
  virtual std::uint32_t GetProcessorAffinity() = 0;
  virtual void SetProcessorAffinity(std::uint32_t value) = 0;
  // The NAME=value override list itself, for the caller to fill.
  virtual TStringList& GetEnvironmentVariables() = 0;
  virtual bool GetImpersonateUser() = 0;
  virtual String GetImpersonateUserName() = 0;
  virtual String GetImpersonateUserPassword() = 0;
  virtual bool GetImpersonateUserNetCredsOnly() = 0;
  virtual void SetImpersonateUser(bool value) = 0;
  // "DOMAIN\user" is stored as "user@DOMAIN".
  virtual void SetImpersonateUserName(const String& value) = 0;
  virtual void SetImpersonateUserPassword(const String& value) = 0;
  virtual void SetImpersonateUserNetCredsOnly(bool value) = 0;
  virtual bool GetUseDialogMonitor() = 0;
  virtual void SetUseDialogMonitor(bool value) = 0;
  virtual std::shared_ptr<IZBDialogMonitor> GetErrorDialogMonitor() = 0;
};

using IProcessPtr = std::shared_ptr<IProcess>;

class TProcess {
 public:
  // A new process object from the service registry (transient).
  static IProcessPtr NewProcess();
};

TASKELO_API_END
}  // namespace taskelo
