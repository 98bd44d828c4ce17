// Run states and command predicates, exception frames, stepper targets, breakpoints and their
// side file, the watchdog and the worker-task layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/scope_exit.h"
#include "core/engine/action_exception_stack.h"
#include "core/engine/breakpoints.h"
#include "core/engine/run_message_fields.h"
#include "core/engine/stepper_target.h"
#include "core/engine/target_state.h"
#include "core/engine/target_runner.h"
#include "core/engine/targets_running.h"
#include "core/engine/timeout_monitor_thread.h"
#include "core/engine/worker_task.h"
#include "core/init/core_init.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace test_support;

// The static initializer runs the lambda once per process, so each test can call this first and
// still pass when it is run alone or in another order. InitCore comes before the test actions are
// registered.
void Register() {
  static bool done = [] {
    InitCore();
    RegisterEngineTestActions();
    return true;
  }();
  (void)done;
}

// Gives one plain test action whatever type the caller asks for, so the state predicates can be
// checked by type without building a real action of that type.
IZBActionPtr Action(TZBActionType type, bool canTerminate = false) {
  auto a = std::make_shared<TTestSucceedAction>();
  a->SetActionType(type);
  a->SetCanTerminate(canTerminate);
  return a;
}

// --- run states ---

TEST(RunStateTest, FreshState) {
  TTargetRunnerState runner;
  EXPECT_TRUE(runner.CanRun());
  EXPECT_FALSE(runner.CanStepOver());
  EXPECT_FALSE(runner.CanStop());
  EXPECT_TRUE(runner.GetIsFinished());  // no next action
  EXPECT_TRUE(runner.GetBuildStoppedResult());
  TSteppingTargetState plain;
  // The base state answers false with no actions set, where the runner's state above counts a
  // missing next action as finished. Clone raises on the base, while TTargetRunnerState can be
  // cloned.
  EXPECT_FALSE(plain.GetIsFinished());
  EXPECT_THROW(plain.Clone(), Exception);
}

// One row of the predicate table. HasNext and HasCurrent decide whether an action is set at all;
// when one is false, the type beside it is a filler and is not read.
struct TPredicateCase {
  const char* Name;
  TTargetState State;
  TZBActionType Next;     // atStandardAction with HasNext false means none
  bool HasNext;
  bool HasCurrent;
  TZBActionType Current;
  bool StepInto, StepOver, Pause, Stop;
};

