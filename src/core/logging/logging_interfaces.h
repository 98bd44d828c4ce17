// The contracts of the run log: the log archive, the receiver that feeds it from run events,
// the list of archived runs and one archived run, the rows of a run read back as log items
// and messages, the statistics containers, the progress callback and the log exception.
// Implementations live beside the archive and the receiver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/types.h"

namespace taskelo {
// Paired with TASKELO_API_END just before the namespace closes; new declarations of this header go
// between the two.
TASKELO_API_BEGIN

// Kind of a row read back as a log item.
TASKELO_ENUM(TLogItemType, std::uint8_t, liAction, liActionList);
// Grouping of run statistics.
TASKELO_ENUM(TBuildStatsType, std::uint8_t, bsTimeOfDay, bsDayOfWeek, bsByDay, bsByWeek, bsByMonth);

// Progress of upgrades and packing; the last call of a task passes ACloseMessage = true. An
// empty function stands for "no callback".
using TDBProgressCallback = std::function<void(const String& progressMessage, int progressPercent, bool ACloseMessage)>;

// One bucket of run statistics.
class TStatsObj {
 public:
  // AItem comes by value and is moved in, so a temporary label costs no copy. The counts are
  // stored as given, with no range check.
  TStatsObj(String AItem, int ASuccess, int AFail) : Item(std::move(AItem)), Success(ASuccess), Fail(AFail) {}
  String Item;  // the bucket label
  // Both counts are plain public fields: a write through the pointer GetStatObject returns changes
  // the list's own bucket.
  int Success;
  int Fail;
};
using TStatsObjPtr = std::shared_ptr<TStatsObj>;

// Statistics buckets, one line per bucket whose object is the bucket. The list owns its
// objects (they go with the list); a pointer taken out of it is borrowed, never freed.
class TStatsList : public TStringList {
 public:
  // Adds a line whose text is a copy of the bucket's label, so a later change to Item leaves the
  // line's text as it was. A null bucket raises EArgumentNilException. GetStatObject casts back to
  // TStatsObj without a check, so an object of another type must not be put on this list through
  // the base class.
  int AddStatsObject(TStatsObjPtr AObject);
  // The object of line Index (nullptr when the line holds none); raises like Strings[] outside
  // the list.
  TStatsObj* GetStatObject(int Index) const;
  TStatsObj* StatObjects(int Index) const { return GetStatObject(Index); }
};
using TStatsListPtr = std::unique_ptr<TStatsList>;

// The run log cannot be written: the database engine failed while committing a batch of log
// writes, or a project's log could not be opened or made (a file size limit, a full disk, a log
// that is read only or held by another instance). Hosts tell it from other failures of a load.
class TASKELO_API EZBLogErrorException : public Exception {
 public:
  using Exception::Exception;
  // Written by hand, so it has to follow a rename of the class. Returning a literal allocates
  // nothing, which lets it keep the noexcept promise.
  const char16_t* ClassName() const noexcept override { return u"EZBLogErrorException"; }
};

// Declared ahead because the interfaces refer to each other: the history collection names the
// archive's pointer before the archive is defined. A shared_ptr to an incomplete type may be
// named, but not dereferenced until the definition is seen.
class IZBLogArchive;
class IZBBuildHistoryItem;
using IZBLogArchivePtr = std::shared_ptr<IZBLogArchive>;
using IZBBuildHistoryItemPtr = std::shared_ptr<IZBBuildHistoryItem>;

// One row of a run, either an action or an action list. IInterface is a virtual base here and in
// the interfaces below, so an object implementing several of them holds it once; for the same
// reason a static_cast cannot go down from IInterface to one of them.
class IZBLogItem : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogItem)
  TASKELO_INTERFACE_GUID("{D65538CE-9394-4C12-8CA9-5E931028C5BE}")
  virtual String GetLogTitle() = 0;
  virtual TDateTime GetStartTime() = 0;
  virtual TDateTime GetEndTime() = 0;
  virtual TDateTime GetRunTime() = 0;
  virtual String GetActionID() = 0;
  // Needed beside the action ID to tell rows apart: one action may be logged several times in a
  // run, and the receiver's calls pair an ID with an instance throughout.
  virtual int GetInstance() = 0;
  // Two-valued, so a caller that must tell a skipped action or an ignored error from the rest has
  // to read GetStatus.
  virtual bool GetResult() = 0;
  // The integer key of a row within its run, unlike the text build ID, which names the run. A row
  // with log ID 12 has its children read with 12 as ParentLogID, and its messages with 12 as
  // LogID.
  virtual int GetLogID() = 0;
  virtual TZBActionStatus GetStatus() = 0;
  // Lets a caller skip the query for children, as GetHasMessages does for the query for messages.
  virtual bool GetHasChildActions() = 0;
  virtual bool GetHasMessages() = 0;
  virtual String GetActionType() = 0;
  virtual TLogItemType GetLogItemType() = 0;
  virtual int GetParentLogID() = 0;
};
using IZBLogItemPtr = std::shared_ptr<IZBLogItem>;

