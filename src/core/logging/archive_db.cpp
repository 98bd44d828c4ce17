#include "core/logging/archive_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/base/interface.h"
#include "core/base/io/path.h"
#include "core/base/scope_exit.h"
#include "core/logging/log_text.h"
#include "core/logging/logging_utils.h"
#include "core/logging/nexus_table_generator.h"
#include "core/logging/nexus_upgrade_scripts.h"

namespace taskelo {

namespace {

// Whether two texts hold the same units: compared as bytes (two IDs of one run often share a
// long prefix, which a unit-by-unit comparison walks one unit at a time).
bool SameUnits(StringView a, StringView b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool IsBrokenFileCode(int code) {
  int primary = code & 0xFF;
  return code != cDBErrFileInUse && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

String BaseNameWithoutExt(const String& fileName) { return ChangeFileExt(ExtractFileName(fileName), u""); }

bool FileIsReadOnly(const String& fileName) {
  return FileExists(fileName) && ::access(ToUTF8(fileName).c_str(), W_OK) != 0;
}

// ISO 8601 week number (1 to 53) of a date.
int ISOWeekOf(TDateTime dt) {
  TDateTime day = DateOf(dt);
  int iso = (DayOfWeek(day) + 5) % 7 + 1;  // Monday 1 ... Sunday 7
  TDateTime thursday = day + (4 - iso);
  int y, m, d;
  DecodeDate(thursday, y, m, d);
  return static_cast<int>((thursday - EncodeDate(y, 1, 1)) / 7) + 1;
}

const char16_t* const cDayNames[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                     u"Friday", u"Saturday", u"Sunday"};
const char16_t* const cMonthNames[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};

// --- the archive's own schema ---

// The words of a CREATE statement: identifiers (quoted ones without their quotes, marked by a
// leading '"'), numbers, strings (kept with their quotes) and single punctuation marks;
// comments and white space dropped.
std::vector<String> SQLWords(const String& sql) {
  std::vector<String> words;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char16_t c = sql[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
      while (i < n && sql[i] != u'\n') ++i;
    } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
      const std::size_t end = sql.find(u"*/", i + 2);
      i = end == String::npos ? n : end + 2;
    } else if (c == u'"' || c == u'`' || c == u'[' || c == u'\'') {
      const char16_t close = c == u'[' ? u']' : c;
      String word(1, c == u'\'' ? u'\'' : u'"');
      for (++i; i < n; ++i) {
        if (sql[i] == close) {
          if (close != u']' && i + 1 < n && sql[i + 1] == close) {
            word += close;
            ++i;
            continue;
          }
          ++i;
          break;
        }
        word += sql[i];
      }
      words.push_back(std::move(word));
    } else if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
               c == u'$' || c > 0x7F) {
      std::size_t e = i;
      while (e < n && ((sql[e] >= u'0' && sql[e] <= u'9') || (sql[e] >= u'A' && sql[e] <= u'Z') ||
                       (sql[e] >= u'a' && sql[e] <= u'z') || sql[e] == u'_' || sql[e] == u'$' || sql[e] > 0x7F))
        ++e;
      words.push_back(UpperCase(sql.substr(i, e - i)));
      i = e;
    } else {
      words.emplace_back(1, c);
      ++i;
    }
  }
  return words;
}

bool IsName(const String& word) {
  return !word.empty() && word[0] != u'\'' && (word[0] == u'"' || word[0] == u'_' || word[0] == u'$' || word[0] > 0x7F ||
                                               (word[0] >= u'A' && word[0] <= u'Z'));
}

// An index over plain columns, as the archive makes them: CREATE [UNIQUE] INDEX name ON table
// (column, ...). Such an index runs nothing; one over expressions or with a WHERE may.
bool IsPlainIndex(const String& sql) {
  const std::vector<String> w = SQLWords(sql);
  std::size_t i = 0;
  auto next = [&](const char16_t* word) {
    if (i < w.size() && w[i] == word) {
      ++i;
      return true;
    }
    return false;
  };
  if (!next(u"CREATE")) return false;
  next(u"UNIQUE");
  if (!next(u"INDEX")) return false;
  if (next(u"IF") && !(next(u"NOT") && next(u"EXISTS"))) return false;
  if (i >= w.size() || !IsName(w[i++])) return false;
  if (!next(u"ON") || i >= w.size() || !IsName(w[i++]) || !next(u"(")) return false;
  do {
    if (i >= w.size() || !IsName(w[i++])) return false;
  } while (next(u","));
  return next(u")") && i == w.size();
}

// What a table of the archive must not carry: code that runs on every row written (a CHECK
// constraint, a generated column, a default computed by an expression) or a foreign key.
String TableCode(const String& sql) {
  const std::vector<String> w = SQLWords(sql);
  if (w.size() < 2 || w[0] != u"CREATE" || w[1] != u"TABLE") return u"a table of another kind";
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == u"CHECK") return u"a CHECK constraint";
    if (w[i] == u"AS" || w[i] == u"GENERATED") return u"a generated column";
    if (w[i] == u"REFERENCES") return u"a foreign key";
    if (w[i] == u"DEFAULT" && i + 1 < w.size() && w[i + 1] == u"(") return u"a computed default";
  }
  return String();
}

}  // namespace

std::vector<String> ForeignArchiveObjects(TDBDatabase& db, const String& table) {
  struct TObject {
    String type, name, table, sql;
  };
  std::vector<TObject> objects;
  TDBQuery q(db, u"SELECT type, name, tbl_name, sql FROM sqlite_master");
  for (q.Open(); !q.Eof(); q.Next()) objects.push_back({DBStr(q.Field(0)), DBStr(q.Field(1)), DBStr(q.Field(2)), DBStr(q.Field(3))});
  q.Close();
  // The archive's tables are named after the file; a copied or renamed file still names them
  // after its old name (the one family with a ZBAdmin table), and opening adopts them.
  String family = table;
  bool own = false;
  std::vector<String> families;
  for (const TObject& o : objects) {
    if (o.type != u"table") continue;
    if (SameText(o.name, table)) own = true;
    const String admin = u":ZBAdmin";
    if (o.name.size() > admin.size() && SameText(o.name.substr(o.name.size() - admin.size()), admin))
      families.push_back(o.name.substr(0, o.name.size() - admin.size()));
  }
  if (!own && families.size() == 1) family = families[0];
  auto isOwnTable = [&](const String& name) {
    if (SameText(name, family)) return true;
    for (const char16_t* sub : {u"ZBMessages", u"ZBAdmin", u"ZBBuildHistory"})
      if (SameText(name, DBSubTableName(family, sub))) return true;
    return false;
  };
  auto isCatalogue = [](const String& name) {
    return name == u"$defaultindex" || name == u"$impliedindex" || name == u"sqlite_sequence";
  };
  std::vector<String> foreign;
  for (const TObject& o : objects) {
    const String what = o.type + u" \"" + o.name + u"\"";
    if (o.type == u"table") {
      if (isCatalogue(o.name)) continue;
      if (!isOwnTable(o.name)) {
        foreign.push_back(what);
        continue;
      }
      const String code = TableCode(o.sql);
      if (!code.empty()) foreign.push_back(what + u" with " + code);
    } else if (o.type == u"index") {
      const bool onOwnTable = isOwnTable(o.table) || isCatalogue(o.table);
      // SQLite's own indexes of a table's UNIQUE and PRIMARY KEY constraints have no statement.
      if (!onOwnTable || (!o.sql.empty() && !IsPlainIndex(o.sql))) foreign.push_back(what + u" on \"" + o.table + u"\"");
    } else {
      // The archive makes no triggers and no views.
      foreign.push_back(what + (o.type == u"trigger" ? u" on \"" + o.table + u"\"" : String()));
    }
  }
  return foreign;
}

// --- TLogIdCache ---

