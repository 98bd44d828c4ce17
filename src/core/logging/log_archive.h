// The log archive the rest of the system holds: the project's run log file behind one lock.
// It forwards every operation to the archive database object, keeps at most MaxEntries runs,
// stops writing a run after a database failure, recovers from a damaged file by renaming it
// (with its side files) and starting a fresh one, and lets callers wait for a run to end.
//
// What stays true:
// - All access to the open file goes through FLock, so the receiver's writer thread and
//   readers on other threads never use the database object at the same time.
// - Only a damaged file is renamed away: a file held by another process, or unreadable for
//   any other reason, is left where it is and the open fails with the reason.
// - A name without the ".log5"/".log4" extension is refused; no file is ever deleted by Open.
// - The running flag is cleared and the run-end event set on every way a run ends, the
//   termination included, so WaitForBuildFinish always returns.
#pragma once

#include <atomic>
#include <memory>

#include "core/base/sync.h"
#include "core/base/weak_reference.h"
#include "core/logging/logging_interfaces.h"

namespace taskelo {

class TZBLogArchiveDBImpl;

class TZBLogArchive : public TInterfacedObject, public virtual IZBLogArchive {
 public:
  TZBLogArchive();
  ~TZBLogArchive() override;

  String GetErrorMessage() override;
  String GetFileName() override;
  int GetLogCount() override;
  int GetMaxEntries() override { return FMaxEntries.load(); }
  void SetMaxEntries(int value) override { FMaxEntries.store(value <= 0 ? 1 : value); }
  bool Open(const String& AFileName, bool AReadOnly, const TDBProgressCallback& progressCallback) override;
  void Close() override;
  void Clear() override;
  bool SaveAs(const String& AFileName, bool bOverwriteExisting) override;
  bool GetIsOpen() override;
  int GetActionCountOfLastGoodBuild() override;
  void PackLogfile(const TDBProgressCallback& progressCallback) override;
  bool RecoverFromBrokenLogFile(const Exception& EDBError) override;
  IZBLogItemCollectionPtr FindActionsWithDescription(const String& buildID, const String& searchText) override;
  void WaitForBuildFinish() override;
  void GetBuildHistoryIDs(bool getDeletedBuilds, TStringList& sl, bool ByDateDesc) override;
  IZBBuildHistoryItemPtr GetBuildHistoryItemByID(const String& BuildID) override;
  bool ExportBuildLog(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                      const String& projectFileName, String& outputFileName, TZBLogExportOptions options) override;
  bool ExportBuildLogTarget(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                            const String& projectFileName, const String& targetName, String& outputFileName,
                            TZBLogExportOptions options) override;
  bool ExportBuildLogAction(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                            const String& projectFileName, const String& actionID, bool recurse,
                            String& outputFileName, TZBLogExportOptions options) override;
  IZBBuildHistoryItemPtr GetLatestBuildHistoryItem() override;
  void DeleteBuildLog(const String& BuildID) override;
  IZBLogItemCollectionPtr GetLogItems(const String& BuildID, int ParentLogID, bool IncludeHidden) override;
  IZBLogMessagesCollectionPtr GetMessagesForLogItem(const String& BuildID, int LogID) override;
  IZBLogItemCollectionPtr GetIgnoredActionsInError(const String& BuildID) override;
  IZBLogItemCollectionPtr GetActionsInError(const String& BuildID, int ALimit) override;
  IZBLogItemCollectionPtr GetLastErrorAction(const String& BuildID) override;
  IZBLogItemCollectionPtr GetLogsForAction(const String& BuildID, const String& ActionID) override;
  IZBLogItemPtr GetLogEntry(const String& BuildID, int ActionLogID) override;
  void GetBuildSuccessRatio(int& GoodBuilds, int& BadBuilds, TDateTime AFromDate, TDateTime AToDate) override;
  TStatsListPtr GetBuildHistoryStats(TBuildStatsType AStatsType, bool AShowSuccess, bool AShowFail,
                                     TDateTime AFromDate, TDateTime AToDate) override;

