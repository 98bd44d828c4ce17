// Natural ordering of texts with embedded numbers ("file2" before "file10"), as file lists sort.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// Compares run by run, a run being a maximal sequence of the digits 0-9 or of other characters.
// Digit runs compare by value, and on equal value the one with more leading zeros sorts first;
// a digit run sorts before a non-digit run; non-digit runs compare ordinally with ASCII letters
// folded to upper case. A text whose runs end first sorts last. The text ends at its first NUL.
// Only the sign of the result is significant.
int XPSortCompareStrings(StringView first, StringView second) noexcept;

}  // namespace taskelo
