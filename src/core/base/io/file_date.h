// A file's three time stamps, read and set as local date-time values with milliseconds.
//
// Linux keeps a creation ("birth") time only on some file systems; where statx does not report
// one, the created value stays 0. A creation time cannot be set on Linux at all: asking for it
// returns false.
#pragma once

#include <cstdint>

#include "core/base/date_time.h"
#include "core/base/strings.h"

namespace taskelo {

enum TFileTimes { ftCreated, ftModified, ftAccessed };

// All three; false when the file cannot be opened for reading (the values are then 0).
bool GetFileTimes(const String& fileName, TDateTime& created, TDateTime& modified, TDateTime& accessed);
bool GetFileTimes(const String& fileName, TDateTime& time, TFileTimes which);
// Sets the modification and access times and returns false, since the creation time cannot be
// set here; false too when the file cannot be opened for writing.
bool SetFileTimes(const String& fileName, TDateTime created, TDateTime modified, TDateTime accessed);
// Sets one time, leaving the others; ftCreated returns false without changing anything.
bool SetFileTimes(const String& fileName, TFileTimes which, TDateTime time);

// Conversions between a Unix time (seconds and nanoseconds since 1970 UTC) and a local
// date-time value with milliseconds.
TDateTime UnixTimeToLocalDateTime(std::int64_t seconds, std::int64_t nanoseconds) noexcept;
bool LocalDateTimeToUnixTime(TDateTime local, std::int64_t& seconds, std::int64_t& nanoseconds) noexcept;

}  // namespace taskelo
