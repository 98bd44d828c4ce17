/*
 * Reads finished or running runs back out of an open log archive. A history item holds one run's
 * summary plus a shared handle to the database, and fetches log rows and messages by query at each
 * call, so what it returns follows the tables while the summary stays as it was when the item was
 * built. Queries for log rows go through one reader that takes the database lock, binds the
 * parameters and turns each row into an item; the collections then hand these items out by checked
 * index.
 */
#include "core/logging/history_item.h"

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/logging/log_text.h"

namespace taskelo {

// --- read-back objects ---

TZBLogItem::TZBLogItem(String AActionID, String ALogTitle, String AActionType, TZBActionStatus AStatus, int ALogID,
                       int AParentLogID, int AInstance, TDateTime AStartTime, TDateTime AEndTime, bool AResult,
                       bool hasChildActions, bool hasMessages, TLogItemType ALogItemType)
    : FActionID(std::move(AActionID)),
      FEndTime(AEndTime),
      FInstance(AInstance),
      FLogTitle(std::move(ALogTitle)),
      FResult(AResult),
      FStartTime(AStartTime),
      FLogID(ALogID),
      FParentLogID(AParentLogID),
      FStatus(AStatus),
      FHasChildActions(hasChildActions),
      FHasMessages(hasMessages),
      FActionType(std::move(AActionType)),
      FLogItemType(ALogItemType) {}

IZBLogItemPtr TZBLogItemCollection::GetLogItem(int index) {
  // A bad index raises EListError here, before the cast to an unsigned type could turn -1 into a
  // huge position.
  if (index < 0 || index >= GetCount())
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return FItems[static_cast<std::size_t>(index)];
}

void TZBLogItemCollection::AddLogItem(const IZBLogItemPtr& item) { FItems.push_back(item); }

String TZBLogItemCollection::LogIDText(int index) const {
  // Relies on at() for the range check, so a bad index, including a negative one turned huge by
  // the cast, raises std::out_of_range, not the EListError of GetLogItem.
  return IntToStr(FItems.at(static_cast<std::size_t>(index))->GetLogID());
}

IZBLogMessageItemPtr TZBLogMessagesCollection::GetLogMessageItem(int index) {
  if (index < 0 || index >= GetCount())
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return FItems[static_cast<std::size_t>(index)];
}

// --- the run ---

namespace {

// Builds an item from the current row of a "Select *" query on the log table. The two flags are
// not looked up: child actions is set to false and messages to true whatever the tables hold.
IZBLogItemPtr LogItemFromRow(const TDBQuery& q) {
  int logType = DBInt(q.FieldByName(u"LogType"));
  int status = DBInt(q.FieldByName(u"Status"));
  // Brings a stored number outside the enum's range back to bsReady, so the cast below gives a
  // known status.
  if (status < 0 || status > bsCompletedSkipped) status = bsReady;
  return std::make_shared<TZBLogItem>(
      DBStr(q.FieldByName(u"ActionID")), DBStr(q.FieldByName(u"ItemName")), DBStr(q.FieldByName(u"ActionType")),
      static_cast<TZBActionStatus>(status), DBInt(q.FieldByName(u"LogID")), DBInt(q.FieldByName(u"ParentID")),
      DBInt(q.FieldByName(u"Instance")), DBFloat(q.FieldByName(u"StartTime")), DBFloat(q.FieldByName(u"EndTime")),
      DBBool(q.FieldByName(u"Result")), false, true, logType == 2 ? liActionList : liAction);
}

// LIKE pattern text: "%" and "_" are taken literally (escaped with character 127).
String LikeText(const String& text) {
  String s;
  for (char16_t c : text) {
    // The escape character goes before each wildcard: a search for 50% becomes %50, character 127,
    // %%, where only the outer percent signs match freely. The query must name the same character
    // in its ESCAPE clause.
    if (c == u'%' || c == u'_') s += char16_t(127);
    s += c;
  }
  return u"%" + s + u"%";
}

bool StartsWithText(const String& s, const String& prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

}  // namespace

TBuildSummary TZBBuildHistoryItem::SummaryFromRow(const TDBQuery& q) {
  TBuildSummary s;
  s.BuildID = DBStr(q.FieldByName(u"BuildID"));
  s.LogID = DBInt(q.FieldByName(u"LogID"));
  s.StartTime = DBFloat(q.FieldByName(u"StartTime"));
  // The null test is kept apart from the value because GetRunTime needs to tell a run without an
  // end from one that has ended.
  Variant end = q.FieldByName(u"EndTime");
  s.HasEndTime = !end.IsNull();
  s.EndTime = DBFloat(end);
  s.Result = DBBool(q.FieldByName(u"Result"));
  s.LogTitle = DBStr(q.FieldByName(u"BuildTitle"));
  s.Deleted = DBBool(q.FieldByName(u"Deleted"));
  s.BuildStopped = DBBool(q.FieldByName(u"BuildStopped"));
  s.ErrorActions = DBInt(q.FieldByName(u"ErrorActions"));
  s.IgnoredActions = DBInt(q.FieldByName(u"IgnoredActions"));
  s.SkippedActions = DBInt(q.FieldByName(u"SkippedActions"));
  s.SuccessfulActions = DBInt(q.FieldByName(u"SuccessfulActions"));
  s.TotalActions = DBInt(q.FieldByName(u"TotalActions"));
  return s;
}

TZBBuildHistoryItem::TZBBuildHistoryItem(const String& ABuildID, TLogDatabasePtr ADataBase)
    : FDataBase(std::move(ADataBase)) {
  // Tests the member, since the parameter has already been moved from.
  TASKELO_ASSERT(FDataBase != nullptr, u"The history item has no database");
  // Declared before the query, so the query is destroyed while the lock is still held.
  TLogDBGuard g(FDataBase->Lock());
  TDBQuery q(FDataBase->Db(), u"Select * from " + FDataBase->HistoryTable + u" WHERE BuildID = ?");
  q.SetParams({DBID(ABuildID)});
  int count = 0;
  for (q.Open(); !q.Eof(); q.Next()) {
    if (count == 0) FSummary = SummaryFromRow(q);
    // Reads on past the first row so that duplicates are noticed: both zero rows and two or more
    // raise the exception below.
    ++count;
  }
  if (count != 1)
    throw Exception(u"Invalid record count loading history item. BuildID:" + ABuildID + u" RecordCount: " +
                    IntToStr(count));
}

// Takes a summary that was already read, so this neither queries nor locks, and the row count is
// not checked.
TZBBuildHistoryItem::TZBBuildHistoryItem(TBuildSummary ASummary, TLogDatabasePtr ADataBase)
    : FDataBase(std::move(ADataBase)), FSummary(std::move(ASummary)) {
  TASKELO_ASSERT(FDataBase != nullptr, u"The history item has no database");
}

TDateTime TZBBuildHistoryItem::GetRunTime() {
  // Without an end time the result grows with each call. It is in days, as TDateTime differences
  // are: 0.5 means twelve hours.
  if (!FSummary.HasEndTime) return Now() - FSummary.StartTime;
  return FSummary.EndTime - FSummary.StartTime;
}

// Returns null, not an empty collection, when no row matches; callers must test the pointer before
// using it.
IZBLogItemCollectionPtr TZBBuildHistoryItem::ReadLogItems(const String& sql, const std::vector<Variant>& params) {
  TLogDBGuard g(FDataBase->Lock());
  TDBQuery q(FDataBase->Db(), sql);
  q.SetParams(params);
  std::shared_ptr<TZBLogItemCollection> result;
  for (q.Open(); !q.Eof(); q.Next()) {
    if (!result) result = std::make_shared<TZBLogItemCollection>();
    result->AddLogItem(LogItemFromRow(q));
  }
  return result;
}

IZBLogItemCollectionPtr TZBBuildHistoryItem::GetLogItems(int ParentLogID, bool IncludeHidden) {
  TASKELO_ASSERT(ParentLogID > 0, u"ParentLogID must be above 0");
  String sql = u"Select * FROM " + FDataBase->LogTable + u" WHERE ParentID = ? AND BuildID = ? AND LogType <> 1";
  // A hidden row is still listed when its Status is 6 or 7. The outer brackets keep these OR terms
  // from undoing the parent and run conditions before them.
  if (!IncludeHidden) sql += u" AND ((Hidden = 0) OR (Hidden is null) OR (Status = 7) OR (Status = 6))";
  sql += u" Order By LogID";
  return ReadLogItems(sql, {ParentLogID, DBID(FSummary.BuildID)});
}

IZBLogItemPtr TZBBuildHistoryItem::GetLogItem(int ALogID) {
  auto items = ReadLogItems(u"Select * FROM " + FDataBase->LogTable + u" WHERE LogID = ?", {ALogID});
  if (items && items->GetCount() == 1) return items->GetLogItem(0);
  return nullptr;
}

IZBLogMessagesCollectionPtr TZBBuildHistoryItem::GetMessagesForLogItem(int LogID) {
  TLogDBGuard g(FDataBase->Lock());
  // Created before the loop, so a row without messages gives an empty collection, unlike
  // ReadLogItems. One stored message can yield several items, each carrying that message's tag.
  auto result = std::make_shared<TZBLogMessagesCollection>();
  TDBQuery q(FDataBase->Db(), u"Select * FROM " + FDataBase->MessageTable + u" WHERE ParentID = ? Order By MessageID");
  q.SetParams({LogID});
  for (q.Open(); !q.Eof(); q.Next()) {
    auto tag = static_cast<TStatusTag>(DBInt(q.FieldByName(u"Tag")));
    for (const String& line : SplitLogLines(DBStr(q.FieldByName(u"Message"))))
      result->AddLogMessageItem(std::make_shared<TZBLogMessageItem>(line, tag));
  }
  return result;
}

IZBLogItemCollectionPtr TZBBuildHistoryItem::GetActionsInError(int ALimit) {
  String sql = u"Select * FROM " + FDataBase->LogTable +
               u" WHERE BuildID = ? AND Result = 0 AND LogType > 2 AND Status <> 4 AND Status <> 9 Order By LogID";
  // A limit of 1 means the newest error, so the order is reversed. With error rows 5, 9 and 12, a
  // limit of 1 gives 12, a limit of 2 gives 5 and 9, and 0 gives all three.
  sql += ALimit == 1 ? u" DESC" : u" ASC";
  if (ALimit >= 1) sql += u" LIMIT " + IntToStr(ALimit);
  return ReadLogItems(sql, {DBID(FSummary.BuildID)});
}

IZBLogItemCollectionPtr TZBBuildHistoryItem::GetLastErrorAction() { return GetActionsInError(1); }

IZBLogItemCollectionPtr TZBBuildHistoryItem::GetIgnoredActionsInError() {
  return ReadLogItems(u"Select * FROM " + FDataBase->LogTable +
                          u" WHERE BuildID = ? AND Status = 7 AND LogType > 2 Order By LogID ASC",
                      {DBID(FSummary.BuildID)});
}

IZBLogItemCollectionPtr TZBBuildHistoryItem::GetLogsForAction(const String& actionID) {
  return ReadLogItems(u"Select * FROM " + FDataBase->LogTable +
                          u" WHERE BuildID = ? AND LogType > 2 AND ActionID = ? Order By LogID ASC",
                      {DBID(FSummary.BuildID), DBID(actionID)});
}

// A prefix, matched without regard to case, narrows the search: "action:" looks at item names
// only, "message:" at message texts only, and anything else at both. The prefix is cut off by its
// length, 7 or 8 characters.
IZBLogItemCollectionPtr TZBBuildHistoryItem::FindActionsWithDescription(const String& searchText) {
  const String escape(1, char16_t(127));
  const String& T = FDataBase->LogTable;
  const String& M = FDataBase->MessageTable;
  Variant build = DBID(FSummary.BuildID);
  if (StartsWithText(searchText, u"action:"))
    return ReadLogItems(u"Select * FROM " + T +
                            u" WHERE BuildID = ? AND LogType > 2 AND ItemName like ? ESCAPE ? Order By LogID",
                        {build, LikeText(searchText.substr(7)), escape});
  String sql;
  std::vector<Variant> params;
  if (StartsWithText(searchText, u"message:")) {
    // DISTINCT keeps a row with several matching messages from being returned once for each.
    sql = u"Select DISTINCT L.LogID FROM " + M + u" m, " + T +
          u" L WHERE m.ParentID = L.LogID AND L.BuildID = ? AND m.Message like ? ESCAPE ?";
    params = {build, LikeText(searchText.substr(8)), escape};
  } else {
    String like = LikeText(searchText);
    // UNION drops duplicates itself, so a row matching by name and by message appears once. The
    // six parameters below follow the order of the question marks, three for each half.
    sql = u"Select L.LogID FROM " + M + u" m, " + T +
          u" L WHERE m.ParentID = L.LogID AND L.BuildID = ? AND m.Message like ? ESCAPE ? UNION Select LogID FROM " +
          T + u" WHERE BuildID = ? AND LogType > 2 AND ItemName like ? ESCAPE ?";
    params = {build, like, escape, build, like, escape};
  }
  String ids;
  {
    // The inner block ends the query and releases this guard before ReadLogItems takes its own.
    TLogDBGuard g(FDataBase->Lock());
    TDBQuery q(FDataBase->Db(), sql);
    q.SetParams(params);
    for (q.Open(); !q.Eof(); q.Next()) ids += (ids.empty() ? u"" : u",") + IntToStr(DBInt(q.Field(0)));
  }
  if (ids.empty()) return nullptr;
  // The ids are numbers we read ourselves; nothing of the search text reaches this statement.
  return ReadLogItems(u"Select * FROM " + T + u" WHERE LogID IN (" + ids + u") Order By LogID", {});
}

}  // namespace taskelo
