/*
 * Runs JavaScript through engines borrowed from the scripting provider and checks what scripts can
 * see, what they change and how their errors come back. A test gives the fake action variables and
 * scripts, binds the engine to it and runs a script by name; ExecuteScript returns false with an
 * error text and leaves messages on the action, while Evaluate and EvaluateScript throw. Engines
 * go back to a pool, so many tests check that nothing of one script or action reaches the next.
 * Options, limits and registrations set through static calls outlast a test and are reset where
 * they would matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "core/base/exceptions.h"
#include "core/foundation/services/ioc.h"
#include "core/project/trigger_files.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/global_script_functions.h"
#include "core/scripting/core_scripting_service.h"
#include "core/scripting/dispatch_wrapper_registry.h"
#include "core/scripting/strings_wrapper.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

using test_support::TFakeAction;

// Borrows an engine for each test, binds it to a new fake action and hands it back to the pool
// afterwards. Tests may release and borrow again in between, provided they leave a valid engine or
// null behind.
class JavaScriptEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureScriptingReady();
    action = std::make_shared<TFakeAction>();
    TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
    engine->SetAction(action);
  }
  void TearDown() override {
    if (engine) TCoreScripting::Provider()->ReleaseEngine(engine, true);
  }

  // Runs text as the action's BeforeAction and answers what it left in its parameter Out.
  String OutOf(const char16_t* text) {
    // Each call starts from an empty script list, so the BeforeAction that runs is the one added
    // here.
    action->scripts.clear();
    auto out = action->AddScript(u"BeforeAction", text)->AddParam(u"Out", ptVar);
    Variant r;
    String error;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one. The script text is added to the message to tell the
    // rows of a table apart.
    EXPECT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(text) << ": " << ToUTF8(error);
    return VarToStr(out->GetValue());
  }

  std::shared_ptr<TFakeAction> action;
  IZBActionScriptEnginePtr engine;
};

TEST_F(JavaScriptEngineTest, ConditionReadsProjectVariablesThroughTheVariablesObject) {
  action->AddVariable(u"Count", btInteger, u"3");
  action->AddVariable(u"Name", btString, u"alpha");
  // Two names lead to the same variables object, and the variable Name is read as name: neither
  // spelling nor object name may matter.
  action->AddScript(u"Condition", u"ZBVars.Count == 3 && QXVariables.name == 'alpha'");
  EXPECT_TRUE(engine->Evaluate(u"Condition"));
  // Changes the text of the script in place. Evaluate has to use the new one, where 3 > 3 is
  // false, and not the text it ran before.
  action->scripts[0]->SetText(u"ZBVariables.COUNT > 3");
  EXPECT_FALSE(engine->Evaluate(u"Condition"));
}

TEST_F(JavaScriptEngineTest, ScriptSetsProjectVariables) {
  action->AddVariable(u"Count", btInteger, u"3");
  action->AddVariable(u"Label", btString, u"");
  // The second statement reads the variable the first one wrote: 3 + 4 is stored, and the label
  // then becomes n=7. Writes therefore go to the variable at once, not at the end of the script.
  action->AddScript(u"BeforeAction", u"ZBVars.count = ZBVars.Count + 4;\r\nQXVars.Label = 'n=' + ZBVars.Count;")
      ->AddParam(u"Action", ptConst);
  Variant result;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", result, String(), error)) << ToUTF8(error);
  EXPECT_EQ(action->variables->GetVariableValue(u"Count").AsInteger(), 7);
  EXPECT_EQ(action->variables->GetVariableValue(u"Label").AsString(), u"n=7");
}

TEST_F(JavaScriptEngineTest, UnknownVariableIsAnErrorOfTheExpression) {
  action->AddScript(u"Condition", u"ZBVars.NoSuchVariable == 1");
  try {
    engine->Evaluate(u"Condition");
    FAIL() << "no error";
  } catch (const Exception& e) {
    // A search backwards from position 0 succeeds only at the start, so this tests a prefix. The
    // rest of the message comes from the engine and only has to contain the variable's name.
    EXPECT_EQ(e.Message().rfind(u"Error In Expression:\r\n", 0), 0u) << ToUTF8(e.Message());
    EXPECT_NE(e.Message().find(u"NoSuchVariable"), String::npos);
  }
}

TEST_F(JavaScriptEngineTest, BareVariableNamesWhenTheOptionAllowsThem) {
  action->AddVariable(u"Total", btInteger, u"5");
  action->AddScript(u"Condition", u"Total == 5");
  EXPECT_THROW(engine->Evaluate(u"Condition"), Exception);  // the option is off by default
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(true);
  // The option is set after this engine was allocated; the call makes the engine in hand take it
  // up.
  engine->EngineAllocated();
  EXPECT_TRUE(engine->Evaluate(u"Condition"));
  // The option is static and would otherwise stay on for the tests that follow.
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(false);
}

TEST_F(JavaScriptEngineTest, ByReferenceParametersComeBack) {
  auto s = action->AddScript(u"AfterAction", u"ActionResult = false;\r\nContinue = Action + 1;");
  // Action goes in with 41 and is only read. The two ptVar parameters carry results back:
  // ActionResult changes from true to false, and Continue ends as 41 + 1.
  s->AddParam(u"Action", ptConst, Variant(41));
  auto result = s->AddParam(u"ActionResult", ptVar, Variant(true));
  auto cont = s->AddParam(u"Continue", ptVar, Variant(false));
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"AfterAction", r, String(), error)) << ToUTF8(error);
  EXPECT_FALSE(result->GetValue().AsBoolean());
  EXPECT_EQ(cont->GetValue().AsInteger(), 42);
}

TEST_F(JavaScriptEngineTest, ABareNameThatIsAParameterAndAVariableIsTheParameter) {
  action->AddVariable(u"SkipAction", btBoolean, u"False");
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(true);
  engine->EngineAllocated();
  auto s = action->AddScript(u"BeforeAction", u"SkipAction = true;");
  // Parameter and variable share a name and both start as false, so whichever of them is true
  // afterwards took the assignment.
  auto skip = s->AddParam(u"SkipAction", ptVar, Variant(false));
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(false);
  EXPECT_TRUE(skip->GetValue().AsBoolean());
  EXPECT_FALSE(action->variables->GetVariableValue(u"SkipAction").AsBoolean());
}

// A bare name reaches a project variable wherever a function parameter does not stand for it:
// in the function that takes it, the parameter answers; elsewhere, the variable. Regular
// expressions, strings and comments name nothing.
TEST_F(JavaScriptEngineTest, ABareNameOutsideTheFunctionsThatTakeItIsTheVariable) {
  action->AddVariable(u"Total", btInteger, u"5");
  action->AddVariable(u"Out", btString, u"");
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(true);
  engine->EngineAllocated();
  // In the first script the parameter is 1 within twice and the variable is 5 outside it. The
  // second has an inner function that takes no parameter itself and still sees the one of the
  // function around it.
  const String cases[] = {
      u"function twice(Total) { return Total * 2; }\r\nQXVars.Out = twice(1) + ',' + Total;",
      u"function outer(Total) { function inner() { return Total; } return inner(); }\r\n"
      u"QXVars.Out = outer(1) + ',' + Total;",
      u"var re = /Total{1}[}]/; // Total in a comment\r\nfunction twice(Total) { return Total * 2; }\r\n"
      u"QXVars.Out = twice(1) + ',' + (re.test('Total}') ? Total : 0) + ' Total'.length;",
  };
  // The last result is text joined piece by piece: twice(1) gives 2, then a comma, then 5 from the
  // variable because the expression matches, then 6, the length of the string with its leading
  // space.
  const String expected[] = {u"2,5", u"1,5", u"2,56"};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // The scripts share one name, so the previous one has to go before the next is added.
    action->scripts.clear();
    action->AddScript(u"BeforeAction", cases[k])->AddParam(u"Action", ptConst);
    Variant r;
    String error;
    EXPECT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
    EXPECT_EQ(action->variables->GetVariableValue(u"Out").AsString(), expected[k]) << ToUTF8(cases[k]);
  }
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(false);
}

// A global function is found wherever the script reads it, however the text around it reads: a
// "/" after an operand is a division, one where a value starts begins a regular expression, and a
// name in a regular expression, a string, a comment, a local of another function or a text the
// script builds itself names nothing until it is read.
TEST_F(JavaScriptEngineTest, AGlobalFunctionResolvesWhereverTheScriptReadsIt) {
  // Puts ExtractFileExt and the other library functions in the registry, where the script's bare
  // names are looked up.
  RegisterScriptFunctions();
  struct TCase {
    const char16_t* text;
    const char16_t* out;
  };
  // In the first seven rows the call stands between two slashes. If the first slash were taken for
  // the start of a regular expression, the call would vanish into it. The extension .b has length
  // 2, so the first row gives 1 / 2 + 2 = 2.5 and the second 3 / 2 + 2 = 3.5. In the row with the
  // comment inside a string, the string has 20 characters: 20 / 2 / 5 gives 2.
  const TCase cases[] = {
      {u"var i = 1; var y = i++ / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"2.5"},
      {u"var i = 3; var y = i-- / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"3.5"},
      {u"var y = (4) / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"4"},
      {u"var a = [4]; var y = a[0] / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"4"},
      {u"var n = 4; var y = n / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"4"},
      {u"var y = 4 / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"4"},
      {u"var y = 'abcd'.length / 2 + ExtractFileExt('a.b').length / 1; Out = y;", u"4"},
      {u"var y = 'x/y'.replace(/\\//, ExtractFileExt('a.b')); Out = y;", u"x.by"},
      {u"var r = /ExtractFileExt/; Out = r.test('ExtractFileExt') ? ExtractFileExt('c.d') : '';", u".d"},
      {u"function f() { return /[/]x/.test('/x') ? ExtractFileExt('a.e') : ''; }\r\nOut = f();", u".e"},
      {u"var s = '/* ExtractFileExt */'; // ExtractFileExt\r\nOut = s.length / 2 / ExtractFileExt('a.bcde').length;",
       u"2"},
      {u"function f() { var ExtractFileExt = 'local'; return ExtractFileExt; }\r\nOut = f() + ExtractFileExt('a.b');",
       u"local.b"},
      {u"Out = eval('Extract' + 'FileExt')('a.f');", u".f"},
      {u"Out = typeof NoSuchGlobal + ',' + typeof ExtractFileExt;", u"undefined,function"},
  };
  // The row that builds the name for eval shows that lookup also works when the name stands
  // nowhere in the script text, and the last row that typeof on an unknown name raises no error.
  for (const TCase& c : cases) EXPECT_EQ(OutOf(c.text), c.out) << ToUTF8(c.text);
}

