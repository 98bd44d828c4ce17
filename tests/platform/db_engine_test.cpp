/*
 * Exercises the SQLite-backed table layer on real files in temporary directories: definitions,
 * bound statements, transactions, locks, the record cursor and restructuring. The fixture gives
 * each of its tests a new file with a Logs table and a Messages sub-table. Rows go in through SQL
 * or the cursor and are mostly read back by a separate query, so a write does not vouch for
 * itself. A file open in one TDBDatabase is refused to a second one in the process, so tests that
 * hand the file to another holder close the fixture's connection first.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/scope_exit.h"
#include "core/foundation/utils/temp_dir.h"
#include "platform/db/db_engine.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

// The definition most tests share. Positions matter: the round-trip test reads fields by index,
// and the restructure test removes Started as field 3.
TDBTableDef LogTable() {
  TDBTableDef def;
  def.Name = u"Logs";
  // The values after the name are type, size and whether the field is required.
  def.Fields = {{u"LogID", TDBFieldType::AutoInc, 0, false},
                {u"BuildID", TDBFieldType::GUID, 0, true},
                {u"Title", TDBFieldType::WideString, 200, false},
                {u"Started", TDBFieldType::DateTime, 0, false},
                {u"Result", TDBFieldType::Boolean, 0, false},
                {u"Instance", TDBFieldType::Integer, 0, false}};
  // The two flags are AllowDuplicates and IsDefault. The cursor test relies on ixBuild being the
  // default index, since it calls SetRange without naming one.
  def.Indexes = {{u"ixBuild", {u"BuildID", u"Instance"}, true, true}, {u"ixTitle", {u"Title"}, true, false}};
  TDBTableDef messages;
  messages.Name = u"Messages";
  messages.Fields = {{u"LogID", TDBFieldType::Integer, 0, true}, {u"Text", TDBFieldType::WideMemo, 0, false}};
  // A sub-table is reached in SQL and in lookups as "Logs:Messages", the parent's name before the
  // colon.
  def.SubTables = {messages};
  return def;
}

class DBEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.UFile("run.log5");
    db_.Open(file_, false);
    db_.CreateTable(LogTable());
  }
  void AddLog(const String& build, const String& title, int instance) {
    // Started is not listed, so it stays NULL, and LogID is filled in by the auto-increment.
    db_.ExecSQL(u"INSERT INTO \"Logs\" (BuildID, Title, Instance, Result) VALUES (?, ?, ?, ?)",
                {build, title, instance, true});
  }
  // Returns the first column of the first row as an int, so it serves max as well as count. The
  // SQL must yield at least one row.
  int Count(const String& sql, std::vector<Variant> params = {}) {
    TDBQuery q(db_, sql);
    q.SetParams(std::move(params));
    q.Open();
    return static_cast<int>(q.Field(0).AsInt64());
  }

  TempDir dir_;
  String file_;
  // Declared after dir_, so it is destroyed before the directory its open file lives in.
  TDBDatabase db_;
};

TEST_F(DBEngineTest, DefinitionRoundTripsWithSubTables) {
  // Table lookups ignore letter case: the table was created as "Logs".
  EXPECT_TRUE(db_.TableExists(u"logs"));
  EXPECT_TRUE(db_.TableExists(u"Logs:Messages"));
  TDBTableDef def = db_.GetTableDef(u"Logs");
  // ASSERT rather than EXPECT, because the lines below index into the list and would read past a
  // shorter one.
  ASSERT_EQ(def.Fields.size(), 6u);
  EXPECT_EQ(def.Fields[0].DataType, TDBFieldType::AutoInc);
  EXPECT_EQ(def.Fields[1].DataType, TDBFieldType::GUID);
  EXPECT_TRUE(def.Fields[1].Required);
  EXPECT_EQ(def.Fields[2].DataType, TDBFieldType::WideString);
  EXPECT_EQ(def.Fields[2].Size, 200);
  EXPECT_EQ(def.Fields[3].DataType, TDBFieldType::DateTime);
  ASSERT_EQ(def.Indexes.size(), 2u);
  EXPECT_EQ(def.Indexes[0].Name, u"ixBuild");
  EXPECT_TRUE(def.Indexes[0].IsDefault);
  EXPECT_EQ(def.Indexes[0].Fields, (std::vector<String>{u"BuildID", u"Instance"}));
  ASSERT_EQ(def.SubTables.size(), 1u);
  EXPECT_EQ(def.SubTables[0].Name, u"Messages");
  EXPECT_EQ(def.SubTables[0].Fields[1].DataType, TDBFieldType::WideMemo);
}

TEST_F(DBEngineTest, DefinitionKeepsSizesAndIndexOrderAsDefined) {
  TDBTableDef def;
  // ORDER is an SQL keyword, so this name works only if the engine quotes it in the statements it
  // builds.
  def.Name = u"Order";
  // SQLite's integer storage has no use for the sizes 10 and 3, so reading them back shows that
  // the definition itself is kept.
  def.Fields = {{u"Count", TDBFieldType::LongWord, 10, false},
                {u"Kind", TDBFieldType::ShortInt, 3, false},
                {u"Name", TDBFieldType::WideString, 40, false}};
  // "zeta" comes before "alpha", so a definition read back in name order would fail the checks
  // below.
  def.Indexes = {{u"zeta", {u"Name"}, true, false}, {u"alpha", {u"Count", u"Kind"}, false, true}};
  db_.CreateTable(def);
  TDBTableDef back = db_.GetTableDef(u"Order");
  ASSERT_EQ(back.Fields.size(), 3u);
  EXPECT_EQ(back.Fields[0].Size, 10);
  EXPECT_EQ(back.Fields[0].DataType, TDBFieldType::LongWord);
  EXPECT_EQ(back.Fields[1].Size, 3);
  EXPECT_EQ(back.Fields[2].Size, 40);
  ASSERT_EQ(back.Indexes.size(), 2u);
  EXPECT_EQ(back.Indexes[0].Name, u"zeta");
  EXPECT_EQ(back.Indexes[1].Name, u"alpha");
  EXPECT_TRUE(back.Indexes[1].IsDefault);
  EXPECT_FALSE(back.Indexes[1].AllowDuplicates);
}

// An index that SQLite answers without a tree of its own (led by the rowid, or allowing
// duplicates and beginning another index) is not built, yet reads back whole and in its place,
// also after a rename and a restructure; a unique index is built even when it begins another.
TEST_F(DBEngineTest, ImpliedIndexesReadBackInPlaceWithoutATree) {
  using FT = TDBFieldType;
  TDBTableDef def;
  def.Name = u"Runs";
  def.Fields = {{u"ID", FT::AutoInc, 0, false}, {u"Parent", FT::Integer, 0, false},
                {u"Build", FT::GUID, 0, false}, {u"Code", FT::Integer, 0, false}};
  def.Indexes = {{u"Parent", {u"Parent"}, true, false},               // begins "Parent Build"
                 {u"ID", {u"ID"}, false, true},                       // the rowid itself
                 {u"Parent Build", {u"Parent", u"Build"}, true, false},
                 {u"ID Parent", {u"ID", u"Parent"}, true, false},     // led by the rowid
                 {u"Code", {u"Code"}, false, false},                  // unique: built
                 {u"Code Build", {u"Code", u"Build"}, true, false}};
  // Runs parallel to def.Indexes: true where sqlite_master must hold an index of its own. Adding
  // or moving an index above means changing this list too.
  const std::vector<bool> built{false, false, true, false, true, true};
  db_.CreateTable(def);
  // Captures def by reference, so the later calls compare with the name and fields as changed by
  // then.
  auto check = [&](const String& table) {
    SCOPED_TRACE(ToUTF8(table));
    TDBTableDef back = db_.GetTableDef(table);
    ASSERT_EQ(back.Indexes.size(), def.Indexes.size());
    for (std::size_t i = 0; i < def.Indexes.size(); ++i) {
      EXPECT_EQ(back.Indexes[i].Name, def.Indexes[i].Name);
      EXPECT_EQ(back.Indexes[i].Fields, def.Indexes[i].Fields);
      EXPECT_EQ(back.Indexes[i].AllowDuplicates, def.Indexes[i].AllowDuplicates);
      EXPECT_EQ(back.Indexes[i].IsDefault, def.Indexes[i].IsDefault);
      // An index is stored under the table's name, a dot and its own name, such as "Runs.Code".
      // After the rename the lookup uses "Runs2.Code", so the check also fails if indexes keep
      // their old prefix.
      EXPECT_EQ(Count(u"SELECT count(*) FROM sqlite_master WHERE type='index' AND name=?",
                      {table + u"." + def.Indexes[i].Name}),
                built[i] ? 1 : 0)
          << ToUTF8(def.Indexes[i].Name);
    }
  };
  check(u"Runs");
  db_.RenameTable(u"Runs", u"Runs2");
  check(u"Runs2");
  // The definition must carry the table's present name, or the restructure would not be aimed at
  // the renamed table.
  def.Name = u"Runs2";
  def.Fields.push_back({u"Note", FT::WideMemo, 0, false});
  db_.RestructureTable(def);
  check(u"Runs2");
  db_.ExecSQL(u"INSERT INTO \"Runs2\" (Parent, Code) VALUES (1, 7)");
  // Both rows have Code 7, so this fails only while the unique index on Code still works after the
  // rename and the restructure.
  EXPECT_THROW(db_.ExecSQL(u"INSERT INTO \"Runs2\" (Parent, Code) VALUES (2, 7)"), EDBError);
}

TEST_F(DBEngineTest, CreateNeverOverwrites) {
  AddLog(u"{A}", u"kept", 1);
  try {
    db_.CreateTable(LogTable());
    FAIL() << "created twice";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.ErrorCode(), cDBErrTableExists);
  }
  // The row added before the second create is still there, so the refusal came before any data was
  // lost.
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs\""), 1);
}

TEST_F(DBEngineTest, ValuesAreBoundNeverSpliced) {
  // Pasted into SQL text, this would close the string literal, drop the table and comment out the
  // rest. Bound as a value, it must come back unchanged, with its quotes and the accented letter.
  const String nasty = u"x'); DROP TABLE \"Logs\"; --\" \u00e9";
  AddLog(u"{A}", nasty, 1);
  TDBQuery q(db_, u"SELECT Title FROM \"Logs\" WHERE Title = :t");
  // The named parameter :t is filled by its position in the list.
  q.SetParams({nasty});
  q.Open();
  ASSERT_FALSE(q.Eof());
  // Field names are matched without regard to case; an unknown name throws instead of giving an
  // empty value.
  EXPECT_EQ(q.FieldByName(u"title").AsString(), nasty);
  EXPECT_THROW(q.FieldByName(u"nope"), EDBError);
}

// Typed binding stores what SetParams stores, for many rows of one statement: short and long
// texts (a short one lives inside its buffer, which must not move while bound), non-ASCII text,
// NULL, integers and reals; a parameter past the statement's is an error.
TEST_F(DBEngineTest, TypedBindingOfManyRowsStoresWhatVariantsStore) {
  String sql = u"INSERT INTO \"Logs\" (BuildID, Title, Instance, Started) VALUES ";
  constexpr int cRows = 12;
  // Odd numbers give a short text such as "t1", even ones a long text with a non-ASCII letter, so
  // both kinds of buffer are bound in one statement.
  auto title = [](int n) { return n % 2 ? u"t" + IntToStr(n) : u"a long title \u00e9 of row " + IntToStr(n); };
  for (int r = 0; r < cRows; ++r) sql += r == 0 ? u"(?, ?, ?, ?)" : u", (?, ?, ?, ?)";
  TDBQuery insert(db_, sql);
  // The second round binds the same prepared statement again after Run, which shows that it can be
  // reused and that no value of the first round remains.
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < cRows; ++r) {
      // Parameters count from 1 and each row takes four: row 2 has p = 8 and uses parameters 9 to
      // 12. In the second round n runs from 100 to 111, so Instance is different for each of the
      // 24 rows.
      const int p = r * 4, n = round * 100 + r;
      insert.BindText(p + 1, u"b" + IntToStr(r));
      insert.BindText(p + 2, title(n));
      insert.BindInt(p + 3, n);
      // Rows 0, 3, 6 and 9 of each round get NULL, the others a real number.
      if (r % 3 == 0)
        insert.BindNull(p + 4);
      else
        insert.BindDouble(p + 4, n + 0.5);
    }
    // Run returns the number of rows written, here 12 from one statement.
    EXPECT_EQ(insert.Run(), cRows);
  }
  // The statement has 48 parameters, so this asks for number 49.
  EXPECT_THROW(insert.BindText(cRows * 4 + 1, u"x"), EDBError);
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < cRows; ++r) {
      const int n = round * 100 + r;
      SCOPED_TRACE(n);
      TDBQuery q(db_, u"SELECT BuildID, Title, Started FROM \"Logs\" WHERE Instance = ?");
      q.SetParams({n});
      q.Open();
      ASSERT_FALSE(q.Eof());
      EXPECT_EQ(q.Field(0).AsString(), u"b" + IntToStr(r));
      EXPECT_EQ(q.Field(1).AsString(), title(n));
      EXPECT_EQ(q.Field(2).IsNull(), r % 3 == 0);
      if (r % 3) {
        // Halves are exact in binary floating point, so plain equality is enough.
        EXPECT_EQ(q.Field(2).AsDouble(), n + 0.5);
      }
    }
  }
}

TEST_F(DBEngineTest, WrongParameterCountIsAnError) {
  // One placeholder and no value: the call is refused rather than run with the parameter left
  // NULL.
  EXPECT_THROW(db_.ExecSQL(u"DELETE FROM \"Logs\" WHERE Title = ?", {}), EDBError);
  EXPECT_THROW(db_.ExecSQL(u"SELEC nonsense"), EDBError);
}

TEST_F(DBEngineTest, RollbackDiscardsAndCommitKeeps) {
  db_.StartTransaction();
  EXPECT_TRUE(db_.InTransaction());
  AddLog(u"{A}", u"gone", 1);
  db_.Rollback();
  EXPECT_FALSE(db_.InTransaction());
  db_.StartTransaction();
  AddLog(u"{A}", u"kept", 1);
  db_.Commit();
  // One row means that the rollback removed "gone" and that a second transaction could start on
  // the same connection.
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs\""), 1);
}

// A process that dies in the middle of a transaction leaves the file as at the last commit.
TEST_F(DBEngineTest, CrashMidTransactionLeavesLastCommit) {
  AddLog(u"{A}", u"committed", 1);
  // Closed before the fork because an SQLite connection must not be carried into a child process,
  // and so that the child can open the file itself.
  db_.Close();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TDBDatabase child;
    child.Open(file_, false);
    child.StartTransaction();
    child.ExecSQL(u"INSERT INTO \"Logs\" (BuildID, Title) VALUES (?, ?)", {u"{B}", u"uncommitted"});
    child.ExecSQL(u"DELETE FROM \"Logs\" WHERE Title = ?", {u"committed"});
    // _exit runs no destructors, so the child's open transaction is neither rolled back nor closed
    // in an orderly way, as in a crash.
    _exit(0);  // no commit, no close
  }
  int status = 0;
  waitpid(pid, &status, 0);
  db_.Open(file_, false);
  // Both counts are needed: the first shows that the child's delete was undone, the second that
  // its insert was too.
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs\" WHERE Title = ?", {u"committed"}), 1);
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs\""), 1);
}

TEST_F(DBEngineTest, SecondHolderGetsFileInUse) {
  TDBDatabase other;
  try {
    // db_ from the fixture still holds the file in this same process.
    other.Open(file_, false);
    FAIL() << "opened a file held elsewhere";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.ErrorCode(), cDBErrFileInUse);
  }
  db_.Close();
  other.Open(file_, true);  // free again once closed
  EXPECT_TRUE(other.TableExists(u"Logs"));
}

// A refused second open must not touch the file: record locks belong to the process, so closing
// any descriptor of the file drops the live connection's locks, and another process could then
// believe it is the last user, checkpoint and delete the WAL under it.
TEST_F(DBEngineTest, RefusedSecondOpenKeepsTheLiveConnectionsLocks) {
  db_.ExecSQL(u"INSERT INTO \"Logs\" (BuildID) VALUES (?)", {u"{A}"});
  TDBDatabase second;
  EXPECT_THROW(second.Open(file_, true), EDBError);
  // Converted before the fork, so the child has nothing left to do but system calls.
  std::string path = ToUTF8(file_);
  pid_t peer = fork();
  ASSERT_GE(peer, 0);
  // The question has to come from another process, because F_GETLK does not report locks held by
  // the caller's own process.
  if (peer == 0) {  // another process asks whether anyone still holds the file
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    // A length of 0 means up to the end of the file, so the probe covers the whole of it. F_GETLK
    // sets no lock: it describes a conflicting one, or sets l_type to F_UNLCK when there is none.
    probe.l_len = 0;
    bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    _exit(held ? 0 : 1);
  }
  int status = 0;
  waitpid(peer, &status, 0);
  // Checked first, because the exit status has a meaning only when the child ended normally and
  // not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the connection's record locks were dropped";
}

// Another program's connection that has read the file (a database browser, the sqlite3 shell)
// keeps a writer out. The wait goes through the process's busy handler, told the file and how
// long it has waited (0 on its first call); when it gives up, the open fails with SQLITE_BUSY,
// and a wait that outlasts the other connection opens the file.
TEST_F(DBEngineTest, AWaitForAnotherProgramsLockGoesThroughTheBusyHandler) {
  // Leaves the raw connection below as the one holder of the file, so the engine's own refusal of
  // a second open in the process does not come first.
  db_.Close();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(ToUTF8(file_).c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no lock. The SELECT takes one, and the open transaction keeps it until
  // COMMIT.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto letGo = [&reader] {
    // Makes further calls harmless: the second handler calls this on each wait, and the clean-up
    // calls it again at the end.
    if (!reader) return;
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    reader = nullptr;
  };
  // Also runs when an assertion leaves the test early. The handler belongs to the process and
  // refers to local variables, so it has to be removed here or later tests would call it.
  const auto cleanUp = ScopeExit([&]() noexcept {
    SetDBBusyHandler(nullptr);
    letGo();
  });
  std::vector<std::pair<String, std::int64_t>> calls;
  SetDBBusyHandler([&calls](const String& file, std::chrono::milliseconds waited) {
    calls.emplace_back(file, waited.count());
    // True means keep waiting, false means give up. A first call at 0 ms returns true, so at least
    // one more call follows, and the last one recorded has waited 30 ms or longer.
    return waited < std::chrono::milliseconds(30);
  });
  TDBDatabase db;
  try {
    db.Open(file_, false);
    FAIL() << "opened a file another connection keeps";
  } catch (const EDBError& e) {
    // SQLite keeps the primary code in the low 8 bits of an extended one: 517, for example, gives
    // 5, which is SQLITE_BUSY.
    EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_BUSY) << ToUTF8(e.Message());
  }
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(file_, std::int64_t{0}));
  EXPECT_GE(calls.back().second, 30);
  // The other program lets go while the writer waits.
  SetDBBusyHandler([&letGo](const String&, std::chrono::milliseconds) {
    letGo();
    return true;
  });
  // The object whose open failed above is used again, so a failed open must leave it closed and
  // ready for another try.
  db.Open(file_, false);
  EXPECT_TRUE(db.TableExists(u"Logs"));
}

TEST(DBEngine, RefusesAFileThatIsNoDatabase) {
  TempDir dir;
  utils_test::WriteRaw(dir.File("junk.log5"), {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b', '\n'});
  // The bytes are kept to show that the refused open wrote nothing into the foreign file.
  auto before = utils_test::ReadRaw(dir.File("junk.log5"));
  TDBDatabase db;
  EXPECT_THROW(db.Open(dir.UFile("junk.log5"), false), EDBError);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(utils_test::ReadRaw(dir.File("junk.log5")), before);
  // With true a missing file is an error, whereas the fixture's open with false creates it.
  EXPECT_THROW(db.Open(dir.UFile("missing.log5"), true), EDBError);
}

TEST_F(DBEngineTest, CursorInsertsEditsAndRanges) {
  TDBTable t(db_, u"Logs");
  t.Open();
  for (int i = 0; i < 3; ++i) {
    t.Insert();
    t.SetFieldValue(u"BuildID", i == 1 ? u"{B}" : u"{A}");
    // Instance runs against the insert order: row0 gets 3, row1 gets 2 and row2 gets 1. An
    // ordering by index can thus be told from one by LogID.
    t.SetFieldValue(u"Instance", 3 - i);
    t.SetFieldValue(u"Title", u"row" + IntToStr(i));
    t.Post();
    EXPECT_EQ(t.LastAutoIncValue(), i + 1);
    // After Post the cursor stands on the new row, so its generated key can be read at once.
    EXPECT_EQ(t.FieldByName(u"LogID").AsInt64(), i + 1);
  }
  // One value for a two-field index limits the first field and leaves the second free. Two rows
  // match, ordered by Instance: row2 with 1, then row0 with 3.
  t.SetRange(u"{A}");  // default index: BuildID, Instance
  ASSERT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName(u"Title").AsString(), u"row2");  // Instance 1 first
  t.Edit();
  // Title is not part of the index in use, so the row keeps its place and Next goes on to row0.
  t.SetFieldValue(u"Title", u"renamed");
  t.Post();
  t.Next();
  EXPECT_EQ(t.FieldByName(u"Title").AsString(), u"row0");
  t.Next();
  EXPECT_TRUE(t.Eof());
  // Past the end of the range there is no row to edit.
  EXPECT_THROW(t.Edit(), EDBError);
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs\" WHERE Title = ?", {u"renamed"}), 1);

  TDBTable ro(db_, u"Logs");
  // Set before Open, and it affects this cursor alone; the connection stays writable.
  ro.SetReadOnly(true);
  ro.Open();
  EXPECT_THROW(ro.Insert(), EDBError);
}

// Posts that set different fields each time each write exactly their own fields, inserts and
// edits alike, and a field named in another case is the same field.
TEST_F(DBEngineTest, CursorPostsFollowTheFieldsSetEachTime) {
  TDBTable t(db_, u"Logs");
  t.Open();
  // The third and fourth rows leave fields out after rows that set them, so a value or statement
  // carried over from an earlier Post would show up in the result.
  const std::vector<std::vector<std::pair<String, Variant>>> inserts = {
      {{u"BuildID", u"{A}"}, {u"Title", u"a"}, {u"Instance", 1}},
      {{u"BuildID", u"{B}"}, {u"Title", u"b"}, {u"Instance", 2}},
      {{u"BuildID", u"{C}"}, {u"Instance", 3}},
      {{u"BuildID", u"{D}"}},
      {{u"title", u"e"}, {u"buildid", u"{E}"}},
  };
  for (const auto& fields : inserts) {
    t.Insert();
    for (const auto& [name, value] : fields) t.SetFieldValue(name, value);
    t.Post();
  }
  // The cursor still stands on the row just inserted, {E}. The two edits set one field each, and
  // both changes must be there at the end.
  t.Edit();  // the last row
  t.SetFieldValue(u"Instance", 9);
  t.Post();
  t.Edit();
  t.SetFieldValue(u"Title", u"f");
  t.Post();
  TDBQuery q(db_, u"SELECT Title, Instance, BuildID FROM \"Logs\" ORDER BY LogID");
  String rows;
  for (q.Open(); !q.Eof(); q.Next())
    rows += q.Field(0).AsString() + u"/" + q.Field(1).AsString() + u"/" + q.Field(2).AsString() + u";";
  // A NULL reads as empty text, so "/3/{C}" has no title and "//{D}" has neither title nor
  // instance.
  EXPECT_EQ(rows, u"a/1/{A};b/2/{B};/3/{C};//{D};f/9/{E};");
}

TEST_F(DBEngineTest, RestructureKeepsDataByFieldName) {
  AddLog(u"{A}", u"first", 1);
  db_.ExecSQL(u"INSERT INTO \"Logs:Messages\" (LogID, Text) VALUES (?, ?)", {1, u"hello"});
  TDBTableDef def = LogTable();
  // Must stay in step with the field order in LogTable, where Started is at position 3.
  def.Fields.erase(def.Fields.begin() + 3);                            // drop Started
  def.Fields.push_back({u"Hidden", TDBFieldType::Boolean, 0, false});  // a new field
  def.Indexes.push_back({u"ixHidden", {u"Hidden"}, true, false});
  auto task = db_.RestructureTable(def);
  // The task is already finished when RestructureTable returns, so nothing has to be waited for
  // here.
  EXPECT_TRUE(task->Finished());
  EXPECT_EQ(task->PercentDone(), 100);
  TDBTableDef now = db_.GetTableDef(u"Logs");
  EXPECT_EQ(now.FieldIndex(u"Started"), -1);
  // Six fields less Started plus Hidden are six again, so the new field sits at index 5.
  EXPECT_EQ(now.FieldIndex(u"Hidden"), 5);
  EXPECT_EQ(now.Indexes.size(), 3u);
  // A field that did not exist before holds NULL in the copied rows.
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs\" WHERE Title = ? AND Hidden IS NULL", {u"first"}), 1);
  // The sub-table's rows must survive the rebuilding of its parent.
  EXPECT_EQ(Count(u"SELECT count(*) FROM \"Logs:Messages\" WHERE Text = ?", {u"hello"}), 1);
  // The auto-increment carries on past the copied rows.
  AddLog(u"{A}", u"second", 2);
  EXPECT_EQ(Count(u"SELECT max(LogID) FROM \"Logs\""), 2);
}

TEST(DBEngine, NewFilesTakeLargePagesExistingFilesKeepTheirs) {
  TempDir dir;
  auto pageSize = [](TDBDatabase& db) { return db.ExecScalar(u"PRAGMA page_size").AsInteger(); };
  {
    TDBDatabase db;
    db.Open(dir.UFile("new.log5"), false);
    db.CreateTable(LogTable());
    EXPECT_EQ(pageSize(db), 16384);
  }
  const std::string old = ToUTF8(dir.UFile("old.log5"));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(old.c_str(), &raw), SQLITE_OK);
  // The page size has to be set before the first table is created, because SQLite fixes it when it
  // first writes the file.
  EXPECT_EQ(sqlite3_exec(raw, "PRAGMA page_size=4096; CREATE TABLE t (a INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  TDBDatabase db;
  db.Open(dir.UFile("old.log5"), false);
  EXPECT_EQ(pageSize(db), 4096);
  // Outside WAL mode, VACUUM is where SQLite can move a file to another page size, so the size is
  // checked again after it.
  db.ExecSQL(u"VACUUM");
  EXPECT_EQ(pageSize(db), 4096);
}

TEST_F(DBEngineTest, PackOutsideTransactionsOnly) {
  for (int i = 0; i < 20; ++i) AddLog(u"{A}", u"row", i);
  // Emptying the table leaves unused pages in the file for the pack to work on.
  db_.ExecSQL(u"DELETE FROM \"Logs\"");
  EXPECT_TRUE(db_.PackTable(u"Logs")->Finished());
  db_.StartTransaction();
  EXPECT_THROW(db_.PackTable(u"Logs"), EDBError);
  // The transaction must end first, or the last check could pass because of it and not because of
  // the unknown table.
  db_.Rollback();
  EXPECT_THROW(db_.PackTable(u"NoSuchTable"), EDBError);
}

}  // namespace
}  // namespace taskelo
