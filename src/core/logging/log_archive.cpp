/*
 * Serialises work on the run log database: each public operation takes a lock, runs a lambda on
 * the database object and turns a closed file into a neutral result. Reads go through Guarded and
 * the run's events through Write, and both share an error count that silences Write after a
 * database failure. Readers and exports of one run first look up its history item and then call
 * that item under the same lock. A run starts with Receiver_StartBuild and ends with
 * Receiver_EndBuild or one of the terminate calls, which release the threads in
 * WaitForBuildFinish. Opening, recovery and SaveAs all pass through InnerOpen, which closes the
 * current file first. The history collection at the end is a thin front that passes its calls to
 * whichever archive it holds.
 */
#include "core/logging/log_archive.h"

#include <filesystem>
#include <system_error>

#include "core/base/scope_exit.h"
#include "core/foundation/services/core_utils.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/path.h"
#include "core/logging/application_run_log_hooks.h"
#include "core/logging/archive_db.h"
#include "core/logging/log_text.h"
#include "core/logging/logging_utils.h"

namespace taskelo {

namespace {

// SQLite's side files of a database; they belong to it and move with it.
const char16_t* const cSideFileSuffixes[] = {u"-wal", u"-journal", u"-shm"};

// The run is over for anyone waiting on it, however the call that ends it returns.
auto EndRunOnExit(std::atomic<bool>& running, TEvent& runEnded) {
  // The flag is cleared before the event is set, because a woken waiter tests the flag again and
  // would go round its loop once more if it still read true. Both are captured by reference, so
  // they must outlive the returned guard.
  return ScopeExit([&running, &runEnded]() noexcept {
    running.store(false);
    runEnded.SetEvent();
  });
}

// Keeps a message on one line of the report. A CR LF pair counts as one break, so "a\r\nb" becomes
// "a b", while two separate line feeds leave two spaces.
String ReplaceLineBreaks(const String& text) {
  String s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      s += u' ';
    } else {
      s += c;
    }
  }
  return s;
}

}  // namespace

// Manual reset, and set from the start: no run goes on yet, so a wait returns at once, and a
// single SetEvent later releases all waiting threads.
TZBLogArchive::TZBLogArchive() : FEvent(true, true) {}

TZBLogArchive::~TZBLogArchive() { CloseDB(); }

// Closing with no file open is allowed and still sets the event. FIsOpen is cleared before that,
// so a waiter woken here leaves its loop even though FBuildRunning may still be true. Methods that
// already hold FLock call this, so the lock has to be re-entrant.
void TZBLogArchive::CloseDB() noexcept {
  std::lock_guard g(FLock);
  FLogArchiveDBImpl.reset();
  FIsOpen.store(false);
  FEvent.SetEvent();  // a wait for the run's end ends with the file
}

// Runs f under FLock for its whole length. With no open file f is not called and the caller gets
// the value-initialised result: 0, false or an empty pointer, and nothing for void. A database
// error is counted and passed on; from then on Write does nothing until the next run starts or a
// file is opened.
template <typename F>
auto TZBLogArchive::Guarded(F&& f) -> decltype(f()) {
  std::lock_guard g(FLock);
  if (!FLogArchiveDBImpl) return decltype(f())();
  try {
    return f();
  } catch (const EDBError&) {
    // Only a failure of the database stops the run's writes: an export that cannot create its
    // output file (a missing folder) says so to its caller and leaves the archive alone.
    ++FDBErrorCount;
    throw;
  }
}

// Runs one write of the current run, and unlike Guarded counts any exception, not just a database
// error. The first failure reaches the caller; later writes return silently. If a message fails,
// the count goes from 0 to 1 and the next message is dropped before f is called, so the file gets
// no rows after a gap.
template <typename F>
void TZBLogArchive::Write(F&& f) {
  std::lock_guard g(FLock);
  if (!FLogArchiveDBImpl || FDBErrorCount.load() != 0) return;
  try {
    f();
  } catch (...) {
    ++FDBErrorCount;
    throw;
  }
}

String TZBLogArchive::GetErrorMessage() {
  std::lock_guard g(FLock);
  return FErrorMessage;
}

