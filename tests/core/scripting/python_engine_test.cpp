#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base/exceptions.h"
#include "core/scripting/action_script_engine.h"
#include "core/scripting/core_scripting_service.h"
#include "core/project/trigger_files.h"
#include "core/scripting/python_script_engine.h"
#include "core/scripting/global_script_functions.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

using test_support::TFakeAction;
using test_support::TFakeScript;

void EnsurePythonReady() {
  test_support::EnsureScriptingReady();
  ZBRegister(false);
}

class PythonEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsurePythonReady();
    action = std::make_shared<TFakeAction>();
    TCoreScripting::Provider()->AllocateEngine(u"python", false, engine);
    engine->SetAction(action);
  }
  void TearDown() override {
    if (engine) TCoreScripting::Provider()->ReleaseEngine(engine, true);
  }
  std::shared_ptr<TFakeScript> AddScript(const String& name, const String& text) {
    return action->AddScript(name, text, u"Python");
  }
  // Runs the event, then gives the engine back and takes another, as the next action does.
  void RunThenRenewEngine(const String& event) {
    Variant r;
    String error;
    ASSERT_TRUE(engine->ExecuteScript(event, r, String(), error)) << ToUTF8(error);
    TCoreScripting::Provider()->ReleaseEngine(engine, true);
    TCoreScripting::Provider()->AllocateEngine(u"Python", false, engine);
    engine->SetAction(action);
  }
  std::vector<String> InfoTexts() {
    std::lock_guard<std::mutex> g(action->lock);
    std::vector<String> out;
    for (const auto& [t, tag] : action->messages)
      if (tag == Information) out.push_back(t);
    return out;
  }

  std::shared_ptr<TFakeAction> action;
  IZBActionScriptEnginePtr engine;
};

TEST_F(PythonEngineTest, ConditionReadsVariablesIgnoringTheCaseOfTheirNames) {
  action->AddVariable(u"Count", btInteger, u"3");
  action->AddVariable(u"Name", btString, u"alpha");
  AddScript(u"Condition", u"ZBVars.count == 3 and QXVariables.NAME == 'alpha'");
  EXPECT_TRUE(engine->Evaluate(u"Condition"));
  action->scripts[0]->SetText(u"ZBVariables.Count > 3");
  EXPECT_FALSE(engine->Evaluate(u"Condition"));
}

TEST_F(PythonEngineTest, ActionScriptSetsVariablesAndWritesLines) {
  action->AddVariable(u"Count", btInteger, u"3");
  action->AddVariable(u"Label", btString, u"");
  AddScript(u"BeforeAction",
            u"n = ZBVars.COUNT + 4\r\nif n > 5:\r\n    ZBVars.count = n\r\nQXVars.label = 'n=%d' % ZBVars.Count\r\n"
            u"print('done', Action)")
      ->AddParam(u"Action", ptConst, Variant(7));
  Variant result;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", result, String(), error)) << ToUTF8(error);
  EXPECT_EQ(action->variables->GetVariableValue(u"Count").AsInteger(), 7);
  EXPECT_EQ(action->variables->GetVariableValue(u"Label").AsString(), u"n=7");
  EXPECT_EQ(InfoTexts(), std::vector<String>{u"done 7"});
}

// Output reaches the log a line at a time, without its line end; a last line the script did not
// end comes when the run ends, in both of the run's parts (the text's top level and the event).
TEST_F(PythonEngineTest, OutputLinesAndAnUnendedLastLine) {
  AddScript(u"BeforeAction",
            u"import sys\r\nsys.stdout.write('one\\r\\ntw')\r\nsys.stderr.write('o\\nthree')\r\nprint('!', end='')")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, u"print('global', end='')", error)) << ToUTF8(error);
  EXPECT_EQ(InfoTexts(), (std::vector<String>{u"global", u"one", u"two", u"three!"}));
}

TEST_F(PythonEngineTest, EachRunStartsWithFreshGlobals) {
  AddScript(u"BeforeAction", u"global leaked\r\nleaked = 5")->AddParam(u"Action", ptConst);
  RunThenRenewEngine(u"BeforeAction");
  EXPECT_TRUE(engine->EvaluateScript(u"Check", u"'leaked' not in globals()", u"Python"));
}

