// Scenarios of the target runner: a tree in, the actions started, the run result, statuses,
// counters and messages out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "core/actions/action_script.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/init/core_init.h"
#include "core/foundation/messaging/messages.h"
#include "support/engine/engine_test_support.h"
#include "support/engine/scenario_fixture.h"

namespace taskelo {
namespace {

using namespace test_support;

// Runs small action trees through a target runner and compares what was recorded: actions started,
// messages, counters, statuses and the run result. A test builds its tree from a short text, may
// attach scripts to single actions, and then either calls Run and reads last_, or takes a runner
// of its own when it has to send commands or look at it during the run. The script engines are
// installed anew for each test, so their record of executed scripts and their allocation counts
// belong to that test.
class RunnerTest : public TScenarioTest {
 protected:
  void SetUp() override {
    TScenarioTest::SetUp();
    engines_ = TTestScriptEngines::Install();
  }
  void TearDown() override { TTestScriptEngines::Uninstall(); }

  // The condition has a getter of its own; other scripts are looked up by name. ASSERT_TRUE
  // returns only from this helper, so after a wrong name the calling test still goes on.
  static void SetScript(const IZBActionPtr& action, const String& name, const String& text,
                        const String& language = u"JavaScript") {
    auto script = name == u"Condition" ? action->GetCondition() : action->GetScriptByName(name);
    ASSERT_TRUE(script) << "no script " << ToUTF8(name);
    script->SetScriptLanguage(language);
    script->SetScript(text);
  }

  std::shared_ptr<TTestScriptEngines> engines_;
};

class RunnerFlowTest : public RunnerTest, public ::testing::WithParamInterface<TTreeCase> {};

// Containers count as started too, so the expected text shows when a Try, Catch, Finally or End
// was reached as well as the actions inside it. The state must end as stopped for failed runs too.
TEST_P(RunnerFlowTest, RunsTheTreeInOrder) {
  const TTreeCase& c = GetParam();
  auto target = BuildTarget(c.Tree);
  bool result = Run(target);
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), ToUTF8(c.Started));
  EXPECT_EQ(result, c.Result);
  EXPECT_TRUE(last_->GetStepState()->GetIsStopped());
}

// Each row gives a name, the tree, the ids in starting order and the run result. A Catch that is
// not needed still starts, but its block does not: "t a c e z" has c without h. Try2 repeats its
// block twice after the first failure, giving "t a" three times before c. Without a Catch the
// failure survives the Finally, so e starts but z does not. An Exit leaves both nested Try blocks,
// running f2 before f1, and the result stays true.
const TTreeCase kFlowCases[] = {
    {u"Plain", u"S:a S:b", u"a b", true},
    {u"FailureEndsTheList", u"F:a S:b", u"a", false},
    {u"FailureInsideAGroup", u"G:g { F:a S:b } S:c", u"g a", false},
    {u"IgnoredFailureGoesOn", u"Ig:a S:b", u"a b", true},
    {u"CommentIsPassedOver", u"S:a Cm:c S:b", u"a b", true},
    {u"TryCatchEnd", u"Try:t { F:a S:x } Catch:c { S:h } End:e S:z", u"t a c h e z", true},
    {u"TrySucceedsCatchPassedOver", u"Try:t { S:a } Catch:c { S:h } End:e S:z", u"t a c e z", true},
    {u"TryFinallyEndFailsOutward", u"Try:t { F:a } Finally:f { S:cl } End:e S:z", u"t a f cl e", false},
    {u"FailureInsideCatch", u"Try:t { F:a } Catch:c { F:b } Finally:f { S:cl } End:e S:z", u"t a c b f cl e",
     false},
    {u"TryRetriedTwice", u"Try2:t { F:a } Catch:c { S:h } End:e", u"t a t a t a c h e", true},
    {u"TryCommentCatch", u"Try:t { F:a } Cm:k Catch:c { S:h } End:e S:z", u"t a c h e z", true},
    {u"StopThroughFinally", u"Try:t { Stop:s S:x } Finally:f { S:cl } End:e S:z", u"t s f cl e", false},
    {u"FailedStopEndsTheRun", u"Stop:s S:z", u"s", false},
    {u"SuccessfulStopSucceeds", u"StopOk:s S:z", u"s", true},
    {u"SuccessfulStopInsideTry", u"Try:t { StopOk:s S:x } Finally:f { S:cl } End:e S:z", u"t s f cl e", true},
    {u"ExitListInnermostFirst",
     u"Try:t1 { Try:t2 { Exit:x S:n } Finally:f2 { S:c2 } End:e2 S:m } Finally:f1 { S:c1 } End:e1 S:z",
     u"t1 t2 x f2 c2 e2 f1 c1 e1", true},
    {u"NestedFailureCaughtOutside", u"Try:t1 { Try:t2 { F:a } Finally:f2 End:e2 } Catch:c1 End:e1 S:z",
     u"t1 t2 a f2 e2 c1 e1 z", true},
};