TEST(RunStateTest, CommandPredicatesByStateAndActions) {
  Register();
  // Stepping into needs a next action that opens another list or project, as in the first and the
  // "Stopped" rows. A current async action takes pausing away from a running state
  // ("RunningAsyncGroup" against "RunningPlain"), and an interrupted state refuses all four
  // commands.
  const TPredicateCase cases[] = {
      {"PausedBeforeRunActionList", asPaused, atRunActionListAction, true, false, atStandardAction, true, true, false, true},
      {"PausedBeforeSetVariable", asPaused, atStandardAction, true, false, atStandardAction, false, true, false, true},
      {"RunningAsyncGroup", asRunning, atStandardAction, true, true, atAsyncAction, false, false, false, true},
      {"RunningPlain", asRunning, atStandardAction, true, true, atStandardAction, false, false, true, true},
      {"SteppingNoActions", asStepping, atStandardAction, false, false, atStandardAction, false, false, true, true},
      {"Stopped", asStopped, atIncludeProjectAction, true, false, atStandardAction, true, true, false, false},
      {"Interrupted", asInteruptStopped, atStandardAction, true, false, atStandardAction, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<TTargetRunnerState>();
    s->SetTo(c.State);
    // Without the flag the action stays unset, which is the case the "SteppingNoActions" row
    // needs: no next and no current action.
    if (c.HasNext) s->SetNextAction(Action(c.Next));
    if (c.HasCurrent) s->SetCurrentAction(Action(c.Current));
    EXPECT_EQ(s->CanStepInto(), c.StepInto) << c.Name;
    EXPECT_EQ(s->CanStepOver(), c.StepOver) << c.Name;
    EXPECT_EQ(s->CanPause(), c.Pause) << c.Name;
    EXPECT_EQ(s->CanStop(), c.Stop) << c.Name;
  }
}

TEST(RunStateTest, CloneDropsTheNextActionTerminateFacts) {
  Register();
  auto s = std::make_shared<TTargetRunnerState>();
  s->SetTo(asRunning);
  s->SetCanTerminate(true);
  s->SetNextAction(Action(atStandardAction, true));
  // Both the state's own flag and the action allow termination here, so the false answer from the
  // clone below comes from copying and not from the setup. The run state itself is carried over.
  EXPECT_TRUE(s->CanTerminateAction());
  EXPECT_FALSE(s->Clone()->CanTerminateAction());
  EXPECT_EQ(s->Clone()->GetRunState(), asRunning);
}

TEST(RunStateTest, StateChangedCallbackIsNotReentered) {
  auto s = std::make_shared<TTargetRunnerState>();
  int calls = 0;
  // The callback sends an update from inside an update. Without a guard this would recurse until
  // the stack ran out; with it the inner call is swallowed. Two outer sends give exactly two
  // calls, so the guard is also released after each one.
  s->SetOnStateChanged([&](const ISteppingTargetStatePtr& state) {
    ++calls;
    state->SendStateUpdate();
  });
  s->SendStateUpdate();
  s->SendStateUpdate();
  EXPECT_EQ(calls, 2);
}

TEST(RunStateTest, RunResultAndResets) {
  TTargetRunnerState s;
  s.SetRunResult(true);
  // A false build-stopped result overrides the run result set to true just before, so GetRunResult
  // answers false.
  s.SetBuildStoppedResult(false);
  EXPECT_FALSE(s.GetRunResult());
  s.SetBuildStopped(true);
  s.SetErrorMsgs(u"e");
  // Reset clears the stopped flag and brings the run result back to true, but leaves the error
  // text in place. Dropping the text takes the separate ResetErrors call.
  s.Reset();
  EXPECT_FALSE(s.GetBuildStopped());
  EXPECT_TRUE(s.GetRunResult());
  EXPECT_EQ(ToUTF8(s.GetErrorMsgs()), "e");
  s.ResetErrors();
  EXPECT_TRUE(s.GetErrorMsgs().empty());
}

// --- stepper targets ---

class TNested : public TDebugTargetNested {
 public:
  IStepperTargetPtr Nested;
  IStepperTargetPtr NestedDebugTarget() override { return Nested; }
  bool TrySetNextActionToFirstAction() override { return false; }

 protected:
  void HandleCommandRunFrom(const IStepperPtr&, const IZBActionPtr&) override {}
  void HandleCommandRun(const IStepperPtr&) override {}
  void HandleCommandStepOverFrom(const IStepperPtr&, const IZBActionPtr&) override {}
  void HandleCommandStepIntoFrom(const IStepperPtr&, const IZBActionPtr&) override {}
  void HandleCommandStepOver(const IStepperPtr&) override {}
  void HandleCommandStepInto(const IStepperPtr&) override {}
};

TEST(StepperTargetTest, NestedWithoutTargetAnswersDefaults) {
  auto n = std::make_shared<TNested>();
  EXPECT_TRUE(n->GetRunResult());
  // With no nested target there is nobody to wait for, so the call returns Run at once instead of
  // blocking the test.
  EXPECT_EQ(n->WaitForCommand(), TSteppingCommand::Run);
  auto state = n->GetStepState();
  EXPECT_EQ(state, n->GetStepState());  // made once
  EXPECT_EQ(n->GetTarget(), nullptr);
}

TEST(StepperTargetTest, UpdateRunStateKeepsTheFirstErrorAndInterruptWins) {
  Register();
  // A null variable namespace is enough here, because the test reports results directly and runs
  // no action.
  auto runner = std::make_shared<TTargetRunner>(IVariableNameSpacePtr());
  runner->UpdateRunState(false, true, true, false, true, u"first", u"A");
  // The second report carries another text and other flags, yet the state stays interrupted and
  // both the message and the action description remain those of the first report.
  runner->UpdateRunState(false, false, true, false, false, u"second", u"B");
  auto s = runner->GetStepState();
  EXPECT_EQ(s->GetRunState(), asInteruptStopped);
  EXPECT_EQ(ToUTF8(s->GetErrorMsgs()), "first");
  EXPECT_EQ(ToUTF8(s->GetErrorActionDesc()), "A");
}

TEST(StepperTargetTest, EmptyListRunsNothingAndEndsStopped) {
  Register();
  auto target = BuildTarget(u"");
  auto runner = std::make_shared<TTargetRunner>(target->Variables);
  runner->SetTarget(target);
  int completed = 0;
  // The completion callback must fire even when the list holds nothing to run, and once only,
  // since a host relies on it to learn that the run is over.
  runner->FOnProcessCommandsComplete = [&](const IStepperTargetPtr&, const ISteppingTargetStatePtr&) { ++completed; };
  runner->ProcessCommands(nullptr, TSteppingMode::None, nullptr);
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(runner->GetStepState()->GetIsStopped());
}

TEST(StepperTargetTest, RunningTargetsCountPerID) {
  TTargetsRunning running;
  // EnterTarget answers whether the ID was running already. Trace for "T": the first enter gives
  // false (count 1), the second true (count 2), two leaves bring it back to 0, so the last enter
  // gives false again. Leaving an ID that was never entered is ignored.
  EXPECT_FALSE(running.EnterTarget(u"T"));
  EXPECT_TRUE(running.EnterTarget(u"T"));
  running.LeaveTarget(u"T");
  running.LeaveTarget(u"T");
  running.LeaveTarget(u"never");
  EXPECT_FALSE(running.EnterTarget(u"T"));
}

// --- exception frames ---

struct TFrameCase {
  // The tree text lists siblings as kind:id, separated by blanks. The other three fields hold the
  // IDs the frame should find, with an empty string for none.
  const char16_t* Tree;
  const char* Catch;
  const char* Finally;
  const char* End;
};

TEST(ExceptionFrameTest, SetUpPassesOverCommentsAndDisabledSiblings) {
  Register();
  // A comment between Try and Catch is passed over, as the first row shows. An ordinary action
  // there, x in the last row, breaks the block: the frame then finds no catch, no finally and no
  // end, although c and e follow it.
  const TFrameCase cases[] = {
      {u"Try:t Cm:k Catch:c End:e", "c", "", "e"},
      {u"Try:t Catch:c Finally:f End:e", "c", "f", "e"},
      {u"Try:t Finally:f End:e", "", "f", "e"},
      {u"Try:t Catch:c End:e", "c", "", "e"},
      {u"Try:t S:x Catch:c End:e", "", "", ""},
  };
  for (const auto& c : cases) {
    auto target = BuildTarget(c.Tree);
    TZBExceptionFrame frame(target->Find(u"t"));
    // Maps a null action to an empty string, so that a partner that was not found compares equal
    // to the empty fields of the table.
    auto id = [](const IZBActionPtr& a) { return a ? ToUTF8(a->GetObjectID()) : std::string(); };
    EXPECT_EQ(id(frame.GetCatchAction()), c.Catch) << ToUTF8(c.Tree);
    EXPECT_EQ(id(frame.GetFinallyAction()), c.Finally) << ToUTF8(c.Tree);
    EXPECT_EQ(id(frame.GetEndAction()), c.End) << ToUTF8(c.Tree);
  }
  auto target = BuildTarget(u"Try:t Catch:c End:e");
  // The Catch is the block's single handler here. Once it is disabled the frame reports no end
  // either, even though e is still in the list.
  target->Find(u"c")->SetEnabled(false);
  TZBExceptionFrame frame(target->Find(u"t"));
  EXPECT_EQ(frame.GetCatchAction(), nullptr);
  EXPECT_EQ(frame.GetEndAction(), nullptr);
}

TEST(ExceptionFrameTest, StartBlockRefusesOtherActions) {
  Register();
  auto target = BuildTarget(u"Try:t Catch:c End:e");
  TZBExceptionFrame frame(target->Find(u"t"));
  try {
    // The End belongs to this very block, but it does not start one, so it is refused like a
    // foreign action.
    frame.StartBlock(target->Find(u"e"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "Invalid action passed to TZBExceptionFrame.StartBlock");
  }
  TZBActionExceptionBlockStack stack;
  // Popping an empty stack answers null instead of raising. PushTry then builds the frame and
  // enters its try block in one step, so no StartBlock call is needed before Peek.
  EXPECT_EQ(stack.Pop(), nullptr);
  stack.PushTry(target->Find(u"t"));
  EXPECT_EQ(stack.Depth(), 1);
  EXPECT_EQ(stack.Peek()->GetCurrentBlock(), ebTry);
}

TEST(ExceptionFrameTest, FailureWithoutCatchTellsTheEnd) {
  Register();
  auto target = BuildTarget(u"Try:t Finally:f End:e");
  TZBExceptionFrame frame(target->Find(u"t"));
  // The frame must be inside its try block before the failure is reported. HandleException then
  // answers the action to go on with: the Finally, as there is no Catch.
  frame.StartBlock(target->Find(u"t"));
  EXPECT_EQ(frame.HandleException(u"desc", u"boom"), target->Find(u"f"));
  // As no Catch dealt with the failure, the End action is given the exception and a false run
  // result while the Finally is still to run.
  auto end = std::dynamic_pointer_cast<IZBEndAction>(target->Find(u"e"));
  EXPECT_TRUE(end->GetException());
  EXPECT_FALSE(end->GetRunResult());
  EXPECT_TRUE(frame.ExceptionOccurred());
}

// --- run message fields ---

TEST(RunMessageFieldsTest, ParentReferenceIsParsedDefensively) {
  String id;
  // Starts at a value no case below expects, so a call that left it unwritten would show up.
  std::int32_t instance = -1;
  EXPECT_TRUE(TryParseParentReference(u"", id, instance));
  EXPECT_TRUE(id.empty());
  // The form is an ID in braces followed by an instance number. With 42 behind the brace the
  // instance is 42; text that is no number, such as x, is still accepted but gives 0. An empty
  // reference is valid too and means no parent ID.
  EXPECT_TRUE(TryParseParentReference(u"{12345678-1234-1234-1234-123456789012}42", id, instance));
  EXPECT_EQ(instance, 42);
  EXPECT_TRUE(TryParseParentReference(u"{12345678-1234-1234-1234-123456789012}x", id, instance));
  EXPECT_EQ(instance, 0);
  // Too short, too short in braces, and an ID without braces. A refusal must also reset both
  // outputs, so a caller never goes on with values from an earlier parse.
  for (const char16_t* bad : {u"x", u"{1}", u"12345678-1234-1234-1234-1234567890123"}) {
    EXPECT_FALSE(TryParseParentReference(bad, id, instance)) << ToUTF8(bad);
    EXPECT_TRUE(id.empty());
    EXPECT_EQ(instance, 0);
  }
}

// --- breakpoints ---

class BreakPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    engines_ = TTestScriptEngines::Install();
  }
  // The engines are installed process-wide, so they have to be removed again or the next test
  // would run its conditions against this one's.
  void TearDown() override { TTestScriptEngines::Uninstall(); }
  std::shared_ptr<TTestScriptEngines> engines_;
};

