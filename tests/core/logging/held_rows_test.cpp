// The archive holds action rows and messages back and writes them in batches. What the file
// holds must be what a row-by-row writer would have left: every action's row with the LogID of
// its turn (ended actions once, already ended), its messages in order under it, the table's
// AUTOINCREMENT counter at the last LogID; and whoever reads in between sees every row so far.
#include <filesystem>

#include <gtest/gtest.h>

#include "../foundation/utils/temp_dir.h"
#include "core/base/date_time.h"
#include "core/logging/archive_db.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

// "{K000000n-0000-0000-0000-000000000000}"
String Id(char16_t kind, int n) {
  String digits = IntToStr(n);
  while (digits.size() < 7) digits = u"0" + digits;
  return u"{" + String(1, kind) + digits + u"-0000-0000-0000-000000000000}";
}

TEST(HeldRows, AFileAsIfEveryRowHadBeenWrittenOnArrival) {
  TempDir dir;
  TZBLogArchiveDBImpl db(dir.UFile("Held.log5"), false, TDBProgressCallback{}, [] { return std::uint64_t{1000}; });
  const TLogDatabasePtr& file = db.Database();
  auto scalar = [&](const String& sql) {
    String text = sql;
    for (auto p = text.find(u"{T}"); p != String::npos; p = text.find(u"{T}")) text.replace(p, 3, file->LogTable);
    for (auto p = text.find(u"{M}"); p != String::npos; p = text.find(u"{M}")) text.replace(p, 3, file->MessageTable);
    TLogDBGuard g(file->Lock());
    return file->Db().ExecScalar(text).AsInt64();
  };
  const TDateTime t = EncodeDateTime(2024, 3, 5, 10, 0, 0, 0);
  const String list = Id(u'1', 1);
  db.Receiver_StartBuild(u"Run", t, false, u"", false, u"me");
  db.Receiver_StartActionList(list, u"", u"Main", 1, 0, t);
  const std::int64_t listRow = scalar(u"SELECT max(LogID) FROM {T}");
  // 300 actions (more than a batch holds): every tenth a group of the next nine, the last of
  // each group left open until its group ends; two messages each, every 50th one's row read
  // back at once; a message group in action 100.
  constexpr int cActions = 300;
  String group;
  for (int i = 1; i <= cActions; ++i) {
    const String id = Id(u'A', i);
    const bool isGroup = i % 10 == 1;
    const String parent = isGroup ? String() : group;
    db.Receiver_StartAction(id, id, parent, list, u"Name", u"TType", u"Title " + IntToStr(i), 1,
                            parent.empty() ? 0 : 1, 1, bsRunning, t + i, false);
    if (isGroup) group = id;
    db.Receiver_LogMessage(id, 1, u"first of " + IntToStr(i), Information, t);
    if (i == 100) {
      db.Receiver_StartMessageGroup(id, 1, u"grouped", gtMessages, Information);
      db.Receiver_LogMessage(id, 1, u"inside", Information, t);
      db.Receiver_EndMessageGroup(id, 1, Warning);
    }
    db.Receiver_LogMessage(id, 1, u"second of " + IntToStr(i), Warning, t);
    if (i % 50 == 0) {
      EXPECT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 3"), i);  // read between
    }
    if (!isGroup && i % 10 != 0)
      db.Receiver_EndAction(id, list, 1, 1, i % 7 != 0, i % 7 ? bsCompleted : bsError, t + i + 0.5, false);
    if (i % 10 == 0) {
      db.Receiver_EndAction(id, list, 1, 1, true, bsCompleted, t + i + 0.5, false);
      db.Receiver_EndAction(group, list, 1, 1, true, bsCompleted, t + i + 0.75, false);
    }
  }
  db.Receiver_EndActionList(list, 1, t + 1000, false);
  db.Receiver_EndBuild(false, t + 1001, 25, false, u"", 0);

  // Rows in the order the actions started, each with its own values.
  EXPECT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 3"), cActions);
  for (int i : {1, 2, 7, 10, 11, 100, 255, 299, 300}) {
    SCOPED_TRACE(i);
    const String where = u" FROM {T} WHERE ActionID = '" + Id(u'A', i) + u"'";
    EXPECT_EQ(scalar(u"SELECT LogID" + where), listRow + i);
    EXPECT_EQ(scalar(u"SELECT ItemName = 'Title " + IntToStr(i) + u"'" + where), 1);
    EXPECT_EQ(scalar(u"SELECT EndTime IS NOT NULL AND StartTime < EndTime" + where), 1);
    const bool failed = i % 10 != 1 && i % 10 != 0 && i % 7 == 0;
    EXPECT_EQ(scalar(u"SELECT Result" + where), failed ? 0 : 1);
    EXPECT_EQ(scalar(u"SELECT Status" + where), static_cast<int>(failed ? bsError : bsCompleted));
    const std::int64_t parentRow = i % 10 == 1 ? listRow : listRow + (i - 1) / 10 * 10 + 1;
    EXPECT_EQ(scalar(u"SELECT ParentID" + where), parentRow);
    // Its messages under it, in the order they came.
    EXPECT_EQ(scalar(u"SELECT count(*) FROM {M} WHERE ParentID = " + IntToStr(listRow + i)), i == 100 ? 5 : 2);
    EXPECT_EQ(scalar(u"SELECT Message = 'first of " + IntToStr(i) + u"' FROM {M} WHERE ParentID = " +
                     IntToStr(listRow + i) + u" ORDER BY MessageID LIMIT 1"),
              1);
  }
  // Messages numbered in arrival order throughout; the group's start marker carries its end tag.
  EXPECT_EQ(scalar(u"SELECT count(*) FROM {M} a JOIN {M} b ON b.MessageID = a.MessageID + 1 WHERE a.Message LIKE "
                   u"'first of %' AND b.Message NOT LIKE '@STARTGROUP@%' AND b.Message NOT LIKE 'second of %'"),
            0);
  EXPECT_EQ(scalar(u"SELECT Tag FROM {M} WHERE Message LIKE '@STARTGROUP@%'"), static_cast<int>(Warning));
  // The list's row, started and ended like an action's.
  EXPECT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 2 AND LogID = " + IntToStr(listRow) +
                   u" AND ActionID = '" + list + u"' AND Result = 0 AND EndTime > StartTime AND Instance = 1"),
            1);
  // The counter the next run's rows continue from.
  EXPECT_EQ(scalar(u"SELECT seq FROM sqlite_sequence WHERE name = '" + file->TableName + u"'"), listRow + cActions);
}

