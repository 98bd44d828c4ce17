#include <gtest/gtest.h>

#include <filesystem>

#include "../foundation/utils/temp_dir.h"
#include "core/logging/nexus_table_generator.h"

namespace taskelo {
namespace {

int Count(TDBDatabase& db, const String& sql) {
  TDBQuery q(db, sql);
  q.Open();
  return static_cast<int>(q.Field(0).AsInt64());
}

TEST(LogArchiveSchema, NewFileHoldsOneVersionRowAndEmptyTables) {
  utils_test::TempDir dir;
  String file = dir.UFile("My Project.log5");
  TDBDatabase db;
  BuildDatabase(db, file);
  EXPECT_FALSE(db.IsOpen());
  BuildDatabase(db, file);  // a second build neither fails nor adds a version row

  db.Open(file, true);
  TDBTableDef def = db.GetTableDef(u"My Project");
  EXPECT_EQ(def.Fields.size(), 16u);
  EXPECT_EQ(def.Indexes.size(), 7u);
  ASSERT_EQ(def.SubTables.size(), 3u);
  TDBQuery q(db, u"SELECT Property, IntValue FROM \"My Project:ZBAdmin\"");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName(u"Property").AsString(), u"Version");
  EXPECT_EQ(q.FieldByName(u"IntValue").AsInt64(), 109);
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(Count(db, u"SELECT count(*) FROM \"My Project\""), 0);
  EXPECT_EQ(Count(db, u"SELECT count(*) FROM \"My Project:ZBMessages\""), 0);
  EXPECT_EQ(Count(db, u"SELECT count(*) FROM \"My Project:ZBBuildHistory\""), 0);
}

// The archive builds a new file on the connection it keeps: one open, one WAL file.
TEST(LogArchiveSchema, ABuildAskedToKeepTheFileOpenLeavesItOpenAndWritable) {
  utils_test::TempDir dir;
  String file = dir.UFile("run.log5");
  TDBDatabase db;
  BuildDatabase(db, file, true);
  ASSERT_TRUE(db.IsOpen());
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(db.ExecScalar(u"PRAGMA synchronous").AsInteger(), 1);  // NORMAL again once built
  db.ExecSQL(u"INSERT INTO \"run:ZBMessages\" (ParentID, Message) VALUES (?, ?)", {1, u"kept"});
  EXPECT_EQ(Count(db, u"SELECT count(*) FROM \"run:ZBMessages\""), 1);
}

// A new file's tables go into the file itself, not into its WAL: a copy of the file alone (what a
// crash before the first checkpoint leaves) has them, and nothing was written twice.
TEST(LogArchiveSchema, ANewFileHoldsItsTablesWithoutItsWal) {
  utils_test::TempDir dir;
  String file = dir.UFile("run.log5");
  TDBDatabase db;
  BuildDatabase(db, file, true);
  ASSERT_TRUE(db.IsOpen());
  const std::string wal = ToUTF8(file) + "-wal";
  EXPECT_EQ(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 0u);
  String copy = dir.UFile("copy.log5");
  std::filesystem::copy_file(ToUTF8(file), ToUTF8(copy));
  TDBDatabase other;
  other.Open(copy, false);
  EXPECT_EQ(other.GetTableDef(u"run").Fields.size(), 16u);
  EXPECT_EQ(Count(other, u"SELECT count(*) FROM \"run:ZBAdmin\""), 1);
  EXPECT_EQ(other.ExecScalar(u"PRAGMA journal_mode").AsString(), u"wal");
}

// Every field reads back as it was declared, the auto-increment keys' sizes (10) included.
TEST(LogArchiveSchema, FieldsReadBackWithTheirDeclaredTypesAndSizes) {
  utils_test::TempDir dir;
  String file = dir.UFile("run.log5");
  TDBDatabase db;
  BuildDatabase(db, file);
  db.Open(file, true);
  const TDBTableDef back = db.GetTableDef(u"run");
  const TDBTableDef declared = GenerateLatestDataDictionary(true);
  auto expectSame = [](const std::vector<TDBFieldDef>& got, const std::vector<TDBFieldDef>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].Name, want[i].Name);
      EXPECT_EQ(got[i].DataType, want[i].DataType) << ToUTF8(want[i].Name);
      EXPECT_EQ(got[i].Size, want[i].Size) << ToUTF8(want[i].Name);
    }
  };
  expectSame(back.Fields, declared.Fields);
  ASSERT_EQ(back.SubTables.size(), declared.SubTables.size());
  for (const TDBTableDef& sub : declared.SubTables)
    for (const TDBTableDef& got : back.SubTables)
      if (got.Name == sub.Name) expectSame(got.Fields, sub.Fields);
}

TEST(LogArchiveSchema, DefaultIndexKeysRunActionAndInstanceUniquely) {
  TDBTableDef def = GenerateLatestDataDictionary(true);
  int defaults = 0;
  for (const auto& ix : def.Indexes)
    if (ix.IsDefault) {
      ++defaults;
      EXPECT_EQ(ix.Name, u"Xref BuildID ActionID Instance");
      EXPECT_FALSE(ix.AllowDuplicates);
    }
  EXPECT_EQ(defaults, 1);
}

}  // namespace
}  // namespace taskelo