// TreeCaseName supplies gtest with the name of each case; gtest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, RunnerFlowTest, ::testing::ValuesIn(kFlowCases), TreeCaseName);

TEST_F(RunnerTest, IgnoredFailureCountsIntoBothCounterPairs) {
  auto target = BuildTarget(u"Ig:a S:b");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(target->Find(u"a")->GetActionStatus(), bsErrorIgnored);
  // An ignored failure is counted as an error and also as an ignored error, so all four counters
  // read 1. A caught failure, tested next, raises only the error count.
  for (const char16_t* name : {u"ERRORCOUNT", u"QXRUNERRORS", u"IGNOREDERRORS", u"QXIGNOREDRUNERRORS"})
    EXPECT_EQ(ToUTF8(target->Counter(name)), "1") << ToUTF8(name);
}

TEST_F(RunnerTest, CatchReceivesTheErrorsAndTheRunGoesOn) {
  auto target = BuildTarget(u"Try:t { F:a } Catch:c End:e");
  EXPECT_TRUE(Run(target));
  auto c = std::dynamic_pointer_cast<TTestCatchAction>(target->Find(u"c"));
  EXPECT_NE(ToUTF8(c->ReceivedErrors()).find("Test action failed"), std::string::npos);
  EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "1");
  EXPECT_EQ(ToUTF8(target->Counter(u"IGNOREDERRORS")), "0");
  auto ends = app_->Channel->Of<TCoreActionEndMessage>();
  auto catchEnd = std::find_if(ends.begin(), ends.end(), [](const auto& m) { return m.ActionID == u"c"; });
  // Stops the test here if c sent no end message; the next check would otherwise dereference the
  // end iterator.
  ASSERT_NE(catchEnd, ends.end());
  EXPECT_EQ(catchEnd->MessageSubType, msExceptionHandled);
}

TEST_F(RunnerTest, FailureRecordsTheErrorOnTheRunState) {
  auto target = BuildTarget(u"F:a");
  EXPECT_FALSE(Run(target));
  EXPECT_EQ(ToUTF8(last_->GetErrorActionID()), "a");
  EXPECT_EQ(ToUTF8(last_->GetErrorActionDescription()), "a");
  EXPECT_NE(ToUTF8(last_->GetErrors()).find("Test action failed"), std::string::npos);
}

// The limit is inclusive: depth 100 still runs, 101 is refused before an action starts. The
// refusal is reported as a single status line of the target, not of an action.
TEST_F(RunnerTest, CallDepthHundredRunsHundredAndOneRefuses) {
  auto target = BuildTarget(u"S:a");
  EXPECT_TRUE(Run(target, 100));
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "a");

  // Without clearing, the "a" of the first run would still be in the started list checked below.
  app_->Channel->Clear();
  target = BuildTarget(u"S:a");
  EXPECT_FALSE(Run(target, 101));
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "");
  auto lines = app_->Channel->Of<TCoreTargetStatusMessage>();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ToUTF8(lines[0].MessageText), "Error: Call stack limit has been reached!");
  EXPECT_EQ(lines[0].Status, Error);
}

TEST_F(RunnerTest, FalseConditionSkipsWithoutCountingOrScripts) {
  // The action a would fail if it were executed, so a true run result already shows that it was
  // passed over.
  auto target = BuildTarget(u"F:a S:b");
  SetScript(target->Find(u"a"), u"Condition", u"false");
  SetScript(target->Find(u"a"), u"BeforeAction", u"before");
  EXPECT_TRUE(Run(target));
  auto a = std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"));
  EXPECT_EQ(a->Executions(), 0);
  EXPECT_EQ(a->GetActionStatus(), bsSkipped);
  EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "0");
  // The condition goes through the script engines like other scripts, so its text is the one entry
  // expected here.
  EXPECT_EQ(engines_->Ran(), std::vector<String>{u"false"});  // no BeforeAction script ran
  auto info = app_->Channel->Lines(Information);
  EXPECT_NE(std::find(info.begin(), info.end(), u"a: Action Skipped because Condition evaluated to False"),
            info.end());
  // Equal counts mean that each engine handed out during the run was given back.
  EXPECT_EQ(engines_->Allocated.load(), engines_->Released.load());
}

