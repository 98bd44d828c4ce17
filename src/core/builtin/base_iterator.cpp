/*
 * Drives a loop as an action that is executed once per pass. The first Execute initialises the
 * loop and sets iteration 1; each later one closes the pass just finished and moves to the next.
 * Between them GetNextActionSource sends control to the children, back to this action or up to the
 * parent, with NoMoreIterations as the shared test. The state lies in atomics, and most setters
 * repeat their change on FInjectedIterator. Script events run at fixed points of this cycle, and a
 * failing one raises an exception that ends up as a failed Execute.
 */
#include "core/builtin/base_iterator.h"

#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"

namespace taskelo {

namespace {
const String kDashes(54, u'-');

}  // namespace

TASKELO_DEFINE_META(TZBBaseIterator, TZBAction) {
  meta.Property(u"ZBVariable", &TZBBaseIterator::GetZBVariable, &TZBBaseIterator::SetZBVariable)
      .TypeName(u"TVariableName");
  // Goes through the setter, not the field, so that a written count is also marked as known and
  // reaches the injected iterator. CurrentIteration has no setter here and is read-only.
  meta.Property(u"IterationCount", &TZBBaseIterator::GetIterationCount, &TZBBaseIterator::SetIterationCount)
      .Stored(false);
  meta.Property(u"CurrentIteration", &TZBBaseIterator::GetCurrentIteration).Stored(false);
  meta.Property(u"VariableNotCompulsory", &TZBBaseIterator::FVariableNotCompulsory).Stored(false);
  meta.Property(u"FailIfNoIterations", &TZBBaseIterator::FFailIfNoIterations).Default(false);
}

TZBBaseIterator::TZBBaseIterator() { ClearScripts(); }

void TZBBaseIterator::AddActionScripts() {
  TZBAction::AddActionScripts();
  AddIteratorScripts(*this);
}

void TZBBaseIterator::InitialiseScriptParams(const IZBActionScriptPtr& script) {
  // The base handles the script first; the second call replaces the parameters only if the name is
  // one of the four iterator events.
  TZBAction::InitialiseScriptParams(script);
  InitialiseIteratorScriptParams(script);
}

namespace {
// The number an event takes beside the action: none for OnFirstRun; null for a name that is not
// an iterator event.
const char16_t* IteratorEventParam(const String& name, bool& known) {
  known = true;
  if (SameText(name, u"OnFirstRun")) return nullptr;
  if (SameText(name, u"OnAfterInitialisation")) return u"IterationCount";
  if (SameText(name, u"OnAfterEachIteration") || SameText(name, u"OnBeforeEachIteration")) return u"Iteration";
  known = false;
  return nullptr;
}
}  // namespace

void AddIteratorScripts(TZBAction& action) {
  for (const char16_t* name : {u"OnFirstRun", u"OnAfterInitialisation", u"OnAfterEachIteration",
                               u"OnBeforeEachIteration"})
    InitialiseIteratorScriptParams(action.AddScript(name));
}

bool InitialiseIteratorScriptParams(const IZBActionScriptPtr& script) {
  bool known = false;
  const char16_t* second = IteratorEventParam(script->GetName(), known);
  if (!known) return false;
  auto params = script->GetParams();
  // Clearing first lets this run again on the same script without doubling its parameters.
  params->Clear();
  params->AddParam(u"Action", ptConst);
  if (second) params->AddParam(second, ptConst);
  return true;
}

void CallIteratorEvent(TZBAction& action, const String& name, int value) {
  IZBActionScriptPtr script = action.GetScriptByName(name);
  // An event without script text is skipped and counts as success.
  if (!script || script->GetScript().empty()) return;
  bool known = false;
  const char16_t* paramName = IteratorEventParam(name, known);
  auto params = script->GetParams();
  // The pointer built here shares ownership through self but points at the action. If no
  // shared_ptr owns the action, the parameter is left unset.
  if (auto p = params->GetParamByName(u"Action"))
    if (auto self = action.weak_from_this().lock()) p->SetValue(ActionScriptObject(IZBActionPtr(self, &action)));
  if (paramName)
    if (auto p = params->GetParamByName(paramName)) p->SetValue(Variant(static_cast<std::int64_t>(value)));
  // The parameter would otherwise keep the action alive through its own script.
  TScriptObjectParamsRelease release(params, {u"Action"});
  Variant result;
  if (action.ExecuteScript(name, result)) return;
  action.SendMessage(kDashes, Error);
  action.SendMessage(u"Error in " + name + u" : " + action.GetErrors(), Error);
  if (paramName && SameText(paramName, u"Iteration"))
    action.SendMessage(u"Iterator stopped after " + IntToStr(value) + u" iterations", Error);
  action.SendMessage(kDashes, Error);
  // The details are already in the log, so the exception carries only a short text. Callers must
  // catch it, as Execute and GetNextActionSourceEx do.
  throw Exception(u"Script error : ");
}

// --- injected mirroring ---

void TZBBaseIterator::SetIterationCount(int value) {
  FIterationCount.store(value);
  // NoMoreIterations trusts the count only once this is set. A descendant that sets no count needs
  // its own test, or the loop is over as soon as it is initialised.
  FCountKnown.store(true);
  if (auto i = FInjectedIterator) i->SetIterationCount(value);
}
void TZBBaseIterator::SetCurrentIteration(int value) {
  FCurrentIteration.store(value);
  if (auto i = FInjectedIterator) i->SetCurrentIteration(value);
}
void TZBBaseIterator::SetInitialised(bool value) {
  FInitialised.store(value);
  if (auto i = FInjectedIterator) i->SetInitialised(value);
}
void TZBBaseIterator::SetInternalRunCount(int value) {
  FInternalRunCount.store(value);
  if (auto i = FInjectedIterator) i->SetInternalRunCount(value);
}
void TZBBaseIterator::SetExitLoopCalled(bool value) {
  FExitLoopCalled.store(value);
  if (auto i = FInjectedIterator) i->SetExitLoopCalled(value);
}

void TZBBaseIterator::Reset() {
  // A loop that has not started has nothing to undo, and its injected iterator is then not reset
  // either. The iteration number and the count keep their last values.
  if (!FInitialised.load()) return;
  FExitLoopCalled.store(false);
  FCountKnown.store(false);
  FInitialised.store(false);
  FLoopDone.store(false);
  if (auto i = FInjectedIterator) i->Reset();
}

void TZBBaseIterator::ResetBuildStatus() {
  TZBAction::ResetBuildStatus();
  Reset();
}

// With a count of 3, iterations 1 to 3 go on and 4 ends the loop; with a count of 0 it ends at 1.
// An exit request wins over the count, and before initialisation the answer is false.
bool TZBBaseIterator::NoMoreIterations() {
  if (FExitLoopCalled.load()) return true;
  if (!FInitialised.load()) return false;
  if (FCountKnown.load() && FIterationCount.load() >= FCurrentIteration.load()) return false;
  return true;
}

void TZBBaseIterator::AssignLoopVariable(const Variant& value) {
  if (FZBVariable.empty()) return;
  SetVariable(FZBVariable, value);
  SendMessage(u"Variable " + FZBVariable + u" set to " + value.AsString(), Information);
}

void TZBBaseIterator::InitialiseIterator() {
  FExitLoopCalled.store(false);
  CallIteratorEvent(*this, u"OnFirstRun", 0);
  // The empty text makes Execute log only its general line about the failed initialisation.
  if (!BeforeFirstIteration()) throw Exception(String());
  // Both setters must come before the checks below, because NoMoreIterations answers false until
  // the loop is initialised and would miss an empty loop.
  SetCurrentIteration(1);
  SetInitialised(true);
  if (FFailIfNoIterations && NoMoreIterations())
    throw EIteratorException(u"Failing because there are no iterations to perform.");
  if (FZBVariable.empty() && !FVariableNotCompulsory)
    throw EIteratorException(u"No variable has been set for the iterator.");
  if (!FZBVariable.empty() && !IsVariableDefined(FZBVariable))
    throw EIteratorException(u"Iterator variable " + FZBVariable + u" has not been defined.");
  // An empty loop has no current value to read, so the variable keeps what it had.
  if (!NoMoreIterations()) AssignLoopVariable(GetCurrentValue());
  CallIteratorEvent(*this, u"OnAfterInitialisation", FIterationCount.load());
}

void TZBBaseIterator::DoIteratorTail() {
  // The event and the hook run before the number is raised, so both see the iteration that has
  // just finished.
  CallIteratorEvent(*this, u"OnAfterEachIteration", FCurrentIteration.load());
  AfterEachIteration();
  SetCurrentIteration(FCurrentIteration.load() + 1);
  if (NoMoreIterations()) {
    SendMessage(u"No more items found - iteration ended", Success);
    // Fixes the end: later calls of NoMoreIterations answer true at once without looking at the
    // count again.
    SetExitLoopCalled(true);
    return;
  }
  try {
    AssignLoopVariable(GetCurrentValue());
  } catch (const EIteratorException&) {
    // Passed on without the prefix added below, so that Execute logs its message alone.
    throw;
  } catch (const std::exception& e) {
    throw Exception(u"Error Setting Variable: " + ExceptionMessage(e));
  }
}

bool TZBBaseIterator::Execute() {
  // Holds the error of an event that failed while the next action was being chosen. That step
  // cannot fail the action itself, so the failure is reported here, once.
  if (!FPendingError.empty()) {
    SendMessage(FPendingError, Error);
    FPendingError.clear();
    return false;
  }
  const int runCount = GetRunCount();
  // Takes the smaller of the two counts plus one: 0 and 5 give 1, so the internal count starts
  // over when the action's run count has been set back.
  SetInternalRunCount(runCount < FInternalRunCount.load() ? runCount + 1 : FInternalRunCount.load() + 1);
  if (FLoopDone.load()) ResetChildrenAtRuntime(true);
  if (FInitialised.load()) {
    try {
      DoIteratorTail();
    } catch (const EIteratorException& e) {
      if (!e.Message().empty()) SendMessage(e.Message(), Error);
      return false;
    } catch (const std::exception& e) {
      SendMessage(u"Error updating iterator status after iteration #" + IntToStr(FCurrentIteration.load()) + u" : ",
                  Error);
      SendMessage(ExceptionMessage(e), Error);
      return false;
    }
  } else {
    try {
      InitialiseIterator();
      if (!FInitialised.load()) throw Exception(u"An unknown error prevented initialisation.");
    } catch (const EIteratorException& e) {
      if (!e.Message().empty()) SendMessage(e.Message(), Error);
      return false;
    } catch (const std::exception& e) {
      SendMessage(u"The iterator could not be initialised.", Error);
      if (!ExceptionMessage(e).empty()) SendMessage(ExceptionMessage(e), Error);
      return false;
    }
  }
  if (NoMoreIterations()) {
    // The pass that only finds the end is not an iteration. A count of 3 takes four calls of
    // Execute, and this brings the fourth back to 3.
    SetInternalRunCount(FInternalRunCount.load() - 1);
    try {
      AfterLastIteration();
    } catch (const EIteratorException& e) {
      if (!e.Message().empty()) SendMessage(e.Message(), Error);
      return false;
    } catch (const std::exception& e) {
      SendMessage(u"Error cleaning up after iterator : " + ExceptionMessage(e), Error);
      return false;
    }
  }
  return true;
}

void GetNextActionSourceEx(TZBAction& action, TZBNextActionSourceState state, TZBNextAction& next, bool initialised,
                           bool noMoreIterations, int iteration, bool& loopDone, String& error) {
  try {
    if (!initialised) {
      next = naDelegateToParent;
    } else if (state == nsBeforeChildren) {
      if (!noMoreIterations) {
        // Chosen before the event runs; if the script fails, the handler below replaces it with
        // naSelf.
        next = naFirstChild;
        CallIteratorEvent(action, u"OnBeforeEachIteration", iteration);
      } else {
        next = naDelegateToParent;
        loopDone = true;
      }
    } else if (!noMoreIterations) {
      // The last iteration comes this way too: at 3 of 3 the test still says there is more, so
      // Execute gets to run the closing events and finds the end at 4.
      next = naSelf;
    } else {
      // Reached when the loop was told to exit while its children ran, so control leaves without
      // another Execute.
      action.SetActionStatus(bsCompleted);
      next = naDelegateToParent;
      loopDone = true;
    }
  } catch (const std::exception& e) {
    error = ExceptionMessage(e);
    // Sends control back to the action, whose next Execute reports the stored error and fails.
    next = naSelf;
  }
}

void TZBBaseIterator::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  bool loopDone = FLoopDone.load();
  GetNextActionSourceEx(*this, state, next, FInitialised.load(), NoMoreIterations(), FCurrentIteration.load(),
                        loopDone, FPendingError);
  FLoopDone.store(loopDone);
  // Cleared only after the decision above has used the request; any earlier and the exit would be
  // lost.
  if (state == nsAfterChildren) SetExitLoopCalled(false);
}

