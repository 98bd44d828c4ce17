// The scenario fixture of the runner and flow-action tests: a tree case (tree text in, the
// actions started and the run's result out) and a test base that runs a target to its end on the
// test's thread through the real target runner, with a test stepper and an application instance
// whose channel captures every run message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/engine/target_runner.h"
#include "support/engine/engine_test_support.h"

namespace taskelo::test_support {

struct TTreeCase {
  const char16_t* Name;
  const char16_t* Tree;
  const char16_t* Started;  // the names of the actions started, blank-separated
  bool Result;
};
void PrintTo(const TTreeCase& c, std::ostream* os);
// The case's name as the test's name.
std::string TreeCaseName(const ::testing::TestParamInfo<TTreeCase>& info);

class TScenarioTest : public ::testing::Test {
 protected:
  // Starts the core and registers the engine's test actions, once per process.
  void SetUp() override;

  std::shared_ptr<TTargetRunner> Runner(const std::shared_ptr<TTestTarget>& target);
  // Runs the target to its end on this thread; the run's result. The runner stays in last_.
  bool Run(const std::shared_ptr<TTestTarget>& target, int callDepth = 0);
  String Started() const { return app_->Channel->Started(); }
  // True when a status line "<action>: <text>" was posted at that level.
  bool Logged(TStatusTag tag, const String& line) const;

  std::shared_ptr<TTestApplicationInstance> app_ = std::make_shared<TTestApplicationInstance>();
  std::shared_ptr<TTestStepper> stepper_ = NewTestStepper();
  std::shared_ptr<TTargetRunner> last_;
};

}  // namespace taskelo::test_support
