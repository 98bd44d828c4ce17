/*
 * Tests the pool that lends script engines, then small language helpers, the parser for include
 * lines, and the objects a script control offers to its scripts. The pool tests register engine
 * classes whose engines do nothing, borrow engines by language name and give them back; what
 * matters is which engine comes back and in what state. The last tests set handlers on a script
 * control and watch what reaches them.
 */
#include <gtest/gtest.h>

#include "core/scripting/host/script_site.h"
#include "core/scripting/script_engine.h"
#include "scripting_fakes.h"

namespace taskelo {
namespace {

// An engine class for the pool's own rules; its engines run nothing.
class TNullEngine : public TZBScriptEngine {
 public:
  using TZBScriptEngine::TZBScriptEngine;
  bool IsRunning() override { return false; }
  // Every run reports success at once, so the pool tests depend on lending alone and on no script
  // runtime.
  bool Evaluate(const String&) override { return true; }
  bool EvaluateScript(const String&, const String&, const String&) override { return true; }
  bool ExecuteScript(const String&, Variant&, const String&, String&) override { return true; }
  bool ExecuteScript(const IZBUserScriptDefPtr&, Variant&, bool, const String&, const String&) override { return true; }
  bool CheckScriptSyntax(const String&, int&, int&, String&, bool) override { return true; }
  void InterruptScript() override {}
  // Both hooks are empty, so the reset that a released engine shows below does not come from them.
  void EngineReleased() override {}
  void EngineAllocated() override {}
  void AddItem(const String&, const IDispatchPtr&, bool) override {}
};

class TNullClass : public TZBScriptEngineClass {
 public:
  // Language and caching are parameters, so one class can play both a pooled and an unpooled
  // language.
  TNullClass(const char16_t* language, bool cache) : language_(language), cache_(cache) {}
  String EngineLanguage() const override { return language_; }
  bool CanBeCached() const override { return cache_; }
  String GetScriptFooter() const override { return u"end " + language_; }
  String GetScriptFunctionFooter() const override { return {}; }
  String GetScriptHeader(const String& n, const std::vector<String>&, const std::vector<bool>&, bool) const override {
    return u"begin " + n;
  }
  String GetActionDefScriptProcHeader(const String&, const String&, const TStringList&) const override { return {}; }
  String GetActionDefScriptFunctionHeader(const String&, const String&, const TStringList&) const override { return {}; }
  String GetCommentToken() const override { return u"--"; }
  IZBActionScriptEnginePtr Create() const override { return std::make_shared<TNullEngine>(*this); }

 private:
  String language_;
  bool cache_;
};

class EnginePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::EnsureScriptingReady();  // the variables object every engine resolves
    pool.RegisterEngineClass(cached);
    pool.RegisterEngineClass(uncached);
  }
  IZBActionScriptEnginePtr Borrow(const String& lang) {
    IZBActionScriptEnginePtr e;
    pool.AllocateEngine(lang, false, e);
    return e;
  }
  // The pool keeps the address of a registered class, as FindEngineClass shows by returning it.
  // The classes are therefore declared before the pool: members are destroyed in reverse order, so
  // the pool goes first.
  TNullClass cached{u"Lua", true};
  TNullClass uncached{u"Tcl", false};
  TZBScriptEngineProvider pool;
};

TEST_F(EnginePoolTest, LanguagesMatchIgnoringCaseAndTheFirstClassStays) {
  TNullClass second{u"LUA", false};
  // The language differs from the first one only in case, so this registration changes nothing:
  // the lookup still finds the first class, and the list still has two entries.
  pool.RegisterEngineClass(second);
  EXPECT_EQ(pool.FindEngineClass(u"lua"), &cached);
  TStringList langs;
  pool.GetLanguages(langs);
  EXPECT_EQ(langs.Text(), u"Lua\r\nTcl\r\n");
}

