/*
 * Converts between calendar fields, Unix time, text and a date-time held as a double: whole days
 * from 1899-12-30, with the time of day as the fraction. Before day 0 the fraction still counts
 * forward from midnight although the number is negative, so encoders subtract the time there and
 * decoders take its absolute value. Decoding goes through Split, which rounds to whole
 * milliseconds, and then through the civil-day arithmetic. Formatting decodes first and then walks
 * the pattern; parsing collects the fields and ends in the same range-checked encoders.
 */
#include "core/base/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

const char16_t* const kShortMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kLongMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
// Sunday comes first, so the index is DayOfWeek minus one.
const char16_t* const kShortDays[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kLongDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01, era 4 and day 135080 of the era make
  // 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, for days before 1970 too: the era is rounded down, so the day
// within it is never negative.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 135080 of an era gives (135080 - 92 + 3 -
  // 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// The platform's split of a date-time into a day number and milliseconds of the day.
void Split(TDateTime dt, std::int64_t& day, std::int64_t& ms) noexcept {
  // Rounding comes before the split, so a value a hair under midnight, such as 0.9999999999,
  // becomes day 1 with 0 ms and date and time agree. -1.25 gives day -1 and 21600000 ms, which is
  // 06:00 on 1899-12-29.
  std::int64_t total = std::llround(dt * MSecsPerDay);
  day = total / kMsPerDay;  // truncates toward zero, as the platform does
  ms = std::llabs(total) % kMsPerDay;
}

// Fills with zeros on the left and never shortens: 7 at width 3 gives "007", 12345 at width 4
// stays as it is.
String Pad(int v, int width) {
  String s = IntToStr(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), u'0');
  return s;
}

}  // namespace

bool IsLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// A month outside 1 to 12 gives 0 instead of reading past the table.
int DaysInAMonth(int year, int month) noexcept {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Accepts years 1 to 9999. On failure out is left untouched, and the month is checked before it is
// used to find the last day.
bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + UnixDateDelta);
  return true;
}

// Hour 24 and second 60 are refused, so the result always stays below one whole day.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) noexcept {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  out = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError(u"Invalid argument to time encode");
  return r;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& out) noexcept {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  // Before day 0 the time is subtracted: noon on 1899-12-29 is -1 - 0.5 = -1.5.
  out = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) noexcept {
  std::int64_t d, ms;
  Split(dt, d, ms);
  CivilFromDays(d - UnixDateDelta, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) noexcept {
  std::int64_t d, ms;
  Split(dt, d, ms);
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

// Both halves round the same value in the same way, so a time that rounds up to midnight also
// moves the date on.
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) noexcept {
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}

// Returns 1 for Sunday to 7 for Saturday. The extra + 7 keeps the remainder positive for days
// before 1899-12-31: day 0 gives 6 and so 7.
int DayOfWeek(TDateTime dt) noexcept {
  std::int64_t d, ms;
  Split(dt, d, ms);
  // Day 0 (1899-12-30) was a Saturday.
  std::int64_t w = ((d - 1) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

TDateTime DateOf(TDateTime dt) noexcept {
  std::int64_t d, ms;
  Split(dt, d, ms);
  return static_cast<double>(d);
}

// Never negative: -1.25 gives 0.25, the same as 1.25.
TDateTime TimeOf(TDateTime dt) noexcept {
  std::int64_t d, ms;
  Split(dt, d, ms);
  return static_cast<double>(ms) / MSecsPerDay;
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // Every run message is stamped: the local time of the second is worked out once per second
  // and thread (localtime_r and its time-zone lookup cost more than the rest of a message).
  // The second's date and its milliseconds into the day are kept, summed as EncodeDate and
  // EncodeTime would: the same value as encoding the whole time each call.
  struct TSecond {
    // No second from 1970 onwards equals -1, so a thread's first call fills the cache.
    std::time_t Second = -1;
    TDateTime Date = 0;
    double MSecs = 0;
  };
  // One cache per thread, so no lock is needed.
  thread_local TSecond cached;
  TSecond& c = cached;
  if (t != c.Second) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, c.Date)) c.Date = 0;
    // A leap second is reported as second 59, so the time cannot run over into the next minute or
    // day.
    const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    c.MSecs = ((tm.tm_hour * 60.0 + tm.tm_min) * 60.0 + sec) * 1000.0;
    c.Second = t;
  }
  return c.Date + (c.MSecs + (ms < 0 ? 0 : ms)) / MSecsPerDay;
}

// Date and Time each read the clock. Code that needs a matching pair should split a single Now, or
// midnight may fall between the two calls.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

TDateTime NowUTC() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return UnixMsToDateTime(ms);
}

// No time zone is applied: the fields are read as they stand, so only a UTC date-time gives true
// Unix time.
std::int64_t DateTimeToUnixMs(TDateTime dt) noexcept {
  std::int64_t d, ms;
  Split(dt, d, ms);
  return (d - UnixDateDelta) * kMsPerDay + ms;
}