// A condition that raises fails its action like any failure: counted, the error kept, the run
// ended (or the Catch and Finally run, or the walk goes on when the action ignores its failure).
TEST_F(RunnerTest, ConditionThatRaisesFailsTheAction) {
  // One raising condition, three outcomes. Alone it ends the run after a; with the failure ignored
  // the walk goes on to b; inside a Try it drops x, runs the Catch and Finally blocks and
  // continues with z. The error count is 1 each time, and the ignored count is 1 only in the
  // second case.
  struct TCase {
    const char16_t* Tree;
    bool IgnoreFailure;
    bool Result;
    const char* Started;
    TZBActionStatus Status;
    const char* Ignored;
  } const cases[] = {
      {u"S:a S:b", false, false, "a", bsError, "0"},
      {u"S:a S:b", true, true, "a b", bsErrorIgnored, "1"},
      {u"Try:t { S:a S:x } Catch:c { S:h } Finally:f { S:g } End:e S:z", false, true, "t a c h f g e z", bsError, "0"},
  };
  for (const TCase& c : cases) {
    // The first two cases use the same tree, so the trace adds the ignore flag to tell them apart.
    SCOPED_TRACE(ToUTF8(c.Tree) + (c.IgnoreFailure ? " ignoring" : ""));
    app_->Channel->Clear();
    auto target = BuildTarget(c.Tree);
    auto a = target->Find(u"a");
    SetScript(a, u"Condition", u"raise");
    SetScript(a, u"AfterAction", u"continue=true");  // never runs: the action did not
    a->SetIgnoreFailure(c.IgnoreFailure);
    EXPECT_EQ(Run(target), c.Result);
    auto errors = app_->Channel->Lines(Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(ToUTF8(errors[0]), "a: Error In Execute Condition (JavaScript) a : Script raised");
    EXPECT_EQ(a->GetActionStatus(), c.Status);
    EXPECT_EQ(std::dynamic_pointer_cast<TTestActionBase>(a)->Executions(), 0);
    // The action a is listed as started although its execution count is 0: the start is reported
    // even when the condition raises.
    EXPECT_EQ(ToUTF8(app_->Channel->Started()), c.Started);
    EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "1");
    EXPECT_EQ(ToUTF8(target->Counter(u"QXIGNOREDRUNERRORS")), c.Ignored);
    const std::vector<String> ran = engines_->Ran();
    EXPECT_EQ(std::count(ran.begin(), ran.end(), String(u"continue=true")), 0);
    // The error kept on the run state is checked only where the run as a whole failed, which is
    // the first case.
    if (!c.Result) {
      EXPECT_EQ(ToUTF8(last_->GetErrorActionID()), "a");
      EXPECT_NE(ToUTF8(last_->GetErrors()).find("Script raised"), std::string::npos);
    }
    EXPECT_EQ(engines_->Allocated.load(), engines_->Released.load());
  }
}

TEST_F(RunnerTest, BeforeActionScriptMaySkipTheAction) {
  auto target = BuildTarget(u"F:a S:b");
  SetScript(target->Find(u"a"), u"BeforeAction", u"skip");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->Executions(), 0);
  EXPECT_EQ(target->Find(u"a")->GetActionStatus(), bsSkipped);
  // Skipping from the script does not hide the start: a is still listed, with zero executions.
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "a b");
}

TEST_F(RunnerTest, FailingBeforeActionScriptFailsTheAction) {
  // The action itself would succeed, so the failure can come only from the script.
  auto target = BuildTarget(u"S:a S:b");
  SetScript(target->Find(u"a"), u"BeforeAction", u"fail");
  EXPECT_FALSE(Run(target));
  EXPECT_EQ(std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->Executions(), 0);
  auto errors = app_->Channel->Lines(Error);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      u"a: Error in BeforeScript : JavaScript, This Action did not execute."),
            errors.end());
  EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "1");
  // The run state keeps the action's own error lines.
  EXPECT_NE(ToUTF8(last_->GetErrors()).find("Error in BeforeScript"), std::string::npos);
}