// Assigning to a global function gives the script a global of its own; the next script finds the
// function again.
TEST_F(JavaScriptEngineTest, AssigningToAGlobalFunctionMakesAGlobalOfTheScriptsOwn) {
  RegisterScriptFunctions();
  struct TCase2 {
    const char16_t* text;
    const char16_t* out;
  };
  // The order matters: the second row checks that the replacement made by the first is gone.
  const TCase2 cases[] = {
      {u"ExtractFileExt = function (f) { return 'mine'; };\r\nOut = ExtractFileExt('a.b');", u"mine"},
      {u"Out = ExtractFileExt('a.b');", u".b"},
  };
  for (const TCase2& c : cases) {
    EXPECT_EQ(OutOf(c.text), c.out) << ToUTF8(c.text);
    // Returns the engine and borrows one again, so the next row runs as a later user of the pool
    // would.
    TCoreScripting::Provider()->ReleaseEngine(engine, true);
    TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
    engine->SetAction(action);
  }
}

// Every script of a pooled engine starts from the built-ins as the engine made them, whatever an
// earlier script changed of them or of its global object.
TEST_F(JavaScriptEngineTest, EachScriptStartsFromPristineBuiltIns) {
  // Each entry damages something different: a built-in function, a prototype, a property's
  // definition, or the global object itself. Some of the changes, such as freezing or a fixed
  // definition, cannot be undone by assigning the old value back.
  const char16_t* changes[] = {
      u"Math.max = function () { return 0; };",
      u"String.prototype.x = 1;",
      u"delete Array.prototype.push;",
      u"Object.defineProperty(JSON, 'stringify', { value: 7 });",
      u"Object.freeze(Object.prototype);",
      u"Object.setPrototypeOf(Date.prototype, null);",
      u"Object.defineProperty(this, 'Stays', { value: 1 });",
      u"Object.preventExtensions(this);",
  };
  // Asks one question for each change above, in the same order, so the position of a wrong value
  // in the result tells which change leaked.
  const char16_t* check =
      u"Out = [Math.max(1, 2), typeof ''.x, typeof [].push, typeof JSON.stringify, Object.isFrozen(Object.prototype), "
      u"new Date(0) instanceof Object, typeof Stays, Object.isExtensible(this)].join(',');";
  for (const char16_t* change : changes) {
    // Runs the change first and the check second, with a trip through the pool after each.
    for (const char16_t* text : {change, check}) {
      const String out = OutOf(text);
      // Compares pointers, which is enough because both come from the same variable. The change
      // scripts leave Out unset, so their result is not looked at.
      if (text == check) {
        EXPECT_EQ(out, u"2,undefined,function,function,false,true,undefined,true") << "after " << ToUTF8(change);
      }
      TCoreScripting::Provider()->ReleaseEngine(engine, true);
      TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
      engine->SetAction(action);
    }
  }
}

