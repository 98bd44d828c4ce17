/*
 * Stores a run's state as separate atomics and derives from them which commands are possible. The
 * base class handles run state, stop flags, locked texts and the change callback; the derived
 * class adds facts copied from the current and next action, so its predicates never touch an
 * action object. Setters do not notify anyone: observers hear of a change only when
 * SendStateUpdate is called.
 */
#include "core/engine/target_state.h"

#include "core/base/scope_exit.h"
#include "core/engine/runner_script_engines.h"
#include "core/base/exceptions.h"

namespace taskelo {

namespace {

// Having no engine registry, or no engine for this action, counts as not running.
bool EngineIsRunning(const IZBActionPtr& action) {
  if (!AnyRunnerScriptEngineBusy()) return false;  // asked for every action; usually none is
  auto engines = RunnerScriptEngines();
  if (!engines) return false;
  auto engine = engines->GetEngineForAction(action);
  return engine && engine->IsRunning();
}

bool IsSteppingOrRunning(TTargetState s) { return s == asStepping || s == asRunning; }
bool IsStoppedOrPaused(TTargetState s) { return s == asStopped || s == asPaused; }

}  // namespace

TOnSteppingStateChanged TSteppingTargetState::GetOnStateChanged() {
  std::lock_guard<std::mutex> g(FTextLock);
  return FOnStateChanged ? *FOnStateChanged : TOnSteppingStateChanged();
}

// An empty function is stored as a null pointer, so SendStateUpdate needs only one test before
// calling.
void TSteppingTargetState::SetOnStateChanged(TOnSteppingStateChanged value) {
  auto next = value ? std::make_shared<const TOnSteppingStateChanged>(std::move(value)) : nullptr;
  std::lock_guard<std::mutex> g(FTextLock);
  FOnStateChanged.swap(next);  // the old callback is freed outside the lock
}

String TSteppingTargetState::GetErrorActionDesc() {
  std::lock_guard<std::mutex> g(FTextLock);
  return FErrorActionDesc;
}

String TSteppingTargetState::GetErrorMsgs() {
  std::lock_guard<std::mutex> g(FTextLock);
  return FErrorMsgs;
}

void TSteppingTargetState::SetErrorActionDesc(const String& value) {
  std::lock_guard<std::mutex> g(FTextLock);
  FErrorActionDesc = value;
}

void TSteppingTargetState::SetErrorMsgs(const String& value) {
  std::lock_guard<std::mutex> g(FTextLock);
  FErrorMsgs = value;
}

void TSteppingTargetState::ResetErrors() {
  std::lock_guard<std::mutex> g(FTextLock);
  FErrorMsgs.clear();
  FErrorActionDesc.clear();
}

// The base has no copy to offer and throws; TTargetRunnerState overrides this.
ISteppingTargetStatePtr TSteppingTargetState::Clone() {
  throw EInvalidOperation(u"Abstract Error");
}

// An update that arrives while the callback is running, from inside it or from another thread, is
// dropped and not queued. With a callback set, the object must be owned by a shared_ptr, because
// shared_from_this is used.
void TSteppingTargetState::SendStateUpdate() {
  if (FCallingDoOnStateChange.exchange(true)) return;  // no nested notification
  // Clears the flag on every way out, so a throwing callback does not silence later updates.
  const auto clear =
      ScopeExit([this]() noexcept { FCallingDoOnStateChange.store(false, std::memory_order_release); });
  std::shared_ptr<const TOnSteppingStateChanged> callback;
  {
    std::lock_guard<std::mutex> g(FTextLock);
    // Only the pointer is copied under the lock. The call happens after release, so the callback
    // may read the texts or replace itself without deadlocking on FTextLock, and the function
    // stays alive until it returns.
    callback = FOnStateChanged;
  }
  // An upcast, not an interface look-up: this runs several times per action.
  if (callback) (*callback)(std::shared_ptr<ISteppingTargetState>(shared_from_this()));
}

// Leaves the run result, the can-terminate flag and the error texts as they were; ResetErrors
// clears the texts.
void TSteppingTargetState::Reset() {
  SetTo(asStopped);
  FBuildStopped.store(false);
  FBuildStoppedResult.store(true);
}

// Unlike Reset, this keeps the run state and FBuildStoppedResult, and withdraws the permission to
// terminate.
void TSteppingTargetState::ResetBuildStatus() {
  FBuildStopped.store(false);
  FCanTerminate.store(false);
}

void TSteppingTargetState::SetTo(TTargetState newState) {
  if (FRunState.load() == newState) return;
  std::lock_guard<TCriticalSection> g(FStateLock);
  FRunState.store(newState);
}

// Each field is loaded and stored on its own, so a source that changes meanwhile can yield a mix
// of old and new values.
void TSteppingTargetState::Assign(TSteppingTargetState& source) {
  FRunState.store(source.FRunState.load());
  FBuildStopped.store(source.FBuildStopped.load());
  FBuildStoppedResult.store(source.FBuildStoppedResult.load());
  FCanTerminate.store(source.FCanTerminate.load());
}

bool TTargetRunnerState::CanRun() { return IsStoppedOrPaused(GetRunState()); }

bool TTargetRunnerState::CanStepOver() { return IsStoppedOrPaused(GetRunState()) && FHasNextAction.load(); }

// Only the action types listed here can be stepped into, and only when stepping over is possible
// too.
bool TTargetRunnerState::CanStepInto() {
  if (!CanStepOver()) return false;
  TZBActionType t = FNextActionType.load();
  return t == atAsyncAction || t == atRunActionListAction || t == atIncludeProjectAction;
}

// The current action decides if there is one, and the next action only otherwise. With a standard
// action running and an async one next, the answer is true; with an async one running it is false,
// whatever follows.
bool TTargetRunnerState::CanPause() {
  if (!IsSteppingOrRunning(GetRunState())) return false;
  if (FHasCurrentAction.load()) return FCurrentActionType.load() != atAsyncAction;
  if (FHasNextAction.load()) return FNextActionType.load() != atAsyncAction;
  return true;
}

bool TTargetRunnerState::CanStop() { return GetIsDebugging(); }

// With a current action, the next action's facts are ignored. A current action that cannot be
// terminated still gives true while its script engine runs, even if FCanTerminate is false; for a
// next action, FCanTerminate is required in both cases.
bool TTargetRunnerState::CanTerminateAction() {
  // A running script of the current action can be ended at any moment, also outside the action's
  // execution (its condition): an endless script never makes a stop impossible.
  if (FHasCurrentAction.load())
    return FCurrentActionEngineIsRunning.load() || (FCanTerminate.load() && FCurrentActionCanTerminate.load());
  if (FHasNextAction.load())
    return FCanTerminate.load() && (FNextActionCanTerminate.load() || FNextActionEngineIsRunning.load());
  return false;
}

// Asks for a next action as well, so the pause after the last action does not count as skippable.
bool TTargetRunnerState::CanSkipPauseInterval() {
  return IsSteppingOrRunning(GetRunState()) && FHasNextAction.load() && FCurrentActionCanSkipPause.load();
}

// The copy starts with no callback and empty error texts, since Assign carries neither.
ISteppingTargetStatePtr TTargetRunnerState::Clone() {
  auto copy = std::make_shared<TTargetRunnerState>();
  copy->Assign(*this);
  return copy;
}

// The facts are written by the run thread several times per action and read by whoever asks
// what the run can do. The "has" flag is cleared before the facts and set after them, in full
// order; the facts go with release order, so a reader that sees the flag set sees the facts
// that go with it.
void TTargetRunnerState::SetCurrentAction(const IZBActionPtr& value) {
  constexpr auto rel = std::memory_order_release;
  if (!value) {
    FHasCurrentAction.store(false);
    FCurrentActionType.store(atStandardAction, rel);
    FCurrentActionCanTerminate.store(false, rel);
    FCurrentActionCanSkipPause.store(false, rel);
    FCurrentActionEngineIsRunning.store(false, rel);
    return;
  }
  FCurrentActionType.store(value->GetActionType(), rel);
  FCurrentActionCanTerminate.store(value->GetCanTerminate(), rel);
  FCurrentActionCanSkipPause.store(value->CanSkipPause(), rel);
  // Sampled once, when the action is set; a later change reaches the flag through
  // SetCurrentActionEngineIsRunning.
  FCurrentActionEngineIsRunning.store(EngineIsRunning(value), rel);
  FHasCurrentAction.store(true);
}

// Same publishing order as SetCurrentAction, with no skip-pause fact, as that is kept for the
// current action alone.
void TTargetRunnerState::SetNextAction(const IZBActionPtr& value) {
  constexpr auto rel = std::memory_order_release;
  if (!value) {
    FHasNextAction.store(false);
    FNextActionType.store(atStandardAction, rel);
    FNextActionCanTerminate.store(false, rel);
    FNextActionEngineIsRunning.store(false, rel);
    return;
  }
  FNextActionType.store(value->GetActionType(), rel);
  FNextActionCanTerminate.store(value->GetCanTerminate(), rel);
  FNextActionEngineIsRunning.store(EngineIsRunning(value), rel);
  FHasNextAction.store(true);
}

void TTargetRunnerState::Assign(TSteppingTargetState& source) {
  TSteppingTargetState::Assign(source);
  // The parameter has the base type to match the virtual signature, so the runner facts need this
  // cast; a plain stepping state is not a valid source.
  auto* s = dynamic_cast<TTargetRunnerState*>(&source);
  TASKELO_ASSERT(s != nullptr, u"Assign needs a source of the same class");
  FHasNextAction.store(s->FHasNextAction.load());
  FNextActionType.store(s->FNextActionType.load());
  FHasCurrentAction.store(s->FHasCurrentAction.load());
  FCurrentActionType.store(s->FCurrentActionType.load());
  FCurrentActionCanTerminate.store(s->FCurrentActionCanTerminate.load());
  FCurrentActionEngineIsRunning.store(s->FCurrentActionEngineIsRunning.load());
  FCurrentActionCanSkipPause.store(s->FCurrentActionCanSkipPause.load());
}

}  // namespace taskelo
