/*
 * Moves an archive through its layout versions with a chain of steps, each guarded by the version
 * the caller read. Early steps alter single columns and indexes by SQL; the later ones hand the
 * whole definition to the engine through Restructure, which does nothing when the table matches
 * already. The step to 7 also fills the build history from the log rows, so it needs the status
 * values and tables the steps before it left behind. Because AVersion does not change during the
 * run, a later step must cope with a table that an earlier restructure has already brought to the
 * current layout.
 */
#include "core/logging/nexus_upgrade_scripts.h"

#include "core/logging/nexus_table_generator.h"

namespace taskelo {

namespace {

// Fields must agree in order, indexes and sub-tables only by name. As the counts are equal,
// finding each entry of b in a is enough when names are unique. Letter case of names is ignored,
// but the field list of an index is compared exactly.
bool SameDefinition(const TDBTableDef& a, const TDBTableDef& b) {
  if (a.Fields.size() != b.Fields.size() || a.Indexes.size() != b.Indexes.size() ||
      a.SubTables.size() != b.SubTables.size())
    return false;
  for (std::size_t i = 0; i < a.Fields.size(); ++i) {
    const auto& x = a.Fields[i];
    const auto& y = b.Fields[i];
    if (!SameText(x.Name, y.Name) || x.DataType != y.DataType || x.Required != y.Required) return false;
    // Size is compared for these two text types only; a difference in the size given for a number,
    // GUID or memo does not cause a restructure.
    if ((x.DataType == TDBFieldType::ShortString || x.DataType == TDBFieldType::WideString) && x.Size != y.Size)
      return false;
  }
  for (const auto& ix : b.Indexes) {
    bool found = false;
    for (const auto& iy : a.Indexes)
      if (SameText(ix.Name, iy.Name) && ix.Fields == iy.Fields && ix.AllowDuplicates == iy.AllowDuplicates) found = true;
    if (!found) return false;
  }
  for (const auto& sb : b.SubTables) {
    bool found = false;
    for (const auto& sa : a.SubTables)
      if (SameText(sa.Name, sb.Name) && SameDefinition(sa, sb)) found = true;
    if (!found) return false;
  }
  return true;
}

// def is taken by value because the table name is written into it. The generated definitions come
// without a name.
void Restructure(TDBDatabase& db, const String& tableName, TDBTableDef def, const TDBProgressCallback& progress) {
  def.Name = tableName;
  if (SameDefinition(db.GetTableDef(tableName), def)) return;
  auto task = db.RestructureTable(def);
  // The callback is called at least once, also for a task that is finished at once, and before the
  // test, so the last percentage is reported too.
  for (;;) {
    // Our tasks finish before they are returned; an engine working in the background would be
    // polled every 500 ms here.
    if (progress) progress(u"Upgrading Log File...", task->PercentDone(), false);
    if (task->Finished()) break;
  }
}

}  // namespace

void UpgradeDatabase(int AVersion, TDBDatabase& database, const String& tableName,
                     const TDBProgressCallback& progressCallback) {
  const String T = DBQuoteIdent(tableName);
  const String A = DBQuoteIdent(DBSubTableName(tableName, u"ZBAdmin"));
  const String H = DBQuoteIdent(DBSubTableName(tableName, u"ZBBuildHistory"));
  const String M = DBQuoteIdent(DBSubTableName(tableName, u"ZBMessages"));
  const String xref = DBQuoteIdent(tableName + u".Xref BuildID ActionID Instance");
  auto run = [&](const String& sql, std::vector<Variant> params = {}) { database.ExecSQL(sql, params); };
  // Changes the existing version row and adds none. Each call comes after the work of its step, so
  // a failed step leaves the older number in place.
  auto setVersion = [&](int v) { run(u"UPDATE " + A + u" SET IntValue = ? WHERE Property = ?", {v, u"Version"}); };
  // Replaces a column by one of another type, keeping each row's value. The values are copied
  // with UPDATE: copying with INSERT ... SELECT would add a second, empty row per row.
  auto retype = [&](const String& column, const String& newType) {
    const String temp = column + u"New";
    run(u"ALTER TABLE " + T + u" ADD COLUMN " + DBQuoteIdent(temp) + u" " + newType);
    run(u"UPDATE " + T + u" SET " + DBQuoteIdent(temp) + u" = " + DBQuoteIdent(column));
    run(u"ALTER TABLE " + T + u" DROP COLUMN " + DBQuoteIdent(column));
    run(u"ALTER TABLE " + T + u" ADD COLUMN " + DBQuoteIdent(column) + u" " + newType);
    run(u"UPDATE " + T + u" SET " + DBQuoteIdent(column) + u" = " + DBQuoteIdent(temp));
    run(u"ALTER TABLE " + T + u" DROP COLUMN " + DBQuoteIdent(temp));
  };

  if (AVersion < 2) {
    retype(u"Status", u"SHORTCHAR(16)");
    setVersion(2);
  }
  if (AVersion < 3) {
    // SQLite refuses to drop an indexed column; the cross-reference index is rebuilt below.
    run(u"DROP INDEX IF EXISTS " + xref);
    retype(u"Instance", u"UINT32");
    setVersion(3);
  }
  if (AVersion < 4) {
    // The old values are not carried over: each existing row gets the default 5, which the history
    // step below counts as successful. The retyping for version 2 thus has no lasting effect on a
    // file that passes through here.
    run(u"ALTER TABLE " + T + u" DROP COLUMN Status");
    run(u"ALTER TABLE " + T + u" ADD COLUMN Status UINT8 DEFAULT 5");
    setVersion(4);
  }
  // The index is dropped and created anew even when it exists, because its columns or their order
  // may differ from those wanted.
  if (AVersion <= 5) {
    try {
      run(u"DROP INDEX " + xref);
    } catch (const EDBError&) {
      // Not there: nothing to drop.
    }
    try {
      run(u"CREATE UNIQUE INDEX " + xref + u" ON " + T + u" (Instance, ActionID, BuildID)");
    } catch (const EDBError& e) {
      // A unique index cannot be created over duplicate rows. The error is raised again with a
      // heading but keeps the engine's code, and version 6 is not recorded.
      throw EDBError(u"Could not upgrade table index : \r\n\r\n" + e.Message(), e.ErrorCode());
    }
    setVersion(6);
  }
  if (AVersion < 7) {
    // The history table does not exist in such old files, so the restructure has to come before
    // the INSERT that fills it.
    Restructure(database, tableName, GenerateLatestDataDictionary(true), progressCallback);
    // Rows with LogType 1 become the build entries: one history row each, with the item name as
    // the build title and not marked deleted.
    run(u"INSERT INTO " + H + u" (BuildID, LogID, StartTime, EndTime, Result, BuildTitle, Deleted) "
        u"SELECT BuildID, LogID, StartTime, EndTime, Result, ItemName, 0 FROM " + T + u" WHERE LogType = 1");
    // Fill the summaries.
    TDBTable history(database, DBSubTableName(tableName, u"ZBBuildHistory"));
    history.Open();
    for (history.First(); !history.Eof(); history.Next()) {
      Variant build = history.FieldByName(u"BuildID");
      auto count = [&](int status) {
        TDBQuery q(database, u"SELECT count(*) FROM " + T + u" WHERE BuildID = ? AND Status = ?");
        q.SetParams({build, status});
        q.Open();
        return static_cast<std::int32_t>(q.Field(0).AsInt64());
      };
      // The total is the sum of these four states, so rows with another status are left out. With
      // 8 successful, 1 failed, 2 skipped and 0 ignored actions it is 11.
      std::int32_t ok = count(5), err = count(6), skipped = count(4), ignored = count(7);
      history.Edit();
      history.SetFieldValue(u"SuccessfulActions", ok);
      history.SetFieldValue(u"ErrorActions", err);
      history.SetFieldValue(u"SkippedActions", skipped);
      history.SetFieldValue(u"IgnoredActions", ignored);
      history.SetFieldValue(u"TotalActions", ok + err + skipped + ignored);
      Variant result = history.FieldByName(u"Result");
      // A result of null is not treated as a failure. For a failed build the error row with the
      // highest LogID supplies the details; if no row has status 6, ErrorActionID and LastError
      // stay unset.
      if (!result.IsNull() && !result.AsBoolean()) {
        TDBQuery q(database, u"SELECT ActionID, ItemName, ActionName, LogID FROM " + T +
                                 u" WHERE BuildID = ? AND Status = 6 ORDER BY LogID DESC LIMIT 1");
        q.SetParams({build});
        q.Open();
        if (!q.Eof()) {
          String text = u"Action Type: " + q.FieldByName(u"ActionName").AsString() + u", Action Name: " +
                        q.FieldByName(u"ItemName").AsString() + u"\r\nError Details:";
          TDBQuery msgs(database, u"SELECT Message FROM " + M + u" WHERE ParentID = ? ORDER BY MessageID ASC");
          msgs.SetParams({q.FieldByName(u"LogID")});
          // The messages belong to the action through ParentID, which holds its LogID, and are
          // joined in the order of their IDs, one per line.
          for (msgs.Open(); !msgs.Eof(); msgs.Next()) text += u"\r\n" + msgs.Field(0).AsString();
          history.SetFieldValue(u"ErrorActionID", q.FieldByName(u"ActionID"));
          history.SetFieldValue(u"LastError", text);
        }
      }
      history.Post();
    }
    history.Close();
    setVersion(7);
  }
  if (AVersion < 107) {
    run(u"ALTER TABLE " + T + u" ADD COLUMN OrginalActionID SHORTCHAR(45)");
    run(u"UPDATE " + T + u" SET OrginalActionID = ActionID");
  }
  // A file below 7 has the column already from the restructure to the current layout; adding
  // it a second time would fail the whole upgrade.
  if (AVersion < 108 && database.GetTableDef(tableName).FieldIndex(u"HasChildErrors") < 0)
    run(u"ALTER TABLE " + T + u" ADD COLUMN HasChildErrors BOOLINT DEFAULT 0");
  if (AVersion < 109) {
    // The column added above is misspelt; carry its values into the field of the current
    // layout before the restructure (which maps by name) would drop them.
    TDBTableDef now = database.GetTableDef(tableName);
    if (now.FieldIndex(u"OrginalActionID") >= 0) {
      if (now.FieldIndex(u"OriginalActionID") < 0) run(u"ALTER TABLE " + T + u" ADD COLUMN OriginalActionID GUIDCHAR");
      // Only empty fields are filled, so a value that the correctly spelt column has already wins
      // over the copied one.
      run(u"UPDATE " + T + u" SET OriginalActionID = OrginalActionID WHERE OriginalActionID IS NULL");
    }
    // The latest definition is the 109 one at present, so the second call normally only compares.
    // It is there for a layout beyond 109.
    Restructure(database, tableName, Generate109DataDictionary(false), progressCallback);
    Restructure(database, tableName, GenerateLatestDataDictionary(true), progressCallback);
    setVersion(cLogArchiveVersion);
  }
  // Sent for a file that needed no step too, so a caller can rely on the final call with true
  // unless an error was thrown.
  if (progressCallback) progressCallback(u"Upgrading Log File...", 100, true);
}

}  // namespace taskelo
