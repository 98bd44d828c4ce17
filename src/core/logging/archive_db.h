// One open log archive file: opening (creating and upgrading), the write path that turns the
// receiver's run events into rows, messages and summaries, and the queries and maintenance
// (run list, history items, statistics, deleting, keeping the newest runs, packing).
//
// What stays true:
// - The writes of a run are batched into transactions: a commit at most every 2000 ms (on a
//   steady clock) while writes arrive, and one at the run's end. A crash loses at most the
//   writes since the last commit; every committed run stays readable.
// - Every value reaches SQL bound as a parameter; titles are stored as they were sent.
// - Identifiers are stored as upper-case braced GUID text; dates as TDateTime reals.
// - Not for concurrent use by itself: the archive calls it under its own lock, and every
//   operation also holds the shared database wrapper's lock (history items read through it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/logging/history_item.h"
#include "core/logging/log_database.h"
#include "core/logging/logging_interfaces.h"

namespace taskelo {

// The file is damaged: not a database, corrupt, a layout that cannot be read or upgraded, or a
// schema holding what no run log makes (ForeignArchiveObjects). Only this failure of an open
// calls for renaming the file (kept whole) and starting a fresh one; a file that is merely
// locked or unreadable is left alone.
TASKELO_DECLARE_EXCEPTION(EZBLogArchiveBroken, Exception);

// The objects of an archive's schema that the archive does not make, each named with its kind
// ("trigger \"t\" on \"p\""): every trigger and view, a table other than the archive's own
// (named after the file, or after the name it was copied from) and its engine's catalogues, an
// index over anything but plain columns of those tables, and a table of the archive's that
// carries code run on every row written (a CHECK constraint, a generated column, a computed
// default) or a foreign key. One read of sqlite_master; empty for a file the archive made.
std::vector<String> ForeignArchiveObjects(TDBDatabase& db, const String& table);

// The LogIDs of rows written in the current run, per action ID (as NormaliseLogID stores it);
// only the last instance of each ID is kept. GUIDs, nearly every ID, are kept by value in an
// open-addressing table: a lookup or an addition neither copies nor hashes text and allocates
// nothing but the table's growth.
class TLogIdCache {
 public:
  void Add(const TLogIDRef& ActionID, int InstanceID, std::int64_t LogID);
  // The LogID when the entry's instance is InstanceID, else -1.
  std::int64_t TestCache(const TLogIDRef& ActionID, int InstanceID) const;
  void Clear();
  // Changes at every Add and Clear: an answer of TestCache holds while this stays the same.
  std::uint64_t Version() const noexcept { return FVersion; }

 private:
  struct TCacheEntry {
    int InstanceID;
    std::int64_t LogID;
  };
  struct TSlot {
    std::uint64_t High = 0, Low = 0;
    TCacheEntry Entry{0, -1};
    bool Used = false;
  };
  const TSlot* FindSlot(std::uint64_t high, std::uint64_t low) const noexcept;
  std::vector<TSlot> FSlots;  // a power of two in size, at most half used
  std::size_t FUsed = 0;
  std::unordered_map<String, TCacheEntry> FTexts;  // IDs that are not GUIDs
  std::uint64_t FVersion = 0;
};

// Milliseconds on a steady clock; tests install their own.
using TLogClock = std::function<std::uint64_t()>;

class TZBLogArchiveDBImpl {
 public:
  static constexpr std::uint64_t cCommitIntervalMs = 2000;

  // Opens the archive, creating a missing file and upgrading an older layout. Failures:
  // "Log files must have extension : .log5"; EDBError 9221 (another process holds the file),
  // reported as "Log file is locked by another Taskelo instance"; "Unable to open log file
  // <table>" + CR LF + reason; "Table does not exist"; a version row that is not exactly one.
  TZBLogArchiveDBImpl(const String& AFileName, bool AReadOnly, const TDBProgressCallback& progressCallback,
                      TLogClock clock = {});
  // Commits an open transaction, closes the file (history items then fail cleanly) and deletes
  // the engine's side file "<name>.qx5lck". Never throws.
  ~TZBLogArchiveDBImpl();
  TZBLogArchiveDBImpl(const TZBLogArchiveDBImpl&) = delete;
  TZBLogArchiveDBImpl& operator=(const TZBLogArchiveDBImpl&) = delete;