TEST_F(JavaScriptEngineTest, APropertySetNameReadsAndIgnoresWrites) {
  auto s = action->AddScript(u"BeforeAction", u"Settings = 'x'; Out = Settings;");
  s->AddParam(u"Out", ptVar);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  // The write before the read raised no error and changed nothing: the name still answers with the
  // set's own text.
  EXPECT_EQ(s->params[0]->GetValue().AsString(), u"the settings");
}

TEST_F(JavaScriptEngineTest, AScriptErrorReportsItsLine) {
  // The line is the author's: the function header before the script's first line is not counted.
  action->AddScript(u"BeforeAction", u"var a = 1;\r\nvar b = 2;\r\nnoSuchFunction();")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  // The error text starts from the engine's wording, so only the fixed part of it is looked for.
  EXPECT_NE(error.find(u"JavaScript runtime error"), String::npos) << ToUTF8(error);
  const auto errors = action->ErrorTexts();
  // Stops the test if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], u"Error Executing script : BeforeAction");
  // The text handed back to the caller and the one logged on the action are the same.
  EXPECT_EQ(errors[1], error);
  EXPECT_EQ(errors[2], u"Line: 3");
}

TEST_F(JavaScriptEngineTest, AnErrorInTheGlobalScriptCountsFromItsFirstLine) {
  action->AddScript(u"BeforeAction", u"helper();")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  // The third argument is the project's global script, run together with the action's own. The
  // error arises in its second line, though the call comes from the first line of BeforeAction.
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, u"function helper() {\r\n  return missing + 1;\r\n}", error));
  const auto errors = action->ErrorTexts();
  ASSERT_EQ(errors.size(), 3u);
  // The location belongs to the script where the error arose, not to its caller, and its lines are
  // counted from that script's own start.
  EXPECT_EQ(errors[2], u"In Project Global Script, Line: 2");
}

TEST_F(JavaScriptEngineTest, ASyntaxErrorIsReportedWithItsLine) {
  int line = 0, chr = 0;
  String message;
  EXPECT_TRUE(engine->CheckScriptSyntax(u"var a = 1;", line, chr, message, false));
  // Only the text is checked here, nothing is run. The first line is valid, so the reported line
  // has to be 2.
  EXPECT_FALSE(engine->CheckScriptSyntax(u"var a = 1;\nvar = ;", line, chr, message, false));
  EXPECT_EQ(line, 2);
  EXPECT_EQ(chr, 0);  // duktape gives no column
  EXPECT_FALSE(message.empty());
}

TEST_F(JavaScriptEngineTest, TheSecondScriptOfABindingStillSeesTheVariablesObject) {
  action->AddVariable(u"N", btInteger, u"1");
  action->AddScript(u"BeforeAction", u"ZBVars.N = ZBVars.N + 1;")->AddParam(u"Action", ptConst);
  // Gives 20 only if both scripts reach the variable, in this order: 1 + 1 is 2, and 2 * 10 is 20.
  action->AddScript(u"AfterAction", u"ZBVars.N = ZBVars.N * 10;")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  ASSERT_TRUE(engine->ExecuteScript(u"AfterAction", r, String(), error)) << ToUTF8(error);
  EXPECT_EQ(action->variables->GetVariableValue(u"N").AsInteger(), 20);
}