TEST_F(EnginePoolTest, AtMostFourIdleEnginesAndDistinctBorrowings) {
  std::vector<IZBActionScriptEnginePtr> e;
  // All five are held at the same time, so none can be a reused one and the busy count reaches 5.
  for (int i = 0; i < 5; ++i) e.push_back(Borrow(u"lua"));
  EXPECT_NE(e[0], e[1]);
  EXPECT_EQ(pool.BusyCount(), 5u);
  // Released in the order they were borrowed: the first four fill the idle places, and the fifth
  // finds none left.
  for (auto& x : e) pool.ReleaseEngine(x, true);
  EXPECT_EQ(pool.FreeCount(), 4u);  // the fifth was dropped
  // Releasing leaves the caller's pointer set, so the engine can still be compared with the one
  // lent next.
  EXPECT_EQ(Borrow(u"LUA"), e[0]);  // first in, first out
}

TEST_F(EnginePoolTest, AnUncachedClassIsNeverPooled) {
  auto a = Borrow(u"Tcl");
  pool.ReleaseEngine(a, true);
  // Nothing was kept on release, so the next borrowing has to create a new engine.
  EXPECT_EQ(pool.FreeCount(), 0u);
  EXPECT_NE(Borrow(u"Tcl"), a);
}

TEST_F(EnginePoolTest, AReleasedEngineIsReset) {
  auto action = std::make_shared<test_support::TFakeAction>();
  auto e = Borrow(u"Lua");
  // Changes all the state that the checks after the release look at; without this, the defaults
  // would pass by themselves.
  e->SetAction(action);
  e->SetDisableDebugger(true);
  e->SetDisableVariables(true);
  // An engine can be found by its action while it is lent out. Another action finds none, and
  // after the release this one finds none either.
  EXPECT_EQ(pool.GetEngineForAction(action), e);
  EXPECT_FALSE(pool.GetEngineForAction(std::make_shared<test_support::TFakeAction>()));
  pool.ReleaseEngine(e, true);
  EXPECT_FALSE(e->GetAction());
  EXPECT_FALSE(e->GetDisableDebugger());
  EXPECT_FALSE(e->GetDisableVariables());
  EXPECT_FALSE(pool.GetEngineForAction(action));
}

TEST(ScriptHelpers, ParameterStringsAndLanguages) {
  // Each entry is cut to the name before its "=": "A=1" gives A. An entry with nothing before the
  // "=" is kept whole, so "=x" stays, as does B, which has no "=".
  EXPECT_EQ(GenerateParameterString(TStringList{u"A=1", u"=x", u"B"}, u", "), u"A, =x, B");
  EXPECT_TRUE(IsScriptLanguage(u"JavaScript", u"javascript"));
  // Only case is ignored; related language names are not treated as one.
  EXPECT_FALSE(IsScriptLanguage(u"JavaScript", u"JScript"));
}

// ---------------------------------------------------------------- include lines and site objects

TEST(UseUnitParser, WhichLinesIncludeWhat) {
  // The marker must stand at the very start of the line, in upper case, right after the comment
  // sign of the script's own language. A quoted name may contain spaces and may lack its closing
  // quote. An unquoted name ends at the first character that cannot belong to it: "my-lib.vbs"
  // gives only my, while a path keeps its colon, backslashes and underscore and loses the
  // semicolon.
  struct Case {
    const char16_t* language;
    const char16_t* line;
    std::vector<String> units;
  } cases[] = {
      {u"VBScript", u"'USEUNIT lib.vbs", {u"lib.vbs"}},
      {u"JavaScript", u"'USEUNIT lib.vbs", {}},
      {u"JavaScript", u"//USEUNIT lib.js", {u"lib.js"}},
      {u"VBScript", u"'USEUNIT \"My Lib.vbs\"", {u"My Lib.vbs"}},
      {u"VBScript", u"'USEUNIT \"Open.vbs", {u"Open.vbs"}},
      {u"VBScript", u"'USEUNIT my-lib.vbs", {u"my"}},
      {u"VBScript", u"  'USEUNIT lib.vbs", {}},
      {u"VBScript", u"'useunit lib.vbs", {}},
      {u"JavaScript", u"//USEUNIT C:\\dir\\a_b.js;", {u"C:\\dir\\a_b.js"}},
  };
  for (const auto& c : cases) {
    // The line is placed between two ordinary ones, so the parser must look past the first line
    // and take nothing from its neighbours.
    TStringList script{u"x = 1", c.line, u"y = 2"};
    TStringList units;
    TUseUnitParser(script, c.language).GetUsedUnits(units);
    EXPECT_EQ(units.ToVector(), c.units) << ToUTF8(c.line);
  }
  EXPECT_EQ(TUseUnitParser::GetComment(u"VBSCRIPT"), u"'");
  EXPECT_EQ(TUseUnitParser::GetComment(u"JavaScript"), u"//");
}