TEST_F(BreakPointTest, PassCountThreeStopsOnTheThirdHit) {
  TActionBreakPoint bp;
  // Hits 1 and 2 pass and hit 3 stops. Hit 4 stops as well: the count is a threshold, not a
  // one-time trigger or a period. Reset sets the hits back to zero, so the next evaluation passes
  // again.
  bp.SetPassCount(3);
  auto a = Action(atStandardAction);
  EXPECT_FALSE(bp.Evaluate(a));
  EXPECT_FALSE(bp.Evaluate(a));
  EXPECT_TRUE(bp.Evaluate(a));
  EXPECT_TRUE(bp.Evaluate(a));
  bp.Reset();
  EXPECT_FALSE(bp.Evaluate(a));
}

// A pass count replaces the condition's answer: the condition still runs every time, but from the
// count on the breakpoint stops whatever it says (and before, never).
TEST_F(BreakPointTest, PassCountReplacesTheConditionsResult) {
  TActionBreakPoint bp;
  bp.SetPassCount(2);
  bp.SetCondition(u"false");
  auto a = Action(atStandardAction);
  EXPECT_FALSE(bp.Evaluate(a));
  EXPECT_TRUE(bp.Evaluate(a));
  EXPECT_EQ(engines_->Ran().size(), 2u);  // the condition still runs every time
  // Two hits have been counted by now, so without the reset the next evaluation would be past the
  // count and would stop at once.
  bp.Reset();
  bp.SetCondition(u"true");
  EXPECT_FALSE(bp.Evaluate(a));  // before the count, a true condition does not stop
  EXPECT_TRUE(bp.Evaluate(a));
  // Each evaluation takes a script engine and must give it back, also when the condition answers
  // false or its answer is overruled.
  EXPECT_EQ(engines_->Allocated.load(), engines_->Released.load());
}