namespace {

std::size_t SlotHash(std::uint64_t high, std::uint64_t low) noexcept {
  // GUIDs made in a row may differ in a few digits only: mix every bit into the slot number.
  std::uint64_t h = high * 0x9E3779B97F4A7C15ull ^ low;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

const TLogIdCache::TSlot* TLogIdCache::FindSlot(std::uint64_t high, std::uint64_t low) const noexcept {
  if (FSlots.empty()) return nullptr;
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t i = SlotHash(high, low) & mask;; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (!slot.Used || (slot.High == high && slot.Low == low)) return &slot;
  }
}

void TLogIdCache::Add(const TLogIDRef& ActionID, int InstanceID, std::int64_t LogID) {
  ++FVersion;
  if (!ActionID.IsGUID()) {
    FTexts[String(ActionID.Text())] = TCacheEntry{InstanceID, LogID};
    return;
  }
  if ((FUsed + 1) * 2 > FSlots.size()) {
    std::vector<TSlot> old(std::max<std::size_t>(FSlots.size() * 2, 1024));
    old.swap(FSlots);
    FUsed = 0;
    for (const TSlot& slot : old)
      if (slot.Used) {
        *const_cast<TSlot*>(FindSlot(slot.High, slot.Low)) = slot;
        ++FUsed;
      }
  }
  TSlot& slot = *const_cast<TSlot*>(FindSlot(ActionID.High(), ActionID.Low()));
  if (!slot.Used) {
    slot.Used = true;
    slot.High = ActionID.High();
    slot.Low = ActionID.Low();
    ++FUsed;
  }
  slot.Entry = TCacheEntry{InstanceID, LogID};
}

std::int64_t TLogIdCache::TestCache(const TLogIDRef& ActionID, int InstanceID) const {
  if (!ActionID.IsGUID()) {
    auto it = FTexts.find(String(ActionID.Text()));
    return it != FTexts.end() && it->second.InstanceID == InstanceID ? it->second.LogID : -1;
  }
  const TSlot* slot = FindSlot(ActionID.High(), ActionID.Low());
  return slot && slot->Used && slot->Entry.InstanceID == InstanceID ? slot->Entry.LogID : -1;
}

void TLogIdCache::Clear() {
  ++FVersion;
  std::fill(FSlots.begin(), FSlots.end(), TSlot{});
  FUsed = 0;
  FTexts.clear();
}

// --- opening and closing ---

TZBLogArchiveDBImpl::TZBLogArchiveDBImpl(const String& AFileName, bool AReadOnly,
                                         const TDBProgressCallback& progressCallback, TLogClock clock)
    : FClock(clock ? std::move(clock) : TLogClock(&SteadyMs)), FReadOnly(AReadOnly) {
  FFileName = SanitiseLogFileName(AFileName);
  if (!IsZBLogArchiveDB(FFileName)) throw Exception(u"Log files must have extension : .log5");
  String table = BaseNameWithoutExt(FFileName);
  FDB = std::make_shared<TLogDatabase>(table);
  const String& T = FDB->LogTable;
  const String& M = FDB->MessageTable;
  const String& H = FDB->HistoryTable;
  FSqlInsertRun = u"INSERT INTO " + T + u" (BuildID, LogType, StartTime, ItemName, Result) VALUES (?, 1, ?, ?, 1)";
  FSqlInsertHistory = u"INSERT INTO " + H +
                      u" (BuildID, LogID, StartTime, BuildTitle, BuildAutoStarted, Deleted, StartedBy, Result)"
                      u" VALUES (?, ?, ?, ?, ?, 0, ?, 1)";
  FSqlInsertList = u"INSERT INTO " + T +
                   u" (BuildID, ActionID, ParentID, LogType, StartTime, ItemName, Instance, Result)"
                   u" VALUES (?, ?, ?, 2, ?, ?, ?, 1)";
  FSqlInsertAction = u"INSERT INTO " + T +
                     u" (BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result, StartTime,"
                     u" ItemName, ActionName, ActionType, Status, Hidden) VALUES (?, ?, ?, ?, ?, 3, 1, ?, ?, ?, ?, ?, ?)";
  FSqlInsertMessage = u"INSERT INTO " + M + u" (ParentID, Message, Tag) VALUES (?, ?, ?)";
  FSqlFindLogID = u"SELECT LogID FROM " + T + u" WHERE BuildID = ? AND ActionID = ? AND Instance = ? LIMIT 1";
  FSqlEndAction = u"UPDATE " + T + u" SET EndTime = ?, Result = ?, Status = ? WHERE LogID = ? AND LogType = 3";
  FSqlActionTitle = u"UPDATE " + T + u" SET ItemName = ? WHERE LogID = ? AND LogType = 3";
  FSqlEndGroupAction = u"UPDATE " + T + u" SET EndTime = ? WHERE LogID = ? AND LogType = 3";
  FSqlFailList = u"UPDATE " + T + u" SET Result = 0 WHERE LogID = ? AND LogType = 2";
  FSqlEndList = u"UPDATE " + T + u" SET EndTime = ?, Result = ? WHERE LogID = ? AND LogType = 2";
  FSqlChildErrors = u"UPDATE " + T + u" SET HasChildErrors = 1 WHERE LogID = ?";
  FSqlGroupTag = u"UPDATE " + M + u" SET Tag = ? WHERE MessageID = ?";

  TLogDBGuard g(FDB->Lock());
  TDBDatabase& db = Db();
  // A new file is built on the connection kept for the run: closing and opening it again would
  // checkpoint and delete its WAL file only to make a new one.
  if (!FileExists(FFileName)) {
    try {
      BuildDatabase(db, FFileName, !FReadOnly);
    } catch (const EDBError& e) {
      if (e.ErrorCode() == cDBErrFileInUse) throw Exception(u"Log file is locked by another Taskelo instance");
      throw;
    }
    if (!FileExists(FFileName)) {
      db.Close();
      throw Exception(u"Error creating log file!");
    }
  }
  try {
    if (!db.IsOpen()) db.Open(FFileName, FReadOnly);
  } catch (const EDBError& e) {
    if (e.ErrorCode() == cDBErrFileInUse) throw Exception(u"Log file is locked by another Taskelo instance");
    String msg = u"Unable to open log file " + table + cLogCRLF + e.Message();
    if (IsBrokenFileCode(e.ErrorCode())) throw EZBLogArchiveBroken(msg);
    throw Exception(msg);
  }
  try {
    // Code in the schema that the archive did not put there (a trigger, a view, an index over
    // expressions) would run inside every run that logs here: such a file is refused before
    // anything in it is read or written.
    const std::vector<String> foreign = ForeignArchiveObjects(db, table);
    if (!foreign.empty()) {
      String list;
      for (const String& f : foreign) list += (list.empty() ? u"" : u", ") + f;
      throw EZBLogArchiveBroken(u"The log file " + FFileName + u" holds what no run log makes: " + list +
                                u". It is not used, so that none of it runs.");
    }
    if (!db.TableExists(table) && !FReadOnly) {
      // A copied or renamed file still names its tables after its old name: adopt them.
      TDBQuery q(db, u"SELECT substr(name, 1, length(name) - 8) FROM sqlite_master WHERE type = 'table' AND name LIKE "
                     u"'%:ZBAdmin'");
      std::vector<String> found;
      for (q.Open(); !q.Eof(); q.Next()) found.push_back(DBStr(q.Field(0)));
      q.Close();
      if (found.size() == 1 && db.TableExists(found[0])) db.RenameTable(found[0], table);
    }
    if (!db.TableExists(table)) throw EZBLogArchiveBroken(u"Table does not exist");
    for (const char16_t* sub : {u"ZBMessages", u"ZBAdmin"})
      if (!db.TableExists(DBSubTableName(table, sub))) throw EZBLogArchiveBroken(u"Table does not exist");
    int v = GetTableVersion();
    // Layouts before 7 kept no run summaries: the upgrade below makes that table.
    if (v >= 7 && !db.TableExists(DBSubTableName(table, u"ZBBuildHistory")))
      throw EZBLogArchiveBroken(u"Table does not exist");
    if (v < cLogArchiveVersion) {
      if (FReadOnly) throw EZBLogArchiveBroken(u"Unable to upgrade a read-only log file " + FFileName);
      if (progressCallback) progressCallback(u"Upgrading Log File...", 0, false);
      UpgradeDatabase(v, db, table, progressCallback);
      if (progressCallback) progressCallback(u"Upgrading Log File...", 100, true);
    }
  } catch (const EZBLogArchiveBroken&) {
    db.Close();
    throw;
  } catch (const EDBError& e) {
    db.Close();
    String msg = u"Unable to open table " + table + cLogCRLF + e.Message();
    if (IsBrokenFileCode(e.ErrorCode()) || e.ErrorCode() == cDBErrTableNotFound || e.ErrorCode() == cDBErrFieldNotFound)
      throw EZBLogArchiveBroken(msg);
    throw Exception(msg);
  } catch (const Exception& e) {
    db.Close();
    // A version row that is missing or repeated, or an upgrade that failed: the layout is not
    // one we can read.
    throw EZBLogArchiveBroken(e.Message());
  }
  FDB->SetPendingWriter([this] { WritePendingRows(); });
}

TZBLogArchiveDBImpl::~TZBLogArchiveDBImpl() {
  {
    TLogDBGuard g(FDB->Lock());
    try {
      TDBDatabase& db = Db();
      if (db.IsOpen() && db.InTransaction()) db.Commit();
    } catch (...) {
      // Closing never fails; what was not committed is rolled back by Close.
    }
    FDB->SetPendingWriter(nullptr);  // the database may outlive us (history items)
  }
  StopBatchWriter();
  FBuildItemCache.clear();
  FDB->Close();
  DeleteFile(ChangeFileExt(FFileName, u".qx5lck"));
}

int TZBLogArchiveDBImpl::GetTableVersion() {
  TLogDBGuard g(FDB->Lock());
  TDBQuery q(Db(), u"Select * FROM " + FDB->AdminTable + u" WHERE Property = 'Version'");
  int count = 0, value = 0;
  for (q.Open(); !q.Eof(); q.Next()) {
    if (count == 0) value = DBInt(q.FieldByName(u"IntValue"));
    ++count;
  }
  TASKELO_ASSERT(count == 1, u"The log file must hold exactly one Version row");
  return value;
}

// --- commits ---

void TZBLogArchiveDBImpl::CheckTransaction() {
  if (FReadOnly) return;
  std::uint64_t now = NowTick();
  if (now - FLastTickCount > cCommitIntervalMs) ForceCommit(now);
}

void TZBLogArchiveDBImpl::ForceCommit(std::uint64_t tick) {
  TLogDBGuard g(FDB->Lock());
  if (FReadOnly || !Db().InTransaction()) return;
  try {
    Db().Commit();
    ++FCommitCount;
    Db().StartTransaction();
  } catch (const EDBError& e) {
    throw EZBLogErrorException(e.Message());
  }
  FLastTickCount = tick ? tick : NowTick();
}

void TZBLogArchiveDBImpl::Receiver_CommitLog() {
  TLogDBGuard g(FDB->Lock());
  if (FReadOnly || !Db().InTransaction()) return;
  Db().Commit();
}

// --- lookups ---

std::int64_t TZBLogArchiveDBImpl::GetLogIDofAction(const String& ActionID, int InstanceID) {
  TLastFound& last = FLastFound;
  // Compared as bytes: the text comparison of char16_t goes a character at a time.
  if (last.LogID >= 0 && last.CacheVersion == FLogIDCache.Version() && last.InstanceID == InstanceID &&
      last.ActionID.size() == ActionID.size() &&
      std::memcmp(last.ActionID.data(), ActionID.data(), ActionID.size() * sizeof(char16_t)) == 0)
    return last.LogID;
  const std::int64_t r = GetLogIDofAction(TLogIDRef(ActionID), InstanceID);
  if (r >= 0) {
    last.ActionID = ActionID;  // keeps its buffer from ID to ID
    last.InstanceID = InstanceID;
    last.LogID = r;
    last.CacheVersion = FLogIDCache.Version();
  }
  return r;
}

std::int64_t TZBLogArchiveDBImpl::GetLogIDofAction(const TLogIDRef& ActionID, int InstanceID) {
  std::int64_t r = FLogIDCache.TestCache(ActionID, InstanceID);
  if (r >= 0 || InstanceID < 0) return r;
  TLogDBGuard g(FDB->Lock());
  Variant v = Db().ExecScalar(FSqlFindLogID, {DBID(FCurrentBuildID), DBID(String(ActionID.Text())), InstanceID});
  if (v.IsNull()) return -1;
  r = v.AsInt64();
  FLogIDCache.Add(ActionID, InstanceID, r);
  return r;
}

void TZBLogArchiveDBImpl::MissingParent(const String& actionID, int instance, const String& details) {
  throw Exception(u"Unable to find parent id of action. ActionID: " + actionID + u" Instance: " + IntToStr(instance) +
                  details + u" PLEASE REPORT THIS ERROR WITH AS MUCH INFORMATION AS POSSIBLE");
}

std::int64_t TZBLogArchiveDBImpl::ParentOf(const String& actionID, int instance) {
  std::int64_t parent = GetLogIDofAction(actionID, instance);
  if (parent < 0) {
    CheckTransaction();
    parent = GetLogIDofAction(actionID, instance);
  }
  // A message of no logged action (a report of the run itself, which has no action) is filed
  // under the run: refusing it would stop every later write of the run. -1 when no run is open.
  if (parent < 0) parent = FCurrentBuildLogID;
  return parent;
}

TDBQuery& TZBLogArchiveDBImpl::HotQuery(std::unique_ptr<TDBQuery>& query, const String& sql) {
  WaitForBatch();  // the connection is the batch writer's until it is done
  if (!query) query = std::make_unique<TDBQuery>(Db(), sql);
  return *query;
}

// As DBID binds it: NULL for no ID, else the normalised text.
void TZBLogArchiveDBImpl::BindID(TDBQuery& query, int index, const String& id) {
  if (id.empty())
    query.BindNull(index);
  else
    query.BindText(index, NormaliseLogID(id));
}

// --- rows held back and written in batches ---

TZBLogArchiveDBImpl::TPendingText TZBLogArchiveDBImpl::HoldText(StringView text) {
  TPendingText held;
  held.Offset = static_cast<std::uint32_t>(FPendingText.size());
  AppendUTF8(FPendingText, text);
  held.Length = static_cast<std::int32_t>(FPendingText.size() - held.Offset);
  return held;
}

TZBLogArchiveDBImpl::TPendingText TZBLogArchiveDBImpl::HeldBuildID() {
  if (!FHeldBuildIDValid) {
    FHeldBuildID = HoldID(TLogIDRef(FCurrentBuildID));
    FHeldBuildIDValid = true;
  }
  return FHeldBuildID;
}

// As DBID binds it: NULL for no ID, else the stored form.
TZBLogArchiveDBImpl::TPendingText TZBLogArchiveDBImpl::HoldID(const TLogIDRef& id) {
  if (id.IsEmpty()) return TPendingText{};
  TPendingText held;
  held.Offset = static_cast<std::uint32_t>(FPendingText.size());
  id.AppendStored(FPendingText);
  held.Length = static_cast<std::int32_t>(FPendingText.size() - held.Offset);
  return held;
}

void TZBLogArchiveDBImpl::BindHeld(TDBQuery& query, int index, TPendingText text) {
  if (text.Length < 0)
    query.BindNull(index);
  else
    query.BindUTF8(index, std::string_view(FWritingText).substr(text.Offset, static_cast<std::size_t>(text.Length)));
}

void TZBLogArchiveDBImpl::HoldAction(const TPendingAction& row) {
  FPendingActions.push_back(row);
  FDB->MarkPending();
  if (FPendingActions.size() + FPendingMessages.size() >= cMaxPendingRows) HandOffPendingRows();
}

void TZBLogArchiveDBImpl::HoldMessage(std::int64_t parent, StringView text, TStatusTag tag) {
  FPendingMessages.push_back(TPendingMessage{parent, HoldText(text), static_cast<int>(tag)});
  FDB->MarkPending();
  if (FPendingActions.size() + FPendingMessages.size() >= cMaxPendingRows) HandOffPendingRows();
}

void TZBLogArchiveDBImpl::WaitForBatch() {
  if (!FBatchThread.joinable()) return;
  std::unique_lock lock(FBatchLock);
  FBatchCond.wait(lock, [this] { return !FBatchQueued; });
  if (FBatchError) std::rethrow_exception(std::exchange(FBatchError, nullptr));
}

bool TZBLogArchiveDBImpl::BatchBusy() {
  std::lock_guard lock(FBatchLock);
  return FBatchQueued;
}

void TZBLogArchiveDBImpl::HandOffPendingRows() {
  if (FPendingActions.size() + FPendingMessages.size() < cMaxHeldRows && BatchBusy()) return;
  WaitForBatch();
  TakePendingRows();
  if (!FBatchThread.joinable()) FBatchThread = std::thread([this] { BatchWriterLoop(); });
  {
    std::lock_guard lock(FBatchLock);
    FBatchQueued = true;
  }
  FBatchCond.notify_all();
  // The next use of the connection (through Db) waits for this batch.
  FDB->MarkPending();
}

void TZBLogArchiveDBImpl::BatchWriterLoop() {
  for (;;) {
    {
      std::unique_lock lock(FBatchLock);
      FBatchCond.wait(lock, [this] { return FBatchQueued || FBatchStop; });
      if (!FBatchQueued) return;
    }
    std::exception_ptr error;
    try {
      FRowsSinceCheckpoint += FWritingActions.size() + FWritingMessages.size();
      WriteBatch();
      if (FRowsSinceCheckpoint >= cRowsPerCheckpoint) CheckpointRunSoFar();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(FBatchLock);
      FBatchError = error;
      FBatchQueued = false;
    }
    FBatchCond.notify_all();
  }
}

void TZBLogArchiveDBImpl::CheckpointRunSoFar() {
  FRowsSinceCheckpoint = 0;
  TDBDatabase& db = FDB->WriterDb();
  if (!db.InTransaction()) return;
  db.Commit();
  // Not truncated: the next transaction writes the WAL again from its start.
  db.Checkpoint(false);
  db.StartTransaction();
}

void TZBLogArchiveDBImpl::StopBatchWriter() noexcept {
  if (!FBatchThread.joinable()) return;
  {
    std::lock_guard lock(FBatchLock);
    FBatchStop = true;
  }
  FBatchCond.notify_all();
  FBatchThread.join();  // after the batch it may be writing
}

TZBLogArchiveDBImpl::TPendingAction* TZBLogArchiveDBImpl::HeldAction(std::int64_t logID) {
  if (FPendingActions.empty() || logID < FPendingActions.front().LogID) return nullptr;
  for (auto it = FPendingActions.rbegin(); it != FPendingActions.rend(); ++it)
    if (it->LogID == logID) return &*it;
  return nullptr;
}

void TZBLogArchiveDBImpl::WritePendingRows() {
  WaitForBatch();
  if (FPendingActions.empty() && FPendingMessages.empty() && FPendingEnds.empty() && FPendingLists.empty() &&
      FPendingTitles.empty())
    return;
  TakePendingRows();
  WriteBatch();
}

void TZBLogArchiveDBImpl::TakePendingRows() {
  // Taken first: rows that fail to be written are not tried again (the archive gives up on the
  // run after a failed write, as it did when each row was written on arrival). The buffers
  // swap places, so both keep their capacity for the next batches.
  FWritingActions.swap(FPendingActions);
  FWritingMessages.swap(FPendingMessages);
  FWritingText.swap(FPendingText);
  FWritingEnds.swap(FPendingEnds);
  FWritingTitles.swap(FPendingTitles);
  FWritingLists.swap(FPendingLists);
  FHeldBuildIDValid = false;
}

void TZBLogArchiveDBImpl::WriteBatch() {
  const auto done = ScopeExit([this]() noexcept {
    FWritingActions.clear();
    FWritingMessages.clear();
    FWritingText.clear();
    FWritingOrder.clear();
    FWritingEnds.clear();
    FWritingTitles.clear();
    FWritingLists.clear();
  });
  TDBDatabase& db = FDB->WriterDb();
  // How many of the rows left the next statement takes: the most it may, else the largest power
  // of two below what is left, so that a run prepares five statements of each kind at most
  // (16, 8, 4, 2 and 1 rows), not one for every length a batch's last rows can have.
  static_assert((cRowsPerStatement & (cRowsPerStatement - 1)) == 0);
  auto rowsNext = [](std::size_t left) {
    std::size_t n = cRowsPerStatement;
    while (n > left) n /= 2;
    return n;
  };
  // The statement for n rows of a kind, prepared at its first use.
  auto rowsQuery = [&](std::vector<std::unique_ptr<TDBQuery>>& cache, std::size_t n, const auto& head,
                       const char16_t* row) -> TDBQuery& {
    if (cache.size() < n) cache.resize(n);
    std::unique_ptr<TDBQuery>& query = cache[n - 1];
    if (!query) {
      // OR FAIL: a row that breaks a constraint fails its statement without undoing the rows
      // before it, as when each row had a statement of its own; so SQLite keeps no statement
      // journal (a copy of every page the statement changes) for these statements.
      String sql = head() + u" VALUES ";
      for (std::size_t k = 0; k < n; ++k) sql += (k == 0 ? String() : String(u", ")) + row;
      query = std::make_unique<TDBQuery>(db, sql);
    }
    return *query;
  };
  auto actionColumns = [&](bool ended) {
    return u"INSERT OR FAIL INTO " + FDB->LogTable +
           u" (LogID, BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result,"
           u" StartTime, ItemName, ActionName, ActionType, Status, Hidden" +
           (ended ? u", EndTime)" : u")");
  };
  // Rows of each kind in LogID order; with their LogIDs given, the order of the kinds changes nothing.
  if (!FWritingLists.empty() && !FQueryHeldLists)
    FQueryHeldLists = std::make_unique<TDBQuery>(
        db, u"INSERT OR FAIL INTO " + FDB->LogTable +
                u" (LogID, BuildID, ActionID, ParentID, LogType, StartTime, ItemName, Instance, Result)"
                u" VALUES (?, ?, ?, ?, 2, ?, ?, ?, 1)");
  for (const TPendingList& row : FWritingLists) {
    FQueryHeldLists->BindInt(1, row.LogID);
    BindHeld(*FQueryHeldLists, 2, row.BuildID);
    BindHeld(*FQueryHeldLists, 3, row.ActionID);
    FQueryHeldLists->BindInt(4, row.Parent);
    FQueryHeldLists->BindDouble(5, row.StartTime);
    BindHeld(*FQueryHeldLists, 6, row.ItemName);
    FQueryHeldLists->BindInt(7, row.Instance);
    FQueryHeldLists->Run();
  }
  for (const bool ended : {false, true}) {
    FWritingOrder.clear();
    for (const TPendingAction& row : FWritingActions)
      if (row.Ended == ended) FWritingOrder.push_back(&row);
    for (std::size_t first = 0, n = 0; first < FWritingOrder.size(); first += n) {
      n = rowsNext(FWritingOrder.size() - first);
      TDBQuery& q = ended ? rowsQuery(FQueryEndedActionRows, n, [&] { return actionColumns(true); },
                                      u"(?, ?, ?, ?, ?, ?, 3, ?, ?, ?, ?, ?, ?, ?, ?)")
                          : rowsQuery(FQueryActionRows, n, [&] { return actionColumns(false); },
                                      u"(?, ?, ?, ?, ?, ?, 3, 1, ?, ?, ?, ?, ?, ?)");
      int p = 1;
      for (std::size_t k = 0; k < n; ++k) {
        const TPendingAction& row = *FWritingOrder[first + k];
        q.BindInt(p++, row.LogID);
        BindHeld(q, p++, row.BuildID);
        BindHeld(q, p++, row.ActionID);
        BindHeld(q, p++, row.OriginalActionID);
        q.BindInt(p++, row.Instance);
        q.BindInt(p++, row.Parent);
        if (ended) q.BindInt(p++, row.Result ? 1 : 0);
        q.BindDouble(p++, row.StartTime);
        BindHeld(q, p++, row.ItemName);
        BindHeld(q, p++, row.ActionName);
        BindHeld(q, p++, row.ActionType);
        q.BindInt(p++, row.Status);
        q.BindInt(p++, row.Hidden ? 1 : 0);
        if (ended) q.BindDouble(p++, row.EndTime);
      }
      q.Run();
    }
  }
  for (std::size_t first = 0, n = 0; first < FWritingMessages.size(); first += n) {
    n = rowsNext(FWritingMessages.size() - first);
    TDBQuery& q = rowsQuery(FQueryMessageRows, n,
                            [&] { return u"INSERT OR FAIL INTO " + FDB->MessageTable + u" (ParentID, Message, Tag)"; },
                            u"(?, ?, ?)");
    int p = 1;
    for (std::size_t k = 0; k < n; ++k) {
      const TPendingMessage& row = FWritingMessages[first + k];
      q.BindInt(p++, row.Parent);
      BindHeld(q, p++, row.Text);
      q.BindInt(p++, row.Tag);
    }
    q.Run();
  }
  // Ends of action rows written before (in an earlier batch), after this batch's rows.
  for (const TPendingEnd& end : FWritingEnds) {
    if (end.List) {
      if (!FQueryHeldListEnds) FQueryHeldListEnds = std::make_unique<TDBQuery>(db, FSqlEndList);
      FQueryHeldListEnds->BindDouble(1, end.EndTime);
      FQueryHeldListEnds->BindInt(2, end.Result ? 1 : 0);
      FQueryHeldListEnds->BindInt(3, end.LogID);
      FQueryHeldListEnds->Run();
      continue;
    }
    if (!FQueryHeldEnds) FQueryHeldEnds = std::make_unique<TDBQuery>(db, FSqlEndAction);
    FQueryHeldEnds->BindDouble(1, end.EndTime);
    FQueryHeldEnds->BindInt(2, end.Result ? 1 : 0);
    FQueryHeldEnds->BindInt(3, end.Status);
    FQueryHeldEnds->BindInt(4, end.LogID);
    FQueryHeldEnds->Run();
  }
  for (const TPendingTitle& title : FWritingTitles) {
    if (!FQueryHeldTitles) FQueryHeldTitles = std::make_unique<TDBQuery>(db, FSqlActionTitle);
    BindHeld(*FQueryHeldTitles, 1, title.Title);
    FQueryHeldTitles->BindInt(2, title.LogID);
    FQueryHeldTitles->Run();
  }
}

std::int64_t TZBLogArchiveDBImpl::InsertMessage(std::int64_t parent, const String& text, TStatusTag tag) {
  WritePendingRows();  // a message written now (its ID is wanted) comes after those held
  TDBQuery& q = HotQuery(FQueryInsertMessage, FSqlInsertMessage);
  q.BindInt(1, parent);
  q.BindText(2, text);
  q.BindInt(3, static_cast<int>(tag));
  q.Run();
  return Db().LastInsertRowID();
}

void TZBLogArchiveDBImpl::DropBuildItem(const String& buildID) { FBuildItemCache.erase(LowerCase(buildID)); }

// --- the write path ---

void TZBLogArchiveDBImpl::Receiver_StartBuild(const String& MessageText, TDateTime ADateTime, bool isRestart,
                                              const String& AServerProjectID, bool isAutoStart,
                                              const String& AStartedBy) {
  TLogDBGuard g(FDB->Lock());
  FReadOnly = FileIsReadOnly(FFileName) || Db().ReadOnly();
  if (FReadOnly) return;
  // A run that never ended (no end event reached us) is committed as it stands.
  if (Db().InTransaction()) Db().Commit();
  bool restart = false;
  if (isRestart) {
    if (auto latest = GetLatestBuildHistoryItem()) {
      FCurrentBuildID = latest->GetBuildID();
      restart = true;
    }
    ClearCache();
  }
  // A restart with nothing to continue starts a new run.
  if (!restart && !(!FCurrentBuildID.empty() && !AServerProjectID.empty())) FCurrentBuildID = NewGUIDString();
  FServerProjectID = AServerProjectID;
  FHeldBuildIDValid = false;
  FLogIDCache.Clear();
  FNextLogID = 0;
  FTotalActions = FSuccessfulActions = FSkippedActions = FErrorActions = FIgnoredActions = 0;
  FRunErrors.clear();
  if (restart) {
    TDBQuery q(Db(), u"SELECT LogID from " + FDB->LogTable + u" WHERE BuildID = ? AND LogType = 1");
    q.SetParams({DBID(FCurrentBuildID)});
    int count = 0;
    for (q.Open(); !q.Eof(); q.Next()) {
      FCurrentBuildLogID = DBInt64(q.Field(0));
      ++count;
    }
    if (count != 1) throw Exception(u"Unable to find LogID of inserted record in StartBuild");
  } else {
    Db().ExecSQL(FSqlInsertRun, {DBID(FCurrentBuildID), ADateTime, MessageText});
    FCurrentBuildLogID = Db().LastInsertRowID();
    NoteInsertedLogID(FCurrentBuildLogID);
    Db().ExecSQL(FSqlInsertHistory, {DBID(FCurrentBuildID), FCurrentBuildLogID, ADateTime, MessageText, isAutoStart,
                                     AStartedBy});
  }
  Db().StartTransaction();
  FDB->SetRunInProgress(NormaliseLogID(FCurrentBuildID));
  FLastTickCount = NowTick();
}

void TZBLogArchiveDBImpl::UpdateRunRow(const String& assignments, std::vector<Variant> params) {
  String sql = u"UPDATE " + FDB->LogTable + u" SET " + assignments + u" WHERE ";
  if (FCurrentBuildLogID >= 0) {
    sql += u"LogID = ? AND ";
    params.push_back(FCurrentBuildLogID);
  }
  sql += u"BuildID = ? AND LogType = 1";
  params.push_back(DBID(FCurrentBuildID));
  Db().ExecSQL(sql, params);
}

void TZBLogArchiveDBImpl::Receiver_SetLogTitle(const String& MessageText) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  UpdateRunRow(u"ItemName = ?", {MessageText});
  Db().ExecSQL(u"UPDATE " + FDB->HistoryTable + u" SET BuildTitle = ? WHERE BuildID = ?",
               {MessageText, DBID(FCurrentBuildID)});
  DropBuildItem(FCurrentBuildID);
}

