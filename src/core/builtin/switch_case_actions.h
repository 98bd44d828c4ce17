// Switch expands a value once; its Case children compare their own value with it (ASCII
// case-insensitively, or as a multi-line regular expression). The first Case that matches runs
// its children and leaves the Switch; a final Else runs only when no Case matched.
#pragma once

#include <atomic>
#include <mutex>

#include "core/builtin/flow_control_action.h"

namespace taskelo {

class TZBSwitchAction : public TZBFlowControlAction, public virtual IZBSwitchAction {
  TASKELO_META_CLASS(TZBSwitchAction, TZBFlowControlAction)
 public:
  TZBActionType GetActionType() const override { return atSwitchAction; }
  bool GetIsErrorFatal() const override { return false; }
  String GetFormattedDescription() const override { return u"Switch [" + FSwitchValue + u"]"; }
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"SwitchCase.html"; }
  int GetHelpTopicID() const override { return 3020; }

  bool TestValue(const String& value) override { return TestValue(value, false); }
  bool TestValue(const String& value, bool useRegex);
  bool CaseFound() const override { return FCaseFound.load(); }
  String ExpandedValue() const;

  String FSwitchValue;
  bool FAllowBlankValue = false;

 protected:
  bool Execute() override;

 private:
  std::atomic<bool> FCaseFound{false};
  mutable std::mutex FLock;
  String FExpandedValue;  // guarded by FLock
};

class TZBCaseAction : public TZBFlowControlAction {
  TASKELO_META_CLASS(TZBCaseAction, TZBFlowControlAction)
 public:
  TZBCaseAction() { SetExpandActionLogTitle(false); }
  TZBActionType GetActionType() const override { return atCaseAction; }
  String GetFormattedDescription() const override { return u"Case [" + FCaseValue + u"]"; }
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"SwitchCase.html"; }
  int GetHelpTopicID() const override { return 3030; }
  bool GetMatched() const { return FMatched.load(); }

  String FCaseValue;
  bool FUseRegex = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<bool> FMatched{false};
};

}  // namespace taskelo