TEST_F(BreakPointTest, CloneCopiesAllButTheActionID) {
  TActionBreakPoint bp;
  bp.SetActionID(u"A");
  bp.SetCondition(u"x < 1");
  // A disabled breakpoint still counts its hits when evaluated: the one Evaluate call below shows
  // up as a hit count of 1 in the copy. The action ID is left out, so the copy has to be given its
  // own action.
  bp.SetEnabled(false);
  bp.SetPassCount(4);
  (void)bp.Evaluate(Action(atStandardAction));
  auto copy = std::dynamic_pointer_cast<TActionBreakPoint>(bp.Clone());
  EXPECT_TRUE(copy->GetActionID().empty());
  EXPECT_EQ(ToUTF8(copy->GetCondition()), "x < 1");
  EXPECT_FALSE(copy->GetEnabled());
  EXPECT_EQ(copy->GetPassCount(), 4);
  EXPECT_EQ(copy->GetHitCount(), 1u);
}

TEST_F(BreakPointTest, RunPausesBeforeTheActionWithABreakpoint) {
  auto target = BuildTarget(u"S:a S:b S:c");
  auto bp = std::make_shared<TActionBreakPoint>();
  bp->SetActionID(u"b");
  target->Find(u"b")->AssignBreakPoint(bp);
  auto app = std::make_shared<TTestApplicationInstance>();
  auto runner = std::make_shared<TTargetRunner>(target->Variables);
  runner->SetApplication(app);
  runner->SetTarget(target);
  std::atomic<bool> paused{false};
  // Set before the run thread starts, so the pause cannot be missed. The callback comes while the
  // run is going on in the other thread, hence the atomic flag.
  runner->GetStepState()->SetOnStateChanged([&](const ISteppingTargetStatePtr& s) {
    if (s->GetIsPaused()) paused.store(true);
  });
  // ProcessCommands blocks at the breakpoint until a command arrives, so it needs a thread of its
  // own while the test thread looks at the paused state and sends the command.
  std::thread run([&] { runner->ProcessCommands(nullptr, TSteppingMode::None, nullptr); });
  while (!paused.load()) std::this_thread::yield();
  EXPECT_EQ(ToUTF8(app->Channel->Started()), "a");
  EXPECT_EQ(target->Find(u"b")->GetActionStatus(), bsBreak);
  runner->SendRunCommand();
  // The trace and the rest of the started list are read after the join, when the run can no longer
  // add to them.
  run.join();
  EXPECT_EQ(ToUTF8(app->Channel->Started()), "a b c");
  auto trace = app->Channel->Trace();
  // Answers the position of the first match, or the trace's length if the line is missing, so a
  // comparison whose left line is absent fails.
  auto at = [&](const char16_t* line) { return std::find(trace.begin(), trace.end(), String(line)) - trace.begin(); };
  EXPECT_LT(at(u"break b"), at(u"continue"));
  EXPECT_LT(at(u"continue"), at(u"endbreak b"));
  EXPECT_LT(at(u"endbreak b"), at(u"start b"));
}

class BreakPointFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    dir_ = std::filesystem::temp_directory_path() /
           ("qxpbrk-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted earlier run may have left. The directory carries the test's name, so
    // the tests of this fixture do not see each other's files.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The project file itself is never created. The breakpoint file name is derived from its path by
  // changing the extension, and that is all these tests need.
  String Project() const { return FromUTF8((dir_ / "p.qxp5").string()); }
  // The temporary stream is closed at the end of the statement, so a Load that follows reads the
  // complete text. A second Write replaces the first.
  void Write(const std::string& text) const { std::ofstream(dir_ / "p.qxpbrk") << text; }
  std::filesystem::path dir_;
};

TEST_F(BreakPointFileTest, RoundTripKeepsMarkupCharacters) {
  TProjectDebuggingInfo info(Project());
  EXPECT_EQ(ToUTF8(info.FileName()), (dir_ / "p.qxpbrk").string());
  auto bp = std::make_shared<TActionBreakPoint>();
  bp->SetActionID(u"{A}");
  // Holds the characters that have a meaning in XML (<, & and both quotes), so a writer that did
  // not escape them would produce a file that cannot be read back the same.
  bp->SetCondition(u"a < 3 && b == \"x\" || c == 'y'");
  bp->SetConditionLang(u"JavaScript");
  bp->SetPassCount(5);
  bp->SetEnabled(false);
  info.SetBreakpoints({bp});
  EXPECT_TRUE(info.GetModified());
  info.Save();
  EXPECT_FALSE(info.GetModified());

  // A second object makes sure the values checked below come from the file and not from memory.
  TProjectDebuggingInfo back(Project());
  back.Load();
  ASSERT_EQ(back.GetBreakpoints()->GetCount(), 1);
  auto read = back.GetBreakpoints()->GetByIndex(0);
  EXPECT_EQ(ToUTF8(read->GetActionID()), "{A}");
  EXPECT_EQ(ToUTF8(read->GetCondition()), "a < 3 && b == \"x\" || c == 'y'");
  EXPECT_EQ(read->GetPassCount(), 5);
  EXPECT_FALSE(read->GetEnabled());
}

