// TDateTime: days since 1899-12-30 as a double, the fraction being the time of day. Before the
// epoch the whole part counts days back and the fraction is still the time of day, as on the
// platform (-1.25 is 1899-12-29 06:00).
//
// Text forms use the library's fixed format settings (yyyy-mm-dd hh:nn:ss), never the locale.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;
constexpr int UnixDateDelta = 25569;  // 1970-01-01

bool IsLeapYear(int year) noexcept;
int DaysInAMonth(int year, int month) noexcept;

bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept;
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) noexcept;
// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& out) noexcept;

void DecodeDate(TDateTime dt, int& year, int& month, int& day) noexcept;
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) noexcept;
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) noexcept;
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt) noexcept;
TDateTime DateOf(TDateTime dt) noexcept;
TDateTime TimeOf(TDateTime dt) noexcept;

// Wall-clock time in the local zone and in UTC.
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime NowUTC();

std::int64_t DateTimeToUnix(TDateTime dt) noexcept;  // seconds
TDateTime UnixToDateTime(std::int64_t seconds) noexcept;
std::int64_t DateTimeToUnixMs(TDateTime dt) noexcept;
TDateTime UnixMsToDateTime(std::int64_t ms) noexcept;

// Delphi date-time patterns: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz t tt c am/pm a/p ampm, quoted literals; "m" right after an hour means minutes.
String FormatDateTime(StringView format, TDateTime dt);
String DateTimeToStr(TDateTime dt);  // date, plus the time when it is not midnight
String DateToStr(TDateTime dt);
String TimeToStr(TDateTime dt);

// Reads the fixed forms: "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" (also with "T"),
// "hh:nn[:ss[.zzz]]", and "yyyy/mm/dd". Leaves out unchanged on failure.
bool TryStrToDateTime(StringView s, TDateTime& out) noexcept;
TDateTime StrToDateTime(StringView s);  // raises EConvertError "'%s' is not a valid date and time"

}  // namespace taskelo
