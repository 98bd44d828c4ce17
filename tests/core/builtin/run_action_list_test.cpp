// Run Action List through the real target runner and dependency runner, in a real project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/builtin/if_then_action.h"
#include "core/builtin/run_action_list_action.h"
#include "core/engine/target_root.h"
#include "core/engine/target_runner.h"
#include "core/engine/target_state.h"
#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/project/application.h"
#include "core/project/project_interfaces.h"
#include "core/variables/target_param_values.h"
#include "core/variables/variables_interfaces.h"
#include "support/engine/engine_test_support.h"

namespace taskelo {
namespace {

using namespace test_support;

// Each test gets a small project with two empty lists, Default and Sub, loaded from a text file.
// The test hangs actions under one list or the other with Add, then Run sends Default through a
// real TTargetRunner. Results are read back from the action objects, the project's variables and
// the log lines collected by app_. Actions must be added before Run.
class RunActionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static is initialised once per process, so registration happens a single
    // time although SetUp runs before every test.
    static bool registered = [] {
      InitCore();
      RegisterEngineTestActions();
      return true;
    }();
    (void)registered;
    // A project read from its text form: the lists keep their action trees as the engine runs them.
    const auto dir = std::filesystem::temp_directory_path() / "taskelo_ral_test";
    // An existing directory is no error here, which matters because each test in the fixture uses
    // the same path.
    std::filesystem::create_directories(dir);
    const auto file = dir / "calls.qxp5";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadProject opens the file. Opening it also truncates what an earlier test wrote.
    std::ofstream(file) << R"(project
begin
  name = Calls
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
      end
    end
    target
    begin
      name = Sub
      targetid = {C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}
      trootaction
      begin
      end
    end
  end
end
)";
    // Two application objects are in play: app_real_ loads the project, while the runner is later
    // given app_, whose Channel records the lines that the tests check.
    app_real_ = NewApplicationInstance(false);
    app_real_->LoadProject(FromUTF8(file.string()), DontLoad, nullptr, false);
    project_ = app_real_->GetProject();
    // The names must match those in the project text above. The lists start with empty roots, so
    // whatever a test adds is the whole of what runs.
    main_ = project_->GetActionLists()->GetListByName(u"Default");
    sub_ = project_->GetActionLists()->GetListByName(u"Sub");
  }

  template <typename T>
  std::shared_ptr<T> Add(const ITargetPtr& list, const String& name) {
    // The name serves as both ID and description, and expected log lines such as "call: ..." begin
    // with it. SetParent is what hangs the action under the list's root; siblings run in the order
    // they were added, so a failing "call" stops a later "z".
    auto a = std::make_shared<T>();
    a->SetObjectID(name);
    a->SetDescription(name);
    a->SetParent(TargetRootAction(list));
    return a;
  }

  bool Run() {
    // A new runner for each call lets one test run the list several times with changed settings.
    auto runner = std::make_shared<TTargetRunner>(project_->GetVariables());
    runner->SetApplication(app_);
    runner->SetProject(project_);
    runner->SetDebugger(stepper_);
    runner->SetTarget(main_);
    runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
    // The runner and its step state each hold a result, and the run counts as passed when both are
    // true.
    return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
  }
  // The whole line must match, including the action's name in front of the text.
  bool Logged(TStatusTag tag, const String& line) const {
    auto lines = app_->Channel->Lines(tag);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Held as a member so that the application which loaded the project lives on after SetUp.
  IZBApplicationInstancePtr app_real_;
  IZBProjectPtr project_;
  ITargetPtr main_, sub_;
  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
};

// Follows a value into the called list and out again: P is given "he%MID%lo", Sub tests P, and on
// return the value of P lands in OUT.
TEST_F(RunActionListTest, CallsTheListWithParametersAndOutVariables) {
  project_->GetVariables()->AddVariable(u"OUT", u"", btString, u"", u"", false, false, false, u"", u"");
  // MID defaults to "l", so "he%MID%lo" expands to "hello". An unexpanded value would not equal
  // the text that the check in Sub compares with.
  project_->GetVariables()->AddVariable(u"MID", u"", btString, u"", u"l", false, false, false, u"", u"");
  sub_->GetParameters()->AddNewParameter(u"P");
  auto call = Add<TRunActionListAction>(main_, u"call");
  call->SetActionListID(sub_->GetTargetID());
  auto value = std::make_shared<TTargetParamValue>();
  value->SetVariableName(u"P");
  value->SetValue(u"he%MID%lo");
  value->SetOutVariableName(u"OUT");
  call->GetTargetParamValueList()->Add(value);
  auto z = Add<TTestSucceedAction>(main_, u"z");
  // The check belongs to Sub, where P is defined. Its child "a" runs when %P% equals "hello", so
  // one execution of "a" proves that the parameter arrived expanded.
  auto check = Add<TZBIfThenAction>(sub_, u"check");
  check->SetValue1(u"%P%");
  check->SetValue2(u"hello");
  auto a = std::make_shared<TTestSucceedAction>();
  a->SetObjectID(u"a");
  a->SetDescription(u"a");
  a->SetParent(check);

  const bool ok = Run();
  EXPECT_TRUE(ok);
  EXPECT_EQ(a->Executions(), 1);
  EXPECT_EQ(z->Executions(), 1);
  EXPECT_TRUE(Logged(Information, u"call: Running Action List : Sub"));
  EXPECT_EQ(ToUTF8(project_->GetVariables()->GetVariableValue(u"OUT").AsString()), "hello");
}

