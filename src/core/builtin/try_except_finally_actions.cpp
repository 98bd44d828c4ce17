/*
 * Implements the sibling actions of a Try block, the action that raises a failure and the two that
 * leave a list or a run. Each block action checks only its own neighbourhood, and the same check
 * serves validation at design time and Execute at run time. Failure state arrives from outside
 * through setters: flags are atomics, while error texts sit behind a mutex and are copied out
 * before variables are set or messages sent. Catch reads its flag in Execute and clears it when
 * the walk asks about its children; End keeps what it was given until the status is reset or new
 * errors are stored.
 */
#include "core/foundation/metadata/class_info.h"
#include "core/builtin/try_except_finally_actions.h"

#include "core/base/string_list.h"
#include "core/project/validation_error_list.h"

namespace taskelo {

namespace {
// A null action matches no type, so a missing sibling fails a check just as a wrong one does.
bool IsType(const IZBActionPtr& a, TZBActionType type) { return a && a->GetActionType() == type; }
}  // namespace

// The base adds no properties of its own; the cast only marks the parameter as used.
TASKELO_DEFINE_META(TZBExceptionBlockAction, TZBFlowControlAction) { (void)meta; }

TASKELO_DEFINE_META(TZBTryAction, TZBExceptionBlockAction) {
  meta.ClassAttr<SerializeAs>(u"action.try");
  meta.ClassAttr<ActionNameAttribute>(u"Try", u"Try Catch Finally End");
}

TASKELO_DEFINE_META(TZBExceptAction, TZBExceptionBlockAction) {
  // The class says Except, but the serialised id and the display name both say Catch.
  meta.ClassAttr<SerializeAs>(u"action.catch");
  meta.ClassAttr<ActionNameAttribute>(u"Catch", u"Try Catch Finally End Except");
  meta.Property(u"ErrorsVariableName", &TZBExceptAction::FErrorsVariableName).TypeName(u"TVariableName");
  meta.Property(u"ErrorActionVariableName", &TZBExceptAction::FErrorActionVariableName)
      .TypeName(u"TVariableName");
  meta.Property(u"AppendErrors", &TZBExceptAction::FAppendErrors).Default(false);
}

TASKELO_DEFINE_META(TZBFinallyAction, TZBExceptionBlockAction) {
  meta.ClassAttr<SerializeAs>(u"action.finally");
  meta.ClassAttr<ActionNameAttribute>(u"Finally", u"Try Catch Finally End");
}

TASKELO_DEFINE_META(TZBEndBlockAction, TZBExceptionBlockAction) {
  meta.ClassAttr<SerializeAs>(u"action.end");
  meta.ClassAttr<ActionNameAttribute>(u"End", u"Try Catch Finally End");
}

TASKELO_DEFINE_META(TZBRaiseExceptionAction, TZBFlowControlAction) {
  meta.ClassAttr<SerializeAs>(u"action.raise");
  meta.ClassAttr<ActionNameAttribute>(u"Raise Exception", u"Try Catch Finally End Throw Raise");
  meta.Property(u"ExceptionMessage", &TZBRaiseExceptionAction::FExceptionMessage).Default(u"Exception raised");
}

TASKELO_DEFINE_META(TZBExitActionListAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.actionlist.exit");
  meta.ClassAttr<ActionNameAttribute>(u"Exit Action List");
}

TASKELO_DEFINE_META(TZBStopBuildAction, TZBFlowControlAction) {
  meta.ClassAttr<SerializeAs>(u"action.build.stop");
  meta.ClassAttr<ActionNameAttribute>(u"Stop Run", u"Terminate Kill Abort");
  meta.Property(u"BuildResult", &TZBStopBuildAction::GetBuildResult, &TZBStopBuildAction::SetBuildResult)
      .Default(false);
}

// --- the block base ---

bool TZBExceptionBlockAction::Validate(const IZBActionValidationErrorPtr& error) {
  // The check throws at the first problem, so at most one structure error is added. A null error
  // object is accepted, and the answer is still false.
  try {
    CheckProjectStructure();
  } catch (const EProjectStructure& e) {
    if (error) error->AddError(u"Project Structure", e.Message(), nullptr);
    return false;
  }
  return true;
}

// The run-time twin of Validate: the same check, but the message goes to the log instead of an
// error list.
bool TZBExceptionBlockAction::StructureOk() {
  try {
    CheckProjectStructure();
    return true;
  } catch (const EProjectStructure& e) {
    SendMessage(e.Message(), Error);
    return false;
  }
}

// --- Try ---

void TZBTryAction::CheckProjectStructure() {
  // Accepts three orders: Try Catch End, Try Finally End, and Try Catch Finally End. The variable
  // next moves along the siblings as each part is recognised, so the later tests look at whatever
  // follows the last accepted part.
  IZBActionPtr self = Self();
  IZBActionPtr next = NextCountingSibling(self);
  if (!IsType(next, atCatchAction) && !IsType(next, atFinallyAction))
    throw EProjectStructure(u"Next Sibling Action not Catch or Finally");
  // After a Catch, next is either the Finally or the End. For Try Catch End the Finally test below
  // is then skipped and its else branch confirms the End.
  if (IsType(next, atCatchAction)) {
    next = NextCountingSibling(next);
    if (!IsType(next, atFinallyAction) && !IsType(next, atEndAction))
      throw EProjectStructure(u"No Matching End Action Found");
  }
  if (IsType(next, atFinallyAction)) {
    next = NextCountingSibling(next);
    // Tested before the End test, because a Catch in this place would otherwise be reported as a
    // missing End.
    if (IsType(next, atCatchAction)) throw EProjectStructure(u"Catch Action must be before Finally Action");
    if (!IsType(next, atEndAction)) throw EProjectStructure(u"No Matching End Action Found");
  } else if (!IsType(next, atEndAction)) {
    throw EProjectStructure(u"No Matching End Action Found");
  }
}

void TZBTryAction::ResetBuildStatus() {
  TZBExceptionBlockAction::ResetBuildStatus();
  FException.store(false);
}

bool TZBTryAction::Execute() {
  FException.store(false);
  if (!StructureOk()) return false;
  const int retry = GetRetryCount();
  // The retry count is 0 on the first pass, so nothing is logged then. With a count of 1 and a
  // limit of 3 the text reads "try 2 of 4", as the first attempt counts too. The limit is widened
  // before 1 is added, so that the sum cannot overflow a narrower type.
  if (retry > 0)
    SendMessage(u"Retrying Try block (try " + IntToStr(retry + 1) + u" of " +
                    UIntToStr(static_cast<std::uint64_t>(GetMaxRetryAttempts()) + 1) + u")...",
                Information);
  return true;
}

// --- Catch ---

void TZBExceptAction::CheckProjectStructure() {
  if (!IsType(PrevCountingSibling(Self()), atTryAction)) throw EProjectStructure(u"Previous Sibling not Try Action");
}

void TZBExceptAction::SetErrors(const String& errors, const String& errorActionDescription) {
  // Both texts change under one lock, so Execute cannot pair the errors of one failure with the
  // action description of another.
  std::lock_guard<std::mutex> g(FLock);
  FErrors = errors;
  FErrorActionDescription = errorActionDescription;
}

bool TZBExceptAction::Execute() {
  if (!StructureOk()) return false;
  String errors, description;
  {
    // The error text is taken and cleared in one step, so a later pass does not see it again. The
    // lock ends before SetVariable is called, which keeps foreign code from running under it.
    std::lock_guard<std::mutex> g(FLock);
    errors = FErrors;
    description = FErrorActionDescription;
    FErrors.clear();
  }
  if (FException.load()) {
    if (!FErrorsVariableName.empty()) {
      String value = errors;
      if (FAppendErrors) {
        String current = GetVariableAsString(FErrorsVariableName);
        // With "a" already in the variable and "b" caught, the result is "a", a line break and
        // "b". An empty variable gets no leading line break.
        if (!current.empty()) value = current + u"\r\n" + errors;
      }
      SetVariable(FErrorsVariableName, Variant(value));
    }
    if (!FErrorActionVariableName.empty()) SetVariable(FErrorActionVariableName, Variant(description));
  } else {
    // Without a failure the Catch has nothing to do: it is marked as skipped but still answers
    // true, so it does not itself count as failed.
    SetActionStatus(bsCompletedSkipped);
  }
  return true;
}

void TZBExceptAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  // Other states leave both the next action and the flag untouched.
  if (state != nsBeforeChildren) return;
  // Execute only reads the flag and leaves the clearing to this step, so both decide from the same
  // failure. Clearing it afterwards keeps an old failure from opening the Catch on a later pass.
  if (!FException.load()) next = naDelegateToParent;
  FException.store(false);
}

