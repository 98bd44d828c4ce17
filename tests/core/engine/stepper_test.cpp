// The stepper driving a target runner on a thread of its own while commands arrive from another:
// stepping over a group, running on from a pause, commands the state does not allow, the runner
// thread of a parallel branch.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/engine/stepper.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_runner_thread.h"
#include "core/foundation/messaging/cancellation_token.h"
#include "core/init/core_init.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace test_support;

// Runs a target on a second thread that stays inside ProcessCommands, while the test thread sends
// commands through the stepper and reads the runner's state. StartStepping has to come first,
// because Target, Runner and Thread are empty until then; after that a test waits for a pause
// before it looks at the next action. Runner and Stepper are shared by both threads until the run
// thread is joined.
class StepperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static's initialiser runs once per process, so the test actions are registered here a
    // single time however many tests use the fixture.
    static bool registered = [] {
      InitCore();
      RegisterEngineTestActions();
      return true;
    }();
    (void)registered;
  }
  // A test may end with its run still paused. The run command lets it finish so that join returns;
  // destroying a std::thread that is still joinable would end the whole process.
  void TearDown() override {
    if (Thread.joinable()) {
      Stepper->HandleCommand(kStepperMsgRun);
      Thread.join();
    }
  }

  void StartStepping(const String& tree) {
    Target = BuildTarget(tree);
    Runner = std::make_shared<TTargetRunner>(Target->Variables);
    Runner->SetApplication(App);
    Runner->SetTarget(Target);
    Runner->SetEnableBreakPoints(false);
    // The new thread reads Runner and Stepper through this, so both must be complete before it
    // starts. SteppingInto makes the run pause before its first action, with nothing started yet.
    Thread = std::thread([this] { Stepper->ProcessCommands(Runner, TSteppingMode::SteppingInto, nullptr); });
  }

  // Waits (without a time limit of its own) until the run pauses or ends.
  void WaitPausedOrDone() {
    auto state = Runner->GetStepState();
    while (!state->GetIsPaused() && !(Ended.load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // A null next action becomes readable text, so a failed comparison prints it instead of
  // dereferencing null.
  String Next() {
    auto next = Runner->GetNextAction();
    return next ? next->GetDescription() : String(u"<none>");
  }

  std::shared_ptr<TTestApplicationInstance> App = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<ICancellationTokenSource> Token = TCancellationTokenSourceFactory::Create();
  // Built from Token, which must therefore stay declared above it: members are initialised in
  // declaration order.
  std::shared_ptr<TStepper> Stepper = std::make_shared<TStepper>(Token->Token());
  std::shared_ptr<TTestTarget> Target;
  std::shared_ptr<TTargetRunner> Runner;
  std::thread Thread;
  std::atomic<bool> Ended{false};
};

TEST_F(StepperTest, StepOverAGroupPausesAtItsFirstChildAndRunFinishes) {
  StartStepping(u"G:g { S:a S:b } S:c");
  WaitPausedOrDone();
  EXPECT_EQ(ToUTF8(Next()), "g");
  EXPECT_EQ(ToUTF8(App->Channel->Started()), "");
  Stepper->HandleCommand(kStepperMsgStepOver);
  EXPECT_EQ(Stepper->GetStepMode(), TSteppingMode::SteppingOver);
  // The group alone runs; the run pauses before its first child.
  while (ToUTF8(Next()) == "g") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above has to come first. Right after the command the runner may still show the old
  // pause before g, and this wait would then return at once.
  WaitPausedOrDone();
  EXPECT_EQ(ToUTF8(Next()), "a");
  EXPECT_EQ(ToUTF8(App->Channel->Started()), "g");
  Stepper->HandleCommand(kStepperMsgRun);
  Thread.join();
  EXPECT_EQ(ToUTF8(App->Channel->Started()), "g a b c");
  EXPECT_TRUE(Runner->GetRunResult());
  EXPECT_EQ(Stepper->TargetCount(), 0);
}

TEST_F(StepperTest, ACommandTheStateDoesNotAllowIsDropped) {
  StartStepping(u"S:a S:b");
  WaitPausedOrDone();
  Stepper->HandleCommand(kStepperMsgTerminateAction);  // nothing executes while paused
  // The mode reads None although the run was started with SteppingInto; in the test above, an
  // accepted step-over command is what changed it.
  EXPECT_EQ(Stepper->GetStepMode(), TSteppingMode::None);  // unchanged
  EXPECT_TRUE(Runner->GetStepState()->GetIsPaused());
}

TEST(StepperBasics, StackAndSummary) {
  TStepper stepper;
  // An empty stack answers with null, whereas pushing null raises.
  EXPECT_EQ(stepper.PopTarget(), nullptr);
  EXPECT_EQ(stepper.PeekTarget(), nullptr);
  EXPECT_EQ(stepper.CurrentTarget(), nullptr);
  try {
    stepper.PushTarget(nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "Nil target is being pushed on the stack!");
  }
  stepper.TargetUpdated();  // no base target: nothing
  TSummaryState fresh;
  EXPECT_TRUE(fresh.FCanRun && fresh.FCanProcessCommands && fresh.FIsStopped);
  EXPECT_FALSE(fresh.FCanPause || fresh.FCanStop || fresh.FIsRunning || fresh.FIsWaiting);
}

class RunnerThreadTest : public StepperTest {};

TEST_F(RunnerThreadTest, AThreadStoppedBeforeStartRunsNothing) {
  auto target = BuildTarget(u"S:a");
  TTargetRunnerThread branch(nullptr, target, App, target->Variables, nullptr, Token->Token());
  // Start is not called at all; the stop alone must let WaitFor return.
  branch.StopSignalled();
  branch.WaitFor();
  EXPECT_TRUE(branch.Finished());
  EXPECT_EQ(ToUTF8(App->Channel->Started()), "");
  EXPECT_TRUE(branch.GetRunResult());
  EXPECT_FALSE(branch.GetBuildStopped());
  EXPECT_TRUE(branch.GetBuildStoppedResult());
  branch.TerminateAction();  // finished: nothing happens
}

TEST_F(RunnerThreadTest, AStartedThreadRunsItsTargetAndReportsTheResult) {
  auto target = BuildTarget(u"S:a F:b");
  std::atomic<int> ended{0};
  TTargetRunnerThread branch(nullptr, target, App, target->Variables, nullptr, Token->Token());
  // Set before Start, because the callback belongs to the branch's run; the counter is atomic for
  // the same reason.
  branch.OnRunnerTerminate = [&] { ++ended; };
  branch.Start();
  branch.WaitFor();
  EXPECT_EQ(ToUTF8(App->Channel->Started()), "a b");
  EXPECT_FALSE(branch.GetRunResult());
  EXPECT_EQ(ended.load(), 1);
}

}  // namespace
}  // namespace taskelo
