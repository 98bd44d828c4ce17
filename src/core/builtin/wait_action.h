// The base of actions that wait until a condition holds: a descendant supplies only the test;
// the base polls it, applies the optional time-out and its outcome, reports progress, reacts to
// stop and terminate at once, and runs the OnSucceeded and OnTimedOut script events. Time is
// read from a clock that tests may replace; all arithmetic on it is 64-bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/actions/action.h"

namespace taskelo {

// A wait failure whose message is reported unchanged.
class EWaitException : public Exception {
 public:
  using Exception::Exception;
};


// The time source of a wait: milliseconds on a monotonic scale, and one wait of at most ms that
// ends early when the wake event is set (true then).
struct TWaitClock {
  std::function<std::int64_t()> NowMs;
  std::function<bool(TEvent& wake, std::uint32_t ms)> Wait;
};
TWaitClock SystemWaitClock();

class TBaseWaitAction : public TZBAction, public virtual IZBWaitAction {
  TASKELO_META_CLASS(TBaseWaitAction, TZBAction)
 public:
  TBaseWaitAction();
  bool GetEnableTimeout() const override { return FEnableTimeout; }
  bool GetFailTimeout() const override { return FFailTimeout; }
  std::uint32_t GetPollFreq() const override { return FPollInterval; }
  std::uint32_t GetTimeout() const override { return FTimeout; }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  void SetFailTimeout(bool value) override { FFailTimeout = value; }
  void SetPollFreq(std::uint32_t value) override { FPollInterval = value; }
  void SetTimeout(std::uint32_t value) override { FTimeout = value; }
  bool GetTimedOut() const override { return FTimedOut.load(); }

  void StopSignalled() override;
  void TerminateAction() override;
  bool Validate(const IZBActionValidationErrorPtr&) override { return true; }
  // The time since the wait began, in words ("2 minutes").
  String ElapsedTime() const;
  static String ElapsedText(std::int64_t seconds);
  void SetClock(TWaitClock clock) { FClock = std::move(clock); }

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;
  void AddActionScripts() override;
  void InitialiseScriptParams(const IZBActionScriptPtr& script) override;
  virtual void InitialiseWaitFunction() {}
  virtual bool WaitFunction() = 0;
  virtual void FinalizeWaitFunction() {}

 private:
  bool RunEvent(const String& name, std::int64_t seconds, bool* fail);
  std::uint32_t FPollInterval = 2;
  std::uint32_t FTimeout = 90;
  bool FEnableTimeout = false;
  bool FFailTimeout = true;
  std::atomic<bool> FTimedOut{false};
  std::atomic<bool> FStopped{false};
  std::atomic<std::int64_t> FStartMs{0};
  TEvent FWake{false, false};  // auto-reset; lives as long as the action, so a signal never misses it
  TWaitClock FClock;           // set before a run
};

}  // namespace taskelo
