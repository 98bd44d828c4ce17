// The asynchronous group through the real target runner: children on threads of their own, the
// thread limit, a stop mid-run, merged failures. Run these under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/builtin/parallel_group_action.h"
#include "core/builtin/try_except_finally_actions.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/init/core_init.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace test_support;

// Each test gets a new target with one parallel group under its root. Tests add children through
// Child, execute the tree with Run, and use ExpectChildrenBack to check that the group holds the
// same children afterwards as before.
class ParallelGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static is initialised once per process, so setup and registration are not repeated for
    // each test.
    static bool registered = [] {
      InitCore();
      RegisterEngineTestActions();
      return true;
    }();
    (void)registered;
    target_ = std::make_shared<TTestTarget>();
    group_ = std::make_shared<TZBParallelGroupAction>();
    group_->SetObjectID(u"g");
    group_->SetDescription(u"g");
    group_->SetParent(target_->Root);
  }

  // Setting the parent is what puts the action into the group, so the order of these calls fixes
  // the child indexes. The name also serves as description, which the error texts and the start
  // order are checked against.
  template <typename T>
  std::shared_ptr<T> Child(const String& name) {
    auto a = std::make_shared<T>();
    a->SetObjectID(name);
    a->SetDescription(name);
    a->SetParent(group_);
    return a;
  }

  // Drives the whole target without stepping. Both the runner and its step state must report
  // success, so a failure recorded in either one makes the run fail.
  bool Run() {
    auto runner = std::make_shared<TTargetRunner>(target_->Variables);
    runner->SetApplication(app_);
    runner->SetDebugger(stepper_);
    runner->SetTarget(target_);
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }

  // Checks count, order, identity and parent, so a child replaced by a copy or put back in another
  // place is noticed. The count is asserted first because the loop indexes by the expected size.
  void ExpectChildrenBack(const std::vector<IZBActionPtr>& children) {
    ASSERT_EQ(group_->GetChildActionCount(), static_cast<int>(children.size()));
    for (std::size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(group_->GetChildAction(static_cast<int>(i)), children[i]);
      EXPECT_EQ(children[i]->GetParent().get(), static_cast<IZBAction*>(group_.get()));
    }
  }

  std::shared_ptr<TTestTarget> target_;
  std::shared_ptr<TZBParallelGroupAction> group_;
  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
};

TEST_F(ParallelGroupTest, AtMostTwoRunAtOnce) {
  // The limit takes both settings: the flag switches it on and the number gives its size.
  group_->FLimitThreads = true;
  group_->SetMaxThreads(2);
  std::atomic<int> now{0}, most{0};
  std::vector<IZBActionPtr> children;
  for (int i = 0; i < 5; ++i) {
    auto c = Child<TTestSucceedAction>(u"c" + IntToStr(i));
    c->OnExecute = [&](TTestActionBase&) {
      const int n = ++now;
      int seen = most.load();
      // Raises the peak to n without a lock. When another thread changes the peak first, the
      // exchange fails and loads the new value into seen. With n at 2 and seen at 1 it stores 2;
      // if 2 is already there, the loop ends.
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      // Staying inside the action for a while gives any extra thread time to overlap and push the
      // peak above the limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --now;
    };
    children.push_back(c);
  }
  EXPECT_TRUE(Run());
  // Only the upper bound is the rule under test. Requiring a peak of exactly 2 would make the
  // result depend on thread scheduling.
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
  for (const auto& c : children) EXPECT_EQ(std::dynamic_pointer_cast<TTestActionBase>(c)->Executions(), 1);
  ExpectChildrenBack(children);
}

TEST_F(ParallelGroupTest, DisabledAndCommentChildrenStayAndDoNotRun) {
  auto a = Child<TTestSucceedAction>(u"a");
  auto off = Child<TTestSucceedAction>(u"off");
  // The disabled child sits between two enabled ones, so the final check also shows that it keeps
  // its place.
  off->SetEnabled(false);
  auto b = Child<TTestSucceedAction>(u"b");
  EXPECT_TRUE(Run());
  EXPECT_EQ(a->Executions(), 1);
  EXPECT_EQ(off->Executions(), 0);
  EXPECT_EQ(b->Executions(), 1);
  ExpectChildrenBack({a, off, b});
}

