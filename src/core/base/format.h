// Delphi-style Format and the one culture-independent text form of numbers.
//
// Format("%s has %d items", {name, count}): the specifier grammar is
// "%" [index ":"] ["-"] [width] ["." precision] type, with type one of d u x e f g n m p s,
// "*" for a width or precision taken from the arguments and "%%" for a percent sign.
// Numbers never follow the process locale: the decimal separator is always ".".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "core/base/strings.h"

namespace taskelo {

// One argument of Format: an integer, a float, a text or a pointer.
class FormatArg {
 public:
  enum class Kind { Int, UInt, Float, Text, Pointer };

  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                             !std::is_same_v<T, bool> && !std::is_same_v<T, char>,
                                         int> = 0>
  FormatArg(T v) : FKind(Kind::Int), i_(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                             !std::is_same_v<T, bool> && !std::is_same_v<T, char16_t>,
                                         int> = 0>
  FormatArg(T v) : FKind(Kind::UInt), u_(v) {}
  FormatArg(bool) = delete;  // say what the text of a Boolean is at the call site
  FormatArg(double v) : FKind(Kind::Float), d_(v) {}
  FormatArg(float v) : FKind(Kind::Float), d_(v) {}
  FormatArg(char16_t c) : FKind(Kind::Text), FCh(c), FIsChar(true) {}
  FormatArg(StringView s) : FKind(Kind::Text), s_(s) {}
  FormatArg(const String& s) : FKind(Kind::Text), s_(s) {}
  FormatArg(const char16_t* s) : FKind(Kind::Text), s_(s ? StringView(s) : StringView()) {}
  FormatArg(const char*) = delete;  // narrow text: convert with FromUTF8 or FromASCII first
  FormatArg(const void* p) : FKind(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(p)) {}

  Kind kind() const { return FKind; }
  std::int64_t AsInt() const { return FKind == Kind::UInt ? static_cast<std::int64_t>(u_) : i_; }
  std::uint64_t AsUInt() const { return FKind == Kind::Int ? static_cast<std::uint64_t>(i_) : u_; }
  double AsFloat() const;
  StringView AsText() const { return FIsChar ? StringView(&FCh, 1) : s_; }

 private:
  Kind FKind;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  StringView s_;  // a FormatArg lives only for the duration of the Format call
  char16_t FCh = 0;
  bool FIsChar = false;
};

// Raises EConvertError "Format '%s' invalid or incompatible with argument" or
// "No argument for format '%s'" for a bad pattern.
String Format(StringView pattern, std::initializer_list<FormatArg> args);

// Floating-point text in the general form: at most `precision` significant digits, trailing
// zeros dropped, scientific ("1E20", "1.5E-7") when the exponent is below -4 or reaches the
// precision; "NAN", "INF", "-INF" for the special values.
String FloatToStr(double v, int precision = 15);
// Fixed notation with `decimals` digits after the point.
String FloatToStrFixed(double v, int decimals);
// Parses an optional sign, digits, "." fraction and exponent; "NAN", "INF", "+INF", "-INF"
// (any case). Surrounding blanks are ignored. Never consults the locale.
bool TryStrToFloat(StringView s, double& out) noexcept;
double StrToFloat(StringView s);  // raises EConvertError "'%s' is not a valid floating point value"
double StrToFloatDef(StringView s, double def) noexcept;

// The library's fixed format settings: every conversion between numbers or dates and text
// reads these, so output never depends on the machine's locale.
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'-';
  char16_t TimeSeparator = u':';
  String ShortDateFormat = u"yyyy-mm-dd";
  String LongDateFormat = u"yyyy-mm-dd";
  String ShortTimeFormat = u"hh:nn";
  String LongTimeFormat = u"hh:nn:ss";
  String TimeAMString = u"AM";
  String TimePMString = u"PM";
};
const TFormatSettings& FormatSettings();

}  // namespace taskelo
