// The embedded database engine under the log archive: one SQLite 3 file per archive, in WAL
// mode, behind a small layer shaped after what the archive code expects of an engine
// (table definitions, restructure, pack, transactions, SQL queries, table cursors).
//
// What stays true:
// - Values only ever reach SQL through parameter binding; identifiers (table, field and index
//   names) come from our own table definitions and are always double-quoted.
// - Every change runs in a transaction (an explicit one, or SQLite's implicit one per
//   statement), so a crash leaves the file as it was at the last commit.
// - A file is held by one process at a time: a second process gets EDBError 9221.
// - A TDBDatabase and its queries/cursors belong to one thread at a time; the archive
//   serialises access with its own lock.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/export.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace taskelo {

// An engine failure with its numeric code (SQLite's extended result code, or one of the
// codes below).
class EDBError : public Exception {
 public:
  EDBError(String message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char16_t* ClassName() const noexcept override { return u"EDBError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// The file is in use by another process.
constexpr int cDBErrFileInUse = 9221;
// A table to be created exists already, or a table asked for does not.
constexpr int cDBErrTableExists = 9301;
constexpr int cDBErrTableNotFound = 9302;
// A field asked for by name is not in the row.
constexpr int cDBErrFieldNotFound = 9303;
// A cursor operation out of order (post without insert/edit, edit past the end...).
constexpr int cDBErrCursorState = 9304;

// Field type codes as stored in table definitions.
enum class TDBFieldType : std::uint8_t {
  Boolean = 0,
  Byte = 3,       // unsigned 8-bit
  LongWord = 5,   // unsigned 32-bit
  ShortInt = 6,   // signed 8-bit
  Integer = 8,    // signed 32-bit
  AutoInc = 10,   // auto-increment integer
  DateTime = 17,  // TDateTime, stored as a real
  ShortString = 23,
  WideString = 25,
  GUID = 27,      // stored as text "{...}"
  WideMemo = 29,
};

struct TDBFieldDef {
  String Name;
  TDBFieldType DataType = TDBFieldType::Integer;
  int Size = 0;  // characters, for the string types
  bool Required = false;
};

struct TDBIndexDef {
  String Name;
  std::vector<String> Fields;  // key fields in order
  bool AllowDuplicates = true;
  bool IsDefault = false;  // the index a cursor uses when none is chosen
};

// A table and the sub-tables stored beside it in the same file. A sub-table's SQL name is
// "<main>:<sub>", double-quoted.
struct TDBTableDef {
  String Name;
  std::vector<TDBFieldDef> Fields;
  std::vector<TDBIndexDef> Indexes;
  std::vector<TDBTableDef> SubTables;

  int FieldIndex(const String& name) const;  // ASCII case ignored; -1 when none
};

String DBSubTableName(const String& mainTable, const String& subTable);
// "name" with inner quotes doubled.
String DBQuoteIdent(const String& name);

// A long-running engine task (restructure, pack). Ours run to completion before they are
// returned, so a poll sees 100 and finished at once; callers still poll, as they must for an
// engine that works in the background.
class TDBTask {
 public:
  TDBTask(int percentDone, bool finished) : FPercentDone(percentDone), FFinished(finished) {}
  int PercentDone() const noexcept { return FPercentDone; }
  bool Finished() const noexcept { return FFinished; }

 private:
  int FPercentDone;
  bool FFinished;
};

class TDBQuery;

// What a connection does while another one holds a lock it needs (another program reading the
// file: a database browser, the sqlite3 shell; in WAL mode with exclusive locking, a reader that
// merely has the file open keeps a writer out). Asked before every pause of the wait, with the
// file and how long the wait has lasted (zero on the first call of each wait): true waits on,
// false gives up, and the statement fails with SQLITE_BUSY ("database is locked"). Called on the
// thread that runs the statement.
using TDBBusyHandler = std::function<bool(const String& fileName, std::chrono::milliseconds waited)>;
// Installs the process's busy handler (empty: the default, waiting up to
// TDBDatabase::cBusyTimeoutMs). Connections opened before use it too.
TASKELO_API void SetDBBusyHandler(TDBBusyHandler handler);

class TDBDatabase {
 public:
  // Session and query time-out: how long a statement waits for a lock held elsewhere when no
  // busy handler is installed (SetDBBusyHandler).
  static constexpr int cBusyTimeoutMs = 300000;

  TDBDatabase() = default;
  ~TDBDatabase();
  TDBDatabase(const TDBDatabase&) = delete;
  TDBDatabase& operator=(const TDBDatabase&) = delete;

  // Opens (creating unless readOnly) the file. Raises EDBError 9221 when another process holds
  // it, and an EDBError naming the file for any other failure. When the file is new (empty),
  // buildNew, if given, writes its first content (its tables) straight into the file, before
  // the switch to WAL: one sync of the file then makes it durable, where a first commit to the
  // WAL takes three and writes every page twice.
  void Open(const String& fileName, bool readOnly, const std::function<void(TDBDatabase&)>& buildNew = {});
  // Rolls back an open transaction, then closes. Never throws.
  void Close() noexcept;
  bool IsOpen() const noexcept { return FDb != nullptr; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  const String& FileName() const noexcept { return FFileName; }

  void StartTransaction();
  void Commit();
  // On: every commit is on disk when it returns. Off (as opened): a commit reaches the disk at
  // the next checkpoint, so a power loss may cost the last commits, never the file's sanity.
  // Outside a transaction only.
  void SetDurableCommits(bool on);
  void Rollback() noexcept;
  bool InTransaction() const noexcept;
  // Outside a transaction: copies what the WAL file holds into the database file. Truncating
  // also empties the WAL file, so that closing has nothing left to copy; otherwise the next
  // transaction writes the WAL again from its start, keeping its size. False when it did not
  // (closing then copies it); never throws.
  bool Checkpoint(bool truncate = true) noexcept;

  // Runs one statement with positional (?) or named (:name) parameters bound in order; returns
  // the number of rows changed. Prepared statements are kept per SQL text and reused, so a
  // statement run again and again (the run log's inserts) is compiled once.
  int ExecSQL(const String& sql, const std::vector<Variant>& params = {});
  // The first column of the first row of a (cached) statement; Null when it returns no row.
  Variant ExecScalar(const String& sql, const std::vector<Variant>& params = {});
  // The rowid given by the last successful insert on this connection.
  std::int64_t LastInsertRowID() const noexcept;

  bool TableExists(const String& tableName);
  // Creates the table, its sub-tables and indexes in one transaction; never overwrites
  // (EDBError cDBErrTableExists).
  void CreateTable(const TDBTableDef& def);
  // The stored definition, sub-tables included.
  TDBTableDef GetTableDef(const String& tableName);
  // Rebuilds the table (and each sub-table) to the new definition; fields keep their data
  // where the new definition has a field of the same name (ASCII case ignored). All or
  // nothing.
  std::unique_ptr<TDBTask> RestructureTable(const TDBTableDef& newDef);
  // Renames a table with its sub-tables and indexes, in one transaction (a copied file whose
  // tables are named after its old name).
  void RenameTable(const String& oldName, const String& newName);
  // Gives unused space back (the whole file). Not allowed inside a transaction.
  std::unique_ptr<TDBTask> PackTable(const String& tableName);

  sqlite3* Handle() const noexcept { return FDb; }
  // Raises the EDBError for an SQLite result code, with context.
  [[noreturn]] void RaiseError(int rc, const String& context) const;

 private:
  void CreateTableIn(const TDBTableDef& def);
  void CreateIndexes(const String& sqlName, const TDBTableDef& def);
  void ForgetIndexes(const String& sqlName);  // the catalogue rows of the table's indexes
  TDBTableDef ReadTableDef(const String& sqlName, const String& shortName);
  std::vector<String> SubTableNames(const String& tableName);

  void ClearStatementCache() noexcept;
  // SQLite's busy call-back: count is how often it was called in this wait.
  static int BusyWait(void* database, int count) noexcept;
  sqlite3_stmt* Prepared(const String& sql);

  friend class TDBQuery;
  // Queries on this database keep their statements between opens; Close finalises them, so a
  // closed connection never lingers (holding its file and locks) behind a live query object.
  std::vector<TDBQuery*> FQueries;

  sqlite3* FDb = nullptr;
  // Prepared statements by SQL text (UTF-8); finalised on Close and when the cache is full.
  std::vector<std::pair<std::string, sqlite3_stmt*>> FStatements;
  int FLockFd = -1;  // flock'ed descriptor that keeps other processes out
  // (device, inode) of the open file in the process-wide table of open database files.
  std::pair<unsigned long, unsigned long> FFileKey{};
  bool FHasFileKey = false;
  std::chrono::steady_clock::time_point FBusySince;  // when the current busy wait began
  bool FReadOnly = false;
  String FFileName;
};

// True when a TDBDatabase of this process has the file open. Code that reads or copies a
// database file must not open a descriptor of it then: closing that descriptor would drop the
// live connection's record locks.
bool DBFileIsOpenInProcess(const String& fileName);

// Binds each value to the statement's parameters in order. Empty and Null bind as NULL,
// Booleans as 0/1, dates as reals, texts as UTF-8.
void DBBindParams(TDBDatabase& db, sqlite3_stmt* stmt, const std::vector<Variant>& params);

// A prepared SQL statement. Open() reads rows in order (First row current, Eof past the last);
// ExecSQL() runs it and returns the rows changed.
class TDBQuery {
 public:
  TDBQuery(TDBDatabase& db, const String& sql);
  ~TDBQuery();
  TDBQuery(const TDBQuery&) = delete;
  TDBQuery& operator=(const TDBQuery&) = delete;

  void SetParams(std::vector<Variant> params) { FParams = std::move(params); }
  void Open();
  int ExecSQL();
  void Next();
  bool Eof() const noexcept { return FEof; }
  void Close() noexcept;

  int FieldCount() const;
  String FieldName(int index) const;
  // Value of a column of the current row: Null, Int64, Double or String. Raises EDBError
  // cDBErrFieldNotFound for an unknown name.
  Variant FieldByName(const String& name) const;
  Variant Field(int index) const;

  // A statement run thousands of times (the run log's inserts): its values bound one by one by
  // type (index from 1), then Run steps it to the end and resets it, keeping the bindings; no
  // Variant per value and one UTF-8 copy per text, kept by the query until the next bind. The
  // same values as SetParams and ExecSQL give. Returns the rows changed.
  void BindNull(int index);
  void BindInt(int index, std::int64_t value);
  void BindDouble(int index, double value);
  void BindText(int index, StringView value);
  // Text already in UTF-8, bound without a copy: it must stay where it is, unchanged, until
  // the statement has run (Run) or the parameter is bound again.
  void BindUTF8(int index, std::string_view value);
  int Run();

 private:
  TDBDatabase& FDb;
  String FSql;
  friend class TDBDatabase;
  void ReleaseStatement() noexcept;
  void Prepare();

  sqlite3_stmt* FStmt = nullptr;  // kept from Open to Open; finalised with the query or the database
  sqlite3* FStmtDb = nullptr;     // the connection FStmt was prepared on
  std::vector<Variant> FParams;
  std::vector<std::string> FTexts;  // the UTF-8 texts bound by BindText, by parameter index
  bool FEof = true;
};

// A cursor on one table: rows ordered by the chosen index, optionally limited to rows whose
// first key field equals a value; Insert/Edit stage values that Post writes.
class TDBTable {
 public:
  TDBTable(TDBDatabase& db, String tableName);
  ~TDBTable();

  void SetIndexName(const String& indexName);  // "" = the default index
  // Limits the rows to those whose first key field of the index equals value.
  void SetRange(const Variant& value);
  void CancelRange();
  void SetReadOnly(bool value) { FReadOnlyMode = value; }
  // Write-only: Open reads no rows; only Insert and Post are used.
  void SetWriteOnly(bool value) { FWriteOnly = value; }

  void Open();
  void Close() noexcept;
  bool Eof() const noexcept;
  int RecordCount() const noexcept { return static_cast<int>(FRowIds.size()); }
  void First();
  void Next();

  Variant FieldByName(const String& name) const;
  void SetFieldValue(const String& name, const Variant& value);

  void Insert();
  void Edit();
  void Post();
  void Cancel() noexcept;
  // The value given to the auto-increment field by the last Post of an insert.
  std::int64_t LastAutoIncValue() const noexcept { return FLastAutoInc; }

 private:
  enum class TState { Browse, Insert, Edit };
  int ColumnIndex(const String& name) const;
  // The values of the current row (rowid first), read from the table when first asked for.
  const std::vector<Variant>& CurrentRow() const;

  TDBDatabase& FDb;
  String FTableName;
  TDBTableDef FDef;
  String FIndexName;
  bool FHasRange = false;
  Variant FRangeValue;
  bool FReadOnlyMode = false;
  bool FWriteOnly = false;
  bool FActive = false;
  std::vector<String> FColumns;            // rowid first, then the fields
  // The rows' ids in cursor order, read by Open: the table itself is never copied into memory.
  std::vector<std::int64_t> FRowIds;
  std::size_t FPos = 0;
  mutable std::unique_ptr<TDBQuery> FRowQuery;  // reads one row by its id
  mutable std::size_t FCachedPos = SIZE_MAX;
  mutable std::vector<Variant> FCachedRow;
  TState FState = TState::Browse;
  std::vector<Variant> FBuffer;  // staged values of Insert/Edit, per field
  std::vector<bool> FAssigned;
  // The last insert and update, kept prepared for the next Post that sets the same fields.
  std::unique_ptr<TDBQuery> FInsertQuery, FUpdateQuery;
  std::vector<bool> FInsertFields, FUpdateFields;
  std::int64_t FLastAutoInc = 0;
};

}  // namespace taskelo