TEST_F(BreakPointFileTest, EntriesReadWithDefaultsAndWithoutActionSkipped) {
  Write(
      "<project><breakpoints>"
      "<breakpoint><actionid>A</actionid><enabled>0</enabled></breakpoint>"
      "<breakpoint><enabled>-1</enabled><passcount>2</passcount></breakpoint>"
      "<breakpoint><actionid>B</actionid><enabled>what</enabled><passcount>x</passcount></breakpoint>"
      "<breakpoint><actionid>C</actionid><enabled>true</enabled></breakpoint>"
      "</breakpoints></project>");
  TProjectDebuggingInfo info(Project());
  info.Load();
  auto list = info.GetBreakpoints();
  // Four entries are written and three are kept, as the second has no action ID. Of the rest,
  // enabled 0 reads as false, while "true" and the unknown word "what" read as true. The pass
  // count x becomes 0 and the missing language becomes JavaScript.
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_FALSE(list->GetByAction(u"A")->GetEnabled());
  EXPECT_TRUE(list->GetByAction(u"B")->GetEnabled());
  EXPECT_EQ(list->GetByAction(u"B")->GetPassCount(), 0);
  EXPECT_EQ(ToUTF8(list->GetByAction(u"B")->GetConditionLang()), "JavaScript");
  EXPECT_TRUE(list->GetByAction(u"C")->GetEnabled());
}

