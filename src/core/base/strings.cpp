#include "core/base/strings.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

namespace {
// The ASCII case folds, inlined into this file's loops (the exported forms below are calls).
inline char16_t LowerUnit(char16_t c) noexcept { return AsciiLower(c); }
inline char16_t UpperUnit(char16_t c) noexcept { return AsciiUpper(c); }

constexpr char32_t kReplacement = 0xFFFD;

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C.UTF-8 locale carries glibc's Unicode simple case tables; created once, never freed.
locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

template <typename Map>
String MapUnicode(StringView s, Map map) {
  String out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
      char32_t m = map(cp);
      if (m < 0x10000) m = cp;  // would shrink: keep the length
      AppendUTF16(out, m);
      ++i;
    } else {
      char32_t m = map(c);
      if (m >= 0x10000 || (m >= 0xD800 && m <= 0xDFFF)) m = c;  // would grow: keep the length
      out += static_cast<char16_t>(m);
    }
  }
  return out;
}

}  // namespace

void AppendUTF16(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

namespace {

// Most text is ASCII: its leading ASCII run is converted in one go (the whole text, usually),
// the rest character by character.
std::size_t AsciiPrefixLength(std::string_view s) noexcept {
  std::size_t n = 0;
  while (n < s.size() && static_cast<unsigned char>(s[n]) < 0x80) ++n;
  return n;
}

}  // namespace

void AppendUTF8(std::string& out, StringView s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Most texts are ASCII through and through: one look over all of it (without an early way
  // out, so the compiler does it many units at a time), then one copy.
  char16_t any = 0;
  for (std::size_t k = 0; k < n; ++k) any |= s[k];
  if (any < 0x80) {
    // Narrowed on the stack and appended: growing the string first would fill it with zeros.
    char chunk[128];
    for (std::size_t k = 0; k < n;) {
      const std::size_t m = std::min(n - k, sizeof chunk);
      for (std::size_t j = 0; j < m; ++j) chunk[j] = static_cast<char>(s[k + j]);
      out.append(chunk, m);
      k += m;
    }
    return;
  }
  while (i < n) {
    // A run of ASCII goes over in one piece, eight units at a time while it lasts.
    std::size_t j = i;
    for (; j + 8 <= n; j += 8) {
      char16_t any = 0;
      for (std::size_t k = 0; k < 8; ++k) any |= s[j + k];
      if (any >= 0x80) break;
    }
    while (j < n && s[j] < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.resize(at + (j - i));
      char* to = out.data() + at;
      for (std::size_t k = i; k < j; ++k) *to++ = static_cast<char>(s[k]);
      i = j;
      if (i == n) break;
    }
    const char16_t c = s[i];
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      AppendUTF8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      i += 2;
      continue;
    }
    AppendUTF8(out, IsHighSurrogate(c) || IsLowSurrogate(c) ? kReplacement : char32_t{c});
    ++i;
  }
}

std::string ToUTF8(StringView s) {
  std::string out;
  out.reserve(s.size());
  AppendUTF8(out, s);
  return out;
}

String FromUTF8(std::string_view s) {
  const std::size_t ascii = AsciiPrefixLength(s);
  String out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == s.size()) return out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = ascii;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (k == len && cp >= 0xD800 && cp <= 0xDBFF && i + 5 < n && p[i + 3] == 0xED && (p[i + 4] & 0xF0) == 0xB0 &&
        (p[i + 5] & 0xC0) == 0x80) {
      // An encoded surrogate pair (CESU-8, Java's modified UTF-8): the character it encodes.
      const char32_t low = 0xDC00 | ((p[i + 4] & 0x0F) << 6) | (p[i + 5] & 0x3F);
      AppendUTF16(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      i += 6;
      continue;
    }
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += static_cast<char16_t>(kReplacement);
      i += k;  // skip the lead byte and the continuation bytes it claimed
      continue;
    }
    AppendUTF16(out, cp);
    i += len;
  }
  return out;
}

bool IsWellFormedUTF8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII, eight bytes at a time while it lasts.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The second byte's range depends on the lead: it rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    std::size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (n - i < len || p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

String FromASCII(std::string_view s) { return String(s.begin(), s.end()); }


String LowerCase(StringView s) {
  String out(s);
  for (auto& c : out) c = LowerUnit(c);
  return out;
}

String UpperCase(StringView s) {
  String out(s);
  for (auto& c : out) c = UpperUnit(c);
  return out;
}

