#include "platform/db/db_engine.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/base/scope_exit.h"

namespace taskelo {

namespace {

// Declared column types. Each name is chosen so that SQLite's type affinity suits the data
// (a name with "CHAR" or "TEXT" keeps text as text, "INT" integers, "REAL" doubles) and so
// that the code reads back from the declaration.
struct TTypeName {
  TDBFieldType type;
  const char16_t* name;
};
constexpr TTypeName cTypeNames[] = {
    {TDBFieldType::Boolean, u"BOOLINT"},     {TDBFieldType::Byte, u"UINT8"},
    {TDBFieldType::LongWord, u"UINT32"},     {TDBFieldType::ShortInt, u"INT8"},
    {TDBFieldType::Integer, u"INT32"},       {TDBFieldType::DateTime, u"REALDATETIME"},
    {TDBFieldType::ShortString, u"SHORTCHAR"}, {TDBFieldType::WideString, u"WIDECHAR"},
    {TDBFieldType::GUID, u"GUIDCHAR"},       {TDBFieldType::WideMemo, u"WIDETEXT"},
};

constexpr char16_t cAutoIncDecl[] = u"INTEGER PRIMARY KEY AUTOINCREMENT";
constexpr char16_t cAutoIncSizeOpen[] = u" /* Size(";
constexpr char16_t cAutoIncSizeClose[] = u") */";

// The declared size of an auto-increment column, from the table's CREATE statement; 0 when the
// statement holds none (tables made before sizes were kept).
int AutoIncSize(const String& createSQL, const String& name) {
  const String marker = DBQuoteIdent(name) + u" " + cAutoIncDecl + cAutoIncSizeOpen;
  const std::size_t at = createSQL.find(marker);
  if (at == String::npos) return 0;
  const std::size_t from = at + marker.size();
  const std::size_t close = createSQL.find(u')', from);
  int size = 0;
  if (close == String::npos || !TryStrToInt(createSQL.substr(from, close - from), size)) return 0;
  return size;
}

bool IsStringType(TDBFieldType t) { return t == TDBFieldType::ShortString || t == TDBFieldType::WideString; }

String ColumnDecl(const TDBFieldDef& f) {
  String s = DBQuoteIdent(f.Name) + u" ";
  if (f.DataType == TDBFieldType::AutoInc) {
    // SQLite takes a rowid column only as plain "INTEGER", so the declared size cannot travel in
    // the type name; it rides in a comment, which SQLite keeps in the table's statement.
    s += cAutoIncDecl;
    if (f.Size > 0) s += cAutoIncSizeOpen + IntToStr(f.Size) + cAutoIncSizeClose;
    return s;
  }
  bool found = false;
  for (const auto& tn : cTypeNames)
    if (tn.type == f.DataType) {
      s += tn.name;
      found = true;
    }
  if (!found)
    throw EDBError(u"Unknown field type " + IntToStr(static_cast<int>(f.DataType)) + u" of field " + f.Name, SQLITE_MISUSE);
  // The declared size travels in the type name, where SQLite keeps it for GetTableDef; the
  // type affinity is unchanged by it.
  if (IsStringType(f.DataType) || f.Size > 0) s += u"(" + IntToStr(f.Size) + u")";
  if (f.Required) s += u" NOT NULL";
  return s;
}

TDBFieldDef ParseColumn(const String& name, const String& declType, bool notNull, bool pk) {
  TDBFieldDef f;
  f.Name = name;
  f.Required = notNull;
  String upper = UpperCase(declType);
  if (pk && upper == u"INTEGER") {
    f.DataType = TDBFieldType::AutoInc;
    return f;
  }
  String base = upper;
  auto paren = upper.find(u'(');
  if (paren != String::npos) {
    base = upper.substr(0, paren);
    auto close = upper.find(u')', paren);
    int size = 0;
    if (TryStrToInt(upper.substr(paren + 1, close == String::npos ? String::npos : close - paren - 1), size))
      f.Size = size;
  }
  for (const auto& tn : cTypeNames)
    if (base == tn.name) {
      f.DataType = tn.type;
      return f;
    }
  throw EDBError(u"Unknown column type " + declType + u" of field " + name, SQLITE_CORRUPT);
}

std::string U8(const String& s) { return ToUTF8(s); }

String ColumnText(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? FromUTF8(reinterpret_cast<const char*>(t)) : String();
}

Variant ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Variant(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return Variant::Null();
    default:
      return Variant(ColumnText(st, i));
  }
}


// The database files this process has open, by (device, inode). POSIX record locks belong to
// the process, not to a descriptor: opening and closing any descriptor of a file that SQLite
// holds drops SQLite's locks on it, and another process may then checkpoint and delete the WAL
// under the live connection. So a file already open here is refused before any descriptor of it
// is opened.
struct TOpenFiles {
  std::mutex Lock;
  std::set<std::pair<dev_t, ino_t>> Keys;  // guarded by Lock
};
TOpenFiles& OpenFiles() {
  static TOpenFiles files;
  return files;
}

bool StatKey(const std::string& path, std::pair<dev_t, ino_t>& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

bool DBFileIsOpenInProcess(const String& fileName) {
  std::pair<dev_t, ino_t> key;
  if (!StatKey(U8(fileName), key)) return false;
  auto& files = OpenFiles();
  std::lock_guard<std::mutex> guard(files.Lock);
  return files.Keys.count(key) != 0;
}

int TDBTableDef::FieldIndex(const String& name) const {
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (SameText(Fields[i].Name, name)) return static_cast<int>(i);
  return -1;
}

String DBSubTableName(const String& mainTable, const String& subTable) { return mainTable + u":" + subTable; }

String DBQuoteIdent(const String& name) {
  String s = u"\"";
  for (char16_t c : name) {
    if (c == u'"') s += u'"';
    s += c;
  }
  return s + u"\"";
}

void DBBindParams(TDBDatabase& db, sqlite3_stmt* stmt, const std::vector<Variant>& params) {
  int count = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(params.size()) != count)
    throw EDBError(u"The statement takes " + IntToStr(count) + u" parameters, " + IntToStr(static_cast<int>(params.size())) +
                       u" given",
                   SQLITE_RANGE);
  for (int i = 0; i < count; ++i) {
    const Variant& v = params[static_cast<std::size_t>(i)];
    int rc;
    if (v.IsEmpty() || v.IsNull()) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (v.VarType() == varBoolean) {
      rc = sqlite3_bind_int(stmt, i + 1, v.AsBoolean() ? 1 : 0);
    } else if (v.IsFloat() || v.VarType() == varDate) {
      rc = sqlite3_bind_double(stmt, i + 1, v.AsDouble());
    } else if (v.IsOrdinal()) {
      rc = sqlite3_bind_int64(stmt, i + 1, v.AsInt64());
    } else {
      std::string s = U8(v.AsString());
      rc = sqlite3_bind_text(stmt, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) db.RaiseError(rc, u"Binding parameter " + IntToStr(i + 1));
  }
}

// --- busy waits ---

namespace {

struct TBusyHandlerSlot {
  std::mutex Lock;
  std::shared_ptr<const TDBBusyHandler> Handler;  // guarded by Lock; null: the default wait
};

TBusyHandlerSlot& BusyHandlerSlot() {
  static TBusyHandlerSlot slot;
  return slot;
}

}  // namespace

void SetDBBusyHandler(TDBBusyHandler handler) {
  auto& slot = BusyHandlerSlot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  slot.Handler = handler ? std::make_shared<const TDBBusyHandler>(std::move(handler)) : nullptr;
}

int TDBDatabase::BusyWait(void* database, int count) noexcept {
  auto* self = static_cast<TDBDatabase*>(database);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) self->FBusySince = now;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - self->FBusySince);
  std::shared_ptr<const TDBBusyHandler> handler;
  {
    auto& slot = BusyHandlerSlot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    handler = slot.Handler;
  }
  try {
    if (handler ? !(*handler)(self->FFileName, waited) : waited.count() >= cBusyTimeoutMs) return 0;
  } catch (...) {
    return 0;  // a handler that fails ends the wait
  }
  // Nothing announces a lock's release (SQLite takes its locks without blocking): the wait looks
  // again after a pause that grows from 1 ms to 25 ms, so a short hold costs little and a long
  // one is looked at 40 times a second.
  static constexpr int cPausesMs[] = {1, 2, 5, 10, 15, 20, 25};
  const int pause = cPausesMs[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(cPausesMs) - 1)];
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  return 1;
}