// A breakpoint file as the editor stores it: a pass count with a condition that is false stops
// from the count on, as such files were made to.
TEST_F(BreakPointFileTest, AStoredPassCountStopsWhateverTheCondition) {
  auto engines = TTestScriptEngines::Install();
  // This fixture installs no engines, so the test does it itself. The scope guard removes them
  // even when an ASSERT below returns early.
  const auto uninstall = ScopeExit([]() noexcept { TTestScriptEngines::Uninstall(); });
  Write("<project><breakpoints><breakpoint><actionid>A</actionid><enabled>-1</enabled>"
        "<condition>false</condition><language>JavaScript</language><passcount>3</passcount>"
        "</breakpoint></breakpoints></project>");
  TProjectDebuggingInfo info(Project());
  info.Load();
  auto bp = info.GetBreakpoints()->GetByAction(u"A");
  ASSERT_TRUE(bp);
  auto a = Action(atStandardAction);
  std::vector<bool> stops;
  // With a stored pass count of 3, evaluations 1 and 2 pass and 3 and 4 stop, although the
  // condition is false each time. It is still run four times.
  for (int i = 0; i < 4; ++i) stops.push_back(bp->Evaluate(a));
  EXPECT_EQ(stops, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(engines->Ran().size(), 4u);
}

TEST_F(BreakPointFileTest, UnreadableFileRaisesAndKeepsTheList) {
  TProjectDebuggingInfo info(Project());
  info.GetBreakpoints()->AddNewBreakPoint(u"keep");
  Write("<project><breakpoints>");
  try {
    info.Load();
    FAIL();
  } catch (const Exception& e) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // alone and leaves the parser's own wording open.
    EXPECT_EQ(ToUTF8(e.Message()).rfind("Error loading project debugging information file (" +
                                            (dir_ / "p.qxpbrk").string() + "): ",
                                        0),
              0u);
  }
  EXPECT_EQ(info.GetBreakpoints()->GetCount(), 1);
  // Apart from the type definition this text is complete and well-formed, so it is the definition
  // that makes the load fail.
  Write("<!DOCTYPE project [<!ENTITY x \"y\">]><project><breakpoints/></project>");
  EXPECT_THROW(info.Load(), Exception);  // no document type definitions
}

TEST_F(BreakPointFileTest, NoFileOrNoNameKeepsTheList) {
  TProjectDebuggingInfo unnamed(u"");
  unnamed.GetBreakpoints()->AddNewBreakPoint(u"A");
  // Without a file name both Load and Save return without raising, and the entry in memory
  // survives. A name whose file does not exist, below, is treated the same way on Load.
  unnamed.Load();
  unnamed.Save();
  EXPECT_EQ(unnamed.GetBreakpoints()->GetCount(), 1);
  TProjectDebuggingInfo missing(Project());
  missing.GetBreakpoints()->AddNewBreakPoint(u"A");
  missing.Load();
  EXPECT_EQ(missing.GetBreakpoints()->GetCount(), 1);
}

// --- watchdog ---

class TCountingTimeout : public virtual IZBTimeoutTarget {
 public:
  explicit TCountingTimeout(int minutes) : FMinutes(minutes) {}
  int GetTimeoutMinutes() override { return FMinutes; }
  void HandleTimeout() override { ++Calls; }
  // Atomic because the watchdog thread counts and the test thread reads.
  std::atomic<int> Calls{0};

 private:
  int FMinutes;
};

