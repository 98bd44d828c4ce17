// One archived run as readers see it: its summary row of ZBBuildHistory and read access to its
// rows and messages; plus the read-back objects (log items, messages and their collections).
//
// An item holds the archive's shared database wrapper, never the connection itself: it may
// outlive the archive, and once the file is closed its readers and exports fail cleanly.
// Every read takes the wrapper's lock for its whole length.
#pragma once

#include <functional>

#include <vector>

#include "core/base/weak_reference.h"
#include "core/logging/log_database.h"
#include "core/logging/logging_interfaces.h"

namespace taskelo {

class TDBQuery;

class TZBLogItem : public TInterfacedObject, public virtual IZBLogItem {
 public:
  TZBLogItem(String AActionID, String ALogTitle, String AActionType, TZBActionStatus AStatus, int ALogID,
             int AParentLogID, int AInstance, TDateTime AStartTime, TDateTime AEndTime, bool AResult,
             bool hasChildActions, bool hasMessages, TLogItemType ALogItemType);

  String GetLogTitle() override { return FLogTitle; }
  TDateTime GetStartTime() override { return FStartTime; }
  TDateTime GetEndTime() override { return FEndTime; }
  TDateTime GetRunTime() override { return FEndTime - FStartTime; }
  String GetActionID() override { return FActionID; }
  int GetInstance() override { return FInstance; }
  bool GetResult() override { return FResult; }
  int GetLogID() override { return FLogID; }
  TZBActionStatus GetStatus() override { return FStatus; }
  bool GetHasChildActions() override { return FHasChildActions; }
  bool GetHasMessages() override { return FHasMessages; }
  String GetActionType() override { return FActionType; }
  TLogItemType GetLogItemType() override { return FLogItemType; }
  int GetParentLogID() override { return FParentLogID; }

 private:
  String FActionID;
  TDateTime FEndTime;
  int FInstance;
  String FLogTitle;
  bool FResult;
  TDateTime FStartTime;
  int FLogID;
  int FParentLogID;
  TZBActionStatus FStatus;
  bool FHasChildActions;
  bool FHasMessages;
  String FActionType;
  TLogItemType FLogItemType;
};

// Items in insert order; each line's text is the item's LogID.
class TZBLogItemCollection : public TInterfacedObject, public virtual IZBLogItemCollection {
 public:
  int GetCount() override { return static_cast<int>(FItems.size()); }
  // Raises for an index outside the collection.
  IZBLogItemPtr GetLogItem(int index) override;
  void* GetImplementation() override { return this; }
  void AddLogItem(const IZBLogItemPtr& item);
  String LogIDText(int index) const;

 private:
  std::vector<IZBLogItemPtr> FItems;
};

class TZBLogMessageItem : public TInterfacedObject, public virtual IZBLogMessageItem {
 public:
  TZBLogMessageItem(String AText, TStatusTag AStatusTag) : FText(std::move(AText)), FStatusTag(AStatusTag) {}
  String GetText() override { return FText; }
  TStatusTag GetStatusTag() override { return FStatusTag; }

 private:
  String FText;
  TStatusTag FStatusTag;
};

class TZBLogMessagesCollection : public TInterfacedObject, public virtual IZBLogMessagesCollection {
 public:
  int GetCount() override { return static_cast<int>(FItems.size()); }
  IZBLogMessageItemPtr GetLogMessageItem(int index) override;
  void* GetImplementation() override { return this; }
  void AddLogMessageItem(const IZBLogMessageItemPtr& item) { FItems.push_back(item); }

