// Around the execution of one action: the condition, the BeforeAction and AfterAction scripts,
// the run's error counters and the call stack that produces the children-done messages.
#include <optional>

#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/base/scope_exit.h"
#include "core/engine/target_runner.h"
#include "core/foundation/services/project_interface.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

namespace {

const String kHyphens(54, u'-');

bool ScriptIsBlank(const IZBActionScriptPtr& script) { return !script || Trim(script->GetScript()).empty(); }

void SetParam(const IZBActionScriptPtr& script, const String& name, const Variant& value) {
  if (auto params = script->GetParams())
    if (auto p = params->GetParamByName(name)) p->SetValue(value);
}

Variant GetParam(const IZBActionScriptPtr& script, const String& name) {
  if (auto params = script->GetParams())
    if (auto p = params->GetParamByName(name)) return p->GetValue();
  return Variant();
}

// A parameter read back as a Boolean; a value a script left unconvertible counts as false.
bool ParamAsBoolean(const IZBActionScriptPtr& script, const String& name, bool def) {
  Variant v = GetParam(script, name);
  if (v.IsEmpty() || v.IsNull()) return def;
  try {
    return v.AsBoolean();
  } catch (...) {
    return false;
  }
}

}  // namespace

// Marks a script of the current action as running while it runs, so that the state offers to
// terminate it and DoTerminateAction interrupts it.
void TTargetRunner::ScriptStarted() {
  if (FScriptsRunning.fetch_add(1) != 0) return;
  FState->SetCurrentActionEngineIsRunning(true);
  FState->SendStateUpdate();
}

void TTargetRunner::ScriptEnded() {
  if (FScriptsRunning.fetch_sub(1) != 1) return;
  {
    // Taken so that a terminate between its look at the count and its wait cannot miss this.
    std::lock_guard<std::mutex> g(FScriptsEndedLock);
  }
  FScriptsEnded.notify_all();
  FState->SetCurrentActionEngineIsRunning(false);
  FState->SendStateUpdate();
}

IZBRunnerScriptEnginePtr TTargetRunner::GetScriptEngine(const IZBActionPtr& action, const String& language) {
  auto engines = RunnerScriptEngines();
  if (!engines) return nullptr;
  IZBRunnerScriptEnginePtr engine = engines->AllocateEngine(language);
  if (engine) {
    engine->SetAction(action);
    engine->SetDisableDebugger(!FScriptDebuggerEnable.load());
  }
  return engine;
}

void TTargetRunner::ReleaseScriptEngine(const IZBRunnerScriptEnginePtr& engine) {
  if (!engine) return;
  engine->SetAction(nullptr);
  if (auto engines = RunnerScriptEngines()) engines->ReleaseEngine(engine);
}

bool TTargetRunner::ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult) {
  String error;
  return ExecuteScript(action, scriptName, scriptResult, error);
}

bool TTargetRunner::ExecuteScript(const IZBActionPtr& action, const String& scriptName, Variant& scriptResult,
                                  String& error) {
  error.clear();
  IZBActionScriptPtr script = action->GetScriptByName(scriptName);
  TASKELO_ASSERT(script != nullptr, u"Invalid ScriptName in TTargetRunner.ExecuteScript");
  if (ScriptIsBlank(script)) return true;
  const String language = script->GetScriptLanguage();
  IZBRunnerScriptEnginePtr engine;
  try {
    engine = GetScriptEngine(action, language);
  } catch (const std::exception& e) {
    error = u"Error loading Script Engine : " + ExceptionMessage(e);
    action->SendMessage(error, Error);
    return false;
  }
  if (!engine) {
    action->SendMessage(u"No script engine was available for language : " + language, Error);
    return false;
  }
  bool answer = false;
  try {
    engine->SetAction(action);
    auto project = Supports<IZBProject>(action->GetProject());
    String globalText;
    if (project)
      if (auto global = project->GetProjectGlobalScript(language)) globalText = global->GetScript();
    ScriptStarted();
    const auto ended = Finally([&] { ScriptEnded(); });
    // The script has run to its end on this thread and its messages are queued in order:
    // nothing is left to wait for before the engine goes back.
    answer = engine->ExecuteScript(scriptName, scriptResult, globalText, error);
    if (!answer && !error.empty()) FState->SetErrorMsgs(error);
  } catch (const std::exception& e) {
    error = u"Error Executing Script : " + ExceptionMessage(e);
    action->SendMessage(error, Error);
    answer = false;
  }
  ReleaseScriptEngine(engine);
  return answer;
}

bool TTargetRunner::CheckCondition(const IZBActionPtr& action, bool& skip) {
  // Asking first keeps the action from making its scripts only to find them empty.
  if (!action->ActionHasCondition()) return true;
  IZBActionScriptPtr condition = action->GetCondition();
  if (ScriptIsBlank(condition)) return true;
  const String language = condition->GetScriptLanguage();
  const bool quiet = action->GetSuppressStatusMessages();
  IZBRunnerScriptEnginePtr engine;
  bool answer = true;
  bool grouped = false;
  try {
    if (!quiet) {
      action->StartMessageGroup(u"Execute Condition (" + language + u")", gtExecuteCondition, Information);
      grouped = true;
      action->SendMessage(u"Condition : " + condition->GetScript(), Information);
    }
    engine = GetScriptEngine(action, language);
    if (!engine) throw Exception(u"No script engine was available for language : " + language);
    engine->SetDisableDebugger(true);
    {
      ScriptStarted();
      const auto ended = Finally([&] { ScriptEnded(); });
      skip = !engine->Evaluate(condition->GetName());
    }
    if (!quiet) {
      if (skip)
        action->SendMessage(u"Action Skipped because Condition evaluated to False", Information);
      else
        action->SendMessage(u"Condition evaluated to True", Success);
    }
    grouped = false;
    action->EndMessageGroup(Information);
  } catch (const std::exception& e) {
    // Not a reason to skip the action: a condition that cannot say whether the action runs is
    // the action's failure, counted, shown and caught like any other.
    skip = false;
    action->SendMessage(u"Error In Execute Condition (" + language + u") " + action->GetDescription() + u" : " +
                            ExceptionMessage(e),
                        Error);
    // The run goes on after the failure: the group opened for the condition is closed.
    if (grouped) action->EndMessageGroup(Information);
    action->SetActionStatus(bsError);
    answer = false;
  }
  ReleaseScriptEngine(engine);
  return answer;
}

