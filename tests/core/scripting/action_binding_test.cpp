#include <gtest/gtest.h>

#include "core/actions/action_script.h"
#include "core/actions/root_action.h"
#include "core/scripting/action_binding.h"
#include "scripting_fakes.h"
#include "support/actions/test_actions.h"

namespace taskelo {
namespace {

// A real action, bound through the action framework's interface.
TEST(ActionBinding, AConditionAndABeforeActionScriptOfARealAction) {
  InitCore();  // registers the core actions, and with them the script engines
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(u"Project");
  ns->SetNameSpaceScope(vtProject);
  ns->AddVariable(u"Stage", String(), btInteger, String(), u"2", false, false, false, String(), String());
  auto root = std::make_shared<TRootAction>();
  root->SetVariableNameSpace(ns);
  auto action = std::make_shared<test_support::TTestSucceedAction>();
  action->SetParent(root);
  action->GetCondition()->SetScript(u"ZBVars.Stage == 2");
  auto before = action->GetScriptByName(u"BeforeAction");
  before->SetScript(u"ZBVars.Stage = 3;\r\nSkipAction = WScript != null;");

  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  engine->SetAction(ScriptHostActionOf(action));
  EXPECT_TRUE(engine->Evaluate(u"Condition"));
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  EXPECT_EQ(ns->GetVariableValue(u"Stage").AsInteger(), 3);
  EXPECT_TRUE(before->GetParams()->GetParamByName(u"SkipAction")->GetValue().AsBoolean());
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

}  // namespace
}  // namespace taskelo