// The BeforeAction and AfterAction scripts run on the runner's thread, which goes straight on
// once they have returned: a list of scripted actions never puts that thread to sleep (counted as
// the thread's voluntary context switches, not timed).
TEST_F(RunnerTest, ScriptEventsOfManyActionsNeverPutTheRunToSleep) {
  constexpr int kActions = 100;
  String tree;
  // The ids run from a0 to a99, separated by blanks; the second loop finds the actions again by
  // composing the same ids.
  for (int i = 0; i < kActions; ++i) tree += u"S:a" + IntToStr(i) + u" ";
  auto target = BuildTarget(tree);
  for (int i = 0; i < kActions; ++i) {
    SetScript(target->Find(u"a" + IntToStr(i)), u"BeforeAction", u"before");
    SetScript(target->Find(u"a" + IntToStr(i)), u"AfterAction", u"after");
  }
  rusage before{}, after{};
  // RUSAGE_THREAD counts for the calling thread alone, so the run has to take place on this thread
  // to be measured. The tree and its scripts are prepared beforehand and stay out of the count.
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
  EXPECT_TRUE(Run(target));
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
  EXPECT_EQ(engines_->Ran().size(), 2u * kActions);
  // Pausing after each script slept four times an action (400 here).
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, kActions / 2);
}

// The AfterAction script's ActionResult and Continue are taken as the script leaves them: a
// result turned to false with Continue left true is an ignored failure; with Continue false too
// it is a failure, routed to the Catch.
TEST_F(RunnerTest, ActionResultFalseFromAfterActionWithContinueLeftIsIgnored) {
  auto target = BuildTarget(u"Try:t { S:a S:x } Catch:c { S:h } End:e");
  // The action succeeds and the script alone turns its result to false. Continue stays true, so x
  // still runs and the error appears in both counters.
  SetScript(target->Find(u"a"), u"AfterAction", u"result=false");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "t a x c e");  // the Catch passed over, its block not run
  EXPECT_EQ(target->Find(u"a")->GetActionStatus(), bsErrorIgnored);
  EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "1");
  EXPECT_EQ(ToUTF8(target->Counter(u"QXIGNOREDRUNERRORS")), "1");
}

TEST_F(RunnerTest, ActionResultAndContinueFalseFromAfterActionGoToCatch) {
  auto target = BuildTarget(u"Try:t { S:a S:x } Catch:c { S:h } End:e");
  // Only Continue differs from the test above, yet now x is dropped and h runs. The run still
  // succeeds because the Catch took the failure, and the ignored count stays at 0.
  SetScript(target->Find(u"a"), u"AfterAction", u"result=false continue=false");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "t a c h e");
  EXPECT_EQ(target->Find(u"a")->GetActionStatus(), bsError);
  EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "1");
  EXPECT_EQ(ToUTF8(target->Counter(u"QXIGNOREDRUNERRORS")), "0");
}

TEST_F(RunnerTest, ContinueFromAfterActionIgnoresTheFailure) {
  auto target = BuildTarget(u"F:a S:b");
  // The reverse of the tests above: the action really fails, and the script alone makes the
  // failure an ignored one, without the action's own ignore flag being set.
  SetScript(target->Find(u"a"), u"AfterAction", u"continue=true");
  EXPECT_TRUE(Run(target));
  EXPECT_EQ(target->Find(u"a")->GetActionStatus(), bsErrorIgnored);
  EXPECT_EQ(ToUTF8(target->Counter(u"ERRORCOUNT")), "1");
  EXPECT_EQ(ToUTF8(target->Counter(u"QXIGNOREDRUNERRORS")), "1");
}

TEST_F(RunnerTest, FailingAfterActionScriptFailsASuccessfulAction) {
  auto target = BuildTarget(u"S:a S:b");
  SetScript(target->Find(u"a"), u"AfterAction", u"fail");
  EXPECT_FALSE(Run(target));
  // The line stating that the action itself succeeded is sent as Information, not as Error,
  // although the action ends with bsError.
  auto info = app_->Channel->Lines(Information);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      u"a: This Action did execute successfully however an error occurred in the AfterAction "
                      u"script."),
            info.end());
  EXPECT_EQ(target->Find(u"a")->GetActionStatus(), bsError);
}

// A script language and text, with the first error line that running them as a BeforeAction script
// must log.
struct TScriptFailureCase {
  const char16_t* Language;
  const char16_t* Text;
  const char16_t* ErrorLine;
};

