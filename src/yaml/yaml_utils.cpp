/*
 * Low-level helpers for reading and writing YAML and JSON scalars: character classes, string
 * escaping, number conversion and ISO 8601 dates. Character tests use a table built once or,
 * beyond ASCII, a fixed UTF-8 locale. The escaper has one core that feeds either a string or a
 * stream writer. The Try functions report bad input by returning false, whereas the date parser
 * throws. Dates go through DateToISO and ISOToDate, where a flag chooses between local time and
 * UTC.
 */
#include <charconv>
#include <cstdlib>
#include "yaml/yaml_utils.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/text/date_utils.h"
#include "yaml/yaml_stream_writer.h"

namespace taskelo {

namespace {

// One entry of bit flags per UTF-16 unit: 1 blank, 2 decimal digit, 4 hex digit, 8 ASCII letter,
// 16 letter or digit, 32 line break, 64 letter, digit, "_" or "-", 128 octal digit, 256 binary
// digit. "7" collects 2+4+16+64+128 = 214. Readers of the table depend on these values, so a
// changed bit has to change there too.
std::array<std::uint16_t, 65536> BuildCharTable() {
  std::array<std::uint16_t, 65536> t{};
  t[u' '] |= 1;
  t[u'\t'] |= 1;
  for (char16_t c = u'0'; c <= u'9'; ++c) t[c] |= 2 | 4 | 16 | 64;
  for (char16_t c = u'A'; c <= u'F'; ++c) t[c] |= 4;
  for (char16_t c = u'a'; c <= u'f'; ++c) t[c] |= 4;
  for (char16_t c = u'A'; c <= u'Z'; ++c) t[c] |= 8 | 16 | 64;
  for (char16_t c = u'a'; c <= u'z'; ++c) t[c] |= 8 | 16 | 64;
  t[u'\n'] |= 32;
  t[u'\r'] |= 32;
  t[u'_'] |= 64;
  t[u'-'] |= 64;
  for (char16_t c = u'0'; c <= u'7'; ++c) t[c] |= 128;
  t[u'0'] |= 256;
  t[u'1'] |= 256;
  return t;
}

// Created on first use and kept for the life of the process, so results do not depend on the
// locale the program has set. It is null when the system lacks this locale, which the callers test
// for.
locale_t UnicodeCType() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Passes plain stretches to the sink in one piece and breaks them only at characters that need
// escaping. For a, tab, b the sink receives "a", "\t" as two characters, then "b".
template <typename Sink>
void EscapeJSON(StringView value, Sink&& out) {
  static const char16_t* hex = u"0123456789ABCDEF";
  auto unicodeEscape = [&](char16_t c) {
    char16_t buf[6] = {u'\\', u'u', hex[(c >> 12) & 15], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
    out(StringView(buf, 6));
  };
  std::size_t runStart = 0;
  auto flushRun = [&](std::size_t end) {
    if (end > runStart) out(value.substr(runStart, end - runStart));
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    const char16_t* simple = nullptr;
    switch (c) {
      case 8: simple = u"\\b"; break;
      case 9: simple = u"\\t"; break;
      case 10: simple = u"\\n"; break;
      case 12: simple = u"\\f"; break;
      case 13: simple = u"\\r"; break;
      case u'"': simple = u"\\\""; break;
      case u'\\': simple = u"\\\\"; break;
      default: break;
    }
    if (simple) {
      // The pending stretch has to go out before the escape, or the output would be out of order;
      // runStart then skips the escaped character.
      flushRun(i);
      out(StringView(simple));
      runStart = i + 1;
    } else if (c < 32 || IsLowSurrogate(c)) {
      flushRun(i);
      unicodeEscape(c);
      runStart = i + 1;
    } else if (IsHighSurrogate(c)) {
      flushRun(i);
      unicodeEscape(c);
      if (i + 1 < value.size() && IsLowSurrogate(value[i + 1])) unicodeEscape(value[++i]);
      runStart = i + 1;
    }
  }
  flushRun(value.size());
}

}  // namespace

const std::uint16_t* TCharClassHelper::Table() noexcept {
  // The static local makes the build run once, on the first call; later calls just return the
  // pointer.
  static const std::array<std::uint16_t, 65536> table = BuildCharTable();
  return table.data();
}

bool TYAMLCharUtils::IsAlpha(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  // Half of a surrogate pair is no letter by itself, so letters outside the 16-bit range count as
  // non-alphabetic.
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return false;
  locale_t loc = UnicodeCType();
  return loc && iswalpha_l(static_cast<wint_t>(c), loc);
}

bool TYAMLCharUtils::IsAlphaNumeric(char16_t c) noexcept {
  if (IsAlpha(c) || c == u'_' || IsDigit(c)) return true;
  if (c < 0x80 || IsHighSurrogate(c) || IsLowSurrogate(c)) return false;
  locale_t loc = UnicodeCType();
  return loc && iswalnum_l(static_cast<wint_t>(c), loc);
}

String TYAMLCharUtils::EscapeStringForJSON(StringView value) {
  String s;
  s.reserve(value.size() + 8);
  EscapeStringForJSON(value, s);
  return s;
}

void TYAMLCharUtils::EscapeStringForJSON(StringView value, String& builder) {
  EscapeJSON(value, [&](StringView piece) { builder.append(piece); });
}

void TYAMLCharUtils::EscapeStringForJSONToWriter(StringView value, TYAMLStreamWriter& writer) {
  EscapeJSON(value, [&](StringView piece) { writer.Write(String(piece)); });
}

// Indentation is requested often, so widths 0 to 32 come from a prepared array and wider ones are
// built on demand. Zero or negative counts give an empty string.
String TYAMLCharUtils::SpaceStr(int count) {
  static const std::array<String, 33> cache = [] {
    std::array<String, 33> a;
    for (int i = 0; i <= 32; ++i) a[static_cast<std::size_t>(i)] = String(static_cast<std::size_t>(i), u' ');
    return a;
  }();
  if (count < 1) return cache[0];
  if (count <= 32) return cache[static_cast<std::size_t>(count)];
  return String(static_cast<std::size_t>(count), u' ');
}

String TYAMLCharUtils::StringOfChar(char16_t c, int count) {
  return count < 1 ? String() : String(static_cast<std::size_t>(count), c);
}

// ---- numbers ----

// The shortest text that reads back as the same double (17 significant digits at most), so a
// written float never changes its value on the way back.
String YAMLFloatToStr(double value) {
  if (!std::isfinite(value)) return FloatToStr(value, 15);
  char buf[64];
  // Without a precision, to_chars picks the shorter of fixed and exponent notation, so 100000
  // comes out as "1e+05" and leaves here as "1E5".
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  // The exponent as the fixed number format writes it: "E", a sign only when negative, no
  // leading zeros ("1E20", "1E-5").
  String out;
  out.reserve(static_cast<std::size_t>(r.ptr - buf));
  for (const char* p = buf; p != r.ptr; ++p) {
    if (*p != 'e') {
      out += static_cast<char16_t>(*p);
      continue;
    }
    out += u'E';
    // Steps past the "e", keeps a minus, drops a plus and then skips zeros, but leaves the last
    // digit standing.
    ++p;
    if (*p == '-') out += u'-';
    if (*p == '-' || *p == '+') ++p;
    while (p + 1 != r.ptr && *p == '0') ++p;
    for (; p != r.ptr; ++p) out += static_cast<char16_t>(*p);
    break;
  }
  return out;
}

String YAMLFloatOutputText(double value) {
  String s = YAMLFloatToStr(value);
  // Text made of digits and minus signs alone would read back as an integer, so 3 becomes "3.0". A
  // point, an exponent or letters already mark the text as not an integer.
  if (s.find_first_not_of(u"-0123456789") == String::npos) s += u".0";
  return s;
}

String YAMLCurrencyToStr(Currency value) {
  const bool neg = value.scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has no
  // positive counterpart in the signed type.
  const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(value.scaled) : static_cast<std::uint64_t>(value.scaled);
  String s = UIntToStr(a / 10000);
  std::uint64_t frac = a % 10000;
  if (frac != 0) {
    // The fraction is padded to four digits before trailing zeros go: a scaled 10500 leaves 500,
    // then "0500", then "05", giving "1.05".
    String f = UIntToStr(frac);
    while (f.size() < 4) f.insert(f.begin(), u'0');
    while (!f.empty() && f.back() == u'0') f.pop_back();
    s += u'.';
    s += f;
  }
  return neg ? u"-" + s : s;
}

// A number too large for a double reads as an infinity and one too small as zero, so a value
// the reader typed as a float always converts.
bool YAMLTryStrToFloat(StringView text, double& value) noexcept {
  if (TryStrToFloat(text, value)) return true;
  String t = Trim(text);
  std::string narrow;
  narrow.reserve(t.size());
  for (char16_t c : t) {
    if (c > 0x7F) return false;
    narrow += static_cast<char>(c);
  }
  const char* b = narrow.data();
  const char* e = b + narrow.size();
  bool neg = false;
  // from_chars accepts no plus sign, so the sign is taken off here; the next line refuses a second
  // one, as in "+-1".
  if (b != e && (*b == '+' || *b == '-')) neg = *b++ == '-';
  if (b == e || *b == '+' || *b == '-') return false;
  double v;
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  // Goes on only when the whole text is a well-formed number that does not fit a double; anything
  // else is a plain failure.
  if (r.ec != std::errc::result_out_of_range || r.ptr != e) return false;
  // Out of range: decide overflow or underflow from the decimal exponent.
  const char* m = b;
  long digitsBeforePoint = 0, leadingZeros = 0;
  bool seenNonZero = false, seenPoint = false;
  for (; m != e && *m != 'e' && *m != 'E'; ++m) {
    if (*m == '.') { seenPoint = true; continue; }
    if (*m != '0') seenNonZero = true;
    if (!seenPoint) { if (seenNonZero) ++digitsBeforePoint; }
    else if (!seenNonZero) ++leadingZeros;
  }
  long exp = 0;
  if (m != e) exp = std::strtol(std::string(m + 1, e).c_str(), nullptr, 10);
  // Approximates the power of ten of the first non-zero digit. "1e400" gives 1 + 400 = 401 and so
  // infinity; "0.001e-400" gives -2 - 400 = -402 and so zero.
  const long magnitude = (digitsBeforePoint > 0 ? digitsBeforePoint : -leadingZeros) + exp;
  const double big = magnitude > 0 ? HUGE_VAL : 0.0;
  value = neg ? -big : big;
  return true;
}

bool YAMLTryStrToCurrency(StringView text, Currency& value) noexcept {
  double d;
  // The limit keeps the value times 10000 within 64 bits; infinities and NaN are refused as well.
  if (!TryStrToFloat(text, d) || !std::isfinite(d) || std::fabs(d) > 922337203685477.0) return false;
  value.scaled = std::llround(d * 10000.0);
  return true;
}

bool YAMLTryStrToInt64(StringView text, std::int64_t& value) noexcept { return TryStrToInt64(text, value); }

// Accepts an optional plus and then decimal digits, or hex after "$" or "0x", so "$FF" and "0xFF"
// both give 255. Blanks and a minus sign fail, and value is left alone on failure.
bool YAMLTryStrToUInt64(StringView s, std::uint64_t& value) noexcept {
  std::size_t i = 0;
  if (i < s.size() && s[i] == u'+') ++i;
  unsigned base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16, i += 2;
  }
  if (i >= s.size()) return false;
  std::uint64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    // Tested before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 still fits and 6 does not.
    if (acc > (UINT64_MAX - d) / base) return false;
    acc = acc * base + d;
  }
  value = acc;
  return true;
}