void TZBLogArchiveDBImpl::Receiver_StartActionList(const String& ActionListID, const String& ParentActionID,
                                                   const String& MessageText, int AInstance, int AParentInstance,
                                                   TDateTime ADateTime) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  std::int64_t parent = -1;
  if (!ParentActionID.empty()) parent = GetLogIDofAction(ParentActionID, AParentInstance);
  if (parent < 0) parent = FCurrentBuildLogID;
  const TLogIDRef id(ActionListID);
  if (FNextLogID > 0) {
    // Held back with the LogID the insert would give it, as an action's row.
    const std::int64_t held = FNextLogID++;
    FLogIDCache.Add(id, AInstance, held);
    FPendingLists.push_back(
        TPendingList{held, HeldBuildID(), HoldID(id), parent, ADateTime, HoldText(MessageText), AInstance});
    FDB->MarkPending();
    CheckTransaction();
    return;
  }
  Db().ExecSQL(FSqlInsertList, {DBID(FCurrentBuildID), DBID(ActionListID), parent, ADateTime, MessageText, AInstance});
  // Lists are cached like actions, so their actions find them without a query.
  const std::int64_t logID = Db().LastInsertRowID();
  NoteInsertedLogID(logID);
  FLogIDCache.Add(id, AInstance, logID);
  CheckTransaction();
}

