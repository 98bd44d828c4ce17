/*
 * Creates a small archive in an old layout, runs UpgradeDatabase on it and reads the result back
 * with SQL. MakeOldArchive writes the tables and rows into the database that the fixture has
 * opened, and the tests then vary the starting version or the row data. Between them they check
 * the final version number, the run summary in ZBBuildHistory and that the log rows survive
 * unchanged in number.
 */
#include <gtest/gtest.h>

#include "../foundation/utils/temp_dir.h"
#include "core/logging/nexus_table_generator.h"
#include "core/logging/nexus_upgrade_scripts.h"

namespace taskelo {
namespace {

using FT = TDBFieldType;

// An archive in an older layout, holding one failed run with an error action (with two
// messages) and a completed action.
void MakeOldArchive(TDBDatabase& db, int version) {
  TDBTableDef def;
  def.Name = u"Old";
  // This layout has 14 fields, with no OriginalActionID among them and no ZBBuildHistory subtable.
  // The upgrade has to add these, ending with 16 fields.
  def.Fields = {{u"LogID", FT::AutoInc, 10, false},   {u"ParentID", FT::LongWord, 10, false},
                {u"BuildID", FT::GUID, 0, false},     {u"ActionID", FT::GUID, 0, false},
                {u"Instance", FT::Integer, 10, false}, {u"LogType", FT::ShortInt, 3, false},
                {u"StartTime", FT::DateTime, 0, false}, {u"EndTime", FT::DateTime, 0, false},
                {u"Result", FT::Boolean, 0, false},   {u"ItemName", FT::WideMemo, 0, false},
                {u"ActionName", FT::WideString, 400, false}, {u"ActionType", FT::WideString, 100, false},
                {u"Status", FT::Byte, 3, false},      {u"Hidden", FT::Boolean, 0, false}};
  def.Indexes = {{u"Xref BuildID ActionID Instance", {u"BuildID", u"ActionID", u"Instance"}, false, true}};
  def.SubTables = {
      {u"ZBMessages",
       {{u"MessageID", FT::AutoInc, 10, false}, {u"ParentID", FT::Integer, 10, false},
        {u"Message", FT::WideMemo, 0, false}, {u"Tag", FT::Byte, 3, false}},
       {},
       {}},
      {u"ZBAdmin", {{u"Property", FT::ShortString, 20, false}, {u"IntValue", FT::ShortInt, 3, false}}, {}, {}}};
  db.CreateTable(def);
  // The version is only stored as a row; the tables are the same for every value. Callers must
  // pass the same number to UpgradeDatabase.
  db.ExecSQL(u"INSERT INTO \"Old:ZBAdmin\" VALUES (?, ?)", {u"Version", version});
  const String insert =
      u"INSERT INTO \"Old\" (ParentID, BuildID, ActionID, Instance, LogType, Result, ItemName, ActionName, Status) "
      u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // Insert order matters: the run row comes first and gets LogID 1, which both actions name as
  // ParentID. The failing action then gets LogID 2, which the two messages below refer to.
  db.ExecSQL(insert, {Variant::Null(), u"{B1}", u"{R}", 0, 1, false, u"Nightly", Variant::Null(), 0});
  db.ExecSQL(insert, {1, u"{B1}", u"{X1}", 1, 3, false, u"Copy files", u"TCopyAction", 6});
  db.ExecSQL(insert, {1, u"{B1}", u"{X2}", 1, 3, true, u"Log it", u"TLogAction", 5});
  db.ExecSQL(u"INSERT INTO \"Old:ZBMessages\" (ParentID, Message) VALUES (?, ?), (?, ?)",
             {2, u"disk full", 2, u"gave up"});
}

// Returns the first column of the first row. It doesn't check for an empty result, so use it with
// queries that are sure to yield a row, such as a count.
int Int(TDBDatabase& db, const String& sql) {
  TDBQuery q(db, sql);
  q.Open();
  return static_cast<int>(q.Field(0).AsInt64());
}

// Gives each test its own open database in a temporary folder. Members are destroyed in reverse
// order, so db_ goes before the folder that holds its file; keep dir_ declared first.
class LogArchiveUpgrade : public ::testing::Test {
 protected:
  void SetUp() override { db_.Open(dir_.UFile("Old.log5"), false); }
  utils_test::TempDir dir_;
  TDBDatabase db_;
};

TEST_F(LogArchiveUpgrade, FromVersion6FillsRunSummaries) {
  MakeOldArchive(db_, 6);
  std::vector<std::pair<int, bool>> calls;
  UpgradeDatabase(6, db_, u"Old", [&](const String&, int percent, bool close) { calls.emplace_back(percent, close); });
  EXPECT_EQ(Int(db_, u"SELECT IntValue FROM \"Old:ZBAdmin\" WHERE Property = 'Version'"), 109);
  ASSERT_FALSE(calls.empty());
  // The last progress call must carry a true close flag; the percentages are recorded but not
  // checked.
  EXPECT_TRUE(calls.back().second);

  TDBQuery h(db_, u"SELECT * FROM \"Old:ZBBuildHistory\"");
  h.Open();
  ASSERT_FALSE(h.Eof());
  EXPECT_EQ(h.FieldByName(u"BuildID").AsString(), u"{B1}");
  EXPECT_EQ(h.FieldByName(u"BuildTitle").AsString(), u"Nightly");
  // The run row itself is not counted: three log rows give two actions, one with an error and one
  // successful.
  EXPECT_EQ(h.FieldByName(u"TotalActions").AsInt64(), 2);
  EXPECT_EQ(h.FieldByName(u"ErrorActions").AsInt64(), 1);
  EXPECT_EQ(h.FieldByName(u"SuccessfulActions").AsInt64(), 1);
  // The error fields come from the row with Status 6. Its ActionName value appears as the action
  // type and its ItemName as the action name, followed by its messages in the order they were
  // inserted.
  EXPECT_EQ(h.FieldByName(u"ErrorActionID").AsString(), u"{X1}");
  EXPECT_EQ(h.FieldByName(u"LastError").AsString(),
            u"Action Type: TCopyAction, Action Name: Copy files\r\nError Details:\r\ndisk full\r\ngave up");
  h.Next();
  EXPECT_TRUE(h.Eof());

  // The misspelt column of an older step does not lose the original action IDs.
  EXPECT_EQ(Int(db_, u"SELECT count(*) FROM \"Old\" WHERE OriginalActionID = ActionID"), 3);
  TDBTableDef def = db_.GetTableDef(u"Old");
  EXPECT_EQ(def.FieldIndex(u"OrginalActionID"), -1);
  EXPECT_EQ(def.Fields.size(), 16u);
}

TEST_F(LogArchiveUpgrade, FromVersion1KeepsEveryRowOnce) {
  MakeOldArchive(db_, 1);
  // Progress reporting is optional, so a null callback is accepted.
  UpgradeDatabase(1, db_, u"Old", nullptr);
  EXPECT_EQ(Int(db_, u"SELECT IntValue FROM \"Old:ZBAdmin\" WHERE Property = 'Version'"), 109);
  // Retyping a column copies values in place: no extra rows appear.
  EXPECT_EQ(Int(db_, u"SELECT count(*) FROM \"Old\""), 3);
  // The two actions were stored with Instance 1 and the run row with 0, so a count of 2 shows that
  // the values survived as well as the rows.
  EXPECT_EQ(Int(db_, u"SELECT count(*) FROM \"Old\" WHERE Instance = 1"), 2);
  EXPECT_EQ(Int(db_, u"SELECT count(*) FROM \"Old:ZBBuildHistory\""), 1);
}

TEST_F(LogArchiveUpgrade, FailedRunWithoutErrorRowLeavesErrorFieldsEmpty) {
  MakeOldArchive(db_, 6);
  // Takes away the only error status while the run row keeps its false Result, so the run still
  // counts as failed but no action can be named as the cause.
  db_.ExecSQL(u"UPDATE \"Old\" SET Status = 5");
  UpgradeDatabase(6, db_, u"Old", nullptr);
  TDBQuery h(db_, u"SELECT ErrorActionID, LastError FROM \"Old:ZBBuildHistory\"");
  h.Open();
  ASSERT_FALSE(h.Eof());
  // The fields must be NULL, not empty text.
  EXPECT_TRUE(h.Field(0).IsNull());
  EXPECT_TRUE(h.Field(1).IsNull());
}

}  // namespace
}  // namespace taskelo