TEST_F(RunnerTest, ScriptFailuresAreLoggedWithTheirTexts) {
  // The rows fail at successive stages: no engine exists for the language, the engine cannot be
  // loaded, and the engine works but the script raises. The text x is thus not executed in the
  // first two.
  const TScriptFailureCase cases[] = {
      {u"VBScript", u"x", u"a: No script engine was available for language : VBScript"},
      {u"Broken", u"x", u"a: Error loading Script Engine : Engine could not be loaded"},
      {u"JavaScript", u"raise", u"a: Error Executing Script : Script raised"},
  };
  for (const auto& c : cases) {
    app_->Channel->Clear();
    auto target = BuildTarget(u"S:a");
    SetScript(target->Find(u"a"), u"BeforeAction", c.Text, c.Language);
    // The language is streamed into the message because it is what identifies the failing row.
    EXPECT_FALSE(Run(target)) << ToUTF8(c.Language);
    auto errors = app_->Channel->Lines(Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(ToUTF8(errors[0]), ToUTF8(c.ErrorLine));
  }
}

TEST_F(RunnerTest, BlankScriptRunsNothing) {
  auto target = BuildTarget(u"S:a");
  // Blanks and line breaks alone count as no script. The allocation count of 0 shows that an
  // engine is not even requested for it.
  SetScript(target->Find(u"a"), u"BeforeAction", u"  \r\n ");
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(engines_->Ran().empty());
  EXPECT_EQ(engines_->Allocated.load(), 0);
}

TEST_F(RunnerTest, ContextExecuteScriptRaisesForAnUnknownScriptName) {
  auto target = BuildTarget(u"S:a");
  auto runner = Runner(target);
  Variant result;
  // The script is requested directly from the runner, with no run started. An unknown name raises
  // instead of reporting failure through result.
  EXPECT_THROW(runner->ExecuteScript(target->Find(u"a"), u"NoSuchScript", result), EAssertionFailed);
}

TEST_F(RunnerTest, MessagesOfASmallTreeFieldByField) {
  auto target = BuildTarget(u"G:g { S:a } S:b");
  EXPECT_TRUE(Run(target));
  // An action's end covers its own execution only, so "end g" comes before "start a". Its "done"
  // follows once its children have finished, which puts "done a" ahead of "done g".
  std::vector<String> expected{u"liststart",
                               u"start g",
                               u"end g 1 bsCompleted",
                               u"start a",
                               u"end a 1 bsCompleted",
                               u"done a",
                               u"done g",
                               u"start b",
                               u"end b 1 bsCompleted",
                               u"done b",
                               u"listend 1"};
  EXPECT_EQ(app_->Channel->Trace(), expected);

  auto start = app_->Channel->Of<TCoreActionListStartMessage>().at(0);
  EXPECT_EQ(start.TargetCurrentID, target->GetObjectID());
  EXPECT_EQ(start.TargetID, target->TargetID);
  EXPECT_EQ(start.ActionListInstance, 1);
  EXPECT_EQ(ToUTF8(start.ActionListName), "Main");
  EXPECT_FALSE(start.IsAsync);

  // Starts arrive in the order g, a, b, so index 1 is a. The end messages below keep the same
  // order.
  auto a = app_->Channel->Of<TCoreActionStartMessage>().at(1);
  EXPECT_EQ(ToUTF8(a.ActionID), "a");
  EXPECT_EQ(a.ActionInstance, 1);
  EXPECT_EQ(ToUTF8(a.ActionClassName), "TTestSucceedAction");
  EXPECT_EQ(ToUTF8(a.ActionDescription), "a");
  EXPECT_EQ(a.ParentActionInstance, 1);  // g has run once
  EXPECT_EQ(a.TargetInstance, 1);
  EXPECT_EQ(a.TargetCurrentID, target->GetObjectID());

  auto end = app_->Channel->Of<TCoreActionEndMessage>().at(1);
  EXPECT_EQ(ToUTF8(end.ActionID), "a");
  EXPECT_TRUE(end.ActionResult);
  EXPECT_EQ(end.ActionStatus, bsCompleted);
  EXPECT_EQ(end.MessageSubType, msNone);
  EXPECT_EQ(end.ActionListInstance, 1);

  // Done messages arrive in the order a, g, b, so here index 1 is the group and not its child.
  auto done = app_->Channel->Of<TCoreActionChildrenDoneMessage>().at(1);
  EXPECT_EQ(ToUTF8(done.ActionID), "g");
  EXPECT_TRUE(done.ActionResult);
  EXPECT_FALSE(done.HasChildErrors);
  EXPECT_EQ(done.Status, Information);

  auto listEnd = app_->Channel->Of<TCoreActionListEndMessage>().at(0);
  EXPECT_TRUE(listEnd.ActionListResult);
  EXPECT_EQ(listEnd.ActionListInstance, 1);
}

TEST_F(RunnerTest, StatusLinesCarryTheActionAndTheList) {
  auto target = BuildTarget(u"F:a");
  EXPECT_FALSE(Run(target));
  auto lines = app_->Channel->Of<TCoreActionStatusMessage>();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(ToUTF8(lines[0].ActionID), "a");
  EXPECT_EQ(ToUTF8(lines[0].MessageText), "Test action failed");
  EXPECT_EQ(lines[0].Status, Error);
  EXPECT_EQ(ToUTF8(lines[0].ActionClassName), "TTestFailAction");
  EXPECT_EQ(lines[0].ActionListInstance, 1);
  // The list end is still sent after a failure, as the last message, and carries the result as 0.
  EXPECT_EQ(app_->Channel->Trace().back(), u"listend 0");
}

TEST_F(RunnerTest, ContextMessagesClampProgressAndPairGroups) {
  auto target = BuildTarget(u"S:a");
  auto runner = Runner(target);
  IZBActionPtr a = target->Find(u"a");
  // Progress is limited to the range 0 to 100, so 150 is sent as 100 and -5 as 0.
  runner->SendProgress(a, u"p", 150);
  runner->SendProgress(a, u"p", -5);
  // Ending a group that was not opened still sends a message, which is why two ends are expected
  // below for only one start.
  runner->SendEndMessageGroup(a, Information);  // none open: empty name
  runner->SendStartMessageGroup(a, u"G1", gtMessages, Warning);
  runner->SendEndMessageGroup(a, Warning);
  auto progress = app_->Channel->Of<TCoreActionProgressMessage>();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].Progress, 100);
  EXPECT_EQ(progress[1].Progress, 0);
  auto ends = app_->Channel->Of<TCoreActionEndMessageGroupMessage>();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ToUTF8(ends[0].GroupName), "");
  EXPECT_EQ(ToUTF8(ends[1].GroupName), "G1");
  runner->SendMetricInt(a, u"Cat", u"M", 7, true);
  auto metric = app_->Channel->Of<TCoreMetricsDataMessage>().at(0);
  EXPECT_EQ(metric.MetricType, mtInt);
  EXPECT_EQ(metric.IntValue, 7);
  EXPECT_TRUE(metric.Singleton);
}

