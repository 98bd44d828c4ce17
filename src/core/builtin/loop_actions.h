// Loops. While repeats its children as long as its own condition (tested by the runner before
// each run) holds. For counts a 64-bit value from a start to an end in steps, optionally through
// a loop variable that children may change; it ends when the next value would overflow. Exit
// Loop, anywhere below a loop, ends the nearest enclosing loop.
#pragma once

#include <atomic>
#include <mutex>

#include "core/builtin/base_iterator.h"

namespace taskelo {

class TWhileAction : public TZBAction, public virtual IZBIteratorAction {
  TASKELO_META_CLASS(TWhileAction, TZBAction)
 public:
  void ExitLoop() override { FExitRequested.store(true); }
  bool IsLoopAction() const override { return true; }
  String GetStatusText() const override;
  String GetFormattedDescription() const override;
  void ResetBuildStatus() override;
  String GetQuickHelpFilename() const override { return u"While.html"; }
  int GetHelpTopicID() const override { return 509; }
  int GetIterations() const { return FIterations.load(); }

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<int> FIterations{0};
  std::atomic<bool> FExitRequested{false};
};

class TZBForLoop : public TZBBaseIterator {
  TASKELO_META_CLASS(TZBForLoop, TZBBaseIterator)
 public:
  TZBForLoop() { FVariableNotCompulsory = true; }
  String GetStatusText() const override;
  String GetFormattedDescription() const override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"ForLoop.html"; }
  int GetHelpTopicID() const override { return 5020; }

  std::int64_t GetFrom();
  std::int64_t GetTo();
  std::int64_t GetStep();
  std::int64_t GetLoopValue();
  void SetLoopValue(std::int64_t value);

  Variant GetCurrentValue() override;
  bool NoMoreIterations() override;
  bool BeforeFirstIteration() override;
  void AfterEachIteration() override;

  int FFromValue = 0;
  int FToValue = 0;
  int FStepValue = 1;
  bool FUseFromVariable = false;
  bool FUseToVariable = false;
  bool FUseStepVariable = false;
  TVariableName FFromVariable;
  TVariableName FToVariable;
  TVariableName FStepVariable;
  bool FSubtractOneFromVar = false;
  bool FLoopValueInLogTitle = true;

 private:
  std::int64_t VariableAsInteger(const String& name);
  String Key(bool useVariable, const String& variable, int value) const;
  std::atomic<std::int64_t> FLoopValue{0};
  std::atomic<std::int64_t> FTo{0};
  std::atomic<bool> FNegativeStep{false};
  // Set when the next value would not fit: the loop ends instead of wrapping around.
  std::atomic<bool> FOverflowed{false};
};

class TExitLoopAction : public TZBAction, public virtual IZBExitLoopAction, public virtual IZBActionNeedsRuntimeReset {
  TASKELO_META_CLASS(TExitLoopAction, TZBAction)
 public:
  TZBActionType GetActionType() const override { return atExitLoop; }
  IZBActionPtr GetLoopAction() const override;
  IZBActionPtr GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) override;
  using TZBAction::GetNextAction;
  void Reset() override;
  int GetHelpTopicID() const override { return 0; }

 protected:
  bool Execute() override;

 private:
  std::mutex FLock;
  IZBActionPtr FNextAction;  // guarded by FLock
};

}  // namespace taskelo