// A text that runs again (a package event, a condition) is compiled once per process: the second
// session runs the code object the first one ran, and still starts from fresh globals.
TEST_F(PythonEngineTest, ATextRunAgainIsCompiledOnce) {
  AddScript(u"BeforeAction",
            u"import sys\r\ndef inner():\r\n    pass\r\n"
            u"sys.__dict__.setdefault('taskelo_compiled_once', []).append(inner.__code__)\r\n"
            u"assert 'seen' not in globals()\r\nglobal seen\r\nseen = 1")
      ->AddParam(u"Action", ptConst);
  RunThenRenewEngine(u"BeforeAction");
  RunThenRenewEngine(u"BeforeAction");
  EXPECT_TRUE(engine->EvaluateScript(
      u"Check", u"__import__('sys').taskelo_compiled_once[-1] is __import__('sys').taskelo_compiled_once[-2]",
      u"Python"));
}

// With bare variable names allowed, a variable the script names on its own is a global from the
// start; a name the script only writes after a "." is an attribute and is not looked up as one.
TEST_F(PythonEngineTest, BareNamesBecomeGlobalsAttributeNamesDoNot) {
  action->AddVariable(u"Total", btInteger, u"5");
  action->AddVariable(u"Label", btString, u"x");
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(true);
  engine->EngineAllocated();
  AddScript(u"BeforeAction",
            u"assert Total == 5\r\nassert ZBVars.Label == 'x'\r\n"
            u"assert 'Lab' + 'el' not in globals(), 'an attribute name became a global'")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  const bool ok = engine->ExecuteScript(u"BeforeAction", r, String(), error);
  TZBActiveScriptEngine::SetAddVariablesToGlobalScope(false);
  EXPECT_TRUE(ok) << ToUTF8(error);
}

TEST_F(PythonEngineTest, ARuntimeErrorReportsItsTypeMessageAndLine) {
  // The line is the author's: the procedure header before the script's first line is not counted.
  AddScript(u"BeforeAction", u"a = 1\r\nb = 2\r\nno_such_function()")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  EXPECT_EQ(error, u"Python runtime error\r\nNameError: name 'no_such_function' is not defined");
  const auto errors = action->ErrorTexts();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], u"Error Executing script : BeforeAction");
  EXPECT_EQ(errors[2], u"Line: 3");
}

TEST_F(PythonEngineTest, ASyntaxErrorIsReportedWithItsLine) {
  int line = 0, chr = 0;
  String message;
  EXPECT_TRUE(engine->CheckScriptSyntax(u"a = 1\nif a:\n    a = 2", line, chr, message, false));
  EXPECT_FALSE(engine->CheckScriptSyntax(u"a = 1\nb = (2 +\nc = 3 3", line, chr, message, false));
  EXPECT_EQ(line, 2);
  EXPECT_EQ(chr, 5);  // 1-based: the "(" left open
  EXPECT_FALSE(message.empty());
  // In an action script the line is the author's, the procedure's header not counted.
  AddScript(u"BeforeAction", u"a = 1\r\nb = = 2")->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, String(), error));
  EXPECT_EQ(error.rfind(u"Python compilation error\r\n", 0), 0u) << ToUTF8(error);
  const auto errors = action->ErrorTexts();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].rfind(u"Line: 2", 0), 0u) << ToUTF8(errors[2]);
}

TEST_F(PythonEngineTest, UnknownMemberOfANativeObjectIsAScriptError) {
  AddScript(u"Condition", u"ZBVars.NoSuchVariable == 1");
  try {
    engine->Evaluate(u"Condition");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind(u"Error In Expression:\r\n", 0), 0u) << ToUTF8(e.Message());
    EXPECT_NE(e.Message().find(u"NoSuchVariable"), String::npos);
  }
}

TEST_F(PythonEngineTest, AnEndlessLoopIsInterruptedFromAnotherThread) {
  // "except Exception" must not swallow the interrupt.
  AddScript(u"BeforeAction", u"while True:\r\n    try:\r\n        pass\r\n    except Exception:\r\n        pass")
      ->AddParam(u"Action", ptConst);
  String error;
  const bool ok = test_support::ExecuteInterrupted(engine, error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, u"Script execution interrupted.");
  EXPECT_FALSE(engine->GetCanCache());
}