// --- Finally ---

void TZBFinallyAction::CheckProjectStructure() {
  IZBActionPtr prev = PrevCountingSibling(Self());
  if (!IsType(prev, atTryAction) && !IsType(prev, atCatchAction))
    throw EProjectStructure(u"Previous Sibling not Try or Except Action");
}

// --- End ---

void TZBEndBlockAction::CheckProjectStructure() {
  IZBActionPtr prev = PrevCountingSibling(Self());
  if (!IsType(prev, atCatchAction) && !IsType(prev, atFinallyAction))
    throw EProjectStructure(u"Previous Sibling not Catch or Finally Action");
}

void TZBEndBlockAction::StoreErrors(const String& errors, const String& errorActionDescription) {
  std::lock_guard<std::mutex> g(FLock);
  FStoredErrors = errors;
  FStoredErrorActionDescription = errorActionDescription;
}

String TZBEndBlockAction::GetErrorActionDescription() {
  {
    // The stored description wins. The inner scope releases the lock before the base is asked, so
    // the base never runs while it is held.
    std::lock_guard<std::mutex> g(FLock);
    if (!FStoredErrorActionDescription.empty()) return FStoredErrorActionDescription;
  }
  return TZBExceptionBlockAction::GetErrorActionDescription();
}

void TZBEndBlockAction::ResetBuildStatus() {
  // Returns the block to its starting state, with the run result at true, so that a failure from
  // an earlier run is not reported again.
  TZBExceptionBlockAction::ResetBuildStatus();
  FRunResult.store(true);
  FStopBuild.store(false);
  FException.store(false);
  std::lock_guard<std::mutex> g(FLock);
  FStoredErrors.clear();
  FStoredErrorActionDescription.clear();
}