 private:
  std::vector<IZBLogMessageItemPtr> FItems;
};

// The summary values of one run, as ZBBuildHistory holds them.
struct TBuildSummary {
  String BuildID;
  int LogID = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  bool HasEndTime = false;
  bool Result = false;
  String LogTitle;
  bool Deleted = false;
  bool BuildStopped = false;
  int ErrorActions = 0;
  int IgnoredActions = 0;
  int SkippedActions = 0;
  int SuccessfulActions = 0;
  int TotalActions = 0;
};

// While it lives, the exports this thread runs (the XML of a run, a list or an action) ask stop
// before each action they write and, once it answers true, end with an exception "The export was
// stopped" and leave no file. Nested scopes stack.
class TExportStopScope {
 public:
  explicit TExportStopScope(const std::function<bool()>& stop);
  ~TExportStopScope();
  TExportStopScope(const TExportStopScope&) = delete;
  TExportStopScope& operator=(const TExportStopScope&) = delete;

 private:
  const std::function<bool()> FStop;  // a copy: the caller's may be a temporary
  const std::function<bool()>* FOuter;
};

class TZBBuildHistoryItem : public TInterfacedObject, public virtual IZBBuildHistoryItemPrivate {
 public:
  // Loads the summary of ABuildID; raises "Invalid record count loading history item.
  // BuildID:" + ID + " RecordCount: " + count unless exactly one row comes back. The caller
  // holds the database's lock.
  TZBBuildHistoryItem(const String& ABuildID, TLogDatabasePtr ADataBase);
  // Takes the summary from values another query has read.
  TZBBuildHistoryItem(TBuildSummary ASummary, TLogDatabasePtr ADataBase);
  // The summary of the current row of a "select * FROM {H}" query.
  static TBuildSummary SummaryFromRow(const TDBQuery& q);

  String GetBuildTitle() override { return FSummary.LogTitle; }
  TDateTime GetStartTime() override { return FSummary.StartTime; }
  TDateTime GetEndTime() override { return FSummary.EndTime; }
  TDateTime GetRunTime() override;
  String GetBuildID() override { return FSummary.BuildID; }
  bool GetResult() override { return FSummary.Result; }
  int GetLogID() override { return FSummary.LogID; }
  bool GetDeleted() override { return FSummary.Deleted; }
  int GetTotalActions() override { return FSummary.TotalActions; }
  int GetErrorActions() override { return FSummary.ErrorActions; }
  int GetSuccessfulActions() override { return FSummary.SuccessfulActions; }
  int GetSkippedActions() override { return FSummary.SkippedActions; }
  int GetIgnoredErrors() override { return FSummary.IgnoredActions; }

  // Readers: none (an empty pointer) when the statement returns no row.
  IZBLogItemCollectionPtr GetLogItems(int ParentLogID, bool IncludeHidden) override;
  IZBLogItemPtr GetLogItem(int ALogID) override;
  IZBLogMessagesCollectionPtr GetMessagesForLogItem(int LogID) override;
  IZBLogItemCollectionPtr GetLastErrorAction() override;
  IZBLogItemCollectionPtr GetActionsInError(int ALimit) override;
  IZBLogItemCollectionPtr GetIgnoredActionsInError() override;
  IZBLogItemCollectionPtr FindActionsWithDescription(const String& searchText) override;
  IZBLogItemCollectionPtr GetLogsForAction(const String& actionID) override;

  // Exports (XML or text) of the whole run, one action list or one action.
  bool ExportBuildLog(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                      const String& projectFileName, String& outputFileName, TZBLogExportOptions options) override;
  bool ExportBuildLogTarget(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                            const String& projectFileName, const String& targetID, String& outputFileName,
                            TZBLogExportOptions options) override;
  bool ExportBuildLogAction(TExportFormat exportFormat, const String& buildID, const String& logTitle,
                            const String& projectFileName, const String& actionID, bool recurse,
                            String& outputFileName, TZBLogExportOptions options) override;

 private:
  enum class TExportKind { Run, Target, Action };
  IZBLogItemCollectionPtr ReadLogItems(const String& sql, const std::vector<Variant>& params);
  bool Export(TExportKind kind, TExportFormat exportFormat, const String& logTitle, const String& projectFileName,
              const String& id, bool recurse, String& outputFileName, TZBLogExportOptions options);

  const TLogDatabasePtr FDataBase;
  TBuildSummary FSummary;
};

}  // namespace taskelo
