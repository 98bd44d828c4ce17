// The action class of package actions implemented by scripts. Its behaviour is the set of
// script events of its definition, run on pooled engines in the definition's language with the
// package's and the action's common scripts: a standard action runs OnExecute, a decision action
// keeps OnExecute's Boolean to run or skip its children, an iterator fills an item list once and
// hands out one value per iteration.
//
// Each event runs on a copy of its definition, so two threads running actions of one type never
// share parameter values. The engine of the running event is kept for termination under a lock.
#pragma once

#include <mutex>

#include "core/foundation/process/process_interfaces.h"

#include "core/builtin/base_iterator.h"  // EIteratorException: one class for every iterator
#include "core/custom/base_user_action.h"
#include "core/scripting/script_engine.h"
#include "core/custom/action_context.h"

namespace taskelo {


class TZBScriptBasedAction : public TZBBaseUserAction, public virtual IStdIOCallback {
  TASKELO_META_CLASS(TZBScriptBasedAction, TZBBaseUserAction)

  TZBScriptBasedAction() = default;

  // Runs one event of the definition; a missing event gives false, or, when required, raises
  // "<name> Script not found!". result holds the event's value. A script error is logged on
  // the action (inside a run), or raised with raiseErrors (validation and design time, where no
  // run shows the log).
  bool ExecuteActionScript(const String& eventName, const IDispatchPtr& context, bool required, Variant& result,
                           const std::vector<std::pair<String, Variant>>& params = {},
                           std::vector<std::pair<String, Variant>>* byRefValues = nullptr, bool raiseErrors = false);
  void TerminateAction() override;

  // Output of the program an execute-program action runs, as the process hands it over.
  bool RequiresSync() override { return false; }
  void OnStdOutData(const std::shared_ptr<IProcess>& process, const String& text) override;
  void OnStdErrData(const std::shared_ptr<IProcess>& process, const String& text) override;

 protected:
  bool DoCustomExecute(TZBCustomActionCallContext& context) override;
  bool DoCustomValidate(TZBCustomActionCallContext& context) override;
  void DoCustomLoaded(TZBCustomActionCallContext& context) override;
  void DoCustomPropertiesChanged(TZBCustomActionCallContext& context) override;
  void ActionDefLoaded(const IZBUserActionDef& definition) override;

 private:
  // ExecuteActionScript's work. With shared, the events of one caller run on one engine from
  // the pool (borrowed by the first, given back by the caller): each event still starts with
  // fresh script globals, the action's objects stay bound. definition: the action's definition
  // when the caller holds it already (one look-up for all of a program's events).
  bool RunEvent(IZBActionScriptEnginePtr* shared, const String& eventName, const IDispatchPtr& context, bool required,
                Variant& result, const std::vector<std::pair<String, Variant>>& params = {},
                std::vector<std::pair<String, Variant>>* byRefValues = nullptr, bool raiseErrors = false,
                const IZBUserActionDefPtr& definition = nullptr);
  // An engine of the action's language from the pool, bound to this action; and back.
  IZBActionScriptEnginePtr BorrowEngine();
  void GiveBackEngine(const IZBActionScriptEnginePtr& engine);
  bool RunIteratorStep(const IDispatchPtr& context);
  bool RunProgram(const IDispatchPtr& context);
  void LiveOutput(const String& eventName, const String& text, const IProcessPtr& process);
  // "OnStdOut failed on a line of N bytes of the output of <program>: <error>".
  String OutputEventFailure(const String& eventName, const String& what, std::size_t bytes,
                            const String& error) const;
  void InitialiseIterator(const IDispatchPtr& context);
  void SetCurrentValue(const IDispatchPtr& context);

  String FScriptLanguage, FActionCommonScript, FGlobalCommonScript;
  std::mutex FEngineLock;
  IZBActionScriptEnginePtr FCurrentScriptEngine;  // guarded by FEngineLock
  String FVariable;  // the iterator's variable, touched by the run thread only
  // Program runs. One lock per action serialises the OnStdOut/OnStdErr events and the collected
  // lines, whatever thread the process hands the output over on.
  std::mutex FOutputLock;
  bool FLiveCapture = false;  // guarded by FOutputLock while the program runs
  // Whether the output is kept for OnStdOut (it has a script), and the output kept: UTF-8, each
  // batch followed by CR LF. Guarded by FOutputLock.
  bool FKeepOutput = false;
  std::string FOutput;
  // The first failure of an output event while the program runs (the action fails with it), and
  // the program, as messages name it. Guarded by FOutputLock.
  String FOutputFailure;
  String FProgramPath;
  IDispatchPtr FContext;      // guarded by FOutputLock
  // The running program's definition and shared engine (RunProgram's own), for its output
  // events; null outside a program run. Guarded by FOutputLock.
  IZBUserActionDefPtr FProgramDefinition;
  IZBActionScriptEnginePtr* FProgramEngine = nullptr;
};

}  // namespace taskelo
