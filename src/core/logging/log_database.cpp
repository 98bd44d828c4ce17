#include "core/logging/log_database.h"

namespace taskelo {

TLogDatabase::TLogDatabase(const String& tableName)
    : TableName(tableName),
      LogTable(DBQuoteIdent(tableName)),
      MessageTable(DBQuoteIdent(DBSubTableName(tableName, u"ZBMessages"))),
      AdminTable(DBQuoteIdent(DBSubTableName(tableName, u"ZBAdmin"))),
      HistoryTable(DBQuoteIdent(DBSubTableName(tableName, u"ZBBuildHistory"))) {}

TDBDatabase& TLogDatabase::Db() {
  if (FClosed) throw Exception(u"The log archive is closed");
  return FDb;
}

bool TLogDatabase::IsOpen() {
  TLogDBGuard g(FLock);
  return !FClosed && FDb.IsOpen();
}

void TLogDatabase::Close() noexcept {
  TLogDBGuard g(FLock);
  FClosed = true;
  FDb.Close();
}

String NormaliseLogID(const String& id) {
  TGUID g;
  if (id.size() >= 32 && id.size() <= 38 && TryStringToGUID(id, g)) return GUIDToString(g);
  return id;
}

String DBStr(const Variant& v) { return v.IsNull() || v.IsEmpty() ? String() : v.AsString(); }
int DBInt(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0 : static_cast<int>(v.AsInt64()); }
std::int64_t DBInt64(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0 : v.AsInt64(); }
bool DBBool(const Variant& v) { return !(v.IsNull() || v.IsEmpty()) && v.AsInt64() != 0; }
double DBFloat(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDouble(); }
Variant DBID(const String& id) { return id.empty() ? Variant::Null() : Variant(NormaliseLogID(id)); }

}  // namespace taskelo