// Answers after a close too, with the last name given to a successful or attempted open. It is
// empty before the first one.
String TZBLogArchive::GetFileName() {
  std::lock_guard g(FLock);
  return FLogArchiveDBImpl ? FLogArchiveDBImpl->FileName() : FFileName;
}

// Reads the atomic without FLock, so it answers at once while a long export or pack holds the
// lock.
bool TZBLogArchive::GetIsOpen() { return FIsOpen.load(); }

bool TZBLogArchive::InnerOpen(const String& AFileName, bool AReadOnly, const TDBProgressCallback& progressCallback) {
  TASKELO_ASSERT(!AFileName.empty(), u"AFileName is blank");
  CloseDB();
  // The former file is already closed here, so a refused name leaves the archive closed.
  if (!IsZBLogArchiveDB(AFileName)) {
    // Never delete a file that is not ours: refuse it.
    FErrorMessage = u"Unable to delete existing log file (not a Taskelo log file) : " + AFileName;
    return false;
  }
  // Set before the database object is built, because recovery takes the name of the damaged file
  // from FFileName when the constructor raises.
  FFileName = SanitiseLogFileName(AFileName);
  try {
    FLogArchiveDBImpl = std::make_unique<TZBLogArchiveDBImpl>(AFileName, AReadOnly, progressCallback);
  } catch (const EZBLogArchiveBroken& e) {
    FErrorMessage = e.Message();
    throw;
  } catch (const Exception& e) {
    FErrorMessage = e.Message();
    throw;
  }
  // Errors counted against an earlier file must not block writes to this one. A failed open
  // doesn't get here and leaves the count as it was.
  FDBErrorCount.store(0);
  FIsOpen.store(true);
  return true;
}

// Holds FLock through a recovery as well, so no other thread sees the archive closed between the
// rename and the reopen. True can therefore also mean that a damaged file was replaced by a fresh
// one and the old runs are in the renamed file.
bool TZBLogArchive::Open(const String& AFileName, bool AReadOnly, const TDBProgressCallback& progressCallback) {
  std::lock_guard g(FLock);
  try {
    return InnerOpen(AFileName, AReadOnly, progressCallback);
  } catch (const EZBLogArchiveBroken& e) {
    // Only a damaged file is renamed away and replaced.
    return RecoverFromBrokenLogFile(e);
  } catch (const Exception&) {
    // Locked by another process, or unreadable: the file stays as it is; the reason is in
    // GetErrorMessage.
    return false;
  }
}

// Collects the report line by line while it works, so a step that fails adds its reason and the
// report still goes out. The result is true when a file is open again at the end.
bool TZBLogArchive::RecoverFromBrokenLogFile(const Exception& EDBError) {
  String stack = GetStackTrace(true, true, true);
  std::vector<String> lines;
  bool result = false;
  {
    std::lock_guard g(FLock);
    try {
      lines.push_back(u"An error occurred while running : " + ReplaceLineBreaks(EDBError.Message()));
      lines.push_back(u"The log file " + ExtractFileName(FFileName) + u" is corrupt.");
      lines.push_back(u"Stack trace :" + cLogCRLF + stack);
      // The connection has to be gone before the file and its side files are renamed.
      CloseDB();
      String ext = ExtractFileExt(FFileName);
      String renamed;
      // Takes the first free number: run.log5 becomes run.1.log5, or run.2.log5 if that exists.
      // The original extension stays last, so the renamed file still passes the extension check of
      // an open.
      for (int n = 1;; ++n) {
        renamed = ChangeFileExt(FFileName, u"." + IntToStr(n) + ext);
        if (!FileExists(renamed)) break;
      }
      lines.push_back(u"The corrupt log file will be renamed to " + renamed);
      if (!RenameFile(FFileName, renamed)) {
        lines.push_back(u"Failed to rename log file : " + SysErrorMessage(errno));
      } else {
        // SQLite finds side files by the database's full name, so run.log5-wal must become
        // run.1.log5-wal. Left behind, it would sit beside the fresh database as if it belonged to
        // it, and the renamed file would lose the changes held there.
        for (const char16_t* suffix : cSideFileSuffixes) {
          String side = FFileName + suffix;
          if (FileExists(side)) RenameFile(side, renamed + suffix);
        }
      }
      // Cleared so that any text found after the reopen comes from the reopen itself.
      FErrorMessage.clear();
      try {
        // Calls InnerOpen and not Open, so a file that is still damaged, for instance after a
        // failed rename, ends in false and doesn't start another recovery.
        result = InnerOpen(FFileName, false, {});
      } catch (const Exception&) {
        result = false;
      }
      if (!FErrorMessage.empty()) lines.push_back(u"Failed to reopen log file : " + FErrorMessage);
      lines.push_back(String(u"Please email the renamed log file, along with a description of the error, to ") +
                      cSupportAddress);
    } catch (const Exception& e) {
      lines.push_back(e.Message());
    }
  }
  String report;
  // The break goes between lines: none before the first and none after the last.
  for (std::size_t i = 0; i < lines.size(); ++i) report += (i ? cLogCRLF : String()) + lines[i];
  try {
    ReportGlobalError(report);
  } catch (...) {
    // No host reporter installed: keep the report in the bug report file instead.
    WriteBugReportFile(report);
  }
  return result;
}