TEST_F(JavaScriptEngineTest, UseUnitPullsInAnotherFile) {
  namespace fs = std::filesystem;
  // The process ID in the name keeps test runs going on at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("taskelo_useunit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path bom = dir / "lib_bom.js";
  const fs::path plain = dir / "lib plain.js";
  {
    std::ofstream f(bom, std::ios::binary);
    // Starts with the UTF-8 byte order mark. The literal is split after it because the f of
    // function is a hexadecimal digit and would be read as part of the escape before it.
    f << "\xEF\xBB\xBF" << "function twice(x) { return 2 * x; }\r\n";
  }
  {
    std::ofstream f(plain, std::ios::binary);
    // The e is added in JavaScript, not written after the bytes, for the same reason: it would be
    // taken as a further hexadecimal digit.
    f << "function greet() { return 'gr\xC3\xBC\xC3\x9F' + 'e'; }\n";  // UTF-8 without a mark
  }
  action->AddVariable(u"Out", btString, u"");
  // The fake action replaces this text in include lines, so the scripts can name the directory
  // without knowing it.
  action->expansions.emplace_back(u"%LIBDIR%", FromUTF8(dir.string()));
  // The first file name stands bare; the second contains a space and is quoted.
  action->AddScript(u"BeforeAction",
                    u"//USEUNIT %LIBDIR%/lib_bom.js\r\n//USEUNIT \"%LIBDIR%/lib plain.js\"\r\n"
                    u"ZBVars.Out = greet() + twice(21);")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  // Joins the results of both files: the word with two non-ASCII letters, read correctly without a
  // mark, and 2 * 21.
  EXPECT_EQ(action->variables->GetVariableValue(u"Out").AsString(), u"gr\u00FC\u00DFe42");
  fs::remove_all(dir);
}

TEST_F(JavaScriptEngineTest, AMissingIncludeFileFailsTheScript) {
  action->AddScript(u"BeforeAction", u"//USEUNIT /no/such/dir/lib.js\r\nvar a = 1;")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  // A missing include is an error of the whole script, even though the rest of the text would run
  // without it.
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  EXPECT_EQ(error, u"Unabled to load file : /no/such/dir/lib.js");
}

TEST_F(JavaScriptEngineTest, AnEndlessLoopIsInterruptedFromAnotherThread) {
  // The loop has no exit of its own, so the test ends only if the interrupt reaches the running
  // engine.
  action->AddScript(u"BeforeAction", u"while (true) { }")->AddParam(u"Action", ptConst);
  String error;
  const bool ok = test_support::ExecuteInterrupted(engine, error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, u"Script execution interrupted.");
  // An interrupted engine is not pooled again.
  EXPECT_FALSE(engine->GetCanCache());
}

// Every script starts from the same globals, whatever the one before it did to its own: its
// declarations and assignments are gone, the objects the engine names (the variables object) are
// there again as they were, also after a script overwrote or deleted one, and the global object
// is the one "this" and globalThis name. An engine back from the pool names nothing of the
// action it served.
TEST_F(JavaScriptEngineTest, EachScriptStartsFromTheSameGlobals) {
  action->AddVariable(u"N", btInteger, u"1");
  action->AddVariable(u"Seen", btString, u"");
  // Leaves a declared variable, an undeclared one and a function behind, then overwrites one name
  // of the variables object, deletes another and replaces a built-in.
  action->AddScript(u"BeforeAction",
                    u"var declared = 1; assigned = 2; function helper() { return 3; }\r\n"
                    u"ZBVars = 'overwritten'; delete QXVariables; Math = 5;")
      ->AddParam(u"Action", ptConst);
  // Looks for each of those traces. The last item asks whether the global object still lists the
  // declared name, which typeof alone would not show.
  action->AddScript(u"AfterAction",
                    u"QXVars.Seen = [typeof declared, typeof assigned, typeof helper, typeof ZBVars.N,\r\n"
                    u"  typeof QXVariables, typeof Math.max, globalThis === this,\r\n"
                    u"  Object.keys(this).indexOf('declared')].join(' ');")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  // The second round shows that the script doing the damage can itself run again on the restored
  // globals.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
    ASSERT_TRUE(engine->ExecuteScript(u"AfterAction", r, String(), error)) << ToUTF8(error);
    EXPECT_EQ(action->variables->GetVariableValue(u"Seen").AsString(),
              u"undefined undefined undefined number function function true -1");
  }
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
  // Kept only to compare addresses. The test lets go of its own reference before it borrows, so a
  // match means the pool handed the same engine out again.
  auto first = engine.get();
  engine.reset();
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  ASSERT_EQ(engine.get(), first);
  // No action is bound yet: the variables object has to be gone, while the built-in that was
  // overwritten is back.
  EXPECT_TRUE(engine->EvaluateScript(u"Check", u"typeof ZBVars == 'undefined' && typeof Math.max == 'function'",
                                     u"JavaScript"));
  engine->SetAction(action);
}

TEST_F(JavaScriptEngineTest, ThePoolHandsOutACleanEngineAfterAFailedScript) {
  // The global is assigned before the exception, so the failed script has something to leave
  // behind.
  action->AddScript(u"BeforeAction", u"leaked = 5;\r\nthrow new Error('boom');")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  EXPECT_NE(error.find(u"boom"), String::npos);
  auto first = engine.get();
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
  engine.reset();
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  EXPECT_EQ(engine.get(), first);  // the same engine, reused
  // Releasing the engine has to drop its action as well, or the next borrower would work on
  // someone else's.
  EXPECT_FALSE(engine->GetAction());
  engine->SetAction(action);
  EXPECT_TRUE(engine->EvaluateScript(u"Check", u"typeof leaked == 'undefined'", u"JavaScript"));
}

