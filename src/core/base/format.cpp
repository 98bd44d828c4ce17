/*
 * Turns numbers into text and back, and expands percent patterns with typed arguments. Format
 * walks the pattern once, copying literal runs and handing each specifier's argument to the
 * conversion its type letter selects, then pads the result to the width. The general and
 * scientific forms both build on SignificantDigits, which does the rounding, and the fixed form
 * rounds by itself. Digits come from std::to_chars and are read by std::from_chars, neither of
 * which looks at the locale. Bad patterns and mismatched arguments leave as EConvertError.
 */
#include "core/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

[[noreturn]] void InvalidFormat(StringView pattern) {
  throw EConvertError(u"Format '" + String(pattern) + u"' invalid or incompatible with argument");
}

[[noreturn]] void NoArgument(StringView pattern) {
  throw EConvertError(u"No argument for format '" + String(pattern) + u"'");
}

// Digits and decimal exponent of v rounded to `precision` significant digits: v = 0.d1d2... * 10^exp10
// is not used; instead v = d1.d2d3... * 10^exp.
void SignificantDigits(double v, int precision, std::string& digits, int& exp) {
  char buf[64];
  // Scientific notation counts only the digits after the point, hence precision - 1. 1234.5 at
  // precision 3 gives "1.23e+03", so digits is "123" and exp is 3. Callers keep precision within 1
  // to 18 and pass a finite, non-negative v, which buf holds with room to spare.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  exp = std::atoi(s.c_str() + e + 1);
  digits.clear();
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
}

String Special(double v) {
  if (std::isnan(v)) return u"NAN";
  return v < 0 ? u"-INF" : u"INF";
}

String InsertThousands(const String& fixed) {
  auto dot = fixed.find(u'.');
  std::size_t intEnd = dot == String::npos ? fixed.size() : dot;
  std::size_t intStart = (!fixed.empty() && fixed[0] == u'-') ? 1 : 0;
  String out = fixed.substr(0, intStart);
  for (std::size_t i = intStart; i < intEnd; ++i) {
    // A separator goes in wherever a multiple of three integer digits remains, except before the
    // first digit: "-1234567.50" becomes "-1,234,567.50". The sign lies before intStart and so is
    // not counted.
    if (i > intStart && (intEnd - i) % 3 == 0) out += FormatSettings().ThousandSeparator;
    out += fixed[i];
  }
  out += fixed.substr(intEnd);
  return out;
}

String Scientific(double v, int precision) {
  // Delphi's %e: d.ddd...E+ddd with `precision` significant digits and at least 3 exponent digits.
  if (!std::isfinite(v)) return Special(v);
  // A precision out of range falls back to 15 instead of being clamped to the nearest limit.
  // 12345.678 at precision 4 gives "1.235E+004".
  if (precision < 1 || precision > 18) precision = 15;
  std::string digits;
  int exp = 0;
  SignificantDigits(std::fabs(v), precision, digits, exp);
  String out;
  if (std::signbit(v) && v != 0) out += u'-';
  out += static_cast<char16_t>(digits[0]);
  if (digits.size() > 1) {
    out += u'.';
    for (std::size_t i = 1; i < digits.size(); ++i) out += static_cast<char16_t>(digits[i]);
  }
  out += exp < 0 ? u"E-" : u"E+";
  String e = IntToStr(std::abs(exp));
  while (e.size() < 3) e.insert(0, 1, u'0');
  return out + e;
}

}  // namespace

// Text and pointers yield 0 here; Format checks the kind first, so they raise there instead of
// printing as zero.
double FormatArg::AsFloat() const {
  switch (FKind) {
    case Kind::Float: return d_;
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    default: return 0;
  }
}

const TFormatSettings& FormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

String FloatToStrFixed(double v, int decimals) {
  if (!std::isfinite(v)) return Special(v);
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // The longest result is 309 integer digits, a sign, a point and 18 decimals, 329 characters in
  // all.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  String out(buf, r.ptr);
  // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals is "0.00", not
  // "-0.00".
  if (out.size() > 1 && out[0] == u'-' && out.find_first_not_of(u"-0.") == String::npos) out.erase(0, 1);
  return out;
}

