/*
 * Checks how the script debugger classes answer break points and how the debug switch decides
 * which debugger is attached. Two fakes play the debugged side: a thread hands out its
 * application, and the application records each resume and holds the connected debugger. A test
 * calls the debugger code and then reads the fake's public fields. No script runs here.
 */
#include <gtest/gtest.h>

#include "core/scripting/host/script_debugger.h"

namespace taskelo {
namespace {

class TFakeApp : public TInterfacedObject, public virtual IRemoteDebugApplication {
 public:
  // Every break action is kept in call order, but only the last error action.
  HRESULT ResumeFromBreakPoint(const std::shared_ptr<IRemoteDebugApplicationThread>&, TBreakResumeAction action,
                               TErrorResumeAction errorAction) override {
    resumed.push_back(action);
    error_action = errorAction;
    return S_OK;
  }
  HRESULT ConnectDebugger(const std::shared_ptr<IApplicationDebugger>& d) override {
    debugger = d;
    return S_OK;
  }
  HRESULT DisconnectDebugger() override {
    debugger.reset();
    return S_OK;
  }
  std::shared_ptr<IApplicationDebugger> GetDebugger() override { return debugger; }

  std::vector<TBreakResumeAction> resumed;
  // Starts at a value other than the expected eraReexecute, so the check passes only if a resume
  // call has set it.
  TErrorResumeAction error_action = eraSkipError;
  std::shared_ptr<IApplicationDebugger> debugger;
};

class TFakeThread : public TInterfacedObject, public virtual IRemoteDebugApplicationThread {
 public:
  explicit TFakeThread(IRemoteDebugApplicationPtr a) : app(std::move(a)) {}
  // The dummy is handed only a thread, so this is its way to the application it must resume.
  HRESULT GetApplication(IRemoteDebugApplicationPtr& out) override {
    out = app;
    return S_OK;
  }
  IRemoteDebugApplicationPtr app;
};

TEST(ScriptDebugger, TheDummyResumesEveryBreakAtOnce) {
  auto app = std::make_shared<TFakeApp>();
  auto thread = std::make_shared<TFakeThread>(app);
  TKeldraActiveScriptingDummyDebugger dummy;
  for (TBREAKREASON r : {BREAKREASON_BREAKPOINT, BREAKREASON_STEP, BREAKREASON_DEBUGGER_HALT, BREAKREASON_ERROR})
    EXPECT_EQ(dummy.onHandleBreakPoint(thread, r, nullptr), S_OK);
  // In the order of the loop: a breakpoint and a step continue, a halt and an error are ignored.
  EXPECT_EQ(app->resumed, (std::vector<TBreakResumeAction>{braContinue, braContinue, braIgnore, braIgnore}));
  EXPECT_EQ(app->error_action, eraReexecute);
  // Set beforehand, so the check below proves that the call clears it.
  IInterfacePtr obj = app;
  EXPECT_EQ(dummy.CreateInstanceAtDebugger(TGUID{}, nullptr, 0, TGUID{}, obj), S_OK);
  EXPECT_FALSE(obj);  // it never creates objects for the debugged engine
}

TEST(ScriptDebugger, TheSwitchConnectsTheDummyUnlessAHostDebuggerIsThere) {
  auto app = std::make_shared<TFakeApp>();
  ApplyDebuggerSwitch(app, true);
  EXPECT_TRUE(std::dynamic_pointer_cast<IDummyApplicationDebugger>(app->debugger));
  auto full = std::make_shared<TKeldraActiveScriptingDebugger>();
  // Starting the session replaces the dummy that the switch connected above.
  full->StartDebugSession(app);
  EXPECT_EQ(app->debugger, full);
  ApplyDebuggerSwitch(app, true);  // debugging off: the host's debugger stays
  EXPECT_EQ(app->debugger, full);
  ApplyDebuggerSwitch(nullptr, true);  // no debug application on this platform: nothing to do
  EXPECT_FALSE(GetDebugApplication());
}

}  // namespace
}  // namespace taskelo
