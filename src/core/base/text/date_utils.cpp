/*
 * Reads dates laid out by a pattern and writes them as ISO 8601, with the current time taken from
 * a clock that can be swapped. TryStrToDateExact cuts the pattern into tokens, lets
 * ReadDigitString take the digits of numeric tokens, and builds the value once the whole text is
 * used up. The current year, UtcNow and the zone offset come through Clock, which shares one slot
 * and one mutex with SetClock.
 */
#include "core/base/text/date_utils.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/base/format.h"
#include "core/base/io/file_date.h"

namespace taskelo {

namespace {

class TSystemClock : public IClock {
 public:
  TDateTime UtcNow() const override { return NowUTC(); }
  TDateTime LocalNow() const override { return Now(); }
  // The offset is the one in force at the given date, not today, so summer and winter dates of one
  // zone can differ. localtime_r reports it in seconds, hence the division. A date that cannot be
  // converted counts as offset 0.
  int UtcOffsetMinutes(TDateTime local) const override {
    std::int64_t seconds, nanoseconds;
    if (!LocalDateTimeToUnixTime(local, seconds, nanoseconds)) return 0;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    if (!localtime_r(&t, &out)) return 0;
    return static_cast<int>(out.tm_gmtoff / 60);
  }
};

std::mutex& ClockLock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const IClock>& ClockSlot() {
  static std::shared_ptr<const IClock> clock;  // guarded by ClockLock()
  return clock;
}

bool IsPatternLetter(char16_t c) {
  return c == u'M' || c == u'd' || c == u'h' || c == u'n' || c == u's' || c == u'y';
}

int CurrentLocalYear() {
  int y, m, d;
  DecodeDate(TDateTimeUtils::Clock()->LocalNow(), y, m, d);
  return y;
}

}  // namespace

std::shared_ptr<const IClock> SystemClock() {
  static const std::shared_ptr<const IClock> clock = std::make_shared<TSystemClock>();
  return clock;
}

void TDateTimeUtils::SetClock(std::shared_ptr<const IClock> clock) {
  std::lock_guard<std::mutex> lock(ClockLock());
  ClockSlot() = std::move(clock);
}

// Hands out a shared pointer taken under the lock, so a caller can go on using its clock after
// SetClock has replaced it.
std::shared_ptr<const IClock> TDateTimeUtils::Clock() {
  std::lock_guard<std::mutex> lock(ClockLock());
  return ClockSlot() ? ClockSlot() : SystemClock();
}

// Cuts at every change of pattern letter: "yyyy-MM" gives "yyyy", "-" and "MM".
std::vector<String> TDateTimeUtils::TokenizeFormat(StringView pattern) {
  std::vector<String> tokens;
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::size_t j = i + 1;
    if (IsPatternLetter(pattern[i])) {
      while (j < pattern.size() && pattern[j] == pattern[i]) ++j;
    } else {
      while (j < pattern.size() && !IsPatternLetter(pattern[j])) ++j;
    }
    tokens.emplace_back(pattern.substr(i, j - i));
    i = j;
  }
  return tokens;
}

// Tries lengths from minDigits up and keeps the longest whose value is in range. With one or two
// digits and a range of 1 to 12, "05" gives 5, while "13" gives 1 and leaves the "3" for the next
// token. On failure pos and value stay as they were.
bool TDateTimeUtils::ReadDigitString(StringView S, std::size_t& pos, int minDigits, int maxDigits, int minValue,
                                     int maxValue, int& value) {
  int found = -1, foundLength = 0;
  for (int len = minDigits; len <= maxDigits; ++len) {
    if (pos + static_cast<std::size_t>(len) > S.size()) break;
    int v = 0;
    bool digits = true;
    for (int k = 0; k < len; ++k) {
      const char16_t c = S[pos + static_cast<std::size_t>(k)];
      if (c < u'0' || c > u'9') {
        digits = false;
        break;
      }
      v = v * 10 + (c - u'0');
    }
    // More digits cannot make the value smaller, so passing maxValue ends the search. A value
    // below minValue does not, since "0" may still grow into "05".
    if (!digits || v > maxValue) break;
    if (v >= minValue) {
      found = v;
      foundLength = len;
    }
  }
  if (found < 0) return false;
  pos += static_cast<std::size_t>(foundLength);
  value = found;
  return true;
}

