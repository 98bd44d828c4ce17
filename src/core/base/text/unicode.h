// Code-page numbers and their descriptive names ("ANSI - Latin I" for 1252). The names come from
// the library's own table of the code pages the system knows, so they are the same on every
// machine and need no operating-system call.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

class TUnicodeUtils {
 public:
  // The descriptive name of the code page, or "unknown".
  static String CodePageToString(unsigned codePage);
  // The code page whose descriptive name is name (ignoring ASCII case).
  static bool TryStringToCodePage(StringView name, unsigned& codePage);
};

}  // namespace taskelo
