#include "core/base/secrets/secret_forms.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace taskelo {

namespace {

// Unicode's unconditional special casing (SpecialCasing.txt): each character whose upper case is
// more than one character, with that upper case. All lie in the BMP. Sorted by character.
struct TSpecialUpper {
  char16_t From;
  char16_t To[3];
};
constexpr TSpecialUpper cSpecialUpper[] = {
    {0x00DF, {0x0053, 0x0053}}, {0x0149, {0x02BC, 0x004E}}, {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}}, {0x1E97, {0x0054, 0x0308}}, {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}}, {0x1E9A, {0x0041, 0x02BE}}, {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399}}, {0x1F81, {0x1F09, 0x0399}}, {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}}, {0x1F84, {0x1F0C, 0x0399}}, {0x1F85, {0x1F0D, 0x0399}},
    {0x1F86, {0x1F0E, 0x0399}}, {0x1F87, {0x1F0F, 0x0399}}, {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}}, {0x1F8A, {0x1F0A, 0x0399}}, {0x1F8B, {0x1F0B, 0x0399}},
    {0x1F8C, {0x1F0C, 0x0399}}, {0x1F8D, {0x1F0D, 0x0399}}, {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}}, {0x1F90, {0x1F28, 0x0399}}, {0x1F91, {0x1F29, 0x0399}},
    {0x1F92, {0x1F2A, 0x0399}}, {0x1F93, {0x1F2B, 0x0399}}, {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}}, {0x1F96, {0x1F2E, 0x0399}}, {0x1F97, {0x1F2F, 0x0399}},
    {0x1F98, {0x1F28, 0x0399}}, {0x1F99, {0x1F29, 0x0399}}, {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}}, {0x1F9C, {0x1F2C, 0x0399}}, {0x1F9D, {0x1F2D, 0x0399}},
    {0x1F9E, {0x1F2E, 0x0399}}, {0x1F9F, {0x1F2F, 0x0399}}, {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}}, {0x1FA2, {0x1F6A, 0x0399}}, {0x1FA3, {0x1F6B, 0x0399}},
    {0x1FA4, {0x1F6C, 0x0399}}, {0x1FA5, {0x1F6D, 0x0399}}, {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}}, {0x1FA8, {0x1F68, 0x0399}}, {0x1FA9, {0x1F69, 0x0399}},
    {0x1FAA, {0x1F6A, 0x0399}}, {0x1FAB, {0x1F6B, 0x0399}}, {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}}, {0x1FAE, {0x1F6E, 0x0399}}, {0x1FAF, {0x1F6F, 0x0399}},
    {0x1FB2, {0x1FBA, 0x0399}}, {0x1FB3, {0x0391, 0x0399}}, {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}}, {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}}, {0x1FC3, {0x0397, 0x0399}}, {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}}, {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}}, {0x1FE6, {0x03A5, 0x0342}}, {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}}, {0x1FF3, {0x03A9, 0x0399}}, {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}}, {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}}, {0xFB01, {0x0046, 0x0049}}, {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}}, {0xFB13, {0x0544, 0x0546}}, {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}}, {0xFB16, {0x054E, 0x0546}}, {0xFB17, {0x0544, 0x053D}},
};

// The characters Python's repr escapes beyond ASCII's controls: the assigned ones its
// isprintable() refuses (controls, format characters, separators other than the space,
// surrogates and private use).
struct TRange {
  char32_t First, Last;
};
constexpr TRange cNotPrintable[] = {
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

bool Printable(char32_t c) {
  const auto* range = std::lower_bound(std::begin(cNotPrintable), std::end(cNotPrintable), c,
                                       [](const TRange& r, char32_t v) { return r.Last < v; });
  return range == std::end(cNotPrintable) || c < range->First;
}

// The characters of a UTF-16 text; a lone surrogate stands for itself.
template <typename F>
void ForEachCharacter(StringView text, F&& each) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    each(c);
  }
}

void AppendHex(String& out, std::uint32_t value, int digits) {
  static constexpr char16_t cDigits[] = u"0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += cDigits[(value >> shift) & 0xF];
}

// The quote Python's repr puts around a text: a double quote when the text holds a single quote
// and no double quote, else a single quote (escaped inside).
template <typename Units>
char16_t PythonQuote(const Units& text) {
  bool single = false, dbl = false;
  for (auto c : text) {
    single = single || c == '\'';
    dbl = dbl || c == '"';
  }
  return single && !dbl ? u'"' : u'\'';
}

// A character of a quoted Python or JSON text when it has a short escape.
bool AppendShortEscape(String& out, char32_t c) {
  switch (c) {
    case u'\\': out += u"\\\\"; return true;
    case u'\t': out += u"\\t"; return true;
    case u'\n': out += u"\\n"; return true;
    case u'\r': out += u"\\r"; return true;
    default: return false;
  }
}

