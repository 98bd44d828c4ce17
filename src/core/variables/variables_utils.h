// Typing of default values given as text.
#pragma once

#include "core/base/variant.h"

namespace taskelo {

// The typed value of a default text: a 32-bit decimal integer gives an Integer, another number
// a Double (a whole number beyond the 32-bit range included), "true"/"false" in any case a
// Boolean. Texts starting with "0x", "x" or "$" stay text (they name hexadecimal values or
// other things, never numbers here); anything else stays as it was, and Empty or Null become
// the empty text.
Variant CreateDefaultValue(const Variant& value);

}  // namespace taskelo