void TZBLogArchiveDBImpl::Receiver_LogTargetMessage(const String& AParentActionID, int AParentInstance,
                                                    TStatusTag ATag, const String& AMessageText) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  std::int64_t parent = -1;
  if (!AParentActionID.empty()) parent = GetLogIDofAction(AParentActionID, AParentInstance);
  if (parent < 0) parent = FCurrentBuildLogID;
  if (parent < 0) return;  // no run to file it under
  NoteRunError(parent, AMessageText, ATag);
  InsertMessage(parent, AMessageText, ATag);
}

void TZBLogArchiveDBImpl::NoteRunError(std::int64_t parent, const String& text, TStatusTag tag) {
  if (tag != Error || parent != FCurrentBuildLogID) return;
  // The newest few are enough to say why the run failed.
  constexpr std::size_t cKeptRunErrors = 20;
  if (FRunErrors.size() == cKeptRunErrors) FRunErrors.erase(FRunErrors.begin());
  FRunErrors.push_back(text);
}

void TZBLogArchiveDBImpl::Receiver_EndActionList(const String& ActionListID, int AActionListInstance,
                                                 TDateTime ADateTime, bool AResult) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  std::int64_t n = GetLogIDofAction(ActionListID, AActionListInstance);
  if (n < 0) return;  // no row of it to end
  // Written after the rows held before it, as if run now.
  FPendingEnds.push_back(TPendingEnd{n, ADateTime, AResult, 0, true});
  FDB->MarkPending();
}

