/*
 * Implements two kinds of action: a note that drops its scripts on construction and hides settings
 * it has no use for, and a timed wait. The wait works through its period on the run thread and
 * checks for termination after each slice, while a stop terminates the action and so cuts the
 * current slice short.
 */
#include "core/foundation/metadata/class_info.h"
#include "core/builtin/comment_action.h"

#include <algorithm>
#include <cmath>

#include "core/base/string_list.h"
#include "core/base/sync.h"

namespace taskelo {

TASKELO_DEFINE_META(TCustomCommentAction, TZBAction) { (void)meta; }

TASKELO_DEFINE_META(TCommentAction, TCustomCommentAction) {
  meta.ClassAttr<SerializeAs>(u"action.comment");
  meta.ClassAttr<ActionNameAttribute>(u"Comment");
}

TCustomCommentAction::TCustomCommentAction() {
  // A teal text colour (blue 128, green 128, red 0).
  SetActionTextColor(8421376u);
  ClearScripts();
}

void TCustomCommentAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  for (const char16_t* name : {u"IgnoreFailure", u"PauseInterval", u"Enabled"}) list.Add(name);
}

TASKELO_DEFINE_META(TZBDelayAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.delay");
  meta.ClassAttr<ActionNameAttribute>(u"Delay", u"Wait Pause Sleep");
  meta.Property(u"Delay", &TZBDelayAction::GetDelay, &TZBDelayAction::SetDelay).Default(1000u);
}

TZBDelayAction::TZBDelayAction() { SetCanTerminate(true); }

String TZBDelayAction::GetFormattedDescription() const {
  const std::uint32_t d = FDelay;
  auto plural = [](std::uint32_t n, const char16_t* unit) {
    return u"Delay " + UIntToStr(n) + u" " + unit + (n == 1 ? u"" : u"s");
  };
  // Zero has to be tested first, as it divides by every unit and would read "0 hours". The largest
  // unit that divides evenly wins: 7200000 gives "Delay 2 hours", 90000 gives "Delay 90 seconds"
  // and 1500 gives "Delay 1500ms".
  if (d == 0) return u"Delay 0ms";
  if (d % 3600000u == 0) return plural(d / 3600000u, u"hour");
  if (d % 60000u == 0) return plural(d / 60000u, u"minute");
  if (d % 1000u != 0) return u"Delay " + UIntToStr(d) + u"ms";
  return plural(d / 1000u, u"second");
}

void TZBDelayAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  list.Add(u"Delay=The period in ms to wait");
}

void TZBDelayAction::StopSignalled() {
  // A stop ends the wait at once, as a terminate does.
  TerminateAction();
  TZBAction::StopSignalled();
}

bool TZBDelayAction::Execute() {
  SendMessage(GetFormattedDescription(), Information);
  SendProgress(u"Delaying...", 0);
  const std::uint64_t total = FDelay;
  // A slice is a hundredth of the period but at least 100 ms: 60000 is waited in 600 ms steps, 250
  // as 100, 100 and 50.
  const std::uint64_t slice = std::max<std::uint64_t>(100, total / 100);
  std::uint64_t elapsed = 0;
  while (elapsed < total) {
    const auto wait = static_cast<std::uint32_t>(std::min(slice, total - elapsed));
    const bool woken = FSliceWait ? FSliceWait(*this, wait) : GetTerminationEvent().WaitFor(wait) == wrSignaled;
    if (IsTerminated()) {
      SendMessage(u"Action Terminated by user", Error);
      return false;
    }
    if (woken) {
      SendMessage(u"Action stopped by user", Error);
      return false;
    }
    elapsed += wait;
    // Adding half of total rounds to the nearest percent. A zero delay skips the loop, so total is
    // not zero here.
    SendProgress(u"Delaying...", static_cast<int>((elapsed * 100 + total / 2) / total));
  }
  SendMessage(u"Delay expired, continuing run", Success);
  return true;
}

}  // namespace taskelo
