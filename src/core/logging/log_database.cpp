#include "core/logging/log_database.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

namespace {

// The value of each ASCII hex digit; -1 for every other character.
constexpr std::array<std::int8_t, 128> cHexValue = [] {
  std::array<std::int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();

// Appends count hex digits from text[from] to value; false at anything that is not one.
// lower collects whether a lower-case letter was among them.
bool HexDigits(StringView text, std::size_t from, std::size_t count, std::uint64_t& value, bool& lower) noexcept {
  for (std::size_t i = from; i < from + count; ++i) {
    const char16_t c = text[i];
    if (c >= 128 || cHexValue[c] < 0) return false;
    lower |= c >= u'a';
    value = (value << 4) | static_cast<std::uint64_t>(cHexValue[c]);
  }
  return true;
}

// The IDs read last on this thread and what they read as. Every record of an action names the
// action and its list, so the same few come again and again; comparing a text with one of these
// costs a fraction of reading its 32 digits.
struct TRecentID {
  std::uint64_t Key = 0;  // the text's last four characters, compared before the whole text
  std::size_t Size = 0;
  std::array<char16_t, 38> Text{};
  std::uint64_t High = 0, Low = 0;
  bool IsGUID = false, Stored = false;
};
struct TRecentIDs {
  std::array<TRecentID, 4> Entries;
  std::size_t Last = 0;  // the entry written last; the search starts there
};

std::uint64_t TailKey(StringView id) noexcept {
  std::uint64_t key;
  std::memcpy(&key, id.data() + id.size() - 4, sizeof key);
  return key;
}

// Out of line: inlined, the compiler repeats the thread-local look-up (a call in a shared
// library) after every call its caller makes.
[[gnu::noinline]] TRecentIDs& RecentIDs() noexcept {
  thread_local TRecentIDs recent;
  return recent;
}

}  // namespace

// The forms TryStringToGUID reads ("{...}" or bare, hyphens in their places, any letter case),
// read here without building a TGUID: every ID of every event passes through this.
TLogIDRef::TLogIDRef(StringView id) noexcept : FText(id) {
  StringView d = id;
  if (d.size() != 38 && d.size() != 36) return;
  TRecentIDs& recent = RecentIDs();
  const std::uint64_t key = TailKey(id);
  const std::size_t n = recent.Entries.size();
  for (std::size_t k = 0; k < n; ++k) {
    const TRecentID& r = recent.Entries[(recent.Last + n - k) % n];
    if (r.Key == key && r.Size == id.size() && std::memcmp(r.Text.data(), id.data(), id.size() * sizeof(char16_t)) == 0) {
      FIsGUID = r.IsGUID;
      FStored = r.Stored;
      FHigh = r.High;
      FLow = r.Low;
      return;
    }
  }
  const auto keep = ScopeExit([&]() noexcept {
    recent.Last = (recent.Last + 1) % n;
    TRecentID& r = recent.Entries[recent.Last];
    std::copy(id.begin(), id.end(), r.Text.begin());
    r.Key = key;
    r.Size = id.size();
    r.IsGUID = FIsGUID;
    r.Stored = FStored;
    r.High = FHigh;
    r.Low = FLow;
  });
  const bool braced = d.size() == 38;
  if (braced) {
    if (d.front() != u'{' || d.back() != u'}') return;
    d = d.substr(1, 36);
  }
  if (d[8] != u'-' || d[13] != u'-' || d[18] != u'-' || d[23] != u'-') return;
  std::uint64_t high = 0, low = 0;
  bool lower = false;
  if (!HexDigits(d, 0, 8, high, lower) || !HexDigits(d, 9, 4, high, lower) || !HexDigits(d, 14, 4, high, lower) ||
      !HexDigits(d, 19, 4, low, lower) || !HexDigits(d, 24, 12, low, lower))
    return;
  FIsGUID = true;
  FStored = braced && !lower;
  FHigh = high;
  FLow = low;
}

void TLogIDRef::AppendStored(std::string& out) const {
  if (!FIsGUID) {
    AppendUTF8(out, FText);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + 38);
  char* text = out.data() + at;
  if (FStored) {  // already the stored form: its characters are ASCII
    // Read through a local pointer: a write through char* may alias the view itself, which
    // would make the compiler reload it for every character.
    const char16_t* from = FText.data();
    for (std::size_t i = 0; i < 38; ++i) text[i] = static_cast<char>(from[i]);
    return;
  }
  static constexpr char cHex[] = "0123456789ABCDEF";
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
}

String DBStr(const Variant& v) { return v.IsNull() || v.IsEmpty() ? String() : v.AsString(); }
int DBInt(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0 : static_cast<int>(v.AsInt64()); }
std::int64_t DBInt64(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0 : v.AsInt64(); }
bool DBBool(const Variant& v) { return !(v.IsNull() || v.IsEmpty()) && v.AsInt64() != 0; }
double DBFloat(const Variant& v) { return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDouble(); }
Variant DBID(const String& id) { return id.empty() ? Variant::Null() : Variant(NormaliseLogID(id)); }

}  // namespace taskelo