char32_t UnicodeUpper(char32_t c) noexcept {
  if (c < 0x80) return UpperUnit(static_cast<char16_t>(c));
  locale_t loc = UnicodeLocale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

char32_t UnicodeLower(char32_t c) noexcept {
  if (c < 0x80) return LowerUnit(static_cast<char16_t>(c));
  locale_t loc = UnicodeLocale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

String AnsiLowerCase(StringView s) { return MapUnicode(s, UnicodeLower); }
String AnsiUpperCase(StringView s) { return MapUnicode(s, UnicodeUpper); }

int CompareStr(StringView a, StringView b) noexcept {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareText(StringView a, StringView b) noexcept {
  // Folds to upper case as the platform does, so "_" sorts after the letters.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = UpperUnit(a[i]);
    char16_t y = UpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(StringView a, StringView b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerUnit(a[i]) != LowerUnit(b[i])) return false;
  return true;
}

// Code units are equal exactly when their bytes are: one memcmp, not a loop of comparisons.
bool SameStr(StringView a, StringView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

namespace {
// Length of the common prefix of a and b that is ASCII in both and equal ignoring ASCII case;
// sets diff to the comparison of the first ASCII pair that differs (0 if none did).
std::size_t AsciiPrefix(StringView a, StringView b, int& diff) {
  diff = 0;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i < n; ++i) {
    const char16_t x = a[i], y = b[i];
    if (x >= 0x80 || y >= 0x80) break;
    const char16_t ux = (x >= u'a' && x <= u'z') ? x - 32 : x, uy = (y >= u'a' && y <= u'z') ? y - 32 : y;
    if (ux != uy) {
      diff = ux < uy ? -1 : 1;
      break;
    }
  }
  return i;
}
}  // namespace

// ASCII text, by far the most common, is compared in place; the full Unicode mapping (per code
// point and length-keeping, so a common prefix can be skipped) runs only from the first
// non-ASCII character on.
int AnsiCompareText(StringView a, StringView b) {
  int diff;
  const std::size_t i = AsciiPrefix(a, b, diff);
  if (diff) return diff;
  if (i == a.size() || i == b.size()) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  return CompareStr(AnsiUpperCase(a.substr(i)), AnsiUpperCase(b.substr(i)));
}

bool AnsiSameText(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  int diff;
  const std::size_t i = AsciiPrefix(a, b, diff);
  if (diff) return false;
  if (i == a.size()) return true;
  return AnsiUpperCase(a.substr(i)) == AnsiUpperCase(b.substr(i));
}

std::size_t TextHash::operator()(StringView s) const noexcept {
  // FNV-1a over the ASCII-folded units.
  std::size_t h = 14695981039346656037ull;
  for (char16_t c : s) {
    h ^= LowerUnit(c);
    h *= 1099511628211ull;
  }
  return h;
}

String Trim(StringView s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return String(s.substr(b, e - b));
}

String TrimLeft(StringView s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] <= u' ') ++b;
  return String(s.substr(b));
}

String TrimRight(StringView s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] <= u' ') --e;
  return String(s.substr(0, e));
}

std::size_t Pos(StringView sub, StringView s, std::size_t offset) noexcept {
  if (sub.empty() || offset < 1 || offset > s.size()) return 0;
  std::size_t p = s.find(sub, offset - 1);
  return p == StringView::npos ? 0 : p + 1;
}

String Copy(StringView s, std::ptrdiff_t index, std::ptrdiff_t count) {
  const auto len = static_cast<std::ptrdiff_t>(s.size());
  if (index < 1) index = 1;
  if (count <= 0 || index > len) return String();
  count = std::min(count, len - index + 1);
  return String(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

bool StartsText(StringView prefix, StringView s) noexcept {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(StringView suffix, StringView s) noexcept {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

bool StartsStr(StringView prefix, StringView s) noexcept { return s.substr(0, prefix.size()) == prefix; }

bool EndsStr(StringView suffix, StringView s) noexcept {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ContainsText(StringView s, StringView sub) noexcept {
  if (sub.empty()) return true;
  if (sub.size() > s.size()) return false;
  for (std::size_t i = 0; i + sub.size() <= s.size(); ++i)
    if (SameText(s.substr(i, sub.size()), sub)) return true;
  return false;
}

String StringOfChar(char16_t c, std::size_t count) { return String(count, c); }

String ReplaceAll(StringView s, StringView from, StringView to) {
  if (from.empty()) return String(s);
  String out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (std::size_t p; (p = s.find(from, start)) != StringView::npos; start = p + from.size()) {
    out.append(s.substr(start, p - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

String QuotedStr(StringView s, char16_t quote) {
  String out(1, quote);
  for (char16_t c : s) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

String MessageValue(StringView value) {
  if (value.size() <= kMessageValueLimit) return String(value);
  std::size_t cut = kMessageValueLimit;
  if (IsHighSurrogate(value[cut - 1])) --cut;  // never half a character
  return String(value.substr(0, cut)) + u"... (" + IntToStr(static_cast<std::int64_t>(value.size())) + u" characters)";
}

String IntToStr(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

String UIntToStr(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

String IntToHex(std::uint64_t v, int digits) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  String out(buf, r.ptr);
  for (auto& c : out) c = UpperUnit(c);
  if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<std::size_t>(digits) - out.size(), u'0');
  return out;
}

bool TryStrToInt64(StringView s, std::int64_t& out) noexcept {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16, i += 2;
  }
  if (i >= s.size()) return false;
  // Accumulate as a negative number so that the minimum value parses.
  std::int64_t acc = 0;
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    if (acc < (min + d) / base) return false;
    acc = acc * base - d;
  }
  if (!neg) {
    if (acc == min) return false;
    acc = -acc;
  }
  out = acc;
  return true;
}

bool TryStrToInt(StringView s, int& out) noexcept {
  std::int64_t v;
  if (!TryStrToInt64(s, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return false;
  out = static_cast<int>(v);
  return true;
}

int StrToInt(StringView s) {
  int v;
  if (!TryStrToInt(s, v)) throw EConvertError(Format(u"'%s' is not a valid integer value", {MessageValue(s)}));
  return v;
}

std::int64_t StrToInt64(StringView s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Format(u"'%s' is not a valid integer value", {MessageValue(s)}));
  return v;
}

int StrToIntDef(StringView s, int def) noexcept {
  int v;
  return TryStrToInt(s, v) ? v : def;
}

std::int64_t StrToInt64Def(StringView s, std::int64_t def) noexcept {
  std::int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

}  // namespace taskelo
