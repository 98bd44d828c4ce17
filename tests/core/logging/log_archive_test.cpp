/*
 * Drives the log archive through its Receiver_ events and checks what can be read back from it.
 * ArchiveDBTest works directly on TZBLogArchiveDBImpl: a test sends the events of a run in order
 * (run, list, actions, messages, then the ends) and reads the result with SQL, history items or
 * statistics. ExportTest reuses that fixture and examines the XML and text written for the newest
 * run. ArchiveTest goes one level up to TZBLogArchive, where opening, recovery of damaged files,
 * locking between processes, saving under another name and a killed process are covered. The
 * ArchiveDBTest fixture supplies the clock, so commit timing is tested without waiting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../foundation/utils/temp_dir.h"
#include "core/foundation/services/core_utils.h"
#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/base/interface.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/logging/archive_db.h"
#include "core/logging/log_archive.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {
namespace {

using utils_test::ReadAll;
using utils_test::TempDir;

// These are braced and in upper case, the form in which the archive stores GUIDs, so tests can
// compare them with the ActionID column or search for them in an export exactly as written.
const String L1 = u"{11111111-0000-0000-0000-000000000001}";
const String A1 = u"{AAAAAAAA-0000-0000-0000-000000000001}";
const String A2 = u"{AAAAAAAA-0000-0000-0000-000000000002}";
const String A3 = u"{AAAAAAAA-0000-0000-0000-000000000003}";
const String A4 = u"{AAAAAAAA-0000-0000-0000-000000000004}";

// Runs one statement under the archive's lock and returns its first value as an int. It goes
// through Db(), which has the held rows written first, so a count includes rows sent just before.
// Some tests also pass an UPDATE and ignore the result.
int Scalar(TZBLogArchiveDBImpl& db, const String& sql, std::vector<Variant> params = {}) {
  TLogDBGuard g(db.Database()->Lock());
  return DBInt(db.Database()->Db().ExecScalar(sql, params));
}

// Fixture with one writable archive in its own folder. Tests that need a different state of the
// file reset db_ and open it again themselves.
class ArchiveDBTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    // The clock callback reads now_ through this on each call, so a test moves the archive's time
    // forward just by adding milliseconds to now_.
    db_ = std::make_unique<TZBLogArchiveDBImpl>(dir_.UFile("My Project.log5"), false, TDBProgressCallback{},
                                                [this] { return now_; });
  }
  // One run: list L1 with A1 (three messages), hidden A2 holding A3 (error), A4 with nested
  // groups and a skipped-complete status.
  void WriteRun(bool ok = true) {
    TDateTime t = EncodeDateTime(2024, 3, 5, 10, 0, 0, 0);
    // Several tests share this run and depend on its exact counts, titles and times, so a change
    // here has to be followed through the run row, history, XML and text expectations.
    db_->Receiver_StartBuild(u"Build 'x'", t, false, u"", false, u"me");
    db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
    db_->Receiver_StartAction(A1, A1, u"", L1, u"Run", u"TRun", u"First <a>", 1, 0, 1, bsRunning, t, false);
    db_->Receiver_LogMessage(A1, 1, u"info", Information, t);
    db_->Receiver_LogMessage(A1, 1, u"warn", Warning, t);
    // The text holds the sequence that ends a CDATA section in XML, so the export test can check
    // that such a message comes back whole.
    db_->Receiver_LogMessage(A1, 1, u"err ]]> end", Error, t);
    db_->Receiver_EndAction(A1, L1, 1, 1, true, bsCompleted, t + 0.001, false);
    db_->Receiver_StartAction(A2, A2, u"", L1, u"Group", u"TGroup", u"Hidden", 1, 0, 1, bsRunning, t, true);
    db_->Receiver_StartAction(A3, A3, A2, L1, u"Fail", u"TFail", u"Failing", 1, 1, 1, bsRunning, t, false);
    db_->Receiver_LogMessage(A3, 1, u"it broke", Error, t);
    db_->Receiver_EndAction(A3, L1, 1, 1, ok, ok ? bsCompleted : bsError, t, false);
    // A2 itself ends as completed below; this event is what tells the archive that one of its
    // children failed, when ok is false.
    db_->Receiver_ActionChildrenDone(L1, 1, A2, 1, !ok);
    db_->Receiver_EndAction(A2, L1, 1, 1, true, bsCompleted, t, false);
    db_->Receiver_StartAction(A4, A4, u"", L1, u"Groups", u"TGroups", u"Grouped", 1, 0, 1, bsRunning, t, false);
    db_->Receiver_StartMessageGroup(A4, 1, u"outer", gtConsole, Information);
    db_->Receiver_LogMessage(A4, 1, u"in outer", Information, t);
    db_->Receiver_StartMessageGroup(A4, 1, u"inner", gtMessages, Information);
    db_->Receiver_LogMessage(A4, 1, u"in inner", Information, t);
    // An end event names no group, so it closes the innermost open one: Warning goes to inner and
    // the Error after it to outer.
    db_->Receiver_EndMessageGroup(A4, 1, Warning);
    db_->Receiver_EndMessageGroup(A4, 1, Error);
    db_->Receiver_EndAction(A4, L1, 1, 1, true, bsCompletedSkipped, t, false);
    db_->Receiver_EndActionList(L1, 1, t, ok);
    // 0.01 of a day is 864 seconds, which is the 14 min, 24 sec. the text export test looks for.
    db_->Receiver_EndBuild(ok, t + 0.01, 25, false, ok ? u"" : A3, 1);
  }
  // Puts the archive's real table names in place of {T}, {M} and {H}, since they depend on the
  // file name.
  String Sql(const String& s) {
    String r = s;
    auto rep = [&](const String& k, const String& v) {
      // The search starts from the beginning after each replacement, so it ends only as long as a
      // table name doesn't contain the very placeholder it replaces.
      for (auto p = r.find(k); p != String::npos; p = r.find(k)) r.replace(p, k.size(), v);
    };
    rep(u"{T}", db_->Database()->LogTable);
    rep(u"{M}", db_->Database()->MessageTable);
    rep(u"{H}", db_->Database()->HistoryTable);
    return r;
  }

  // Members are destroyed in reverse order: db_ goes first, while the clock value its callback
  // reads and the folder its file lies in still exist.
  TempDir dir_;
  std::uint64_t now_ = 1000;
  std::unique_ptr<TZBLogArchiveDBImpl> db_;
};

TEST_F(ArchiveDBTest, RunRowsNestedGroupsAndCounters) {
  WriteRun(false);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} WHERE LogType = 1")), 1);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} WHERE LogType = 2")), 1);
  // A1, A2, A3 and A4: hiding an action affects readers and exports, not whether its row is
  // written.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} WHERE LogType = 3")), 4);
  // A3 hangs below A2, the list failed, both A2 and the list carry the child error.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT p.ActionID = ? FROM {T} c JOIN {T} p ON c.ParentID = p.LogID WHERE c.ActionID = ?"),
                   {A2, A3}),
            1);
  // The list's result is the one sent with its own end event, here ok = false.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT Result FROM {T} WHERE LogType = 2")), 0);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} WHERE HasChildErrors = 1")), 2);
  // Nested groups: both start markers carry the final tags, the inner one first.
  TLogDBGuard g(db_->Database()->Lock());
  TDBQuery q(db_->Database()->Db(), Sql(u"SELECT Message, Tag FROM {M} WHERE Message LIKE '@STARTGROUP@%' ORDER BY MessageID"));
  q.Open();
  // Sorted by MessageID the markers come in arrival order, outer before inner. The digit after the
  // first marker word is 1 for the gtConsole group and 0 for the gtMessages one.
  EXPECT_EQ(q.Field(0).AsString(), u"@STARTGROUP@1@outer");
  // The group was started with Information; its end event rewrote the tag of the start row to
  // Error.
  EXPECT_EQ(q.Field(1).AsInt64(), Error);
  q.Next();
  EXPECT_EQ(q.Field(0).AsString(), u"@STARTGROUP@0@inner");
  EXPECT_EQ(q.Field(1).AsInt64(), Warning);
  q.Close();
  // Counters: completed-skipped counts as skipped; the last error names the failed action.
  TDBQuery h(db_->Database()->Db(), Sql(u"SELECT * FROM {H}"));
  h.Open();
  // The four actions split into two completed (A1 and A2), one skipped (A4) and one failed (A3).
  // A2 counts as successful although its child failed.
  EXPECT_EQ(DBInt(h.FieldByName(u"TotalActions")), 4);
  EXPECT_EQ(DBInt(h.FieldByName(u"SuccessfulActions")), 2);
  EXPECT_EQ(DBInt(h.FieldByName(u"SkippedActions")), 1);
  EXPECT_EQ(DBInt(h.FieldByName(u"ErrorActions")), 1);
  EXPECT_EQ(DBStr(h.FieldByName(u"BuildTitle")), u"Build 'x'");  // stored unchanged
  // Built from the failed action's title, its name in brackets and its error message. The Error
  // message of A1 is not in it, because the text belongs to the action named when the run ended.
  EXPECT_EQ(DBStr(h.FieldByName(u"LastError")), u"Action \"Failing\" [Fail] failed.\r\nit broke");
  EXPECT_EQ(DBStr(h.FieldByName(u"ErrorActionID")), A3);
}

TEST_F(ArchiveDBTest, CommitsAtMostEveryTwoSecondsOnTheClock) {
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
  // Taken after the run and the list have started, so that commits made by starting them don't
  // count below.
  int before = db_->GetCommitCount();
  // Writes across five seconds, one every 250 ms: two commits in the run.
  for (int i = 0; i < 20; ++i) {
    // Twenty steps of 250 ms make 5000 ms on the fake clock: room for two full spans of 2000 ms,
    // but not for a third.
    now_ += 250;
    // A new ID for each row is required, because run, action ID and instance together must be
    // unique in the table.
    db_->Receiver_StartAction(NewGUIDString(), u"", u"", L1, u"n", u"t", u"x", 1, 0, 1, bsRunning, t, false);
  }
  EXPECT_EQ(db_->GetCommitCount() - before, 2);
  now_ += 1999;  // less than 2000 ms after the last commit: not yet
  db_->Receiver_LogTargetMessage(L1, 1, Information, u"m");
  db_->Receiver_EndActionList(L1, 1, t, true);
  // Neither a message to the list nor the end of the list forces a commit; the count is still the
  // 2 from the loop.
  EXPECT_EQ(db_->GetCommitCount() - before, 2);
}

TEST_F(ArchiveDBTest, InstancesAndMissingParents) {
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
  // Both rows carry the same action ID and differ in their instance, 1 and 2; the titles let the
  // queries below tell them apart.
  db_->Receiver_StartAction(A1, u"", u"", L1, u"n", u"t", u"one", 1, 0, 1, bsRunning, t, false);
  db_->Receiver_StartAction(A1, u"", u"", L1, u"n", u"t", u"two", 2, 0, 1, bsRunning, t, false);
  // Instance 2 from the cache, instance 1 by query; GUIDs match whatever their case.
  db_->Receiver_LogMessage(LowerCase(A1), 1, u"to one", Information, t);
  db_->Receiver_LogMessage(A1, 2, u"to two", Information, t);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M} m JOIN {T} l ON m.ParentID = l.LogID WHERE l.ItemName = 'one'")), 1);
  // A message of no logged action (empty ID or unknown) is filed under the run, and the writes
  // after it go on.
  db_->Receiver_LogMessage(A2, 1, u"orphan", Warning, t);
  db_->Receiver_LogMessage(u"", 0, u"of the run", Error, t);
  // Shows that a message which found no action has not put the writer into a failed state; it must
  // land under instance 2, next to "to two".
  db_->Receiver_LogMessage(A1, 2, u"after", Information, t);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M} m JOIN {T} l ON m.ParentID = l.LogID WHERE l.LogType = 1 AND "
                             u"m.Message IN ('orphan', 'of the run')")),
            2);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M} m JOIN {T} l ON m.ParentID = l.LogID WHERE l.ItemName = 'two'")),
            2);
}

// A second run names the same list and action again: its rows and messages go under that run's
// rows of them, not under the rows the IDs were found as in the run before.
TEST_F(ArchiveDBTest, ASecondRunOfTheSameIDsFilesUnderItsOwnRows) {
  // Title and messages of a run are the same word, so a message filed under the other run's row
  // would no longer match that row's title.
  TDateTime t = Now();
  for (const char16_t* run : {u"first", u"second"}) {
    db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
    db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
    db_->Receiver_StartAction(A1, u"", u"", L1, u"n", u"t", run, 1, 0, 1, bsRunning, t, false);
    db_->Receiver_LogMessage(A1, 1, run, Information, t);
    db_->Receiver_LogMessage(A1, 1, run, Information, t);
    db_->Receiver_EndAction(A1, L1, 1, 1, true, bsCompleted, t, false);
    db_->Receiver_EndActionList(L1, 1, t, true);
    db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
  }
  // Two runs with two messages each give 4 matches. If the second run's messages had gone under
  // the first run's action, only the first run's 2 would match.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M} m JOIN {T} l ON m.ParentID = l.LogID WHERE l.ItemName = m.Message")),
            4);
  // Checks the same for list and action rows: no row may have a parent that belongs to another
  // run.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} c JOIN {T} p ON c.ParentID = p.LogID WHERE c.BuildID <> p.BuildID")),
            0);
}

TEST_F(ArchiveDBTest, HistoryReaders) {
  WriteRun(false);
  // The readers used below belong to the private interface, so the item is cast; a failed cast
  // gives null, which the next line catches.
  auto item = std::dynamic_pointer_cast<IZBBuildHistoryItemPrivate>(db_->GetLatestBuildHistoryItem());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetBuildTitle(), u"Build 'x'");
  auto lists = item->GetLogItems(item->GetLogID(), false);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->GetCount(), 1);  // never the run row
  EXPECT_EQ(lists->GetLogItem(0)->GetLogItemType(), liActionList);
  int list = lists->GetLogItem(0)->GetLogID();
  // Hidden A2 (completed) is left out unless asked for.
  EXPECT_EQ(item->GetLogItems(list, false)->GetCount(), 2);
  // Just the direct children are returned: A1, A2 and A4. A3 is not among them because it hangs
  // below A2.
  EXPECT_EQ(item->GetLogItems(list, true)->GetCount(), 3);
  // NULL Hidden counts as not hidden; a hidden failed action stays in.
  Scalar(*db_, Sql(u"UPDATE {T} SET Hidden = NULL WHERE ActionID = ?"), {A1});
  Scalar(*db_, Sql(u"UPDATE {T} SET Hidden = 1 WHERE ActionID = ?"), {A3});
  // The items come in the order the actions started, so index 1 is A2.
  int a2 = item->GetLogItems(list, true)->GetLogItem(1)->GetLogID();
  // A3 is now hidden, but its failure keeps it visible even though hidden actions were not asked
  // for.
  EXPECT_EQ(item->GetLogItems(a2, false)->GetCount(), 1);
  // A1 and A4 remain. In SQL a comparison with NULL is not true, so a plain test for Hidden = 0
  // would lose A1 here.
  EXPECT_EQ(item->GetLogItems(list, false)->GetCount(), 2);
  // Messages split into lines with their tag; a reader with no rows gives none.
  auto msgs = item->GetMessagesForLogItem(item->GetLogsForAction(A1)->GetLogItem(0)->GetLogID());
  ASSERT_EQ(msgs->GetCount(), 3);
  EXPECT_EQ(msgs->GetLogMessageItem(1)->GetStatusTag(), Warning);
  // No rows means a null pointer here, not an empty reader, so a caller has to test the result
  // before using it.
  EXPECT_EQ(item->GetIgnoredActionsInError(), nullptr);
  // A limit of 0 means no limit.
  EXPECT_EQ(item->GetActionsInError(0)->GetCount(), 1);
  EXPECT_EQ(item->GetLastErrorAction()->GetLogItem(0)->GetActionID(), A3);
}

TEST_F(ArchiveDBTest, ErrorsFirstNAndSearch) {
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
  std::vector<String> ids;
  const char16_t* names[] = {u"done 100% now", u"O'Brien's step", u"plain", u"1000 a", u"action: x"};
  for (int i = 0; i < 5; ++i) {
    ids.push_back(NewGUIDString());
    db_->Receiver_StartAction(ids[i], u"", u"", L1, u"n", u"t", names[i], 1, 0, 1, bsRunning, t, false);
    // Action 2 has 100% in its message but not in its title, while action 0 has it in its title,
    // which lets the prefixed searches be told apart.
    db_->Receiver_LogMessage(ids[i], 1, i == 2 ? u"msg has 100%" : u"x", Information, t);
    // All five end with result false; what sets the last one apart is its status, bsSkipped.
    db_->Receiver_EndAction(ids[i], L1, 1, 1, false, i == 4 ? bsSkipped : bsError, t, false);
  }
  db_->Receiver_EndBuild(false, t, 25, false, u"", 0);
  auto item = std::dynamic_pointer_cast<IZBBuildHistoryItemPrivate>(db_->GetLatestBuildHistoryItem());
  EXPECT_EQ(item->GetActionsInError(0)->GetCount(), 4);  // skipped ones excluded
  auto three = item->GetActionsInError(3);
  ASSERT_EQ(three->GetCount(), 3);
  EXPECT_EQ(three->GetLogItem(0)->GetActionID(), ids[0]);  // oldest first
  // A limit of 1 is a case of its own: it gives the newest failed action, ids[3], whereas the
  // limit of 3 above began with the oldest.
  EXPECT_EQ(item->GetActionsInError(1)->GetLogItem(0)->GetActionID(), ids[3]);
  // The search text is literal. 100% finds action 0 by title and action 2 by message, but not
  // "1000 a", as it would if % were a wildcard; a lone underscore likewise finds nothing. A prefix
  // limits the search to titles or messages, whatever its case: ACTION:100% finds action 0,
  // message:100% action 2.
  struct Case {
    String text;
    int count;
  } cases[] = {{u"100%", 2}, {u"O'Brien", 1}, {u"ACTION:100%", 1}, {u"message:100%", 1}, {u"_", 0}, {u"nothing", 0}};
  for (const auto& c : cases) {
    auto found = item->FindActionsWithDescription(c.text);
    // A search without a hit may return null, which counts as 0 here.
    EXPECT_EQ(found ? found->GetCount() : 0, c.count) << ToUTF8(c.text);
  }
}

TEST_F(ArchiveDBTest, StatisticsBucketsIncludingISOWeeks) {
  // The dates lie around the turn of the year, where the ISO week belongs to a different year than
  // the date: 1 January 2021 is a Friday in week 53 of 2020.
  struct Run {
    int y, m, d, h;
    bool ok;
  } runs[] = {{2021, 1, 4, 9, true}, {2020, 12, 31, 9, false}, {2021, 1, 1, 23, true}, {2026, 12, 31, 9, true}};
  for (const auto& r : runs) {
    TDateTime t = EncodeDateTime(r.y, r.m, r.d, r.h, 0, 0, 0);
    db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
    db_->Receiver_EndBuild(r.ok, t, 25, false, u"", 0);
  }
  // This run starts on the same Monday as the first one but never gets an end event. The counts of
  // 1 for week 1 and for Monday show that unfinished runs are left out.
  db_->Receiver_StartBuild(u"never ends", EncodeDate(2021, 1, 4), false, u"", false, u"");
  auto weeks = db_->GetBuildHistoryStats(bsByWeek, false, false, 0, 0);
  // One slot for each possible ISO week, at index week number minus 1. The year plays no part, so
  // week 53 of 2020 and of 2026 share the last slot.
  ASSERT_EQ(weeks->Count(), 53);
  EXPECT_EQ(weeks->StatObjects(0)->Success, 1);  // 2021-01-04: week 1
  EXPECT_EQ(weeks->StatObjects(52)->Success, 2);  // 2021-01-01 and 2026-12-31: week 53
  EXPECT_EQ(weeks->StatObjects(52)->Fail, 1);     // 2020-12-31
  auto days = db_->GetBuildHistoryStats(bsByDay, true, false, 0, 0);
  EXPECT_EQ(days->Count(), 3);
  auto hours = db_->GetBuildHistoryStats(bsTimeOfDay, false, true, 0, 0);
  // Slots are indexed by hour, so index 9 is the failed run started at 9:00 on 31 December 2020.
  EXPECT_EQ(hours->StatObjects(9)->Fail, 1);
  EXPECT_EQ((*hours)[23], u"23:00");
  auto dow = db_->GetBuildHistoryStats(bsDayOfWeek, true, true, 0, 0);
  // The week starts on Monday at index 0; the finished run of 4 January 2021 falls there.
  EXPECT_EQ((*dow)[0], u"Monday");
  EXPECT_EQ(dow->StatObjects(0)->Success, 1);
  // Starting from -1 makes sure that the 0 expected for bad was really set by the call.
  int good = -1, bad = -1;
  // The end date counts as a whole day: the run at 9:00 on 4 January is included although it lies
  // after the midnight given here. With the one at 23:00 on 1 January that makes 2; the failure on
  // 31 December is before the range.
  db_->GetBuildSuccessRatio(good, bad, EncodeDate(2021, 1, 1), EncodeDate(2021, 1, 4));
  EXPECT_EQ(good, 2);
  EXPECT_EQ(bad, 0);
}

TEST_F(ArchiveDBTest, KeepNewestWithDeletedRuns) {
  std::vector<String> ids;
  for (int i = 0; i < 30; ++i) {
    TDateTime t = EncodeDate(2024, 1, 1) + i;
    db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
    ids.push_back(db_->CurrentBuildID());
    db_->Receiver_EndBuild(true, t, 100, false, u"", 0);
  }
  db_->DeleteBuildLog(ids[10]);
  db_->DeleteBuildLog(ids[20]);
  // Runs whose log was deleted take no place in the limit: 30 less 2 leaves 28, so three more must
  // go to reach 25.
  db_->CheckMaximumBuilds(25);
  TStringList kept;
  db_->GetBuildIDs(false, kept, false, false);
  ASSERT_EQ(kept.Count(), 25);
  // The list is oldest first. Runs 0, 1 and 2 went, so ids[3] leads.
  EXPECT_EQ(kept[0], ids[3]);  // the three oldest of the 28 others went
  TStringList all;
  db_->GetBuildIDs(true, all, false, false);
  EXPECT_EQ(all.Count(), 30);  // summaries stay
}

TEST_F(ArchiveDBTest, DeletingARestartedRunTakesOnlyItsOwnMessages) {
  TDateTime t = Now();
  // Writes a run of one list, one action and one message and returns its ID. With restart set, the
  // newest run is continued instead of a new one begun, so the returned ID is the old one.
  auto run = [&](bool restart) {
    db_->Receiver_StartBuild(u"r", t, restart, u"", false, u"");
    String list = NewGUIDString();
    db_->Receiver_StartActionList(list, u"", u"L", 1, 0, t);
    String a = NewGUIDString();
    db_->Receiver_StartAction(a, u"", u"", list, u"n", u"t", u"x", 1, 0, 1, bsRunning, t, false);
    db_->Receiver_LogMessage(a, 1, u"m", Information, t);
    db_->Receiver_EndAction(a, list, 1, 1, true, bsCompleted, t, false);
    String id = db_->CurrentBuildID();
    db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
    return id;
  };
  String first = run(false);
  String second = run(false);
  // Make the first run the newest, then restart it: its rows now lie on both sides of the
  // second run's rows.
  Scalar(*db_, Sql(u"UPDATE {H} SET LogID = 1000000 WHERE BuildID = ?"), {first});
  // The UPDATE above went past the archive, so what it has cached about the runs must be dropped
  // before the restart looks for the newest one.
  db_->ClearCache();
  EXPECT_EQ(run(true), first);
  db_->DeleteBuildLog(first);
  // The restarted run had two messages, one on either side of the second run's. Deleting
  // everything between its lowest and highest LogID would have taken the second run's message too
  // and left 0.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M}")), 1);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M} m JOIN {T} l ON m.ParentID = l.LogID WHERE l.BuildID = ?"),
                   {second}),
            1);
}

// A run that ends or is terminated is copied into the file on the writer's thread: the WAL file
// is empty while the archive stays open, and closing has nothing left to copy.
TEST_F(ArchiveDBTest, AnEndedRunLeavesAnEmptyWalBehind) {
  const std::string wal = ToUTF8(dir_.UFile("My Project.log5-wal"));
  // A WAL file that doesn't exist counts as empty, because SQLite may also remove it.
  auto walSize = [&] { return std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u; };
  for (bool terminate : {false, true}) {
    TDateTime t = Now();
    db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
    db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
    for (int i = 0; i < 50; ++i)
      db_->Receiver_StartAction(NewGUIDString(), u"", u"", L1, u"n", u"t", u"x", 1, 0, 1, bsRunning, t, false);
    if (terminate) {
      // The list and its 50 actions are still open here; terminating must write the rows held so
      // far and empty the WAL just as a regular end does.
      db_->Receiver_TerminateBuildNOW();
    } else {
      db_->Receiver_EndActionList(L1, 1, t, true);
      db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
    }
    // Read straight after the end call, so that call has to wait until the writer's thread has
    // finished. An ordinary SQLite checkpoint leaves the WAL at its old size, so 0 also requires
    // that the file is truncated.
    EXPECT_EQ(walSize(), 0u) << (terminate ? "terminated" : "ended");
  }
  EXPECT_EQ(db_->GetBuildCount(), 2);
}

// Full batches of held rows are written on a thread of their own while the next rows are held:
// a reader on another thread, and the writer's own reads, see every row sent so far, and the
// file ends with each action row under its list and each message under its action.
TEST_F(ArchiveDBTest, RowsWrittenInTheBackgroundAreSeenByEveryReader) {
  constexpr int cActions = 2000;
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
  std::atomic<bool> done{false};
  std::atomic<int> lastSeen{0}, shrank{0};
  // Until the join below, checks in this test have to be EXPECT and not ASSERT: an ASSERT returns
  // from the function, and destroying a thread that has not been joined ends the process.
  std::thread reader([&] {
    while (!done.load()) {
      const int seen = Scalar(*db_, Sql(u"SELECT count(*) FROM {T} WHERE LogType = 3"));
      // exchange returns the count seen before. A smaller new count would mean that rows already
      // visible had disappeared, for instance while a batch was passing from memory to the file.
      if (seen < lastSeen.exchange(seen)) ++shrank;
      // The pause leaves the archive's lock free for the writer between two reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < cActions; ++i) {
    const String id = NewGUIDString();
    db_->Receiver_StartAction(id, id, u"", L1, u"n", u"t", u"x", 1, 0, 1, bsRunning, t, false);
    db_->Receiver_LogMessage(id, 1, u"m" + IntToStr(i), Information, t);
    db_->Receiver_EndAction(id, L1, 1, 1, true, bsCompleted, t, false);
    // True at i = 699 and i = 1399, where the sending thread expects 700 and 1400 messages,
    // including those still held or being written.
    if (i % 700 == 699) {
      EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M}")), i + 1);
    }
  }
  done = true;
  reader.join();
  db_->Receiver_EndActionList(L1, 1, t, true);
  db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
  EXPECT_EQ(shrank.load(), 0);
  // The end events may reach rows that are held, being written or already in the file; in each
  // case the final status must have arrived.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} WHERE LogType = 3 AND Status = ?"), {static_cast<int>(bsCompleted)}),
            cActions);
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {T} a JOIN {T} l ON a.ParentID = l.LogID WHERE a.LogType = 3 AND "
                             u"l.LogType = 2")),
            cActions);
  // Action LogIDs are consecutive, so the distance from the lowest one is the loop index: the
  // third action has distance 2 and must own message m2. This checks both the order of the rows
  // and the pairing of messages with actions.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT count(*) FROM {M} m JOIN {T} a ON m.ParentID = a.LogID WHERE a.LogType = 3 AND "
                             u"m.Message = 'm' || (a.LogID - (SELECT min(LogID) FROM {T} WHERE LogType = 3))")),
            cActions);
}

TEST_F(ArchiveDBTest, TerminateNowAndReadOnly) {
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  db_->Receiver_TerminateBuildNOW();
  // A terminated run gets an EndTime of 0.0 in its log row but 2.0 in the history table, so code
  // that reads one table can't use the other's mark.
  EXPECT_EQ(Scalar(*db_, Sql(u"SELECT EndTime = 0.0 FROM {T} WHERE LogType = 1")), 1);
  TLogDBGuard g(db_->Database()->Lock());
  TDBQuery h(db_->Database()->Db(), Sql(u"SELECT * FROM {H}"));
  h.Open();
  EXPECT_EQ(DBStr(h.FieldByName(u"LastError")), u"BUILD TERMINATED");
  EXPECT_DOUBLE_EQ(DBFloat(h.FieldByName(u"EndTime")), 2.0);
}

TEST_F(ArchiveDBTest, HistoryItemAfterCloseFailsCleanly) {
  WriteRun();
  auto item = std::dynamic_pointer_cast<IZBBuildHistoryItemPrivate>(db_->GetLatestBuildHistoryItem());
  // Closes the archive while the history item is still held by the test.
  db_.reset();
  // The title still answers because the item carries it; reading log rows needs the database and
  // must raise an exception instead of touching a closed one.
  EXPECT_EQ(item->GetBuildTitle(), u"Build 'x'");
  try {
    item->GetLogItems(item->GetLogID(), true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The log archive is closed");
  }
}

TEST_F(ArchiveDBTest, TitlesErrorTextClearAndPack) {
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"first", t, false, u"", false, u"");
  // Replaces the title given at the start. Quotes and a line break in it must come through
  // unchanged.
  db_->Receiver_SetLogTitle(u"It's \"new\"\r\ntitle");
  db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
  db_->Receiver_StartAction(A1, u"", u"", L1, u"Kind", u"t", u"Step", 1, 0, 1, bsRunning, t, false);
  // Instance -1 renames the rows of this action ID whatever their instance.
  db_->Receiver_SetActionLogTitle(A1, -1, u"Renamed step");
  for (int i = 1; i <= 30; ++i) db_->Receiver_LogMessage(A1, 1, u"m" + IntToStr(i), Error, t);
  String text = db_->GetLastActionErrorText(A1, 1);
  // Of 30 messages the last 20 are kept, m11 to m30, under a heading that already uses the new
  // title. The action has not ended yet, so the text doesn't depend on its end event.
  EXPECT_TRUE(text.starts_with(u"Action \"Renamed step\" [Kind] failed.\r\nm11\r\nm12")) << ToUTF8(text);
  EXPECT_TRUE(text.ends_with(u"\r\nm30"));
  EXPECT_EQ(db_->GetLastActionErrorText(u"", 1), u"");
  db_->Receiver_EndBuild(false, t, 25, true, A1, 1);
  auto item = db_->GetLatestBuildHistoryItem();
  EXPECT_EQ(item->GetBuildTitle(), u"It's \"new\"\r\ntitle");  // bound, never cut
  EXPECT_EQ(db_->GetActionCountOfLastGoodBuild(), 0);  // failed and stopped
  // A restart with no run to continue starts a new one.
  db_->DeleteAllData();
  TStringList ids;
  // The first argument decides whether runs whose log was deleted are listed too: none without
  // them, one with them, since the summary outlives the log.
  db_->GetBuildIDs(false, ids, true, false);
  EXPECT_EQ(ids.Count(), 0);
  db_->GetBuildIDs(true, ids, true, false);
  EXPECT_EQ(ids.Count(), 1);
  db_->Receiver_StartBuild(u"restart", t, true, u"", false, u"");
  // The summary that is left can't be continued, so the restart must get a new ID.
  EXPECT_NE(db_->CurrentBuildID(), ids[0]);
  db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
  EXPECT_EQ(db_->GetBuildCount(), 1);
  std::vector<int> percents;
  // The first and last values are read without testing for an empty list, so packing has to report
  // progress at least once. It must run from 0 to 100.
  db_->PackLogfile([&](const String&, int percent, bool) { percents.push_back(percent); });
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(db_->GetBuildCount(), 1);
}

TEST_F(ArchiveDBTest, AReadOnlyFileTakesNoRowsAndNoFailures) {
  // The writable archive has to be closed before the file is opened again: make_unique builds the
  // new object before the assignment would release the old one.
  db_.reset();
  String file = dir_.UFile("My Project.log5");
  db_ = std::make_unique<TZBLogArchiveDBImpl>(file, true, TDBProgressCallback{});
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  // Parent and list were never started. On a writable archive this throws, as
  // FailedWriteStopsTheRunButEndStillSignals shows; here nothing is written, so nothing may fail.
  db_->Receiver_StartAction(A1, u"", A2, L1, u"n", u"t", u"x", 1, 0, 1, bsRunning, t, false);
  db_->Receiver_LogMessage(A1, 1, u"m", Information, t);
  db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
  EXPECT_EQ(db_->GetBuildCount(), 0);
}

TEST_F(ArchiveDBTest, OpeningFailures) {
  struct Case {
    const char* name;
    String message;
  } cases[] = {{"x.txt", u"Log files must have extension : .log5"}};
  for (const auto& c : cases) {
    try {
      // The extension is checked when opening; no file of this name has been made.
      TZBLogArchiveDBImpl other(dir_.UFile(c.name), false, {});
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The same file twice in one process: the second is refused as locked, not broken.
  try {
    TZBLogArchiveDBImpl other(dir_.UFile("My Project.log5"), false, {});
    FAIL();
  } catch (const EZBLogArchiveBroken&) {
    // The difference matters one level up: TZBLogArchive renames a damaged file and starts a fresh
    // one, which must never happen to a file that is in use.
    FAIL() << "a locked file is not broken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Log file is locked by another Taskelo instance");
  }
  // A database without the log's tables is broken.
  db_.reset();
  {
    // The block closes this connection before the archive opens the file.
    TDBDatabase plain;
    plain.Open(dir_.UFile("plain.log5"), false);
    plain.ExecSQL(u"CREATE TABLE t (a INT)");
  }
  EXPECT_THROW(TZBLogArchiveDBImpl(dir_.UFile("plain.log5"), false, {}), EZBLogArchiveBroken);
}

// An archive whose schema holds what no run log makes is refused on opening, naming each such
// object, before anything in it runs; what runs nothing (an index of plain columns) is taken.
TEST_F(ArchiveDBTest, ForeignSchemaObjectsAreRefusedByName) {
  struct Case {
    const char* sql;  // T stands for the archive's main table
    // What the error message must contain, with T again for the main table; null means that the
    // archive must open.
    const char16_t* named;
  } cases[] = {
      {"CREATE TRIGGER t AFTER INSERT ON \"T\" BEGIN SELECT 1; END", u"trigger \"t\" on \"T\""},
      {"CREATE VIEW v AS SELECT 1", u"view \"v\""},
      {"CREATE INDEX e ON \"T\" (LogID + 1)", u"index \"e\" on \"T\""},
      {"CREATE INDEX p ON \"T\" (BuildID) WHERE Result = 1", u"index \"p\" on \"T\""},
      {"CREATE TABLE notes (a)", u"table \"notes\""},
      {"ALTER TABLE \"T\" ADD COLUMN x INT CHECK (x > 0)", u"table \"T\" with a CHECK constraint"},
      {"ALTER TABLE \"T:ZBMessages\" ADD COLUMN g INT AS (length(Message))",
       u"table \"T:ZBMessages\" with a generated column"},
      {"CREATE INDEX mine ON \"T:ZBMessages\" (Tag, \"ParentID\")", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The archive names its main table after the file, so case1.log5 holds the table case1. A file
    // for each case keeps one change from affecting the next.
    const std::string table = "case" + std::to_string(++n);
    const String file = dir_.UFile(table + ".log5");
    { TZBLogArchiveDBImpl made(file, false, {}); }
    {
      TDBDatabase raw;
      raw.Open(file, false);
      std::string sql = c.sql;
      // Replaces the T that follows a double quote, turning "T:ZBMessages" into
      // "case7:ZBMessages". A quoted name in a new case must therefore not begin with a capital T,
      // which is why Tag stands without quotes above.
      for (std::size_t at; (at = sql.find("\"T")) != std::string::npos;) sql.replace(at + 1, 1, table);
      raw.ExecSQL(FromUTF8(sql));
    }
    if (!c.named) {
      // Opened a second time with the extra index in place; the temporary closes again at once.
      EXPECT_NO_THROW(TZBLogArchiveDBImpl(file, false, {}));
      continue;
    }
    String named = c.named;
    for (std::size_t at; (at = named.find(u"\"T")) != String::npos;) named.replace(at + 1, 1, FromUTF8(table));
    try {
      TZBLogArchiveDBImpl opened(file, false, {});
      ADD_FAILURE() << "opened";
    } catch (const EZBLogArchiveBroken& e) {
      // Looks for the object's description within the message, so the wording around it is free to
      // change.
      EXPECT_NE(e.Message().find(named), String::npos) << ToUTF8(e.Message());
    }
  }
}

// --- exports ---

class ExportTest : public ArchiveDBTest {
 protected:
  // Fetches the newest run afresh on each call and needs at least one run to exist. item_ keeps
  // the object alive behind the returned reference, and the next call replaces it, so don't hold
  // the reference across calls.
  IZBBuildHistoryItemPrivate& Item() {
    item_ = db_->GetLatestBuildHistoryItem();
    return dynamic_cast<IZBBuildHistoryItemPrivate&>(*item_);
  }
  IZBBuildHistoryItemPtr item_;
};

TEST_F(ExportTest, XmlWithRootParsesWithMessagesByLevelAndNestedGroups) {
  WriteRun(false);
  String out = dir_.UFile("run.xml");
  ASSERT_TRUE(Item().ExportBuildLog(efXML, u"", u"", u"/p/My & Project.qxp5", out,
                                    {eoIncludeXMLRoot, eoIncludeActionOutput, eoIncludeActionType}));
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->Load(out)) << ToUTF8(doc->ParseError().Reason);
  TXMLNode root = doc->DocumentElement();
  EXPECT_EQ(root.NodeName(), u"zb6log");
  EXPECT_EQ(root.GetAttribute(u"projectname"), u"Build 'x'");
  EXPECT_EQ(root.GetAttribute(u"filename"), u"/p/My & Project.qxp5");
  EXPECT_EQ(root.GetAttribute(u"result"), u"0");
  // Three messages of three levels: each keeps its own level (an Error after an Information
  // line is still an Error); consecutive messages of one level would share an element.
  auto first = root.SelectNodes(u"//action[@actionid='" + A1 + u"']/message");
  // Info, warning and error differ in level and so can't share an element, which gives three. The
  // root option alone would not bring messages; eoIncludeActionOutput does.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].GetAttribute(u"status"), u"0");
  EXPECT_EQ(first[0].Text(), u"info");
  EXPECT_EQ(first[1].GetAttribute(u"statusText"), u"Warning");
  EXPECT_EQ(first[2].GetAttribute(u"statusText"), u"Error");
  // A CDATA section would end at the ]]> inside this text, so the exporter has to split or escape
  // it for the parser to return it whole.
  EXPECT_EQ(first[2].Text(), u"err ]]> end");
  EXPECT_EQ(root.SelectNodes(u"//action[@actionid='" + A1 + u"']")[0].GetAttribute(u"name"), u"First <a>");
  // Hidden, successful A2 goes with its subtree: its level's first row (A1) has no child errors.
  EXPECT_EQ(root.SelectNodes(u"//action").size(), 2u);
  // Selects groups that lie directly inside another group, so only inner matches.
  auto groups = root.SelectNodes(u"//messagegroup/messagegroup");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].GetAttribute(u"title"), u"inner");
  EXPECT_EQ(groups[0].GetAttribute(u"statusText"), u"Warning");
}

TEST_F(ExportTest, NoRootNoDeclarationAndHiddenRules) {
  WriteRun(true);
  String out = dir_.UFile("frag.xml");
  ASSERT_TRUE(Item().ExportBuildLog(efXML, u"", u"", u"p", out, {}));
  std::string text = ReadAll(out);
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  EXPECT_EQ(text.find("zb6log"), std::string::npos);
  // The hidden, successful A2 is dropped with its child; the rest are written.
  EXPECT_EQ(text.find(ToUTF8(A2)), std::string::npos);
  // A3 is not hidden itself; it is left out because its parent is.
  EXPECT_EQ(text.find(ToUTF8(A3)), std::string::npos);
  EXPECT_NE(text.find(ToUTF8(A4)), std::string::npos);
  ASSERT_TRUE(Item().ExportBuildLog(efXML, u"", u"", u"p", out, {eoIncludeHiddedActions}));
  EXPECT_NE(ReadAll(out).find(ToUTF8(A3)), std::string::npos);
  // Errors only: nothing failed here, the list stays.
  ASSERT_TRUE(Item().ExportBuildLog(efXML, u"", u"", u"p", out, {eoErrorActionsOnly}));
  // The space after the name matters, since without it the search would also find actionlist. The
  // file still held actions from the export before, so this also shows that an export replaces the
  // file.
  EXPECT_EQ(ReadAll(out).find("<action "), std::string::npos);
  EXPECT_NE(ReadAll(out).find("<actionlist "), std::string::npos);
}

TEST_F(ExportTest, UnmatchedEndMarkerAndOpenGroupsStayWellFormed) {
  TDateTime t = Now();
  db_->Receiver_StartBuild(u"b", t, false, u"", false, u"");
  db_->Receiver_StartActionList(L1, u"", u"Main", 1, 0, t);
  db_->Receiver_StartAction(A1, u"", u"", L1, u"n", u"t", u"x", 1, 0, 1, bsRunning, t, false);
  // The end marker has no group to close. Written out as a closing tag it would break the nesting,
  // so it must leave nothing behind.
  db_->Receiver_EndMessageGroup(A1, 1, Information);  // no start
  db_->Receiver_StartMessageGroup(A1, 1, u"", gtMessages, Information);
  db_->Receiver_StartMessageGroup(A1, 1, u"b\"<", gtMessages, Information);
  db_->Receiver_LogMessage(A1, 1, u"m", Information, t);  // two groups left open
  // The action and both groups are still open; the exporter has to close their elements itself.
  db_->Receiver_EndBuild(true, t, 25, false, u"", 0);
  String out = dir_.UFile("g.xml");
  ASSERT_TRUE(Item().ExportBuildLog(efXML, u"", u"", u"p", out, {eoIncludeXMLRoot, eoIncludeActionOutput}));
  auto doc = TXMLDocument::Create();
  ASSERT_TRUE(doc->Load(out)) << ToUTF8(doc->ParseError().Reason);
  auto groups = doc->DocumentElement().SelectNodes(u"//messagegroup");
  // Two groups were started, so the stray end marker has not produced one of its own.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].GetAttribute(u"title"), u"");
  EXPECT_EQ(groups[1].GetAttribute(u"title"), u"b\"<");
}

TEST_F(ExportTest, TextTargetAndActionForms) {
  WriteRun(false);
  String out = dir_.UFile("run.txt");
  ASSERT_TRUE(Item().ExportBuildLog(efText, u"", u"", u"proj.qxp5", out,
                                    {eoIncludeXMLRoot, eoIncludeActionOutput, eoIncludeHiddedActions}));
  std::string text = ReadAll(out);
  // The file starts with the UTF-8 byte order mark, and lines end in CR LF. rfind with position 0
  // can match just at the start, which makes it a prefix test.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFTaskelo Project : proj.qxp5\r\n", 0), 0u);
  EXPECT_NE(text.find("Action List : Main"), std::string::npos);
  EXPECT_NE(text.find("Action : Failing [Error]"), std::string::npos);
  // The sixteen spaces are the indentation of a message two groups deep, so a change to the indent
  // step shows here.
  EXPECT_NE(text.find("\r\n" + std::string(16, ' ') + "in inner\r\n"), std::string::npos);
  EXPECT_NE(text.find("Elapsed Time : 0 hrs, 14 min, 24 sec."), std::string::npos);
  String frag = dir_.UFile("a.xml");
  // The false leaves out the action's children: A3 is absent even though hidden actions are
  // allowed in.
  ASSERT_TRUE(Item().ExportBuildLogAction(efXML, u"", u"", u"p", A2, false, frag, {eoIncludeHiddedActions}));
  std::string a = ReadAll(frag);
  EXPECT_NE(a.find(ToUTF8(A2)), std::string::npos);
  EXPECT_EQ(a.find(ToUTF8(A3)), std::string::npos);
  String target = dir_.UFile("t.xml");
  ASSERT_TRUE(Item().ExportBuildLogTarget(efXML, u"", u"", u"p", L1, target, {}));
  EXPECT_NE(ReadAll(target).find("<actionlist name=\"Main\""), std::string::npos);
  String temp;
  // Given a name that has not been set, the export creates a file of its own and returns its name
  // through the argument. Removing that file is up to the caller.
  ASSERT_TRUE(Item().ExportBuildLog(efXML, u"", u"", u"p", temp, {}));
  EXPECT_TRUE(ExtractFileName(temp).starts_with(u"ZB"));
  DeleteFile(temp);
  try {
    Item().ExportBuildLog(efHTML, u"", u"", u"p", out, {});
    FAIL();
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.Message(), u"HTML not supported at this level!");
  }
}

// --- the archive: open, recover, save as, locks ---

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reporting procedure is global and this one captures the fixture, so TearDown has to
    // unset it before the fixture is destroyed.
    AssignGlobalErrorReportingProcedure([this](const String& text) { reports_.push_back(text); });
  }
  void TearDown() override { AssignGlobalErrorReportingProcedure(nullptr); }
  TempDir dir_;
  std::vector<String> reports_;
};

TEST_F(ArchiveTest, OpenCreateRecoverTable) {
  TZBLogArchive archive;
  EXPECT_EQ(archive.GetMaxEntries(), 25);
  archive.SetMaxEntries(0);
  // Values below 1 are raised to 1.
  EXPECT_EQ(archive.GetMaxEntries(), 1);
  // A missing file is created at the current version.
  String log = dir_.UFile("p.log5");
  ASSERT_TRUE(archive.Open(log, false, {}));
  EXPECT_TRUE(FileExists(log));
  archive.Close();
  // Reopened: one connection in exclusive mode keeps the WAL index in memory.
  ASSERT_TRUE(archive.Open(log, false, {}));
  // SQLite keeps the index of a WAL database in a -shm file unless a connection holds the file in
  // exclusive mode.
  EXPECT_FALSE(FileExists(log + u"-shm"));
  archive.Close();
  // Another extension is refused, and the file is left alone.
  String txt = dir_.UFile("p.txt");
  std::ofstream(ToUTF8(txt)) << "keep me";
  // At this level a failed open returns false and leaves its reason in GetErrorMessage; it doesn't
  // throw as TZBLogArchiveDBImpl does.
  EXPECT_FALSE(archive.Open(txt, false, {}));
  EXPECT_EQ(archive.GetErrorMessage(), u"Unable to delete existing log file (not a Taskelo log file) : " + txt);
  EXPECT_EQ(ReadAll(txt), "keep me");
  // A damaged file is renamed (first free number) and a fresh archive takes its name.
  String bad = dir_.UFile("bad.log5");
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the archive opens the file.
  std::ofstream(ToUTF8(bad)) << std::string(8192, 'x');
  std::ofstream(ToUTF8(dir_.UFile("bad.1.log5"))) << "taken";
  ASSERT_TRUE(archive.Open(bad, false, {}));
  EXPECT_TRUE(archive.GetIsOpen());
  // bad.1.log5 exists already, so the next number is used, and the damaged content is kept byte
  // for byte.
  EXPECT_EQ(ReadAll(dir_.UFile("bad.2.log5")), std::string(8192, 'x'));
  // One report for the damaged file and none for the refused p.txt before it.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find(u"The log file bad.log5 is corrupt."), String::npos);
  EXPECT_NE(reports_[0].find(u"The corrupt log file will be renamed to " + dir_.UFile("bad.2.log5")), String::npos);
  EXPECT_EQ(archive.GetLogCount(), 0);
}

TEST_F(ArchiveTest, LockedFileIsNotRenamedAndSecondProcessGetsTheMessage) {
  String log = dir_.UFile("locked.log5");
  TZBLogArchive owner;
  ASSERT_TRUE(owner.Open(log, false, {}));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The second opener must be a process of its own. Its test failures would not reach this one, so
  // it sends back the message through the pipe and the outcome as its exit status.
  pid_t pid = fork();
  if (pid == 0) {
    TZBLogArchive other;
    bool ok = other.Open(log, false, {});
    std::string msg = ToUTF8(other.GetErrorMessage());
    (void)!write(fds[1], msg.data(), msg.size());
    // 0 means the open was refused, as it should be. _exit skips destructors and exit handlers,
    // which would otherwise run on the child's copies of the parent's objects.
    _exit(ok ? 1 : 0);
  }
  // The parent must close its own write end, or the read below would wait forever if the child
  // died without writing.
  close(fds[1]);
  // Zero-filled and read one byte short, so the text is always terminated.
  char buf[256] = {};
  (void)!read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(buf, "Log file is locked by another Taskelo instance");
  EXPECT_FALSE(FileExists(dir_.UFile("locked.1.log5")));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ArchiveTest, FailedWriteStopsTheRunButEndStillSignals) {
  TZBLogArchive archive;
  ASSERT_TRUE(archive.Open(dir_.UFile("w.log5"), false, {}));
  archive.Receiver_StartBuild(u"b", Now(), false, u"", false, u"");
  EXPECT_TRUE(archive.GetBuildRunning());
  // Neither the parent A2 nor the list L1 was started, so the row can't be placed. A message
  // without its action is filed under the run, but an action without its parent is an error.
  EXPECT_THROW(archive.Receiver_StartAction(A1, u"", A2, L1, u"n", u"t", u"x", 1, 0, 1, bsRunning, Now(), false),
               Exception);
  archive.Receiver_LogMessage(A1, 1, u"skipped", Information, Now());  // no longer forwarded: no failure
  TStringList ids;
  archive.GetBuildHistoryIDs(false, ids, true);
  // The run exists in the file, yet after the failure the query is not passed on and the list
  // stays empty.
  EXPECT_EQ(ids.Count(), 0);  // skipped after a failure
  // The end still has to clear the running state after a failure; otherwise WaitForBuildFinish
  // would block its caller.
  archive.Receiver_EndBuild(true, Now(), false, u"", 0);
  EXPECT_FALSE(archive.GetBuildRunning());
  archive.WaitForBuildFinish();  // returns at once
  // The failure is limited to its run: a new one starts normally, and terminating it clears the
  // running state as well.
  archive.Receiver_StartBuild(u"again", Now(), false, u"", false, u"");
  archive.Receiver_TerminateBuildNOW();
  EXPECT_FALSE(archive.GetBuildRunning());
  try {
    String out;
    archive.ExportBuildLog(efXML, u"{00000000-0000-0000-0000-000000000009}", u"", u"", out, {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unabled to retrieve log for buildid [{00000000-0000-0000-0000-000000000009}] - log file "
                           u"may be corrupted");
  }
}

TEST_F(ArchiveTest, SaveAsRefusesWhileRunningAndReopensTheSameName) {
  TZBLogArchive archive;
  String log = dir_.UFile("s.log5");
  ASSERT_TRUE(archive.Open(log, false, {}));
  archive.Receiver_StartBuild(u"b", Now(), false, u"", false, u"");
  try {
    archive.SaveAs(dir_.UFile("t.log5"), true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Can't close log file while running");
  }
  // The refusal comes before the log is closed, so the run can go on writing.
  EXPECT_TRUE(archive.GetIsOpen());
  archive.Receiver_EndBuild(true, Now(), false, u"", 0);
  EXPECT_TRUE(archive.SaveAs(log, false));
  EXPECT_TRUE(archive.GetIsOpen());
  EXPECT_TRUE(archive.SaveAs(dir_.UFile("copy.log5"), false));
  // After saving under a new name the archive works on the copy, which has brought the finished
  // run with it.
  EXPECT_EQ(archive.GetFileName(), dir_.UFile("copy.log5"));
  EXPECT_EQ(archive.GetLogCount(), 1);
}

TEST_F(ArchiveTest, KilledProcessLeavesEveryCommittedRun) {
  String log = dir_.UFile("k.log5");
  pid_t pid = fork();
  if (pid == 0) {
    TZBLogArchive a;
    // A normal exit makes the WIFSIGNALED check below fail, so a child that couldn't open the file
    // isn't taken for one that was killed.
    if (!a.Open(log, false, {})) _exit(3);
    for (int run = 0; run < 3; ++run) {
      a.Receiver_StartBuild(u"done", Now(), false, u"", false, u"");
      a.Receiver_StartActionList(L1, u"", u"L", 1, 0, Now());
      a.Receiver_EndBuild(true, Now(), false, u"", 0);
    }
    a.Receiver_StartBuild(u"cut", Now(), false, u"", false, u"");
    a.Receiver_StartActionList(L1, u"", u"L", 1, 0, Now());
    // SIGKILL can't be caught, so no destructor closes the archive and nothing still in memory is
    // written.
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  TZBLogArchive archive;
  ASSERT_TRUE(archive.Open(log, false, {}));
  // Opening must recover the file from its WAL as it stands; a report would mean that it had been
  // taken for damaged and replaced.
  EXPECT_TRUE(reports_.empty());
  TStringList ids;
  archive.GetBuildHistoryIDs(false, ids, false);
  ASSERT_EQ(ids.Count(), 4);  // the cut run's start was committed, its writes after it not
  for (int i = 0; i < 3; ++i) EXPECT_EQ(archive.GetBuildHistoryItemByID(ids[i])->GetBuildTitle(), u"done");
}

}  // namespace
}  // namespace taskelo
