// The run cycle of one action: retries, pauses, stop and terminate from other threads, output
// monitors, property logging and unexpected errors.
#include <gtest/gtest.h>

#include <thread>

#include "actions_fixture.h"
#include "core/actions/action_script.h"

namespace taskelo {
namespace {

using namespace test_support;

// Takes one action through StartAction, DoExecute and often EndAction, then checks the result,
// status, number of executions and log. A table covers the plain outcomes, and separate tests
// cover scripts, monitors and signals. In the signal tests DoExecute blocks the test thread while
// a second thread sends stop, terminate or skip, usually after polling for a state it can see.
// Their very long pauses turn a lost signal into a stuck test instead of a false pass.
bool Contains(const std::vector<String>& lines, const String& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits (briefly polling) until cond holds; the tests never time anything.
template <typename F>
void WaitUntil(F cond) {
  while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One row of the outcome table: the settings for the action first, then what the run must produce.
struct TRunCase {
  const char16_t* script;
  // Counts the attempts after the first, so 2 allows three executions.
  std::uint32_t maxRetries;
  // Changes the final status but not the result: the row that sets it still expects false, with
  // bsErrorIgnored.
  bool ignoreFailure;
  std::uint32_t pause;
  TZBActionType type;
  bool result;
  TZBActionStatus status;
  int executions;
  std::vector<const char16_t*> lines;  // lines that must be logged
};

class ActionRunCycle : public ::testing::TestWithParam<TRunCase> {};

TEST_P(ActionRunCycle, Outcome) {
  const TRunCase& c = GetParam();
  auto a = NewAction<TTestScriptedAction>();
  a->Script = c.script;
  a->SetMaxRetryAttempts(c.maxRetries);
  // No wait between attempts, so the retrying rows finish at once.
  a->SetRtryPauseInterval(0);
  a->SetIgnoreFailure(c.ignoreFailure);
  a->SetPauseInterval(c.pause);
  a->SetActionType(c.type);
  auto ctx = std::make_shared<TTestActionContext>();
  a->StartAction(ctx);
  EXPECT_EQ(a->DoExecute(), c.result);
  a->EndAction(c.result);
  // Read after EndAction, so this also checks that ending the action keeps the status of the run.
  EXPECT_EQ(a->GetActionStatus(), c.status);
  EXPECT_EQ(a->Executions(), c.executions);
  auto lines = ctx->Lines();
  for (const char16_t* l : c.lines) EXPECT_TRUE(Contains(lines, l)) << ToUTF8(l);
  bool paused = Contains(ctx->Events(), u"pausing");
  // An ignored failure still pauses, a plain one does not: "F" with pause 5 pauses only in the row
  // where ignoreFailure is set.
  EXPECT_EQ(paused, c.pause > 0 && c.status != bsError);
}

const std::vector<const char16_t*> kNone;

// Each execution uses one letter of the script: "FFS" with 3 retries fails twice, succeeds on the
// third execution and leaves the last retry unused. "F" with 2 retries fails all three times. In
// the last row the atTryAction type runs once although two retries are set.
INSTANTIATE_TEST_SUITE_P(
    Table, ActionRunCycle,
    ::testing::Values(
        TRunCase{u"S", 0, false, 0, atStandardAction, true, bsCompleted, 1, kNone},
        TRunCase{u"F", 2, false, 0, atStandardAction, false, bsError, 3,
                 {u"Warning: Retrying action (1 of 2)...", u"Warning: Retrying action (2 of 2)..."}},
        TRunCase{u"FS", 2, false, 0, atStandardAction, true, bsCompleted, 2, {u"Warning: Retrying action (1 of 2)..."}},
        TRunCase{u"R", 0, false, 0, atStandardAction, false, bsError, 1, {u"Error: Test action raised"}},
        TRunCase{u"X", 0, false, 0, atStandardAction, false, bsError, 1,
                 {u"Error: An Unhandled Exception occured in Action : Test Scripted", u"Error: Unexpected failure"}},
        TRunCase{u"F", 0, true, 5, atStandardAction, false, bsErrorIgnored, 1, kNone},
        TRunCase{u"S", 0, false, 5, atStandardAction, true, bsCompleted, 1, kNone},
        TRunCase{u"FFS", 3, false, 5, atStandardAction, true, bsCompleted, 3,
                 {u"Warning: Retrying action (2 of 3)...", u"Error: Test action failed"}},
        TRunCase{u"F", 0, false, 5, atStandardAction, false, bsError, 1, kNone},
        TRunCase{u"F", 2, false, 0, atTryAction, false, bsError, 1, kNone}));

TEST(ActionRun, OnRetryScriptCanRefuseTheRetry) {
  auto a = NewAction<TTestScriptedAction>();
  a->Script = u"F";
  a->SetMaxRetryAttempts(5);
  a->SetRtryPauseInterval(0);
  a->GetScriptByName(u"OnRetry")->SetScript(u"AllowRetry = CurrentRetry < 2;");
  auto ctx = std::make_shared<TTestActionContext>();
  // Does the script's work in C++. The first failure arrives with CurrentRetry 1 and is allowed,
  // the second with 2 and is refused, which gives 2 executions although 5 retries are set.
  ctx->ExecuteScriptHook = [](const IZBActionPtr& action, const String& name, Variant&) {
    auto params = action->GetScriptByName(name)->GetParams();
    int current = params->GetParamByName(u"CurrentRetry")->GetValue().AsInteger();
    // The answer goes back through the script's own parameter; the true returned below only says
    // that the script ran.
    params->GetParamByName(u"AllowRetry")->SetValue(Variant(current < 2));
    return true;
  };
  a->StartAction(ctx);
  EXPECT_FALSE(a->DoExecute());
  EXPECT_EQ(a->Executions(), 2);
  // The script's parameters let go of the action once the script has run.
  a->EndAction(false);
  // A strong reference left in a parameter would keep the action alive after the reset. The
  // context still exists at this point, so it must not hold one either.
  std::weak_ptr<TTestScriptedAction> weak = a;
  a.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(ActionRun, OnRetryScriptThatCannotRunIsAnUnhandledError) {
  auto a = NewAction<TTestScriptedAction>();
  a->Script = u"F";
  a->SetMaxRetryAttempts(1);
  a->GetScriptByName(u"OnRetry")->SetScript(u"broken(");
  auto ctx = std::make_shared<TTestActionContext>();
  // False stands for a script that does not compile, so the text above needs no real parser.
  ctx->ExecuteScriptHook = [](const IZBActionPtr&, const String&, Variant&) { return false; };
  a->StartAction(ctx);
  // The script's failure does not leave DoExecute as an exception; it ends up as a false result
  // and an error in the log.
  EXPECT_FALSE(a->DoExecute());
  EXPECT_EQ(a->GetActionStatus(), bsError);
  EXPECT_TRUE(Contains(ctx->Lines(), u"Error: OnRetry script failed to compile."));
}

TEST(ActionRun, StopBeforeExecuteLeavesTheStatusAlone) {
  auto a = NewAction<TTestSucceedAction>();
  auto ctx = std::make_shared<TTestActionContext>();
  a->StartAction(ctx);
  // Comes between start and execute, so nothing runs and the status stays at bsReady instead of
  // becoming an error.
  a->StopSignalled();
  EXPECT_FALSE(a->DoExecute());
  EXPECT_EQ(a->GetActionStatus(), bsReady);
  EXPECT_EQ(a->Executions(), 0);
  EXPECT_EQ(ctx->Lines(), std::vector<String>{u"Error: Stop signalled."});
  // The next start forgets the stop.
  a->StartAction(ctx);
  EXPECT_TRUE(a->DoExecute());
}

TEST(ActionRun, NoContextIsReportedToTheCaller) {
  auto a = NewAction<TTestSucceedAction>();
  try {
    // StartAction was not called, so there is no log to write to and the error is thrown. Failures
    // during a run end in a false result instead.
    a->DoExecute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"FContext is nil in DoExecute");
  }
}

TEST(ActionRun, SkipPauseEndsThePauseAndKeepsTheResult) {
  auto a = NewAction<TTestSucceedAction>();
  // Far longer than a test may take, so only SkipPause can end the pause.
  a->SetPauseInterval(600000);
  auto ctx = std::make_shared<TTestActionContext>();
  std::thread skipper([&] {
    // Polling until the pause can be skipped keeps the request from arriving too early. It also
    // lets this thread start before StartAction is called.
    WaitUntil([&] { return a->CanSkipPause(); });
    EXPECT_TRUE(a->GetCanTerminate());
    a->SkipPause();
  });
  a->StartAction(ctx);
  EXPECT_TRUE(a->DoExecute());
  // The thread uses the test's locals by reference, so it has to end before they go away.
  skipper.join();
  EXPECT_EQ(a->GetActionStatus(), bsCompleted);
  EXPECT_FALSE(a->GetIsPausingAfterRun());
  EXPECT_EQ(ctx->Events(), (std::vector<String>{u"pausing", u"continuing"}));
}

TEST(ActionRun, TerminateDuringThePauseFailsTheAction) {
  auto a = NewAction<TTestSucceedAction>();
  a->SetPauseInterval(600000);
  auto ctx = std::make_shared<TTestActionContext>();
  std::thread terminator([&] {
    WaitUntil([&] { return a->GetIsPausingAfterRun(); });
    // Unlike SkipPause, this changes the outcome: the action itself had succeeded, yet the run
    // returns false with bsError.
    a->TerminateAction();
  });
  a->StartAction(ctx);
  EXPECT_FALSE(a->DoExecute());
  terminator.join();
  EXPECT_EQ(a->GetActionStatus(), bsError);
  EXPECT_TRUE(Contains(ctx->Lines(), u"Error: Action Terminated."));
}

TEST(ActionRun, TerminateDuringTheRetryWaitIsNotLost) {
  auto a = NewAction<TTestScriptedAction>();
  a->Script = u"F";
  a->SetMaxRetryAttempts(3);
  a->SetRtryPauseInterval(600000);
  auto ctx = std::make_shared<TTestActionContext>();
  std::thread terminator([&] {
    // The warning can be seen before the wait has begun, so the terminate may arrive just ahead of
    // it. It must be remembered then, or the wait would last its full length.
    WaitUntil([&] { return Contains(ctx->Lines(), u"Warning: Retrying action (1 of 3)..."); });
    a->TerminateAction();
  });
  a->StartAction(ctx);
  EXPECT_FALSE(a->DoExecute());
  terminator.join();
  EXPECT_EQ(a->Executions(), 1);
  EXPECT_EQ(a->GetActionStatus(), bsError);
}

TEST(ActionRun, StopDuringTheRetryWaitEndsTheRetries) {
  auto a = NewAction<TTestScriptedAction>();
  a->Script = u"F";
  a->SetMaxRetryAttempts(3);
  a->SetRtryPauseInterval(600000);
  auto ctx = std::make_shared<TTestActionContext>();
  std::thread stopper([&] {
    WaitUntil([&] { return Contains(ctx->Lines(), u"Warning: Retrying action (1 of 3)..."); });
    // Ends the wait and also rules out the attempts still left, so only the first execution is
    // counted.
    a->StopSignalled();
  });
  a->StartAction(ctx);
  EXPECT_FALSE(a->DoExecute());
  stopper.join();
  EXPECT_EQ(a->Executions(), 1);
}

TEST(ActionRun, TerminateBeforeExecuteStillReachesTheWait) {
  auto a = NewAction<TTestWaitForTerminateAction>();
  auto ctx = std::make_shared<TTestActionContext>();
  a->StartAction(ctx);
  // Arrives before the action begins to wait, so the wait has to find the request already set.
  a->TerminateAction();
  EXPECT_FALSE(a->DoExecute());
  EXPECT_TRUE(Contains(ctx->Lines(), u"Error: Terminated"));
}

TEST(ActionRun, TerminateWakesAWaitingAction) {
  auto a = NewAction<TTestWaitForTerminateAction>();
  std::vector<bool> canTerminate;
  a->SetCanTerminateChanged([&](bool v) { canTerminate.push_back(v); });
  auto ctx = std::make_shared<TTestActionContext>();
  std::thread terminator([&] {
    // Here the terminate is held back until the action says it is waiting, so a sleeping wait has
    // to be woken.
    WaitUntil([&] { return a->Waiting.load(); });
    a->TerminateAction();
  });
  a->StartAction(ctx);
  EXPECT_FALSE(a->DoExecute());
  terminator.join();
  // One change when the wait makes terminating possible and one when it ends. The list is read
  // only after the other thread has been joined.
  EXPECT_EQ(canTerminate, (std::vector<bool>{true, false}));
  // The two threads log in either order.
  auto lines = ctx->Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<String>{u"Error: Terminated", u"Error: Terminating..."}));
}

TEST(ActionRun, AFailureAfterSuccessNeverReportsSuccess) {
  auto a = NewAction<TTestSucceedAction>();
  // Must be above zero, or the run would not reach the pause callback that throws.
  a->SetPauseInterval(10);
  auto ctx = std::make_shared<TTestActionContext>();
  ctx->OnPausing = [](const IZBActionPtr&) { throw Exception(u"log channel closed"); };
  a->StartAction(ctx);
  EXPECT_FALSE(a->DoExecute());
  EXPECT_EQ(a->GetActionStatus(), bsError);
  // The flag is cleared even though the exception cut the pause short; otherwise the action would
  // look as if it were still pausing.
  EXPECT_FALSE(a->GetIsPausingAfterRun());
  EXPECT_TRUE(Contains(ctx->Lines(), u"Error: log channel closed"));
}

// A monitor that overrides both the result and the messages. GetResult ignores the action's own
// result and returns Result, and MonitorOutput edits text, level and the swallow flag in place.
// The remaining overrides return fixed values because the interface requires them.
class TForceResultMonitor : public TInterfacedObject, public virtual IZBActionOutputMonitor {
 public:
  bool Result = true;
  bool GetResult(bool, const IInterfacePtr&) override { return Result; }
  void MonitorOutput(const IInterfacePtr&, const TActionExpandFunc&, String& text, std::int32_t& tag,
                     bool& swallow) override {
    // The comparisons need the text as it was sent, so they come before the brackets are added.
    if (text == u"hide") swallow = true;
    if (text == u"lower") tag = Warning;
    text = u"[" + text + u"]";
  }
  void Reset() override { ++Resets; }
  TMonitorBehaviour GetBehaviour() const override { return mbSucceedIfFound; }
  void SetBehaviour(TMonitorBehaviour) override {}
  TMonitorMatchMode GetMatchMode() const override { return mmString; }
  void SetMatchMode(TMonitorMatchMode) override {}
  String GetMatchString() const override { return String(); }
  void SetMatchString(const String&) override {}
  bool GetCaseSensitive() const override { return false; }
  void SetCaseSensitive(bool) override {}
  String GetVariableName() const override { return String(); }
  void SetVariableName(const String&) override {}
  bool GetWholeWords() const override { return false; }
  void SetWholeWords(bool) override {}
  int Resets = 0;
};

TEST(ActionRun, OutputMonitorsHaveTheLastWord) {
  auto a = NewAction<TTestFailAction>();
  auto monitor = std::make_shared<TForceResultMonitor>();
  a->AddOutputMonitor(monitor);
  auto ctx = std::make_shared<TTestActionContext>();
  a->StartAction(ctx);
  // Starting the action resets an attached monitor once, before any output reaches it.
  EXPECT_EQ(monitor->Resets, 1);
  // The action fails, but the monitor answers true, and that decides both the result and the
  // status.
  EXPECT_TRUE(a->DoExecute());
  EXPECT_EQ(a->GetActionStatus(), bsCompleted);
  a->SendMessage(u"hide", Error);
  a->SendMessage(u"lower", Error);
  a->SuspendMonitoring();
  a->SendMessage(u"plain", Information);
  a->ResumeMonitoring();
  a->ResumeMonitoring();  // never below zero
  a->SendMessage(u"again", Information);
  EXPECT_EQ(ctx->Lines(), (std::vector<String>{u"Error: [Test action failed]", u"Warning: [lower]",
                                               u"Information: plain", u"Information: [again]"}));
  // The three are the action's own failure, "hide" and "lower". Swallowing one and lowering
  // another does not reduce the count.
  EXPECT_EQ(a->GetErrorCount(), 3);  // counted before the monitors see them
}

TEST(ActionRun, PropertyLoggingCutsLongValues) {
  auto a = NewAction<TTestSucceedAction>();
  a->SetLogActionProperties(true);
  // Ten characters over the limit: the log shows the first 50 followed by three dots.
  a->FText = String(60, u'x');
  // The line break is two characters and each becomes a space, hence the two spaces in the
  // expected line.
  a->SetActionComment(u"line1\r\nline2");
  auto ctx = std::make_shared<TTestActionContext>();
  a->StartAction(ctx);
  EXPECT_TRUE(a->DoExecute());
  auto lines = ctx->Lines();
  EXPECT_TRUE(Contains(lines, u"Information: Text = " + String(50, u'x') + u"..."));
  EXPECT_TRUE(Contains(lines, u"Information: ActionComment = line1  line2"));
  EXPECT_FALSE(Contains(lines, u"Information: ActionTypeID = "));  // hidden
  auto events = ctx->Events();
  // Stops the test here if too few events exist, because front() and back() must not be called on
  // an empty vector.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), u"group Action Properties Information");
  EXPECT_EQ(events.back(), u"end group Information");
}

// Stop and terminate requests racing the run from another thread: whatever the timing, a
// terminate that comes after StartAction always ends the run with false, and a stop too.
TEST(ActionRunRace, StopAndTerminateRacingARun) {
  for (int i = 0; i < 200; ++i) {
    auto a = NewAction<TTestScriptedAction>();
    a->Script = u"FW";
    a->SetMaxRetryAttempts(2);
    a->SetRtryPauseInterval(i % 3);
    // Odd rounds get the long pause and a terminate, even rounds no pause and a stop. Round 3 has
    // no retry wait, a long pause and a terminate; round 4 has a retry wait of 1, no pause, a
    // yield and a stop.
    a->SetPauseInterval(i % 2 ? 600000 : 0);
    auto ctx = std::make_shared<TTestActionContext>();
    a->StartAction(ctx);
    // Copies i and refers to a and ctx, which live until the join at the end of the same round.
    std::thread other([&, i] {
      if (i % 4 == 0) std::this_thread::yield();
      (void)a->GetStatusText();
      (void)a->GetCanTerminate();
      a->SkipPause();
      if (i % 2)
        a->TerminateAction();
      else
        a->StopSignalled();
      // May run after DoExecute has returned, since only the join below ends this thread.
      a->SendProgress(u"x", i);
    });
    EXPECT_FALSE(a->DoExecute());
    other.join();
    a->EndAction(false);
    // The exact status depends on timing, for example bsReady when a stop comes before the
    // execute, so only a run left open is ruled out.
    EXPECT_NE(a->GetActionStatus(), bsRunning);
  }
}

}  // namespace
}  // namespace taskelo