TEST_F(RunnerTest, SuppressedStatusMessagesStillStartAndEnd) {
  // A failing action is used because it would otherwise send an error line, so the empty status
  // list shows that the suppression worked. The run result is not affected by it.
  auto target = BuildTarget(u"F:a");
  target->Find(u"a")->SetSuppressStatusMessages(true);
  EXPECT_FALSE(Run(target));
  EXPECT_TRUE(app_->Channel->Of<TCoreActionStatusMessage>().empty());
  EXPECT_EQ(app_->Channel->Of<TCoreActionStartMessage>().size(), 1u);
  EXPECT_EQ(app_->Channel->Of<TCoreActionEndMessage>().size(), 1u);
}

TEST_F(RunnerTest, PseudoListPostsNoListMessages) {
  auto target = BuildTarget(u"G:g { S:a }");
  target->Pseudo = true;
  EXPECT_TRUE(Run(target));
  EXPECT_TRUE(app_->Channel->Of<TCoreActionListStartMessage>().empty());
  EXPECT_TRUE(app_->Channel->Of<TCoreActionListEndMessage>().empty());
  // A pseudo list leaves the run instance at 0, whereas the ordinary list above reports instance
  // 1.
  EXPECT_EQ(target->RunInstance.load(), 0);
}

TEST_F(RunnerTest, MalformedParentReferenceIsNotFatal) {
  // Only the third reference is well formed: a braced GUID of 38 characters followed by the
  // instance number 7, 39 characters in all. The other two must leave the parent id empty and the
  // instance 0 without failing the run.
  for (const char16_t* reference : {u"{short}", u"x", u"{00000000-0000-0000-0000-000000000001}7"}) {
    app_->Channel->Clear();
    auto target = BuildTarget(u"S:a");
    target->ParentInstanceID = reference;
    EXPECT_TRUE(Run(target));
    auto start = app_->Channel->Of<TCoreActionListStartMessage>().at(0);
    if (String(reference).size() == 39) {
      EXPECT_EQ(ToUTF8(start.ParentActionID), "{00000000-0000-0000-0000-000000000001}");
      EXPECT_EQ(start.ParentActionInstance, 7);
    } else {
      EXPECT_EQ(ToUTF8(start.ParentActionID), "");
      EXPECT_EQ(start.ParentActionInstance, 0);
    }
  }
}

