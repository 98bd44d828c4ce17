// The open archive file, shared by the archive database object and every run history item it
// hands out.
//
// What stays true:
// - One lock serialises every use of the connection, whoever holds the wrapper: the archive's
//   writer thread and readers of history items on other threads never meet inside SQLite.
// - A history item may outlive the archive that made it; once the file is closed every read
//   through the item fails with "The log archive is closed" instead of touching a freed
//   connection.
// - The names are those of the file's tables, double-quoted for SQL.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/sync.h"
#include "platform/db/db_engine.h"

namespace taskelo {

class TLogDatabase {
 public:
  // tableName: the main table's name (the log file's base name).
  explicit TLogDatabase(const String& tableName);

  TCriticalSection& Lock() noexcept { return FLock; }
  // The connection; the caller holds Lock(). Raises Exception "The log archive is closed" once
  // Close has run. Rows the writer holds back (MarkPending) are written first, so whoever uses
  // the connection, for reading or writing, sees the file as if every row had been written at
  // once.
  TDBDatabase& Db();
  // The connection without writing the held-back rows: for the writer's own batched statements.
  TDBDatabase& WriterDb();
  // The writer's routine that writes its held-back rows (empty: none); the caller holds Lock().
  void SetPendingWriter(std::function<void()> writer);
  // The writer holds rows back until the next Db(); the caller holds Lock().
  void MarkPending() noexcept { FPending = true; }
  bool IsOpen();
  // Closes the connection (rolling back what was not committed). Never throws.
  void Close() noexcept;
  // The run being written (its BuildID as stored), empty between runs; the caller holds Lock().
  // A run without an end time is going on only while it is this one: the run of a process that
  // died has no end time either.
  const String& RunInProgress() const noexcept { return FRunInProgress; }
  void SetRunInProgress(const String& buildID) { FRunInProgress = buildID; }

  const String TableName;      // main table, unquoted
  const String LogTable;       // {T}
  const String MessageTable;   // {M}
  const String AdminTable;     // {A}
  const String HistoryTable;   // {H}

 private:
  TCriticalSection FLock;
  TDBDatabase FDb;     // guarded by FLock
  bool FClosed = false;  // guarded by FLock
  std::function<void()> FPendingWriter;  // guarded by FLock
  bool FPending = false;                 // guarded by FLock
  bool FWritingPending = false;          // guarded by FLock
  String FRunInProgress;                 // guarded by FLock
};
using TLogDatabasePtr = std::shared_ptr<TLogDatabase>;

// Holds the database's lock for a scope.
using TLogDBGuard = std::lock_guard<TCriticalSection>;

// Stored form of an identifier: a GUID (with or without braces, any letter case) becomes
// upper-case braced text, so lookups match however the sender wrote it; any other text is kept.
String NormaliseLogID(const String& id);

// An identifier as the writer keys and stores it, read once and without a copy: a GUID by its
// value (whatever its letter case and braces), any other text as it is. Two IDs are the same
// exactly when NormaliseLogID makes the same text of them. The viewed text must outlive it.
class TLogIDRef {
 public:
  explicit TLogIDRef(StringView id) noexcept;
  bool IsGUID() const noexcept { return FIsGUID; }
  bool IsEmpty() const noexcept { return FText.empty(); }
  // The text as given.
  StringView Text() const noexcept { return FText; }
  // The GUID's 32 hex digits in text order, as two numbers (0 for other texts).
  std::uint64_t High() const noexcept { return FHigh; }
  std::uint64_t Low() const noexcept { return FLow; }
  // Appends the stored form (NormaliseLogID's text) as UTF-8.
  void AppendStored(std::string& out) const;

 private:
  StringView FText;
  std::uint64_t FHigh = 0, FLow = 0;
  bool FIsGUID = false;
  bool FStored = false;  // the text is the stored form already (braced, upper case)
};

// Values read back from a row: NULL reads as the type's empty value.
String DBStr(const Variant& v);
int DBInt(const Variant& v);
std::int64_t DBInt64(const Variant& v);
bool DBBool(const Variant& v);
double DBFloat(const Variant& v);
// An identifier parameter: empty binds as NULL.
Variant DBID(const String& id);

}  // namespace taskelo
