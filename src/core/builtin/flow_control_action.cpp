/*
 * Supplies what structural actions share: hidden retry properties, and sibling searches that step
 * over disabled actions and comments.
 */
#include "core/foundation/metadata/class_info.h"
#include "core/builtin/flow_control_action.h"

#include "core/base/string_list.h"

namespace taskelo {

TASKELO_DEFINE_META(TZBFlowControlAction, TZBAction) { (void)meta; }

// Extends the base class's hidden list, so the base call must stay.
void TZBFlowControlAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  for (const char16_t* name : {u"MaxRetryAttempts", u"RetryCount", u"RetryPauseInterval"}) list.Add(name);
}

namespace {
// Decides what both searches may return; changing it changes Next and Prev alike.
bool Counts(const IZBActionPtr& a) { return a->GetEnabled() && a->GetActionType() != atCommentAction; }
}  // namespace

IZBActionPtr NextCountingSibling(const IZBActionPtr& action) {
  for (IZBActionPtr s = action->GetNextSibling(); s; s = s->GetNextSibling())
    if (Counts(s)) return s;
  return nullptr;
}

IZBActionPtr PrevCountingSibling(const IZBActionPtr& action) {
  for (IZBActionPtr s = action->GetPrevSibling(); s; s = s->GetPrevSibling())
    if (Counts(s)) return s;
  return nullptr;
}

}  // namespace taskelo
