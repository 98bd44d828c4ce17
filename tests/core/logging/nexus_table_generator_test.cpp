#include <gtest/gtest.h>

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
