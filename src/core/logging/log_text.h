// Small text rules shared by the run log's readers and exports.
#pragma once

#include <vector>

#include "core/base/strings.h"

namespace taskelo {

// A message's lines: CR, LF or CR LF end a line; a trailing break gives a last empty line; an
// empty text gives one empty line.
std::vector<String> SplitLogLines(const String& text);
// The export's name of an action status ordinal ("Running", "Skipped", "Error", "Error
// Ignored", else "Completed").
String LogStatusText(int status);
// The export's name of a message level ("Information" ... "Debug", else "Unknown").
String LogTagText(int tag);

// The line break of the log's reports and exports.
inline const String cLogCRLF = u"\r\n";

// Message-group markers stored among an action's messages.
inline constexpr const char16_t* cStartGroupMarker = u"@STARTGROUP@";
inline constexpr const char16_t* cEndGroupMarker = u"@ENDGROUP";

}  // namespace taskelo
