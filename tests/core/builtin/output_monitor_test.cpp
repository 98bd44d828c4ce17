// Output monitors: behaviours over a multi-line message, patterns, a bad expression.
#include <gtest/gtest.h>

#include "builtin_fixture.h"
#include "core/builtin/output_monitor.h"

namespace taskelo {
namespace {

using namespace test_support;

// Does a complete run in its constructor: it declares OUT, sets up the monitor, attaches it to an
// action that sends one message, and runs that action. Tests then only read the result, the logged
// lines and the variable. The members have in-class initialisers, which run before the constructor
// body, so the value assigned to result there is the one that stays.
struct TMonitorRun {
  TBuiltinTree t;
  std::shared_ptr<TTestSucceedAction> action = std::make_shared<TTestSucceedAction>();
  std::shared_ptr<TZBActionOutputMonitor> monitor = std::make_shared<TZBActionOutputMonitor>();
  TMonitorRun(TMonitorBehaviour behaviour, const String& match, const String& message,
              TMonitorMatchMode mode = mmString) {
    t.AddVariable(u"OUT", u"", btVariant);
    monitor->SetBehaviour(behaviour);
    monitor->SetMatchString(match);
    monitor->SetMatchMode(mode);
    monitor->SetVariableName(u"OUT");
    action->AddOutputMonitor(monitor);
    // The message is captured by value because the action outlives the constructor's argument and
    // may be run again, as the whole-words test does.
    action->OnExecute = [message](TTestActionBase& a) { a.SendMessage(message, Information); };
    result = t.Run(action);
  }
  bool result = false;
};

TEST(OutputMonitor, BehaviourTable) {
  // The search text matches the first and third lines, whatever the case. Monitors work line by
  // line here: suppressing drops those two and leaves beta, and suppressing the rest leaves just
  // those two.
  const String message = u"alpha ERROR one\r\nbeta\r\ngamma error two";
  struct Case {
    TMonitorBehaviour behaviour;
    bool result;
    const char16_t* logged;  // a line the context must have received
  } cases[] = {
      {mbFailIfFound, false, u"Error: Output Monitor : Failing because \"error\" found."},
      {mbFailIfNotFound, true, u"Success: alpha ERROR one\r\nbeta\r\ngamma error two"},
      {mbSucceedIfFound, true, u"Success: Output Monitor : Succeeding because \"error\" found"},
      {mbSuppress, true, u"Information: beta"},
      {mbSuppressNonMatching, true, u"Information: alpha ERROR one\r\ngamma error two"},
      {mbFirstMatchToVariable, true, u"Information: Output Monitor : Matching string for \"error\" written to variable OUT"},
      {mbAllMatchesToVariable, true, u"Information: Output Monitor : 2 matches for \"error\" written to variable OUT"},
      {mbMatchCountToVariable, true, u"Information: Output Monitor : 2 matches for \"error\". Count written to variable OUT"},
  };
  for (const auto& c : cases) {
    // A fresh run for each case keeps the logged lines of one behaviour from satisfying the check
    // of another.
    TMonitorRun r(c.behaviour, u"error", message);
    EXPECT_EQ(r.result, c.result) << int(c.behaviour);
    EXPECT_TRUE(Contains(r.t.ctx->Lines(), c.logged)) << int(c.behaviour);
  }
  // Whole matching lines are stored, joined by CR LF, not just the matched words.
  TMonitorRun all(mbAllMatchesToVariable, u"error", message);
  EXPECT_EQ(all.t.Value(u"OUT").AsString(), u"alpha ERROR one\r\ngamma error two");
}

TEST(OutputMonitor, PatternsAndCounts) {
  TMonitorRun none(mbMatchCountToVariable, u"absent", u"nothing here");
  // Finding nothing writes 0 to the variable, which was empty before the run.
  EXPECT_EQ(none.t.Value(u"OUT").AsInteger(), 0);

  TMonitorRun wildcard(mbMatchCountToVariable, u"build*.log", u"see build-7.log and buildXlog", mmWildcard);
  EXPECT_EQ(wildcard.t.Value(u"OUT").AsInteger(), 1);  // the dot stays literal

  // Three matches stand on one line and the last one wins. The whole match v333 is stored, not the
  // group 333.
  TMonitorRun regex(mbLastMatchToVariable, u"v(\\d+)", u"v1 v22 v333", mmRegex);
  EXPECT_EQ(regex.t.Value(u"OUT").AsString(), u"v333");

  TMonitorRun terminateNone(mbTerminateIfFound, u"absent", u"fine");
  EXPECT_TRUE(terminateNone.result);
}

TEST(OutputMonitor, ABadExpressionIsReported) {
  // The parenthesis is never closed, so the expression cannot be compiled. That fails the action
  // and is logged, and no exception reaches the test.
  TMonitorRun r(mbFailIfFound, u"(unclosed", u"text", mmRegex);
  EXPECT_FALSE(r.result);
  bool found = false;
  for (const auto& l : r.t.ctx->Lines())
    found = found || StartsStr(u"Error: Output Monitor : An error occurred while monitoring output : ", l);
  EXPECT_TRUE(found);
}

TEST(OutputMonitor, WholeWordsPattern) {
  // In string mode the dot is escaped so that it matches only itself, and whole words adds a word
  // boundary at each end.
  EXPECT_EQ(TZBActionOutputMonitor::BuildPattern(u"a.b", mmString, true), u"\\ba\\.b\\b");
  TMonitorRun r(mbMatchCountToVariable, u"err", u"error err", mmString);
  // Matches are counted, not lines: err occurs inside error and again on its own. With whole words
  // on, only the second counts, and the new run overwrites the 2 with 1.
  EXPECT_EQ(r.t.Value(u"OUT").AsInteger(), 2);
  r.monitor->SetWholeWords(true);
  r.t.Run(r.action);
  EXPECT_EQ(r.t.Value(u"OUT").AsInteger(), 1);
}

}  // namespace
}  // namespace taskelo