TEST(SiteObjects, ConstantsObjectAnswers) {
  TConstantsWrapper constants({{u"Alpha", Variant(1)}, {u"Beta", Variant(u"b")}});
  std::vector<int> ids;
  ASSERT_EQ(constants.DispGetIDsOfNames({u"ALPHA"}, ids), S_OK);
  // The number itself is left open; what counts is that both spellings get the same one.
  const int alpha = ids[0];
  ASSERT_EQ(constants.DispGetIDsOfNames({u"alpha"}, ids), S_OK);
  EXPECT_EQ(ids[0], alpha);
  // One unknown name fails the whole request, and a request without names is an invalid argument.
  EXPECT_EQ(constants.DispGetIDsOfNames({u"Alpha", u"Arg"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(constants.DispGetIDsOfNames({}, ids), E_INVALIDARG);
  TDispParams p;
  Variant r;
  ASSERT_EQ(constants.DispInvoke(alpha, DISPATCH_PROPERTYGET, p, r, nullptr), S_OK);
  EXPECT_EQ(r.AsInteger(), 1);
  // Constants can be read but not assigned: the same number that was just read is refused for a
  // write.
  EXPECT_EQ(constants.DispInvoke(alpha, DISPATCH_PROPERTYPUT, p, r, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(SiteObjects, AssigningAScriptVariableWithoutAHandlerIsMemberNotFound) {
  TKeldraActiveScriptingEngine control;
  // The handler decides which names exist: x gets 5, and -1 means unknown, which the wrapper turns
  // into DISP_E_UNKNOWNNAME for y.
  control.OnGetUserVarID = [](const String& n, int& id) { id = SameText(n, u"x") ? 5 : -1; };
  // The wrapper asks the control on each lookup, so the control must outlive it.
  TUserVarWrapper vars(&control);
  std::vector<int> ids;
  ASSERT_EQ(vars.DispGetIDsOfNames({u"x"}, ids), S_OK);
  // The name resolves, but only the lookup handler is set, so the assignment has nobody to take
  // it.
  TDispParams p{{Variant(1)}, 0};
  Variant r;
  EXPECT_EQ(vars.DispInvoke(ids[0], DISPATCH_PROPERTYPUT, p, r, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(vars.DispGetIDsOfNames({u"y"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(control.GetLanguage(), u"JavaScript");  // a fresh control
}

TEST(SiteObjects, CallingAnUndefinedFunctionCallsNothing) {
  TKeldraActiveScriptingEngine control;
  int errors = 0;
  control.OnError = [&](TKeldraActiveScriptingEngine&, const TScriptError&, int, int, bool&) { ++errors; };
  // Defines f only, so the call to g below finds no function.
  control.SetScriptText(u"function f() { return 1; }");
  Variant r;
  control.CallNoParamsMethod(u"g", r);
  // Empty means that nothing was called, while the failed expression below gives Null.
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(control.GetRunFailed());
  control.Evaluate(u"1 +", r);  // an invalid expression: Null, and the handler hears of it
  EXPECT_TRUE(r.IsNull());
  // The count was still 0 after the call to g, so this one error comes from the expression.
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace taskelo