// The body of a procedure is indented by logical line: the lines of a string literal keep their
// text, a "def" line inside one included; a body's own function keeps its indentation.
TEST_F(PythonEngineTest, ABodyIsIndentedOutsideItsStringLiteralsOnly) {
  action->AddVariable(u"Out", btString, u"");
  AddScript(u"BeforeAction",
            u"s = '''a\r\ndef x():\r\n    b'''\r\nt = f\"\"\"{1 + 1}\r\n  two\"\"\" + r'''\r\n\\\\'''\r\n"
            u"def local():\r\n    return '''in\r\n function'''\r\nZBVars.Out = repr(s + '|' + t + '|' + local())")
      ->AddParam(u"Action", ptConst);
  Variant r;
  String error;
  ASSERT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
  EXPECT_EQ(action->variables->GetVariableValue(u"Out").AsString(),
            u"'a\\ndef x():\\n    b|2\\n  two\\n\\\\\\\\|in\\n function'");
}

// Every error names the author's own line: on the first line of an event, with or without
// parameters, and in the project's global script after an event without parameters (whose first
// line the event's end line no longer swallows).
TEST_F(PythonEngineTest, ErrorsNameTheAuthorsLine) {
  struct TCase {
    const char16_t* script;
    bool withParams;
    const char16_t* global;
    const char16_t* location;
  } cases[] = {
      {u"no_such_name", true, u"", u"Line: 1"},
      {u"x = (", true, u"", u"Line: 1"},
      {u"no_such_name", false, u"", u"Line : 1"},
      {u"helper()", false, u"def helper():\r\n    return missing", u"In Project Global Script, Line: 2"},
      {u"helper()", true, u"def helper():\r\n    return missing", u"In Project Global Script, Line: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.script));
    action->messages.clear();
    action->scripts.clear();
    auto s = AddScript(u"BeforeAction", c.script);
    if (c.withParams) s->AddParam(u"Action", ptConst);
    Variant r;
    String error;
    EXPECT_FALSE(engine->ExecuteScript(u"BeforeAction", r, c.global, error));
    const auto errors = action->ErrorTexts();
    ASSERT_GE(errors.size(), 3u) << ToUTF8(error);
    EXPECT_EQ(errors[2].rfind(c.location, 0), 0u) << ToUTF8(errors[2]);
  }
}

// A name that the text writes only at the start of a line is read as a global, also after a line
// that ends with a "." (a comment's full stop, a float): it is no attribute.
TEST_F(PythonEngineTest, AGlobalFunctionAtTheStartOfALineAfterADotResolves) {
  RegisterScriptFunctions();
  action->AddVariable(u"Out", btString, u"");
  const char16_t* cases[] = {
      u"found = []\r\n# Ask for the extension.\r\nExtractFileExt('a.b') == '.b' and found.append('ok')\r\n"
      u"ZBVars.Out = found[0]",
      u"found = [1.\r\n]\r\nExtractFileExt('a.b') == '.b' and found.append('ok')\r\nZBVars.Out = found[1]",
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(ToUTF8(text));
    action->scripts.clear();
    action->variables->SetVariableValue(u"Out", Variant(String()));
    AddScript(u"BeforeAction", text)->AddParam(u"Action", ptConst);
    Variant r;
    String error;
    EXPECT_TRUE(engine->ExecuteScript(u"BeforeAction", r, String(), error)) << ToUTF8(error);
    EXPECT_EQ(action->variables->GetVariableValue(u"Out").AsString(), u"ok");
  }
}

// A script waiting in time.sleep stops when it is interrupted, not when the sleep would end; a
// sleep of a thread the script started is the plain one.
TEST_F(PythonEngineTest, AnInterruptEndsASleep) {
  AddScript(u"BeforeAction", u"import time, threading\r\nthreading.Thread(target=time.sleep, args=(0.01,)).start()\r\n"
                             u"time.sleep(60)")
      ->AddParam(u"Action", ptConst);
  String error;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = test_support::ExecuteInterrupted(engine, error);
  // Ended by the stop, well before the sleep would have.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, u"Script execution interrupted.");
  // Out of a script, the sleep is the plain one and so are its errors.
  TCoreScripting::Provider()->ReleaseEngine(engine, false);
  TCoreScripting::Provider()->AllocateEngine(u"Python", false, engine);
  engine->SetAction(action);
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"__import__('time').sleep(0) is None", u"Python"));
  action->messages.clear();
  EXPECT_THROW(engine->EvaluateScript(u"X", u"__import__('time').sleep(-1)", u"Python"), Exception);
}

