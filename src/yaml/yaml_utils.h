// Small shared services of the YAML library: character classes, JSON escaping, indentation
// strings, ISO 8601 date-time text, and the fixed culture-independent number text.
#pragma once

#include <cstdint>

#include "core/base/date_time.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

namespace taskelo {

class TYAMLStreamWriter;

// Single table lookups over UTF-16 code units; only ASCII carries classes.
class TCharClassHelper {
 public:
  static bool IsWhitespace(char16_t c) noexcept { return Has(c, 1); }
  static bool IsDigit(char16_t c) noexcept { return Has(c, 2); }
  static bool IsHexDigit(char16_t c) noexcept { return Has(c, 4); }
  static bool IsAlpha(char16_t c) noexcept { return Has(c, 8); }
  static bool IsAlphaNumeric(char16_t c) noexcept { return Has(c, 16); }
  static bool IsLineBreak(char16_t c) noexcept { return Has(c, 32); }
  static bool IsIdentifierChar(char16_t c) noexcept { return Has(c, 64); }
  static bool IsOctalDigit(char16_t c) noexcept { return Has(c, 128); }
  static bool IsBinaryDigit(char16_t c) noexcept { return Has(c, 256); }
  static bool IsDigitOrUnderscore(char16_t c) noexcept { return Has(c, 2) || c == u'_'; }

 private:
  static bool Has(char16_t c, std::uint16_t flag) noexcept { return (Table()[c] & flag) != 0; }
  static const std::uint16_t* Table() noexcept;
};

struct TYAMLCharUtils {
  static bool IsAlpha(char16_t c) noexcept;
  static bool IsAlphaNumeric(char16_t c) noexcept;
  static bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }
  static bool IsDigitOrUnderScore(char16_t c) noexcept { return IsDigit(c) || c == u'_'; }
  static bool IsHexidecimal(char16_t c) noexcept {
    return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
  }
  static String EscapeStringForJSON(StringView value);
  static void EscapeStringForJSON(StringView value, String& builder);
  static void EscapeStringForJSONToWriter(StringView value, TYAMLStreamWriter& writer);
  // Indentation widths up to 32 come from a shared table.
  static String SpaceStr(int count);
  static String StringOfChar(char16_t c, int count);
};

struct TYAMLDateUtils {
  static String LocalDateToISO8601Str(TDateTime date);
  static String UTCDateToISO8601Str(TDateTime date);
  static TDateTime ISO8601StrToLocalDateTime(const String& value);
  static TDateTime ISO8601StrToUTCDateTime(const String& value);
};

struct TStringBuilderHelper {
  static void Reset(String& builder) noexcept { builder.clear(); }
};

// The library's one number text form: "." decimal separator, no thousands separator.
String YAMLFloatToStr(double value);        // general form, 15 significant digits
// The writers' float text: the general form, with ".0" added when it would read as an integer.
String YAMLFloatOutputText(double value);
String YAMLCurrencyToStr(Currency value);   // up to four decimals
bool YAMLTryStrToFloat(StringView text, double& value) noexcept;
bool YAMLTryStrToCurrency(StringView text, Currency& value) noexcept;
// The platform's 64-bit integer text conversion, signed or unsigned.
bool YAMLTryStrToInt64(StringView text, std::int64_t& value) noexcept;
bool YAMLTryStrToUInt64(StringView text, std::uint64_t& value) noexcept;
// Raises EConvertError "'%s' is not a valid integer value".
[[noreturn]] void YAMLRaiseInvalidInteger(StringView text);

}  // namespace taskelo
