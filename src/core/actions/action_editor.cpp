// What an action tells the property editor and project search, validation before a run,
// copying, and the optional breakpoint.
#include <optional>

#include "core/actions/action.h"
#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"
#include "core/serialization/kdxml/kdxml_serializer.h"

namespace taskelo {

// Appends to the list and leaves earlier entries alone. Two capability queries decide the variable
// part: an action that cannot ignore failure also hides IgnoreFailure, and one that cannot
// impersonate a user also hides its four ImpersonateUser settings. ImpersonateToken is hidden in
// both cases.
void TZBAction::GetHiddenProperties(TStringList& list) {
  for (const char16_t* name : {u"ActionTypeID", u"NodeCollapsed", u"ChildActionCount", u"IsAction", u"ActionTextColor"})
    list.Add(name);
  if (!GetCanIgnoreFailure()) list.Add(u"IgnoreFailure");
  list.Add(u"ImpersonateToken");
  if (!CanImpersonateUser())
    for (const char16_t* name : {u"ImpersonateUser", u"ImpersonateUsername", u"ImpersonatePassword",
                                 u"ImpersonateUseNetCredOnly"})
      list.Add(name);
  for (const char16_t* name : {u"ActionDescription", u"InstanceID", u"OutputMonitors", u"Password"}) list.Add(name);
}

// Each line is either a bracketed section heading, a property name followed by its caption, or a
// bare name such as Enabled that gets no separate caption. The order of the lines is the order in
// which sections and properties are listed.
void TZBAction::GetPropertyAlias(TStringList& list) {
  // The list starts empty here, so lines added by a caller or a derived class before this call are
  // lost; such additions have to come afterwards.
  list.Clear();
  for (const char16_t* line :
       {u"[Behaviour]", u"Enabled", u"IgnoreFailure=Ignore Failure", u"PauseInterval=Pause Interval",
        u"MaxRetryAttempts=Retry Attempts", u"RetryPauseInterval=Retry Pause Interval", u"[Run As User]",
        u"ImpersonateUser=Enable Run As User", u"ImpersonateUserName=Username",
        u"ImpersonateUseNetCredOnly=Use Network Credentials Only", u"[Logging]", u"ActionLogTitle=Action Log Title",
        u"ExpandActionLogTitle=Expand Action Log Title", u"LogToVariable=Log To Variable",
        u"LogActionProperties=Log Action Properties", u"HideActionFromLog=Hide Action From Log",
        u"SuppressStatusMessages=Suppress Log Messages", u"[Identity]", u"ActionName=Action Name",
        u"ActionPackage=Package", u"[Description]", u"Description", u"ActionComment=Comment"})
    list.Add(line);
  // The action's own section comes last, so that lines appended after this call fall under its
  // heading.
  list.Add(u"[" + InternalGetActionName() + u"]");
}

void TZBAction::GetPropertyHelp(TStringList& list) {
  const String crlf2 = u"\r\n\r\n";
  // An entry is the property name, the first equals sign and then the text. The name has to match
  // the property exactly as the editor looks it up, not its caption from GetPropertyAlias.
  list.Add(u"Description=Describes the purpose of the action." + crlf2 +
           u"Clear this property to revert to an automatic description.");
  list.Add(u"ActionComment=Allows you to add documentation to the action instance" + crlf2 +
           u"This property is visible in the Runtime tab of the action property page.");
  list.Add(u"Enabled=Enables/Disables the Action");
  list.Add(
      u"IgnoreFailure=If set, failure of the action will be ignored (the action will always be treated as if it "
      u"succeeded.)");
  list.Add(u"PauseInterval=Interval (ms) to pause after completing action");
  list.Add(u"MaxRetryAttempts=The number of retry attempts to make if the action fails");
  list.Add(u"ActionLogTitle=Sets a different title for the action for logging purposes. This title is only ever used "
           u"in the Log." +
           crlf2 + u"Clear this property to revert to the Description.");
  list.Add(u"ExpandActionLogTitle=Expand variables in the Action Log Title");
  list.Add(u"LogToVariable=Sets the value of the specified variable to the output of the action");
  list.Add(u"LogActionProperties=Records the properties of the action to the log before the action runs");
  list.Add(u"HideActionFromLog=Hide the action from the log unless it executes in error");
  list.Add(u"RetryPauseInterval=The length of time to wait between retries (in ms)");
  list.Add(u"SuppressStatusMessages=Prevents logging of the action messages");
  list.Add(u"ActionPackage=The action is loaded from this action package file.");
  list.Add(u"ActionName=The action name, as shown in the Action Types list.");
}

void TZBAction::GetReadOnlyProperties(TStringList& list) { list.Add(u"ActionPackage"); }

void TZBAction::GetNonSearchProperties(TStringList& list) {
  for (const char16_t* name : {u"ActionName", u"Password", u"EncryptedPassword", u"Cookie"}) list.Add(name);
}

// Cheap tests come first: script-valued properties and Condition are refused by exact comparison,
// the fixed names by SameText, which ignores case. ShowInCodeCompleteEx decides about the rest and
// is not asked about a property already refused here.
bool TZBAction::ShowInCodeComplete(const TMetaProperty& property) {
  if (property.PropType().Name == u"IZBActionScript" || property.Name() == u"Condition") return false;
  for (const char16_t* name : {u"NodeCollapsed", u"ActionTypeID", u"IsAction", u"Enabled"})
    if (SameText(property.Name(), name)) return false;
  return ShowInCodeCompleteEx(property.TypeName(), property.Name());
}

// --- Validation ---

bool TZBAction::Validate(const IZBActionValidationErrorPtr& /*error*/) { return true; }

namespace {

// The validation running on this thread: the list it fills, the same list as the usual kind (or
// null), found once rather than for every action, and the entry of the last action without a
// problem, which serves the next action.
struct TValidationPass {
  // Used only to compare identities and not owned. The errorList argument of the call that started
  // the pass keeps the list alive for as long as this pointer is in use.
  const IZBActionValidateErrorList* List = nullptr;
  TZBActionValidateErrorList* OwnList = nullptr;
  // Null at the start of a pass and again after an action with a problem, because the error list
  // then keeps that entry.
  std::shared_ptr<TZBActionValidationError> Spare;
};
// Points to a local variable of the InternalValidate call that started the pass, so it must be
// reset before that call returns. Being per thread, it needs no lock.
thread_local TValidationPass* tValidationPass = nullptr;

}  // namespace

// Returns true only when this action and, if asked for, its enabled descendants pass. The action's
// own Enabled flag is not looked at; only the parent's loop checks it.
bool TZBAction::InternalValidate(const IInterfacePtr& applicationInstance,
                                 const std::shared_ptr<IZBActionValidateErrorList>& errorList,
                                 bool validateChildActions) {
  // The first call for a list starts a pass; its children's calls join it.
  TValidationPass* const outer = tValidationPass;
  std::optional<TValidationPass> started;
  TValidationPass* pass = outer;
  // A nested call with another list gets a pass of its own. If list A is being filled and a call
  // arrives for list B, B's pass is active until that call ends, and then A's is put back.
  if (!pass || pass->List != errorList.get()) {
    started.emplace();
    started->List = errorList.get();
    started->OwnList = InterfaceCast<TZBActionValidateErrorList>(errorList.get());
    pass = &*started;
    tValidationPass = pass;
  }
  // Restores the enclosing pass rather than null, also when an exception leaves the function. A
  // call that only joined a pass changes nothing here.
  const auto leave = ScopeExit([&started, outer]() noexcept {
    if (started) tValidationPass = outer;
  });

  FValidationAppInstance = applicationInstance;
  FValidating = true;
  // Runs at the very end, so the instance and the flag stay set while the children are validated,
  // and are cleared on an exception too.
  const auto done = ScopeExit([this]() noexcept {
    FValidationAppInstance.reset();
    FValidating = false;
  });
  bool result = false;
  const IZBValidatableActionPtr self = Self();
  // The usual list takes an entry only for an action with a problem, so that an action without
  // one is not asked for its (maybe computed) description; any other list gets one per action,
  // removed again when it passes.
  if (TZBActionValidateErrorList* ownList = pass->OwnList) {
    // The spare is taken out of the pass before Validate runs. A nested validation that joins the
    // same pass then finds none and cannot overwrite the entry still in use here.
    std::shared_ptr<TZBActionValidationError> entry = std::move(pass->Spare);
    ownList->PrepareValidationError(entry, self);
    try {
      result = Validate(entry);
    } catch (const std::exception& e) {
      // An exception derived from std::exception counts as a failed validation, so one broken
      // action does not keep the rest of the tree from being checked.
      entry->AddError(String(), ExceptionMessage(e), nullptr);
      result = false;
    }
    if (!result) ownList->AddValidationError(entry);
    else pass->Spare = std::move(entry);
  } else {
    IZBActionValidationErrorPtr entry = errorList->AddActionValidationError(self);
    try {
      result = Validate(entry);
    } catch (const std::exception& e) {
      entry->AddError(String(), ExceptionMessage(e), nullptr);
      result = false;
    }
    if (result) errorList->Remove(entry);
  }
  if (validateChildActions) {
    // The recursive call stands to the left of the && so that it runs even when the result is
    // already false. With the operands swapped, the first failure would keep the errors of later
    // siblings out of the list. A disabled child is skipped together with everything below it.
    for (const auto& child : FChildren)
      if (child->GetEnabled())
        result = child->InternalValidate(applicationInstance, errorList, true) && result;
  }
  return result;
}

// --- Cloning ---

namespace {

// Pairs the two trees by child index, which works because the copy has the same shape as its
// source.
void CopyChildBreakPoints(const IZBActionPtr& source, const IZBActionPtr& copy) {
  int n = source->GetChildActionCount();
  // Where the child counts differ the indexes no longer match, so this level and everything below
  // it go without breakpoints instead of getting them on the wrong actions.
  if (n != copy->GetChildActionCount()) return;
  for (int i = n - 1; i >= 0; --i) {
    IZBActionPtr s = source->GetChildAction(i);
    IZBActionPtr c = copy->GetChildAction(i);
    if (IActionBreakPointPtr bp = s->GetBreakPoint()) c->CloneBreakPoint(bp);
    CopyChildBreakPoints(s, c);
  }
}

}  // namespace

// Copies the action through the serializer and then carries breakpoints over in a separate step.
// Without a newRoot the action's own root object is used. A failed copy raises an exception, so
// the result is not null.
IZBActionPtr TZBAction::CloneAction(bool includeChildren, const ISerializablePtr& newRoot, bool newIDs) {
  ISerializablePtr root = newRoot ? newRoot : GetRootObject();
  IZBActionPtr self = Self();
  auto copy = Supports<IZBAction>(CopyKDXMLObject(self, root));
  if (!copy) throw Exception(u"Unable to copy the action " + GetDescription());
  if (newIDs) copy->ResetID();
  if (FBreakPoint) copy->CloneBreakPoint(FBreakPoint);
  if (includeChildren) {
    CopyChildBreakPoints(self, copy);
  } else {
    // The serializer copied the children as well, so they are detached again. Counting down keeps
    // the remaining indexes valid: with three children the order is 2, 1, 0, whereas counting up
    // would skip the child that moves into a freed place.
    for (int i = copy->GetChildActionCount() - 1; i >= 0; --i) copy->GetChildAction(i)->SetParent(nullptr);
  }
  return copy;
}

// --- Breakpoint ---

void TZBAction::CreateBreakPoint() {
  // Without an installed factory this is null and a breakpoint the action already has stays in
  // place.
  IActionBreakPointPtr bp = NewActionBreakPoint();
  if (!bp) return;
  bp->SetActionID(GetObjectID());
  FBreakPoint = bp;
}

// Stores a clone, so later changes to one action's breakpoint do not reach the other's. Passing
// null removes the breakpoint.
void TZBAction::CloneBreakPoint(const IActionBreakPointPtr& breakPoint) {
  FBreakPoint = breakPoint ? breakPoint->Clone() : nullptr;
}

}  // namespace taskelo
