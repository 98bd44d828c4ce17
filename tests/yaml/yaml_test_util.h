// Helpers shared by the YAML tests: readable failure output for UTF-16 text, a pinned time
// zone, and a check that a call raises a given exception with a message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/base/text/date_utils.h"

namespace taskelo {

inline void PrintTo(const String& s, std::ostream* os) { *os << '"' << ToUTF8(s) << '"'; }

// A clock whose zone is a fixed number of minutes east of UTC.
class TFixedZoneClock : public IClock {
 public:
  explicit TFixedZoneClock(int offsetMinutes) : offset_(offsetMinutes) {}
  TDateTime UtcNow() const override { return 45000; }
  TDateTime LocalNow() const override { return 45000 + offset_ / 1440.0; }
  int UtcOffsetMinutes(TDateTime) const override { return offset_; }

 private:
  int offset_;
};

// Pins the zone for one test and restores the system clock afterwards.
class TZoneScope {
 public:
  explicit TZoneScope(int offsetMinutes) { TDateTimeUtils::SetClock(std::make_shared<TFixedZoneClock>(offsetMinutes)); }
  ~TZoneScope() { TDateTimeUtils::SetClock(nullptr); }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;
};

// The message of the exception of type E that f raises; fails the test when none is raised.
template <typename E, typename F>
String MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return u"<other exception>";
  }
  ADD_FAILURE() << "no exception raised";
  return u"<none>";
}

}  // namespace taskelo