void TZBLogArchiveDBImpl::Receiver_StartAction(const String& AActionID, const String& AOriginalActionID,
                                               const String& AParentActionID, const String& AActionListID,
                                               const String& AActionName, const String& AActionType,
                                               const String& AMessageText, int AInstance, int AParentInstance,
                                               int AActionListInstance, TZBActionStatus AActionStatus,
                                               TDateTime ADateTime, bool AHidden) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  std::int64_t parent = -1;
  if (!AParentActionID.empty()) {
    auto find = [&] {
      std::int64_t p = GetLogIDofAction(AParentActionID, AParentInstance);
      return p >= 0 ? p : GetLogIDofAction(AActionListID, AActionListInstance);
    };
    parent = find();
    if (parent < 0) {
      CheckTransaction();
      parent = find();
    }
    if (parent < 0)
      MissingParent(AActionID, AInstance,
                    u" ActionListID: " + AActionListID + u" ParentActionID: " + AParentActionID + u" ActionName: " +
                        AActionName + u" ActionType: " + AActionType + u" ActionStatus: " +
                        IntToStr(static_cast<int>(AActionStatus)) + u" Instance: " + IntToStr(AInstance) +
                        u" Parent Instance: " + IntToStr(AParentInstance) + u" ActionList Instance: " +
                        IntToStr(AActionListInstance) + u" Message: " + AMessageText + u" DateTime: " +
                        DateTimeToStr(ADateTime));
  } else {
    TASKELO_ASSERT(!AActionListID.empty(), u"An action without a parent action needs its action list ID");
    parent = GetLogIDofAction(AActionListID, AActionListInstance);
    if (parent < 0) parent = FCurrentBuildLogID;
  }
  const TLogIDRef id(AActionID);
  if (FNextLogID > 0) {
    // Held back, with the LogID the insert would give it (see TPendingAction).
    const std::int64_t held = FNextLogID++;
    FLogIDCache.Add(id, AInstance, held);
    TPendingAction row{};
    row.LogID = held;
    row.BuildID = HeldBuildID();
    row.ActionID = HoldID(id);
    row.OriginalActionID = SameUnits(AOriginalActionID, AActionID) ? row.ActionID : HoldID(TLogIDRef(AOriginalActionID));
    row.Instance = AInstance;
    row.Parent = parent;
    row.StartTime = ADateTime;
    row.ItemName = HoldText(AMessageText);
    row.ActionName = HoldText(AActionName);
    row.ActionType = HoldText(AActionType);
    row.Status = static_cast<int>(AActionStatus);
    row.Hidden = AHidden;
    HoldAction(row);
    CheckTransaction();
    return;
  }
  Db();  // rows held back are written first
  TDBQuery& q = HotQuery(FQueryInsertAction, FSqlInsertAction);
  BindID(q, 1, FCurrentBuildID);
  BindID(q, 2, AActionID);
  BindID(q, 3, AOriginalActionID);
  q.BindInt(4, AInstance);
  q.BindInt(5, parent);
  q.BindDouble(6, ADateTime);
  q.BindText(7, AMessageText);
  q.BindText(8, AActionName);
  q.BindText(9, AActionType);
  q.BindInt(10, static_cast<int>(AActionStatus));
  q.BindInt(11, AHidden ? 1 : 0);
  q.Run();
  std::int64_t logID = Db().LastInsertRowID();
  NoteInsertedLogID(logID);
  CheckTransaction();
  if (logID != 0) FLogIDCache.Add(id, AInstance, logID);
}