  void Receiver_StartBuild(const String& MessageText, TDateTime ADateTime, bool isRestart,
                           const String& AServerProjectID, bool isAutoStart, const String& AStartedBy) override;
  void Receiver_EndBuild(bool BuildResult, TDateTime ADateTime, bool AIsStopped, const String& AActionIDInError,
                         int AActionIDInErrorInst) override;
  void Receiver_SetLogTitle(const String& MessageText) override;
  void Receiver_StartActionList(const String& ActionListID, const String& ParentActionID, const String& MessageText,
                                int AInstance, int AParentInstance, TDateTime ADateTime) override;
  void Receiver_LogTargetMessage(const String& AParentActionID, int AParentInstance, TStatusTag ATag,
                                 const String& AMessageText) override;
  void Receiver_EndActionList(const String& ActionListID, int AActionListInstance, TDateTime ADateTime,
                              bool AResult) override;
  void Receiver_StartAction(const String& AActionID, const String& AOriginalActionID, const String& AParentActionID,
                            const String& AActionListID, const String& AActionName, const String& AActionType,
                            const String& AMessageText, int AInstance, int AParentInstance, int AActionListInstance,
                            TZBActionStatus AActionStatus, TDateTime ADateTime, bool AHidden) override;
  void Receiver_EndAction(const String& AActionID, const String& AActionListID, int AInstance, int AActionListInstance,
                          bool AActionResult, TZBActionStatus AActionStatus, TDateTime ADateTime,
                          bool bIsGroup) override;
  void Receiver_ActionChildrenDone(const String& AActionListID, int AActionListInstance, const String& AActionID,
                                   int AInstance, bool AHasChildErrors) override;
  void Receiver_LogMessage(const String& AActionID, int AInstance, const String& AMessageText, TStatusTag ATag,
                           TDateTime ADateTime) override;
  void Receiver_StartMessageGroup(const String& AActionID, int AInstance, const String& AGroupName,
                                  TMessageGroupType AGroupType, TStatusTag ATag) override;
  void Receiver_EndMessageGroup(const String& AActionID, int AInstance, TStatusTag ATag) override;
  void Receiver_CommitLog() override;
  void Receiver_SetActionLogTitle(const String& AActionID, int AInstance, const String& AMessage) override;
  void Receiver_TerminateBuildNOW() override;
  // The same for a process that ends at once: the run's end is committed to the WAL file and not
  // copied into the database file (a checkpoint syncs the file, which under a heavy disk load
  // takes seconds, and a process's end waits for a sync under way). The next open takes it in.
  void TerminateRunAtExit();

  // Running state, for the receiver and tests.
  bool GetBuildRunning() const noexcept { return FBuildRunning.load(); }
  int GetDBErrorCount() const noexcept { return FDBErrorCount.load(); }
  // The support address named at the end of a recovery report.
  static constexpr const char16_t* cSupportAddress = u"support@taskelo.example";

 private:
  // Opens the file (closing an open one); false with FErrorMessage for a wrong extension; raises
  // the database's failure after recording it. Caller holds FLock.
  bool InnerOpen(const String& AFileName, bool AReadOnly, const TDBProgressCallback& progressCallback);
  void CloseDB() noexcept;
  IZBBuildHistoryItemPrivate* ItemOf(const String& BuildID, IZBBuildHistoryItemPtr& holder);
  template <typename F>
  auto Guarded(F&& f) -> decltype(f());
  template <typename F>
  void Write(F&& f);

  TCriticalSection FLock;
  // Guarded by FLock.
  String FFileName;
  String FErrorMessage;
  std::unique_ptr<TZBLogArchiveDBImpl> FLogArchiveDBImpl;
  // Read without FLock by WaitForBuildFinish and the accessors.
  std::atomic<int> FMaxEntries{25};
  std::atomic<bool> FBuildRunning{false};
  std::atomic<bool> FIsOpen{false};
  std::atomic<int> FDBErrorCount{0};
  TEvent FEvent;  // manual reset: set while no run goes on, or once the file is closed
};

class TZBBuildHistoryCollection : public TInterfacedObject, public virtual IZBBuildHistoryCollection {
 public:
  IZBLogArchivePtr GetLogArchive() override;
  void SetLogArchive(const IZBLogArchivePtr& value) override;
  void DeleteBuildLog(const String& BuildLogID) override;
  int GetCount() override;
  IZBBuildHistoryItemPtr GetBuildHistoryItemByID(const String& index) override;
  void ClearHistory() override;

 private:
  std::mutex FMutex;
  IZBLogArchivePtr FLogArchive;  // guarded by FMutex
};

// Registers TZBLogArchive for IZBLogArchive and TZBBuildHistoryCollection for
// IZBBuildHistoryCollection (new object per request), and plugs the run log into the
// application instance.
void RegisterLogArchiveTypes();

}  // namespace taskelo
