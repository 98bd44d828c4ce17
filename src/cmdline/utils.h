// Small helpers of the command-line library: splitting and wrapping text for usage output, the
// console width, and the program's own name and arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/strings.h"

namespace taskelo {

class TStringUtils {
 public:
  // The pieces of the text between occurrences of the separator, in order, empty pieces left
  // out. An empty separator gives the whole text as one piece (when it is not empty).
  static std::vector<String> Split(StringView theString, StringView separator);
};

// Inserts CR LF so that no line grows past maxCol characters where it can be avoided: a line
// breaks after the last of breakChars that keeps it within maxCol (or, for a longer run without
// one, after the first that follows). Line breaks already in the text start new lines.
String WrapText(StringView text, StringView breakChars, std::int64_t maxCol);

// The width in columns of the terminal on standard output; 2147483647 when it is not a terminal.
std::int64_t GetConsoleWidth();

// The running executable's file name without folder and extension, lower-cased (ASCII).
String GetProgramName();
// The program's own arguments, without the program path (read from /proc/self/cmdline).
std::vector<String> GetProgramArguments();

}  // namespace taskelo
