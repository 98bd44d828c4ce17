// Script events: the script object, its parameters, merging scripts read from a file, and the
// default script texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "actions_fixture.h"
#include "core/actions/action_script.h"
#include "core/base/io/path.h"

namespace taskelo {
namespace {

using namespace test_support;

// Checks scripts at three levels: a bare script object with its parameter list, the scripts an
// action holds, and the provider that looks up default texts in an XML file. An action's standard
// events and the scripts added to it as child objects end up in one list, so several tests
// question the action both before and after that list is needed. Scripts are matched to events by
// name without regard to case, while the provider compares its names exactly. The DefaultScripts
// tests write, load and delete a file at one fixed temporary path, so they must not run at the
// same time.
TEST(ActionScript, BreakPointStoreSkipsWhatIsNotANumber) {
  TBuildScript s;
  s.SetBreakPointsStore(u"3,x,7");
  EXPECT_EQ(s.GetBreakPointCount(), 2);
  EXPECT_EQ(s.GetBreakPointsStore(), u"3,7");
  // The result is an index into the store. 7 is already there at index 1, so nothing is added,
  // while 9 is new and lands at index 2.
  EXPECT_EQ(s.AddBreakPoint(7), 1);
  EXPECT_EQ(s.AddBreakPoint(9), 2);
  // The argument is the stored number, not an index: the list 3,7,9 has no index 3, yet the entry
  // 3 goes.
  s.RemoveBreakPoint(3);
  EXPECT_EQ(s.GetBreakPointsStore(), u"7,9");
  s.SetBreakPointsStore(u"");
  EXPECT_EQ(s.GetBreakPointCount(), 0);
}

TEST(ActionScript, OneFinalLineBreakIsDropped) {
  TBuildScript s;
  s.SetScript(u"a\r\n\r\n");
  EXPECT_EQ(s.GetScript(), u"a\r\n");
  EXPECT_EQ(s.GetScriptLanguage(), u"JavaScript");
}

TEST(ActionScript, ParametersByIndexAndName) {
  TScriptParams p;
  p.AddParam(u"Action", ptConst);
  // This parameter is added without a type, so the check of GetParam(1) below shows that ptConst
  // is the default.
  p.Add()->SetName(u"Other");
  EXPECT_EQ(p.GetParamByName(u"ACTION"), p.GetParam(0));
  // With two parameters the valid indexes are 0 and 1. An index past either end answers null
  // instead of throwing.
  EXPECT_EQ(p.GetParam(2), nullptr);
  EXPECT_EQ(p.GetParam(-1), nullptr);
  EXPECT_EQ(p.GetParamByName(u"none"), nullptr);
  EXPECT_EQ(p.GetParam(1)->GetParamType(), ptConst);
  p.Delete(0);
  EXPECT_EQ(p.GetCount(), 1);
}

TEST(ActionScript, StandardEventsCarryTheirParameters) {
  auto a = NewAction<TTestSucceedAction>();
  auto after = a->GetScriptByName(u"AfterAction")->GetParams();
  ASSERT_EQ(after->GetCount(), 3);
  EXPECT_EQ(after->GetParam(1)->GetName(), u"ActionResult");
  EXPECT_EQ(after->GetParam(1)->GetParamType(), ptVar);
  EXPECT_EQ(after->GetParam(1)->GetParamTypeInfo(), nullptr);  // construction path: untyped
  EXPECT_EQ(after->GetParam(2)->GetParamTypeName(), u"Boolean");
  EXPECT_EQ(a->GetCondition()->GetParams()->GetCount(), 0);
  EXPECT_FALSE(a->ActionHasScript());
  // Text made only of spaces and line breaks counts as no condition.
  a->GetCondition()->SetScript(u"  \r\n ");
  EXPECT_FALSE(a->ActionHasCondition());
  a->GetCondition()->SetScript(u"true");
  EXPECT_TRUE(a->ActionHasCondition());
  // The condition is asked for separately: its text does not make ActionHasScript true.
  EXPECT_FALSE(a->ActionHasScript());
  a->SetDefaultScriptLang(u"VBScript");
  // Index 4 is OnRetry. The list was already made by the lookup above, so the new default language
  // also reaches events that exist.
  EXPECT_EQ(a->GetScript(4)->GetScriptLanguage(), u"VBScript");
}

// The standard events are made on first use, once, even when several threads ask at the same
// time; until then the action answers that it has no script.
TEST(ActionScript, EventsAreMadeOnceOnFirstUse) {
  auto a = NewAction<TTestSucceedAction>();
  EXPECT_FALSE(a->ActionHasScript());
  EXPECT_FALSE(a->ActionHasCondition());
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<IZBActionScriptPtr> seen(4);
  {
    std::vector<std::thread> threads;
    // The index is captured by value. By reference, a thread could read it after the loop had
    // moved on and write to the wrong element.
    for (std::size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = a->GetScriptByName(u"OnRetry"); });
    // Joining makes the results visible to this thread before they are read, and a std::thread
    // destroyed while still joinable ends the program.
    for (auto& t : threads) t.join();
  }
  ASSERT_NE(seen[0], nullptr);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  ASSERT_EQ(a->GetScriptCount(), 5);
  const char16_t* order[] = {u"Condition", u"BeforeAction", u"AfterAction", u"OnStatusMessage", u"OnRetry"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->GetScript(i)->GetName(), order[i]);
  // The lookup returns the object held in the list, not a copy, which is why the text set through
  // seen[0] below changes the action's answer.
  EXPECT_EQ(a->GetScript(4), seen[0]);
  seen[0]->SetScript(u"AllowRetry = false;");
  EXPECT_TRUE(a->ActionHasScript());
}

TEST(ActionScript, ALoadedScriptInAnotherCaseReplacesTheEvent) {
  auto a = NewAction<TTestSucceedAction>();
  auto loaded = CreateScriptObject();
  // Differs from the standard event only in case, so the count stays at five and the event's own
  // spelling is what the name reads afterwards.
  loaded->SetName(u"beforeaction");
  loaded->SetScript(u"SkipAction = true;");
  a->AddChildObject(loaded);
  EXPECT_EQ(a->GetScriptCount(), 5);
  auto script = a->GetScriptByName(u"BeforeAction");
  EXPECT_EQ(script->GetScript(), u"SkipAction = true;");
  EXPECT_EQ(script->GetName(), u"BeforeAction");
  // Loaded scripts get typed parameters.
  EXPECT_EQ(script->GetParams()->GetParamByName(u"SkipAction")->GetParamTypeName(), u"Boolean");
  EXPECT_TRUE(a->ActionHasScript());

  auto extra = CreateScriptObject();
  // No standard event has this name, so the script is added as a sixth one instead of replacing
  // anything.
  extra->SetName(u"OnIteration");
  a->AddChildScript(extra);
  EXPECT_EQ(a->GetScriptCount(), 6);
  // Clearing drops the extra script, but the standard events are there again when the list is next
  // counted.
  a->ClearScripts();
  EXPECT_EQ(a->GetScriptCount(), 5);
}

// Scripts read from a file wait until the script list is first needed: an action asked only
// whether it has them, or written back, answers as if they had been merged on reading (the
// event's own spelling, the standard order, the last of a name winning).
TEST(ActionScript, LoadedScriptsAnswerBeforeTheListIsMade) {
  const auto loaded = [](const String& name, const String& text) {
    auto s = CreateScriptObject();
    s->SetName(name);
    s->SetScript(text);
    return s;
  };
  auto a = NewAction<TTestSucceedAction>();
  // The scripts are added out of the standard order, with the condition given twice, so that
  // ordering and the choice between duplicates both show in what is written.
  a->AddChildObject(loaded(u"OnIteration", u"x = 1;"));
  a->AddChildObject(loaded(u"afteraction", u"Continue = false;"));
  a->AddChildObject(loaded(u"condition", u"false"));
  a->AddChildObject(loaded(u"CONDITION", u"true"));
  EXPECT_TRUE(a->ActionHasCondition());
  EXPECT_TRUE(a->ActionHasScript());
  std::vector<IZBActionScriptPtr> written;
  // Events without text are not handed out: BeforeAction, OnStatusMessage and OnRetry are missing
  // from the result, which leaves three scripts.
  a->GetChildren([&](const ISerializablePtr& child) {
    if (auto s = Supports<IZBActionScript>(child)) written.push_back(s);
  });
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]->GetName(), u"Condition");
  EXPECT_EQ(written[0]->GetScript(), u"true");
  EXPECT_EQ(written[1]->GetName(), u"AfterAction");
  EXPECT_EQ(written[1]->GetParams()->GetParamByName(u"Continue")->GetParamTypeName(), u"Boolean");
  EXPECT_EQ(written[2]->GetName(), u"OnIteration");
  // Five standard events plus OnIteration. The two conditions and afteraction took the places of
  // events and added none.
  EXPECT_EQ(a->GetScriptCount(), 6);

  // An action that read none has none, and makes no list to say so.
  auto plain = NewAction<TTestSucceedAction>();
  EXPECT_FALSE(plain->ActionHasCondition());
  EXPECT_FALSE(plain->ActionHasScript());
}