TEST(JavaScriptEngineNoAction, EvaluateNeedsAnAction) {
  test_support::EnsureScriptingReady();
  IZBActionScriptEnginePtr engine;
  // The language name is found in lower case too.
  TCoreScripting::Provider()->AllocateEngine(u"javascript", false, engine);
  try {
    // Evaluate takes its text from the bound action by script name, so it cannot work without one.
    // EvaluateScript below gets the text itself and needs no action.
    engine->Evaluate(u"Condition");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No Action set in TZBActiveScriptEngine.Evaluate");
  }
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"1 + 1 == 2", u"JavaScript"));
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

TEST(ScriptLanguages, VBScriptHasNoEngine) {
  test_support::EnsureScriptingReady();
  IZBActionScriptEnginePtr engine;
  // These languages are known but have no engine; the message differs from the one for a language
  // nobody registered, tested below with Cobol.
  for (const char16_t* lang : {u"VBScript", u"PowerShell"}) {
    try {
      TCoreScripting::Provider()->AllocateEngine(lang, false, engine);
      FAIL() << "an engine for " << ToUTF8(lang);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), String(u"No script engine available for language : ") + lang);
    }
  }
  try {
    TCoreScripting::Provider()->AllocateEngine(u"Cobol", false, engine);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No script engine registered for language : Cobol");
  }
}

TEST(ScriptLanguages, HeadersFootersAndComments) {
  test_support::EnsureScriptingReady();
  auto helper = TCoreScripting::Helper();
  const std::vector<String> names{u"Action", u"Result"};
  // One flag for each name in the same position: Action is passed by value, Result by reference.
  const std::vector<bool> byRef{false, true};
  EXPECT_EQ(helper->GetScriptHeader(u"vbscript", u"N", names, byRef, true), u"Sub N(Action, Result)");
  EXPECT_EQ(helper->GetScriptFooter(u"VBScript"), u"End Sub");
  // In JavaScript the by-reference parameter appears with an underscore added, while VBScript
  // keeps the name as it is.
  EXPECT_EQ(helper->GetScriptHeader(u"JavaScript", u"N", names, byRef, true), u"function N(Action, Result_) {");
  EXPECT_EQ(helper->GetScriptFooter(u"JavaScript"), u"};");
  // PowerShell gets a line describing the parameters instead of a function header.
  EXPECT_EQ(helper->GetScriptHeader(u"PowerShell", u"N", names, byRef, false), u"Parameters : $Action, $Result");
  // An unknown language gives an empty footer and not an exception, unlike allocating an engine
  // for it.
  EXPECT_EQ(helper->GetScriptFooter(u"Cobol"), u"");
  EXPECT_EQ(ActiveVBScriptEngineClass().GetCommentToken(), u"'");
  EXPECT_EQ(ActiveJavaScriptEngineClass().GetCommentToken(), u"//");
  // An entry may carry a value after the equals sign; only the name goes into the header, so A=1
  // and B become A, B.
  TStringList params{u"A=1", u"B"};
  EXPECT_EQ(ActiveVBScriptEngineClass().GetActionDefScriptFunctionHeader(u"Run", u"My", params), u"Function MyRun(A, B)");
  EXPECT_EQ(ActiveJavaScriptEngineClass().GetActionDefScriptProcHeader(u"Run", u"My", params), u"function MyRun(A, B) {");
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// What a script sees of objects: members ignoring case, the default member, constants.
class JavaScriptObjectsTest : public JavaScriptEngineTest {};

// Records the values a script hands to a native object.
class TRecorder : public TZBInterfacedDispatchWrapper, public virtual IDispatchMemberInfo {
 public:
  // Tells the engine that Take is to be called and that Value is to be read as a plain value.
  TDispMemberKind GetMemberKind(int id) override { return id == 1 ? TDispMemberKind::Method : TDispMemberKind::Property; }
  std::vector<Variant> seen;

 protected:
  // Compares without case, so scripts may write take or VALUE; -1 marks a name the object does not
  // have.
  int GetIDOfName(const String& name) override {
    if (SameText(name, u"Take")) return 1;
    if (SameText(name, u"Value")) return 2;
    return -1;
  }
  bool InvokeMethodOrGet(int id, Variant& result, int, std::vector<Variant>& args) override {
    // Only Take records its arguments. It answers the number of values collected so far over all
    // calls, which lets a script check what arrived; Value is fixed at 12.
    if (id == 1) seen.insert(seen.end(), args.begin(), args.end());
    result = Variant(id == 2 ? 12 : static_cast<int>(seen.size()));
    return true;
  }
};

TEST_F(JavaScriptObjectsTest, ObjectsFoldCaseAndIndexByTheirDefaultMember) {
  // Needed before the list is wrapped, so that its members are known to the registry.
  RegisterWrappers();
  auto list = std::make_shared<TScriptStrings>(TStringList{u"x=1", u"y=2"});
  engine->AddItem(u"List", TDispatchWrapperRegistry::GetDispatchWrapper(list, true), false);
  action->AddVariable(u"Out", btString, u"");
  action->AddScript(u"BeforeAction",
                    u"List.add('z=3');\r\n"
                    u"ZBVars.Out = List(0) + '|' + List.values('y') + '|' + List.COUNT + '|' + List.strings(2);")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  // List(0) goes through the default member and gives the first line, x=1. The value of y is 2,
  // the count is 3 after the add, and the line at index 2 is the one just added.
  EXPECT_EQ(action->variables->GetVariableValue(u"Out").AsString(), u"x=1|2|3|z=3");
}

TEST_F(JavaScriptObjectsTest, NumbersPassAsIntegersWithin32Bits) {
  auto rec = std::make_shared<TRecorder>();
  engine->AddItem(u"Rec", rec, false);
  // Shows the border between the types: 7 and -1 are whole and fit 32 bits, 2.5 is not whole, and
  // 4294967296 is 2 to the power of 32 and too large, so it passes as a double.
  ASSERT_TRUE(engine->EvaluateScript(u"X", u"Rec.take(7, 2.5, 4294967296, -1) == 4", u"JavaScript"));
  ASSERT_EQ(rec->seen.size(), 4u);
  EXPECT_EQ(rec->seen[0].VarType(), varInteger);
  EXPECT_EQ(rec->seen[1].VarType(), varDouble);
  EXPECT_EQ(rec->seen[2].VarType(), varDouble);
  EXPECT_EQ(rec->seen[3].VarType(), varInteger);
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"Rec.VALUE == 12", u"JavaScript"));
}