void YAMLRaiseInvalidInteger(StringView text) {
  throw EConvertError(Format(u"'%s' is not a valid integer value", {text}));
}

// ---- ISO 8601 ----

namespace {

int LocalOffsetMinutes(TDateTime v) { return TDateTimeUtils::Clock()->UtcOffsetMinutes(v); }

// Drops the sign, so a caller that needs one has to write it itself.
String Pad(int v, int width) {
  String s = IntToStr(v < 0 ? -v : v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
  return s;
}

String DateToISO(TDateTime date, bool utc) {
  // Zero stands for "no date" and becomes empty text; ISOToDate maps empty text back to zero.
  if (date == 0) return String();
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(date, y, mo, d, h, mi, s, ms);
  String r = Pad(y, 4) + u"-" + Pad(mo, 2) + u"-" + Pad(d, 2) + u"T" + Pad(h, 2) + u":" + Pad(mi, 2) + u":" + Pad(s, 2);
  if (ms != 0) r += u"." + Pad(ms, 3);
  if (utc) return r + u"Z";
  const int offset = LocalOffsetMinutes(date);
  if (offset != 0) {
    const int a = offset < 0 ? -offset : offset;
    // An offset of -210 minutes gives "-03:30". At offset zero no zone is written, and ISOToDate
    // takes such text as local time.
    r += (offset > 0 ? u"+" : u"-") + Pad(a / 60, 2) + u":" + Pad(a % 60, 2);
  }
  return r;
}

// A field of the text as a number; `def` when it is missing or not a number.
int Field(StringView s, std::size_t from1, std::size_t count, int def) {
  // Positions count from 1, and a field cut short by the end of the text is read from what is
  // there.
  if (from1 < 1 || from1 > s.size()) return def;
  int v;
  if (!TryStrToInt(s.substr(from1 - 1, count), v)) return def;
  return v;
}

// Cuts the zone off the end, splits date from time, reads the fields by position, checks their
// ranges and finally shifts the result to UTC or local time.
TDateTime ISOToDate(const String& S, bool asUTC) {
  if (S.empty()) return 0;
  String T = Trim(S);
  bool hasZone = false;
  int zoneMinutes = 0;
  for (std::size_t i = T.size(); i-- > 0;) {
    const char16_t c = T[i];
    // A minus counts as a zone sign only from the eleventh character on, because "2024-01-15" has
    // its own dashes within the first ten.
    if (c == u'+' || c == u'Z' || (c == u'-' && i + 1 > 10)) {
      String zone = T.substr(i);
      T.resize(i);
      hasZone = true;
      if (zone != u"Z") {
        const bool neg = zone[0] == u'-';
        zone.erase(0, 1);
        int hours = 0, minutes = 0;
        const std::size_t colon = zone.find(u':');
        // "+0530" and "+05:30" both give 330 minutes, and "+05" gives 300.
        if (colon == String::npos) {
          hours = StrToIntDef(zone.substr(0, 2), 0);
          minutes = zone.size() >= 4 ? StrToIntDef(zone.substr(2, 2), 0) : 0;
        } else {
          hours = StrToIntDef(zone.substr(0, colon), 0);
          minutes = StrToIntDef(zone.substr(colon + 1, 2), 0);
        }
        zoneMinutes = hours * 60 + minutes;
        if (neg) zoneMinutes = -zoneMinutes;
      }
      break;
    }
  }
  String datePart, timePart;
  bool hasTime = false;
  std::size_t split = T.find_first_of(u"Tt");
  if (split == String::npos) split = T.find(u' ');
  if (split != String::npos) {
    datePart = T.substr(0, split);
    timePart = T.substr(split + 1);
    hasTime = true;
  } else {
    datePart = T;
  }
  int year, month, day;
  if (datePart.find(u'-') == String::npos) {
    // Without dashes, only the compact form of exactly eight digits, such as "20240115", is
    // accepted.
    if (datePart.size() != 8) throw Exception(u"Invalid ISO 8601 date format: " + S);
    year = Field(datePart, 1, 4, 0);
    month = Field(datePart, 5, 2, 1);
    day = Field(datePart, 7, 2, 1);
  } else {
    year = Field(datePart, 1, 4, 0);
    // A missing month or day defaults to 1, so "2024-03" means the first of March.
    month = Field(datePart, 6, 2, 1);
    day = Field(datePart, 9, 2, 1);
  }
  int hour = 0, minute = 0, second = 0, msec = 0;
  if (hasTime) {
    std::size_t frac = timePart.find(u'.');
    if (frac == String::npos) frac = timePart.find(u',');
    if (frac != String::npos) {
      if (frac + 1 < timePart.size()) {
        String digits;
        // Keeps at most three digits and cuts the rest without rounding: ".5" becomes 500 ms and
        // ".1239" becomes 123 ms.
        for (std::size_t i = frac + 1; i < timePart.size() && digits.size() < 3; ++i) {
          if (timePart[i] < u'0' || timePart[i] > u'9') break;
          digits += timePart[i];
        }
        while (!digits.empty() && digits.size() < 3) digits += u'0';
        msec = digits.empty() ? 0 : StrToIntDef(digits, 0);
      }
      timePart.resize(frac);
    }
    const std::size_t n = timePart.size();
    if (timePart.find(u':') == String::npos) {
      hour = Field(timePart, 1, 2, 0);
      // The length tests leave minute and second at 0 when the text stops early, so "14" is
      // 14:00:00.
      if (n > 3) minute = Field(timePart, 3, 2, 0);
      if (n > 5) second = Field(timePart, 5, 2, 0);
    } else {
      hour = Field(timePart, 1, 2, 0);
      if (n > 4) minute = Field(timePart, 4, 2, 0);
      if (n > 7) second = Field(timePart, 7, 2, 0);
    }
  }
  // Checks each field by itself; whether the day exists in that month is left to the encoding
  // below. Second 60 is refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw Exception(u"Invalid date/time values in ISO 8601 string: " + S);
  try {
    TDateTime value = EncodeDate(year, month, day);
    if (hour || minute || second || msec) value = EncodeDateTime(year, month, day, hour, minute, second, msec);
    if (hasZone) {
      // Subtracting the zone gives UTC: 14:30 at "+05:30" is 09:00. Values count days, hence the
      // division by MinsPerDay.
      if (asUTC) return value - zoneMinutes / MinsPerDay;
      if (zoneMinutes != 0) {
        const TDateTime v = value - zoneMinutes / MinsPerDay;
        // The local offset is looked up for the instant just computed, since it can vary over the
        // year.
        return v + LocalOffsetMinutes(v) / MinsPerDay;
      }
      return value + LocalOffsetMinutes(value) / MinsPerDay;
    }
    // Text without a zone is local time, so it is shifted only when UTC is wanted.
    if (asUTC) return value - LocalOffsetMinutes(value) / MinsPerDay;
    return value;
  } catch (const std::exception& e) {
    throw Exception(u"Error creating datetime from ISO 8601 string \"" + S + u"\": " + ExceptionMessage(e));
  }
}

}  // namespace

// Neither writer converts: the date must already be in local time here and in UTC for the one
// below, which just appends "Z".
String TYAMLDateUtils::LocalDateToISO8601Str(TDateTime date) { return DateToISO(date, false); }
String TYAMLDateUtils::UTCDateToISO8601Str(TDateTime date) { return DateToISO(date, true); }
TDateTime TYAMLDateUtils::ISO8601StrToLocalDateTime(const String& value) { return ISOToDate(value, false); }
TDateTime TYAMLDateUtils::ISO8601StrToUTCDateTime(const String& value) { return ISOToDate(value, true); }

}  // namespace taskelo
