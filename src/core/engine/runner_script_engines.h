// What the engine asks of the scripting subsystem, which sits above it: an engine for a language
// from the pool, bound to an action while it runs one of the action's scripts, and the engine
// bound to an action now (to tell whether it runs a script and to interrupt it). The scripting
// subsystem installs its pool with SetRunnerScriptEngines at start-up; without one no script
// language has an engine.
#pragma once

#include <memory>

#include "core/actions/action_interfaces.h"
#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

namespace taskelo {
TASKELO_API_BEGIN

class IZBRunnerScriptEngine : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBRunnerScriptEngine)
  virtual void SetAction(const IZBActionPtr& action) = 0;
  virtual void SetDisableDebugger(bool value) = 0;
  // Evaluates the bound action's script of that name as a condition.
  virtual bool Evaluate(const String& scriptName) = 0;
  // Evaluates a text that belongs to no action script (a breakpoint's condition).
  virtual bool EvaluateScript(const String& name, const String& expression, const String& language) = 0;
  // Runs the bound action's script of that name; false with the error text when it failed.
  virtual bool ExecuteScript(const String& scriptName, Variant& result, const String& globalScript,
                             String& error) = 0;
  virtual bool IsRunning() = 0;
  virtual void InterruptScript() = 0;
};
using IZBRunnerScriptEnginePtr = std::shared_ptr<IZBRunnerScriptEngine>;

class IZBRunnerScriptEngines : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBRunnerScriptEngines)
  // An engine of the pool for the language, null when the language has none; raises when an
  // engine exists but cannot be loaded.
  virtual IZBRunnerScriptEnginePtr AllocateEngine(const String& language) = 0;
  virtual void ReleaseEngine(const IZBRunnerScriptEnginePtr& engine) = 0;
  // The engine bound to the action now, or null.
  virtual IZBRunnerScriptEnginePtr GetEngineForAction(const IZBActionPtr& action) = 0;
};
using IZBRunnerScriptEnginesPtr = std::shared_ptr<IZBRunnerScriptEngines>;

void SetRunnerScriptEngines(IZBRunnerScriptEnginesPtr engines);
IZBRunnerScriptEnginesPtr RunnerScriptEngines();

// How many engines of the pool are taken now, kept by the pool as it hands engines out and takes
// them back: while none is, no action has an engine, and that is known without a lock.
void NoteRunnerScriptEnginesBusy(int delta) noexcept;
bool AnyRunnerScriptEngineBusy() noexcept;

TASKELO_API_END
}  // namespace taskelo