void TZBLogArchiveDBImpl::Receiver_SetActionLogTitle(const String& AActionID, int AInstance, const String& AMessage) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  // An action retitles itself while it runs (an If adds its verdict): its row is usually still
  // held, and takes the title before it is written; a row written already gets it after the
  // rows being held, as an end does. Neither makes the held rows go out early.
  if (AInstance >= 0) {
    const std::int64_t n = GetLogIDofAction(AActionID, AInstance);
    if (TPendingAction* held = HeldAction(n)) {
      held->ItemName = HoldText(AMessage);
      return;
    }
    if (n >= 0) {
      FPendingTitles.push_back(TPendingTitle{n, HoldText(AMessage)});
      FDB->MarkPending();
      return;
    }
  }
  String sql = u"UPDATE " + FDB->LogTable + u" SET ItemName = ? WHERE BuildID = ? AND ActionID = ? AND LogType = 3";
  std::vector<Variant> params{AMessage, DBID(FCurrentBuildID), DBID(AActionID)};
  if (AInstance >= 0) {
    sql += u" AND Instance = ?";
    params.emplace_back(AInstance);
  }
  Db().ExecSQL(sql, params);
}

void TZBLogArchiveDBImpl::Receiver_LogMessage(const String& AActionID, int AInstance, const String& AMessageText,
                                              TStatusTag ATag, TDateTime ADateTime) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  (void)ADateTime;
  std::int64_t parent = ParentOf(AActionID, AInstance);
  if (parent < 0) return;  // no run to file it under
  NoteRunError(parent, AMessageText, ATag);
  HoldMessage(parent, AMessageText, ATag);
  CheckTransaction();
}

void TZBLogArchiveDBImpl::Receiver_StartMessageGroup(const String& AActionID, int AInstance, const String& AGroupName,
                                                     TMessageGroupType AGroupType, TStatusTag ATag) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  std::int64_t parent = ParentOf(AActionID, AInstance);
  if (parent < 0) return;
  std::int64_t messageID = InsertMessage(
      parent, String(cStartGroupMarker) + IntToStr(static_cast<int>(AGroupType)) + u"@" + AGroupName, ATag);
  CheckTransaction();
  FMessageGroupStacks[parent].push_back(messageID);
}

void TZBLogArchiveDBImpl::Receiver_EndMessageGroup(const String& AActionID, int AInstance, TStatusTag ATag) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  std::int64_t parent = ParentOf(AActionID, AInstance);
  if (parent < 0) return;
  InsertMessage(parent, cEndGroupMarker, ATag);
  auto it = FMessageGroupStacks.find(parent);
  if (it != FMessageGroupStacks.end() && !it->second.empty()) {
    std::int64_t m = it->second.back();
    it->second.pop_back();
    // The start marker carries the group's final status.
    Db().ExecSQL(FSqlGroupTag, {static_cast<int>(ATag), m});
  }
  CheckTransaction();
}

void TZBLogArchiveDBImpl::Receiver_ActionChildrenDone(const String& AActionListID, int AActionListInstance,
                                                      const String& AActionID, int AInstance, bool AHasChildErrors) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  if (AHasChildErrors) {
    Db().ExecSQL(FSqlChildErrors, {GetLogIDofAction(AActionID, AInstance)});
    Db().ExecSQL(FSqlChildErrors, {GetLogIDofAction(AActionListID, AActionListInstance)});
  }
  CheckTransaction();
}

