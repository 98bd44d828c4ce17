/*
 * Repeats child actions by condition or by counting, and lets a nested action break out. While
 * names itself as the next action after its children until an exit is requested. For keeps its
 * position, end and step direction in atomics: BeforeFirstIteration must fill them before
 * NoMoreIterations can test them, and AfterEachIteration then advances the position. Exit Loop
 * finds the closest loop above it, tells it to stop, and stores the action to continue with until
 * GetNextAction collects it.
 */
#include "core/builtin/loop_actions.h"

#include <cmath>
#include <limits>

#include "core/actions/action_script.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"

namespace taskelo {

TASKELO_DEFINE_META(TWhileAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.while");
  meta.ClassAttr<ActionNameAttribute>(u"While Loop");
}

TASKELO_DEFINE_META(TZBForLoop, TZBBaseIterator) {
  meta.ClassAttr<SerializeAs>(u"action.forloop");
  meta.ClassAttr<ActionNameAttribute>(u"For Loop");
  // The defaults given here equal the field initialisers in the header; change both together, or a
  // new object and its declared default will disagree.
  meta.Property(u"FromValue", &TZBForLoop::FFromValue).Default(0);
  meta.Property(u"ToValue", &TZBForLoop::FToValue).Default(0);
  meta.Property(u"StepValue", &TZBForLoop::FStepValue).Default(1);
  meta.Property(u"UseFromVariable", &TZBForLoop::FUseFromVariable).Default(false);
  meta.Property(u"UseToVariable", &TZBForLoop::FUseToVariable).Default(false);
  meta.Property(u"UseStepVariable", &TZBForLoop::FUseStepVariable).Default(false);
  meta.Property(u"FromVariable", &TZBForLoop::FFromVariable).TypeName(u"TVariableName");
  meta.Property(u"ToVariable", &TZBForLoop::FToVariable).TypeName(u"TVariableName");
  meta.Property(u"StepVariable", &TZBForLoop::FStepVariable).TypeName(u"TVariableName");
  meta.Property(u"SubtractOneFromVar", &TZBForLoop::FSubtractOneFromVar).Default(false);
  meta.Property(u"LoopValueInLogTitle", &TZBForLoop::FLoopValueInLogTitle).Default(true);
}

TASKELO_DEFINE_META(TExitLoopAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.loop.exit");
  meta.ClassAttr<ActionNameAttribute>(u"Exit Loop");
}

// --- While ---

bool TWhileAction::Execute() {
  // Runs once per pass, so this counts passes and not child actions.
  FIterations.fetch_add(1);
  return true;
}

// Only the step after the children is decided here. Naming itself starts another pass; with an
// exit pending, the parent chooses what comes next. The exchange reads and clears the request in
// one step, so one ExitLoop call ends one loop run and does not leak into a later one.
void TWhileAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  if (state != nsAfterChildren) return;
  next = FExitRequested.exchange(false) ? naDelegateToParent : naSelf;
}

String TWhileAction::GetStatusText() const {
  const TZBActionStatus status = GetActionStatus();
  // The count separates two kinds of skipped: after 3 passes and a false condition the text is "3
  // Iterations", while a loop whose condition was false at once has 0 and keeps the inherited
  // text.
  const int n = FIterations.load();
  // Reading the text never changes the status: a While that ends by its condition is shown as
  // done, but stays skipped.
  if (status == bsCompleted || (status == bsSkipped && n > 0)) return IntToStr(n) + u" Iterations";
  return TZBAction::GetStatusText();
}

String TWhileAction::GetFormattedDescription() const {
  IZBActionScriptPtr condition = GetCondition();
  const String text = condition ? condition->GetScript() : String();
  if (Trim(text).empty()) return GetActionName() + u" []";
  // A script may span several lines; only its first is shown, to keep the description on one line.
  TStringList lines;
  lines.SetText(text);
  return GetActionName() + u" [ " + (lines.Count() ? lines[0] : String()) + u" ]";
}

// Also drops an exit request that was never consumed; left set, it would end the next run after
// its first pass.
void TWhileAction::ResetBuildStatus() {
  TZBAction::ResetBuildStatus();
  FIterations.store(0);
  FExitRequested.store(false);
}

// --- For ---

std::int64_t TZBForLoop::VariableAsInteger(const String& name) {
  if (!IsVariableDefined(name)) throw Exception(u"Variable not defined : " + name);
  return StrToInt64(Trim(GetVariableAsString(name)));
}

