// Text: the UTF-16 String every unit uses, the UTF-8 edge helpers, the two case rules and the
// handful of run-time-library routines (trim, copy, integer text) that the rest builds on.
//
// Positions passed to the Delphi-style routines (Pos, Copy) count from 1, as the system's own
// callers do; everything else is 0-based like the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taskelo {

using String = std::u16string;
using StringView = std::u16string_view;

// --- UTF-8 edges (file names, libraries taking UTF-8, console output) ---
// Malformed input never throws: bad UTF-8 bytes decode to U+FFFD, lone surrogates encode to
// U+FFFD, so a round trip of valid text is exact and invalid text degrades visibly.
std::string ToUTF8(StringView s);
// Appends s to out as UTF-8, as ToUTF8 writes it, into out's own storage (no string of its own).
void AppendUTF8(std::string& out, StringView s);
// Appends a character to out as UTF-16: one unit, or a surrogate pair above U+FFFF.
void AppendUTF16(String& out, char32_t cp);
// A pair of encoded surrogates (CESU-8, Java's modified UTF-8) decodes to the character it
// encodes; a lone one, like any malformed sequence, to U+FFFD.
String FromUTF8(std::string_view s);
// Whether s is well-formed UTF-8 (no malformed, overlong or surrogate sequence, nothing beyond
// U+10FFFF): the bytes ToUTF8 writes, which FromUTF8 reads back without a replacement.
bool IsWellFormedUTF8(std::string_view s) noexcept;
// Narrow ASCII literal to String, for building messages from char literals.
String FromASCII(std::string_view s);

// --- Case rules ---
// ASCII folding: only A-Z and a-z change. Used for keys, names and identifiers.
String LowerCase(StringView s);
String UpperCase(StringView s);
// Inline: names are folded one unit at a time on hot paths (the text reader, look-ups).
inline char16_t AsciiLower(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline char16_t AsciiUpper(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
// Unicode simple case mapping that keeps the UTF-16 length (a character whose mapping would
// change the length is left as it is), so positions found in mapped text hold in the original.
String AnsiLowerCase(StringView s);
String AnsiUpperCase(StringView s);
char32_t UnicodeUpper(char32_t c) noexcept;
char32_t UnicodeLower(char32_t c) noexcept;

// Ordinal comparisons; the *Text forms fold ASCII case only.
int CompareStr(StringView a, StringView b) noexcept;
int CompareText(StringView a, StringView b) noexcept;
bool SameText(StringView a, StringView b) noexcept;
bool SameStr(StringView a, StringView b) noexcept;
// Comparison folding the full Unicode case mapping (the platform's "Ansi" comparisons).
int AnsiCompareText(StringView a, StringView b);
bool AnsiSameText(StringView a, StringView b);

// Hash and equality functors for unordered containers keyed case-insensitively (ASCII).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(StringView s) const noexcept;
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(StringView a, StringView b) const noexcept { return SameText(a, b); }
};
struct TextLess {
  using is_transparent = void;
  bool operator()(StringView a, StringView b) const noexcept { return CompareText(a, b) < 0; }
};

// --- Run-time-library basics ---
String Trim(StringView s);       // drops characters <= ' ' at both ends
String TrimLeft(StringView s);
String TrimRight(StringView s);
// 1-based position of sub in s from offset (1-based), 0 when absent or sub is empty.
std::size_t Pos(StringView sub, StringView s, std::size_t offset = 1) noexcept;
// Delphi Copy: index is 1-based, clipped to the string; a count past the end is clipped.
String Copy(StringView s, std::ptrdiff_t index, std::ptrdiff_t count);
bool StartsText(StringView prefix, StringView s) noexcept;
bool EndsText(StringView suffix, StringView s) noexcept;
bool StartsStr(StringView prefix, StringView s) noexcept;
bool EndsStr(StringView suffix, StringView s) noexcept;
bool ContainsText(StringView s, StringView sub) noexcept;
String StringOfChar(char16_t c, std::size_t count);
// Replaces every occurrence (ordinal) of from by to.
String ReplaceAll(StringView s, StringView from, StringView to);
String QuotedStr(StringView s, char16_t quote = u'\'');
// A value as a message quotes it: whole when it has at most kMessageValueLimit characters, else
// its first kMessageValueLimit, "..." and its length ("abc... (1000000 characters)"), so that a
// huge bad value never makes a huge line. Every message that quotes a value it refused uses it.
inline constexpr std::size_t kMessageValueLimit = 200;
String MessageValue(StringView value);

String IntToStr(std::int64_t v);
String UIntToStr(std::uint64_t v);
String IntToHex(std::uint64_t v, int digits);  // upper-case, at least digits wide
// Integer text: optional sign, decimal digits or "$"/"0x" hexadecimal; surrounding blanks
// are not allowed (as the platform's conversion). Out-of-range values fail.
bool TryStrToInt(StringView s, int& out) noexcept;
bool TryStrToInt64(StringView s, std::int64_t& out) noexcept;
int StrToInt(StringView s);  // raises EConvertError "'%s' is not a valid integer value"
std::int64_t StrToInt64(StringView s);
int StrToIntDef(StringView s, int def) noexcept;
std::int64_t StrToInt64Def(StringView s, std::int64_t def) noexcept;

// Surrogate helpers.
inline bool IsHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

inline const String& EmptyStr() {
  static const String empty;
  return empty;
}

}  // namespace taskelo
