// The script debugger bridge. Script debugging goes through a process-wide debug application to
// which one application debugger is connected. The dummy debugger answers every break at once
// (continue for a breakpoint or a step, ignore for an error or a debugger halt), so a breakpoint,
// a break statement or an unhandled script error never stops a run to wait for a user. The full
// debugger is for hosts that show a script debugger of their own; nothing inside the library
// creates it.
//
// There is no process debug manager on this platform (GetPDM answers none) and our JavaScript
// engine has no debugger of its own: breakpoints are ignored and a `debugger` statement does
// nothing, which is what the dummy debugger would answer. The classes keep the contract for
// hosts and for an engine that gains a debugger.
#pragma once

#include <memory>

#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"

namespace taskelo {

enum TBREAKREASON : std::uint8_t {
  BREAKREASON_STEP = 0,
  BREAKREASON_BREAKPOINT = 1,
  BREAKREASON_DEBUGGER_BLOCK = 2,
  BREAKREASON_HOST_INITIATED = 3,
  BREAKREASON_LANGUAGE_INITIATED = 4,
  BREAKREASON_DEBUGGER_HALT = 5,
  BREAKREASON_ERROR = 6,
};
enum TBreakResumeAction : std::uint8_t { braAbort, braContinue, braStepInto, braStepOver, braStepOut, braIgnore };
enum TErrorResumeAction : std::uint8_t { eraReexecute, eraAbortAndReturnError, eraSkipError };
enum TBreakPointState : std::uint8_t { BREAKPOINT_DELETED, BREAKPOINT_DISABLED, BREAKPOINT_ENABLED };

class IApplicationDebugger;
class IRemoteDebugApplicationThread;

// The debug application a break happens in.
class IRemoteDebugApplication : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IRemoteDebugApplication)
  virtual HRESULT ResumeFromBreakPoint(const std::shared_ptr<IRemoteDebugApplicationThread>& thread,
                                       TBreakResumeAction action, TErrorResumeAction errorAction) = 0;
  virtual HRESULT ConnectDebugger(const std::shared_ptr<IApplicationDebugger>& debugger) = 0;
  virtual HRESULT DisconnectDebugger() = 0;
  virtual std::shared_ptr<IApplicationDebugger> GetDebugger() = 0;
};
using IRemoteDebugApplicationPtr = std::shared_ptr<IRemoteDebugApplication>;

class IRemoteDebugApplicationThread : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IRemoteDebugApplicationThread)
  virtual HRESULT GetApplication(IRemoteDebugApplicationPtr& app) = 0;
};

class IApplicationDebugger : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IApplicationDebugger)
  virtual HRESULT QueryAlive() = 0;
  virtual HRESULT CreateInstanceAtDebugger(const TGUID& cls, const IInterfacePtr& outer, std::uint32_t context,
                                           const TGUID& iid, IInterfacePtr& obj) = 0;
  virtual HRESULT onDebugOutput(const String& text) = 0;
  virtual HRESULT onHandleBreakPoint(const std::shared_ptr<IRemoteDebugApplicationThread>& thread, TBREAKREASON reason,
                                     const IInterfacePtr& error) = 0;
  virtual HRESULT onClose() = 0;
  virtual HRESULT onDebuggerEvent(const TGUID& iid, const IInterfacePtr& obj) = 0;
};

class IDummyApplicationDebugger : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDummyApplicationDebugger)
  TASKELO_INTERFACE_GUID("{C857EC89-8F32-4529-8EF6-90CF67D0A7D7}")
};

class IKeldraActiveScriptDebugger : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IKeldraActiveScriptDebugger)
  TASKELO_INTERFACE_GUID("{71E3DBFA-79FC-4AF9-B3EE-05A7032991BF}")
  virtual IRemoteDebugApplicationPtr GetApplication() = 0;
};

class TKeldraActiveScriptingDummyDebugger : public TInterfacedObject,
                                            public virtual IApplicationDebugger,
                                            public virtual IDummyApplicationDebugger {
 public:
  HRESULT QueryAlive() override { return S_OK; }
  HRESULT CreateInstanceAtDebugger(const TGUID&, const IInterfacePtr&, std::uint32_t, const TGUID&,
                                   IInterfacePtr& obj) override {
    obj.reset();
    return S_OK;
  }
  HRESULT onDebugOutput(const String&) override { return S_OK; }
  HRESULT onHandleBreakPoint(const std::shared_ptr<IRemoteDebugApplicationThread>& thread, TBREAKREASON reason,
                             const IInterfacePtr& error) override;
  HRESULT onClose() override { return S_OK; }
  HRESULT onDebuggerEvent(const TGUID&, const IInterfacePtr&) override { return S_OK; }
};

// The resume action the dummy debugger answers a break with.
TBreakResumeAction DummyResumeAction(TBREAKREASON reason) noexcept;

class TKeldraActiveScriptingDebugger : public TInterfacedObject,
                                       public virtual IApplicationDebugger,
                                       public virtual IKeldraActiveScriptDebugger {
 public:
  // control: the script control served (kept, not called).
  explicit TKeldraActiveScriptingDebugger(IInterfacePtr control = nullptr);
  ~TKeldraActiveScriptingDebugger() override;
  HRESULT QueryAlive() override { return S_OK; }
  HRESULT CreateInstanceAtDebugger(const TGUID&, const IInterfacePtr&, std::uint32_t, const TGUID&,
                                   IInterfacePtr& obj) override {
    obj.reset();  // no class creation service here
    return S_OK;
  }
  HRESULT onDebugOutput(const String&) override { return S_OK; }
  HRESULT onHandleBreakPoint(const std::shared_ptr<IRemoteDebugApplicationThread>&, TBREAKREASON,
                             const IInterfacePtr&) override {
    return S_OK;
  }
  HRESULT onClose() override { return S_OK; }
  HRESULT onDebuggerEvent(const TGUID&, const IInterfacePtr&) override { return S_OK; }
  IRemoteDebugApplicationPtr GetApplication() override { return FDebugApplication; }
  HRESULT StartDebugSession(const IRemoteDebugApplicationPtr& app);
  void ShutDown();

 private:
  IInterfacePtr FScriptControl;
  IRemoteDebugApplicationPtr FDebugApplication;
};

// The process debug manager's debug application; none on this platform.
IRemoteDebugApplicationPtr GetDebugApplication();

// What the site does when its debugger switch changes: with the switch off (or no just-in-time
// debugger), a dummy debugger answers the application's breaks, unless a full debugger of a host
// is connected.
void ApplyDebuggerSwitch(const IRemoteDebugApplicationPtr& app, bool disableDebugger);

}  // namespace taskelo