// Logs the stored text line by line and leaves it in place, unlike Catch, which empties its copy.
// The answer is true even after errors were logged; the block's result is kept apart in
// FRunResult, which this method does not change.
bool TZBEndBlockAction::Execute() {
  if (!StructureOk()) return false;
  String errors;
  {
    std::lock_guard<std::mutex> g(FLock);
    errors = FStoredErrors;
  }
  // The block's unhandled failure becomes the End's own error text, so the End reports it.
  if (!errors.empty()) {
    TStringList lines;
    lines.SetText(errors);
    for (int i = 0; i < lines.Count(); ++i) SendMessage(lines[i], Error);
  }
  return true;
}

// --- Raise Exception ---

String TZBRaiseExceptionAction::GetFormattedDescription() const {
  return GetActionName() + u" [" + FExceptionMessage + u"]";
}

void TZBRaiseExceptionAction::GetPropertyAlias(TStringList& list) {
  TZBFlowControlAction::GetPropertyAlias(list);
  list.Add(u"ExceptionMessage=Exception Message");
}

void TZBRaiseExceptionAction::GetPropertyHelp(TStringList& list) {
  TZBFlowControlAction::GetPropertyHelp(list);
  list.Add(u"ExceptionMessage=A message to store in the log when the action runs");
}

// Returns false on every path. The message is optional: if it expands to nothing, or cannot be
// expanded, the action fails without logging it here.
bool TZBRaiseExceptionAction::Execute() {
  String text;
  if (TryExpandExpression(u"ExceptionMessage", FExceptionMessage, text, false) && !text.empty())
    SendMessage(text, Error);
  return false;
}

// --- Exit Action List and Stop Run ---

bool TZBExitActionListAction::Execute() {
  SendMessage(u"Current Action List exited", Success);
  return true;
}

String TZBStopBuildAction::GetFormattedDescription() const {
  return GetActionName() + (FBuildResult ? u" [Success]" : u" [Failure]");
}

void TZBStopBuildAction::GetPropertyAlias(TStringList& list) {
  TZBFlowControlAction::GetPropertyAlias(list);
  list.Add(u"BuildResult=Run Result");
}

void TZBStopBuildAction::GetPropertyHelp(TStringList& list) {
  TZBFlowControlAction::GetPropertyHelp(list);
  list.Add(
      u"BuildResult=Sets the result of the action so you can control if the build should stop in error or success");
}

bool TZBStopBuildAction::Execute() {
  // BuildResult decides both the kind of the log line and the action's own answer, so with the
  // default of false the stop also counts as a failed action.
  SendMessage(u"Run Stopped", FBuildResult ? Success : Error);
  return FBuildResult;
}

}  // namespace taskelo