TDateTime UnixMsToDateTime(std::int64_t ms) noexcept {
  // Rounds down, so the rest is never negative: -1 ms gives day -1 and 86399999 ms, the last
  // millisecond of 1969-12-31.
  std::int64_t day = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  std::int64_t rest = ms - day * kMsPerDay;
  day += UnixDateDelta;
  double frac = static_cast<double>(rest) / MSecsPerDay;
  // The day now counts from 1899-12-30, and the fraction takes the sign that Split expects.
  return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

std::int64_t DateTimeToUnix(TDateTime dt) noexcept {
  std::int64_t ms = DateTimeToUnixMs(dt);
  // Rounds down to the second before 1970 as well: -1 ms gives -1, not 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

TDateTime UnixToDateTime(std::int64_t seconds) noexcept { return UnixMsToDateTime(seconds * 1000); }

// Pattern letters ignore case, and a run's length picks the form. The c, t and long d codes call
// this function again with a pattern from the format settings, so those patterns must not contain
// a code that leads back to themselves.
String FormatDateTime(StringView format, TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  const TFormatSettings& fs = FormatSettings();
  String out;
  const std::size_t n = format.size();
  bool afterHour = false;
  bool hasAmPm = false;
  // The whole pattern is searched first because the hour usually stands before the am/pm mark that
  // switches it to 12 hours.
  for (std::size_t k = 0; k + 1 < n; ++k)
    if (AsciiLower(format[k]) == u'a' && (StartsText(u"am/pm", format.substr(k)) || StartsText(u"a/p", format.substr(k)) ||
                                          StartsText(u"ampm", format.substr(k))))
      hasAmPm = true;
  // Length of the run of one letter from i, in either case; it is at least 1, so the main loop
  // always moves on.
  auto run = [&](std::size_t i) {
    std::size_t j = i;
    while (j < n && AsciiLower(format[j]) == AsciiLower(format[i])) ++j;
    return j - i;
  };
  for (std::size_t i = 0; i < n;) {
    char16_t c = format[i];
    char16_t lc = AsciiLower(c);
    if (c == u'"' || c == u'\'') {
      std::size_t j = format.find(c, i + 1);
      // A quote left open takes the rest of the pattern as literal text.
      if (j == StringView::npos) j = n;
      out.append(format.substr(i + 1, j - i - 1));
      i = j < n ? j + 1 : n;
      continue;
    }
    switch (lc) {
      case u'y': {
        std::size_t k = run(i);
        // One or two letters give a two-digit year, three or more give four digits: 2024 becomes
        // "24" or "2024".
        out += k <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
        i += k;
        break;
      }
      case u'm': {
        std::size_t k = run(i);
        // One or two letters mean minutes only just after an hour: "hh:mm" prints minutes, while
        // "mm:ss" starts with the month. The n code means minutes anywhere.
        if (afterHour && k <= 2) {
          out += k == 1 ? IntToStr(mi) : Pad(mi, 2);
          afterHour = false;
        } else if (k == 1) {
          out += IntToStr(mo);
        } else if (k == 2) {
          out += Pad(mo, 2);
        } else if (k == 3) {
          out += kShortMonths[mo - 1];
        } else {
          out += kLongMonths[mo - 1];
        }
        i += k;
        break;
      }
      case u'd': {
        std::size_t k = run(i);
        int wd = DayOfWeek(dt) - 1;
        if (k == 1) out += IntToStr(d);
        else if (k == 2) out += Pad(d, 2);
        else if (k == 3) out += kShortDays[wd];
        else if (k == 4) out += kLongDays[wd];
        else if (k == 5) out += FormatDateTime(fs.ShortDateFormat, dt);
        else out += FormatDateTime(fs.LongDateFormat, dt);
        i += k;
        break;
      }
      case u'h': {
        std::size_t k = run(i);
        int hh = h;
        if (hasAmPm) {
          // Hours 0 and 12 both print as 12, and 15 prints as 3.
          hh = h % 12;
          if (hh == 0) hh = 12;
        }
        out += k == 1 ? IntToStr(hh) : Pad(hh, 2);
        afterHour = true;
        i += k;
        // Skips the reset at the end of the loop, which would clear the flag just set.
        continue;
      }
      case u'n': {
        std::size_t k = run(i);
        out += k == 1 ? IntToStr(mi) : Pad(mi, 2);
        i += k;
        break;
      }
      case u's': {
        std::size_t k = run(i);
        out += k == 1 ? IntToStr(s) : Pad(s, 2);
        i += k;
        break;
      }
      case u'z': {
        std::size_t k = run(i);
        // 7 ms prints as "007" with three letters and as "7" with fewer.
        out += k >= 3 ? Pad(ms, 3) : IntToStr(ms);
        i += k;
        break;
      }
      case u't': {
        std::size_t k = run(i);
        out += FormatDateTime(k == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt);
        i += k;
        break;
      }
      case u'c':
        out += FormatDateTime(fs.ShortDateFormat, dt);
        // At exactly midnight only the date is printed.
        if (TimeOf(dt) != 0) out += u' ' + FormatDateTime(fs.LongTimeFormat, dt);
        ++i;
        break;
      case u'a':
        if (StartsText(u"am/pm", format.substr(i))) {
          // Copies the letters from the pattern itself, so "AM/PM" gives "PM" and "am/pm" gives
          // "pm"; "ampm" takes its text from the format settings.
          out += h < 12 ? String(format.substr(i, 2)) : String(format.substr(i + 3, 2));
          i += 5;
        } else if (StartsText(u"a/p", format.substr(i))) {
          out += h < 12 ? format[i] : format[i + 2];
          i += 3;
        } else if (StartsText(u"ampm", format.substr(i))) {
          out += h < 12 ? fs.TimeAMString : fs.TimePMString;
          i += 4;
        } else {
          out += c;
          ++i;
        }
        break;
      case u'/':
        out += fs.DateSeparator;
        ++i;
        break;
      case u':':
        out += fs.TimeSeparator;
        ++i;
        break;
      default:
        out += c;
        ++i;
    }
    // Only spaces, colons and quoted text keep the flag alive; after "hh-" an "mm" is a month
    // again.
    if (lc != u' ' && lc != u':') afterHour = afterHour && (lc == u'h');
  }
  return out;
}

String DateTimeToStr(TDateTime dt) { return FormatDateTime(u"c", dt); }
String DateToStr(TDateTime dt) { return FormatDateTime(FormatSettings().ShortDateFormat, dt); }
String TimeToStr(TDateTime dt) { return FormatDateTime(FormatSettings().LongTimeFormat, dt); }

// Accepts a date as yyyy-mm-dd or yyyy/mm/dd, a time as h:mm with optional seconds and fraction,
// or both with the date first. The format settings play no part, and out is written only on
// success.
bool TryStrToDateTime(StringView s, TDateTime& out) noexcept {
  String t = Trim(s);
  std::size_t i = 0;
  const std::size_t n = t.size();
  // Reads up to maxDigits digits at i and moves past them; false means there was no digit.
  auto number = [&](int maxDigits, int& v) {
    std::size_t start = i;
    v = 0;
    while (i < n && i - start < static_cast<std::size_t>(maxDigits) && t[i] >= u'0' && t[i] <= u'9') v = v * 10 + (t[i++] - u'0');
    return i > start;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  bool hasDate = false, hasTime = false;
  std::size_t save = i;
  // The year needs exactly four digits and a separator. For "12:30" the digits are read, the test
  // fails and i goes back to the start, so the text is tried as a time.
  if (number(4, y) && i < n && (t[i] == u'-' || t[i] == u'/') && i - save == 4) {
    char16_t sep = t[i++];
    // The second separator must equal the first, so "2024-01/02" is refused.
    if (!number(2, mo) || i >= n || t[i] != sep) return false;
    ++i;
    if (!number(2, d)) return false;
    hasDate = true;
    if (i < n) {
      if (t[i] != u' ' && t[i] != u'T' && t[i] != u't') return false;
      while (i < n && (t[i] == u' ' || t[i] == u'T' || t[i] == u't')) ++i;
    }
  } else {
    i = save;
  }
  if (i < n) {
    if (!number(2, h) || i >= n || t[i] != u':') return false;
    ++i;
    if (!number(2, mi)) return false;
    if (i < n && t[i] == u':') {
      ++i;
      if (!number(2, sec)) return false;
      if (i < n && (t[i] == u'.' || t[i] == u',')) {
        ++i;
        std::size_t start = i;
        // Keeps three digits of the fraction; further ones are skipped without rounding, so
        // ".1239" is 123 ms.
        if (!number(3, ms)) return false;
        for (std::size_t k = i - start; k < 3; ++k) ms *= 10;  // ".5" is 500 ms
        while (i < n && t[i] >= u'0' && t[i] <= u'9') ++i;
      }
    }
    // Anything left over, such as a time zone suffix, makes the whole text invalid.
    if (i != n) return false;
    hasTime = true;
  }
  // Reached with neither part when the text is empty or only blanks.
  if (!hasDate && !hasTime) return false;
  TDateTime date = 0, time = 0;
  if (hasDate && !TryEncodeDate(y, mo, d, date)) return false;
  if (hasTime && !TryEncodeTime(h, mi, sec, ms, time)) return false;
  // The same sign rule as in TryEncodeDateTime.
  out = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime StrToDateTime(StringView s) {
  TDateTime r;
  if (!TryStrToDateTime(s, r)) throw EConvertError(u"'" + MessageValue(s) + u"' is not a valid date and time");
  return r;
}

}  // namespace taskelo
