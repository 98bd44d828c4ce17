// The run log archive file as qxcmd leaves it: a new file takes 16 KB pages, a file made with
// other pages keeps them, and every run lands in it with no side file left behind; a file whose
// schema holds code of someone else's is set aside whole and runs none of it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "support/child_run.h"

namespace qxcmd_archive_file {

using taskelo::test_support::RunQxcmd;
namespace fs = std::filesystem;

constexpr int kActions = 300;

// One list of Set Variable actions.
std::string ProjectText() {
  std::string text =
      "project\r\nbegin\r\n  name = P\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n      name = Default\r\n"
      "      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E01}\r\n      trootaction\r\n      begin\r\n";
  for (int i = 1; i <= kActions; ++i)
    text += "        action.variable.set\r\n        begin\r\n          newvalue = \"step " + std::to_string(i) +
            "\"\r\n          variablename = MSG\r\n        end\r\n";
  return text +
         "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = MSG\r\n"
         "    end\r\n  end\r\nend";
}

// The first value the statement returns, as text; "failed" when it fails.
std::string Scalar(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "failed";
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text ? reinterpret_cast<const char*>(text) : "null";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Rewrites the archive with pages of the given size, as a file made by an older build.
void RepageArchive(const fs::path& file, int pageSize) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA journal_mode=DELETE; PRAGMA page_size=" + std::to_string(pageSize) +
                          "; VACUUM; PRAGMA journal_mode=WAL;";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(QxcmdArchiveFile, ANewArchiveTakesLargePagesAnOlderOneKeepsItsAndEveryRunLands) {
  struct TCase {
    const char* name;
    int olderPageSize;  // 0: the archive is made by the first run
    const char* pageSize;
  };
  for (const TCase& c : {TCase{"new", 0, "16384"}, TCase{"older", 4096, "4096"}}) {
    SCOPED_TRACE(c.name);
    taskelo::utils_test::TempDir dir;
    const fs::path root(dir.path());
    std::ofstream(root / "p.qxp5", std::ios::binary) << ProjectText();
    const fs::path archive = root / "p.log5";
    auto run = RunQxcmd(root.string(), "p.qxp5");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    if (c.olderPageSize) RepageArchive(archive, c.olderPageSize);
    run = RunQxcmd(root.string(), "p.qxp5");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    for (const char* side : {"p.log5-wal", "p.log5-journal", "p.log5-shm"}) EXPECT_FALSE(fs::exists(root / side)) << side;
    EXPECT_EQ(Scalar(archive, "PRAGMA page_size"), c.pageSize);
    EXPECT_EQ(Scalar(archive, "SELECT count(*) FROM \"p\" WHERE LogType = 1"), "2");
    EXPECT_EQ(Scalar(archive, "SELECT count(*) FROM \"p\" WHERE LogType = 3"), std::to_string(2 * kActions));
    EXPECT_EQ(Scalar(archive, "PRAGMA integrity_check"), "ok");
  }
}

// An archive copied from someone else whose schema carries a trigger, a view or an index over
// expressions: the run names what it found, sets the file aside whole (with its runs and what was
// added to it) and logs into a fresh archive; the foreign code never runs.
TEST(QxcmdArchiveFile, AnArchiveHoldingForeignCodeIsSetAsideAndRunsNone) {
  struct TCase {
    const char* sql;
    const char* named;
  };
  const TCase cases[] = {
      {"CREATE TRIGGER t AFTER INSERT ON p BEGIN INSERT INTO \"p:ZBAdmin\" (Property, IntValue) VALUES ('Ran', 1); END",
       "trigger \"t\" on \"p\""},
      {"CREATE VIEW v AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000000) "
       "SELECT count(*) FROM c",
       "view \"v\""},
      {"CREATE INDEX e ON p (zeroblob(1000000))", "index \"e\" on \"p\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.named);
    taskelo::utils_test::TempDir dir;
    const fs::path root(dir.path());
    std::ofstream(root / "p.qxp5", std::ios::binary) << ProjectText();
    const fs::path archive = root / "p.log5";
    auto run = RunQxcmd(root.string(), "p.qxp5");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(archive.string().c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    run = RunQxcmd(root.string(), "p.qxp5");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(c.named), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("p.1.log5"), std::string::npos) << run.Output;
    // The set-aside file holds its first run and what was added, untouched.
    const fs::path aside = root / "p.1.log5";
    EXPECT_EQ(Scalar(aside, "SELECT count(*) FROM \"p\" WHERE LogType = 1"), "1");
    EXPECT_EQ(Scalar(aside, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view') OR name = 'e'"), "1");
    EXPECT_EQ(Scalar(aside, "SELECT count(*) FROM \"p:ZBAdmin\" WHERE Property = 'Ran'"), "0");
    // The second run is logged whole in a fresh archive that holds none of it.
    EXPECT_EQ(Scalar(archive, "SELECT count(*) FROM \"p\" WHERE LogType = 1"), "1");
    EXPECT_EQ(Scalar(archive, "SELECT count(*) FROM \"p\" WHERE LogType = 3"), std::to_string(kActions));
    EXPECT_EQ(Scalar(archive, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view') OR name = 'e'"), "0");
  }
}

}  // namespace qxcmd_archive_file
