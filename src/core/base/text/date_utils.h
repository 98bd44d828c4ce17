// Date and time utilities: a strict parser for dates laid out by an explicit pattern, the
// current UTC date and time, and an ISO 8601 writer.
//
// Everything that depends on "now" or on the local time zone goes through one replaceable
// clock, so tests can pin the current year (two-digit year windows) and the zone offset.
#pragma once

#include <memory>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/strings.h"

namespace taskelo {

// The source of the current time and of the local zone's offset from UTC.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime UtcNow() const = 0;
  virtual TDateTime LocalNow() const = 0;
  // Minutes that local time is ahead of UTC (east positive) at the given local date and time.
  virtual int UtcOffsetMinutes(TDateTime local) const = 0;
};

// The operating system's clock and time zone.
std::shared_ptr<const IClock> SystemClock();

class TDateTimeUtils {
 public:
  // Reads S laid out as DateFormat: the pattern letters are y, M, d, h, n and s (case matters);
  // any other run of characters must appear as it is. "yy" and "y" years are windowed by
  // PivotYear (0 to 99: relative to the current year; 100 or more: an absolute year).
  // Value changes only when the result is true.
  static bool TryStrToDateExact(StringView S, StringView DateFormat, int PivotYear, TDateTime& Value);
  static TDateTime UtcNow();
  static TDateTime UtcToday();
  // "yyyy-mm-ddThh:nn:ss.zzzZ"; for local input the "Z" becomes the zone's offset ("+02:00")
  // unless the zone is UTC. The digits are those of ADate itself.
  static String DateToISO8601(TDateTime ADate, bool AInputIsUTC);

  // Replaces the clock for the whole process; an empty pointer restores the system clock.
  static void SetClock(std::shared_ptr<const IClock> clock);
  static std::shared_ptr<const IClock> Clock();

 private:
  static std::vector<String> TokenizeFormat(StringView pattern);
  static bool ReadDigitString(StringView S, std::size_t& pos, int minDigits, int maxDigits, int minValue,
                              int maxValue, int& value);
};

}  // namespace taskelo