TEST(ActionScript, ExecuteScriptNeedsAContext) {
  auto a = NewAction<TTestSucceedAction>();
  Variant result;
  // Without a context the call answers false and does not throw.
  EXPECT_FALSE(a->ExecuteScript(u"Condition", result));
  auto ctx = std::make_shared<TTestActionContext>();
  a->StartAction(ctx);
  EXPECT_TRUE(a->ExecuteScript(u"Condition", result));
  // The test context records the call by the script's name, and its single entry shows that
  // StartAction recorded nothing of its own.
  EXPECT_EQ(ctx->Events(), std::vector<String>{u"script Condition"});
}

// Fixture that keeps the path of the XML file, so that TearDown can delete what Write made.
// TearDown also runs after a failed assertion, so no file is left for the next test.
class DefaultScripts : public ::testing::Test {
 protected:
  String file_;
  void Write(const std::string& xml) {
    file_ = TPathUtils::GetTemporaryPath() + u"/DefaultActionScripts.xml";
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before a provider opens the file.
    std::ofstream(ToUTF8(file_), std::ios::binary) << xml;
  }
  void TearDown() override { std::remove(ToUTF8(file_).c_str()); }
};

TEST_F(DefaultScripts, FindsTheCDataOfTheNamedEvent) {
  Write(R"(<?xml version="1.0"?>
<defaultscripts>
  <scripts language="JavaScript">
    <action type="StandardAction">
      <script name="BeforeAction"><![CDATA[// before]]></script>
      <script name="AfterAction">no cdata</script>
    </action>
  </scripts>
  <scripts language="VBScript">
    <action type="StandardAction"><script name="BeforeAction"><![CDATA[' vb]]></script></action>
  </scripts>
</defaultscripts>)");
  auto provider = CreateDefaultActionScriptProvider(file_);
  EXPECT_EQ(provider->GetDefaultScript(u"JavaScript", u"StandardAction", u"BeforeAction"), u"// before");
  EXPECT_EQ(provider->GetDefaultScript(u"VBScript", u"StandardAction", u"BeforeAction"), u"' vb");
  // The script element exists, but its plain text is ignored because only a CDATA section counts.
  EXPECT_EQ(provider->GetDefaultScript(u"JavaScript", u"StandardAction", u"AfterAction"), u"");
  EXPECT_EQ(provider->GetDefaultScript(u"Python", u"StandardAction", u"BeforeAction"), u"");
  // The language must match in case too, unlike event names on an action.
  EXPECT_EQ(provider->GetDefaultScript(u"javascript", u"StandardAction", u"BeforeAction"), u"");
  // Names are compared, never spliced into a query.
  EXPECT_EQ(provider->GetDefaultScript(u"x\" or \"1\"=\"1", u"StandardAction", u"BeforeAction"), u"");
  EXPECT_EQ(provider->GetDefaultScript(u"JavaScript", u"StandardAction\"] | //script[@name=\"BeforeAction",
                                       u"BeforeAction"),
            u"");
}

TEST_F(DefaultScripts, EntitiesAndBrokenFilesAreRefused) {
  Write(R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e SYSTEM "file:///etc/passwd">]><defaultscripts>&e;</defaultscripts>)");
  // Creating the provider already reads the file, so a document with an entity declaration fails
  // here and not at the first lookup.
  EXPECT_THROW(CreateDefaultActionScriptProvider(file_), Exception);
  Write("<defaultscripts><scripts>");
  try {
    CreateDefaultActionScriptProvider(file_);
    // Reached only if nothing was thrown; it records the failure and returns from the test.
    FAIL();
  } catch (const Exception& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The parser's own message after the prefix is left open.
    EXPECT_EQ(e.Message().rfind(u"Error loading DefaultActionScripts.xml : ", 0), 0u);
  }
}

}  // namespace
}  // namespace taskelo
