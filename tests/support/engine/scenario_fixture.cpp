/*
 * Drives a target through a new runner each time, so no run inherits another's run state, while
 * the application instance and stepper are shared by the runs of one test. Run builds on Runner,
 * blocks until the commands are processed, then leaves the runner in last_; Logged reads what the
 * shared channel captured.
 */
#include "support/engine/scenario_fixture.h"

#include <algorithm>

#include "core/engine/target_state.h"
#include "core/init/core_init.h"

namespace taskelo::test_support {

void PrintTo(const TTreeCase& c, std::ostream* os) { *os << ToUTF8(c.Name); }

std::string TreeCaseName(const ::testing::TestParamInfo<TTreeCase>& info) { return ToUTF8(info.param.Name); }

void TScenarioTest::SetUp() {
  // A static local is initialised only by the first SetUp in the process, so later tests skip both
  // calls.
  static bool registered = [] {
    InitCore();
    RegisterEngineTestActions();
    return true;
  }();
  (void)registered;
}

std::shared_ptr<TTargetRunner> TScenarioTest::Runner(const std::shared_ptr<TTestTarget>& target) {
  auto runner = std::make_shared<TTargetRunner>(target->Variables);
  runner->SetApplication(app_);
  runner->SetTarget(target);
  return runner;
}

bool TScenarioTest::Run(const std::shared_ptr<TTestTarget>& target, int callDepth) {
  auto runner = Runner(target);
  runner->SetCallDepth(callDepth);
  runner->ProcessCommands(stepper_, TSteppingMode::None, nullptr);
  // Set only once ProcessCommands returns; if it throws, last_ still holds the previous runner, or
  // null.
  last_ = runner;
  // Both results must be true: a true runner result with a false step state makes the run false.
  return runner->GetRunResult() && runner->GetStepState()->GetRunResult();
}

bool TScenarioTest::Logged(TStatusTag tag, const String& line) const {
  auto lines = app_->Channel->Lines(tag);
  // Matches a whole line exactly; a partial text is not found.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace taskelo::test_support