// A failure inside Sub travels up through the call: z, the next sibling in Default, is not
// reached, and the inner error text can be read from the call's own GetErrors.
TEST_F(RunActionListTest, FailureInTheCalledListFailsTheCall) {
  auto call = Add<TRunActionListAction>(main_, u"call");
  call->SetActionListID(sub_->GetTargetID());
  Add<TTestFailAction>(sub_, u"f");
  auto z = Add<TTestSucceedAction>(main_, u"z");
  EXPECT_FALSE(Run());
  EXPECT_EQ(z->Executions(), 0);
  EXPECT_NE(ToUTF8(call->GetErrors()).find("Test action failed"), std::string::npos);
}

TEST_F(RunActionListTest, ParameterThatCannotBeExpandedFailsTheCall) {
  sub_->GetParameters()->AddNewParameter(u"P");
  Add<TTestSucceedAction>(sub_, u"a");
  auto call = Add<TRunActionListAction>(main_, u"call");
  call->SetActionListID(sub_->GetTargetID());
  call->GetTargetParamValueList()->AddParamValue(u"P", u"%NOSUCHVARIABLE%");
  EXPECT_FALSE(Run());
  // The assertion on the next line guards errors.back(), which is undefined on an empty vector.
  // Then rfind(prefix, 0) == 0 is a starts-with test, so the reason after the prefix is left open.
  auto errors = app_->Channel->Lines(Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(ToUTF8(errors.back()).rfind("call: Error running Action List : ", 0), 0u) << ToUTF8(errors.back());
}

// Goes through four states of one call: an empty list passes, the same list fails once
// FFailIfActionListEmpty is set, then an unknown ID and an empty ID fail with different messages.
// The log is not cleared between runs, which works because each expected line has its own text.
TEST_F(RunActionListTest, EmptyAndMissingLists) {
  auto call = Add<TRunActionListAction>(main_, u"call");
  call->SetActionListID(sub_->GetTargetID());
  EXPECT_TRUE(Run());
  EXPECT_TRUE(Logged(Information, u"call: Action List Has No Actions"));
  call->FFailIfActionListEmpty = true;
  EXPECT_FALSE(Run());
  call->SetActionListID(u"{nowhere}");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(Error, u"call: Action List : {nowhere} not found in project!"));
  call->SetActionListID(u"");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(Error, u"call: No Action List selected"));
}

TEST_F(RunActionListTest, LegacyParameterLinesBecomeValues) {
  TRunActionListAction call;
  TStringList lines;
  lines.Add(u"A=1");
  lines.Add(u"B=2");
  // A second A is a duplicate: two values remain, and the first one keeps its "1" instead of
  // taking the "3".
  lines.Add(u"A=3");
  call.SetParams(lines);
  ASSERT_EQ(call.GetTargetParamValueList()->GetCount(), 2);
  EXPECT_EQ(ToUTF8(call.GetTargetParamValueList()->GetParameterValueItem(0)->GetValue()), "1");
  auto out = std::make_shared<TTargetParamValue>();
  out->SetVariableName(u"X");
  out->SetOutVariableName(u"Old");
  call.GetTargetParamValueList()->Add(out);
  TStringList renames;
  renames.Add(u"OLD=New");
  renames.Add(u"X=Y");
  // The rename matches "OLD" with "Old", so case is ignored. It changes the variable that receives
  // the result but leaves the parameter name X alone in spite of the X=Y entry.
  call.RenameVariableReference(renames);
  EXPECT_EQ(ToUTF8(out->GetOutVariableName()), "New");
  EXPECT_EQ(ToUTF8(out->GetVariableName()), "X");

  // The project's ID repair sees the call through its list reference.
  IActionListReference& ref = call;
  // With no ID set the action refers to no list. An ID set through the interface is enough to
  // change that, even though no project here contains "{L}".
  EXPECT_FALSE(ref.RefersToActionList());
  ref.SetActionListID(u"{L}");
  EXPECT_TRUE(ref.RefersToActionList());
  EXPECT_EQ(ToUTF8(ref.GetActionListID()), "{L}");
}

}  // namespace
}  // namespace taskelo