class IZBLogItemCollection : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogItemCollection)
  TASKELO_INTERFACE_GUID("{80D33D74-9F3A-4756-B56C-E676A370808F}")
  virtual int GetCount() = 0;
  // The result is a shared pointer, so an item that is kept stays alive after the collection is
  // released. Keep index within GetCount; the interface promises nothing outside it.
  virtual IZBLogItemPtr GetLogItem(int index) = 0;
  // The implementing object.
  virtual void* GetImplementation() = 0;
};
using IZBLogItemCollectionPtr = std::shared_ptr<IZBLogItemCollection>;

// A text may hold several lines; SplitLogLines in log_text.h breaks it up. "a", CR LF, "b", CR LF
// gives three lines, the last one empty, and an empty text still gives one line.
class IZBLogMessageItem : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogMessageItem)
  TASKELO_INTERFACE_GUID("{D71BB2A6-D40F-4820-95E7-668C9A82D597}")
  virtual String GetText() = 0;
  // LogTagText turns the level into its export name; it takes an int and answers "Unknown" for a
  // value it has no name for.
  virtual TStatusTag GetStatusTag() = 0;
};
using IZBLogMessageItemPtr = std::shared_ptr<IZBLogMessageItem>;

class IZBLogMessagesCollection : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogMessagesCollection)
  TASKELO_INTERFACE_GUID("{1D1A13F1-B54A-42F2-B82A-52B0E08CF1C5}")
  virtual int GetCount() = 0;
  virtual IZBLogMessageItemPtr GetLogMessageItem(int index) = 0;
  // An untyped pointer that owns nothing: hold the collection while using it. Cast it back to
  // exactly the type the implementation converted from, since with virtual bases a cast to another
  // class of the same object can give a wrong address.
  virtual void* GetImplementation() = 0;
};
using IZBLogMessagesCollectionPtr = std::shared_ptr<IZBLogMessagesCollection>;

class IZBBuildHistoryItem : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBBuildHistoryItem)
  TASKELO_INTERFACE_GUID("{C3113537-BD1D-4EB2-B6E9-F3A1871F746B}")
  virtual String GetBuildTitle() = 0;
  virtual TDateTime GetStartTime() = 0;
  virtual TDateTime GetEndTime() = 0;
  virtual TDateTime GetRunTime() = 0;
  virtual String GetBuildID() = 0;
  virtual bool GetResult() = 0;
  virtual int GetLogID() = 0;
  // Deletion can be a mark on a run that is still listed: the archive's GetBuildHistoryIDs takes a
  // flag for deleted runs, so a caller that asks for them should test this.
  virtual bool GetDeleted() = 0;
  virtual int GetTotalActions() = 0;
  virtual int GetErrorActions() = 0;
  virtual int GetSuccessfulActions() = 0;
  virtual int GetSkippedActions() = 0;
  // Counted apart from GetErrorActions. The HTML page makes a like split: an action of status 7
  // adds to its ignored count and not to its failed count.
  virtual int GetIgnoredErrors() = 0;
};

// Adds reading and export of the run's rows to the summary above. The queries mirror those of
// IZBLogArchive without the BuildID argument, so a change to one signature usually needs the same
// change in the other.
class IZBBuildHistoryItemPrivate : public virtual IZBBuildHistoryItem {
 public:
  TASKELO_INTERFACE(IZBBuildHistoryItemPrivate)
  TASKELO_INTERFACE_GUID("{74CB5467-86A0-4662-BFCE-62D176F4C195}")
  virtual IZBLogItemCollectionPtr GetLogItems(int ParentLogID, bool IncludeHidden) = 0;
  virtual IZBLogItemPtr GetLogItem(int ALogID) = 0;
  virtual IZBLogMessagesCollectionPtr GetMessagesForLogItem(int LogID) = 0;
  // Returns a collection even though it is about one error, so check the count before taking an
  // item: a run may have no error.
  virtual IZBLogItemCollectionPtr GetLastErrorAction() = 0;
  virtual IZBLogItemCollectionPtr GetActionsInError(int ALimit) = 0;
  virtual IZBLogItemCollectionPtr GetIgnoredActionsInError() = 0;
  virtual IZBLogItemCollectionPtr FindActionsWithDescription(const String& searchText) = 0;
  // A collection because one action ID can have a row for each instance that ran.
  virtual IZBLogItemCollectionPtr GetLogsForAction(const String& actionID) = 0;
  // outputFileName is a non-const reference, so the call may change it: pass a variable and use
  // its value afterwards, not the name first asked for. This holds for the two exports below too.
  virtual bool ExportBuildLog(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                              const String& projectFileName, String& outputFileName, TZBLogExportOptions options) = 0;
  virtual bool ExportBuildLogTarget(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                    const String& projectFileName, const String& targetID, String& outputFileName,
                                    TZBLogExportOptions options) = 0;
  // Four String arguments stand in a row, so a swapped pair still compiles; check their order at
  // each call.
  virtual bool ExportBuildLogAction(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                    const String& projectFileName, const String& actionID, bool recurse,
                                    String& outputFileName, TZBLogExportOptions options) = 0;
};

