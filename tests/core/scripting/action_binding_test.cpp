/*
 * Runs conditions and BeforeAction scripts of a real test action through an engine borrowed from
 * the scripting provider. Each test builds a root action, hangs the action under it, sets the
 * script texts, binds the engine with SetAction and then reads the results back from the variables
 * and the SkipAction parameter. Variables and project objects reach the script through the root
 * action, so the parent is set before the engine runs anything.
 */
#include <gtest/gtest.h>

#include "core/actions/action_script.h"
#include "core/actions/root_action.h"
#include "core/project/fileset_objects.h"
#include "core/project/project.h"
#include "core/project/property_sets.h"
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
  // Stage is an integer variable with the text 2, so the comparison holds until the BeforeAction
  // script below changes it to 3.
  action->GetCondition()->SetScript(u"ZBVars.Stage == 2");
  auto before = action->GetScriptByName(u"BeforeAction");
  // SkipAction is a parameter of the script, not a variable; it turns true only if the global
  // WScript exists.
  before->SetScript(u"ZBVars.Stage = 3;\r\nSkipAction = WScript != null;");

  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  engine->SetAction(ScriptHostActionOf(action));
  EXPECT_TRUE(engine->Evaluate(u"Condition"));
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  // The assignment in the script went through to the namespace itself: 2 has become 3.
  EXPECT_EQ(ns->GetVariableValue(u"Stage").AsInteger(), 3);
  EXPECT_TRUE(before->GetParams()->GetParamByName(u"SkipAction")->GetValue().AsBoolean());
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

// The project's property sets and file sets are bare names in scripts: read-only script objects.
TEST(ActionBinding, PropertySetsAndFileSetsByBareName) {
  InitCore();
  auto project = std::make_shared<TZBProject>();
  auto version = std::make_shared<TZBWin32VersionNumberPropertySetObject>();
  version->Set_Name(u"Ver");
  version->FMajorVersion = 4;
  project->GetProjObjListPriv()->AddObject(version);
  auto files = std::make_shared<TZBFileSetObject>();
  files->Set_Name(u"Sources");
  project->GetProjObjListPriv()->AddObject(files);
  auto root = std::make_shared<TRootAction>();
  root->SetRootObject(project);
  // The root takes its variables from the project that also holds the two sets, so both come from
  // one place.
  root->SetVariableNameSpace(project->GetVariables());
  auto action = std::make_shared<test_support::TTestSucceedAction>();
  action->SetParent(root);
  // VER and sources differ in case from the names Ver and Sources set above; the lookup has to
  // ignore case.
  action->GetCondition()->SetScript(u"VER.MajorVersion == 4 && sources.Name == 'Sources'");
  auto before = action->GetScriptByName(u"BeforeAction");
  // Assigning to a set's name changes nothing; an unknown name stays an error.
  before->SetScript(u"Ver = 'x'; Sources = 'y'; SkipAction = Ver.MajorVersion == 4 && Sources.Count == 0;");

  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  engine->SetAction(ScriptHostActionOf(action));
  EXPECT_TRUE(engine->Evaluate(u"Condition"));
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  EXPECT_TRUE(before->GetParams()->GetParamByName(u"SkipAction")->GetValue().AsBoolean());
  // The engine stays bound and takes the new condition text; a name that is no set has to throw
  // instead of reading as undefined.
  action->GetCondition()->SetScript(u"NoSuchSet.MajorVersion == 4");
  EXPECT_THROW(engine->Evaluate(u"Condition"), Exception);
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

// A breakpoint or a debugger statement never stops a script to wait for a user.
TEST(ActionBinding, BreakpointsAndDebuggerStatementsAreAnsweredAtOnce) {
  InitCore();
  auto root = std::make_shared<TRootAction>();
  auto action = std::make_shared<test_support::TTestSucceedAction>();
  action->SetParent(root);
  auto before = action->GetScriptByName(u"BeforeAction");
  before->SetScript(u"debugger;\r\nSkipAction = true;");
  // Both lines carry a breakpoint, the debugger statement as well as the assignment after it, so
  // the script would have two places to stop.
  before->AddBreakPoint(1);
  before->AddBreakPoint(2);
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  engine->SetAction(ScriptHostActionOf(action));
  // The debugger is left enabled, or the breakpoints would prove nothing.
  engine->SetDisableDebugger(false);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  // True shows that the script ran past both stops to its last statement.
  EXPECT_TRUE(before->GetParams()->GetParamByName(u"SkipAction")->GetValue().AsBoolean());
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

}  // namespace
}  // namespace taskelo