void TZBLogArchiveDBImpl::Receiver_EndAction(const String& AActionID, const String& AActionListID, int AInstance,
                                             int AActionListInstance, bool AActionResult,
                                             TZBActionStatus AActionStatus, TDateTime ADateTime, bool bIsGroup) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  if (!bIsGroup) {
    ++FTotalActions;
    switch (AActionStatus) {
      case bsSkipped:
      case bsCompletedSkipped: ++FSkippedActions; break;
      case bsCompleted: ++FSuccessfulActions; break;
      case bsError: ++FErrorActions; break;
      case bsErrorIgnored: ++FIgnoredActions; break;
      default: break;
    }
  }
  std::int64_t n = GetLogIDofAction(AActionID, AInstance);
  if (bIsGroup) {
    Db().ExecSQL(FSqlEndGroupAction, {ADateTime, n});
  } else if (TPendingAction* held = HeldAction(n)) {
    held->Ended = true;  // written once, already ended
    held->EndTime = ADateTime;
    held->Result = AActionResult;
    held->Status = static_cast<int>(AActionStatus);
  } else if (n >= 0) {
    // Its row is written already or in the batch being written: the end is held with the rows
    // and written after them, rather than waiting here for that batch.
    FPendingEnds.push_back(TPendingEnd{n, ADateTime, AActionResult, static_cast<int>(AActionStatus)});
    FDB->MarkPending();
  }
  if (!AActionResult && !bIsGroup) Db().ExecSQL(FSqlFailList, {GetLogIDofAction(AActionListID, AActionListInstance)});
  CheckTransaction();
  if (n >= 0) FMessageGroupStacks.erase(n);
}

void TZBLogArchiveDBImpl::FinishRun() {
  DropBuildItem(FCurrentBuildID);
  if (Db().InTransaction()) Db().Commit();
  FMessageGroupStacks.clear();
  FRunErrors.clear();
  FCurrentBuildID.clear();
  FDB->SetRunInProgress(String());
  FHeldBuildIDValid = false;
  FCurrentBuildLogID = -1;
}

void TZBLogArchiveDBImpl::CheckpointFinishedRun() {
  // The finished run's pages are copied into the file now, on the writer's thread, while the
  // host goes on (a console runner frees its project meanwhile), rather than when the archive
  // closes. One that fails is left to the close, which copies the WAL again.
  TLogDBGuard g(FDB->Lock());
  Db().Checkpoint();
}

void TZBLogArchiveDBImpl::Receiver_EndBuild(bool ABuildResult, TDateTime ADateTime, int AMaxBuildHistory,
                                            bool AIsStopped, const String& AActionIDInError,
                                            int AActionIDInErrorInst) {
  if (FReadOnly || FCurrentBuildID.empty()) return;  // no run to end
  TLogDBGuard g(FDB->Lock());
  Variant build = DBID(FCurrentBuildID);
  UpdateRunRow(u"EndTime = ?, Result = ?", {ADateTime, ABuildResult});
  String e = GetLastActionErrorText(AActionIDInError, AActionIDInErrorInst);
  // An error of the run itself (a dependency that could not run, a cycle) counts as one item in
  // error, and says why the run failed when no action did.
  const int errors = FErrorActions + (FRunErrors.empty() ? 0 : 1);
  if (e.empty() && !FRunErrors.empty()) {
    for (const String& line : FRunErrors) e += (e.empty() ? String() : cLogCRLF) + line;
  }
  String sql = u"UPDATE " + FDB->HistoryTable + u" SET EndTime = ?, Result = ?, BuildStopped = ?";
  std::vector<Variant> params{ADateTime, ABuildResult, AIsStopped};
  if (!AActionIDInError.empty()) {
    sql += u", ErrorActionID = ?";
    params.push_back(DBID(AActionIDInError));
  }
  sql += u", TotalActions = ?, SuccessfulActions = ?, SkippedActions = ?, ErrorActions = ?, IgnoredActions = ?,"
         u" LastError = ? WHERE BuildID = ?";
  params.insert(params.end(), {FTotalActions, FSuccessfulActions, FSkippedActions, errors, FIgnoredActions, e, build});
  int changed = Db().ExecSQL(sql, params);
  TASKELO_ASSERT(changed > 0, u"The run's summary row is missing");
  FinishRun();
  CheckMaximumBuilds(AMaxBuildHistory);
  CheckpointFinishedRun();
}

void TZBLogArchiveDBImpl::Receiver_TerminateBuildNOW(bool checkpoint) {
  // Under the lock: qxcmd's end at once calls this from a thread of its own while the run's
  // writer may still be starting or finishing the run.
  TLogDBGuard g(FDB->Lock());
  if (FReadOnly || FCurrentBuildID.empty()) return;
  FLogIDCache.Clear();
  Variant build = DBID(FCurrentBuildID);
  UpdateRunRow(u"EndTime = 0.0, Result = 0", {});
  Db().ExecSQL(u"UPDATE " + FDB->HistoryTable +
                   u" SET EndTime = 2.0, Result = 0, BuildStopped = 1, ErrorActionID = NULL, TotalActions = ?,"
                   u" SuccessfulActions = ?, SkippedActions = ?, ErrorActions = ?, IgnoredActions = ?,"
                   u" LastError = 'BUILD TERMINATED' WHERE BuildID = ?",
               {FTotalActions, FSuccessfulActions, FSkippedActions, FErrorActions, FIgnoredActions, build});
  FinishRun();
  if (checkpoint) CheckpointFinishedRun();
}

// --- queries ---

void TZBLogArchiveDBImpl::ClearCache() { FBuildItemCache.clear(); }

int TZBLogArchiveDBImpl::GetBuildCount() {
  TLogDBGuard g(FDB->Lock());
  return DBInt(Db().ExecScalar(u"select count(*) FROM " + FDB->LogTable + u" WHERE LogType = 1"));
}

IZBBuildHistoryItemPtr TZBLogArchiveDBImpl::GetBuildLogByBuildID(const String& ABuildID) {
  TLogDBGuard g(FDB->Lock());
  String key = LowerCase(NormaliseLogID(ABuildID));
  auto it = FBuildItemCache.find(key);
  if (it != FBuildItemCache.end()) return it->second;
  auto item = std::make_shared<TZBBuildHistoryItem>(ABuildID, FDB);
  FBuildItemCache[key] = item;
  return item;
}

IZBBuildHistoryItemPtr TZBLogArchiveDBImpl::GetLatestBuildHistoryItem() {
  TLogDBGuard g(FDB->Lock());
  // The server project ID has no column in this layout; the newest run stands for it.
  TDBQuery q(Db(), u"SELECT BuildID FROM " + FDB->HistoryTable + u" WHERE Deleted = 0 Order by LogID DESC LIMIT 1");
  q.Open();
  if (q.Eof()) return nullptr;
  String id = DBStr(q.Field(0));
  q.Close();
  return GetBuildLogByBuildID(id);
}

void TZBLogArchiveDBImpl::GetBuildIDs(bool alsoGetDeletedBuilds, TStringList& buildIDList, bool byDateDESC,
                                      bool cacheBuilds) {
  TLogDBGuard g(FDB->Lock());
  buildIDList.Clear();
  String sql = u"select * FROM " + FDB->HistoryTable;
  if (!alsoGetDeletedBuilds) sql += u" WHERE Deleted = 0";
  sql += byDateDESC ? u" Order by StartTime DESC" : u" Order by StartTime ASC";
  TDBQuery q(Db(), sql);
  for (q.Open(); !q.Eof(); q.Next()) {
    String id = DBStr(q.FieldByName(u"BuildID"));
    buildIDList.Add(id);
    if (cacheBuilds) {
      String key = LowerCase(id);
      if (!FBuildItemCache.count(key))
        FBuildItemCache[key] = std::make_shared<TZBBuildHistoryItem>(TZBBuildHistoryItem::SummaryFromRow(q), FDB);
    }
  }
}