TEST_F(RunnerTest, RunWhileRunningIsRefused) {
  auto target = BuildTarget(u"S:a");
  auto runner = Runner(target);
  // The running state is set by hand, so the refusal can be checked without a second thread or any
  // timing.
  std::dynamic_pointer_cast<TTargetRunnerState>(runner->GetStepState())->SetTo(asRunning);
  try {
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    FAIL() << "no exception";
  } catch (const EActionListRunnerException& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "TTargetRunner.RunFrom Called when not stopped");
  }
}

// --- pause, stop, terminate from another thread ---

TEST_F(RunnerTest, PauseSettlesBeforeTheNextActionAndRunContinues) {
  auto target = BuildTarget(u"S:a S:b S:c");
  auto runner = Runner(target);
  std::atomic<bool> paused{false};
  auto a = std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"));
  // The hook runs while a is executing, so the pause request arrives in the middle of an action.
  // That action still completes, and the pause takes effect before b.
  a->OnExecute = [&](TTestActionBase&) {
    runner->InteruptWithPause();
    runner->InteruptWithPause();  // a second request changes nothing
  };
  // Installed before the run thread starts, so the pause cannot be missed. The flag is atomic
  // because the test thread polls it.
  runner->GetStepState()->SetOnStateChanged([&](const ISteppingTargetStatePtr& s) {
    if (s->GetIsPaused()) paused.store(true);
  });
  // Until this thread is joined, use only EXPECT checks: a failing ASSERT would return from the
  // test and destroy a joinable thread, which ends the process.
  std::thread run([&] { runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr); });
  while (!paused.load()) std::this_thread::yield();
  EXPECT_EQ(runner->GetNextAction(), target->Find(u"b"));
  EXPECT_EQ(std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"b"))->Executions(), 0);
  runner->SendRunCommand();
  run.join();
  EXPECT_TRUE(runner->GetRunResult());
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "a b c");
  auto trace = app_->Channel->Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), u"pause"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), u"continue"), trace.end());
}

TEST_F(RunnerTest, TerminateWhilePausedDoesNothingAndStopEndsTheRun) {
  auto target = BuildTarget(u"S:a S:b");
  auto runner = Runner(target);
  std::atomic<bool> paused{false};
  std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"a"))->OnExecute = [&](TTestActionBase&) {
    runner->InteruptWithPause();
  };
  std::atomic<int> updates{0};
  runner->GetStepState()->SetOnStateChanged([&](const ISteppingTargetStatePtr& s) {
    if (s->GetIsPaused()) paused.store(true);
    ++updates;
  });
  std::thread run([&] { runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr); });
  while (!paused.load()) std::this_thread::yield();
  // While paused, no action is executing, so there is nothing to terminate.
  EXPECT_FALSE(runner->GetStepState()->CanTerminateAction());
  // Read before the command is sent; read afterwards, the count might already include the update
  // that the loop below waits for, and that loop would not end.
  int before = updates.load();
  runner->InteruptWithTerminateAction();
  // The terminate command wakes the waiting loop once; it reports the state again before it
  // waits for the next command.
  while (updates.load() == before) std::this_thread::yield();
  EXPECT_TRUE(runner->GetStepState()->GetIsPaused());
  // The action the run is paused at carries bsBreak. Terminate leaves that as it is; the stop
  // below puts it back to bsReady without executing it.
  EXPECT_EQ(target->Find(u"b")->GetActionStatus(), bsBreak);
  // The run controller cancels the run's token together with the stop command.
  stepper_->Cancel();
  runner->InteruptWithStop();
  run.join();
  EXPECT_EQ(target->Find(u"b")->GetActionStatus(), bsReady);
  // False even though a succeeded, because the stop kept the run from finishing its list.
  EXPECT_FALSE(runner->GetRunResult());
  EXPECT_EQ(std::dynamic_pointer_cast<TTestActionBase>(target->Find(u"b"))->Executions(), 0);
  EXPECT_TRUE(runner->GetStepState()->GetIsStopped());  // the completion step writes asStopped
}