// Native objects that say what their members are: a property is a value and may be called, a
// method is handed out as a callable, an index is an item, len() and iteration go through Count.
TEST_F(PythonEngineTest, NativeMembersAsTheirObjectDescribesThem) {
  auto files = std::make_shared<TZBTriggerFiles>();
  for (const char16_t* name : {u"a", u"b"}) files->Add(name, u"1", u"ann", u"Modified", u"c");
  engine->AddItem(u"TF", files, false);
  EXPECT_TRUE(engine->EvaluateScript(
      u"X",
      u"TF.Count == 2 and TF.Count() == 2 and '%d' % TF.Count == '2' and getattr(TF, 'Item')(1).FileName == 'b' "
      u"and TF['Item'](0).FileName() == 'a' and TF[1].FileName == 'b' and len(TF) == 2 "
      u"and [f.FileName for f in TF] == ['a', 'b'] and bool(TF) and TF.Item(0).ToString() == 'a|Modified|ann|c'",
      u"Python"));
}

TEST(PythonParallelRuns, TwoRunsInParallelKeepTheirOutputApart) {
  EnsurePythonReady();
  constexpr int kLines = 2000;
  auto run = [](const String& tag, std::shared_ptr<TFakeAction> action, bool& ok) {
    IZBActionScriptEnginePtr engine;
    TCoreScripting::Provider()->AllocateEngine(u"Python", false, engine);
    engine->SetAction(action);
    action->AddScript(u"BeforeAction",
                      u"import sys\r\nfor i in range(" + IntToStr(kLines) + u"):\r\n    print('" + tag +
                          u"', i)\r\n    sys.stderr.write('" + tag + u" err\\n')",
                      u"Python")
        ->AddParam(u"Action", ptConst);
    Variant r;
    String error;
    ok = engine->ExecuteScript(u"BeforeAction", r, String(), error);
    TCoreScripting::Provider()->ReleaseEngine(engine, true);
  };
  auto a = std::make_shared<TFakeAction>();
  auto b = std::make_shared<TFakeAction>();
  bool okA = false, okB = false;
  std::thread ta(run, u"A", a, std::ref(okA));
  std::thread tb(run, u"B", b, std::ref(okB));
  ta.join();
  tb.join();
  ASSERT_TRUE(okA);
  ASSERT_TRUE(okB);
  for (const auto& [action, tag] : {std::pair{a, String(u"A")}, std::pair{b, String(u"B")}}) {
    int lines = 0;
    for (const auto& [text, level] : action->messages) {
      if (level != Information) continue;
      EXPECT_EQ(text.rfind(tag + u" ", 0), 0u) << ToUTF8(text);
      ++lines;
    }
    EXPECT_EQ(lines, 2 * kLines);
  }
}

TEST(PythonLanguage, HeaderFooterAndRegistration) {
  EnsurePythonReady();
  auto helper = TCoreScripting::Helper();
  EXPECT_EQ(helper->GetScriptHeader(u"Python", u"Main", {u"a", u"b"}, {false, true}, false), u"def Main(a, b):");
  EXPECT_EQ(PythonScriptEngineClass().GetCommentToken(), u"#");
  TStringList params{u"A=1", u"B"};
  EXPECT_EQ(PythonScriptEngineClass().GetActionDefScriptProcHeader(u"Run", u"My", params), u"def MyRun(A, B):");
  // PowerShell stays a language without an engine.
  IZBActionScriptEnginePtr engine;
  try {
    TCoreScripting::Provider()->AllocateEngine(u"PowerShell", false, engine);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No script engine available for language : PowerShell");
  }
}

TEST(PythonLanguage, NativeMethodsAndValuesCrossTheBridge) {
  EnsurePythonReady();
  auto action = std::make_shared<TFakeAction>();
  action->AddVariable(u"List", btString, u"");
  IZBActionScriptEnginePtr engine;
  TCoreScripting::Provider()->AllocateEngine(u"Python", false, engine);
  engine->SetAction(action);
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"ZBVars.getcount() == 1 and ZBVars.GetVariableByIndex(0) == 'List'",
                                     u"Python"));
  EXPECT_TRUE(engine->EvaluateScript(u"X", u"[1, 'a', None, 2.5] == [1, 'a', None, 2.5]", u"Python"));
  TCoreScripting::Provider()->ReleaseEngine(engine, true);
}

}  // namespace
}  // namespace taskelo