// What the held rows' tests read back: one number of a query, {T} and {M} the tables' names.
struct TFileReader {
  const TLogDatabasePtr& File;
  std::int64_t operator()(const String& sql) const {
    String text = sql;
    for (auto p = text.find(u"{T}"); p != String::npos; p = text.find(u"{T}")) text.replace(p, 3, File->LogTable);
    for (auto p = text.find(u"{M}"); p != String::npos; p = text.find(u"{M}")) text.replace(p, 3, File->MessageTable);
    TLogDBGuard g(File->Lock());
    return File->Db().ExecScalar(text).AsInt64();
  }
};

// An archive in a folder of its own, with a run and its main list started.
struct TStartedRun {
  explicit TStartedRun(const char* file, String list = Id(u'1', 1))
      : Db(Dir.UFile(file), false, TDBProgressCallback{}, [] { return std::uint64_t{1000}; }),
        Scalar{Db.Database()},
        List(std::move(list)) {
    Db.Receiver_StartBuild(u"Run", T, false, u"", false, u"me");
    Db.Receiver_StartActionList(List, u"", u"Main", 1, 0, T);
  }
  TempDir Dir;
  TZBLogArchiveDBImpl Db;
  const TFileReader Scalar;
  const TDateTime T = EncodeDateTime(2024, 3, 5, 10, 0, 0, 0);
  const String List;
};

// An SQL text literal.
String Quoted(const String& text) {
  String s = u"'";
  for (char16_t c : text) s += c == u'\'' ? String(u"''") : String(1, c);
  return s + u"'";
}