String FloatToStr(double v, int precision) {
  if (!std::isfinite(v)) return Special(v);
  if (precision < 1 || precision > 18) precision = 15;
  if (v == 0) return u"0";
  std::string digits;
  int exp = 0;
  SignificantDigits(std::fabs(v), precision, digits, exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  String out;
  if (v < 0) out += u'-';
  // With precision 15, 1e20 has exponent 20 and prints as "1E20", while 0.00001 has exponent -5
  // and prints as "1E-5". The exponent gets no plus sign or padding here, unlike in Scientific.
  if (exp < -4 || exp >= precision) {
    out += static_cast<char16_t>(digits[0]);
    if (digits.size() > 1) {
      out += u'.';
      for (std::size_t i = 1; i < digits.size(); ++i) out += static_cast<char16_t>(digits[i]);
    }
    out += u'E';
    out += IntToStr(exp);
    return out;
  }
  if (exp < 0) {
    out += u"0.";
    // For 0.00123, digits is "123" and exp is -3, so two zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), u'0');
    for (char c : digits) out += static_cast<char16_t>(c);
    return out;
  }
  // Dropped trailing zeros are put back up to the units place: 1200 arrives as "12" with exp 3 and
  // gains two zeros.
  for (int i = 0; i <= exp; ++i)
    out += i < static_cast<int>(digits.size()) ? static_cast<char16_t>(digits[static_cast<std::size_t>(i)]) : u'0';
  if (static_cast<int>(digits.size()) > exp + 1) {
    out += u'.';
    for (std::size_t i = static_cast<std::size_t>(exp) + 1; i < digits.size(); ++i) out += static_cast<char16_t>(digits[i]);
  }
  return out;
}

bool TryStrToFloat(StringView s, double& out) noexcept {
  // Read in place: a value checked on every Set Variable must not cost a copy.
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  const StringView t = s.substr(b, e - b);
  if (t.empty()) return false;
  if (SameText(t, u"NAN")) return out = std::nan(""), true;
  if (SameText(t, u"INF") || SameText(t, u"+INF")) return out = HUGE_VAL, true;
  if (SameText(t, u"-INF")) return out = -HUGE_VAL, true;
  char small[64];
  std::string large;
  char* narrow = small;
  if (t.size() > sizeof small) {
    large.resize(t.size());
    narrow = large.data();
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Checked before narrowing, since a cast alone would keep the low byte and read U+0131 as the
    // digit 1.
    if (t[i] > 0x7F) return false;
    narrow[i] = static_cast<char>(t[i]);
  }
  const char* p = narrow;
  const char* end = narrow + t.size();
  if (*p == '+') ++p;  // from_chars takes no leading plus
  if (p == end) return false;
  double v;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  // Trailing text such as "1.5x" fails on the pointer, and a value beyond double's range such as
  // "1E999" on the error code. out is still untouched at this point.
  if (r.ec != std::errc() || r.ptr != end) return false;
  out = v;
  return true;
}

double StrToFloat(StringView s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError(u"'" + MessageValue(s) + u"' is not a valid floating point value");
  return v;
}

double StrToFloatDef(StringView s, double def) noexcept {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

String Format(StringView pattern, std::initializer_list<FormatArg> args) {
  String out;
  out.reserve(pattern.size() + 16 * args.size());
  const FormatArg* argv = args.begin();
  const std::size_t argc = args.size();
  std::size_t next = 0;
  const std::size_t n = pattern.size();

  // Hands out arguments in order. Widths and precisions given as "*" draw from the same sequence
  // as values, so "%*.*f" takes width, precision and then the number.
  auto takeArg = [&]() -> const FormatArg& {
    if (next >= argc) NoArgument(pattern);
    return argv[next++];
  };
  auto readNumber = [&](std::size_t& i, int& value) -> bool {
    if (i < n && pattern[i] == u'*') {
      const FormatArg& a = takeArg();
      if (a.kind() != FormatArg::Kind::Int && a.kind() != FormatArg::Kind::UInt) InvalidFormat(pattern);
      value = static_cast<int>(a.AsInt());
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < n && pattern[i] >= u'0' && pattern[i] <= u'9') {
      // Further digits are skipped once value reaches 100000, which keeps a long run of digits
      // from overflowing int.
      if (value < 100000) value = value * 10 + (pattern[i] - u'0');
      ++i;
      any = true;
    }
    return any;
  };

  for (std::size_t i = 0; i < n;) {
    char16_t c = pattern[i];
    if (c != u'%') {
      std::size_t j = pattern.find(u'%', i);
      if (j == StringView::npos) j = n;
      out.append(pattern.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i < n && pattern[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // [index ":"]
    std::size_t save = i;
    int num = 0;
    // A number is an index only if a colon follows; otherwise i goes back and the digits are read
    // again as the width. "*" is kept out because reading it would use up an argument that going
    // back does not return. After "%1:s" the next plain specifier takes argument 2.
    if (i < n && pattern[i] != u'*' && readNumber(i, num) && i < n && pattern[i] == u':') {
      if (num < 0) InvalidFormat(pattern);
      next = static_cast<std::size_t>(num);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < n && pattern[i] == u'-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(i, width);
    // Only a "*" argument can be negative here; it means left-aligned, as "-" does.
    if (width < 0) {
      left = true;
      width = -width;
    }
    int precision = -1;
    if (i < n && pattern[i] == u'.') {
      ++i;
      // A bare point means precision 0, whereas -1 stands for no precision and selects each type's
      // default.
      if (!readNumber(i, precision)) precision = 0;
    }
    if (i >= n) InvalidFormat(pattern);
    char16_t type = AsciiLower(pattern[i++]);
    const FormatArg& a = takeArg();
    String item;
    const bool isInt = a.kind() == FormatArg::Kind::Int || a.kind() == FormatArg::Kind::UInt;
    const bool isNum = isInt || a.kind() == FormatArg::Kind::Float;
    switch (type) {
      case u'd':
      case u'u': {
        if (!isInt) InvalidFormat(pattern);
        bool neg = false;
        String digits;
        if (type == u'd' && a.kind() == FormatArg::Kind::Int) {
          std::int64_t v = a.AsInt();
          neg = v < 0;
          // Negating in unsigned arithmetic keeps the lowest 64-bit value from overflowing.
          digits = UIntToStr(neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
        } else if (type == u'u' && a.kind() == FormatArg::Kind::Int && a.AsInt() < 0) {
          digits = UIntToStr(static_cast<std::uint32_t>(a.AsInt()));  // 32-bit wrap as the platform does
        } else {
          digits = UIntToStr(a.AsUInt());
        }
        // For integers, precision is a minimum digit count. The sign is added afterwards, so
        // "%.3d" turns -5 into "-005".
        if (precision > static_cast<int>(digits.size())) digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), u'0');
        item = neg ? u"-" + digits : digits;
        break;
      }
      case u'x': {
        if (!isInt) InvalidFormat(pattern);
        std::uint64_t v = a.AsUInt();
        // Negative values that fit 32 bits are cut to 32 bits, so -1 gives eight hex digits rather
        // than sixteen; lower ones keep all 64 bits.
        if (a.kind() == FormatArg::Kind::Int && a.AsInt() < 0 && a.AsInt() >= INT32_MIN) v = static_cast<std::uint32_t>(a.AsInt());
        item = IntToHex(v, precision < 0 ? 0 : precision);
        break;
      }
      case u'p':
        if (a.kind() != FormatArg::Kind::Pointer) InvalidFormat(pattern);
        item = IntToHex(a.AsUInt(), 16);
        break;
      case u'f':
        if (!isNum) InvalidFormat(pattern);
        item = FloatToStrFixed(a.AsFloat(), precision < 0 ? 2 : precision);
        break;
      case u'n':
      case u'm':
        if (!isNum) InvalidFormat(pattern);
        item = std::isfinite(a.AsFloat()) ? InsertThousands(FloatToStrFixed(a.AsFloat(), precision < 0 ? 2 : precision))
                                          : Special(a.AsFloat());
        break;
      case u'e':
        if (!isNum) InvalidFormat(pattern);
        item = Scientific(a.AsFloat(), precision < 0 ? 15 : precision);
        break;
      case u'g':
        if (!isNum) InvalidFormat(pattern);
        item = FloatToStr(a.AsFloat(), precision < 0 ? 15 : precision);
        break;
      case u's':
        if (a.kind() == FormatArg::Kind::Text) {
          StringView t = a.AsText();
          // For text, precision is a maximum length in UTF-16 units: "%.3s" cuts "abcdef" to
          // "abc". Numbers passed to "%s" ignore it.
          if (precision >= 0 && static_cast<std::size_t>(precision) < t.size()) t = t.substr(0, static_cast<std::size_t>(precision));
          item = String(t);
        } else if (isInt) {
          item = a.kind() == FormatArg::Kind::Int ? IntToStr(a.AsInt()) : UIntToStr(a.AsUInt());
        } else if (a.kind() == FormatArg::Kind::Float) {
          item = FloatToStr(a.AsFloat());
        } else {
          InvalidFormat(pattern);
        }
        break;
      default:
        InvalidFormat(pattern);
    }
    // Width is only a minimum, so a longer item is kept whole.
    if (static_cast<int>(item.size()) < width) {
      std::size_t pad = static_cast<std::size_t>(width) - item.size();
      if (left) item.append(pad, u' ');
      else item.insert(0, pad, u' ');
    }
    out += item;
  }
  return out;
}

}  // namespace taskelo
