/*
 * Converts booleans and single characters to fixed text forms and back, with no state.
 */
#include "core/base/text/type_conversions.h"

#include "core/base/exceptions.h"

namespace taskelo {

String BooleanToString(bool value) { return value ? u"True" : u"False"; }

String BooleanToText(bool value) { return BooleanToString(value); }

bool StringToBoolean(StringView text) { return UpperCase(text) == u"TRUE"; }

String BooleanToPlusMinus(bool value) { return value ? u"+" : u"-"; }

String CharToHex(char16_t c) { return IntToHex(c, 2); }

// The "$" prefix makes StrToInt read hexadecimal: "41" gives "A". CharToHex output for codes above
// FF is too long here.
char16_t HexToChar(StringView hex) {
  if (hex.size() != 2) throw EConvertError(u"Bad format of HexStr : " + String(hex));
  return static_cast<char16_t>(StrToInt(u"$" + String(hex)));
}

}  // namespace taskelo