std::int64_t TZBForLoop::GetFrom() { return FUseFromVariable ? VariableAsInteger(FFromVariable) : FFromValue; }

// The subtraction applies to a variable only, not to a fixed end. With a count of 5 in the
// variable it gives 4, so a loop from 0 runs five times, 0 to 4. The lowest 64-bit value is left
// as it is because subtracting from it would overflow.
std::int64_t TZBForLoop::GetTo() {
  if (!FUseToVariable) return FToValue;
  const std::int64_t v = VariableAsInteger(FToVariable);
  return FSubtractOneFromVar && v > std::numeric_limits<std::int64_t>::min() ? v - 1 : v;
}

std::int64_t TZBForLoop::GetStep() { return FUseStepVariable ? VariableAsInteger(FStepVariable) : FStepValue; }

// Prefers the loop variable, so a change made by a child counts. Text that is not an integer, or a
// read that throws, falls back to the last value stored by SetLoopValue.
std::int64_t TZBForLoop::GetLoopValue() {
  if (FZBVariable.empty()) return FLoopValue.load();
  try {
    std::int64_t value = 0;
    if (TryStrToInt64(Trim(GetVariableAsString(FZBVariable)), value)) return value;
  } catch (...) {
  }
  return FLoopValue.load();
}

void TZBForLoop::SetLoopValue(std::int64_t value) {
  if (!FZBVariable.empty()) SetVariable(FZBVariable, Variant(value));
  FLoopValue.store(value);
}

// Takes the starting values from the fixed numbers or the variables, whichever are selected, and
// clears the overflow mark of an earlier run. An undefined variable raises before any loop state
// has changed.
bool TZBForLoop::BeforeFirstIteration() {
  const std::int64_t to = GetTo(), from = GetFrom(), step = GetStep();
  FTo.store(to);
  FNegativeStep.store(step < 0);
  FOverflowed.store(false);
  if (step != 0) {
    // From 1 to 10 in steps of 3 gives floor(9 / 3) + 1 = 4 passes: 1, 4, 7, 10. From 5 to 1 in
    // steps of 1 gives -3, reported as 0. Doubles keep the subtraction from overflowing 64 bits,
    // and the result is capped at the largest int. The count does not end the loop;
    // NoMoreIterations does.
    const double count = std::floor((static_cast<double>(to) - static_cast<double>(from)) / static_cast<double>(step)) + 1;
    SetIterationCount(count < 0 ? 0 : (count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                               : static_cast<int>(count)));
  }
  SetLoopValue(from);
  return true;
}

// Tests the stored position, not the variable, so a child's change takes effect through
// AfterEachIteration. The end value itself is still run: counting up stops above it, counting down
// stops below it.
bool TZBForLoop::NoMoreIterations() {
  if (GetExitLoopCalled() || FOverflowed.load()) return true;
  const std::int64_t value = FLoopValue.load(), to = FTo.load();
  return FNegativeStep.load() ? value < to : value > to;
}

// Reports the stored value to the log and, if enabled and a context exists, in the action's log
// title.
Variant TZBForLoop::GetCurrentValue() {
  const std::int64_t value = FLoopValue.load();
  SendMessage(u"Looping with " + FZBVariable + u" set to " + IntToStr(value), Success);
  if (FLoopValueInLogTitle)
    if (IZBActionContextPtr context = GetActionContext())
      context->SendSetActionLogTitleMessage(Self(), RunLogTitle() + u"  [ " + FZBVariable + u" = " +
                                                        IntToStr(value) + u" ]");
  return Variant(value);
}

// Reads the end and step again, so children can move them through their variables while the loop
// runs. The step is added to GetLoopValue: if a child sets the loop variable to 7 and the step is
// 1, the next pass has 8.
void TZBForLoop::AfterEachIteration() {
  const std::int64_t to = GetTo(), from = GetFrom(), step = GetStep();
  (void)from;
  FTo.store(to);
  FNegativeStep.store(step < 0);
  std::int64_t next = 0;
  if (__builtin_add_overflow(GetLoopValue(), step, &next)) {
    // The position stays at its last valid value; the mark alone makes NoMoreIterations end the
    // loop.
    FOverflowed.store(true);
    return;
  }
  SetLoopValue(next);
}