bool TDateTimeUtils::TryStrToDateExact(StringView S, StringView DateFormat, int PivotYear, TDateTime& Value) {
  if (S.empty() || DateFormat.empty()) return false;
  int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
  std::size_t pos = 0;

  // A two-digit year starts in the current century and drops back 100 years when it lies past the
  // pivot. In 2024 with PivotYear 20 the pivot is 2044, so "44" is 2044 and "45" is 1945.
  auto windowed = [&](int digits, int unit) {
    const int current = CurrentLocalYear();
    int y = (current / unit) * unit + digits;
    const int pivot = (PivotYear >= 0 && PivotYear <= 99) ? current + PivotYear : PivotYear;
    if (y > pivot) y -= 100;
    return y;
  };
  // The day may come before the month or year in the pattern, so the bound is loose until they are
  // known: 31 without a month, and leap year 2000 without a year. The check after the loop settles
  // 29 February.
  auto monthLength = [&]() {
    if (month < 1) return 31;
    return DaysInAMonth(year > 0 ? year : 2000, month);
  };

  for (const String& t : TokenizeFormat(DateFormat)) {
    int v = 0;
    bool ok = true;
    if (t == u"yyyy" || t == u"yyyyy") {
      ok = ReadDigitString(S, pos, 4, 4, 0, 9999, v);
      if (ok) year = v;
    } else if (t == u"yy") {
      ok = ReadDigitString(S, pos, 2, 2, 0, 99, v);
      if (ok) year = windowed(v, 100);
    } else if (t == u"y") {
      ok = ReadDigitString(S, pos, 1, 1, 0, 9, v);
      if (ok) year = windowed(v, 10);
    } else if (t == u"MM" || t == u"M") {
      ok = ReadDigitString(S, pos, t.size() == 2 ? 2 : 1, 2, 1, 12, v);
      if (ok) month = v;
    } else if (t == u"dd" || t == u"d") {
      ok = ReadDigitString(S, pos, t.size() == 2 ? 2 : 1, 2, 1, monthLength(), v);
      if (ok) day = v;
    } else if (t == u"hh" || t == u"h") {
      ok = ReadDigitString(S, pos, t.size() == 2 ? 2 : 1, 2, 0, 23, v);
      if (ok) hour = v;
    } else if (t == u"nn" || t == u"n") {
      ok = ReadDigitString(S, pos, t.size() == 2 ? 2 : 1, 2, 0, 59, v);
      if (ok) minute = v;
    } else if (t == u"ss" || t == u"s") {
      ok = ReadDigitString(S, pos, t.size() == 2 ? 2 : 1, 2, 0, 59, v);
      if (ok) second = v;
    } else if (t == u"yyy" || t == u"MMM" || t == u"MMMM" || t == u"ddd" || t == u"dddd") {
      ok = false;  // month and day names are not parsed
    } else {
      ok = S.substr(pos, t.size()) == t;
      if (ok) pos += t.size();
    }
    if (!ok) return false;
  }

  if (pos != S.size()) return false;
  if (year < 0 || month < 0 || day < 0) return false;
  if (year < 1 || day > DaysInAMonth(year, month)) return false;
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) return false;
  // Minutes count only with an hour, and seconds only with minutes; without an hour the result is
  // the bare date.
  if (hour >= 0) {
    TDateTime time;
    if (!TryEncodeTime(hour, minute >= 0 ? minute : 0, minute >= 0 && second >= 0 ? second : 0, 0, time)) return false;
    result += time;
  }
  Value = result;
  return true;
}

TDateTime TDateTimeUtils::UtcNow() { return Clock()->UtcNow(); }

TDateTime TDateTimeUtils::UtcToday() { return DateOf(UtcNow()); }

String TDateTimeUtils::DateToISO8601(TDateTime ADate, bool AInputIsUTC) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(ADate, y, mo, d, h, mi, s, ms);
  String r = Format(u"%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", {y, mo, d, h, mi, s, ms});
  if (AInputIsUTC) return r;
  const int offset = Clock()->UtcOffsetMinutes(ADate);
  if (offset == 0) return r;
  // The "Z" gives way to sign, hours and minutes: an offset of -330 becomes "-05:30".
  r.pop_back();
  const int a = std::abs(offset);
  return r + Format(u"%s%.02d:%.02d", {offset > 0 ? u"+" : u"-", a / 60, a % 60});
}

}  // namespace taskelo
