// A JavaScript heap keeps the script texts it compiled for the next session that runs them: each
// run still starts with fresh globals, and a text pushed out of the kept ones compiles again.
#include <gtest/gtest.h>

#include "core/scripting/action_script_engine.h"
#include "core/scripting/core_scripting_service.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

TEST(JavaScriptCompiledScripts, EveryRunOfAKeptTextStartsAfresh) {
  test_support::EnsureScriptingReady();
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", true, engine);  // a heap of its own
  auto action = std::make_shared<test_support::TFakeAction>();
  engine->SetAction(action);
  action->AddVariable(u"Seen", btString, u"");
  // Counts its runs in a global and looks for the global another script leaves behind.
  action->AddScript(u"Count", u"if (typeof runs == 'undefined') runs = 0;\r\nruns = runs + 1;\r\n"
                              u"ZBVars.Seen = runs + ',' + typeof other;")
      ->AddParam(u"Action", ptConst);
  action->AddScript(u"Leave", u"other = 5;\r\nruns = 7;")->AddParam(u"Action", ptConst);
  auto run = [&](const String& name) {
    Variant result;
    String error;
    EXPECT_TRUE(engine->ExecuteScript(name, result, String(), error)) << ToUTF8(error);
    return action->variables->GetVariableValue(u"Seen").AsString();
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run(u"Count"), u"1,undefined");
    run(u"Leave");
  }
  // Far more texts than a heap keeps: the first one is compiled again and behaves the same.
  for (int i = 0; i < 100; ++i) {
    const String name = u"Other" + IntToStr(i);
    action->AddScript(name, u"other = " + IntToStr(i) + u";")->AddParam(u"Action", ptConst);
    run(name);
  }
  EXPECT_EQ(run(u"Count"), u"1,undefined");
  TCoreScripting::Provider()->ReleaseEngine(engine, false);
}

}  // namespace
}  // namespace taskelo
