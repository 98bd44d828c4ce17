// The trigger-files iterator run through the real target runner over the process-wide list.
#include <gtest/gtest.h>

#include "core/builtin/trigger_files_iterator.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/init/core_init.h"
#include "core/project/trigger_files.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace test_support;

// A loop action over the process-wide trigger file list is run in a test target, with one child
// that writes the loop's variables into seen_ on each turn. A test fills the list, names the
// variables it wants set, calls Run, and then compares seen_ and the log.
class TriggerFilesIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool registered = [] {
      InitCore();
      RegisterEngineTestActions();
      return true;
    }();
    (void)registered;
    // The list outlives a single test, so it is emptied both here and in TearDown; otherwise files
    // added by one test would be looped over in the next.
    ShutDownTriggerFiles();
    target_ = std::make_shared<TTestTarget>();
    // The five variables exist with empty values, so one the loop does not set reads as an empty
    // field in seen_.
    for (const char16_t* name : {u"F", u"V", u"U", u"C", u"A"})
      target_->Variables->AddVariable(name, u"", btString, u"", u"", false, false, false, u"", u"");
    loop_ = std::make_shared<TTrigerFilesIteratorAction>();
    loop_->SetObjectID(u"loop");
    loop_->SetParent(std::dynamic_pointer_cast<IZBAction>(target_->Root));
    child_ = std::make_shared<TTestSucceedAction>();
    // Hanging the child under the loop makes it execute once per file, so its execution count
    // equals the number of turns.
    child_->SetParent(std::dynamic_pointer_cast<IZBAction>(loop_));
    // Fields are joined in the order F, V, U, C, A, with a semicolon closing each turn. The text
    // is only ever appended to, so a second Run in the same test would add to it.
    child_->OnExecute = [this](TTestActionBase& a) {
      seen_ += a.GetVariableAsString(u"F") + u"|" + a.GetVariableAsString(u"V") + u"|" + a.GetVariableAsString(u"U") +
               u"|" + a.GetVariableAsString(u"C") + u"|" + a.GetVariableAsString(u"A") + u";";
    };
  }
  void TearDown() override { ShutDownTriggerFiles(); }

  bool Run() {
    auto runner = std::make_shared<TTargetRunner>(target_->Variables);
    runner->SetApplication(app_);
    runner->SetTarget(target_);
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }
  // A line the loop logged.
  bool Logged(TStatusTag tag, const String& line) const {
    // The "loop: " prefix is added here, so tests pass the bare message.
    auto lines = app_->Channel->Lines(tag);
    return std::find(lines.begin(), lines.end(), u"loop: " + line) != lines.end();
  }
  // The file name goes through a setter, unlike the other four, because it doubles as the loop
  // variable that GetZBVariable returns.
  void AllVariables() {
    loop_->SetFileNameVariable(u"F");
    loop_->FVersionVariable = u"V";
    loop_->FUserNameVariable = u"U";
    loop_->FCommentVariable = u"C";
    loop_->FActionVariable = u"A";
  }

  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
  std::shared_ptr<TTestTarget> target_;
  std::shared_ptr<TTrigerFilesIteratorAction> loop_;
  std::shared_ptr<TTestSucceedAction> child_;
  String seen_;
};

// Add takes the action before the comment, while seen_ shows the comment first: "Modified", "fix
// a" comes out as "fix a|Modified". The empty comment of the second file leaves nothing between
// its bars, giving "bob||Added".
TEST_F(TriggerFilesIteratorTest, HandsOutEveryFileWithItsFields) {
  TriggerFiles()->Add(u"src/a.cpp", u"12", u"ann", u"Modified", u"fix a");
  TriggerFiles()->Add(u"docs/b.md", u"13", u"bob", u"Added", u"");
  AllVariables();
  EXPECT_TRUE(Run());
  EXPECT_EQ(ToUTF8(seen_), "src/a.cpp|12|ann|fix a|Modified;docs/b.md|13|bob||Added;");
  EXPECT_EQ(child_->Executions(), 2);
  EXPECT_TRUE(Logged(Information, u"2 items in Trigger Files"));
  EXPECT_EQ(loop_->GetZBVariable(), u"F");
}

// V, U and C are not named on the loop, so they keep their empty values and four bars stand in a
// row between the name and the action.
TEST_F(TriggerFilesIteratorTest, OnlyTheNamedVariablesAreSet) {
  TriggerFiles()->Add(u"x.txt", u"1", u"cy", u"Deleted", u"gone");
  loop_->SetFileNameVariable(u"F");
  loop_->FActionVariable = u"A";
  EXPECT_TRUE(Run());
  EXPECT_EQ(ToUTF8(seen_), "x.txt||||Deleted;");
}

TEST_F(TriggerFilesIteratorTest, NoTriggerFiles) {
  AllVariables();
  EXPECT_TRUE(Run());
  EXPECT_EQ(child_->Executions(), 0);
  EXPECT_TRUE(Logged(Information, u"0 items in Trigger Files"));

  // An empty list passes by default; the flag turns the same situation into a failure.
  loop_->FFailIfNoIterations = true;
  app_->Channel->Clear();
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(Error, u"Failing because there are no iterations to perform."));
}

// One file is waiting in the list, yet the run fails while no file name variable is set, and fails
// with another message when the named variable does not exist.
TEST_F(TriggerFilesIteratorTest, FileNameVariableIsTheLoopVariable) {
  TriggerFiles()->Add(u"x.txt", u"1", u"cy", u"Deleted", u"gone");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(Error, u"No variable has been set for the iterator."));

  loop_->SetFileNameVariable(u"UNDEFINED_VAR");
  app_->Channel->Clear();
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(Error, u"Iterator variable UNDEFINED_VAR has not been defined."));
}

// ZBVariable is hidden since the file name property stands in for it. Validate passes even here,
// with no file name variable set, so that mistake shows up at run time, as in the test before.
TEST_F(TriggerFilesIteratorTest, ZBVariableIsHiddenAndValidationAlwaysPasses) {
  TStringList hidden;
  loop_->GetHiddenProperties(hidden);
  EXPECT_GE(hidden.IndexOf(u"ZBVariable"), 0);
  EXPECT_TRUE(loop_->Validate(nullptr));
}

}  // namespace
}  // namespace taskelo