// What Python's repr (or, with ascii set, its ascii()) writes between the quotes of a str.
String PythonRepr(StringView text, bool ascii) {
  const char16_t quote = PythonQuote(text);
  String out;
  ForEachCharacter(text, [&](char32_t c) {
    if (c == quote) {
      out += u'\\';
      out += quote;
    } else if (AppendShortEscape(out, c)) {
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char16_t>(c);
    } else if (c >= 0x80 && !ascii && Printable(c)) {
      AppendUTF16(out, c);
    } else if (c <= 0xFF) {
      out += u"\\x";
      AppendHex(out, c, 2);
    } else if (c <= 0xFFFF) {
      out += u"\\u";
      AppendHex(out, c, 4);
    } else {
      out += u"\\U";
      AppendHex(out, c, 8);
    }
  });
  return out;
}

// What Python's repr writes between the quotes of the text's UTF-8 bytes (str.encode()).
String PythonBytesRepr(const std::string& bytes) {
  const char16_t quote = PythonQuote(bytes);
  String out;
  for (unsigned char b : bytes) {
    if (b == quote) {
      out += u'\\';
      out += quote;
    } else if (AppendShortEscape(out, b)) {
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char16_t>(b);
    } else {
      out += u"\\x";
      AppendHex(out, b, 2);
    }
  }
  return out;
}

// JSON's string body; with ascii set every character beyond ASCII is a \u escape (Python's
// json.dumps by default), else it stays (JavaScript's JSON.stringify).
String Json(StringView text, bool ascii) {
  String out;
  for (char16_t c : text) {
    if (c == u'"') {
      out += u"\\\"";
    } else if (AppendShortEscape(out, c)) {
    } else if (c == u'\b') {
      out += u"\\b";
    } else if (c == u'\f') {
      out += u"\\f";
    } else if (c < 0x20 || (ascii && c >= 0x7F)) {
      out += u"\\u";
      AppendHex(out, c, 4);
    } else {
      out += c;
    }
  }
  return out;
}

// Percent-encoded UTF-8: letters, digits and the signs kept stay; a space is "+" when plus is set.
String Percent(const std::string& bytes, std::string_view kept, bool plus) {
  static constexpr char16_t cDigits[] = u"0123456789ABCDEF";
  String out;
  for (unsigned char b : bytes) {
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (alnum || (b < 0x80 && b != 0 && kept.find(static_cast<char>(b)) != std::string_view::npos)) {
      out += static_cast<char16_t>(b);
    } else if (plus && b == ' ') {
      out += u'+';
    } else {
      out += u'%';
      out += cDigits[b >> 4];
      out += cDigits[b & 0xF];
    }
  }
  return out;
}

// The signs each percent-encoder keeps, and whether it writes a space as "+".
struct TPercentStyle {
  std::string_view Kept;
  bool Plus;
};
constexpr TPercentStyle cPercentStyles[] = {
    {"-_.~", false},                   // RFC 3986 unreserved: curl's escape, Python's quote(safe="")
    {"-_.~/", false},                  // Python's quote
    {"-_.~", true},                    // Python's quote_plus and urlencode
    {"-_.!~*'()", false},              // encodeURIComponent
    {"-_.!~*'();/?:@&=+$,#", false},  // encodeURI
    {"-_.*", true},                    // form encoding: URLSearchParams
};

}  // namespace

String FullUpperCase(StringView text) {
  String out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](char32_t c) {
    const auto* special =
        std::lower_bound(std::begin(cSpecialUpper), std::end(cSpecialUpper), c,
                         [](const TSpecialUpper& s, char32_t v) { return s.From < v; });
    if (special != std::end(cSpecialUpper) && special->From == c) {
      for (char16_t u : special->To)
        if (u) out += u;
    } else {
      AppendUTF16(out, UnicodeUpper(c));
    }
  });
  return out;
}

String FullLowerCase(StringView text) {
  String out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](char32_t c) {
    if (c == 0x0130)
      out += u"i\u0307";  // the only character whose lower case is two
    else
      AppendUTF16(out, UnicodeLower(c));
  });
  return out;
}

std::vector<String> SecretForms(StringView text) {
  std::vector<String> forms{String(text)};
  const auto add = [&forms](String form) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  };
  const String cased[] = {String(text), FullUpperCase(text), FullLowerCase(text)};
  for (const String& c : cased) {
    add(c);
    add(PythonRepr(c, false));
    add(PythonRepr(c, true));
    const std::string bytes = ToUTF8(c);
    add(PythonBytesRepr(bytes));
    add(Json(c, false));
    add(Json(c, true));
    for (const TPercentStyle& style : cPercentStyles) add(Percent(bytes, style.Kept, style.Plus));
  }
  return forms;
}

}  // namespace taskelo
