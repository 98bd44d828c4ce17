// The base of structural actions (Try, Catch, Finally, End, Raise, Stop Run, Else, Switch,
// Case...): they carry no scripts, cannot ignore a failure, and a failure of theirs is fatal.
// Retries are hidden from the editors because the engine uses a Try's retry count itself.
#pragma once

#include "core/actions/action.h"

namespace taskelo {

class TZBFlowControlAction : public TZBAction {
  TASKELO_META_CLASS(TZBFlowControlAction, TZBAction)
 public:
  bool GetCanHaveScripts() const override { return false; }
  bool GetCanIgnoreFailure() const override { return false; }
  bool GetIsErrorFatal() const override { return true; }
  void GetHiddenProperties(TStringList& list) override;
};

// The nearest sibling in one direction that is enabled and not a comment; null when none.
IZBActionPtr NextCountingSibling(const IZBActionPtr& action);
IZBActionPtr PrevCountingSibling(const IZBActionPtr& action);

}  // namespace taskelo