class IZBBuildHistoryCollection : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBBuildHistoryCollection)
  TASKELO_INTERFACE_GUID("{E4C7A78E-D232-4E11-B9DE-6C659A677590}")
  virtual IZBLogArchivePtr GetLogArchive() = 0;
  virtual void SetLogArchive(const IZBLogArchivePtr& value) = 0;
  virtual void DeleteBuildLog(const String& BuildLogID) = 0;
  virtual int GetCount() = 0;
  // Despite its name, index is a build ID and not a position. This interface has no access by
  // position; the IDs can be listed with the archive's GetBuildHistoryIDs.
  virtual IZBBuildHistoryItemPtr GetBuildHistoryItemByID(const String& index) = 0;
  virtual void ClearHistory() = 0;
};

class IZBLogReceiver : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogReceiver)
  TASKELO_INTERFACE_GUID("{78891B7E-9196-417C-B2F2-20E85EE29E8B}")
  virtual void SetArchive(const IZBLogArchivePtr& value) = 0;
  virtual IZBLogArchivePtr GetArchive() = 0;
  virtual bool GetFinished() = 0;
  // Returns nothing, so the caller learns only that the wait is over, not how it ended.
  virtual void WaitForExportReady(const String& ASourceID) = 0;
};

// The per-project log archive. The Receiver_ operations are called only by the log receiver.
class IZBLogArchive : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBLogArchive)
  TASKELO_INTERFACE_GUID("{2F27710A-20A5-4192-82E5-BC59E424FF93}")
  virtual String GetErrorMessage() = 0;
  virtual String GetFileName() = 0;
  virtual int GetLogCount() = 0;
  virtual int GetMaxEntries() = 0;
  virtual void SetMaxEntries(int value) = 0;
  // An implementation must test progressCallback before calling it, since calling an empty
  // std::function throws std::bad_function_call. Callers should handle more than a false result:
  // EZBLogErrorException is declared for a log that cannot be opened or made.
  virtual bool Open(const String& AFileName, bool AReadOnly, const TDBProgressCallback& progressCallback) = 0;
  virtual void Close() = 0;
  virtual void Clear() = 0;
  virtual bool SaveAs(const String& AFileName, bool bOverwriteExisting) = 0;
  virtual bool GetIsOpen() = 0;
  virtual int GetActionCountOfLastGoodBuild() = 0;
  virtual void PackLogfile(const TDBProgressCallback& progressCallback) = 0;
  // EDBError: the exception that broke the file.
  virtual bool RecoverFromBrokenLogFile(const Exception& EDBError) = 0;
  virtual IZBLogItemCollectionPtr FindActionsWithDescription(const String& buildID, const String& searchText) = 0;
  virtual void WaitForBuildFinish() = 0;
  // The IDs go into the caller's own list. The signature does not say whether earlier lines are
  // removed, so pass an empty list.
  virtual void GetBuildHistoryIDs(bool getDeletedBuilds, TStringList& sl, bool ByDateDesc) = 0;
  virtual IZBBuildHistoryItemPtr GetBuildHistoryItemByID(const String& BuildID) = 0;
  virtual bool ExportBuildLog(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                              const String& projectFileName, String& outputFileName, TZBLogExportOptions options) = 0;
  virtual bool ExportBuildLogTarget(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                    const String& projectFileName, const String& targetName, String& outputFileName,
                                    TZBLogExportOptions options) = 0;
  virtual bool ExportBuildLogAction(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                                    const String& projectFileName, const String& actionID, bool recurse,
                                    String& outputFileName, TZBLogExportOptions options) = 0;
  // An archive without runs has no item to give, and the shared pointer can be null, so test it
  // before use.
  virtual IZBBuildHistoryItemPtr GetLatestBuildHistoryItem() = 0;
  virtual void DeleteBuildLog(const String& BuildID) = 0;
  virtual IZBLogItemCollectionPtr GetLogItems(const String& BuildID, int ParentLogID, bool IncludeHidden) = 0;
  virtual IZBLogMessagesCollectionPtr GetMessagesForLogItem(const String& BuildID, int LogID) = 0;
  virtual IZBLogItemCollectionPtr GetIgnoredActionsInError(const String& BuildID) = 0;
  virtual IZBLogItemCollectionPtr GetActionsInError(const String& BuildID, int ALimit) = 0;
  virtual IZBLogItemCollectionPtr GetLastErrorAction(const String& BuildID) = 0;
  virtual IZBLogItemCollectionPtr GetLogsForAction(const String& BuildID, const String& ActionID) = 0;
  virtual IZBLogItemPtr GetLogEntry(const String& BuildID, int ActionLogID) = 0;
  // Gives two counts, not a ratio. With 3 good and 1 bad the caller works out 3 / (3 + 1), or 75
  // percent; when both are 0 it must not divide.
  virtual void GetBuildSuccessRatio(int& GoodBuilds, int& BadBuilds, TDateTime AFromDate, TDateTime AToDate) = 0;
  // The caller owns the list.
  virtual TStatsListPtr GetBuildHistoryStats(TBuildStatsType AStatsType, bool AShowSuccess, bool AShowFail,
                                             TDateTime AFromDate, TDateTime AToDate) = 0;

  // The event's time is passed in by this and other Receiver_ calls, so a row can carry it even
  // when the write comes later.
  virtual void Receiver_StartBuild(const String& MessageText, TDateTime ADateTime, bool isRestart,
                                   const String& AServerProjectID, bool isAutoStart, const String& AStartedBy) = 0;
  // AIsStopped is separate from BuildResult, so a stopped run can be told from one that failed.
  // The action in error is named by its ID and instance together.
  virtual void Receiver_EndBuild(bool BuildResult, TDateTime ADateTime, bool AIsStopped, const String& AActionIDInError,
                                 int AActionIDInErrorInst) = 0;
  virtual void Receiver_SetLogTitle(const String& MessageText) = 0;
  // The texts come first and the numbers after: AInstance belongs to ActionListID, and
  // AParentInstance to ParentActionID.
  virtual void Receiver_StartActionList(const String& ActionListID, const String& ParentActionID, const String& MessageText,
                                        int AInstance, int AParentInstance, TDateTime ADateTime) = 0;
  virtual void Receiver_LogTargetMessage(const String& AParentActionID, int AParentInstance, TStatusTag ATag,
                                         const String& AMessageText) = 0;
  // Must repeat the list ID and instance given to Receiver_StartActionList, as nothing else here
  // says which list ends.
  virtual void Receiver_EndActionList(const String& ActionListID, int AActionListInstance, TDateTime ADateTime,
                                      bool AResult) = 0;
  // Three instance numbers follow one another, for the action, its parent and its list in that
  // order; the compiler cannot notice a swap. AHidden is the counterpart of the IncludeHidden
  // argument of GetLogItems.
  virtual void Receiver_StartAction(const String& AActionID, const String& AOriginalActionID, const String& AParentActionID,
                                    const String& AActionListID, const String& AActionName, const String& AActionType,
                                    const String& AMessageText, int AInstance, int AParentInstance,
                                    int AActionListInstance, TZBActionStatus AActionStatus, TDateTime ADateTime,
                                    bool AHidden) = 0;
  virtual void Receiver_EndAction(const String& AActionID, const String& AActionListID, int AInstance,
                                  int AActionListInstance, bool AActionResult, TZBActionStatus AActionStatus,
                                  TDateTime ADateTime, bool bIsGroup) = 0;
  // Here the list's ID and instance come before the action's, while Receiver_EndAction takes both
  // IDs first and then both instances. Arguments copied from one call to the other need
  // reordering.
  virtual void Receiver_ActionChildrenDone(const String& AActionListID, int AActionListInstance, const String& AActionID,
                                           int AInstance, bool AHasChildErrors) = 0;
  virtual void Receiver_LogMessage(const String& AActionID, int AInstance, const String& AMessageText, TStatusTag ATag,
                                   TDateTime ADateTime) = 0;
  virtual void Receiver_StartMessageGroup(const String& AActionID, int AInstance, const String& AGroupName,
                                          TMessageGroupType AGroupType, TStatusTag ATag) = 0;
  // Takes no group name, so the group it closes follows from the order of calls for that action
  // instance; starts and ends have to match.
  virtual void Receiver_EndMessageGroup(const String& AActionID, int AInstance, TStatusTag ATag) = 0;
  // Failures of earlier writes can surface at a commit: EZBLogErrorException covers a database
  // engine that fails while committing a batch.
  virtual void Receiver_CommitLog() = 0;
  virtual void Receiver_SetActionLogTitle(const String& AActionID, int AInstance, const String& AMessage) = 0;
  virtual void Receiver_TerminateBuildNOW() = 0;
};

TASKELO_API_END
}  // namespace taskelo