IZBActionPtr TZBBaseIterator::GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) {
  // This answer is replaced only if the action passed in is this loop itself, matched by object
  // ID; returning itself leads to the Execute that moves on to the next iteration.
  IZBActionPtr next = TZBAction::GetNextAction(context, action);
  // A loop without runnable children still performs all its iterations and events.
  if (FInitialised.load() && action && action->GetObjectID() == GetObjectID() && !NoMoreIterations() &&
      !GetFirstExcutableChildAction())
    return Self();
  return next;
}

String GetIteratorStatusText(bool completed, int current, bool countKnown, int count) {
  // After a normal end the current number is one past the count, so 4 and 3 give "Completed x 3".
  if (completed) return u"Completed x " + IntToStr(std::min(current, count));
  String text = u"Iteration " + IntToStr(current);
  if (countKnown) text += u" of " + IntToStr(count);
  // "Iteration 5 of 20" is exactly 17 characters and stays; "Iteration 15 of 20" is shortened to
  // "15/20".
  if (text.size() > 17) {
    text = IntToStr(current);
    if (countKnown) text += u"/" + IntToStr(count);
  }
  return text;
}

String TZBBaseIterator::GetStatusText() const {
  String base = TZBAction::GetStatusText();
  // Other states keep the base text. A loop between passes may already count as completed, so its
  // progress is shown instead.
  if (base.compare(0, 9, u"Completed") != 0) return base;
  // NoMoreIterations only reads; it is not const because descendants read variables.
  const bool done = !FInitialised.load() || const_cast<TZBBaseIterator*>(this)->NoMoreIterations();
  return GetIteratorStatusText(done, FCurrentIteration.load(), FCountKnown.load(), FIterationCount.load());
}

void TZBBaseIterator::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  // These must match the names registered in the metadata above.
  for (const char16_t* name : {u"IterationCount", u"CurrentIteration", u"VariableNotCompulsory"}) list.Add(name);
}

void TZBBaseIterator::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  // A section line with the action's name comes before its name=label pairs.
  list.Add(u"[" + GetActionName() + u"]");
  list.Add(u"ZBVariable=Loop Value Variable");
  list.Add(u"FailIfNoIterations=Fail if no iterations");
}

void TZBBaseIterator::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  list.Add(u"ZBVariable=The name of the variable that is set to the loop value for each iteration");
  list.Add(u"FailIfNoIterations=Fail the action if no iterations will be performed");
}

}  // namespace taskelo