String TZBForLoop::GetStatusText() const {
  String text = TZBBaseIterator::GetStatusText();
  // Only an inherited text containing an opening parenthesis is replaced by the current loop
  // value; other texts pass through unchanged.
  if (text.find(u'(') != String::npos)
    text = FZBVariable.empty() ? u"Loop " + IntToStr(FLoopValue.load())
                               : FZBVariable + u" = " + IntToStr(FLoopValue.load());
  return text;
}

String TZBForLoop::Key(bool useVariable, const String& variable, int value) const {
  return useVariable ? variable : IntToStr(value);
}

String TZBForLoop::GetFormattedDescription() const {
  String text = u"For [ " + FZBVariable + u" ] = [ " + Key(FUseFromVariable, FFromVariable, FFromValue) +
                u" ] To [ " + Key(FUseToVariable, FToVariable, FToValue) + u" ]";
  // A fixed step of 1 is left out; a step taken from a variable is always shown, as its name.
  if (FUseStepVariable || FStepValue != 1) text += u" Step [ " + Key(FUseStepVariable, FStepVariable, FStepValue) + u" ]";
  return text;
}

void TZBForLoop::GetPropertyAlias(TStringList& list) {
  TZBBaseIterator::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"[For Loop]", u"FromValue=From Value", u"ToValue=To Value", u"StepValue=Step Value",
        u"UseFromVariable=Use From Variable", u"UseToVariable=Use To Variable", u"UseStepVariable=Use Step Variable",
        u"FromVariable=From Variable", u"ToVariable=To Variable", u"StepVariable=Step Variable",
        u"SubtractOneFromVar=Subtract One From To Variable"})
    list.Add(line);
}

void TZBForLoop::GetPropertyHelp(TStringList& list) {
  TZBBaseIterator::GetPropertyHelp(list);
  for (const char16_t* line :
       {u"FromValue=From Value (integer)", u"ToValue=To Value (integer)", u"StepValue=Step Value (integer)",
        u"UseFromVariable=Use From Variable (instead of the From value)",
        u"UseToVariable=Use To Variable (instead of the To value)",
        u"UseStepVariable=Use Step Variable (instead of the Step value)",
        u"FromVariable=Variable representing the From value", u"ToVariable=Variable representing the To value",
        u"StepVariable=Variable respresenting the Step value",
        u"SubtractOneFromVar=Subtracts 1 From the value of the To variable"})
    list.Add(line);
}

// --- Exit Loop ---

IZBActionPtr TExitLoopAction::GetLoopAction() const {
  // Starts at the direct parent and climbs, so the innermost loop wins. Iterators that say they
  // are not loops are passed over.
  for (IZBActionPtr p = GetParent(); p; p = p->GetParent())
    if (auto loop = Supports<IZBIteratorAction>(p); loop && loop->IsLoopAction()) return p;
  return nullptr;
}

bool TExitLoopAction::Execute() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Clears the result of an earlier run first, so that failing below leaves no old target
    // behind.
    FNextAction.reset();
  }
  IZBActionPtr loop = GetLoopAction();
  if (!loop) {
    SendMessage(u"No loop found.. the Exit Loop action must be inside a loop or iterator.", Error);
    return false;
  }
  // The exit must be requested before the loop is asked what follows its last child, so that its
  // answer can reflect the exit. FLock is not held during these calls into other actions.
  Supports<IZBIteratorAction>(loop)->ExitLoop();
  IZBActionPtr next;
  if (int n = loop->GetChildActionCount(); n > 0) next = loop->GetNextAction(GetActionContext(), loop->GetChildAction(n - 1));
  std::lock_guard<std::mutex> g(FLock);
  FNextAction = next;
  return true;
}

IZBActionPtr TExitLoopAction::GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) {
  IZBActionPtr stored;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The target is handed out once and cleared even when the status check below ignores it, so it
    // cannot steer a later walk.
    stored = std::move(FNextAction);
    FNextAction.reset();
  }
  // Skipped, or failed with its failure ignored (no loop to leave): the walk goes on after it.
  if (GetActionStatus() == bsSkipped || GetActionStatus() == bsErrorIgnored)
    return TZBAction::GetNextAction(context, action);
  return stored;
}

void TExitLoopAction::Reset() {
  std::lock_guard<std::mutex> g(FLock);
  FNextAction.reset();
}

}  // namespace taskelo