TEST(TimeoutMonitorTest, ZeroMinutesTimesOutAtOnce) {
  auto target = std::make_shared<TCountingTimeout>(0);
  {
    TTimeoutMonitorThread watchdog(target);
    // Waits for the watchdog to end, so the call count is final when it is read.
    watchdog.WaitFor();
  }
  EXPECT_EQ(target->Calls.load(), 1);
}

TEST(TimeoutMonitorTest, CancelWakesTheWaitAndPreventsTheCall) {
  // 525,600 minutes are 31,536,000,000 ms, while an unsigned 32-bit value ends at 4,294,967,295.
  auto target = std::make_shared<TCountingTimeout>(60 * 24 * 365);  // a year: far beyond 32 bits of ms
  {
    TTimeoutMonitorThread watchdog(target);
    watchdog.Cancel();
    watchdog.WaitFor();  // returns because the cancel woke the wait
  }
  EXPECT_EQ(target->Calls.load(), 0);
}

// --- worker task layer ---

TEST(WorkerTaskTest, CommandsRepliesTimerAndTermination) {
  TWorkerTask worker(u"ProjectRunner");
  std::vector<int> handled;  // written by the worker, read after Wait
  std::atomic<int> ticks{0};
  std::exception_ptr ended;
  std::atomic<bool> terminated{false};
  // Runs on the worker. The reply is queued and not delivered here: the reply handler runs when
  // the owner calls Pump.
  worker.SetHandler(10, [&](const TWorkerMessage& m) {
    handled.push_back(m.Value.AsInteger());
    worker.PostReply(20, m.Value);
  });
  worker.SetHandler(1, [&](const TWorkerMessage&) { ++ticks; });
  // An exception that leaves a handler ends the worker and is passed to the termination handler,
  // which keeps it for the test to rethrow on its own thread.
  worker.SetHandler(99, [](const TWorkerMessage&) { throw Exception(u"boom"); });
  worker.SetTimer(1, 5);
  worker.SetTerminationHandler([&](std::exception_ptr e) {
    ended = e;
    terminated.store(true);
  });
  std::vector<int> replies;
  worker.SetReplyHandler([&](const TWorkerMessage& m) { replies.push_back(m.Value.AsInteger()); });
  worker.Start();
  worker.Post(10, Variant(std::int32_t{1}));
  worker.Post(10, Variant(std::int32_t{2}));
  while (ticks.load() < 2) std::this_thread::yield();
  // Posted after two timer ticks were seen, so the timer is known to work before the failure ends
  // the worker. Both commands were queued earlier and are handled first.
  worker.Post(99);
  worker.Wait();
  EXPECT_TRUE(terminated.load());
  ASSERT_TRUE(ended);
  try {
    std::rethrow_exception(ended);
  } catch (const Exception& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "boom");
  }
  EXPECT_EQ(handled, (std::vector<int>{1, 2}));
  // Replies posted before the worker ended are still there. Pump delivers them on the calling
  // thread in the order they were posted and answers how many there were.
  EXPECT_EQ(worker.Pump(), 2);
  EXPECT_EQ(replies, (std::vector<int>{1, 2}));
  EXPECT_FALSE(worker.Running());
  worker.Post(10, Variant(std::int32_t{3}));  // after the end: dropped
  EXPECT_EQ(worker.Pump(), 0);
}

TEST(WorkerTaskTest, MainThreadDispatcherRunsInlineWithoutAHost) {
  int ran = 0;
  // With no dispatcher set, the work runs before the call returns.
  RunOnMainThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  std::vector<std::function<void()>> queued;
  SetMainThreadDispatcher([&](const std::function<void()>& work) { queued.push_back(work); });
  // Now the work is just handed to the dispatcher, so ran stays 1 until the host runs the queued
  // entry itself.
  RunOnMainThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(ran, 2);
  // The dispatcher is global and refers to the local queue, so it must be taken out before this
  // test returns, or later work would go to a vector that no longer exists.
  SetMainThreadDispatcher(nullptr);
}

}  // namespace
}  // namespace taskelo
