// Actions that talk to the host rather than to the project's data: the run's status message,
// its estimated progress total (deprecated), and saving the open project.
#pragma once

#include "core/actions/action.h"

namespace taskelo {

class TZBSetBuildStatusMessage : public TZBAction {
  TASKELO_META_CLASS(TZBSetBuildStatusMessage, TZBAction)
  String GetFormattedDescription() const override { return GetActionName() + u" to \"" + StatusMessage + u"\""; }
  String GetQuickHelpFilename() const override { return u"Plugins\\SetRunStatusMessage.html"; }
  int GetHelpTopicID() const override { return 6910; }
  // Expanded when the action runs, so the description above shows the raw expression. The expanded
  // text also goes to the Build_Status metric, even when no host hook is installed.
  String StatusMessage;
  // Handed to the hook together with IsBold, unchecked here; the same goes for SetColour and
  // TheColour.
  bool SetBold = false;
  bool IsBold = false;
  bool SetColour = false;
  std::uint32_t TheColour = 0;

 protected:
  bool Execute() override;
};

class TZBSetEstimatedProgressTotalAction : public TZBAction {
  TASKELO_META_CLASS(TZBSetEstimatedProgressTotalAction, TZBAction)
  String GetFormattedDescription() const override { return GetActionName() + u" to " + EstimatedProgressTotal; }
  String GetQuickHelpFilename() const override { return u"Plugins\\SetEstimatedProgressTotal.html"; }
  int GetHelpTopicID() const override { return 6920; }
  // Kept as text because it may be an expression. Once expanded it must convert to an integer of
  // at least 1: "100" passes, "0" and "abc" fail the action. The metadata repeats this default, so
  // change both together.
  String EstimatedProgressTotal = u"100";

 protected:
  bool Execute() override;
};

class TZBSaveProjectAction : public TZBAction {
  TASKELO_META_CLASS(TZBSaveProjectAction, TZBAction)
  String GetFormattedDescription() const override {
    return SaveAs ? u"Save copy of project as " + TargetPath : GetActionName();
  }
  String GetQuickHelpFilename() const override { return u"SaveProject.html"; }
  int GetHelpTopicID() const override { return 5200; }
  bool CanRunUnderAsync() const override { return false; }
  bool SaveAs = false;
  // Read only when SaveAs is set; otherwise the path is derived from the project's own file name.
  String TargetPath;

 protected:
  bool Execute() override;
};

void RegisterStatusActions();

}  // namespace taskelo