String TZBLogArchiveDBImpl::GetLastActionErrorText(const String& actionID, int instance) {
  if (actionID.empty()) return String();
  TLogDBGuard g(FDB->Lock());
  std::int64_t L = GetLogIDofAction(actionID, instance);
  if (L < 0) return String();
  String text;
  {
    TDBQuery q(Db(), u"select Message FROM " + FDB->MessageTable + u" WHERE ParentID = ? Order by MessageID DESC LIMIT 20");
    q.SetParams({L});
    bool first = true;
    for (q.Open(); !q.Eof(); q.Next()) {
      text = first ? DBStr(q.Field(0)) : DBStr(q.Field(0)) + cLogCRLF + text;
      first = false;
    }
  }
  TDBQuery q(Db(), u"select * FROM " + FDB->LogTable + u" WHERE LogID = ?");
  q.SetParams({L});
  q.Open();
  if (!q.Eof())
    text = u"Action \"" + DBStr(q.FieldByName(u"ItemName")) + u"\" [" + DBStr(q.FieldByName(u"ActionName")) +
           u"] failed." + cLogCRLF + text;
  return text;
}

int TZBLogArchiveDBImpl::GetActionCountOfLastGoodBuild() {
  TLogDBGuard g(FDB->Lock());
  return DBInt(Db().ExecScalar(u"Select TotalActions FROM " + FDB->HistoryTable +
                               u" WHERE Result = 1 AND BuildStopped = 0 ORDER BY LogID DESC LIMIT 1"));
}

String TZBLogArchiveDBImpl::DateFilters(TDateTime AFromDate, TDateTime AToDate, std::vector<Variant>& params) const {
  String s;
  if (AFromDate > 1.0) {
    s += u" AND StartTime > ?";
    params.emplace_back(AFromDate);
  }
  if (AToDate > 1.0) {
    s += u" AND StartTime < ?";
    params.emplace_back(AToDate + 1.0);
  }
  return s;
}

void TZBLogArchiveDBImpl::GetBuildSuccessRatio(int& GoodBuilds, int& BadBuilds, TDateTime AFromDate,
                                               TDateTime AToDate) {
  TLogDBGuard g(FDB->Lock());
  for (int good = 1; good >= 0; --good) {
    std::vector<Variant> params;
    String sql = u"SELECT Count(*) FROM " + FDB->HistoryTable +
                 u" WHERE EndTime IS NOT NULL AND Result IS NOT NULL AND Result = " + (good ? u"1" : u"0") +
                 DateFilters(AFromDate, AToDate, params);
    Variant v = Db().ExecScalar(sql, params);
    if (!v.IsNull()) (good ? GoodBuilds : BadBuilds) = DBInt(v);
  }
}

TStatsListPtr TZBLogArchiveDBImpl::GetBuildHistoryStats(TBuildStatsType AStatsType, bool AShowSuccess, bool AShowFail,
                                                        TDateTime AFromDate, TDateTime AToDate) {
  TLogDBGuard g(FDB->Lock());
  std::vector<Variant> params;
  String sql = u"SELECT StartTime, Result FROM " + FDB->HistoryTable +
               u" WHERE EndTime IS NOT NULL AND Result IS NOT NULL";
  if (AShowSuccess && !AShowFail) sql += u" AND Result = 1";
  if (AShowFail && !AShowSuccess) sql += u" AND Result = 0";
  sql += DateFilters(AFromDate, AToDate, params);
  auto list = std::make_unique<TStatsList>();
  switch (AStatsType) {
    case bsTimeOfDay:
      for (int h = 0; h < 24; ++h) list->AddStatsObject(std::make_shared<TStatsObj>(IntToStr(h) + u":00", 0, 0));
      break;
    case bsDayOfWeek:
      for (const char16_t* d : cDayNames) list->AddStatsObject(std::make_shared<TStatsObj>(d, 0, 0));
      break;
    case bsByWeek:
      for (int w = 1; w <= 53; ++w) list->AddStatsObject(std::make_shared<TStatsObj>(IntToStr(w), 0, 0));
      break;
    case bsByMonth:
      for (const char16_t* m : cMonthNames) list->AddStatsObject(std::make_shared<TStatsObj>(m, 0, 0));
      break;
    case bsByDay:
      break;
  }
  TDBQuery q(Db(), sql);
  q.SetParams(params);
  for (q.Open(); !q.Eof(); q.Next()) {
    TDateTime start = DBFloat(q.Field(0));
    bool ok = DBBool(q.Field(1));
    int index = -1;
    switch (AStatsType) {
      case bsTimeOfDay: {
        int h, mi, s, ms;
        DecodeTime(start, h, mi, s, ms);
        index = h;
        break;
      }
      case bsDayOfWeek: index = (DayOfWeek(start) + 5) % 7; break;
      case bsByWeek: index = ISOWeekOf(start) - 1; break;
      case bsByMonth: {
        int y, m, d;
        DecodeDate(start, y, m, d);
        index = m - 1;
        break;
      }
      case bsByDay: {
        String label = DateToStr(start);
        for (int i = 0; i < list->Count(); ++i)
          if (list->StatObjects(i)->Item == label) index = i;
        if (index < 0) index = list->AddStatsObject(std::make_shared<TStatsObj>(label, 0, 0));
        break;
      }
    }
    if (index < 0 || index >= list->Count()) continue;
    TStatsObj* o = list->StatObjects(index);
    (ok ? o->Success : o->Fail) += 1;
  }
  return list;
}

// --- maintenance ---

void TZBLogArchiveDBImpl::DeleteBuildLog(const String& BuildID) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  bool own = !Db().InTransaction();
  if (own) Db().StartTransaction();
  try {
    Variant build = DBID(BuildID);
    // By the run's own rows: an id range could take other runs' messages when a restarted run
    // straddles them.
    Db().ExecSQL(u"Delete FROM " + FDB->MessageTable + u" WHERE ParentID IN (SELECT LogID FROM " + FDB->LogTable +
                     u" WHERE BuildID = ?)",
                 {build});
    Db().ExecSQL(u"Delete FROM " + FDB->LogTable + u" WHERE BuildID = ?", {build});
    Db().ExecSQL(u"UPDATE " + FDB->HistoryTable + u" SET Deleted = 1, LogID = 0 WHERE BuildID = ?", {build});
    if (own) Db().Commit();
  } catch (...) {
    if (own) Db().Rollback();
    throw;
  }
  DropBuildItem(NormaliseLogID(BuildID));
}

void TZBLogArchiveDBImpl::DeleteAllData() {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  bool own = !Db().InTransaction();
  if (own) Db().StartTransaction();
  try {
    Db().ExecSQL(u"Delete FROM " + FDB->LogTable);
    Db().ExecSQL(u"Delete FROM " + FDB->MessageTable);
    Db().ExecSQL(u"UPDATE " + FDB->HistoryTable + u" SET Deleted = 1, LogID = 0");
    if (own) Db().Commit();
  } catch (...) {
    if (own) Db().Rollback();
    throw;
  }
  FBuildItemCache.clear();
}

void TZBLogArchiveDBImpl::CheckMaximumBuilds(int AMax) {
  if (FReadOnly) return;
  TLogDBGuard g(FDB->Lock());
  bool own = !Db().InTransaction();
  if (own) Db().StartTransaction();
  // Also on a failure: what was deleted before it stays deleted.
  const auto commit = Finally([&] {
    if (own && Db().InTransaction()) Db().Commit();
  });
  TStringList ids;
  GetBuildIDs(false, ids, true, false);
  for (int i = std::max(AMax, 0); i < ids.Count(); ++i) DeleteBuildLog(ids[i]);
}

void TZBLogArchiveDBImpl::PackLogfile(const TDBProgressCallback& progressCallback) {
  TLogDBGuard g(FDB->Lock());
  if (progressCallback) progressCallback(u"Packing Log File...", 0, false);
  // Packing cannot run inside a transaction: commit the run's writes and go on afterwards.
  bool inRun = Db().InTransaction();
  if (inRun) Db().Commit();
  auto task = Db().PackTable(FDB->TableName);
  for (;;) {
    if (progressCallback) progressCallback(u"Packing Log File...", task->PercentDone(), false);
    if (task->Finished()) break;
  }
  if (inRun) Db().StartTransaction();
  FBuildItemCache.clear();
  FLogIDCache.Clear();
  if (progressCallback) progressCallback(u"", 100, true);
}

}  // namespace taskelo
