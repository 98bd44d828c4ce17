// Comment carries only its description and comment text: it does nothing when run, never
// fails and runs no scripts; other actions look past it. Delay waits a number of milliseconds in
// slices, reporting progress, and ends at once on a stop or terminate.
#pragma once

#include <functional>

#include "core/actions/action.h"

namespace taskelo {

class TCustomCommentAction : public TZBAction {
  TASKELO_META_CLASS(TCustomCommentAction, TZBAction)
 public:
  TCustomCommentAction();
  TZBActionType GetActionType() const override { return atCommentAction; }
  bool IsComment() const override { return true; }
  bool GetCanIgnoreFailure() const override { return false; }
  bool GetCanHaveScripts() const override { return false; }
  void GetHiddenProperties(TStringList& list) override;

 protected:
  bool Execute() override { return true; }
};

class TCommentAction : public TCustomCommentAction {
  TASKELO_META_CLASS(TCommentAction, TCustomCommentAction)
 public:
  String GetQuickHelpFilename() const override { return u"Comment.html"; }
  int GetHelpTopicID() const override { return 1580; }
};

class TZBDelayAction : public TZBAction {
  TASKELO_META_CLASS(TZBDelayAction, TZBAction)
 public:
  TZBDelayAction();
  std::uint32_t GetDelay() const { return FDelay; }
  void SetDelay(std::uint32_t value) { FDelay = value; }
  String GetFormattedDescription() const override;
  void GetPropertyHelp(TStringList& list) override;
  String GetQuickHelpFilename() const override { return u"Delay.html"; }
  int GetHelpTopicID() const override { return 2930; }
  void StopSignalled() override;

  // How one slice is waited: true when the wait was ended by the termination event. Tests put a
  // fake clock here; the default waits on the action's termination event.
  using TSliceWait = std::function<bool(TZBDelayAction& action, std::uint32_t milliseconds)>;
  void SetSliceWait(TSliceWait wait) { FSliceWait = std::move(wait); }

 protected:
  bool Execute() override;

 private:
  std::uint32_t FDelay = 1000;
  TSliceWait FSliceWait;  // set before the run; read by the run thread only
};

}  // namespace taskelo
