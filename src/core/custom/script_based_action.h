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

#include "core/custom/base_user_action.h"
#include "core/scripting/script_engine.h"
#include "core/custom/action_context.h"

namespace taskelo {

TASKELO_DECLARE_EXCEPTION(EIteratorException, Exception);

class TZBScriptBasedAction : public TZBBaseUserAction {
  TASKELO_META_CLASS(TZBScriptBasedAction, TZBBaseUserAction)

  TZBScriptBasedAction() = default;

  // Runs one event of the definition; a missing event gives false, or, when required, raises
  // "<name> Script not found!". result holds the event's value.
  bool ExecuteActionScript(const String& eventName, const IDispatchPtr& context, bool required, Variant& result,
                           const std::vector<std::pair<String, Variant>>& params = {});
  void TerminateAction() override;
  void ResetBuildStatus() override;

 protected:
  bool DoCustomExecute(TZBCustomActionCallContext& context) override;
  bool DoCustomValidate(TZBCustomActionCallContext& context) override;
  void DoCustomLoaded(TZBCustomActionCallContext& context) override;
  void DoCustomPropertiesChanged(TZBCustomActionCallContext& context) override;
  void ActionDefLoaded(const TZBUserActionDef& definition) override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  bool RunIteratorStep(const IDispatchPtr& context);
  void InitialiseIterator(const IDispatchPtr& context);
  void SetCurrentValue(const IDispatchPtr& context);
  bool NoMoreIterations() const;

  String FScriptLanguage, FActionCommonScript, FGlobalCommonScript;
  std::mutex FEngineLock;
  IZBActionScriptEnginePtr FCurrentScriptEngine;  // guarded by FEngineLock
  // Iterator state, touched by the run thread only.
  std::shared_ptr<TIteratorItems> FIteratorList;
  bool FInitialised = false;
  int FIterationCount = 0;
  int FCurrentIteration = 0;
  String FVariable;
};

}  // namespace taskelo
