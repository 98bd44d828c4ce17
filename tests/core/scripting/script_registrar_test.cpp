// The project model's objects reach scripts through the registrar the scripting service installs.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/runner_script_engines.h"
#include "core/init/core_init.h"
#include "core/project/project_hooks.h"
#include "core/scripting/dispatch_wrapper_registry.h"

namespace taskelo {
namespace {

// InitCore is what installs the registrar and the engine list, so it has to run before either is
// asked for.
TEST(ScriptRegistrar, FileSetConstantsAndTheRunnersEnginesAreInstalled) {
  InitCore();
  ASSERT_NE(ScriptRegistrar(), nullptr);
  // ASSERT here because the pointer is dereferenced further down, where a null would crash the
  // test instead of failing it.
  ASSERT_NE(RunnerScriptEngines(), nullptr);
  const auto constants = TDispatchWrapperRegistry::Constants();
  EXPECT_TRUE(std::any_of(constants.begin(), constants.end(),
                          [](const auto& c) { return c.first == u"fsuKBs"; }));
  const auto globals = TDispatchWrapperRegistry::GlobalObjects();
  EXPECT_TRUE(std::any_of(globals.begin(), globals.end(), [](const auto& g) { return g.first == u"Meridox"; }));
  IZBRunnerScriptEnginePtr engine = RunnerScriptEngines()->AllocateEngine(u"JavaScript");
  EXPECT_NE(engine, nullptr);
  RunnerScriptEngines()->ReleaseEngine(engine);
  // A language without an engine gives null, not an exception, so callers have to test the
  // pointer. An engine that was handed out goes back through ReleaseEngine.
  EXPECT_EQ(RunnerScriptEngines()->AllocateEngine(u"NoSuchLanguage"), nullptr);
}

}  // namespace
}  // namespace taskelo