  const String& FileName() const noexcept { return FFileName; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  const TLogDatabasePtr& Database() const noexcept { return FDB; }
  int GetTableVersion();

  // --- the write path (one per Receiver_ operation) ---
  void Receiver_StartBuild(const String& MessageText, TDateTime ADateTime, bool isRestart,
                           const String& AServerProjectID, bool isAutoStart, const String& AStartedBy);
  void Receiver_EndBuild(bool ABuildResult, TDateTime ADateTime, int AMaxBuildHistory, bool AIsStopped,
                         const String& AActionIDInError, int AActionIDInErrorInst);
  void Receiver_SetLogTitle(const String& MessageText);
  void Receiver_StartActionList(const String& ActionListID, const String& ParentActionID, const String& MessageText,
                                int AInstance, int AParentInstance, TDateTime ADateTime);
  void Receiver_LogTargetMessage(const String& AParentActionID, int AParentInstance, TStatusTag ATag,
                                 const String& AMessageText);
  void Receiver_EndActionList(const String& ActionListID, int AActionListInstance, TDateTime ADateTime, bool AResult);
  void Receiver_StartAction(const String& AActionID, const String& AOriginalActionID, const String& AParentActionID,
                            const String& AActionListID, const String& AActionName, const String& AActionType,
                            const String& AMessageText, int AInstance, int AParentInstance, int AActionListInstance,
                            TZBActionStatus AActionStatus, TDateTime ADateTime, bool AHidden);
  void Receiver_EndAction(const String& AActionID, const String& AActionListID, int AInstance, int AActionListInstance,
                          bool AActionResult, TZBActionStatus AActionStatus, TDateTime ADateTime, bool bIsGroup);
  void Receiver_ActionChildrenDone(const String& AActionListID, int AActionListInstance, const String& AActionID,
                                   int AInstance, bool AHasChildErrors);
  void Receiver_LogMessage(const String& AActionID, int AInstance, const String& AMessageText, TStatusTag ATag,
                           TDateTime ADateTime);
  void Receiver_StartMessageGroup(const String& AActionID, int AInstance, const String& AGroupName,
                                  TMessageGroupType AGroupType, TStatusTag ATag);
  void Receiver_EndMessageGroup(const String& AActionID, int AInstance, TStatusTag ATag);
  void Receiver_CommitLog();
  void Receiver_SetActionLogTitle(const String& AActionID, int AInstance, const String& AMessage);
  // checkpoint false leaves the run's end in the WAL file (committed; the next open takes it in):
  // for a process about to end at once, which would otherwise wait for the checkpoint's syncs.
  void Receiver_TerminateBuildNOW(bool checkpoint = true);

  void CheckTransaction();
  // Commits and starts the next transaction; tick 0 means now. Engine failures are raised as
  // EZBLogErrorException with the engine's message.
  void ForceCommit(std::uint64_t tick);
  // -1 when the row is not found.
  std::int64_t GetLogIDofAction(const String& ActionID, int InstanceID);
  std::int64_t GetLogIDofAction(const TLogIDRef& ActionID, int InstanceID);
  // Empties the run-item cache.
  void ClearCache();

  // --- queries and maintenance ---
  int GetBuildCount();
  IZBBuildHistoryItemPtr GetBuildLogByBuildID(const String& ABuildID);
  IZBBuildHistoryItemPtr GetLatestBuildHistoryItem();
  void GetBuildIDs(bool alsoGetDeletedBuilds, TStringList& buildIDList, bool byDateDESC, bool cacheBuilds);
  String GetLastActionErrorText(const String& actionID, int instance);
  int GetActionCountOfLastGoodBuild();
  void GetBuildSuccessRatio(int& GoodBuilds, int& BadBuilds, TDateTime AFromDate, TDateTime AToDate);
  TStatsListPtr GetBuildHistoryStats(TBuildStatsType AStatsType, bool AShowSuccess, bool AShowFail,
                                     TDateTime AFromDate, TDateTime AToDate);
  void DeleteBuildLog(const String& BuildID);
  void DeleteAllData();
  void CheckMaximumBuilds(int AMax);
  void PackLogfile(const TDBProgressCallback& progressCallback);

  // Commits made by the batching rule since opening (for tests of the rule).
  int GetCommitCount() const noexcept { return FCommitCount; }
  // The current run (empty between runs) and its row.
  const String& CurrentBuildID() const noexcept { return FCurrentBuildID; }
  std::int64_t CurrentBuildLogID() const noexcept { return FCurrentBuildLogID; }

 private:
  TDBDatabase& Db() { return FDB->Db(); }
  // Sets the given columns ("A = ?, B = ?") of the current run's own row (LogType 1): found by
  // its key, not among every row of the run.
  void UpdateRunRow(const String& assignments, std::vector<Variant> params);

  std::uint64_t NowTick() const { return FClock(); }
  [[noreturn]] void MissingParent(const String& actionID, int instance, const String& details);
  // The row a message of the action belongs to: the action's, else the run's; -1 without a run.
  std::int64_t ParentOf(const String& actionID, int instance);
  std::int64_t InsertMessage(std::int64_t parent, const String& text, TStatusTag tag);
  // Keeps an Error message filed under the run's own row for the run's summary.
  void NoteRunError(std::int64_t parent, const String& text, TStatusTag tag);
  void DropBuildItem(const String& buildID);
  void FinishRun();
  void CheckpointFinishedRun();
  String DateFilters(TDateTime AFromDate, TDateTime AToDate, std::vector<Variant>& params) const;

  // Constant after construction.
  String FFileName;
  TLogDatabasePtr FDB;
  TLogClock FClock;
  // The statements of the write path, built once from the table names.
  String FSqlInsertRun, FSqlInsertHistory, FSqlInsertList, FSqlInsertAction, FSqlInsertMessage, FSqlFindLogID,
      FSqlEndAction, FSqlActionTitle, FSqlEndGroupAction, FSqlFailList, FSqlEndList, FSqlChildErrors, FSqlGroupTag;

  // The rest is touched under the archive's lock only (and FDB's lock).
  bool FReadOnly = false;
  std::map<String, IZBBuildHistoryItemPtr> FBuildItemCache;  // lower-case run ID
  TLogIdCache FLogIDCache;
  // The ID found last by its text and what it was found as, while FLogIDCache has not changed:
  // an action's messages and its end name the same action one after another.
  struct TLastFound {
    String ActionID;
    int InstanceID = 0;
    std::int64_t LogID = -1;
    std::uint64_t CacheVersion = 0;
  } FLastFound;
  String FServerProjectID;
  String FCurrentBuildID;
  std::int64_t FCurrentBuildLogID = -1;
  std::uint64_t FLastTickCount = 0;
  int FCommitCount = 0;
  int FTotalActions = 0, FSuccessfulActions = 0, FSkippedActions = 0, FErrorActions = 0, FIgnoredActions = 0;
  std::vector<String> FRunErrors;  // the newest Error messages of the run's own row
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> FMessageGroupStacks;  // per action row

  // The statements every logged action runs, prepared once and bound by type (declared after
  // FDB, so they go before the database they are registered with).
  std::unique_ptr<TDBQuery> FQueryInsertAction, FQueryInsertMessage;
  TDBQuery& HotQuery(std::unique_ptr<TDBQuery>& query, const String& sql);
  void BindID(TDBQuery& query, int index, const String& id);

  // Rows held back and written in batches, several rows per statement: the action rows started
  // since the last write (an action that ends before then is written once, already ended,
  // instead of inserted and updated) and the plain messages. An action row's LogID is known
  // before it is written: after a row of the main table is inserted, the table's next
  // AUTOINCREMENT value is that LogID + 1 (this connection is the file's only writer), so held
  // rows take the next values in turn and are written with them; their messages and children
  // refer to them at once. Any other use of the connection writes the held rows first
  // (TLogDatabase::Db), so every statement, reader and commit sees the file as if each row had
  // been written when it arrived; what the file holds at the end is the same.
  // A text of a held row: its UTF-8 in FPendingText (Length -1: NULL).
  struct TPendingText {
    std::uint32_t Offset = 0;
    std::int32_t Length = -1;
  };
  struct TPendingAction {
    std::int64_t LogID;
    TPendingText BuildID, ActionID, OriginalActionID;
    int Instance;
    std::int64_t Parent;
    TDateTime StartTime;
    TPendingText ItemName, ActionName, ActionType;
    int Status;
    bool Hidden;
    bool Ended = false;
    TDateTime EndTime = 0;
    bool Result = true;
  };
  struct TPendingMessage {
    std::int64_t Parent;
    TPendingText Text;
    int Tag;
  };
  // The end of an action whose row was written before it ended (in an earlier batch), or of an
  // action list (List: Status is not written).
  struct TPendingEnd {
    std::int64_t LogID;
    TDateTime EndTime;
    bool Result;
    int Status;
    bool List = false;
  };
  // An action list's row: held like an action's, so that a list starting or ending never waits
  // for the writer thread.
  struct TPendingList {
    std::int64_t LogID;
    TPendingText BuildID, ActionID;
    std::int64_t Parent;
    TDateTime StartTime;
    TPendingText ItemName;
    int Instance;
  };
  static constexpr std::size_t cMaxPendingRows = 256;  // held rows of both kinds before a write
  // While the writer thread is busy (a batch, a checkpoint) rows go on being held, up to this
  // many, rather than the thread that logs waiting for it.
  static constexpr std::size_t cMaxHeldRows = 32 * cMaxPendingRows;
  // Rows the writer thread writes before it commits and copies the WAL into the file while the
  // run goes on: what is left for the end of a long run is at most this much, not the whole run.
  static constexpr std::size_t cRowsPerCheckpoint = 8192;
  static constexpr int cRowsPerStatement = 16;  // a power of two: the last rows go by halves
  std::vector<TPendingAction> FPendingActions;
  std::vector<TPendingMessage> FPendingMessages;
  // The held rows' texts as UTF-8, back to back: converted once when held, bound as they are
  // (no String per row, no conversion when written). Buffers keep their capacity from batch
  // to batch; the rows being written sit in the FWriting ones.
  std::string FPendingText;
  std::vector<TPendingAction> FWritingActions;
  std::vector<TPendingMessage> FWritingMessages;
  std::string FWritingText;
  std::vector<const TPendingAction*> FWritingOrder;
  std::vector<TPendingEnd> FPendingEnds, FWritingEnds;
  // The new title of an action row written before (in an earlier batch), written after the rows.
  struct TPendingTitle {
    std::int64_t LogID;
    TPendingText Title;
  };
  std::vector<TPendingTitle> FPendingTitles, FWritingTitles;
  std::vector<TPendingList> FPendingLists, FWritingLists;
  // The run's ID in FPendingText, held once for every row of the batch (HeldBuildID).
  TPendingText FHeldBuildID;
  bool FHeldBuildIDValid = false;
  TPendingText HeldBuildID();
  TPendingText HoldText(StringView text);
  TPendingText HoldID(const TLogIDRef& id);
  void BindHeld(TDBQuery& query, int index, TPendingText text);
  std::int64_t FNextLogID = 0;  // the main table's next LogID; 0 when not known
  // Statements for n rows (index n - 1): action rows started only, action rows ended, messages.
  std::vector<std::unique_ptr<TDBQuery>> FQueryActionRows, FQueryEndedActionRows, FQueryMessageRows;
  std::unique_ptr<TDBQuery> FQueryHeldEnds, FQueryHeldListEnds, FQueryHeldLists, FQueryHeldTitles;
  void HoldAction(const TPendingAction& row);
  void HoldMessage(std::int64_t parent, StringView text, TStatusTag tag);
  TPendingAction* HeldAction(std::int64_t logID);
  // Writes the held rows; TLogDatabase::Db calls it before any other use of the connection.
  void WritePendingRows();
  // A full batch of held rows is written on a thread of its own (started with the first batch)
  // while this one goes on holding the next rows. One batch at a time, and the connection is
  // never used by both: whatever uses it here waits for the batch first (the next hand-off,
  // WritePendingRows and so every Db(), HotQuery). A batch that failed raises its error there.
  void HandOffPendingRows();
  void WaitForBatch();
  void TakePendingRows();  // the held rows become the rows being written (FWriting...)
  void WriteBatch();       // writes FWriting...; the caller has the connection to itself
  void BatchWriterLoop();
  void StopBatchWriter() noexcept;
  bool BatchBusy();
  // On the writer thread, between batches: commits the open transaction, copies the WAL into
  // the file and opens the next transaction.
  void CheckpointRunSoFar();
  std::size_t FRowsSinceCheckpoint = 0;  // the writer thread's
  std::mutex FBatchLock;
  std::condition_variable FBatchCond;
  bool FBatchQueued = false;       // guarded by FBatchLock: a batch is handed off, not yet written
  bool FBatchStop = false;         // guarded by FBatchLock
  std::exception_ptr FBatchError;  // guarded by FBatchLock: why the last batch failed
  std::thread FBatchThread;
  void NoteInsertedLogID(std::int64_t logID) noexcept { FNextLogID = logID > 0 ? logID + 1 : 0; }
};

}  // namespace taskelo
