// The decision actions. If compares one or more terms and runs its children when the combined
// result is true; Else runs its children when the If before it decided false (or, inside a
// Switch, when no Case matched); If Prev Action Failed runs its children when the nearest
// previous sibling failed. A false decision is not a failure: the action completes skipped and
// its children are passed over. Each keeps its last decision until it runs again, and Else reads
// it even when the If did not run in this pass.
#pragma once

#include <atomic>
#include <mutex>

#include "core/builtin/flow_control_action.h"
#include "core/base/string_list.h"

namespace taskelo {

TASKELO_ENUM(TZBIfOperator, std::uint8_t, coEqual, coNotEqual, coLessThan, coLessThanOrEqual, coGreaterThan,
             coGreaterThanOrEqual, coRegExpMatch, coNotRegExpMatch, coIsSubstring, coNotSubstring, coIsCSVMember,
             coNotCSVMember, coStartsWith, coNotStartsWith, coEndsWith, coNotEndsWith);
TASKELO_ENUM(TZBIfComparisonType, std::uint8_t, ctString, ctInteger, ctFloat, ctBoolean, ctDateTime);
TASKELO_ENUM(TZBIfTermJoiner, std::uint8_t, jwAnd, jwOr);

class TZBIfThenAction : public TZBAction, public virtual IDecisionAction {
  TASKELO_META_CLASS(TZBIfThenAction, TZBAction)
 public:
  TZBIfThenAction();
  TZBActionType GetActionType() const override { return atIfThenAction; }
  String GetFormattedDescription() const override;
  void GetHiddenProperties(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"IfThenAction.html"; }
  int GetHelpTopicID() const override { return 2900; }
  bool TestResult() override { return FResult.load(); }
  // Fails for a term whose operator text is none of the operators: it would compare by "=".
  bool Validate(const IZBActionValidationErrorPtr& error) override;

  int GetTermCount();
  void DeleteTerm(int index);
  TZBIfOperator GetOperators(int index);
  void SetOperators(int index, TZBIfOperator op);
  static String GetOperatorString(TZBIfOperator op);
  static TZBIfOperator GetOperatorFromString(const String& text);
  // Whether text (trimmed) is one of the operators' texts, an older one still read, or empty.
  static bool IsOperatorText(const String& text);
  TZBIfOperator GetIfOperator() const { return FOperators.Count() ? GetOperatorFromString(FOperators[0]) : coEqual; }
  void SetIfOperator(TZBIfOperator op) { SetOperators(0, op); }
  String GetValue1() const { return FLHS.Count() ? FLHS[0] : String(); }
  void SetValue1(const String& value);
  String GetValue2() const { return FRHS.Count() ? FRHS[0] : String(); }
  void SetValue2(const String& value);
  String GetOperatorsStorageString() const { return FOperators.Text(); }
  void SetOperatorsStorageString(const String& value) { FOperators.SetText(value); }
  String GetLHSStorageString() const { return FLHS.Text(); }
  void SetLHSStorageString(const String& value) { FLHS.SetText(value); }
  String GetRHSStorageString() const { return FRHS.Text(); }
  void SetRHSStorageString(const String& value) { FRHS.SetText(value); }
  // Appends one term (test and editor convenience).
  void AddTerm(const String& lhs, TZBIfOperator op, const String& rhs);

  // Compares two date-time variables when each raw value is a single reference to one; false
  // when the rule does not apply.
  bool TryVariableComparison(const String& rawLeft, const String& rawRight, bool& result,
                             TZBIfComparisonType& comparison, TZBIfOperator op);

  TZBIfTermJoiner FTermJoiner = jwOr;
  bool FShortCircuitEvaluation = true;
  bool FResultInLogTitle = true;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  bool EvaluateTerm(const String& rawLeft, const String& rawRight, const String& left, const String& right,
                    TZBIfOperator op, TZBIfComparisonType& comparison);
  // Design-time lists; a run only reads them.
  TStringList FOperators;
  TStringList FLHS;
  TStringList FRHS;
  std::atomic<bool> FResult{false};
};

class TZBElseAction : public TZBFlowControlAction {
  TASKELO_META_CLASS(TZBElseAction, TZBFlowControlAction)
 public:
  TZBActionType GetActionType() const override { return atElseAction; }
  String GetQuickHelpFilename() const override { return u"ElseAction.html"; }
  int GetHelpTopicID() const override { return 3010; }
  bool GetResult() const { return FResult.load(); }

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<bool> FResult{false};
};

class TZBIfPrevFailedAction : public TZBFlowControlAction, public virtual IDecisionAction {
  TASKELO_META_CLASS(TZBIfPrevFailedAction, TZBFlowControlAction)
 public:
  // Reports the If action's type: an Else after it reads its decision.
  TZBActionType GetActionType() const override { return atIfThenAction; }
  String GetQuickHelpFilename() const override { return u"PrevActionFailed.html"; }
  int GetHelpTopicID() const override { return 3050; }
  bool TestResult() override { return FResult.load(); }
  IZBActionPtr GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) override;
  using TZBAction::GetNextAction;

 protected:
  bool Execute() override;

 private:
  std::atomic<bool> FResult{false};
};

}  // namespace taskelo