TEST_F(RunnerTest, TerminateDuringExecutionInterruptsTheRun) {
  // The tree is put together by hand so that the test keeps the waiter and can poll its Waiting
  // flag. The order of the SetParent calls is the order of the children: w, then z.
  auto target = std::make_shared<TTestTarget>();
  auto waiter = std::make_shared<TTestWaitForTerminateAction>();
  waiter->SetObjectID(u"w");
  waiter->SetParent(target->Root);
  auto after = std::make_shared<TTestSucceedAction>();
  after->SetObjectID(u"z");
  after->SetParent(target->Root);
  auto runner = Runner(target);
  std::thread run([&] { runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr); });
  while (!waiter->Waiting.load() || !runner->GetStepState()->CanTerminateAction()) std::this_thread::yield();
  // Both conditions of the loop above must hold first: the action has entered its wait, and the
  // state permits termination. An earlier command could find nothing to terminate.
  runner->InteruptWithTerminateAction();
  run.join();
  EXPECT_FALSE(runner->GetRunResult());
  EXPECT_EQ(after->Executions(), 0);
  // Terminating the running action also marks the whole run as stopped, so z is not executed.
  EXPECT_TRUE(runner->GetStepState()->GetBuildStopped());
}

// A stop that lands while the next action is being started (after the step boundary looked,
// before the action runs) still reaches that action: it does not run its wait to the end.
TEST_F(RunnerTest, StopWhileTheNextActionStartsReachesIt) {
  auto target = BuildTarget(u"S:a");
  auto waiter = std::make_shared<TTestWaitForTerminateAction>();
  waiter->SetObjectID(u"w");
  waiter->SetParent(target->Root);
  waiter->WaitLimit = 20000;
  auto after = std::make_shared<TTestSucceedAction>();
  after->SetObjectID(u"z");
  after->SetParent(target->Root);
  auto runner = Runner(target);
  // Called on the runner's thread while w is starting, which places the stop exactly between the
  // step boundary and the action's execution.
  waiter->OnStart = [&](TTestActionBase&) {
    // As the run controller does: the stop command, and the run's token.
    std::thread stop([&] {
      runner->InteruptWithStop();
      stepper_->Cancel();
    });
    // Joining inside the hook makes sure that both the stop and the cancel have been delivered
    // before w goes on, so the narrow timing is the same on each run.
    stop.join();
  };
  // The run uses the test's own thread; only the stop needs another one.
  runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
  EXPECT_EQ(waiter->Executions(), 0);
  EXPECT_EQ(after->Executions(), 0);
  EXPECT_FALSE(runner->GetRunResult());
}

TEST_F(RunnerTest, TwoAsyncBranchesOnOneLockNameSerialise) {
  // Counts the actions currently inside the hook, over both branches. A value other than 0 before
  // the increment means that another action is there, and it is recorded in overlap.
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  // The prefix is repeated with a digit, so S:x becomes "S:x1 S:x2 S:x3". All six actions of the
  // two targets get the same lock id.
  auto makeTarget = [&](const String& prefix) {
    auto target = BuildTarget(prefix + u"1 " + prefix + u"2 " + prefix + u"3");
    for (int i = 0; i < target->Root->GetChildActionCount(); ++i) {
      auto a = std::dynamic_pointer_cast<TTestActionBase>(target->Root->GetChildAction(i));
      a->SetLockID(u"shared-lock");
      a->OnExecute = [&](TTestActionBase&) {
        if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
        // Holding the action for a moment widens the window, so that two branches running side by
        // side would very likely meet.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside.fetch_sub(1);
      };
    }
    return target;
  };
  auto t1 = makeTarget(u"S:x");
  auto t2 = makeTarget(u"S:y");
  auto r1 = Runner(t1);
  auto r2 = Runner(t2);
  // Both runners are marked as async before their threads start, and they are driven without a
  // stepper.
  r1->SetIsAsync(true);
  r2->SetIsAsync(true);
  std::thread a([&] { r1->ProcessCommands(nullptr, TSteppingMode::None, nullptr); });
  std::thread b([&] { r2->ProcessCommands(nullptr, TSteppingMode::None, nullptr); });
  a.join();
  b.join();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_TRUE(r1->GetRunResult());
  EXPECT_TRUE(r2->GetRunResult());
  EXPECT_EQ(t1->RunInstance.load(), 0);  // an async runner does not raise the run instance
}

}  // namespace
}  // namespace taskelo