// The objects given to an engine between two scripts are those the next script sees: one added,
// one put under a name in place of another, one taken away; the scripts in between keep them.
TEST_F(JavaScriptObjectsTest, ObjectsGivenBetweenScriptsAreTheOnesTheNextSees) {
  auto first = std::make_shared<TRecorder>();
  auto second = std::make_shared<TRecorder>();
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"typeof Rec == 'undefined'", u"JavaScript"));
  engine->AddItem(u"Rec", first, false);
  // Runs twice to show that an added object stays for later scripts, not just for the next one.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(engine->EvaluateScript(u"X", u"Rec.take(1) >= 1", u"JavaScript"));
  EXPECT_EQ(first->seen.size(), 2u);
  // Puts another object under the same name. From here the first recorder has to stay at two
  // values and the second takes all new ones.
  engine->AddItem(u"Rec", second, false);
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"Rec.take(1, 2) == 2", u"JavaScript"));
  EXPECT_EQ(first->seen.size(), 2u);
  EXPECT_EQ(second->seen.size(), 2u);
  // Unbinding and binding the action takes the variables object away and brings it back, but
  // leaves items added by hand: the recorder with two values answers 3 after one more. Native
  // objects answer typeof with function, because they can be called.
  engine->SetAction(nullptr);
  engine->SetAction(action);
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"typeof ZBVars == 'function' && Rec.take(3) == 3", u"JavaScript"));
}

TEST_F(JavaScriptObjectsTest, UnknownMembersAreScriptErrors) {
  auto rec = std::make_shared<TRecorder>();
  engine->AddItem(u"Rec", rec, false);
  try {
    // The member name in the error keeps the script's spelling.
    engine->EvaluateScript(u"X", u"Rec.Missing == 1", u"JavaScript");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"Object doesn't support this property or method: Missing"), String::npos)
        << ToUTF8(e.Message());
  }
}

TEST_F(JavaScriptObjectsTest, ConstantsAsGlobalNamesAndAsMembersOfQXConstants) {
  CoreScriptingService()->RegisterConstant(u"jsAlpha", Variant(5));
  // As a bare name the constant is used in its registered spelling; as a member of the constants
  // object any spelling works.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"jsAlpha == 5 && QXConstants.JSALPHA == 5 && QXConstants.jsalpha == 5",
                                     u"JavaScript"));
  // Another spelling of a bare name is found through the constants object.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"JSALPHA == 5", u"JavaScript"));
  // A constant registered later is seen by the next borrowing of an engine.
  CoreScriptingService()->RegisterConstant(u"jsBeta", Variant(u"b"));
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  EXPECT_TRUE(engine->EvaluateScript(u"Y", u"jsBeta == 'b' && jsAlpha == 5", u"JavaScript"));
}

// A session that reopens with the items its engine holds (the control closes and opens it again
// for another text) must not miss what the registry gained since the last script: a constant, a
// global object.
TEST_F(JavaScriptObjectsTest, ConstantsAndGlobalObjectsRegisteredBetweenScriptsAreSeenByTheNext) {
  action->AddVariable(u"Out", btString, u"");
  // typeof makes no error of an unknown name, so the same text can run before and after the
  // registrations.
  action->AddScript(u"BeforeAction", u"ZBVars.Out = typeof jsGamma + ',' + typeof jsLate;");
  auto run = [&] {
    Variant r;
    String error;
    EXPECT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
    return action->variables->GetVariableValue(u"Out").AsString();
  };
  // Alternates between two texts so that the session is closed and opened again with unchanged
  // items, and does so twice to get past the first opening.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run(), u"undefined,undefined");
    EXPECT_TRUE(engine->EvaluateScript(u"X", u"typeof jsGamma == 'undefined'", u"JavaScript"));
  }
  CoreScriptingService()->RegisterConstant(u"jsGamma", Variant(3));
  // Only the constant has been added so far; the global object still has to be unknown.
  EXPECT_EQ(run(), u"number,undefined");
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"jsGamma == 3 && typeof jsLate == 'undefined'", u"JavaScript"));
  TDispatchWrapperRegistry::RegisterGlobalObject(u"jsLate", std::make_shared<TRecorder>());
  EXPECT_EQ(run(), u"number,function");
  // The object registered last is usable and not just known by name, and the earlier constant is
  // still there.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"jsLate.Value == 12 && jsGamma == 3", u"JavaScript"));
}