void TZBLogArchive::Close() { CloseDB(); }

// Does nothing when no file is open.
void TZBLogArchive::Clear() {
  Guarded([&] { FLogArchiveDBImpl->DeleteAllData(); });
}

// Copies the log to a new name and carries on in the copy. Any failure after the close raises,
// once an attempt has been made to reopen the former file.
bool TZBLogArchive::SaveAs(const String& AFileName, bool bOverwriteExisting) {
  std::lock_guard g(FLock);
  // Read while the file is still open, as it is both the source of the copy and the name to fall
  // back to.
  String cur = GetFileName();
  // Refused before anything is closed, so the run keeps its file.
  if (FBuildRunning.load()) throw Exception(u"Can't close log file while running");
  // The copy below takes the main file without its side files. SQLite normally folds the WAL into
  // the database when the last connection closes, so the close comes first.
  CloseDB();
  String target = SanitiseLogFileName(AFileName);
  try {
    if (target != cur) {
      if (!FileExists(cur)) throw Exception(u"Error : Original log file " + cur + u" not found.");
      std::error_code ec;
      namespace fs = std::filesystem;
      // Without the overwrite option an existing target is reported through ec, so it raises below
      // and is left untouched.
      fs::copy_file(fs::path(ToUTF8(cur)), fs::path(ToUTF8(target)),
                    bOverwriteExisting ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
      if (ec) throw Exception(u"Error saving log file as : " + AFileName + cLogCRLF + FromUTF8(ec.message()));
      if (!FileExists(target)) throw Exception(u"Error saving log file as : " + AFileName + u". File not copied.");
    }
    // The same name reopens the file it closed.
    bool opened = false;
    // A refused name returns false and a database failure raises. Both end in the one exception
    // below, with the reason taken from FErrorMessage.
    try {
      opened = InnerOpen(target, false, {});
    } catch (const Exception&) {
      opened = false;
    }
    if (!opened) throw Exception(u"Error opening new log file " + AFileName + u" : " + FErrorMessage);
  } catch (...) {
    // A failure to reopen the former file is swallowed, so the caller gets the exception that made
    // the save fail. The archive is then closed.
    try {
      if (!cur.empty()) InnerOpen(cur, false, {});
    } catch (...) {
    }
    throw;
  }
  FFileName = target;
  return true;
}

// 0 stands for a closed archive as well as for one without runs; GetIsOpen tells them apart.
int TZBLogArchive::GetLogCount() {
  return Guarded([&] { return FLogArchiveDBImpl->GetBuildCount(); });
}

int TZBLogArchive::GetActionCountOfLastGoodBuild() {
  return Guarded([&] { return FLogArchiveDBImpl->GetActionCountOfLastGoodBuild(); });
}

void TZBLogArchive::PackLogfile(const TDBProgressCallback& progressCallback) {
  Guarded([&] { FLogArchiveDBImpl->PackLogfile(progressCallback); });
}

IZBBuildHistoryItemPtr TZBLogArchive::GetLatestBuildHistoryItem() {
  return Guarded([&] { return FLogArchiveDBImpl->GetLatestBuildHistoryItem(); });
}

void TZBLogArchive::DeleteBuildLog(const String& BuildID) {
  Guarded([&] { FLogArchiveDBImpl->DeleteBuildLog(BuildID); });
}

// On a closed archive both counts keep the values the caller passed in, so set them before the
// call.
void TZBLogArchive::GetBuildSuccessRatio(int& GoodBuilds, int& BadBuilds, TDateTime AFromDate, TDateTime AToDate) {
  Guarded([&] { FLogArchiveDBImpl->GetBuildSuccessRatio(GoodBuilds, BadBuilds, AFromDate, AToDate); });
}

TStatsListPtr TZBLogArchive::GetBuildHistoryStats(TBuildStatsType AStatsType, bool AShowSuccess, bool AShowFail,
                                                  TDateTime AFromDate, TDateTime AToDate) {
  return Guarded([&] {
    return FLogArchiveDBImpl->GetBuildHistoryStats(AStatsType, AShowSuccess, AShowFail, AFromDate, AToDate);
  });
}

// Passes on what the lookup raises, and counts it if it is a database error, unlike the readers
// below, which treat a failed lookup as no item.
IZBBuildHistoryItemPtr TZBLogArchive::GetBuildHistoryItemByID(const String& BuildID) {
  return Guarded([&] { return FLogArchiveDBImpl->GetBuildLogByBuildID(BuildID); });
}

// After a database failure the list is left untouched, without waiting for FLock. The same goes
// for a closed archive.
void TZBLogArchive::GetBuildHistoryIDs(bool getDeletedBuilds, TStringList& sl, bool ByDateDesc) {
  if (FDBErrorCount.load() != 0) return;
  Guarded([&] { FLogArchiveDBImpl->GetBuildIDs(getDeletedBuilds, sl, ByDateDesc, true); });
}

// Call it from within Guarded, which holds FLock and has checked that the database object exists.
// The returned pointer is borrowed from holder, so holder must live as long as it is used. A
// lookup that raises gives null and is not added to the error count, since the exception ends
// here.
IZBBuildHistoryItemPrivate* TZBLogArchive::ItemOf(const String& BuildID, IZBBuildHistoryItemPtr& holder) {
  try {
    holder = FLogArchiveDBImpl->GetBuildLogByBuildID(BuildID);
  } catch (const Exception&) {
    holder = nullptr;
  }
  return dynamic_cast<IZBBuildHistoryItemPrivate*>(holder.get());
}

// Expects a parameter spelled BuildID in the calling method. A run that can't be loaded gives an
// empty pointer, the same answer as a closed archive.
#define TASKELO_ITEM_READER(Result, Call)               \
  Guarded([&]() -> Result {                             \
    IZBBuildHistoryItemPtr holder;                      \
    IZBBuildHistoryItemPrivate* item = ItemOf(BuildID, holder); \
    return item ? item->Call : Result();                \
  })

IZBLogItemCollectionPtr TZBLogArchive::FindActionsWithDescription(const String& BuildID, const String& searchText) {
  return TASKELO_ITEM_READER(IZBLogItemCollectionPtr, FindActionsWithDescription(searchText));
}
IZBLogItemCollectionPtr TZBLogArchive::GetLogItems(const String& BuildID, int ParentLogID, bool IncludeHidden) {
  return TASKELO_ITEM_READER(IZBLogItemCollectionPtr, GetLogItems(ParentLogID, IncludeHidden));
}
IZBLogMessagesCollectionPtr TZBLogArchive::GetMessagesForLogItem(const String& BuildID, int LogID) {
  return TASKELO_ITEM_READER(IZBLogMessagesCollectionPtr, GetMessagesForLogItem(LogID));
}
IZBLogItemCollectionPtr TZBLogArchive::GetIgnoredActionsInError(const String& BuildID) {
  return TASKELO_ITEM_READER(IZBLogItemCollectionPtr, GetIgnoredActionsInError());
}
IZBLogItemCollectionPtr TZBLogArchive::GetActionsInError(const String& BuildID, int ALimit) {
  return TASKELO_ITEM_READER(IZBLogItemCollectionPtr, GetActionsInError(ALimit));
}
IZBLogItemCollectionPtr TZBLogArchive::GetLastErrorAction(const String& BuildID) {
  return TASKELO_ITEM_READER(IZBLogItemCollectionPtr, GetLastErrorAction());
}
IZBLogItemCollectionPtr TZBLogArchive::GetLogsForAction(const String& BuildID, const String& ActionID) {
  return TASKELO_ITEM_READER(IZBLogItemCollectionPtr, GetLogsForAction(ActionID));
}
IZBLogItemPtr TZBLogArchive::GetLogEntry(const String& BuildID, int ActionLogID) {
  return TASKELO_ITEM_READER(IZBLogItemPtr, GetLogItem(ActionLogID));
}

#undef TASKELO_ITEM_READER

// Differs from the readers in raising when the run can't be loaded, so a failed export isn't taken
// for an empty one. A closed archive still returns false without an exception. The parameter is
// spelled buildID here.
#define TASKELO_ITEM_EXPORT(Call)                                                                          \
  Guarded([&]() -> bool {                                                                                  \
    IZBBuildHistoryItemPtr holder;                                                                         \
    IZBBuildHistoryItemPrivate* item = ItemOf(buildID, holder);                                            \
    if (!item)                                                                                             \
      throw Exception(u"Unabled to retrieve log for buildid [" + buildID + u"] - log file may be corrupted"); \
    return item->Call;                                                                                     \
  })

bool TZBLogArchive::ExportBuildLog(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                   const String& projectFileName, String& outputFileName,
                                   TZBLogExportOptions options) {
  return TASKELO_ITEM_EXPORT(
      ExportBuildLog(exportFormat, buildID, logTitle, projectFileName, outputFileName, options));
}

bool TZBLogArchive::ExportBuildLogTarget(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                         const String& projectFileName, const String& targetName,
                                         String& outputFileName, TZBLogExportOptions options) {
  return TASKELO_ITEM_EXPORT(
      ExportBuildLogTarget(exportFormat, buildID, logTitle, projectFileName, targetName, outputFileName, options));
}

bool TZBLogArchive::ExportBuildLogAction(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                         const String& projectFileName, const String& actionID, bool recurse,
                                         String& outputFileName, TZBLogExportOptions options) {
  return TASKELO_ITEM_EXPORT(ExportBuildLogAction(exportFormat, buildID, logTitle, projectFileName, actionID, recurse,
                                                  outputFileName, options));
}

#undef TASKELO_ITEM_EXPORT

void TZBLogArchive::WaitForBuildFinish() {
  while (FBuildRunning.load() && FIsOpen.load()) FEvent.WaitFor(INFINITE);
}

// --- the write path ---

void TZBLogArchive::Receiver_StartBuild(const String& MessageText, TDateTime ADateTime, bool isRestart,
                                        const String& AServerProjectID, bool isAutoStart, const String& AStartedBy) {
  std::lock_guard g(FLock);
  // Gives a new run its writes back after a failure in the one before.
  FDBErrorCount.store(0);
  // Marks the run as going on even if the write below raises, so the call that ends it has
  // something to end. The event is reset before the flag is set: a waiter that sees the flag must
  // find the event unset, or it would spin. The guard is destroyed before g, so this happens under
  // FLock.
  const auto running = ScopeExit([this]() noexcept {
    FEvent.ResetEvent();
    FBuildRunning.store(true);
  });
  Write([&] {
    FLogArchiveDBImpl->Receiver_StartBuild(MessageText, ADateTime, isRestart, AServerProjectID, isAutoStart,
                                           AStartedBy);
  });
}

void TZBLogArchive::Receiver_EndBuild(bool BuildResult, TDateTime ADateTime, bool AIsStopped,
                                      const String& AActionIDInError, int AActionIDInErrorInst) {
  // Declared first and so destroyed last: waiters are released after the run's end has been
  // written and FLock let go, or when that write raises.
  const auto end = EndRunOnExit(FBuildRunning, FEvent);
  {
    std::lock_guard g(FLock);
    if (FLogArchiveDBImpl && FDBErrorCount.load() != 0) {
      // The run's writes stopped at a failure: keep what was written before it. The run is over
      // all the same: an export no longer shows it running.
      try {
        // Called directly because Write refuses everything while the error count is not 0. A
        // failing commit is ignored, as the failure that stopped the run has already been passed
        // on.
        FLogArchiveDBImpl->Receiver_CommitLog();
      } catch (const Exception&) {
      }
      const TLogDatabasePtr& db = FLogArchiveDBImpl->Database();
      // History items read through this shared wrapper without FLock, so its own lock is needed
      // too. The order is FLock first, then the wrapper's lock; taking them the other way round
      // elsewhere could deadlock.
      TLogDBGuard dg(db->Lock());
      db->SetRunInProgress(String());
      return;
    }
  }
  Write([&] {
    // The limit is read at the end of the run, so a change made while it was going on already
    // applies. SetMaxEntries stores 1 for zero or less.
    FLogArchiveDBImpl->Receiver_EndBuild(BuildResult, ADateTime, FMaxEntries.load(), AIsStopped, AActionIDInError,
                                         AActionIDInErrorInst);
  });
}

void TZBLogArchive::Receiver_TerminateBuildNOW() {
  // The run is over in the file and for anyone waiting on it.
  const auto end = EndRunOnExit(FBuildRunning, FEvent);
  // After an earlier failure Write skips this, but the guard above still ends the run for its
  // waiters.
  Write([&] { FLogArchiveDBImpl->Receiver_TerminateBuildNOW(); });
}

void TZBLogArchive::TerminateRunAtExit() {
  const auto end = EndRunOnExit(FBuildRunning, FEvent);
  Write([&] { FLogArchiveDBImpl->Receiver_TerminateBuildNOW(false); });
}

// This and the receivers down to Receiver_SetActionLogTitle hand their arguments on unchanged.
// Each can raise at the first failure of a run and is silently skipped after it, so a caller can't
// take a normal return as proof that a row was written.
void TZBLogArchive::Receiver_SetLogTitle(const String& MessageText) {
  Write([&] { FLogArchiveDBImpl->Receiver_SetLogTitle(MessageText); });
}

void TZBLogArchive::Receiver_StartActionList(const String& ActionListID, const String& ParentActionID,
                                             const String& MessageText, int AInstance, int AParentInstance,
                                             TDateTime ADateTime) {
  // Write calls the lambda before it returns, so capturing the parameters by reference is enough.
  // That would no longer hold if writes were queued.
  Write([&] {
    FLogArchiveDBImpl->Receiver_StartActionList(ActionListID, ParentActionID, MessageText, AInstance, AParentInstance,
                                                ADateTime);
  });
}

void TZBLogArchive::Receiver_LogTargetMessage(const String& AParentActionID, int AParentInstance, TStatusTag ATag,
                                              const String& AMessageText) {
  Write([&] { FLogArchiveDBImpl->Receiver_LogTargetMessage(AParentActionID, AParentInstance, ATag, AMessageText); });
}

void TZBLogArchive::Receiver_EndActionList(const String& ActionListID, int AActionListInstance, TDateTime ADateTime,
                                           bool AResult) {
  Write([&] { FLogArchiveDBImpl->Receiver_EndActionList(ActionListID, AActionListInstance, ADateTime, AResult); });
}

void TZBLogArchive::Receiver_StartAction(const String& AActionID, const String& AOriginalActionID,
                                         const String& AParentActionID, const String& AActionListID,
                                         const String& AActionName, const String& AActionType,
                                         const String& AMessageText, int AInstance, int AParentInstance,
                                         int AActionListInstance, TZBActionStatus AActionStatus, TDateTime ADateTime,
                                         bool AHidden) {
  Write([&] {
    FLogArchiveDBImpl->Receiver_StartAction(AActionID, AOriginalActionID, AParentActionID, AActionListID, AActionName,
                                            AActionType, AMessageText, AInstance, AParentInstance, AActionListInstance,
                                            AActionStatus, ADateTime, AHidden);
  });
}

void TZBLogArchive::Receiver_EndAction(const String& AActionID, const String& AActionListID, int AInstance,
                                       int AActionListInstance, bool AActionResult, TZBActionStatus AActionStatus,
                                       TDateTime ADateTime, bool bIsGroup) {
  Write([&] {
    FLogArchiveDBImpl->Receiver_EndAction(AActionID, AActionListID, AInstance, AActionListInstance, AActionResult,
                                          AActionStatus, ADateTime, bIsGroup);
  });
}

void TZBLogArchive::Receiver_ActionChildrenDone(const String& AActionListID, int AActionListInstance,
                                                const String& AActionID, int AInstance, bool AHasChildErrors) {
  Write([&] {
    FLogArchiveDBImpl->Receiver_ActionChildrenDone(AActionListID, AActionListInstance, AActionID, AInstance,
                                                   AHasChildErrors);
  });
}

void TZBLogArchive::Receiver_LogMessage(const String& AActionID, int AInstance, const String& AMessageText,
                                        TStatusTag ATag, TDateTime ADateTime) {
  Write([&] { FLogArchiveDBImpl->Receiver_LogMessage(AActionID, AInstance, AMessageText, ATag, ADateTime); });
}

void TZBLogArchive::Receiver_StartMessageGroup(const String& AActionID, int AInstance, const String& AGroupName,
                                               TMessageGroupType AGroupType, TStatusTag ATag) {
  Write([&] { FLogArchiveDBImpl->Receiver_StartMessageGroup(AActionID, AInstance, AGroupName, AGroupType, ATag); });
}

void TZBLogArchive::Receiver_EndMessageGroup(const String& AActionID, int AInstance, TStatusTag ATag) {
  Write([&] { FLogArchiveDBImpl->Receiver_EndMessageGroup(AActionID, AInstance, ATag); });
}

void TZBLogArchive::Receiver_CommitLog() {
  // Does nothing once a write has failed; what was written before that is committed by
  // Receiver_EndBuild.
  Write([&] { FLogArchiveDBImpl->Receiver_CommitLog(); });
}

void TZBLogArchive::Receiver_SetActionLogTitle(const String& AActionID, int AInstance, const String& AMessage) {
  Write([&] { FLogArchiveDBImpl->Receiver_SetActionLogTitle(AActionID, AInstance, AMessage); });
}

// --- the run history collection ---

IZBLogArchivePtr TZBBuildHistoryCollection::GetLogArchive() {
  // Hands out a counted pointer and lets the mutex go before the archive is used. A long archive
  // call thus doesn't block SetLogArchive, and the archive stays alive until the call ends even if
  // it is replaced meanwhile.
  std::lock_guard g(FMutex);
  return FLogArchive;
}

// The former archive is released, not closed: it stays open for others that hold it, and its
// destructor closes the file when the last reference goes.
void TZBBuildHistoryCollection::SetLogArchive(const IZBLogArchivePtr& value) {
  std::lock_guard g(FMutex);
  FLogArchive = value;
}

void TZBBuildHistoryCollection::DeleteBuildLog(const String& BuildLogID) {
  if (auto a = GetLogArchive()) a->DeleteBuildLog(BuildLogID);
}

// 0 without an archive, as for a closed one.
int TZBBuildHistoryCollection::GetCount() {
  auto a = GetLogArchive();
  return a ? a->GetLogCount() : 0;
}

IZBBuildHistoryItemPtr TZBBuildHistoryCollection::GetBuildHistoryItemByID(const String& index) {
  auto a = GetLogArchive();
  return a ? a->GetBuildHistoryItemByID(index) : nullptr;
}

// Deletes the data in the archive's file, not just this object's view of it; without an archive it
// does nothing.
void TZBBuildHistoryCollection::ClearHistory() {
  if (auto a = GetLogArchive()) a->Clear();
}

void RegisterLogArchiveTypes() {
  // Each request makes a separate archive with its own lock and file, so code that is to work on
  // the same log must share one pointer and not ask for the type again.
  TCoreIoCRegister::RegisterType<IZBLogArchive, TZBLogArchive>(false);
  TCoreIoCRegister::RegisterType<IZBBuildHistoryCollection, TZBBuildHistoryCollection>(false);
  // Application instances keep their runs in the archive from now on.
  InstallApplicationRunLogHooks();
}

}  // namespace taskelo
