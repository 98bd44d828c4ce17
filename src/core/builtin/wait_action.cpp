/*
 * Runs an action that polls a condition until it is met, the optional timeout passes, or the
 * action is stopped or terminated. Execute calls InitialiseWaitFunction once, WaitFunction on each
 * poll, and FinalizeWaitFunction last, even after an error caught while polling. Between polls it
 * sleeps on FWake, which StopSignalled and TerminateAction set to cut the sleep short. The outcome
 * goes to the OnSucceeded or OnTimedOut script, and FTimedOut then tells GetNextActionSource
 * whether to pass over the child actions.
 */
#include "core/builtin/wait_action.h"

#include <chrono>

#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/sync.h"

namespace taskelo {

TWaitClock SystemWaitClock() {
  TWaitClock clock;
  // A steady clock keeps elapsed times right when the system time is changed during a wait.
  clock.NowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  clock.Wait = [](TEvent& wake, std::uint32_t ms) { return wake.WaitFor(ms) == wrSignaled; };
  return clock;
}

TASKELO_DEFINE_META(TBaseWaitAction, TZBAction) {
  // PollInterval and Timeout are both in seconds; Execute converts to milliseconds only for the
  // sleep.
  meta.Property(u"PollInterval", &TBaseWaitAction::GetPollFreq, &TBaseWaitAction::SetPollFreq).Default(2u);
  meta.Property(u"Timeout", &TBaseWaitAction::GetTimeout, &TBaseWaitAction::SetTimeout).Default(90u);
  meta.Property(u"EnableTimeout", &TBaseWaitAction::GetEnableTimeout, &TBaseWaitAction::SetEnableTimeout)
      .Default(false);
  meta.Property(u"FailIfTimedOut", &TBaseWaitAction::GetFailTimeout, &TBaseWaitAction::SetFailTimeout)
      .Default(true);
}

TBaseWaitAction::TBaseWaitAction() : FClock(SystemWaitClock()) {
  ClearScripts();
  SetCanTerminate(true);
}

void TBaseWaitAction::AddActionScripts() {
  TZBAction::AddActionScripts();
  for (const char16_t* name : {u"OnSucceeded", u"OnTimedOut"}) InitialiseScriptParams(AddScript(name));
}

void TBaseWaitAction::InitialiseScriptParams(const IZBActionScriptPtr& script) {
  TZBAction::InitialiseScriptParams(script);
  const String name = script->GetName();
  if (!SameText(name, u"OnSucceeded") && !SameText(name, u"OnTimedOut")) return;
  auto params = script->GetParams();
  // Replaces whatever parameters the base call set up; RunEvent looks these up by name, so the
  // names must match there.
  params->Clear();
  params->AddParam(u"Action", ptConst);
  params->AddParam(u"Seconds", ptConst);
  if (SameText(name, u"OnTimedOut")) params->AddParam(u"Fail", ptVar);
}

void TBaseWaitAction::StopSignalled() {
  TZBAction::StopSignalled();
  // Set before the event, so that the loop sees the flag once it wakes.
  FStopped.store(true);
  FWake.SetEvent();
}

void TBaseWaitAction::TerminateAction() {
  TZBAction::TerminateAction();
  FWake.SetEvent();
}

// Moves to a larger unit only from two of it (days from one) and drops the remainder: 119 stays
// "119 seconds", 179 gives "2 minutes", 86400 gives "1 day".
String TBaseWaitAction::ElapsedText(std::int64_t n) {
  const char16_t* unit = u" second";
  if (n >= 120) {
    n /= 60;
    unit = u" minute";
    if (n >= 120) {
      n /= 60;
      unit = u" hour";
      if (n >= 24) {
        n /= 24;
        unit = u" day";
      }
    }
  }
  return IntToStr(n) + unit + (n == 1 ? u"" : u"s");
}

String TBaseWaitAction::ElapsedTime() const {
  return ElapsedText((FClock.NowMs() - FStartMs.load()) / 1000);
}

void TBaseWaitAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  TZBAction::GetNextActionSource(state, next);
  // Reached after a timeout that counted as success: the action has not failed, yet its children
  // must not run.
  if (FEnableTimeout && FTimedOut.load()) next = naDelegateToParent;
}

