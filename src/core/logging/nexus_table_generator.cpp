/*
 * Describes the tables of a log archive as data and creates them in a database file. BuildDatabase
 * opens the file, takes the latest definition, names it after the file, creates the table and
 * makes sure a version row exists. The definition is also what the upgrade code restructures older
 * files to, so new and upgraded files end with the same layout. BuildDatabase has two ways to its
 * build step: through the callback of Open, or after Open when that callback did not run.
 */
#include "core/logging/nexus_table_generator.h"

#include "core/base/io/path.h"
#include "core/base/scope_exit.h"

namespace taskelo {

namespace {

using FT = TDBFieldType;

TDBTableDef SubTable(String name, std::vector<TDBFieldDef> fields, std::vector<TDBIndexDef> indexes) {
  TDBTableDef t;
  t.Name = std::move(name);
  t.Fields = std::move(fields);
  t.Indexes = std::move(indexes);
  return t;
}

}  // namespace

// A change to this layout needs a higher cLogArchiveVersion and an upgrade step with it:
// UpgradeDatabase compares and restructures only files whose version is below the current one, so
// files already at 109 would keep the old layout.
TDBTableDef Generate109DataDictionary(bool /*flag*/) {
  TDBTableDef def;
  // The order of the fields counts. SameDefinition in the upgrade code compares fields by
  // position, so moving one makes an otherwise equal table look different and be restructured.
  def.Fields = {
      {u"LogID", FT::AutoInc, 10, false},        {u"ParentID", FT::LongWord, 10, false},
      {u"BuildID", FT::GUID, 0, false},          {u"ActionID", FT::GUID, 0, false},
      {u"OriginalActionID", FT::GUID, 0, false}, {u"Instance", FT::LongWord, 10, false},
      {u"LogType", FT::ShortInt, 3, false},      {u"StartTime", FT::DateTime, 0, false},
      {u"EndTime", FT::DateTime, 0, false},      {u"Result", FT::Boolean, 0, false},
      {u"ItemName", FT::WideMemo, 0, false},     {u"ActionName", FT::WideString, 400, false},
      {u"ActionType", FT::WideString, 100, false}, {u"Status", FT::Byte, 3, false},
      {u"Hidden", FT::Boolean, 0, false},        {u"HasChildErrors", FT::Boolean, 0, false},
  };
  // Indexes and sub-tables, unlike fields, are matched by name during an upgrade, so their order
  // is free.
  def.Indexes = {
      {u"Xref BuildID ActionID Instance", {u"BuildID", u"ActionID", u"Instance"}, false, true},
      {u"BuildID Index", {u"BuildID"}, true, false},
      {u"LogID Index", {u"LogID"}, false, false},
      {u"ParentID Index", {u"ParentID"}, true, false},
      {u"Composite LogID and ParentID", {u"LogID", u"ParentID"}, true, false},
      {u"Composite ParentID and LogID", {u"ParentID", u"LogID"}, true, false},
      {u"Composite ParentID and BuildID", {u"ParentID", u"BuildID"}, true, false},
  };
  def.SubTables = {
      SubTable(u"ZBMessages",
               {{u"MessageID", FT::AutoInc, 10, false},
                {u"ParentID", FT::Integer, 10, false},
                {u"Message", FT::WideMemo, 0, false},
                {u"Tag", FT::Byte, 3, false}},
               {{u"ParentID Index", {u"ParentID"}, true, true}, {u"MessageID Index", {u"MessageID"}, false, false}}),
      SubTable(u"ZBAdmin", {{u"Property", FT::ShortString, 20, false}, {u"IntValue", FT::ShortInt, 3, false}}, {}),
      SubTable(u"ZBBuildHistory",
               {{u"BuildID", FT::GUID, 0, true},
                {u"LogID", FT::LongWord, 10, false},
                {u"StartTime", FT::DateTime, 0, false},
                {u"EndTime", FT::DateTime, 0, false},
                {u"Result", FT::Boolean, 0, false},
                {u"Deleted", FT::Boolean, 0, false},
                {u"BuildAutoStarted", FT::Boolean, 0, false},
                {u"BuildStopped", FT::Boolean, 0, false},
                {u"StartedBy", FT::WideString, 255, false},
                {u"BuildTitle", FT::WideString, 400, false},
                {u"UserNotes", FT::WideMemo, 0, false},
                {u"ErrorActionID", FT::GUID, 0, false},
                {u"LastError", FT::WideMemo, 0, false},
                {u"TotalActions", FT::Integer, 3, false},
                {u"SuccessfulActions", FT::Integer, 3, false},
                {u"SkippedActions", FT::Integer, 3, false},
                {u"ErrorActions", FT::Integer, 3, false},
                {u"IgnoredActions", FT::Integer, 3, false}},
               {{u"BuildID Index", {u"BuildID"}, true, true}}),
  };
  return def;
}

// Callers that want the current layout go through here, so a newer definition has to be plugged in
// at this one place.
TDBTableDef GenerateLatestDataDictionary(bool flag) { return Generate109DataDictionary(flag); }

void BuildDatabase(TDBDatabase& database, const String& fileName, bool keepOpen) {
  String tableName = ChangeFileExt(ExtractFileName(fileName), u"");
  // Table and version row are written in one transaction, so another connection sees either both
  // or neither. The two are tested separately: a file that has the table but lost its version row
  // still gets the row.
  auto build = [&](TDBDatabase& db) {
    db.StartTransaction();
    if (!db.TableExists(tableName)) {
      TDBTableDef def = GenerateLatestDataDictionary(true);
      def.Name = tableName;
      db.CreateTable(def);
    }
    // One version row only: a table that exists already keeps the row it has.
    String admin = DBQuoteIdent(DBSubTableName(tableName, u"ZBAdmin"));
    TDBQuery q(db, u"SELECT count(*) FROM " + admin + u" WHERE Property = ?");
    q.SetParams({u"Version"});
    q.Open();
    bool hasVersion = q.Field(0).AsInt64() > 0;
    q.Close();
    if (!hasVersion)
      db.ExecSQL(u"INSERT INTO " + admin + u" (Property, IntValue) VALUES (?, ?)", {u"Version", cLogArchiveVersion});
    db.Commit();
  };
  // A new file gets its tables before it switches to WAL, made durable with one sync.
  bool built = false;
  // built records whether the callback ran. An exception inside it leaves BuildDatabase before the
  // scope guard below exists.
  database.Open(fileName, false, [&](TDBDatabase& db) {
    build(db);
    built = true;
  });
  // Closing rolls back whatever was not committed.
  auto close = ScopeExit([&]() noexcept { database.Close(); });
  if (!built) {
    // A file another process made meanwhile: a power loss may cost a run its last rows, but a
    // file that lost its tables would be broken.
    database.SetDurableCommits(true);
    // For a file that was complete already this finds the table and the row, and the transaction
    // changes nothing.
    build(database);
    database.SetDurableCommits(false);
  }
  // Releasing the guard disarms the closing. Any exception before this point still closes the
  // database, whatever keepOpen says.
  if (keepOpen) close.Release();
}

}  // namespace taskelo