// IDs are stored upper-case and braced however they were sent, and later events find their
// rows by any spelling of the same GUID; other IDs and every text are stored exactly as sent.
TEST(HeldRows, IDsAndTextsAsARowByRowWriterStoredThem) {
  TStartedRun run("Ids.log5", u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}");
  auto& db = run.Db;
  const auto& scalar = run.Scalar;
  const TDateTime t = run.T;
  const String& list = run.List;
  const struct {
    const char16_t* Sent;     // the ID the start event carries
    const char16_t* Later;    // the ID its message and end carry
    const char16_t* Stored;   // the ID the row holds
    const char16_t* Title;
  } cases[] = {
      {u"{a1b2c3d4-0000-4000-8000-00000000000a}", u"{A1B2C3D4-0000-4000-8000-00000000000A}",
       u"{A1B2C3D4-0000-4000-8000-00000000000A}", u"Gr\u00FC\u00DFe \u2713"},
      {u"A1B2C3D4-0000-4000-8000-00000000000B", u"{a1b2c3d4-0000-4000-8000-00000000000b}",
       u"{A1B2C3D4-0000-4000-8000-00000000000B}", u""},
      {u"Step-\u00E4", u"Step-\u00E4", u"Step-\u00E4", u"O'Brien 100%"},
      {u"{A1B2C3D4-0000-4000-8000-00000000000G}", u"{A1B2C3D4-0000-4000-8000-00000000000G}",
       u"{A1B2C3D4-0000-4000-8000-00000000000G}", u"not a GUID"},
  };
  for (const auto& c : cases) {
    db.Receiver_StartAction(c.Sent, u"", u"", list, u"Name", u"TType", c.Title, 1, 0, 1, bsRunning, t, false);
    db.Receiver_LogMessage(c.Later, 1, String(u"said \u00E9 by ") + c.Title, Information, t);
    db.Receiver_EndAction(c.Later, list, 1, 1, true, bsCompleted, t + 1, false);
  }
  db.Receiver_EndBuild(true, t + 2, 25, false, u"", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Sent));
    const String where = u" FROM {T} WHERE ActionID = '" + String(c.Stored) + u"'";
    EXPECT_EQ(scalar(u"SELECT count(*)" + where), 1);
    EXPECT_EQ(scalar(u"SELECT ItemName = " + Quoted(c.Title) + u" AND OriginalActionID IS NULL AND EndTime IS NOT NULL" + where), 1);
    EXPECT_EQ(scalar(u"SELECT count(*) FROM {M} WHERE ParentID = (SELECT LogID" + where + u") AND Message = " +
                     Quoted(String(u"said \u00E9 by ") + c.Title)),
              1);
  }
}

// A long run reaches the file itself while it goes on, not only when it ends: a copy of the file
// alone (without its WAL), taken mid-run, holds a consistent first part of the run.
TEST(HeldRows, ALongRunReachesTheFileWhileItGoesOn) {
  TStartedRun run("Long.log5");
  TempDir copyDir;
  auto& db = run.Db;
  const auto& scalar = run.Scalar;
  const TDateTime t = run.T;
  const String& list = run.List;
  constexpr int cActions = 6000;  // 18,000 rows with their messages
  for (int i = 1; i <= cActions; ++i) {
    const String id = Id(u'A', i);
    db.Receiver_StartAction(id, id, u"", list, u"Name", u"TType", u"Title", 1, 0, 1, bsRunning, t, false);
    db.Receiver_LogMessage(id, 1, u"first", Information, t);
    db.Receiver_LogMessage(id, 1, u"second", Information, t);
    db.Receiver_EndAction(id, list, 1, 1, true, bsCompleted, t, false);
  }
  ASSERT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 3"), cActions);  // the writer is idle now
  std::filesystem::copy_file(run.Dir.File("Long.log5"), copyDir.File("Long.log5"));
  db.Receiver_EndActionList(list, 1, t + 1, true);
  db.Receiver_EndBuild(true, t + 2, 25, false, u"", 0);
  EXPECT_EQ(scalar(u"SELECT count(*) FROM {M}"), 2 * cActions);

  TZBLogArchiveDBImpl copy(copyDir.UFile("Long.log5"), true, TDBProgressCallback{});
  const TFileReader copied{copy.Database()};
  const std::int64_t rows = copied(u"SELECT count(*) FROM {T} WHERE LogType = 3");
  EXPECT_GT(rows, cActions / 4);
  // What it holds is whole: every message's action is there, the actions' rows are the first
  // ones, and each has its two messages (the last one's may have come after the copy).
  EXPECT_EQ(copied(u"SELECT count(*) FROM {M} WHERE ParentID NOT IN (SELECT LogID FROM {T})"), 0);
  EXPECT_EQ(copied(u"SELECT max(LogID) - min(LogID) + 1 FROM {T} WHERE LogType = 3"), rows);
  const std::int64_t messages = copied(u"SELECT count(*) FROM {M} WHERE ParentID IN (SELECT LogID FROM {T} WHERE LogType = 3)");
  EXPECT_GE(messages, 2 * rows - 2);
  EXPECT_LE(messages, 2 * rows);
}

