/*
 * Keeps script breaks from waiting on a user: ApplyDebuggerSwitch connects a dummy debugger to the
 * application, which then finds the application through the broken thread and resumes it at once.
 */
#include "core/scripting/host/script_debugger.h"

namespace taskelo {

TBreakResumeAction DummyResumeAction(TBREAKREASON reason) noexcept {
  return reason == BREAKREASON_DEBUGGER_HALT || reason == BREAKREASON_ERROR ? braIgnore : braContinue;
}

HRESULT TKeldraActiveScriptingDummyDebugger::onHandleBreakPoint(
    const std::shared_ptr<IRemoteDebugApplicationThread>& thread, TBREAKREASON reason, const IInterfacePtr&) {
  if (!thread) return S_OK;
  IRemoteDebugApplicationPtr app;
  thread->GetApplication(app);
  if (app) app->ResumeFromBreakPoint(thread, DummyResumeAction(reason), eraReexecute);
  return S_OK;
}

TKeldraActiveScriptingDebugger::TKeldraActiveScriptingDebugger(IInterfacePtr control)
    : FScriptControl(std::move(control)), FDebugApplication(GetDebugApplication()) {}

TKeldraActiveScriptingDebugger::~TKeldraActiveScriptingDebugger() { ShutDown(); }

HRESULT TKeldraActiveScriptingDebugger::StartDebugSession(const IRemoteDebugApplicationPtr& app) {
  if (app) {
    // The lock gives null unless a shared_ptr owns this object; then nothing is connected, and the
    // result is still S_OK.
    auto self = Supports<IApplicationDebugger>(weak_from_this().lock());
    if (self) app->ConnectDebugger(self);
  }
  return S_OK;
}

void TKeldraActiveScriptingDebugger::ShutDown() {
  if (FDebugApplication) FDebugApplication->DisconnectDebugger();
  // Clearing the pointer makes a second call harmless, such as the destructor's after an explicit
  // ShutDown.
  FDebugApplication.reset();
}

IRemoteDebugApplicationPtr GetDebugApplication() { return nullptr; }

void ApplyDebuggerSwitch(const IRemoteDebugApplicationPtr& app, bool disableDebugger) {
  if (!app) return;
  auto present = app->GetDebugger();
  // No just-in-time debugging here: only a host's full debugger is kept.
  const bool keep = Supports<IKeldraActiveScriptDebugger>(present) != nullptr;
  if (keep) {
    if (!disableDebugger) app->DisconnectDebugger();
    return;
  }
  // Reached whatever disableDebugger says, when the present debugger is none, a dummy or another
  // kind; a repeated call swaps in a new dummy.
  app->DisconnectDebugger();
  app->ConnectDebugger(std::make_shared<TKeldraActiveScriptingDummyDebugger>());
}

}  // namespace taskelo
