/*
 * Keeps one archive object for its whole life and opens, closes, moves or replaces the file behind
 * it. A temporary log is tracked by name in FTmpFile; whatever opens another log discards it
 * first. Exports come in two families, one asking the host callbacks for project names and one
 * asking an application instance, and both wait for the receiver and then meet in Export. XML and
 * text are written by the archive directly, while HTML goes through an intermediate XML file and a
 * transformer. The receiver exists only after MakeStandAlone, and the methods that use it work
 * without one.
 */
#include "core/logging/application_run_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/base/interface.h"
#include "core/base/scope_exit.h"
#include "core/base/secrets/ini_file.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/windows_utils.h"
#include "core/logging/history_item.h"
#include "core/logging/log_archive.h"
#include "core/logging/log_receiver.h"
#include "core/logging/log_transformer.h"
#include "core/logging/logging_utils.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

namespace {

// The intermediate XML of an HTML export is named after the process that writes it
// ("ZBExport-<pid>-XXXXXX.tmp"), so that a later export can tell the leftovers of a process that
// died during its export (killed, crashed) from the files of exports still running elsewhere.
constexpr char cExportXmlPrefix[] = "ZBExport-";

// Removes the intermediate XML files of processes that no longer exist. Best effort: a file that
// cannot be removed stays, and the export goes on.
void RemoveExportLeftovers(const String& folder) {
  // Takes the process number out of each matching name: "ZBExport-1234-ab.tmp" leaves
  // "1234-ab.tmp" after the prefix, the dash is at index 4, and the four characters before it give
  // 1234. Names of another shape are skipped and stay on disk.
  const std::string dir = ToUTF8(folder);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string_view prefix = cExportXmlPrefix;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::string_view rest = name.substr(prefix.size());
    std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      // The size is tested before another digit is added, so the number never exceeds 4194304 * 10
      // + 9 = 41943049, which fits a 32-bit pid_t however long the digit run is.
      if (c < '0' || c > '9' || pid > 4194304) {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    // Zero must not reach kill, where it means the caller's whole process group and not a single
    // process.
    if (!digits || pid <= 0) continue;
    // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves that
    // it is gone; EPERM, for one, means that it exists under another user, so its file is kept.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// A new, empty intermediate XML file for an export by this process.
String NewExportXmlFile() {
  // The clean-up and the new file use the same folder, so each HTML export first clears what dead
  // processes left there. The prefix, process number and dash built here must keep the shape that
  // RemoveExportLeftovers parses.
  const String folder = TFileInfo::GetUserTempFolder();
  RemoveExportLeftovers(folder);
  return TFileInfo::GetTemporaryFileName(FromUTF8(cExportXmlPrefix) + IntToStr(static_cast<int>(::getpid())) + u"-",
                                         folder);
}

}  // namespace

// The run history reads from the same archive object that the log file uses. That object is not
// replaced later, so the link made here holds whichever file is opened in it.
TZBApplicationRunLog::TZBApplicationRunLog(TRunLogHost host)
    : FHost(std::move(host)),
      FLogFile(std::make_shared<TZBLogArchive>()),
      FBuildHistory(std::make_shared<TZBBuildHistoryCollection>()) {
  FBuildHistory->SetLogArchive(FLogFile);
}

// Gives up the receiver before the archive is closed. An exception from the deletion is swallowed,
// since one that left a destructor would end the process.
TZBApplicationRunLog::~TZBApplicationRunLog() {
  FLogReceiver.reset();
  try {
    DeleteTemporaryLogFile();
  } catch (...) {
  }
  FLogFile->Close();
}

// A second call changes nothing: the receiver already made, and its link to the archive, are kept.
void TZBApplicationRunLog::MakeStandAlone() {
  if (FLogReceiver) return;
  FLogReceiver = std::make_shared<TZBLogReceiver>(FHost.ActionMessageChannel, FHost.DisableSaveLogtoArchive);
  FLogReceiver->SetArchive(FLogFile);
}

std::shared_ptr<IZBLogReceiver> TZBApplicationRunLog::GetLogReceiver() const { return FLogReceiver; }

// Works out the name beside the project first, then lets the configuration file move it to another
// folder. Only the folder part changes: a name "/work/app.log5" with the folder "/logs" gives
// "/logs/app.log5".
String TZBApplicationRunLog::GetLogFileName(const String& projectFileName, bool olderProjectFormat, bool useConfig,
                                            const std::function<String(const String&)>& expandFolder) {
  if (projectFileName.empty()) return String();
  String ext = olderProjectFormat ? u".log4" : u".log5";
  // The older cleaning rule wins only when a file of that name is already there; otherwise the
  // current rule names the log, whether or not that file exists.
  String name = SanitiseTextOld(projectFileName) + ext;
  if (!FileExists(name)) name = SanitiseText(projectFileName) + ext;
  String config = ChangeFileExt(projectFileName, u".qxlcfg");
  if (!useConfig || !FileExists(config)) return name;
  TMemIniFile ini(config);
  String machine = TWindowsUtils::MachineName();
  String user = TWindowsUtils::WindowsUserID();
  // Goes from the most specific entry to the most general. For machine M1 and user ann the order
  // is [M1] ann, [M1] default, [default] ann, [default] default, and the first folder that can be
  // made is taken.
  const std::pair<String, String> pairs[] = {
      {machine, user}, {machine, u"default"}, {u"default", user}, {u"default", u"default"}};
  for (const auto& [section, key] : pairs) {
    String folder = ini.ReadString(section, key, u"");
    // The folder is expanded first: only the folder it names is made, never one named after the
    // expression's text.
    if (!folder.empty() && expandFolder) folder = expandFolder(folder);
    // A folder that cannot be made counts as none: try the next pair.
    if (!folder.empty() && ForceDirectories(folder)) return IncludeTrailingPathDelimiter(folder) + ExtractFileName(name);
  }
  // Reached when no entry gave a usable folder: the log then stays beside the project.
  return name;
}

bool TZBApplicationRunLog::PreCheckProjectLogfile(const String& fileName, String& message) {
  message.clear();
  if (fileName.empty() || !FileExists(fileName)) return true;
  // The names are compared as text, so an archive opened under another spelling of the same path
  // is not closed here.
  if (FLogFile->GetIsOpen() && FLogFile->GetFileName() == fileName) FLogFile->Close();
  std::string path = ToUTF8(fileName);
  // Tested ahead of the open so that a file without write permission gets its own message instead
  // of the system's error text.
  if (::access(path.c_str(), W_OK) != 0) {
    message = u"Log file is read only: " + fileName;
    return false;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    message = FromUTF8(std::strerror(errno));
    return false;
  }
  // A probe and not a reservation: LOCK_NB makes it return at once, and the close that follows
  // drops the lock again. An flock lock belongs to one open of the file, so a lock held through
  // another open, even in this process, makes the probe fail.
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  if (!locked) {
    message = u"Log file is locked by another Taskelo instance";
    return false;
  }
  return true;
}

// The old archive is closed and any temporary log deleted before the new file is touched, so a
// failed open does not bring the previous log back.
void TZBApplicationRunLog::OpenLogFile(const String& fileName, const TDBProgressCallback& progressCallback) {
  if (FLogFile->GetIsOpen()) FLogFile->Close();
  DeleteTemporaryLogFile();
  // A file that does not exist yet counts as writable, so the archive is opened for writing.
  FLogIsReadOnly = FileExists(fileName) && ::access(ToUTF8(fileName).c_str(), W_OK) != 0;
  if (!FLogFile->Open(fileName, FLogIsReadOnly, progressCallback))
    throw Exception(u"Unable to read log file: " + FLogFile->GetErrorMessage());
}

void TZBApplicationRunLog::OpenNewTemporaryLogFile() {
  DeleteTemporaryLogFile();
  // A delete is done when it returns, and a failed open is not undone by waiting: the second
  // attempt, under a new name, follows at once.
  auto attempt = [this] {
    String guid = NewGUIDString();
    // Cuts the first and last characters off the GUID text, so "{AB-12}" becomes "AB-12" in the
    // file name.
    String name = IncludeTrailingPathDelimiter(TPathUtils::GetTemporaryPath()) + u"ZBTempLog-" +
                  guid.substr(1, guid.size() - 2) + u".tmp";
    DeleteFile(name);
    DeleteFile(ChangeFileExt(name, u".qx5lck"));
    // The name is recorded before the open, so whatever a failed attempt leaves on disk can still
    // be found and deleted by DeleteTemporaryLogFile.
    FTmpFile = SanitiseLogFileName(ChangeFileExt(name, u".log5"));
    return FLogFile->Open(FTmpFile, false, {});
  };
  if (attempt()) return;
  DeleteTemporaryLogFile();
  if (!attempt()) throw Exception(u"Unable to create temporary log file: " + FLogFile->GetErrorMessage());
}

// The archive is closed before its file and the ".qx5lck" file beside it are deleted. The name is
// forgotten even if the file has already gone, so a repeated call does nothing.
void TZBApplicationRunLog::DeleteTemporaryLogFile() {
  if (!FTmpFile.empty() && FileExists(FTmpFile)) {
    if (FLogFile->GetIsOpen()) FLogFile->Close();
    DeleteFile(FTmpFile);
    DeleteFile(ChangeFileExt(FTmpFile, u".qx5lck"));
  }
  FTmpFile.clear();
}

// The temporary file goes only after the save has returned. If SaveAs raises, FTmpFile still names
// the file, and a later DeleteTemporaryLogFile or the destructor removes it.
void TZBApplicationRunLog::MoveTo(const String& newLogFile) {
  String temp = FTmpFile;
  FLogFile->SaveAs(newLogFile, true);
  FTmpFile.clear();
  // When the new name equals the temporary one, deleting it would remove the log just saved.
  if (!temp.empty() && temp != newLogFile) {
    DeleteFile(temp);
    DeleteFile(ChangeFileExt(temp, u".qx5lck"));
  }
}

// Prefers the archive the receiver holds, which is where the run's events go, and falls back to
// the own one when there is no receiver or it has no archive.
IZBLogArchivePtr TZBApplicationRunLog::ExportArchive() const {
  if (FLogReceiver)
    if (auto a = FLogReceiver->GetArchive()) return a;
  return FLogFile;
}

bool TZBApplicationRunLog::WaitUntilWritten(std::chrono::milliseconds limit) {
  return !FLogReceiver || FLogReceiver->WaitUntilWritten(limit);
}

void TZBApplicationRunLog::RecordRunForExit(std::chrono::milliseconds writeLimit) {
  // The result is not looked at: the run is ended in the archive even when the wait ran out of
  // time.
  WaitUntilWritten(writeLimit);
  if (auto archive = Supports<TZBLogArchive>(FLogFile))
    archive->TerminateRunAtExit();
  else if (FLogFile)
    FLogFile->Receiver_TerminateBuildNOW();
}

bool TZBApplicationRunLog::RunWrittenCompletely() const {
  // Only TZBLogArchive keeps an error count, so an archive of another type is reported as
  // complete.
  auto archive = Supports<TZBLogArchive>(FLogFile);
  return !archive || archive->GetDBErrorCount() == 0;
}

// The ID comes from the newest run in the archive that exports read, so the caller must have
// waited for the receiver if it wants the run in progress to be covered.
String TZBApplicationRunLog::GetCurrentBuildID() {
  auto item = ExportArchive()->GetLatestBuildHistoryItem();
  if (!item) throw Exception(u"Unable to open current log.");
  return item->GetBuildID();
}

void TZBApplicationRunLog::WakeExportWaits() {
  if (FLogReceiver) FLogReceiver->WakeWaiters();
}

// Returns at once without a receiver, and the export then uses what the archive already holds.
void TZBApplicationRunLog::WaitForReceiver(const String& sourceID, const std::function<bool()>& stopRequested) {
  if (FLogReceiver) FLogReceiver->WaitForExportReadyOrStop(sourceID, stopRequested);
}

// The common end of all exports; its callers have done any waiting beforehand. The result is false
// for a stop, an unsupported format or an archive export that reports false, while a failed style
// sheet raises.
bool TZBApplicationRunLog::Export(TKind kind, IStringExpand* expander, const String& id, bool recursive,
                                  const String& fileName, TExportFormat format, TLogExportHTMLStyle style,
                                  TLogExportHtmlTheme theme, TZBLogExportOptions options,
                                  const TStringList* otherParams, const String& templateFile,
                                  const String& projectFileName, const String& logTitle,
                                  const std::function<bool()>& stopRequested) {
  auto archive = ExportArchive();
  String buildID = GetCurrentBuildID();
  // One place picks the archive call for the kind, so the direct formats and the XML pass of HTML
  // select the same data. The id is not used for a run, and recursive matters only for an action.
  auto exportAs = [&](TExportFormat f, String& out) {
    switch (kind) {
      case TKind::Run: return archive->ExportBuildLog(f, buildID, logTitle, projectFileName, out, options);
      case TKind::Target:
        return archive->ExportBuildLogTarget(f, buildID, logTitle, projectFileName, id, out, options);
      case TKind::Action:
        return archive->ExportBuildLogAction(f, buildID, logTitle, projectFileName, id, recursive, out, options);
    }
    return false;
  };
  if (format == efXML || format == efText) {
    // A copy, because the lambda takes the name by non-const reference and the parameter is const.
    String out = fileName;
    return exportAs(format, out);
  }
  if (format != efHTML) return false;
  String xml = NewExportXmlFile();
  // Set up as soon as the file exists, so each return and exception below removes it. It captures
  // xml by reference and deletes the name held at that moment.
  const auto removeXml = ScopeExit([&]() noexcept {
    if (!xml.empty()) DeleteFile(xml);
  });
  if (stopRequested && stopRequested()) return false;
  try {
    // Covers only the writing of the XML and has ended before the catch runs. The transformer is
    // handed stopRequested as an argument instead.
    const TExportStopScope stop(stopRequested);
    if (!exportAs(efXML, xml)) return false;
  } catch (const Exception&) {
    // Stopped: what was written of the XML is gone; anything else is the export's failure.
    if (stopRequested && stopRequested()) return false;
    throw;
  }
  auto transformer = CreateLogTransformer();
  if (transformer->Transform(expander, fileName, xml, efHTML, style, theme, options, otherParams, templateFile,
                             stopRequested))
    return true;
  // A stop is not the export's failure; a style sheet that fails is, and the reason goes with it.
  if (stopRequested && stopRequested()) return false;
  // Taken from the transformer before the raise; an empty reason is replaced by a fixed text so
  // the exception always says something.
  const String reason = transformer->GetLastError();
  throw ExportIOException(reason.empty() ? String(u"The style sheet failed") : reason);
}

bool TZBApplicationRunLog::ExportRun(const String& own, const String& parent, IStringExpand* expander,
                                     const String& fileName, TExportFormat format, TLogExportHTMLStyle style,
                                     TLogExportHtmlTheme theme, TZBLogExportOptions options,
                                     const TStringList* otherParams, const String& templateFile,
                                     const String& sourceID, bool waitForCompletion,
                                     const std::function<bool()>& stopRequested) {
  if (waitForCompletion) WaitForReceiver(sourceID, stopRequested);
  // From the root: the including project's name, and no title of our own.
  bool fromRoot = options.Contains(eoExportFromRoot) && !parent.empty();
  // With own "/w/sub.x" and parent "/w/main.x", an export from the root passes "/w/main.x" and an
  // empty title; otherwise it passes "/w/sub.x" and the title "sub.x".
  return Export(TKind::Run, expander, String(), true, fileName, format, style, theme, options, otherParams,
                templateFile, fromRoot ? parent : own, fromRoot ? String() : ExtractFileName(own), stopRequested);
}

bool TZBApplicationRunLog::ExportCurrentLog(IStringExpand* expander, const String& AFileName, TExportFormat format,
                                            TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                                            TZBLogExportOptions options, const TStringList* otherParams,
                                            const String& templateFile, const String& ASourceID,
                                            bool AWaitForCompletion, const std::function<bool()>& stopRequested) {
  // The host may leave either function unset, and calling an empty std::function throws, so an
  // unset one gives empty text. ExportRun reads an empty parent as having none.
  String own = FHost.ProjectFileName ? FHost.ProjectFileName() : String();
  String parent = FHost.ParentProjectFileName ? FHost.ParentProjectFileName() : String();
  return ExportRun(own, parent, expander, AFileName, format, style, theme, options, otherParams, templateFile,
                   ASourceID, AWaitForCompletion, stopRequested);
}

bool TZBApplicationRunLog::ExportTargetLog(IStringExpand* expander, const String& ATargetID, const String& AFileName,
                                           TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                                           TZBLogExportOptions options, const TStringList* otherParams,
                                           const String& templateFile, const String& ASourceID,
                                           const std::function<bool()>& stopRequested) {
  // There is no flag to skip the wait here, unlike in ExportCurrentLog.
  WaitForReceiver(ASourceID, stopRequested);
  String own = FHost.ProjectFileName ? FHost.ProjectFileName() : String();
  return Export(TKind::Target, expander, ATargetID, true, AFileName, format, style, theme, options, otherParams,
                templateFile, own, ExtractFileName(own));
}

bool TZBApplicationRunLog::ExportActionLog(IStringExpand* expander, const String& AActionID, bool ARecursive,
                                           const String& AFileName, TExportFormat format, TLogExportHTMLStyle style,
                                           TLogExportHtmlTheme theme, TZBLogExportOptions options,
                                           const TStringList* otherParams, const String& templateFile,
                                           const String& ASourceID, const std::function<bool()>& stopRequested) {
  WaitForReceiver(ASourceID, stopRequested);
  String own = FHost.ProjectFileName ? FHost.ProjectFileName() : String();
  // An action's export carries no title, while a target's uses the project's file name without its
  // folder.
  return Export(TKind::Action, expander, AActionID, ARecursive, AFileName, format, style, theme, options, otherParams,
                templateFile, own, String());
}

namespace {

// An instance without a parent gives empty text, the same sign for "no parent" that the host
// callbacks use.
String ParentFileName(IZBApplicationInstance& instance) {
  auto parent = instance.GetParent();
  return parent ? parent->GetProjectFileName() : String();
}

}  // namespace

bool TZBApplicationRunLog::ExportCurrentLog(IZBApplicationInstance& instance, IStringExpand* expander,
                                            const String& fileName, TExportFormat format, TLogExportHTMLStyle style,
                                            TLogExportHtmlTheme theme, TZBLogExportOptions options,
                                            const TStringList* otherParams, const String& templateFile,
                                            const String& sourceID, bool waitForCompletion,
                                            const std::function<bool()>& stopRequested) {
  // Takes both names from the calling instance and not from FHost, so a project run inside another
  // is exported under its own name unless the root is asked for.
  return ExportRun(instance.GetProjectFileName(), ParentFileName(instance), expander, fileName, format, style, theme,
                   options, otherParams, templateFile, sourceID, waitForCompletion, stopRequested);
}

bool TZBApplicationRunLog::ExportTargetLog(IZBApplicationInstance& instance, IStringExpand* expander,
                                           const String& targetID, const String& fileName, TExportFormat format,
                                           TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                                           TZBLogExportOptions options, const TStringList* otherParams,
                                           const String& templateFile, const String& sourceID,
                                           const std::function<bool()>& stopRequested) {
  WaitForReceiver(sourceID, stopRequested);
  String own = instance.GetProjectFileName();
  return Export(TKind::Target, expander, targetID, true, fileName, format, style, theme, options, otherParams,
                templateFile, own, ExtractFileName(own));
}

bool TZBApplicationRunLog::ExportActionLog(IZBApplicationInstance& instance, IStringExpand* expander,
                                           const String& actionID, bool recursive, const String& fileName,
                                           TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                                           TZBLogExportOptions options, const TStringList* otherParams,
                                           const String& templateFile, const String& sourceID,
                                           const std::function<bool()>& stopRequested) {
  WaitForReceiver(sourceID, stopRequested);
  return Export(TKind::Action, expander, actionID, recursive, fileName, format, style, theme, options, otherParams,
                templateFile, instance.GetProjectFileName(), String());
}

}  // namespace taskelo
