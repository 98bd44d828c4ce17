// The run log's settings group as the rest of the system reads it (the export-log action takes
// its defaults from it, the log transformer its default template). The group itself lives with
// the run log; the options service finds the loaded one: LookupOptionsObject("Taskelo",
// "Logging").
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/types.h"

namespace taskelo {

class IZBLogOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogOptions)
  TASKELO_INTERFACE_GUID("{3E6E2A4B-0F2D-4C77-A1B3-5C2E9D4F7A10}")
  virtual void SetLogHistoryCount(int value) = 0;
  virtual int GetLogHistoryCount() = 0;
  virtual void SetConfirmDeleteRunLog(bool value) = 0;
  virtual bool GetConfirmDeleteRunLog() = 0;
  virtual void SetConfirmClearLogFile(bool value) = 0;
  virtual bool GetConfirmClearLogFile() = 0;
  virtual void SetIncludeActionOutput(bool value) = 0;
  virtual bool GetIncludeActionOutput() = 0;
  virtual void SetOnlyIncludeErrorAction(bool value) = 0;
  virtual bool GetOnlyIncludeErrorAction() = 0;
  virtual TExportFormat GetDefExportFormat() = 0;
  virtual void SetDefExportFormat(TExportFormat value) = 0;
  virtual TLogExportHtmlTheme GetDefLogExportHtmlTheme() = 0;
  virtual void SetDefLogExportHtmlTheme(TLogExportHtmlTheme value) = 0;
  virtual TLogExportHTMLStyle GetDefLogExportHtmlStyle() = 0;
  virtual void SetDefLogExportHtmlStyle(TLogExportHTMLStyle value) = 0;
  virtual bool GetIncludeActionEndTime() = 0;
  virtual bool GetIncludeActionRunTime() = 0;
  virtual bool GetIncludeActionStartTime() = 0;
  virtual bool GetIncludeActionType() = 0;
  virtual bool GetIncludeHeading() = 0;
  virtual bool GetIncludeSummary() = 0;
  // The list itself (name=value lines), owned by the group.
  virtual TStringList& GetOtherXMLOptions() = 0;
  virtual bool GetIncludeLineNumbers() = 0;
  virtual bool GetIncludeSearch() = 0;
  virtual void SetIncludeActionEndTime(bool value) = 0;
  virtual void SetIncludeActionRunTime(bool value) = 0;
  virtual void SetIncludeActionStartTime(bool value) = 0;
  virtual void SetIncludeActionType(bool value) = 0;
  virtual void SetIncludeHeading(bool value) = 0;
  virtual void SetIncludeSummary(bool value) = 0;
  virtual void SetIncludeLineNumbers(bool value) = 0;
  virtual void SetIncludeSearch(bool value) = 0;
  virtual void SetOtherXMLOptions(const TStringList& value) = 0;
  virtual String GetDefaultHTMLExportTemplate() = 0;
  virtual void SetDefaultHTMLExportTemplate(const String& value) = 0;
  virtual void SetLiveLogging(bool value) = 0;
  virtual bool GetLiveLogging() = 0;
  virtual bool GetAutoCollapse() = 0;
  virtual void SetAutoCollapse(bool value) = 0;
  virtual bool GetShowMessagesError() = 0;
  virtual bool GetShowMessagesInfo() = 0;
  virtual bool GetShowMessagesSuccess() = 0;
  virtual bool GetShowMessagesWarning() = 0;
  virtual void SetShowMessagesError(bool value) = 0;
  virtual void SetShowMessagesInfo(bool value) = 0;
  virtual void SetShowMessagesSuccess(bool value) = 0;
  virtual void SetShowMessagesWarning(bool value) = 0;
  virtual void SetShowHiddenActions(bool value) = 0;
  virtual void SetShowMessageHierarchy(bool value) = 0;
  virtual bool GetShowHiddenActions() = 0;
  virtual bool GetShowMessageHierarchy() = 0;
  virtual bool GetSwitchToLiveLoggingTabIfEnabled() = 0;
  virtual void SetSwitchToLiveLoggingTabIfEnabled(bool value) = 0;
  // For the current run only: never marks the group modified.
  virtual void SetLiveLoggingForThisRun(bool value) = 0;
};
using IZBLogOptionsPtr = std::shared_ptr<IZBLogOptions>;

}  // namespace taskelo
