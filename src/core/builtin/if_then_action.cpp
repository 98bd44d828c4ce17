/*
 * Decides whether the children of a conditional action run. Each of the three actions works out a
 * verdict in Execute and keeps it in FResult; the engine's walk then reads it to enter the
 * children or pass them by, so Execute must come first. If Then expands its terms, picks a
 * comparison type for each and joins the results from left to right. Else takes the opposite of an
 * earlier If Then, or asks its parent Switch, and If Prev Action Failed looks at the status of the
 * action before it. A false verdict is a success with a skipped status, not a failure.
 */
#include "core/foundation/metadata/class_info.h"
#include "core/builtin/if_then_action.h"

#include <algorithm>

#include "core/base/format.h"
#include "core/base/text/regular_expression.h"
#include "core/base/variant.h"

namespace taskelo {

namespace {

// Indexed by the numeric value of TZBIfOperator, so the order must follow the enum. The terms
// store these texts, not numbers, so changing one makes existing terms fall back to "=".
const char16_t* const kOperatorTexts[] = {u"=",
                                          u"<>",
                                          u"<",
                                          u"<=",
                                          u">",
                                          u">=",
                                          u"matches Regular Expression",
                                          u"does not match Regular Expression",
                                          u"is in",
                                          u"is not in",
                                          u"is in CSV",
                                          u"is not in CSV",
                                          u"starts with",
                                          u"does not start with",
                                          u"ends with",
                                          u"does not end with"};
// Indexed by TZBIfComparisonType, for the log only.
const char16_t* const kComparisonNames[] = {u"string", u"integer", u"floating point", u"boolean", u"datetime"};

// Negative, zero or positive, as a three-way comparison.
template <typename T>
int Compare3(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Turns a three-way result into the operator's answer: 3 against 5 gives -1, so "<" is true and
// ">=" is false. The default stands for ">=", so callers must pass one of the first six operators
// only.
bool Ordered(TZBIfOperator op, int c) {
  switch (op) {
    case coEqual: return c == 0;
    case coNotEqual: return c != 0;
    case coLessThan: return c < 0;
    case coLessThanOrEqual: return c <= 0;
    case coGreaterThan: return c > 0;
    default: return c >= 0;
  }
}

// The length test comes first so that a short text is not compared with a longer prefix. An empty
// prefix matches everything.
bool StartsText(const String& s, const String& prefix) {
  return s.size() >= prefix.size() && SameText(StringView(s).substr(0, prefix.size()), prefix);
}

bool EndsText(const String& s, const String& suffix) {
  return s.size() >= suffix.size() && SameText(StringView(s).substr(s.size() - suffix.size()), suffix);
}

// A text of 33 characters is shown whole; one of 34 is cut to 30 plus three dots, so the log never
// shows more than 33.
String Shown(const String& value) { return value.size() > 33 ? value.substr(0, 30) + u"..." : value; }

// From "does not match" (7) onward, positive operators have even numbers and their negations the
// odd number after them. The lower bound keeps out "<>", "<=" and ">=", which are odd as well (1,
// 3 and 5).
bool IsNegated(TZBIfOperator op) { return op >= coNotRegExpMatch && (static_cast<int>(op) % 2) == 1; }

}  // namespace

TASKELO_DEFINE_META(TZBIfThenAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.ifthen");
  meta.ClassAttr<ActionNameAttribute>(u"If .. Then");
  // One line per term, the three lists side by side.
  meta.Property(u"OperatorsStorageString", &TZBIfThenAction::GetOperatorsStorageString,
                &TZBIfThenAction::SetOperatorsStorageString)
      .Attr<ItemsPerLineAttribute>();
  meta.Property(u"LHSStorageString", &TZBIfThenAction::GetLHSStorageString, &TZBIfThenAction::SetLHSStorageString)
      .Attr<ItemsPerLineAttribute>();
  meta.Property(u"RHSStorageString", &TZBIfThenAction::GetRHSStorageString, &TZBIfThenAction::SetRHSStorageString)
      .Attr<ItemsPerLineAttribute>();
  meta.Property(u"Operator", &TZBIfThenAction::GetIfOperator, &TZBIfThenAction::SetIfOperator).Stored(false);
  // Value1 and Value2 write the first entry of the left and right lists. The lists are what is
  // saved, so these are not stored a second time.
  meta.Property(u"Value1", &TZBIfThenAction::GetValue1, &TZBIfThenAction::SetValue1).Stored(false);
  meta.Property(u"Value2", &TZBIfThenAction::GetValue2, &TZBIfThenAction::SetValue2).Stored(false);
  meta.Property(u"TermJoiner", &TZBIfThenAction::FTermJoiner).Default(jwOr);
  meta.Property(u"ShortCircuitEvaluation", &TZBIfThenAction::FShortCircuitEvaluation).Default(true);
  meta.Property(u"ResultInLogTitle", &TZBIfThenAction::FResultInLogTitle).Default(true);
}

TASKELO_DEFINE_META(TZBElseAction, TZBFlowControlAction) {
  meta.ClassAttr<SerializeAs>(u"action.else");
  meta.ClassAttr<ActionNameAttribute>(u"Else");
}

TASKELO_DEFINE_META(TZBIfPrevFailedAction, TZBFlowControlAction) {
  meta.ClassAttr<SerializeAs>(u"action.if.prevfailed");
  meta.ClassAttr<ActionNameAttribute>(u"If Prev Action Failed");
}

// --- If ---

TZBIfThenAction::TZBIfThenAction() {
  // A new action starts with one term that compares two empty values by "=".
  FOperators.Add(u"=");
  FLHS.Add(String());
  FRHS.Add(String());
  SetExpandActionLogTitle(false);
}

// Pads the shorter lists to the longest one, so that an index is valid in all three. With 1
// operator, 3 left and 2 right values, it adds two "=" and one empty right value and returns 3. It
// changes the lists, so code that indexes them directly calls it first.
int TZBIfThenAction::GetTermCount() {
  const int n = std::max({FOperators.Count(), FLHS.Count(), FRHS.Count()});
  while (FOperators.Count() < n) FOperators.Add(u"=");
  while (FLHS.Count() < n) FLHS.Add(String());
  while (FRHS.Count() < n) FRHS.Add(String());
  return n;
}

void TZBIfThenAction::DeleteTerm(int index) {
  // The count also evens out the lists, which makes the three deletions below valid for the same
  // index.
  if (index < 0 || index >= GetTermCount()) return;
  FOperators.Delete(index);
  FLHS.Delete(index);
  FRHS.Delete(index);
}

TZBIfOperator TZBIfThenAction::GetOperators(int index) {
  if (FOperators.Count() == 0) FOperators.Add(u"=");
  // An index past the end reads as "=" without adding a term.
  return index < FOperators.Count() ? GetOperatorFromString(FOperators[index]) : coEqual;
}

void TZBIfThenAction::SetOperators(int index, TZBIfOperator op) {
  while (FOperators.Count() < index + 1) FOperators.Add(u"=");
  FOperators.Put(index, GetOperatorString(op));
}

String TZBIfThenAction::GetOperatorString(TZBIfOperator op) { return kOperatorTexts[static_cast<int>(op)]; }

// Matching is exact apart from outer spaces, and case matters. This must accept the same texts as
// GetOperatorFromString, which turns anything unknown into "=" without complaint; Validate relies
// on this method to report such a text.
bool TZBIfThenAction::IsOperatorText(const String& text) {
  const String t = Trim(text);
  if (t.empty()) return true;  // no operator written: the terms compare by "=", as a new term does
  for (int i = 0; i < 16; ++i)
    if (t == kOperatorTexts[i]) return true;
  return t == u"matches RegExp" || t == u"does not match RegExp";
}

bool TZBIfThenAction::Validate(const IZBActionValidationErrorPtr& error) {
  bool ok = true;
  // Goes on after a bad term so that each one is reported, numbered from 1.
  for (int i = 0, n = GetTermCount(); i < n; ++i)
    if (!IsOperatorText(FOperators[i])) {
      error->AddError(u"Term " + IntToStr(i + 1),
                      u"unknown operator \"" + Trim(FOperators[i]) + u"\" (the operators are \"=\", \"<>\", \"<\", "
                      u"\"<=\", \">\", \">=\", \"matches Regular Expression\", \"is in\", \"is in CSV\", "
                      u"\"starts with\", \"ends with\" and their negations)",
                      nullptr);
      ok = false;
    }
  return ok;
}

TZBIfOperator TZBIfThenAction::GetOperatorFromString(const String& text) {
  const String t = Trim(text);
  for (int i = 0; i < 16; ++i)
    if (t == kOperatorTexts[i]) return static_cast<TZBIfOperator>(i);
  if (t == u"matches RegExp") return coRegExpMatch;
  if (t == u"does not match RegExp") return coNotRegExpMatch;
  return coEqual;
}

void TZBIfThenAction::SetValue1(const String& value) {
  if (FLHS.Count() == 0) FLHS.Add(String());
  FLHS.Put(0, value);
}

void TZBIfThenAction::SetValue2(const String& value) {
  if (FRHS.Count() == 0) FRHS.Add(String());
  FRHS.Put(0, value);
}

void TZBIfThenAction::AddTerm(const String& lhs, TZBIfOperator op, const String& rhs) {
  // Called for its padding: without it, lists of unequal length would put the new values and
  // operator at different indexes, and so into different terms.
  const int n = GetTermCount();
  FLHS.Add(lhs);
  FRHS.Add(rhs);
  FOperators.Add(GetOperatorString(op));
  (void)n;
}

void TZBIfThenAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  for (const char16_t* name : {u"LHSStorageString", u"RHSStorageString", u"OperatorsStorageString"}) list.Add(name);
}

String TZBIfThenAction::GetFormattedDescription() const {
  // This method is const and cannot pad the lists, so a missing value is shown as empty.
  auto at = [](const TStringList& l, int i) { return i < l.Count() ? l[i] : String(); };
  if (FOperators.Count() == 1)
    return u"If [" + at(FLHS, 0) + u"] " + FOperators[0] + u" [" + at(FRHS, 0) + u"]";
  String text = u"If";
  for (int i = 0; i < FOperators.Count(); ++i) {
    if (i > 0) text += FTermJoiner == jwOr ? u"  or " : u"  and ";
    text += u" [" + at(FLHS, i) + u"] " + FOperators[i] + u" [" + at(FRHS, i) + u"]";
  }
  return text;
}

// Compares two date variables by value, since their expanded texts would be ordered as text. It
// applies only when each side is nothing but one variable reference and both variables are dates.
// Otherwise it returns false with the outputs untouched, and EvaluateTerm goes on with the
// expanded texts.
bool TZBIfThenAction::TryVariableComparison(const String& rawLeft, const String& rawRight, bool& result,
                                            TZBIfComparisonType& comparison, TZBIfOperator op) {
  if (op > coGreaterThanOrEqual) return false;
  // Accepts %Name% or $(Name) as the whole text, with the name in group 1: "%Start%" gives
  // "Start", while "%Start%x" does not match.
  static const String pattern = u"^(?:%|\\$\\()([^%.!)]+)(?:%|\\))$";
  IMatchPtr l = RegEx::Match(rawLeft, pattern);
  IMatchPtr r = RegEx::Match(rawRight, pattern);
  if (!l || !l->Success() || !r || !r->Success()) return false;
  const String ln = l->Groups()->Item(1)->Value();
  const String rn = r->Groups()->Item(1)->Value();
  if (GetVariableType(ln) != btDateTime || GetVariableType(rn) != btDateTime) return false;
  const TDateTime a = GetVariableValue(ln).AsDateTime();
  const TDateTime b = GetVariableValue(rn).AsDateTime();
  result = Ordered(op, Compare3(a, b));
  comparison = ctDateTime;
  return true;
}

// Takes each side twice: the raw text to recognise variable references, and the expanded text for
// all other tests.
bool TZBIfThenAction::EvaluateTerm(const String& rawLeft, const String& rawRight, const String& left,
                                   const String& right, TZBIfOperator op, TZBIfComparisonType& comparison) {
  bool result = false;
  if (TryVariableComparison(rawLeft, rawRight, result, comparison, op)) return result;
  std::int64_t li = 0, ri = 0;
  double lf = 0, rf = 0;
  bool lb = false, rb = false;
  auto isBoolWord = [](const String& s, bool& out) {
    // The assignment sets the value and the second operand is what is returned, so "False" also
    // reports that a boolean word was found.
    if (SameText(s, u"True")) return out = true, true;
    if (SameText(s, u"False")) return out = false, true;
    return false;
  };
  // The narrowest type that fits both sides wins. "10" and "9" compare as integers, so 10 is
  // greater, though as text it would sort first. "1.5" and "2" compare as floating point; "True"
  // and "1" share no type and compare as strings.
  if (TryStrToInt64(left, li) && TryStrToInt64(right, ri))
    comparison = ctInteger;
  else if (TryStrToFloat(left, lf) && TryStrToFloat(right, rf))
    comparison = ctFloat;
  else if (isBoolWord(left, lb) && isBoolWord(right, rb))
    comparison = ctBoolean;
  else
    comparison = ctString;

  if (op <= coGreaterThanOrEqual) {
    switch (comparison) {
      case ctInteger: return Ordered(op, Compare3(li, ri));
      case ctFloat: return Ordered(op, Compare3(lf, rf));
      case ctBoolean: return Ordered(op, Compare3(lb, rb));
      default: return Ordered(op, CompareText(left, right));
    }
  }
  // Each negated operator is handled as its positive partner, the number just below it, and the
  // result is inverted at the end: "does not match" (7) runs as "matches" (6).
  const int base = static_cast<int>(op) - (IsNegated(op) ? 1 : 0);
  switch (static_cast<TZBIfOperator>(base)) {
    case coRegExpMatch:
      try {
        result = RegEx::IsMatch(left, right, RegExOptions{RegExOption::IgnoreCase});
      } catch (const std::exception& e) {
        // A bad pattern is raised again with its text, so Execute fails the action instead of
        // treating the term as false.
        throw Exception(u"Could not evaluate expression \"" + right + u"\" : " + ExceptionMessage(e));
      }
      break;
    // The left value is searched for inside the right one, and case matters here, unlike in the
    // CSV, prefix and suffix tests. An empty left value is in nothing, so "is not in" is true for
    // it.
    case coIsSubstring: result = !left.empty() && right.find(left) != String::npos; break;
    case coIsCSVMember: {
      String lines = right;
      // Commas become line breaks so that the string list can split the items. Quotes give no
      // protection, so a comma between them splits too, and line breaks already in the value also
      // separate items.
      std::replace(lines.begin(), lines.end(), u',', u'\n');
      TStringList items;
      items.SetText(lines);
      result = false;
      for (int i = 0; i < items.Count() && !result; ++i) result = SameText(items[i], left);
      break;
    }
    case coStartsWith: result = StartsText(left, right); break;
    default: result = EndsText(left, right); break;
  }
  return IsNegated(op) ? !result : result;
}

bool TZBIfThenAction::Execute() {
  // Cleared first, so a run that fails before its first term is decided does not keep the verdict
  // of an earlier run.
  FResult.store(false);
  const int count = GetTermCount();
  if (count == 0) {
    SendMessage(u"Error : No terms specified for evaluation.", Error);
    return false;
  }
  SendMessage(u"Expression:", Information);
  String raw = u"     If ";
  for (int i = 0; i < count; ++i) {
    if (i > 0) raw += FTermJoiner == jwOr ? u"or " : u"and ";
    raw += u"( " + FLHS[i] + u" " + FOperators[i] + u" " + FRHS[i] + u" ) ";
  }
  // Logs the terms as written, before variables are expanded; the expanded values follow term by
  // term.
  SendMessage(raw, Information);
  SendMessage(u"Expanded Values:", Information);
  bool result = false;
  try {
    for (int i = 0; i < count; ++i) {
      const String n = IntToStr(i + 1);
      String left, right;
      if (!TryExpandExpression(u"Term " + n + u" left hand value", FLHS[i], left, false)) return false;
      if (!TryExpandExpression(u"Term " + n + u" rigth and value", FRHS[i], right, false)) return false;
      // Masking comes before shortening, because a secret cut in two might no longer be
      // recognised. The comparison below still uses the full, unmasked values.
      const String shownLeft = Shown(MaskSecrets(left)), shownRight = Shown(MaskSecrets(right));
      const TZBIfOperator op = GetOperatorFromString(FOperators[i]);
      TZBIfComparisonType comparison = ctString;
      const bool term = EvaluateTerm(FLHS[i], FRHS[i], left, right, op, comparison);
      if (op <= coGreaterThanOrEqual)
        SendMessage(u"     " + shownLeft + u" " + GetOperatorString(op) + u" " + shownRight + u"  [" +
                        kComparisonNames[static_cast<int>(comparison)] + u" comparison evaluates " +
                        (term ? u"true" : u"false") + u"]",
                    Information);
      else
        SendMessage(u"     \"" + shownLeft + u"\" " + GetOperatorString(op) + u" \"" + shownRight + u"\"",
                    Information);
      // The first term sets the result, since starting from false would make every "and" chain
      // false. Later terms are joined strictly from left to right.
      if (i == 0)
        result = term;
      else
        result = FTermJoiner == jwAnd ? (result && term) : (result || term);
      FResult.store(result);
      // Stops once later terms cannot change the result: with "and", the terms true, false, true
      // end after the second. The terms left over are neither expanded nor logged, so an error in
      // them goes unnoticed.
      if (FShortCircuitEvaluation && ((FTermJoiner == jwAnd && !result) || (FTermJoiner == jwOr && result))) break;
    }
  } catch (const std::exception& e) {
    SendMessage(u"Error : " + ExceptionMessage(e), Error);
    return false;
  }
  if (FResultInLogTitle)
    if (IZBActionContextPtr context = GetActionContext())
      context->SendSetActionLogTitleMessage(Self(), RunLogTitle() + u"  [ " + (result ? u"True" : u"False") +
                                                        u" ]");
  SendMessage(result ? u"Expression evaluated True - child actions will be run"
                     : u"Expression evaluated False - child actions will be skipped",
              Success);
  // An expression that is false is not a failure: the status says skipped, but the method still
  // returns true.
  if (!result) SetActionStatus(bsCompletedSkipped);
  return true;
}

void TZBIfThenAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  // Only the step into the children is redirected; in other states the engine's choice stands.
  if (state == nsBeforeChildren && !FResult.load()) next = naDelegateToParent;
}

