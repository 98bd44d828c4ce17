// The run log of one stand-alone application instance: naming, checking, opening and
// discarding its log archive file (the project's ".log5" next to it or in the folder a
// ".qxlcfg" file names, or a temporary log), its receiver and run history, and the exports of
// a run, one action list or one action as XML, text or HTML.
//
// The application instance holds one of these and answers its few questions through
// TRunLogHost (its project file name, its parent's, its action message channel and its
// "do not save the log" setting), so the run log needs nothing else of the project model.
//
// What stays true:
// - An HTML export never leaves its intermediate XML file behind, whatever happens.
// - A wait for the receiver before an export returns when the run ends or the caller stops it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/foundation/messaging/messaging.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/string_list.h"
#include "core/base/types.h"
#include "core/base/weak_reference.h"
#include "core/logging/logging_interfaces.h"
#include "core/project/run_log_export.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class TZBLogReceiver;

struct TRunLogHost {
  std::function<String()> ProjectFileName;
  // The parent instance's project file name; an empty function (or empty text): no parent.
  std::function<String()> ParentProjectFileName;
  std::shared_ptr<IMessageChannel> ActionMessageChannel;
  std::function<bool()> DisableSaveLogtoArchive;
};

class TZBApplicationRunLog : public TInterfacedObject, public virtual IZBRunLogExport {
 public:
  explicit TZBApplicationRunLog(TRunLogHost host);
  ~TZBApplicationRunLog() override;

  // Creates the receiver on the host's channel and gives it the archive (a stand-alone
  // instance does this once).
  void MakeStandAlone();

  // The log file of a project: its path with ".log5" (".log4" for the older project formats),
  // the base name cleaned (an existing log named by the older rule keeps being used); with
  // useConfig, a folder named by "<project>.qxlcfg" for this machine and user, created when
  // missing. Empty for an empty project name.
  // expandFolder, when given, expands a configured folder (which may hold an expression) before
  // the folder is made.
  static String GetLogFileName(const String& projectFileName, bool olderProjectFormat, bool useConfig,
                               const std::function<String(const String&)>& expandFolder = {});
  // False with the reason in message when the file cannot be opened for writing: "Log file is
  // read only: " + name, or the failure of an exclusive open. A missing file passes. An archive
  // open on exactly this file is closed first.
  bool PreCheckProjectLogfile(const String& fileName, String& message);
  // Raises "Unable to read log file: " + the archive's reason.
  void OpenLogFile(const String& fileName, const TDBProgressCallback& progressCallback);
  // Raises "Unable to create temporary log file: " + the archive's reason after two attempts.
  void OpenNewTemporaryLogFile();
  void DeleteTemporaryLogFile();
  // The project was saved under another name: the log is saved as the new project's log and
  // goes on there; a temporary log is discarded.
  void MoveTo(const String& newLogFile);
  // Waits until every run event posted so far has been written to the archive (the receiver's
  // WaitUntilWritten); true at once without a receiver.
  bool WaitUntilWritten(std::chrono::milliseconds limit);
  // For a host about to end at once (a second stop signal), from any thread: what the run posted
  // before the call is written first (for at most writeLimit), so a run whose end was posted is
  // recorded as it ended; a run still open in the archive after that is ended as terminated
  // (stopped), its end committed without the checkpoint's syncs.
  void RecordRunForExit(std::chrono::milliseconds writeLimit);
  // False when a write of the current (or last) run failed: the archive stopped writing that run
  // there, so it holds only the run up to the failure.
  bool RunWrittenCompletely() const;
  // Raises "Unable to open current log." when the archive holds no run.
  String GetCurrentBuildID();

  bool ExportCurrentLog(IStringExpand* expander, const String& AFileName, TExportFormat format,
                        TLogExportHTMLStyle style, TLogExportHtmlTheme theme, TZBLogExportOptions options,
                        const TStringList* otherParams, const String& templateFile, const String& ASourceID,
                        bool AWaitForCompletion, const std::function<bool()>& stopRequested = {});
  bool ExportTargetLog(IStringExpand* expander, const String& ATargetID, const String& AFileName, TExportFormat format,
                       TLogExportHTMLStyle style, TLogExportHtmlTheme theme, TZBLogExportOptions options,
                       const TStringList* otherParams, const String& templateFile, const String& ASourceID,
                       const std::function<bool()>& stopRequested = {});
  bool ExportActionLog(IStringExpand* expander, const String& AActionID, bool ARecursive, const String& AFileName,
                       TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                       TZBLogExportOptions options, const TStringList* otherParams, const String& templateFile,
                       const String& ASourceID, const std::function<bool()>& stopRequested = {});

  // The same for the actions of a running project: names from the calling instance.
  bool ExportCurrentLog(IZBApplicationInstance& instance, IStringExpand* expander, const String& fileName,
                        TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                        TZBLogExportOptions options, const TStringList* otherParams, const String& templateFile,
                        const String& sourceID, bool waitForCompletion,
                        const std::function<bool()>& stopRequested) override;
  bool ExportTargetLog(IZBApplicationInstance& instance, IStringExpand* expander, const String& targetID,
                       const String& fileName, TExportFormat format, TLogExportHTMLStyle style,
                       TLogExportHtmlTheme theme, TZBLogExportOptions options, const TStringList* otherParams,
                       const String& templateFile, const String& sourceID,
                       const std::function<bool()>& stopRequested) override;
  bool ExportActionLog(IZBApplicationInstance& instance, IStringExpand* expander, const String& actionID,
                       bool recursive, const String& fileName, TExportFormat format, TLogExportHTMLStyle style,
                       TLogExportHtmlTheme theme, TZBLogExportOptions options, const TStringList* otherParams,
                       const String& templateFile, const String& sourceID,
                       const std::function<bool()>& stopRequested) override;
  void WakeExportWaits() override;

  const IZBLogArchivePtr& GetLogFile() const noexcept { return FLogFile; }
  std::shared_ptr<IZBLogReceiver> GetLogReceiver() const;
  const std::shared_ptr<IZBBuildHistoryCollection>& GetBuildHistory() const noexcept { return FBuildHistory; }
  const String& GetTmpFile() const noexcept { return FTmpFile; }
  bool GetLogIsReadOnly() const noexcept { return FLogIsReadOnly; }

  // The run log kept by an application instance (its log file slot), or none.
  static std::shared_ptr<TZBApplicationRunLog> Of(const IInterfacePtr& logFileSlot) {
    return Supports<TZBApplicationRunLog>(logFileSlot);
  }

 private:
  enum class TKind { Run, Target, Action };
  bool Export(TKind kind, IStringExpand* expander, const String& id, bool recursive, const String& fileName,
              TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme, TZBLogExportOptions options,
              const TStringList* otherParams, const String& templateFile, const String& projectFileName,
              const String& logTitle, const std::function<bool()>& stopRequested = {});
  bool ExportRun(const String& own, const String& parent, IStringExpand* expander, const String& fileName,
                 TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                 TZBLogExportOptions options, const TStringList* otherParams, const String& templateFile,
                 const String& sourceID, bool waitForCompletion, const std::function<bool()>& stopRequested);
  void WaitForReceiver(const String& sourceID, const std::function<bool()>& stopRequested);
  IZBLogArchivePtr ExportArchive() const;

  TRunLogHost FHost;
  IZBLogArchivePtr FLogFile;
  std::shared_ptr<TZBLogReceiver> FLogReceiver;
  std::shared_ptr<IZBBuildHistoryCollection> FBuildHistory;
  String FTmpFile;
  bool FLogIsReadOnly = false;
};

TASKELO_API_END
}  // namespace taskelo
