// The database layer against raw SQLite, side by side: 100,000 rows inserted in one transaction
// through a reused TDBQuery and through a table cursor, beside one prepared statement driven
// with the C API on a file opened the same way (WAL, synchronous NORMAL, exclusive locking, a
// 16 MB page cache).
// Each layer benchmark prints its ratio to raw SQLite as "x_raw_sqlite".
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "peer_ratio.h"
#include "platform/db/db_engine.h"

namespace {

using namespace taskelo;
using bench::Measure;

// Inserts the same rows by three routes, and the count is shared so that their times stay
// comparable. Each route starts from a new database file, creates the table, fills Parent, Name
// and Started inside one transaction and leaves ID to the database. File set-up and table creation
// sit inside the measured body along with the inserts.
constexpr int cRows = 100000;

// The process ID keeps concurrent runs apart: "raw" in process 4711 gives raw4711.db. Repeated
// calls in one process return the same path, so the database and its side files are deleted first;
// otherwise CREATE TABLE would meet the table of the previous pass. Removing a file that does not
// exist does no harm.
std::string FreshFile(const char* name) {
  std::string path = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".db");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
  return path;
}

TDBTableDef Table() {
  TDBTableDef def;
  def.Name = u"Rows";
  def.Fields = {{u"ID", TDBFieldType::AutoInc, 0, false},
                {u"Parent", TDBFieldType::Integer, 0, false},
                {u"Name", TDBFieldType::WideString, 100, false},
                {u"Started", TDBFieldType::DateTime, 0, false}};
  return def;
}

void BM_RawSQLite(benchmark::State& state) {
  Measure(state, "raw_sqlite", {}, [] {
    std::string path = FreshFile("raw");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Exclusive locking is set before WAL is entered, which lets SQLite keep the WAL index in heap
    // memory instead of a shared-memory file. A negative cache_size counts KiB, so -16384 means 16
    // MiB.
    sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE Rows (ID INTEGER PRIMARY KEY AUTOINCREMENT, Parent INT32, Name WIDECHAR(100), Started REALDATETIME)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Rows (Parent, Name, Started) VALUES (?, ?, ?)", -1, &st, nullptr);
    // Without an open transaction every insert would commit on its own, and the commits would
    // dominate the time.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < cRows; ++i) {
      // Integer division gives ten rows in a row the same parent: rows 0 to 9 get 0, row 10 gets 1
      // and row 99,999 gets 9,999.
      sqlite3_bind_int64(st, 1, i / 10);
      std::string name = "Action " + std::to_string(i);
      sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 3, 45000.5 + i);
      sqlite3_step(st);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
  });
}

void BM_TDBQuery(benchmark::State& state) {
  Measure(state, "query", {"raw_sqlite"}, [] {
    TDBDatabase db;
    db.Open(FromUTF8(FreshFile("query")), false);
    db.CreateTable(Table());
    TDBQuery insert(db, u"INSERT INTO \"Rows\" (Parent, Name, Started) VALUES (?, ?, ?)");
    db.StartTransaction();
    for (int i = 0; i < cRows; ++i) {
      insert.SetParams({Variant(i / 10), Variant(u"Action " + IntToStr(i)), Variant(45000.5 + i)});
      insert.ExecSQL();
    }
    db.Commit();
  });
}

void BM_TDBTable(benchmark::State& state) {
  Measure(state, "table", {"raw_sqlite"}, [] {
    TDBDatabase db;
    db.Open(FromUTF8(FreshFile("table")), false);
    db.CreateTable(Table());
    TDBTable table(db, u"Rows");
    table.SetWriteOnly(true);
    table.Open();
    db.StartTransaction();
    for (int i = 0; i < cRows; ++i) {
      table.Insert();
      table.SetFieldValue(u"Parent", Variant(i / 10));
      table.SetFieldValue(u"Name", Variant(u"Action " + IntToStr(i)));
      table.SetFieldValue(u"Started", Variant(45000.5 + i));
      table.Post();
    }
    db.Commit();
  });
}

}  // namespace

// Raw SQLite is registered first, so its time exists when the other two ask for their ratio to it.
BENCHMARK(BM_RawSQLite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TDBQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TDBTable)->Unit(benchmark::kMillisecond)->UseRealTime();