// --- Else ---

bool TZBElseAction::Execute() {
  FResult.store(false);
  try {
    IZBActionPtr parent = GetParent();
    if (auto sw = Supports<IZBSwitchAction>(parent)) {
      // No kind of sibling is passed over here, so even a comment or a disabled action after the
      // Else makes it fail.
      if (GetNextSibling()) throw Exception(u"Else must be the last child of Switch!");
      FResult.store(!sw->CaseFound());
    } else {
      IZBActionPtr found;
      // Looks back for the nearest enabled If Then and passes over whatever lies between, not just
      // comments.
      for (IZBActionPtr s = GetPrevSibling(); s && !found; s = s->GetPrevSibling())
        if (s->GetEnabled() && s->GetActionType() == atIfThenAction) found = s;
      auto decision = Supports<IDecisionAction>(found);
      if (!decision)
        throw Exception(
            u"Previous Sibling Action must be an \"If Then\" Action, or the Parent Action must be a Switch Action!");
      // The verdict is the opposite of that If's result, so at most one of the two branches runs.
      FResult.store(!decision->TestResult());
    }
  } catch (const std::exception& e) {
    SendMessage(u"Error : " + ExceptionMessage(e), Error);
    return false;
  }
  if (!FResult.load()) SetActionStatus(bsCompletedSkipped);
  return true;
}

void TZBElseAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  // As with If Then, a false verdict sends the walk back to the parent before the children are
  // entered.
  if (state == nsBeforeChildren && !FResult.load()) next = naDelegateToParent;
}

// --- If Prev Action Failed ---

bool TZBIfPrevFailedAction::Execute() {
  FResult.store(false);
  try {
    IZBActionPtr prev;
    // Stops at the first enabled action that is not a comment, so neither of those hides the
    // action whose status matters.
    for (IZBActionPtr s = GetPrevSibling(); s && !prev; s = s->GetPrevSibling())
      if (s->GetActionType() != atCommentAction && s->GetEnabled()) prev = s;
    if (!prev) throw Exception(u"Action has no Previous Sibling!");
    const TZBActionStatus status = prev->GetActionStatus();
    // An error that was ignored still counts as a failure here, so the children can respond to it.
    FResult.store(status == bsError || status == bsErrorIgnored);
    SendMessage(FResult.load() ? u"Previous action failed, child actions will be run"
                               : u"Previous action succeeded, child actions will not be run",
                Success);
  } catch (const std::exception& e) {
    SendMessage(u"Error : " + ExceptionMessage(e), Error);
    return false;
  }
  if (!FResult.load()) SetActionStatus(bsCompletedSkipped);
  return true;
}

IZBActionPtr TZBIfPrevFailedAction::GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) {
  if (FResult.load()) return TZBFlowControlAction::GetNextAction(context, action);
  // When the verdict is false, the parent is asked what follows this action, so the children are
  // never offered. Without a parent there is no next action.
  if (IZBActionPtr parent = GetParent()) return parent->GetNextAction(context, Self());
  return nullptr;
}

}  // namespace taskelo