// Returns false only when the script fails to run; a missing or empty script counts as success and
// leaves fail untouched. A non-null fail is passed in as the script's default and receives its
// answer.
bool TBaseWaitAction::RunEvent(const String& name, std::int64_t seconds, bool* fail) {
  IZBActionScriptPtr script = GetScriptByName(name);
  if (!script || script->GetScript().empty()) return true;
  auto params = script->GetParams();
  if (auto p = params->GetParamByName(u"Action")) p->SetValue(ActionScriptObject(Self()));
  if (auto p = params->GetParamByName(u"Seconds")) p->SetValue(Variant(seconds));
  if (fail)
    if (auto p = params->GetParamByName(u"Fail")) p->SetValue(Variant(*fail));
  TScriptObjectParamsRelease release(params, {u"Action"});
  Variant result;
  if (!ExecuteScript(name, result)) {
    SendMessage(u"A script error occured executing " + name, Error);
    return false;
  }
  if (fail)
    if (auto p = params->GetParamByName(u"Fail")) {
      const Variant v = p->GetValue();
      if (v.VarType() != varBoolean) throw EWaitException(u"Fail parameter must be set to a boolean value");
      *fail = v.AsBoolean();
    }
  return true;
}

bool TBaseWaitAction::Execute() {
  FStopped.store(false);
  FTimedOut.store(false);
  try {
    InitialiseWaitFunction();
  } catch (const EWaitException& e) {
    if (!e.Message().empty()) SendMessage(e.Message(), Error);
    return false;
  } catch (const std::exception& e) {
    SendMessage(u"An error occured while preparing to wait : " + ExceptionMessage(e), Error);
    return false;
  }
  bool result = false;
  try {
    bool timeoutReached = false;
    FStartMs.store(FClock.NowMs());
    SendProgress(u"Waiting...", 0);
    // Polled once before any sleep, so a condition that already holds finishes at once with
    // elapsed at 0.
    result = WaitFunction();
    std::int64_t elapsed = 0;
    String dots;
    while (!IsTerminated() && !FStopped.load() && !timeoutReached && !result) {
      std::int64_t waitMs = static_cast<std::int64_t>(FPollInterval) * 1000;
      const std::int64_t remaining =
          static_cast<std::int64_t>(FTimeout) - (FClock.NowMs() - FStartMs.load()) / 1000;
      // Shortens the last sleep to end at the timeout: with Timeout 5 and PollInterval 2, the
      // sleep at 4 seconds lasts 1 second.
      if (remaining > 0 && remaining < static_cast<std::int64_t>(FPollInterval)) waitMs = remaining * 1000;
      // The cap keeps a long interval, already widened to 64 bits, from wrapping in the 32-bit
      // cast.
      FClock.Wait(FWake, static_cast<std::uint32_t>(std::min<std::int64_t>(waitMs, 0xFFFFFFFE)));
      elapsed = (FClock.NowMs() - FStartMs.load()) / 1000;
      int progress = 0;
      if (FEnableTimeout) {
        timeoutReached = elapsed >= static_cast<std::int64_t>(FTimeout);
        // A zero timeout would divide by zero; otherwise 45 of 90 seconds gives 50.
        progress = FTimeout == 0 ? 100 : static_cast<int>(std::min<std::int64_t>(elapsed * 100 / FTimeout, 100));
      }
      SendProgress(u"Waiting" + dots, progress);
      dots += u".";
      if (dots == u"....") dots.clear();
      if (IsTerminated() || FStopped.load()) break;
      // Also polled once after the timeout is reached, so a condition met at the deadline still
      // succeeds.
      result = WaitFunction();
    }
    if (timeoutReached && !result) {
      SendMessage(u"Timed out after " + IntToStr(elapsed) + u" seconds.", Information);
      SendProgress(u"Timed out", 0);
      result = !FFailTimeout;
      // Also keeps the OnSucceeded branch below from running when the timeout counts as success.
      FTimedOut.store(true);
      // FailIfTimedOut supplies the starting value and the script may reverse it: true becomes
      // success if the script sets Fail to false.
      bool fail = !result;
      if (!RunEvent(u"OnTimedOut", elapsed, &fail))
        result = false;
      else
        result = !fail;
      if (result)
        SendMessage(u"(Skipping child actions.)", Information);
      else
        SendMessage(u"(Failing.)", Error);
    }
    if (IsTerminated()) {
      SendMessage(u"Terminated after " + ElapsedTime(), Information);
      SendProgress(u"Terminated", 0);
    }
    if (FStopped.load()) {
      SendMessage(u"Stopped after " + ElapsedTime(), Information);
      SendProgress(u"Stopped", 0);
    }
    if (result && !FTimedOut.load()) {
      SendMessage(u"Continuing after " + ElapsedTime(), Information);
      if (!RunEvent(u"OnSucceeded", elapsed, nullptr)) result = false;
    }
  } catch (const EWaitException& e) {
    if (!e.Message().empty()) SendMessage(e.Message(), Error);
  } catch (const std::exception& e) {
    SendMessage(u"An error occured while waiting : " + ExceptionMessage(e), Error);
    SendProgress(u"Error", 0);
  }
  try {
    FinalizeWaitFunction();
  } catch (...) {
  }
  return result;
}

}  // namespace taskelo