bool TTargetRunner::DoBeforeScript(const IZBActionPtr& action, bool& skip) {
  if (!action->ActionHasScript()) return true;
  IZBActionScriptPtr script = action->GetScriptByName(u"BeforeAction");
  if (ScriptIsBlank(script)) return true;
  SetParam(script, u"SkipAction", Variant(skip));
  SetParam(script, u"Action", ActionScriptObject(Supports<IInterface>(action)));
  // The parameter belongs to the action's own script: left set, it would keep the action alive.
  std::optional<TScriptObjectParamsRelease> release;
  if (auto params = script->GetParams()) release.emplace(params, std::initializer_list<const char16_t*>{u"Action"});
  Variant result;
  String error;
  if (ExecuteScript(action, u"BeforeAction", result, error)) {
    skip = ParamAsBoolean(script, u"SkipAction", skip);
    return true;
  }
  action->SetActionStatus(bsError);
  FState->SetErrorMsgs(error);
  action->SendMessage(u"Error in BeforeScript : " + script->GetScriptLanguage() + u", This Action did not execute.",
                      Error);
  return false;
}

bool TTargetRunner::DoAfterScript(const IZBActionPtr& action, bool& actionResult, bool& continueRun) {
  if (!action->ActionHasScript()) return true;
  IZBActionScriptPtr script = action->GetScriptByName(u"AfterAction");
  if (ScriptIsBlank(script)) return true;
  SetParam(script, u"Action", ActionScriptObject(Supports<IInterface>(action)));
  std::optional<TScriptObjectParamsRelease> release;
  if (auto params = script->GetParams()) release.emplace(params, std::initializer_list<const char16_t*>{u"Action"});
  SetParam(script, u"ActionResult", Variant(actionResult));
  SetParam(script, u"Continue", Variant(continueRun));
  Variant result;
  String error;
  if (ExecuteScript(action, u"AfterAction", result, error)) {
    // Both as the script leaves them: a result turned to false with Continue left true is a
    // failure the run goes on after (ignored), as stored projects expect.
    const bool newResult = ParamAsBoolean(script, u"ActionResult", actionResult);
    if (!newResult) action->SetActionStatus(bsError);
    continueRun = ParamAsBoolean(script, u"Continue", continueRun);
    actionResult = newResult;
    return true;
  }
  action->SendMessage(kHyphens, Information);
  action->SendMessage(u"Error in AfterScript : " + script->GetScriptLanguage(), Error);
  if (actionResult) {
    action->SendMessage(u"This Action did execute successfully however an error occurred in the AfterAction script.",
                        Information);
    action->SetActionStatus(bsError);
    actionResult = false;
  } else {
    action->SendMessage(u"This Action did execute but failed, and an error occurred in the AfterAction Script.",
                        Information);
    action->SetActionStatus(bsError);
  }
  FState->SetErrorMsgs(error);
  action->SendMessage(kHyphens, Information);
  return false;
}

namespace {

// Adds one to a counter variable; passOver says which values leave it alone.
void Increment(const IZBActionPtr& action, const String& name, bool passOverEmpty) {
  Variant value = action->GetVariableValue(name);
  if (value.IsNull() || (passOverEmpty && value.IsEmpty())) return;
  int n = StrToIntDef(VarToStrDef(value, String()), 0);
  action->SetVariable(name, Variant(static_cast<std::int32_t>(n + 1)));
}

}  // namespace

void TTargetRunner::IncrementErrorCount(const IZBActionPtr& action) {
  Increment(action, u"ERRORCOUNT", true);
  Increment(action, u"QXRUNERRORS", true);
}

void TTargetRunner::IncrementIgnoredErrors(const IZBActionPtr& action) {
  Increment(action, u"IGNOREDERRORS", false);
  Increment(action, u"QXIGNOREDRUNERRORS", false);
}

void TTargetRunner::UpdateCallStack(const IZBActionPtr& next) {
  if (next) {
    const bool top = !FCallStack.empty() && FCallStack.back() == next;
    while (!FCallStack.empty() && !FCallStack.back()->IsChildAction(next)) {
      IZBActionPtr done = FCallStack.back();
      FCallStack.pop_back();
      SendActionChildrenDoneMessage(done, done->GetActionStatus() != bsError);
    }
    if (!top) FCallStack.push_back(next);
  } else {
    while (!FCallStack.empty()) {
      IZBActionPtr done = FCallStack.back();
      FCallStack.pop_back();
      SendActionChildrenDoneMessage(done, done->GetActionStatus() != bsError);
    }
  }
}

}  // namespace taskelo
