// The settings group of the run log: how many runs the archive keeps, confirmations, the live
// log display, and the defaults of a log export (format, HTML style, theme and template,
// include options, extra style-sheet parameters).
//
// Identity: name "Logging", category "Taskelo", section "Taskelo\Logging" of the per-user
// settings, registered with the options service as "LOGOPT"; LogOptions() finds the loaded group.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/base/interface.h"
#include "core/foundation/options/log_options_intf.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/base/string_list.h"
#include "core/base/types.h"
#include "core/base/weak_reference.h"

namespace taskelo {


class TZBLogOptions : public TZBOptionsObject, public virtual IZBLogOptions {
  TASKELO_META_CLASS(TZBLogOptions, TZBOptionsObject)
 public:
  TZBLogOptions();

  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TZBLogOptions>(); }
  static String GetName() { return u"Logging"; }
  static String GetCategory() { return u"Taskelo"; }
  String GetOptionKey() const override { return u"Taskelo\\Logging"; }
  TZBOptionType GetOptionType() const override { return ktUser; }
  // Reads every key of the group's section (the reader's key is already set). The theme
  // "Unset" is resolved from the editor's design-time theme (user section "IDEDesignTime",
  // "Theme": 1 Light, anything else Dark; Light when it cannot be read).
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  bool GetModified() {
    std::lock_guard g(FMutex);
    return FModfied;
  }
  // Replaces the extra parameters from tab-separated text; modified only when it differs.
  void AssignOtherXMLOptions(const String& text);

#define TASKELO_LOG_OPT(Type, Name)                      \
  Type Get##Name() override {                            \
    std::lock_guard g(FMutex);                           \
    return F##Name;                                      \
  }                                                      \
  void Set##Name(Type value) override {                  \
    std::lock_guard g(FMutex);                           \
    if (F##Name != value) {                              \
      F##Name = value;                                   \
      FModfied = true;                                   \
    }                                                    \
  }
  TASKELO_LOG_OPT(bool, SwitchToLiveLoggingTabIfEnabled)
  TASKELO_LOG_OPT(bool, ConfirmDeleteRunLog)
  TASKELO_LOG_OPT(bool, ConfirmClearLogFile)
  TASKELO_LOG_OPT(int, LogHistoryCount)
  TASKELO_LOG_OPT(TExportFormat, DefExportFormat)
  TASKELO_LOG_OPT(bool, IncludeActionOutput)
  TASKELO_LOG_OPT(bool, OnlyIncludeErrorAction)
  TASKELO_LOG_OPT(bool, IncludeActionType)
  TASKELO_LOG_OPT(bool, IncludeActionStartTime)
  TASKELO_LOG_OPT(bool, IncludeActionEndTime)
  TASKELO_LOG_OPT(bool, IncludeActionRunTime)
  TASKELO_LOG_OPT(bool, IncludeSummary)
  TASKELO_LOG_OPT(bool, IncludeHeading)
  TASKELO_LOG_OPT(bool, IncludeLineNumbers)
  TASKELO_LOG_OPT(bool, IncludeSearch)
  TASKELO_LOG_OPT(bool, LiveLogging)
  TASKELO_LOG_OPT(bool, AutoCollapse)
  TASKELO_LOG_OPT(bool, ShowMessagesError)
  TASKELO_LOG_OPT(bool, ShowMessagesInfo)
  TASKELO_LOG_OPT(bool, ShowMessagesSuccess)
  TASKELO_LOG_OPT(bool, ShowMessagesWarning)
  TASKELO_LOG_OPT(bool, ShowMessageHierarchy)
  TASKELO_LOG_OPT(bool, ShowHiddenActions)
#undef TASKELO_LOG_OPT

  TLogExportHtmlTheme GetDefLogExportHtmlTheme() override;
  void SetDefLogExportHtmlTheme(TLogExportHtmlTheme value) override;
  TLogExportHTMLStyle GetDefLogExportHtmlStyle() override;
  void SetDefLogExportHtmlStyle(TLogExportHTMLStyle value) override;
  TStringList& GetOtherXMLOptions() override { return FOtherXMLOptions; }
  void SetOtherXMLOptions(const TStringList& value) override;
  String GetDefaultHTMLExportTemplate() override;
  void SetDefaultHTMLExportTemplate(const String& value) override;
  void SetLiveLoggingForThisRun(bool value) override;

 private:
  std::mutex FMutex;  // guards every field below, and the base's modified flag
  bool FSwitchToLiveLoggingTabIfEnabled = true;
  bool FConfirmDeleteRunLog = true;
  bool FConfirmClearLogFile = true;
  int FLogHistoryCount = 25;
  TExportFormat FDefExportFormat = efHTML;
  TLogExportHtmlTheme FDefExportHtmlTheme = TLogExportHtmlTheme::Dark;
  TLogExportHTMLStyle FDefExportHtmlStyle = TLogExportHTMLStyle::Flat;
  bool FIncludeActionOutput = true;
  bool FOnlyIncludeErrorAction = false;
  bool FIncludeActionType = false;
  bool FIncludeActionStartTime = false;
  bool FIncludeActionEndTime = false;
  bool FIncludeActionRunTime = true;
  bool FIncludeSummary = true;
  bool FIncludeHeading = true;
  bool FIncludeLineNumbers = true;
  bool FIncludeSearch = true;
  TStringList FOtherXMLOptions;
  String FDefaultHTMLExportTemplate = u"ConvertLogToHTML.xsl";
  bool FLiveLogging = false;
  bool FAutoCollapse = true;
  bool FShowMessagesError = false, FShowMessagesInfo = false, FShowMessagesSuccess = false,
       FShowMessagesWarning = false;
  bool FShowMessageHierarchy = false;
  bool FShowHiddenActions = false;
};

// The loaded log options group of the options service, or none; a group installed with
// SetLogOptions (tests, hosts without the service) is answered first.
IZBLogOptionsPtr LogOptions();
void SetLogOptions(IZBLogOptionsPtr options);
// Registers the group with the options service as "LOGOPT".
void RegisterLogOptions();

}  // namespace taskelo