// Native objects that say what their members are: a property is a value and may also be called,
// in one script and after a comment or a string that calls it; a method is handed out as a
// callable; an index is an item.
TEST_F(JavaScriptObjectsTest, MembersAsTheirObjectDescribesThem) {
  auto files = std::make_shared<TZBTriggerFiles>();
  // Three files that differ only in name, so each result shows which item was read.
  for (const char16_t* name : {u"a", u"b", u"c"}) files->Add(name, u"1", u"ann", u"Modified", u"c");
  engine->AddItem(u"TF", files, false);
  action->AddVariable(u"Out", btString, u"");
  // The method is taken off the object in two ways, as TF.Item and TF['Item'], and still has to
  // work on TF when called alone. The comment and the string contain text that looks like a call
  // of Count; neither may turn the property into a function. The last item joins a method that was
  // not called with a string, and that has to give the method's result.
  action->AddScript(u"BeforeAction",
                    u"// TF.Count() works too\r\n"
                    u"var a = TF.Count(), names = '', f = TF.Item, g = TF['Item'];\r\n"
                    u"for (i = 0; i < TF.Count; i++) names += TF.Item(i).FileName;\r\n"
                    u"ZBVars.Out = [a, TF.Count === 3, typeof TF.Count, names, f(1).FileName, g(2).FileName(),\r\n"
                    u"              TF[0].FileName, TF.Item(0).ToString(), '.Count(',\r\n"
                    u"              TF.Item(1).ToString + ''].join(';');")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  EXPECT_EQ(action->variables->GetVariableValue(u"Out").AsString(),
            u"3;true;number;abc;b;c;a;a|Modified|ann|c;.Count(;b|Modified|ann|c");
  // The next script of the pooled engine reads the property as a value too.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"TF.Count === 3 && TF.count + 1 === 4", u"JavaScript"));
  // An index beyond the list reads nothing.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"TF[7] === undefined", u"JavaScript"));
}

// A script waiting in the global Sleep stops when it is interrupted, not when the sleep ends.
TEST_F(JavaScriptObjectsTest, AnInterruptEndsASleep) {
  RegisterScriptFunctions();
  // Sleeps for 60 seconds; the limit of 30 below lies far enough from both ends that a slow
  // machine does not matter.
  action->AddScript(u"BeforeAction", u"Sleep(60000);")->AddParam(u"Action", ptConst);
  String error;
  // A steady clock is not affected when the system time is changed during the test.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = test_support::ExecuteInterrupted(engine, error);
  // Ended by the stop, well before the sleep would have.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, u"Script execution interrupted.");
}

TEST_F(JavaScriptObjectsTest, AnExceptionInANativeMethodIsAScriptError) {
  class TBroken : public TZBInterfacedDispatchWrapper {
   protected:
    // Accepts every name, so that reading Thing gets as far as the throwing call.
    int GetIDOfName(const String&) override { return 1; }
    bool InvokeMethodOrGet(int, Variant&, int, std::vector<Variant>&) override { throw EListError(u"bad index"); }
  };
  engine->AddItem(u"Broken", std::make_shared<TBroken>(), false);
  action->AddScript(u"BeforeAction", u"var x = 1;\r\nBroken.Thing;")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  // The native exception comes back as an error of the script, with its own text kept and the
  // script's line added.
  EXPECT_NE(error.find(u"bad index"), String::npos) << ToUTF8(error);
  EXPECT_EQ(action->ErrorTexts().back(), u"Line: 2");
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST(JavaScriptHeap, AScriptOverTheMemoryCapFailsAndTheEngineGoesOn) {
  test_support::EnsureScriptingReady();
  // Caps the heap at 8 MiB, that is 8 times 2 to the power of 20 bytes. It has to be set before
  // the allocation, because the cap belongs to the heap created there.
  SetScriptHeapLimit(std::size_t(8) << 20);
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", true, engine);  // a new heap, with the cap
  auto action = std::make_shared<test_support::TFakeAction>();
  engine->SetAction(action);
  // The string doubles in each round, so after 23 rounds it would have 8388608 characters and
  // reach the cap by itself; the endless loop always ends in a failed allocation.
  action->AddScript(u"BeforeAction", u"var s = 'x';\r\nwhile (true) s = s + s;")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  // The wording is left open; only a report of some kind is required.
  EXPECT_FALSE(error.empty());
  // The failed allocation ends the script but not the heap, which still has room for a small one.
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"[1, 2, 3].length == 3", u"JavaScript"));
  // Restores the limit for the heaps created after this test.
  SetScriptHeapLimit(kDefaultScriptHeapLimit);
  TCoreScripting::Provider()->ReleaseEngine(engine, false);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// A package script of a function with the given parameters (name, direction, value).
IZBUserScriptDefPtr ScriptDef(const String& name, const String& code,
                              std::initializer_list<std::tuple<const char16_t*, TZBEventParamType, Variant>> params) {
  auto def = TCoreIoC::Resolve<IZBUserScriptDef>();
  def->SetName(name);
  def->SetScript(code);
  // Adds the parameters in the given order, which is also their order in the function's header;
  // the value is set on the parameter that AddParam returns.
  for (const auto& [param, direction, value] : params) def->GetParams()->AddParam(param, direction)->SetValue(value);
  return def;
}

TEST_F(JavaScriptEngineTest, CustomActionScriptPassesByReference) {
  // Count goes in as 4, the common helper returns 4 * 10, and the assignment to Total comes back
  // through the in-out parameter. The function's own return value is separate and arrives in r.
  auto def = ScriptDef(u"OnRun", u"Total = helper(Count);\r\nreturn 'done';",
                       {{u"Count", ptIn, Variant(4)}, {u"Total", ptInOut, Variant(0)}});
  Variant r;
  ASSERT_TRUE(engine->ExecuteScript(def, r, false, u"function helper(n) { return n * 10; }", String()));
  EXPECT_EQ(def->GetParams()->FindParam(u"Total")->GetValue().AsInteger(), 40);
  EXPECT_EQ(r.AsString(), u"done");
}

