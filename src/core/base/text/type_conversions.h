// Booleans and characters to and from their text forms; locale-independent.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

String BooleanToString(bool value);  // "True" / "False"
String BooleanToText(bool value);    // "True" / "False"
// True exactly for "TRUE" in any ASCII letter case.
bool StringToBoolean(StringView text);
String BooleanToPlusMinus(bool value);  // "+" / "-"
// Upper-case hexadecimal code of c, at least two digits.
String CharToHex(char16_t c);
// The character whose code the two hexadecimal digits give. Raises EConvertError
// "Bad format of HexStr : <text>" unless the text has two characters, and the integer
// conversion error for a non-hexadecimal digit.
char16_t HexToChar(StringView hex);

}  // namespace taskelo
