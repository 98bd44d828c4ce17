// The base of loops whose children run once per iteration (the For loop, the trigger-files
// iterator, custom iterators). It owns the protocol with the target runner: the loop node runs
// once to initialise, then the children run, then the loop node runs again to advance, until no
// iterations remain or ExitLoop was called. A descendant supplies the current value and, when it
// knows no count, when iterations end. Four script events frame the loop.
#pragma once

#include <atomic>
#include <mutex>

#include "core/actions/action.h"

namespace taskelo {

// A loop set-up or advance failure whose message is reported unchanged.
class EIteratorException : public Exception {
 public:
  using Exception::Exception;
};

class IZBInjectedIterator : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBInjectedIterator)
  TASKELO_INTERFACE_GUID("{2A3E834C-3A25-4E47-890A-F22A44EA0871}")
  virtual void SetIterationCount(int value) = 0;
  virtual void SetCurrentIteration(int value) = 0;
  virtual void SetInitialised(bool value) = 0;
  virtual void SetInternalRunCount(int value) = 0;
  virtual void SetExitLoopCalled(bool value) = 0;
  virtual void Reset() = 0;
};

// The four script events that frame every loop, whatever implements it (the iterators here and
// the package iterators): "OnFirstRun" (Action), "OnAfterInitialisation" (Action,
// IterationCount), "OnBeforeEachIteration" and "OnAfterEachIteration" (Action, Iteration).
//
// Adds the four events to the action, each with its parameters.
void AddIteratorScripts(TZBAction& action);
// Gives a script of one of the four names its parameters; false (nothing changed) for another.
bool InitialiseIteratorScriptParams(const IZBActionScriptPtr& script);
// Runs the action's event of that name with the action and the number its second parameter
// takes (ignored by OnFirstRun); an empty event runs nothing. A failing event logs its error
// framed by dashed lines and raises "Script error : ".
void CallIteratorEvent(TZBAction& action, const String& name, int value);

// What the loop node answers to the next-action walk (shared with the custom iterator bases).
// Entering the children runs the action's OnBeforeEachIteration; its failure goes to error.
void GetNextActionSourceEx(TZBAction& action, TZBNextActionSourceState state, TZBNextAction& next, bool initialised,
                           bool noMoreIterations, int iteration, bool& loopDone, String& error);
String GetIteratorStatusText(bool completed, int current, bool countKnown, int count);

class TZBBaseIterator : public TZBAction,
                        public virtual IZBIteratorAction,
                        public virtual IZBActionNeedsRuntimeReset,
                        public virtual IZBInjectedIterator {
  TASKELO_META_CLASS(TZBBaseIterator, TZBAction)
 public:
  TZBBaseIterator();
  TZBActionType GetActionType() const override { return atIteratorAction; }

  void ExitLoop() override { SetExitLoopCalled(true); }
  bool IsLoopAction() const override { return true; }
  void SetIterationCount(int value) override;
  void SetCurrentIteration(int value) override;
  void SetInitialised(bool value) override;
  void SetInternalRunCount(int value) override;
  void SetExitLoopCalled(bool value) override;
  void Reset() override;

  void Inject(const IZBActionPtr& action) override {
    TZBAction::Inject(action);
    FInjectedIterator = Supports<IZBInjectedIterator>(action);
  }
  bool GetExitLoopCalled() const { return FExitLoopCalled.load(); }
  int GetIterationCount() const { return FIterationCount.load(); }
  int GetCurrentIteration() const { return FCurrentIteration.load(); }
  bool GetInitialised() const { return FInitialised.load(); }
  String GetZBVariable() const { return FZBVariable; }
  virtual void SetZBVariable(const String& name) { FZBVariable = name; }

  virtual Variant GetCurrentValue() = 0;
  virtual bool NoMoreIterations();
  virtual bool BeforeFirstIteration() { return true; }
  virtual void AfterLastIteration() {}
  virtual void AfterEachIteration() {}

  String GetStatusText() const override;
  void ResetBuildStatus() override;
  void GetHiddenProperties(TStringList& list) override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  IZBActionPtr GetNextAction(const IZBActionContextPtr& context, const IZBActionPtr& action) override;
  using TZBAction::GetNextAction;

  bool FVariableNotCompulsory = false;
  bool FFailIfNoIterations = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;
  void AddActionScripts() override;
  void InitialiseScriptParams(const IZBActionScriptPtr& script) override;
  // Assigns the loop variable and logs it.
  void AssignLoopVariable(const Variant& value);

  String FZBVariable;

 private:
  void InitialiseIterator();
  void DoIteratorTail();
  // The run thread changes these; the status text is read from other threads.
  std::atomic<bool> FInitialised{false};
  std::atomic<int> FInternalRunCount{0};
  std::atomic<int> FCurrentIteration{0};
  std::atomic<int> FIterationCount{0};
  std::atomic<bool> FCountKnown{false};
  std::atomic<bool> FLoopDone{false};
  std::atomic<bool> FExitLoopCalled{false};
  String FPendingError;  // run thread only
  std::shared_ptr<IZBInjectedIterator> FInjectedIterator;  // set before a run
};

}  // namespace taskelo