TEST_F(JavaScriptEngineTest, CustomActionErrorsNameThePartThatFailed) {
  // The script's text, the two common scripts it runs with, and the place the error has to name.
  struct Case {
    const char16_t* code;
    const char16_t* actionCommon;
    const char16_t* packageCommon;
    const char16_t* location;
  } cases[] = {
      {u"var a = 1;\r\nmissing();", u"", u"", u"Line: 2"},
      {u"missing();", u"", u"", u"Line: 1"},
      // A block left open is reported at the end: the script's last line.
      {u"if (true) {\r\n  var a = 1;", u"", u"", u"Line: 2"},
      {u"return a();", u"function a() {\r\n  return nope();\r\n}", u"", u"In Action CommonScript, Line: 2"},
      {u"return b();", u"function a() { }", u"function b() {\r\n\r\n  return nope();\r\n}", u"In Package Common Script, Line: 3"},
  };
  // Twice: the second round runs the texts the first assembled.
  for (int round = 0; round < 2; ++round)
  for (const auto& c : cases) {
    // Messages add up on the action, so they are cleared to leave exactly the three of this run.
    action->messages.clear();
    auto def = ScriptDef(u"OnRun", c.code, {{u"Action", ptIn, Variant(1)}});
    Variant r;
    EXPECT_FALSE(engine->ExecuteScript(def, r, false, c.actionCommon, c.packageCommon));
    const auto errors = action->ErrorTexts();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], u"Error Executing script : OnRun");
    EXPECT_EQ(errors[2], c.location) << ToUTF8(c.code);
  }
}

// A package's events come back with the same texts for every program: each runs with the common
// scripts it is given now, and the files its include lines name are read again at every run.
TEST_F(JavaScriptEngineTest, RepeatedEventsRunWithTheirOwnCommonScriptsAndFreshIncludes) {
  auto def = ScriptDef(u"OnRun", u"return helper();", {{u"Action", ptIn, Variant(1)}});
  auto run = [&](const String& actionCommon) {
    Variant r;
    EXPECT_TRUE(engine->ExecuteScript(def, r, false, actionCommon, String()));
    // A run that failed leaves the result empty; it is then reported as a mismatch and not as a
    // conversion error.
    return r.IsEmpty() ? String() : r.AsString();
  };
  // The event's own text stays the same while the common script changes and then changes back, so
  // an assembled text may only be used again with the common script it was made from.
  EXPECT_EQ(run(u"function helper() { return 'one'; }"), u"one");
  EXPECT_EQ(run(u"function helper() { return 'two'; }"), u"two");
  EXPECT_EQ(run(u"function helper() { return 'one'; }"), u"one");

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("taskelo_useunit_again_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path lib = dir / "lib.js";
  action->expansions.emplace_back(u"%LIBDIR%", FromUTF8(dir.string()));
  // The include line stands in the common script, whose text stays the same while the file behind
  // it changes.
  const String common = u"//USEUNIT %LIBDIR%/lib.js\r\nfunction unused() { }";
  for (const char* value : {"first", "second"}) {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the script reads it.
    std::ofstream(lib, std::ios::binary) << "function helper() { return '" << value << "'; }\n";
    // The second pass has to give second, although the texts passed in are the same as in the
    // first.
    EXPECT_EQ(run(common), FromUTF8(value));
    EXPECT_EQ(run(u"function helper() { return 'other'; }"), u"other");  // another event between
  }
  fs::remove_all(dir);
}

TEST(CustomActionScripts, WithoutAnActionErrorsAreRaised) {
  test_support::EnsureScriptingReady();
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"JavaScript", false, engine);
  auto def = ScriptDef(u"OnRun", u"throw new Error('no');", {{u"Action", ptIn, Variant(1)}});
  Variant r;
  try {
    // With an action bound the failure would be logged there and the call would return false;
    // without one there is nowhere to log it, so it is thrown.
    engine->ExecuteScript(def, r, false, String(), String());
    FAIL();
  } catch (const Exception& e) {
    // The exception joins into one text what the action would get as separate messages: the
    // heading first, the line at the end.
    EXPECT_EQ(e.Message().rfind(u"Error Executing script : OnRun\r\n", 0), 0u) << ToUTF8(e.Message());
    EXPECT_NE(e.Message().find(u"\r\nLine: 1"), String::npos) << ToUTF8(e.Message());
  }
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
  // A standalone VBScript script has no text.
  TZBActiveScriptEngine vb(ActiveVBScriptEngineClass());
  auto standalone = ScriptDef(u"OnRun", u"x = 1", {});
  // A standalone script is not put into a function, and for VBScript asking for its text is
  // refused. The engine object is built directly because the provider has none to give for this
  // language.
  standalone->SetScriptType(TZBScriptType::stStandalone);
  try {
    vb.GetScriptText(standalone);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Wrong scripttype");
  }
  auto sub = ScriptDef(u"OnRun", u"x = 1", {{u"A", ptInOut, Variant()}});
  sub->SetScriptType(TZBScriptType::stProcedure);
  // A procedure becomes a Sub with its parameter in the header, the text unchanged between header
  // and footer, and the lines joined by CR LF.
  EXPECT_EQ(vb.GetScriptText(sub), u"Sub OnRun(A)\r\nx = 1\r\nEnd Sub");
}

}  // namespace
}  // namespace taskelo