// An action retitles itself as it runs (an If adds its verdict to its title): a held row takes
// the title before it is written, a row written already gets it after the rows held since, and
// neither makes the held rows go out early. A title for every instance goes by the action's ID.
TEST(HeldRows, ARetitledRowKeepsTheRowsHeldAndGetsItsTitle) {
  TStartedRun run("Titles.log5");
  auto& db = run.Db;
  const auto& scalar = run.Scalar;
  const TDateTime t = run.T;
  const String& list = run.List;
  auto start = [&](int i) {
    db.Receiver_StartAction(Id(u'A', i), Id(u'A', i), u"", list, u"Name", u"TType", u"Title " + IntToStr(i), 1, 0, 1,
                            bsRunning, t, false);
  };
  // Rows written so far, read without writing the held ones.
  auto written = [&] {
    const TLogDatabasePtr& file = db.Database();
    TLogDBGuard g(file->Lock());
    return file->WriterDb().ExecScalar(u"SELECT count(*) FROM " + file->LogTable + u" WHERE LogType = 3").AsInt64();
  };
  start(1);
  start(2);
  ASSERT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 3"), 2);  // written
  start(3);
  start(4);
  db.Receiver_SetActionLogTitle(Id(u'A', 3), 1, u"Held [ True ]");
  db.Receiver_SetActionLogTitle(Id(u'A', 1), 1, u"Written [ False ]");
  EXPECT_EQ(written(), 2);  // actions 3 and 4 are still held
  db.Receiver_EndAction(Id(u'A', 3), list, 1, 1, true, bsCompleted, t + 1, false);
  db.Receiver_SetActionLogTitle(Id(u'A', 4), -1, u"Every instance");
  db.Receiver_SetActionLogTitle(Id(u'A', 3), 1, u"Held, ended");
  db.Receiver_EndBuild(true, t + 2, 25, false, u"", 0);
  const struct {
    int Action;
    const char16_t* Title;
  } cases[] = {{1, u"Written [ False ]"}, {2, u"Title 2"}, {3, u"Held, ended"}, {4, u"Every instance"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    EXPECT_EQ(scalar(u"SELECT ItemName = " + Quoted(c.Title) + u" FROM {T} WHERE ActionID = '" + Id(u'A', c.Action) +
                     u"'"),
              1);
  }
  EXPECT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 3"), 4);
}

// A batch whose row breaks a constraint fails the write, and the rows before that row stay,
// as when each row was written by a statement of its own.
TEST(HeldRows, ARowThatBreaksAConstraintLeavesTheRowsBeforeIt) {
  TStartedRun run("Broken.log5");
  auto& db = run.Db;
  const auto& scalar = run.Scalar;
  const TDateTime t = run.T;
  const String& list = run.List;
  // The third row repeats the first one's run, ID and instance: the unique index refuses it.
  for (int i : {1, 2, 1})
    db.Receiver_StartAction(Id(u'A', i), Id(u'A', i), u"", list, u"Name", u"TType", u"Title", 1, 0, 1, bsRunning, t,
                            false);
  EXPECT_THROW(scalar(u"SELECT count(*) FROM {T}"), EDBError);
  EXPECT_EQ(scalar(u"SELECT count(*) FROM {T} WHERE LogType = 3"), 2);
}

}  // namespace
}  // namespace taskelo
