/*
 * Runs a switch whose children are cases. The switch expands its value, stores it under a lock and
 * clears its found flag. Each case then expands its own value, looks up the switch as its parent
 * and asks it to compare the two, unless an earlier case has already matched. A matching case sets
 * the found flag and, after its children, moves control past its remaining siblings.
 */
#include "core/builtin/switch_case_actions.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"
#include "core/base/text/regular_expression.h"

namespace taskelo {

TASKELO_DEFINE_META(TZBSwitchAction, TZBFlowControlAction) {
  meta.ClassAttr<SerializeAs>(u"action.switch");
  meta.ClassAttr<ActionNameAttribute>(u"Switch");
  meta.Property(u"SwitchValue", &TZBSwitchAction::FSwitchValue);
  meta.Property(u"AllowBlankValue", &TZBSwitchAction::FAllowBlankValue).Default(false);
}

TASKELO_DEFINE_META(TZBCaseAction, TZBFlowControlAction) {
  meta.ClassAttr<SerializeAs>(u"action.case");
  meta.ClassAttr<ActionNameAttribute>(u"Case");
  meta.Property(u"CaseValue", &TZBCaseAction::FCaseValue);
  meta.Property(u"UseRegex", &TZBCaseAction::FUseRegex).Default(false);
}

void TZBSwitchAction::GetPropertyAlias(TStringList& list) {
  TZBFlowControlAction::GetPropertyAlias(list);
  list.Add(u"SwitchValue=Switch Value");
}

void TZBSwitchAction::GetPropertyHelp(TStringList& list) {
  TZBFlowControlAction::GetPropertyHelp(list);
  list.Add(u"SwitchValue=The value that will be tested against each case");
}

String TZBSwitchAction::ExpandedValue() const {
  std::lock_guard<std::mutex> g(FLock);
  return FExpandedValue;
}

bool TZBSwitchAction::TestValue(const String& value, bool useRegex) {
  const String switchValue = ExpandedValue();
  // The case value is the pattern and the switch value is the text searched. With "Release" as the
  // switch value, the regex "^rel" matches, while a plain "rel" doesn't because SameText compares
  // whole strings, ignoring case.
  const bool match = useRegex ? RegEx::IsMatch(switchValue, value, {RegExOption::IgnoreCase, RegExOption::MultiLine})
                              : SameText(value, switchValue);
  if (match) FCaseFound.store(true);
  return match;
}

bool TZBSwitchAction::Execute() {
  // Without this reset, a switch run a second time would still hold the earlier match and no case
  // would be tested.
  FCaseFound.store(false);
  String value;
  if (!TryExpandExpression(u"SwitchValue", FSwitchValue, value, !FAllowBlankValue)) return false;
  {
    std::lock_guard<std::mutex> g(FLock);
    FExpandedValue = value;
  }
  SendMessage(u"Switch value: " + value, Information);
  for (int i = 0; i < GetChildActionCount(); ++i) {
    const TZBActionType t = GetChildAction(i)->GetActionType();
    if (t != atCommentAction && t != atCaseAction && t != atElseAction) {
      SendMessage(u"Only Case or Else Actions may be child actions of the Switch Action", Error);
      return false;
    }
  }
  return true;
}

void TZBCaseAction::GetPropertyAlias(TStringList& list) {
  TZBFlowControlAction::GetPropertyAlias(list);
  list.Add(u"CaseValue=Case Value");
}

void TZBCaseAction::GetPropertyHelp(TStringList& list) {
  TZBFlowControlAction::GetPropertyHelp(list);
  list.Add(u"CaseValue=The value that will be compared with the switch value");
}

bool TZBCaseAction::Execute() {
  FMatched.store(false);
  try {
    // Expanded before the found flag is checked, so a bad expression fails the case even after
    // another has matched.
    const String value = ExpandExpression(FCaseValue, true);
    auto parent = Supports<TZBSwitchAction>(GetParent());
    if (!parent) throw Exception(u"Parent Action not Switch Action!");
    // Once a case has matched, later ones are not compared and report "doesn't match", even with
    // an equal value.
    if (!parent->CaseFound()) FMatched.store(parent->TestValue(value, FUseRegex));
    if (FMatched.load()) {
      SendMessage(u"Case [" + value + u"] matches", Success);
    } else {
      SendMessage(u"Case [" + value + u"] doesn't match", Information);
      // A mismatch counts as skipped, not failed: the method still returns true.
      SetActionStatus(bsCompletedSkipped);
    }
  } catch (const std::exception& e) {
    SendMessage(u"Error : " + ExceptionMessage(e), Error);
    return false;
  }
  return true;
}

void TZBCaseAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  // In other states, or without a match, next keeps the value the caller gave it.
  if (state == nsAfterChildren && FMatched.load()) next = naParentNextSibling;
}

}  // namespace taskelo
