// The Export Log to File action ("action.log.export"): while a run goes on it writes the log of
// the run, of one action list or of one action to a file as XML, HTML or text. The work lives
// in ExecuteExportLog over TExportLogSettings (the action's published properties) and a
// TExportLogContext (what the export asks of the running action), so it is tested without an
// engine; TExportLogAction puts the two on the action base.
//
// What stays true:
// - Running never changes a persisted setting: "no header for fragments" is switched off for
//   a non-XML export in a local, not on the action.
// - The wait for the run log before the export ends when the run ends or the action is
//   stopped, never hangs the run.
#pragma once

#include <memory>

#include "core/actions/action.h"
#include "core/foundation/options/log_options_intf.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/string_list.h"
#include "core/base/types.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

class IZBApplicationInstance;

TASKELO_ENUM(TExportFragment, std::uint8_t, expFull, expActionList, expAction);

struct TExportLogSettings {
  String OutputFile;
  TExportFormat ExportFormat = efHTML;
  bool IncludeOutput = true;
  bool ErrorActionsOnly = false;
  bool IncludeActionType = false;
  bool IncludeActionStartTime = false;
  bool IncludeActionEndTime = false;
  bool IncludeActionRunTime = true;
  bool IncludeHiddenActions = false;
  bool IncludeSummary = true;
  bool IncludeHeading = true;
  bool IncludeLineNumbers = true;
  bool IncludeSearch = true;
  TStringList OtherParameters;
  String TemplateFile;
  TExportFragment ExportFragment = expFull;
  String ActionListID;
  String FragmentActionID;
  bool RecursiveActions = true;
  bool NoHeaderForFragment = false;
  bool ExportFromRoot = false;
  bool ExportFromParentTarget = false;
  TLogExportHTMLStyle HTMLStyle = TLogExportHTMLStyle::Flat;
  TLogExportHtmlTheme HTMLTheme = TLogExportHtmlTheme::Dark;

  // A new action's defaults: format, style, theme and most include flags from the log options
  // (none: the defaults above stay).
  void LoadDefaults(IZBLogOptions* options);
  // After loading a project: a template naming the stock sheet "ConvertLogToHTML.xsl" becomes
  // the Flat style with no template; any other template selects the Custom style.
  void Loaded();
  // The option set of the include flags.
  TZBLogExportOptions GetExportOptions() const;
  // "Export log as XML|HTML|Text to file: " + the raw output file.
  String GetFormattedDescription() const;
};

// What the export asks of the running action.
class TExportLogContext {
 public:
  virtual ~TExportLogContext() = default;
  // Expands a property value; false (the failure logged) when it cannot.
  virtual bool TryExpandExpression(const String& propertyName, const String& value, String& result,
                                   bool failIfBlank) = 0;
  virtual String ExpandExpression(const String& value) = 0;
  virtual void SendMessage(const String& text, TStatusTag tag) = 0;
  // Posts the run's export-log message for this action (the run log writes up to it first).
  virtual void SendExportLogMessage() = 0;
  virtual std::shared_ptr<IZBApplicationInstance> GetApplicationInstance() = 0;
  virtual IStringExpand* GetExpander() = 0;
  // The action's own object ID (the export request's source).
  virtual String GetObjectID() = 0;
  virtual bool GetStopSignalled() = 0;
};

// Runs the export: true when it succeeded ("Success" logged), false when it failed ("Failed"
// logged, or a property did not expand). A file error of the export is logged as "Error
// Exporting Log : " + message and fails the action; any other failure is logged the same way
// and raised again.
bool ExecuteExportLog(const TExportLogSettings& settings, TExportLogContext& context);

// The action. A new one takes its defaults from the loaded log options; an action-list export
// names its list by target ID, which the project's ID repair rewrites (IActionListReference).
class TExportLogAction : public TZBAction, public TExportLogSettings, public virtual IActionListReference {
  TASKELO_META_CLASS(TExportLogAction, TZBAction)
 public:
  TExportLogAction();
  String GetFormattedDescription() const override { return TExportLogSettings::GetFormattedDescription(); }
  String GetQuickHelpFilename() const override { return u"ExportLog.html"; }
  int GetHelpTopicID() const override { return 1340; }
  void GetHiddenProperties(TStringList& list) override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  void Loaded() override;

  bool RefersToActionList() override { return ExportFragment == expActionList; }
  String GetActionListID() override { return ActionListID; }
  void SetActionListID(const String& value) override { ActionListID = value; }

 protected:
  bool Execute() override;
};

// Adds Export Log to File to the built-in table ("Taskelo IDE").
void RegisterExportLogAction();

}  // namespace taskelo
