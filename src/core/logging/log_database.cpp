#include "core/logging/log_database.h"

#include "core/base/scope_exit.h"

namespace taskelo {

TLogDatabase::TLogDatabase(const String& tableName)
    : TableName(tableName),
      LogTable(DBQuoteIdent(tableName)),
      MessageTable(DBQuoteIdent(DBSubTableName(tableName, u"ZBMessages"))),
      AdminTable(DBQuoteIdent(DBSubTableName(tableName, u"ZBAdmin"))),
      HistoryTable(DBQuoteIdent(DBSubTableName(tableName, u"ZBBuildHistory"))) {}

TDBDatabase& TLogDatabase::Db() {
  if (FClosed) throw Exception(u"The log archive is closed");
  if (FPending && FPendingWriter && !FWritingPending) {
    FWritingPending = true;
    const auto done = ScopeExit([this]() noexcept { FWritingPending = false; });
    FPending = false;
    FPendingWriter();
  }
  return FDb;
}

TDBDatabase& TLogDatabase::WriterDb() {
  if (FClosed) throw Exception(u"The log archive is closed");
  return FDb;
}

void TLogDatabase::SetPendingWriter(std::function<void()> writer) {
  FPendingWriter = std::move(writer);
  if (!FPendingWriter) FPending = false;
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

namespace {

// Already "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as GUIDToString writes it. The
// run log normalises every ID of every row it writes, and the engine's IDs are mostly in this
// form already: they are passed on without a round trip through a GUID.
bool IsNormalisedGUIDText(const String& id) {
  if (id.size() != 38 || id.front() != u'{' || id.back() != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const char16_t c = id[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != u'-') return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

String NormaliseLogID(const String& id) {
  if (IsNormalisedGUIDText(id)) return id;
  TGUID g;
  if (id.size() >= 32 && id.size() <= 38 && TryStringToGUID(id, g)) return GUIDToString(g);
  return id;
}

TLogIDRef::TLogIDRef(StringView id) noexcept : FText(id) {
  TGUID g;
  if (id.size() < 36 || id.size() > 38 || !TryStringToGUID(id, g)) return;
  FIsGUID = true;
  FHigh = (std::uint64_t{g.D1} << 32) | (std::uint64_t{g.D2} << 16) | g.D3;
  for (std::uint8_t b : g.D4) FLow = (FLow << 8) | b;
}

void TLogIDRef::AppendStored(std::string& out) const {
  if (!FIsGUID) {
    // Most IDs are ASCII: no UTF-8 conversion (and no allocation) for them.
    std::size_t ascii = 0;
    while (ascii < FText.size() && FText[ascii] < 0x80) ++ascii;
    if (ascii < FText.size()) {
      out += ToUTF8(FText);
      return;
    }
    for (char16_t c : FText) out += static_cast<char>(c);
    return;
  }
  static constexpr char cHex[] = "0123456789ABCDEF";
  char text[38];
  text[0] = '{';
  text[37] = '}';
  int digit = 0;
  for (int i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      text[i] = '-';
      continue;
    }
    const std::uint64_t half = digit < 16 ? FHigh : FLow;
    text[i] = cHex[(half >> (60 - 4 * (digit % 16))) & 0xF];
    ++digit;
  }
  out.append(text, sizeof text);
}

String DBStr(const Variant& v) { return v.IsNull() || v.IsEmpty() ? String() : v.AsString(); }
int DBInt(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0 : static_cast<int>(v.AsInt64()); }
std::int64_t DBInt64(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0 : v.AsInt64(); }
bool DBBool(const Variant& v) { return !(v.IsNull() || v.IsEmpty()) && v.AsInt64() != 0; }
double DBFloat(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDouble(); }
Variant DBID(const String& id) { return id.empty() ? Variant::Null() : Variant(NormaliseLogID(id)); }

}  // namespace taskelo
