// RunProcess: runs a program once, optionally waits for it, and collects its output through a
// temporary file. The script function that runs a program uses it.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

class TEvent;
class TStringList;

// The command line is the executable and the parameters after one blank; the executable is put
// in double quotes when it holds a blank and no quote character. Waiting, output (standard
// output and error together) replaces output's lines; a signalled terminateEvent kills the
// program, which then yields 999 and the single line "Process Terminated!". Without waiting
// the result is 0. A program that cannot be started yields the system's error code and, with
// an output list, the line "Failed to execute program. Error : <message>".
std::uint32_t RunProcess(const String& executable, const String& parameters, bool hideWindow, bool wait,
                         const String& startFolder, TStringList* output, TEvent* terminateEvent);

// The command line RunProcess runs.
String RunProcessCommandLine(const String& executable, const String& parameters);

}  // namespace taskelo
