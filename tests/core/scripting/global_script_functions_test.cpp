// The global script function library: functions called from JavaScript, the constants, and the
// host-only functions under the console host.
#include <gtest/gtest.h>

#include "core/actions/host_hooks.h"
#include "core/init/core_init.h"
#include "core/base/exceptions.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/global_script_functions.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

// A version text and the four parts expected from it; an empty string stands for a part that is
// not found.
struct TVersionCase {
  const char16_t* text;
  const char16_t* major;
  const char16_t* minor;
  const char16_t* release;
  const char16_t* build;
};

TEST(GlobalScriptFunctions, VersionParts) {
  const TVersionCase cases[] = {
      {u"7", u"", u"", u"", u""},
      {u"7.1", u"7", u"", u"", u""},
      {u"7.1.2", u"7", u"1", u"2", u""},
      {u"7.1.2.33", u"7", u"1", u"2", u"33"},
  };
  TGlobalScriptFunctionsWrapper w;
  for (const auto& c : cases) {
    EXPECT_EQ(w.ExtractMajorVer(c.text), c.major);
    EXPECT_EQ(w.ExtractMinorVer(c.text), c.minor);
    EXPECT_EQ(w.ExtractReleaseVer(c.text), c.release);
    EXPECT_EQ(w.ExtractBuildVer(c.text), c.build);
  }
}

TEST(GlobalScriptFunctions, HostOnlyFunctionsUnderTheConsoleHost) {
  TGlobalScriptFunctionsWrapper w;
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list.
  for (auto call : {+[](TGlobalScriptFunctionsWrapper& x) { x.SaveProject(); },
                    +[](TGlobalScriptFunctionsWrapper& x) { x.GetClipBoardText(); },
                    +[](TGlobalScriptFunctionsWrapper& x) { x.CopyToClipBoard(u"t"); }}) {
    try {
      call(w);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"This function is not available when running from the command line.");
    }
  }
  // These calls have no effect to check under the console host, but a script that makes them must
  // not fail.
  EXPECT_NO_THROW(w.ZBSetCaption(u"x"));
  EXPECT_NO_THROW(w.SetEstimatedProgressTotal(5));
  EXPECT_NO_THROW(w.SetBuildStatusMethodEx(u"x", true, 1, true, true));
  try {
    // The POSIX command false does nothing but exit with 1, which gives a predictable failure code
    // for the message.
    w.ScriptRunProcess(u"false", u"", true, true, u"");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Error running process, exit code: 1");
  }
}

TEST(GlobalScriptFunctions, CalledFromJavaScript) {
  InitCore();
  // Has to come before the engine is allocated, so that the functions are in the registry when the
  // script looks for them.
  RegisterScriptFunctions();
  test_support::EnsureScriptingReady();
  // The function library is created through its metaclass, so it must have a usable default
  // construction.
  ASSERT_TRUE(TGlobalScriptFunctionsWrapper::MetaClass().CreateInstance());
  auto action = std::make_shared<test_support::TFakeAction>();
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  ASSERT_TRUE(engine);
  engine->SetAction(action);
  // EvaluateScript takes the expression as text; the first argument is only a name for it.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"ExtractMinorVer('7.1.2') == '1'", u"JavaScript"));
  // One constant from each of three groups, joined so that a single wrong value makes the whole
  // expression false.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"mrYES == 6 && qtAutoDouble == 4 && TristateTrue == -1", u"JavaScript"));
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

}  // namespace
}  // namespace taskelo

#include "core/actions/action.h"

namespace taskelo {
TEST(GlobalScriptFunctions, ActionMethodsForScripts) {
  InitCore();
  RegisterScriptFunctions();  // registers the builder's methods: they must exist
  // Method names are looked up as text in the metadata, so a renamed or unregistered method shows
  // up only here and not when compiling.
  for (const char16_t* name : {u"SendMessageFromScript", u"ExpandExpressionFromScript", u"SetLogTitle", u"SetVariable",
                               u"GetChildAction", u"GetParent", u"SendProgress", u"Sleep", u"Echo", u"SendMetricInt",
                               u"SendMetricString", u"EncryptString", u"DecryptString"})
    EXPECT_NE(TZBAction::MetaClass().FindMethod(name), nullptr) << ToUTF8(name);
}
}  // namespace taskelo