// --- TDBDatabase ---

TDBDatabase::~TDBDatabase() { Close(); }

void TDBDatabase::RaiseError(int rc, const String& context) const {
  String detail = FDb ? FromUTF8(sqlite3_errmsg(FDb)) : FromUTF8(sqlite3_errstr(rc));
  throw EDBError(context + u": " + detail + u" (" + FFileName + u")", rc);
}

void TDBDatabase::Open(const String& fileName, bool readOnly, const std::function<void(TDBDatabase&)>& buildNew) {
  Close();
  FFileName = fileName;
  FReadOnly = readOnly;
  std::string path = U8(fileName);

  auto& files = OpenFiles();
  bool emptyFile = false;
  {
    std::lock_guard<std::mutex> guard(files.Lock);
    std::pair<dev_t, ino_t> key;
    if (StatKey(path, key) && files.Keys.count(key))
      throw EDBError(u"The database file " + fileName + u" is already open in this process", cDBErrFileInUse);

    // Keep other processes out for as long as we hold the file; readers may share with readers.
    int fd = ::open(path.c_str(), readOnly ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      throw EDBError(u"Cannot open database file " + fileName + u": " + FromUTF8(std::strerror(errno)), SQLITE_CANTOPEN);
    // No SQLite connection of this process holds the file (checked above), so closing this
    // descriptor on failure cannot drop anyone's record locks.
    if (::flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      ::close(fd);
      throw EDBError(u"The database file " + fileName + u" is in use by another process", cDBErrFileInUse);
    }
    struct stat st {};
    ::fstat(fd, &st);
    emptyFile = st.st_size == 0;
    FLockFd = fd;
    FFileKey = {st.st_dev, st.st_ino};
    FHasFileKey = true;
    files.Keys.insert(FFileKey);
  }
  // From here on a failed open lets go of the lock file and the connection.
  auto closeOnFailure = ScopeExit([this]() noexcept { Close(); });

  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // No mutex of SQLite's own around every call (a bind, a step, a reset): a connection belongs
  // to one thread at a time, and the archive serialises every use of it with its own lock.
  int rc = sqlite3_open_v2(path.c_str(), &FDb, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    String msg = FDb ? FromUTF8(sqlite3_errmsg(FDb)) : FromUTF8(sqlite3_errstr(rc));
    throw EDBError(u"Cannot open database file " + fileName + u": " + msg, rc);
  }
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_handler(FDb, &TDBDatabase::BusyWait, this);
  // One connection per file (the flock above keeps other processes out): exclusive locking,
  // set before the first read, lets WAL keep its index in memory, with no shared-memory
  // side file.
  if (!readOnly) ExecSQL(u"PRAGMA locking_mode=EXCLUSIVE");
  // A header check: a file that is not a database fails here, not at first use.
  ExecSQL(u"SELECT count(*) FROM sqlite_master");
  if (!readOnly) {
    // A new file takes 16 KB pages: a run log commits megabytes of small rows at once, and
    // every page costs two writes to the WAL file, then a read and a write at the checkpoint.
    // A file that has pages keeps its size (SQLite ignores this then, and a WAL database keeps
    // it through VACUUM too). Set before the switch to WAL, which writes the first page.
    ExecSQL(u"PRAGMA page_size=16384");
    // In a new file the switch writes the first page, through a rollback journal of its own,
    // synced four times with the file: with nothing in the file to lose, the page is written
    // alone and not synced (the first commit to the WAL syncs; a crash before it loses no run).
    if (emptyFile) {
      ExecSQL(u"PRAGMA synchronous=OFF");
      ExecSQL(u"PRAGMA journal_mode=OFF");
      if (buildNew) {
        // Without a journal a failed build leaves a half-built file: it is emptied again, so
        // that the next open starts it afresh instead of finding it damaged.
        auto emptyAgain = ScopeExit([this]() noexcept {
          if (FDb && !sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
          if (FLockFd >= 0 && ::ftruncate(FLockFd, 0) != 0) {
            // Nothing more to do: the next open finds the file damaged and replaces it.
          }
        });
        buildNew(*this);
        emptyAgain.Release();
      }
    }
    ExecSQL(u"PRAGMA journal_mode=WAL");
    // What the build wrote (the switch's header change with it) is on disk before the file is
    // used; a crash before this leaves a file the next open finds empty or damaged, never a run.
    if (emptyFile && buildNew && ::fdatasync(FLockFd) != 0)
      throw EDBError(u"Cannot write database file " + fileName + u": " + FromUTF8(std::strerror(errno)), SQLITE_IOERR);
    // With WAL, NORMAL keeps the file consistent after a crash; at most the last commits
    // before a power loss are lost.
    ExecSQL(u"PRAGMA synchronous=NORMAL");
    // A run log grows by megabytes within one transaction: with the default 2 MB page
    // cache, pages spill to the log file mid-transaction and are read back.
    ExecSQL(u"PRAGMA cache_size=-16384");
    // A statement that writes several rows inside a transaction keeps a statement journal (the
    // pages it changes, to undo it alone if it fails half-way): in memory, not in a temporary
    // file that every such statement writes page by page.
    ExecSQL(u"PRAGMA temp_store=MEMORY");
  }
  closeOnFailure.Release();
}

void TDBDatabase::ClearStatementCache() noexcept {
  for (auto& [sql, st] : FStatements) sqlite3_finalize(st);
  FStatements.clear();
}

std::int64_t TDBDatabase::LastInsertRowID() const noexcept { return FDb ? sqlite3_last_insert_rowid(FDb) : 0; }

void TDBDatabase::Close() noexcept {
  ClearStatementCache();
  for (TDBQuery* q : FQueries) q->ReleaseStatement();
  if (FDb) {
    if (!sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }
  if (FLockFd >= 0) {
    ::close(FLockFd);  // releases the flock
    FLockFd = -1;
  }
  if (FHasFileKey) {
    auto& files = OpenFiles();
    std::lock_guard<std::mutex> guard(files.Lock);
    files.Keys.erase(FFileKey);
    FHasFileKey = false;
  }
}

void TDBDatabase::StartTransaction() {
  if (InTransaction()) throw EDBError(u"A transaction is already active (" + FFileName + u")", SQLITE_MISUSE);
  // IMMEDIATE takes the write lock now, so a writer never fails half-way with a lock upgrade.
  ExecSQL(FReadOnly ? u"BEGIN" : u"BEGIN IMMEDIATE");
}

void TDBDatabase::Commit() { ExecSQL(u"COMMIT"); }

void TDBDatabase::SetDurableCommits(bool on) {
  // In WAL mode FULL syncs the WAL file at each commit, NORMAL at checkpoints only.
  ExecSQL(on ? u"PRAGMA synchronous=FULL" : u"PRAGMA synchronous=NORMAL");
}

void TDBDatabase::Rollback() noexcept {
  if (FDb && !sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool TDBDatabase::InTransaction() const noexcept { return FDb && !sqlite3_get_autocommit(FDb); }

bool TDBDatabase::Checkpoint(bool truncate) noexcept {
  if (!FDb || FReadOnly || InTransaction()) return false;
  // TRUNCATE also cuts the WAL file to nothing: its blocks are freed here, not at the close.
  return sqlite3_wal_checkpoint_v2(FDb, nullptr, truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                   nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* TDBDatabase::Prepared(const String& sql) {
  if (!FDb) throw EDBError(u"The database is not open", SQLITE_MISUSE);
  std::string key = U8(sql);
  for (auto& entry : FStatements)
    if (entry.first == key) return entry.second;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(FDb, key.c_str(), static_cast<int>(key.size()), &st, nullptr);
  if (rc != SQLITE_OK) RaiseError(rc, u"Preparing SQL \"" + sql + u"\"");
  // Kept small: the run log uses a few dozen distinct statements; the rest are one-offs.
  if (FStatements.size() >= 64) ClearStatementCache();
  FStatements.emplace_back(std::move(key), st);
  return st;
}

namespace {
// Leaves a cached statement reset and unbound on every path, so it holds no lock and no value.
auto ResetOnExit(sqlite3_stmt* st) {
  return ScopeExit([st]() noexcept {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  });
}
}  // namespace

int TDBDatabase::ExecSQL(const String& sql, const std::vector<Variant>& params) {
  sqlite3_stmt* st = Prepared(sql);
  const auto reset = ResetOnExit(st);
  DBBindParams(*this, st, params);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) RaiseError(rc, u"Running SQL \"" + sql + u"\"");
  return sqlite3_changes(FDb);
}

Variant TDBDatabase::ExecScalar(const String& sql, const std::vector<Variant>& params) {
  sqlite3_stmt* st = Prepared(sql);
  const auto reset = ResetOnExit(st);
  DBBindParams(*this, st, params);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return ColumnValue(st, 0);
  if (rc != SQLITE_DONE) RaiseError(rc, u"Running SQL \"" + sql + u"\"");
  return Variant::Null();
}

bool TDBDatabase::TableExists(const String& tableName) {
  TDBQuery q(*this, u"SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
  q.SetParams({tableName});
  q.Open();
  return !q.Eof();
}

namespace {

// The name of the table's integer primary key (its rowid), empty when it has none.
String RowIDField(const TDBTableDef& def) {
  for (const auto& f : def.Fields)
    if (f.DataType == TDBFieldType::AutoInc) return f.Name;
  return String();
}

bool SameFields(const std::vector<String>& a, const std::vector<String>& b, std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!SameText(a[i], b[i])) return false;
  return true;
}

// Whether SQLite already answers every lookup of this index without building it: an index led
// by the rowid (the rowid is unique and ordered, so anything after it changes nothing), or one
// that allows duplicates and whose fields begin another index of the table (every SQLite
// index also ends with the rowid, so "ParentID" and "ParentID, LogID" are the same tree).
// Each index built costs every insert a tree update; a run log writes a row per action.
bool IsImpliedIndex(const TDBTableDef& def, const TDBIndexDef& ix) {
  if (ix.Fields.empty()) return false;
  const String rowid = RowIDField(def);
  if (!rowid.empty() && SameText(ix.Fields[0], rowid)) return true;
  if (!ix.AllowDuplicates) return false;
  for (const auto& other : def.Indexes)
    if (&other != &ix && other.Fields.size() > ix.Fields.size() && SameFields(ix.Fields, other.Fields, ix.Fields.size()) &&
        !(!rowid.empty() && SameText(other.Fields[0], rowid)))
      return true;
  return false;
}

constexpr char16_t cImpliedFieldSeparator = u'\t';

}  // namespace

void TDBDatabase::CreateTableIn(const TDBTableDef& def) {
  if (TableExists(def.Name)) throw EDBError(u"Table " + def.Name + u" exists already", cDBErrTableExists);
  if (def.Fields.empty()) throw EDBError(u"Table " + def.Name + u" has no fields", SQLITE_MISUSE);
  String sql = u"CREATE TABLE " + DBQuoteIdent(def.Name) + u" (";
  for (std::size_t i = 0; i < def.Fields.size(); ++i) {
    if (i) sql += u", ";
    sql += ColumnDecl(def.Fields[i]);
  }
  ExecSQL(sql + u")");
  CreateIndexes(def.Name, def);
  for (const auto& sub : def.SubTables) {
    TDBTableDef s = sub;
    s.Name = DBSubTableName(def.Name, sub.Name);
    CreateTableIn(s);
  }
}

void TDBDatabase::CreateTable(const TDBTableDef& def) {
  bool own = !InTransaction();
  if (own) StartTransaction();
  try {
    CreateTableIn(def);
    if (own) Commit();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
}

std::vector<String> TDBDatabase::SubTableNames(const String& tableName) {
  std::vector<String> names;
  TDBQuery q(*this, u"SELECT name FROM sqlite_master WHERE type='table' AND substr(name, 1, ?) = ? COLLATE NOCASE");
  String prefix = tableName + u":";
  q.SetParams({static_cast<std::int32_t>(prefix.size()), prefix});
  q.Open();
  for (; !q.Eof(); q.Next()) names.push_back(q.Field(0).AsString().substr(prefix.size()));
  return names;
}

TDBTableDef TDBDatabase::ReadTableDef(const String& sqlName, const String& shortName) {
  TDBTableDef def;
  def.Name = shortName;
  {
    TDBQuery q(*this, u"SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
    q.SetParams({sqlName});
    for (q.Open(); !q.Eof(); q.Next())
      def.Fields.push_back(ParseColumn(q.Field(0).AsString(), q.Field(1).AsString(), q.Field(2).AsInt64() != 0,
                                       q.Field(3).AsInt64() != 0));
  }
  for (TDBFieldDef& f : def.Fields) {
    if (f.DataType != TDBFieldType::AutoInc) continue;
    TDBQuery q(*this, u"SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
    q.SetParams({sqlName});
    q.Open();
    if (!q.Eof()) f.Size = AutoIncSize(q.Field(0).AsString(), f.Name);
  }
  String defaultIndex;
  if (TableExists(u"$defaultindex")) {
    TDBQuery q(*this, u"SELECT idx FROM \"$defaultindex\" WHERE tbl=?");
    q.SetParams({sqlName});
    q.Open();
    if (!q.Eof()) defaultIndex = q.Field(0).AsString();
  }
  // sqlite_master keeps the indexes in the order they were created, that is definition order.
  TDBQuery q(*this,
             u"SELECT l.name, l.\"unique\" FROM sqlite_master m JOIN pragma_index_list(?) l ON l.name = m.name "
             u"WHERE m.type='index' AND l.origin='c' ORDER BY m.rowid");
  q.SetParams({sqlName});
  String prefix = sqlName + u".";
  for (q.Open(); !q.Eof(); q.Next()) {
    String full = q.Field(0).AsString();
    TDBIndexDef ix;
    ix.Name = full.size() > prefix.size() && SameText(full.substr(0, prefix.size()), prefix) ? full.substr(prefix.size()) : full;
    ix.AllowDuplicates = q.Field(1).AsInt64() == 0;
    ix.IsDefault = !defaultIndex.empty() && SameText(ix.Name, defaultIndex);
    TDBQuery cols(*this, u"SELECT name FROM pragma_index_info(?) ORDER BY seqno");
    cols.SetParams({full});
    for (cols.Open(); !cols.Eof(); cols.Next()) ix.Fields.push_back(cols.Field(0).AsString());
    def.Indexes.push_back(std::move(ix));
  }
  // Indexes that SQLite answers without building them, each back in its place.
  if (TableExists(u"$impliedindex")) {
    TDBQuery implied(*this, u"SELECT idx, pos, dups, fields FROM \"$impliedindex\" WHERE tbl=? ORDER BY pos");
    implied.SetParams({sqlName});
    for (implied.Open(); !implied.Eof(); implied.Next()) {
      TDBIndexDef ix;
      ix.Name = implied.Field(0).AsString();
      ix.AllowDuplicates = implied.Field(2).AsInt64() != 0;
      ix.IsDefault = !defaultIndex.empty() && SameText(ix.Name, defaultIndex);
      const String fields = implied.Field(3).AsString();
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = fields.find(cImpliedFieldSeparator, start);
        ix.Fields.push_back(fields.substr(start, end == String::npos ? String::npos : end - start));
        if (end == String::npos) break;
        start = end + 1;
      }
      const auto pos = static_cast<std::size_t>(std::max<std::int64_t>(0, implied.Field(1).AsInt64()));
      def.Indexes.insert(def.Indexes.begin() + static_cast<std::ptrdiff_t>(std::min(pos, def.Indexes.size())), std::move(ix));
    }
  }
  return def;
}

TDBTableDef TDBDatabase::GetTableDef(const String& tableName) {
  if (!TableExists(tableName)) throw EDBError(u"Table " + tableName + u" not found", cDBErrTableNotFound);
  TDBTableDef def = ReadTableDef(tableName, tableName);
  for (const auto& sub : SubTableNames(tableName))
    def.SubTables.push_back(ReadTableDef(DBSubTableName(tableName, sub), sub));
  return def;
}

std::unique_ptr<TDBTask> TDBDatabase::RestructureTable(const TDBTableDef& newDef) {
  bool own = !InTransaction();
  if (own) StartTransaction();
  try {
    // Each table, main first, then its sub-tables, is copied into a fresh table built to the
    // new definition; fields missing from the new definition are dropped, new ones are NULL.
    std::vector<std::pair<String, TDBTableDef>> work;
    TDBTableDef mainDef = newDef;
    mainDef.SubTables.clear();
    work.emplace_back(newDef.Name, mainDef);
    for (const auto& sub : newDef.SubTables) {
      TDBTableDef s = sub;
      s.Name = DBSubTableName(newDef.Name, sub.Name);
      work.emplace_back(s.Name, s);
    }
    for (auto& [sqlName, def] : work) {
      std::vector<String> common;
      if (TableExists(sqlName)) {
        TDBTableDef old = ReadTableDef(sqlName, sqlName);
        for (const auto& f : def.Fields)
          if (old.FieldIndex(f.Name) >= 0) common.push_back(f.Name);
      }
      String temp = sqlName + u"$restructure";
      TDBTableDef tempDef = def;
      tempDef.Name = temp;
      tempDef.Indexes.clear();
      CreateTableIn(tempDef);
      if (!common.empty()) {
        String cols;
        for (std::size_t i = 0; i < common.size(); ++i) cols += (i ? u", " : u"") + DBQuoteIdent(common[i]);
        ExecSQL(u"INSERT INTO " + DBQuoteIdent(temp) + u" (" + cols + u") SELECT " + cols + u" FROM " + DBQuoteIdent(sqlName));
      }
      if (TableExists(sqlName)) ExecSQL(u"DROP TABLE " + DBQuoteIdent(sqlName));
      ForgetIndexes(temp);
      ExecSQL(u"ALTER TABLE " + DBQuoteIdent(temp) + u" RENAME TO " + DBQuoteIdent(sqlName));
      // Indexes of the new definition (the temp table had none).
      CreateIndexes(sqlName, def);
    }
    if (own) Commit();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
  return std::make_unique<TDBTask>(100, true);
}

void TDBDatabase::ForgetIndexes(const String& sqlName) {
  ExecSQL(u"CREATE TABLE IF NOT EXISTS \"$defaultindex\" (tbl TEXT PRIMARY KEY COLLATE NOCASE, idx TEXT)");
  ExecSQL(u"DELETE FROM \"$defaultindex\" WHERE tbl=?", {sqlName});
  if (TableExists(u"$impliedindex")) ExecSQL(u"DELETE FROM \"$impliedindex\" WHERE tbl=?", {sqlName});
}

void TDBDatabase::CreateIndexes(const String& sqlName, const TDBTableDef& def) {
  ForgetIndexes(sqlName);
  for (std::size_t pos = 0; pos < def.Indexes.size(); ++pos) {
    const auto& ix = def.Indexes[pos];
    if (IsImpliedIndex(def, ix)) {
      // Kept in a catalogue of our own, so that the table's definition reads back whole.
      ExecSQL(u"CREATE TABLE IF NOT EXISTS \"$impliedindex\" (tbl TEXT COLLATE NOCASE, idx TEXT, pos INTEGER, "
              u"dups INTEGER, fields TEXT)");
      String fields;
      for (std::size_t i = 0; i < ix.Fields.size(); ++i) fields += (i ? String(1, cImpliedFieldSeparator) : String()) + ix.Fields[i];
      ExecSQL(u"INSERT INTO \"$impliedindex\" (tbl, idx, pos, dups, fields) VALUES (?, ?, ?, ?, ?)",
              {sqlName, ix.Name, static_cast<std::int32_t>(pos), ix.AllowDuplicates, fields});
    } else {
      // Index names are per file in SQLite, per table in the definition: prefix the table.
      String s = ix.AllowDuplicates ? u"CREATE INDEX " : u"CREATE UNIQUE INDEX ";
      s += DBQuoteIdent(sqlName + u"." + ix.Name) + u" ON " + DBQuoteIdent(sqlName) + u" (";
      for (std::size_t i = 0; i < ix.Fields.size(); ++i) s += (i ? u", " : u"") + DBQuoteIdent(ix.Fields[i]);
      ExecSQL(s + u")");
    }
    // The default index is remembered in a small catalogue of our own.
    if (ix.IsDefault) ExecSQL(u"INSERT INTO \"$defaultindex\" (tbl, idx) VALUES (?, ?)", {sqlName, ix.Name});
  }
}

void TDBDatabase::RenameTable(const String& oldName, const String& newName) {
  if (!TableExists(oldName)) throw EDBError(u"Table " + oldName + u" not found", cDBErrTableNotFound);
  if (TableExists(newName)) throw EDBError(u"Table " + newName + u" exists already", cDBErrTableExists);
  TDBTableDef def = GetTableDef(oldName);
  bool own = !InTransaction();
  if (own) StartTransaction();
  try {
    std::vector<std::pair<String, TDBTableDef>> work;
    TDBTableDef mainDef = def;
    mainDef.SubTables.clear();
    work.emplace_back(oldName, mainDef);
    for (const auto& sub : def.SubTables) work.emplace_back(DBSubTableName(oldName, sub.Name), sub);
    for (std::size_t i = 0; i < work.size(); ++i) {
      const String& from = work[i].first;
      String to = i == 0 ? newName : DBSubTableName(newName, work[i].second.Name);
      std::vector<String> indexes;
      {
        TDBQuery q(*this, u"SELECT name FROM pragma_index_list(?) WHERE origin='c'");
        q.SetParams({from});
        for (q.Open(); !q.Eof(); q.Next()) indexes.push_back(q.Field(0).AsString());
      }
      for (const auto& ix : indexes) ExecSQL(u"DROP INDEX " + DBQuoteIdent(ix));
      ForgetIndexes(from);
      ExecSQL(u"ALTER TABLE " + DBQuoteIdent(from) + u" RENAME TO " + DBQuoteIdent(to));
      CreateIndexes(to, work[i].second);
    }
    if (own) Commit();
  } catch (...) {
    if (own) Rollback();
    throw;
  }
}

std::unique_ptr<TDBTask> TDBDatabase::PackTable(const String& tableName) {
  if (!TableExists(tableName)) throw EDBError(u"Table " + tableName + u" not found", cDBErrTableNotFound);
  if (InTransaction()) throw EDBError(u"Cannot pack inside a transaction (" + FFileName + u")", SQLITE_MISUSE);
  ExecSQL(u"VACUUM");
  return std::make_unique<TDBTask>(100, true);
}

// --- TDBQuery ---

TDBQuery::TDBQuery(TDBDatabase& db, const String& sql) : FDb(db), FSql(sql) { FDb.FQueries.push_back(this); }

TDBQuery::~TDBQuery() {
  ReleaseStatement();
  std::erase(FDb.FQueries, this);
}

void TDBQuery::ReleaseStatement() noexcept {
  if (FStmt) sqlite3_finalize(FStmt);
  FStmt = nullptr;
  FStmtDb = nullptr;
  FEof = true;
}

// Closing keeps the prepared statement, reset: opening again (new parameters, the next row of
// a loop) only rebinds. The bindings are left as they are, as every Open binds all of them
// again (the count is checked) and the query keeps its parameter values anyway; clearing them
// on every close cost as much as the rest of a small insert's own overhead.
void TDBQuery::Close() noexcept {
  if (FStmt) sqlite3_reset(FStmt);
  FEof = true;
}

void TDBQuery::Prepare() {
  if (!FDb.Handle()) throw EDBError(u"The database is not open", SQLITE_MISUSE);
  if (FStmt && FStmtDb != FDb.Handle()) {  // the database was reopened since
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
  }
  if (!FStmt) {
    std::string s = U8(FSql);
    int rc = sqlite3_prepare_v2(FDb.Handle(), s.c_str(), static_cast<int>(s.size()), &FStmt, nullptr);
    if (rc != SQLITE_OK) {
      FStmt = nullptr;
      FDb.RaiseError(rc, u"Preparing SQL \"" + FSql + u"\"");
    }
    FStmtDb = FDb.Handle();
    // One buffer per parameter, made here once: a text bound to it is not copied by SQLite, so
    // the buffers must never move (a short text lives inside its std::string).
    FTexts.clear();
    FTexts.resize(static_cast<std::size_t>(sqlite3_bind_parameter_count(FStmt)));
  }
}

void TDBQuery::BindNull(int index) {
  if (!FStmt || FStmtDb != FDb.Handle()) Prepare();
  if (int rc = sqlite3_bind_null(FStmt, index); rc != SQLITE_OK) FDb.RaiseError(rc, u"Binding parameter " + IntToStr(index));
}

void TDBQuery::BindInt(int index, std::int64_t value) {
  if (!FStmt || FStmtDb != FDb.Handle()) Prepare();
  if (int rc = sqlite3_bind_int64(FStmt, index, value); rc != SQLITE_OK)
    FDb.RaiseError(rc, u"Binding parameter " + IntToStr(index));
}

void TDBQuery::BindDouble(int index, double value) {
  if (!FStmt || FStmtDb != FDb.Handle()) Prepare();
  if (int rc = sqlite3_bind_double(FStmt, index, value); rc != SQLITE_OK)
    FDb.RaiseError(rc, u"Binding parameter " + IntToStr(index));
}

void TDBQuery::BindText(int index, StringView value) {
  Prepare();
  if (index < 1 || static_cast<std::size_t>(index) > FTexts.size())
    FDb.RaiseError(SQLITE_RANGE, u"Binding parameter " + IntToStr(index));
  std::string& text = FTexts[static_cast<std::size_t>(index - 1)];
  // Into the buffer kept from the last bind: nothing allocated once it has grown.
  text.clear();
  AppendUTF8(text, value);
  // The text stays in FTexts, unchanged until this parameter is bound again.
  if (int rc = sqlite3_bind_text(FStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      rc != SQLITE_OK)
    FDb.RaiseError(rc, u"Binding parameter " + IntToStr(index));
}

void TDBQuery::BindUTF8(int index, std::string_view value) {
  if (!FStmt || FStmtDb != FDb.Handle()) Prepare();
  if (int rc = sqlite3_bind_text(FStmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      rc != SQLITE_OK)
    FDb.RaiseError(rc, u"Binding parameter " + IntToStr(index));
}

int TDBQuery::Run() {
  Prepare();
  FEof = true;
  int rc;
  while ((rc = sqlite3_step(FStmt)) == SQLITE_ROW) {
  }
  sqlite3_reset(FStmt);
  if (rc != SQLITE_DONE) FDb.RaiseError(rc, u"Running SQL \"" + FSql + u"\"");
  return sqlite3_changes(FDb.Handle());
}

void TDBQuery::Open() {
  Close();
  Prepare();
  try {
    DBBindParams(FDb, FStmt, FParams);
  } catch (...) {
    Close();
    throw;
  }
  FEof = false;
  Next();
}

void TDBQuery::Next() {
  if (!FStmt || FEof) return;
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return;
  FEof = true;
  if (rc != SQLITE_DONE) FDb.RaiseError(rc, u"Reading SQL \"" + FSql + u"\"");
}

int TDBQuery::ExecSQL() {
  Open();
  while (!FEof) Next();
  int n = sqlite3_changes(FDb.Handle());
  Close();
  return n;
}

int TDBQuery::FieldCount() const { return FStmt ? sqlite3_column_count(FStmt) : 0; }

String TDBQuery::FieldName(int index) const {
  const char* n = FStmt ? sqlite3_column_name(FStmt, index) : nullptr;
  return n ? FromUTF8(n) : String();
}

Variant TDBQuery::Field(int index) const {
  if (!FStmt || FEof || index < 0 || index >= FieldCount())
    throw EDBError(u"No field " + IntToStr(index) + u" in the current row of \"" + FSql + u"\"", cDBErrFieldNotFound);
  return ColumnValue(FStmt, index);
}

Variant TDBQuery::FieldByName(const String& name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (SameText(FieldName(i), name)) return Field(i);
  throw EDBError(u"Field " + name + u" not found in \"" + FSql + u"\"", cDBErrFieldNotFound);
}

// --- TDBTable ---

TDBTable::TDBTable(TDBDatabase& db, String tableName) : FDb(db), FTableName(std::move(tableName)) {}

TDBTable::~TDBTable() { Close(); }

void TDBTable::SetIndexName(const String& indexName) { FIndexName = indexName; }

void TDBTable::SetRange(const Variant& value) {
  FHasRange = true;
  FRangeValue = value;
  if (FActive) Open();
}

void TDBTable::CancelRange() {
  FHasRange = false;
  if (FActive) Open();
}

void TDBTable::Open() {
  FDef = FDb.GetTableDef(FTableName);
  FColumns.clear();
  FColumns.push_back(u"rowid");
  for (const auto& f : FDef.Fields) FColumns.push_back(f.Name);
  FRowIds.clear();
  FRowQuery.reset();
  FInsertQuery.reset();
  FUpdateQuery.reset();
  FCachedPos = SIZE_MAX;
  FPos = 0;
  FState = TState::Browse;
  FActive = true;
  if (FWriteOnly) return;

  const TDBIndexDef* index = nullptr;
  for (const auto& ix : FDef.Indexes)
    if (FIndexName.empty() ? ix.IsDefault : SameText(ix.Name, FIndexName)) index = &ix;
  if (!FIndexName.empty() && !index)
    throw EDBError(u"Index " + FIndexName + u" not found on table " + FTableName, cDBErrFieldNotFound);

  String sql = u"SELECT rowid FROM " + DBQuoteIdent(FTableName);
  std::vector<Variant> params;
  if (FHasRange) {
    if (!index || index->Fields.empty())
      throw EDBError(u"A range on table " + FTableName + u" needs an index", cDBErrCursorState);
    sql += u" WHERE " + DBQuoteIdent(index->Fields[0]) + u" = ?";
    params.push_back(FRangeValue);
  }
  sql += u" ORDER BY ";
  if (index)
    for (const auto& k : index->Fields) sql += DBQuoteIdent(k) + u", ";
  sql += u"rowid";
  TDBQuery q(FDb, sql);
  q.SetParams(std::move(params));
  for (q.Open(); !q.Eof(); q.Next()) FRowIds.push_back(q.Field(0).AsInt64());
}

const std::vector<Variant>& TDBTable::CurrentRow() const {
  if (FCachedPos != FPos) {
    if (!FRowQuery) {
      String sql = u"SELECT rowid";
      for (const auto& f : FDef.Fields) sql += u", " + DBQuoteIdent(f.Name);
      FRowQuery = std::make_unique<TDBQuery>(FDb, sql + u" FROM " + DBQuoteIdent(FTableName) + u" WHERE rowid = ?");
    }
    FRowQuery->SetParams({Variant(FRowIds[FPos])});
    FRowQuery->Open();
    FCachedRow.assign(FColumns.size(), Variant::Null());
    if (!FRowQuery->Eof())  // a row deleted since Open reads as empty
      for (std::size_t i = 0; i < FCachedRow.size(); ++i) FCachedRow[i] = FRowQuery->Field(static_cast<int>(i));
    FRowQuery->Close();
    FCachedPos = FPos;
  }
  return FCachedRow;
}

void TDBTable::Close() noexcept {
  FActive = false;
  FRowIds.clear();
  FRowQuery.reset();
  FInsertQuery.reset();
  FUpdateQuery.reset();
  FCachedPos = SIZE_MAX;
  FState = TState::Browse;
}

bool TDBTable::Eof() const noexcept { return FPos >= FRowIds.size(); }
void TDBTable::First() { FPos = 0; }
void TDBTable::Next() {
  if (FPos < FRowIds.size()) ++FPos;
}

int TDBTable::ColumnIndex(const String& name) const {
  // Callers mostly spell a field as its definition does: an exact pass first is cheaper.
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i] == name) return static_cast<int>(i);
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (SameText(FColumns[i], name)) return static_cast<int>(i);
  throw EDBError(u"Field " + name + u" not found in table " + FTableName, cDBErrFieldNotFound);
}

Variant TDBTable::FieldByName(const String& name) const {
  int c = ColumnIndex(name);
  if (FState != TState::Browse && FAssigned[static_cast<std::size_t>(c)]) return FBuffer[static_cast<std::size_t>(c)];
  if (FState == TState::Insert || Eof()) return Variant::Null();
  return CurrentRow()[static_cast<std::size_t>(c)];
}

void TDBTable::SetFieldValue(const String& name, const Variant& value) {
  if (FState == TState::Browse)
    throw EDBError(u"Table " + FTableName + u" is not in insert or edit mode", cDBErrCursorState);
  int c = ColumnIndex(name);
  FBuffer[static_cast<std::size_t>(c)] = value;
  FAssigned[static_cast<std::size_t>(c)] = true;
}

void TDBTable::Insert() {
  if (!FActive) throw EDBError(u"Table " + FTableName + u" is not open", cDBErrCursorState);
  if (FReadOnlyMode) throw EDBError(u"Table " + FTableName + u" is read-only", cDBErrCursorState);
  FState = TState::Insert;
  FBuffer.assign(FColumns.size(), Variant());
  FAssigned.assign(FColumns.size(), false);
}

void TDBTable::Edit() {
  if (!FActive || Eof()) throw EDBError(u"Table " + FTableName + u" has no current row to edit", cDBErrCursorState);
  if (FReadOnlyMode || FWriteOnly) throw EDBError(u"Table " + FTableName + u" cannot be edited in this mode", cDBErrCursorState);
  FState = TState::Edit;
  FBuffer.assign(FColumns.size(), Variant());
  FAssigned.assign(FColumns.size(), false);
}

void TDBTable::Cancel() noexcept { FState = TState::Browse; }

void TDBTable::Post() {
  if (FState == TState::Browse) throw EDBError(u"Table " + FTableName + u" has nothing to post", cDBErrCursorState);
  std::vector<Variant> params;
  params.reserve(FColumns.size());
  for (std::size_t i = 1; i < FColumns.size(); ++i)
    if (FAssigned[i]) params.push_back(FBuffer[i]);
  if (FState == TState::Insert) {
    // A table filled row by row sets the same fields each time: its statement is built once.
    if (!FInsertQuery || FInsertFields != FAssigned) {
      String cols, marks;
      for (std::size_t i = 1; i < FColumns.size(); ++i)
        if (FAssigned[i]) {
          cols += (cols.empty() ? u"" : u", ") + DBQuoteIdent(FColumns[i]);
          marks += marks.empty() ? u"?" : u", ?";
        }
      FInsertQuery = std::make_unique<TDBQuery>(
          FDb, cols.empty() ? u"INSERT INTO " + DBQuoteIdent(FTableName) + u" DEFAULT VALUES"
                            : u"INSERT INTO " + DBQuoteIdent(FTableName) + u" (" + cols + u") VALUES (" + marks + u")");
      FInsertFields = FAssigned;
    }
    FInsertQuery->SetParams(std::move(params));
    FInsertQuery->ExecSQL();
    FLastAutoInc = sqlite3_last_insert_rowid(FDb.Handle());
    if (!FWriteOnly) {
      FRowIds.push_back(FLastAutoInc);
      FPos = FRowIds.size() - 1;
      FCachedPos = SIZE_MAX;
    }
  } else if (!params.empty()) {
    if (!FUpdateQuery || FUpdateFields != FAssigned) {
      String sets;
      for (std::size_t i = 1; i < FColumns.size(); ++i)
        if (FAssigned[i]) sets += (sets.empty() ? u"" : u", ") + DBQuoteIdent(FColumns[i]) + u" = ?";
      FUpdateQuery = std::make_unique<TDBQuery>(FDb, u"UPDATE " + DBQuoteIdent(FTableName) + u" SET " + sets + u" WHERE rowid = ?");
      FUpdateFields = FAssigned;
    }
    params.push_back(Variant(FRowIds[FPos]));
    FUpdateQuery->SetParams(std::move(params));
    FUpdateQuery->ExecSQL();
    FCachedPos = SIZE_MAX;
  }
  FState = TState::Browse;
}

}  // namespace taskelo
