// Small helpers shared by the log archive database and the application instance: log file
// name cleaning, quote-free SQL text and the archive file test.
//
// Names may carry either folder separator ("/" or "\"), since stored project settings come
// from both worlds; the folder part is kept as it is, only the base name is cleaned.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// Folder part + base name without extension, every character outside 0-9, A-Z, a-z and "_"
// replaced by "_"; the extension is dropped.
String SanitiseTextOld(const String& fileName);
// As SanitiseTextOld, but space and "-" are kept too.
String SanitiseText(const String& fileName);
// SanitiseText of the name followed by the extension the name had.
String SanitiseLogFileName(const String& fileName);
// Every "'", then every double quote, then every CR LF pair replaced by one space. For display
// and search text only: SQL values are always bound as parameters.
String SafeSQLString(const String& text);
// True for the extensions ".log5" and ".log4", letter case ignored.
bool IsZBLogArchiveDB(const String& fileName);

}  // namespace taskelo
