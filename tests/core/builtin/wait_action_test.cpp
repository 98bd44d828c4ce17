// The wait base on a fake clock, through the real target runner.
#include <gtest/gtest.h>

#include "core/builtin/wait_action.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {

// Holds once it has been tested HoldsAfter times (never when negative).
class TTestWaitAction : public TBaseWaitAction {
  TASKELO_META_CLASS(TTestWaitAction, TBaseWaitAction)
 public:
  int HoldsAfter = -1;
  int Tests = 0;

 protected:
  // A negative HoldsAfter stops the expression before Tests is counted. Otherwise the count goes
  // up first: 0 holds on the first test (1 > 0), and 3 holds on the fourth, after three waits.
  // Tests is not reset between runs.
  bool WaitFunction() override { return HoldsAfter >= 0 && ++Tests > HoldsAfter; }
};
// The class adds no properties of its own, so meta goes unused.
TASKELO_DEFINE_META(TTestWaitAction, TBaseWaitAction) { (void)meta; }

namespace {

using namespace test_support;

// Runs a wait action with one child through the target runner on simulated time. The clock moves
// just when the action waits, so the tests take no real time and can check the exact length of
// each wait.
class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCore();
    target_ = std::make_shared<TTestTarget>();
    wait_ = std::make_shared<TTestWaitAction>();
    wait_->SetObjectID(u"w");
    wait_->SetDescription(u"w");
    wait_->SetParent(target_->Root);
    child_ = std::make_shared<TTestSucceedAction>();
    child_->SetObjectID(u"c");
    // The child sits under the wait, so its execution count shows whether the run got past it.
    child_->SetParent(wait_);
    TWaitClock clock;
    clock.NowMs = [this] { return now_; };
    // Records the length asked for, then lets OnWait act while time still stands at the start of
    // the wait, and last moves the clock on. It returns false even when OnWait has signalled a
    // stop.
    clock.Wait = [this](TEvent&, std::uint32_t ms) {
      waits_.push_back(ms);
      if (OnWait) OnWait();
      now_ += ms;
      return false;
    };
    wait_->SetClock(clock);
  }
  bool Run() {
    auto runner = std::make_shared<TTargetRunner>(target_->Variables);
    runner->SetApplication(app_);
    runner->SetTarget(target_);
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }
  bool Logged(TStatusTag tag, const String& line) const {
    auto lines = app_->Channel->Lines(tag);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::int64_t now_ = 1'000'000'000'000;  // far from zero: the arithmetic is 64-bit
  std::vector<std::uint32_t> waits_;
  // Empty unless a test sets it; the clock checks for that before calling.
  std::function<void()> OnWait;
  std::shared_ptr<TTestTarget> target_;
  std::shared_ptr<TTestWaitAction> wait_;
  std::shared_ptr<TTestSucceedAction> child_;
  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
};

// The condition is tested before any waiting, so when it holds at once the list of waits stays
// empty and zero seconds are reported.
TEST_F(WaitTest, ConditionAtOnceContinues) {
  wait_->HoldsAfter = 0;
  EXPECT_TRUE(Run());
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(Logged(Information, u"w: Continuing after 0 seconds"));
  EXPECT_EQ(child_->Executions(), 1);
}

// HoldsAfter stays at -1, so the timeout alone ends the wait. Polls are 2000 ms apart, and the
// last is cut to the 1000 ms that remain, so the wait ends at exactly 5 seconds.
TEST_F(WaitTest, TimeOutFails) {
  wait_->SetEnableTimeout(true);
  wait_->SetTimeout(5);
  EXPECT_FALSE(Run());
  EXPECT_EQ(waits_, (std::vector<std::uint32_t>{2000, 2000, 1000}));
  EXPECT_TRUE(Logged(Information, u"w: Timed out after 5 seconds."));
  EXPECT_TRUE(Logged(Error, u"w: (Failing.)"));
  EXPECT_EQ(child_->Executions(), 0);
}

// Without FailTimeout the run passes, but the child is still skipped. GetTimedOut is how a caller
// can tell this from a condition that was met.
TEST_F(WaitTest, TimeOutWithoutFailureSkipsTheChildren) {
  wait_->SetEnableTimeout(true);
  wait_->SetTimeout(5);
  wait_->SetFailTimeout(false);
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Logged(Information, u"w: (Skipping child actions.)"));
  EXPECT_TRUE(wait_->GetTimedOut());
  EXPECT_EQ(child_->Executions(), 0);
}

// No timeout is set and the condition does not hold, so the stop has to end the loop. It arrives
// during the first wait, whose 2000 ms still count, hence "2 seconds".
TEST_F(WaitTest, StopEndsTheWait) {
  OnWait = [this] { wait_->StopSignalled(); };
  EXPECT_FALSE(Run());
  EXPECT_EQ(waits_.size(), 1u);
  EXPECT_TRUE(Logged(Information, u"w: Stopped after 2 seconds"));
}

// Three waits of 2000 ms come before the fourth test succeeds, which gives the 6 seconds in the
// message.
TEST_F(WaitTest, ConditionAfterThreePolls) {
  wait_->HoldsAfter = 3;
  EXPECT_TRUE(Run());
  EXPECT_EQ(waits_.size(), 3u);
  EXPECT_TRUE(Logged(Information, u"w: Continuing after 6 seconds"));
}

TEST_F(WaitTest, ElapsedTexts) {
  // The larger unit takes over at two of it: 119 stays in seconds and 120 becomes 2 minutes.
  // Remainders are dropped, so 7199 seconds (119 minutes and 59 seconds) reads "119 minutes", and
  // 172800 is 2 times 86400, or 2 days.
  const std::pair<std::int64_t, const char*> cases[] = {
      {119, "119 seconds"}, {120, "2 minutes"}, {1, "1 second"}, {7199, "119 minutes"}, {172800, "2 days"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(ToUTF8(TBaseWaitAction::ElapsedText(s)), text);
}

}  // namespace
}  // namespace taskelo