TEST_F(ParallelGroupTest, TwoFailuresAreMerged) {
  auto a = Child<TTestFailAction>(u"a");
  auto b = Child<TTestFailAction>(u"b");
  auto c = Child<TTestSucceedAction>(u"c");
  EXPECT_FALSE(Run());
  const std::string errors = ToUTF8(group_->GetErrors());
  // The text must go on after the first error with a blank line, so a single unmerged failure
  // would not pass.
  EXPECT_NE(errors.find("Test action failed\r\n\r\n"), std::string::npos) << errors;
  const std::string who = ToUTF8(group_->GetErrorActionDescription());
  // The two failing children finish in no fixed order, so either sequence of names is accepted.
  EXPECT_TRUE(who == "a\r\n\n\nb" || who == "b\r\n\n\na") << who;
  ExpectChildrenBack({a, b, c});
}

TEST_F(ParallelGroupTest, StopMidRunReturnsEveryChild) {
  group_->FLimitThreads = true;
  group_->SetMaxThreads(2);
  std::vector<std::shared_ptr<TTestWaitForTerminateAction>> waiters;
  std::vector<IZBActionPtr> children;
  for (int i = 0; i < 5; ++i) {
    auto w = Child<TTestWaitForTerminateAction>(u"w" + IntToStr(i));
    w->WaitLimit = 20000;
    waiters.push_back(w);
    children.push_back(w);
  }
  // The stop is sent only once one of the first two children is really waiting, so it arrives in
  // the middle of the run. If neither got that far, this loop would not end and the join below
  // would block.
  std::thread stopper([&] {
    while (!waiters[0]->Waiting.load() && !waiters[1]->Waiting.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    group_->StopSignalled();
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(Run());
  // The thread uses locals by reference and must be joined before they go; destroying a joinable
  // thread would also end the process.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  int ran = 0;
  for (const auto& w : waiters) ran += w->Executions();
  // With two threads allowed, at most two children had started when the stop came. The others must
  // not run afterwards, but they still have to be in the group.
  EXPECT_LE(ran, 2);
  ExpectChildrenBack(children);
}

TEST_F(ParallelGroupTest, TryAsADirectChildIsRefused) {
  // The group refuses to run with this child in it. The error names both: g is the group, t the
  // child.
  Child<TZBTryAction>(u"t");
  EXPECT_FALSE(Run());
  auto errors = app_->Channel->Lines(Error);
  EXPECT_NE(std::find(errors.begin(), errors.end(), u"g: Action : t - cannot be an immediate child of an async group!"),
            errors.end());
}

TEST_F(ParallelGroupTest, DisabledAsyncRunsInSequence) {
  group_->FDisableAsync = true;
  auto a = Child<TTestSucceedAction>(u"a");
  auto b = Child<TTestSucceedAction>(u"b");
  EXPECT_TRUE(Run());
  // With asynchronous running disabled the order is certain: the group first, then its children as
  // they were added. The other tests cannot rely on any such order.
  EXPECT_EQ(ToUTF8(app_->Channel->Started()), "g a b");
}

TEST_F(ParallelGroupTest, PropertiesAndDescription) {
  // A limit below 2 is raised to 2. The delay is given in seconds and stored in milliseconds, so 3
  // becomes 3000.
  group_->SetMaxThreads(1);
  EXPECT_EQ(group_->GetMaxThreads(), 2);
  group_->SetThreadStartDelay(3);
  EXPECT_EQ(group_->FThreadStartDelayMs, 3000u);
  group_->FLimitThreads = true;
  EXPECT_EQ(ToUTF8(group_->GetFormattedDescription()), "ASync Action Group [Thread Limit: 2, Delay Start: 3000ms]");
  // The limit and the delay are still set, but the description leaves them out once asynchronous
  // running is disabled.
  group_->FDisableAsync = true;
  EXPECT_EQ(ToUTF8(group_->GetFormattedDescription()), "ASync Action Group [Async Disabled]");
}

}  // namespace
}  // namespace taskelo
