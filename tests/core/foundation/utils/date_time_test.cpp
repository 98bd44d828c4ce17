/*
 * Tests parsing dates by pattern, ISO 8601 output and the current time, using a clock that can be
 * replaced. The clock is shared by the whole process: the fixture pins a FixedClock before each of
 * its tests and passes null to SetClock afterwards, so the pinned one does not stay in use.
 * Results for short years depend on the pinned date in June 2024. The last test uses the system
 * clock and changes the TZ variable instead.
 */
#include "core/base/text/date_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace taskelo {
namespace {

// A clock pinned to one moment and zone offset.
class FixedClock : public IClock {
 public:
  FixedClock(TDateTime utc, int offsetMinutes) : utc_(utc), offset_(offsetMinutes) {}
  TDateTime UtcNow() const override { return utc_; }
  // TDateTime counts in days, hence the division by MinsPerDay.
  TDateTime LocalNow() const override { return utc_ + offset_ / MinsPerDay; }
  // The moment asked about is ignored, so the offset is the same in summer and winter.
  int UtcOffsetMinutes(TDateTime) const override { return offset_; }

 private:
  TDateTime utc_;
  int offset_;
};

class DateTimeUtilsTest : public testing::Test {
 protected:
  // Offset 0 makes local time equal to UTC. A test that needs another zone calls Pin again, which
  // replaces this clock.
  void SetUp() override { Pin(EncodeDateTime(2024, 6, 15, 10, 20, 30, 456), 0); }
  void TearDown() override { TDateTimeUtils::SetClock(nullptr); }
  static void Pin(TDateTime utc, int offset) { TDateTimeUtils::SetClock(std::make_shared<FixedClock>(utc, offset)); }
};

// One row of the parsing table. Rows that must fail leave the date fields at 0, and these are then
// not compared.
struct DateCase {
  const char16_t* text;
  const char16_t* pattern;
  int pivot;
  bool ok;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

// A single M or d takes one or two digits, a doubled one exactly two, so 2015-3-04 fits yyyy-M-dd
// but not yyyy-MM-dd. A single letter takes a second digit only if the value stays possible: in
// 3512 the day is 3, because 35 is no day.
TEST_F(DateTimeUtilsTest, TryStrToDateExactTable) {
  // A small pivot counts years on from the pinned 2024. With 20 the limit is 2044, so 44 gives
  // 2044, while 45 would be 2045 and drops back a century to 1945. With 0 the limit is 2024, so 5
  // becomes 1925 and 3 stays 2023.
  const DateCase cases[] = {
      {u"2015-03-04", u"yyyy-MM-dd", 50, true, 2015, 3, 4, 0, 0, 0},
      {u"2015-3-04", u"yyyy-MM-dd", 50, false},
      {u"2015-3-04", u"yyyy-M-dd", 50, true, 2015, 3, 4, 0, 0, 0},
      {u"2015-02-29", u"yyyy-MM-dd", 50, false},
      {u"2016-02-29", u"yyyy-MM-dd", 50, true, 2016, 2, 29, 0, 0, 0},
      {u"31/04/2016", u"dd/MM/yyyy", 50, false},
      {u"2015-03-04x", u"yyyy-MM-dd", 50, false},
      {u"04.03.2015 7:05", u"dd.MM.yyyy h:nn", 50, true, 2015, 3, 4, 7, 5, 0},
      {u"04.03.2015 7:05", u"dd.MM.yyyy hh:nn", 50, false},
      {u"04.03.2015 17:05:09", u"dd.MM.yyyy hh:nn:ss", 50, true, 2015, 3, 4, 17, 5, 9},
      {u"2015-03-04 10:30", u"yyyy-MM-dd nn:ss", 50, true, 2015, 3, 4, 0, 0, 0},  // no hour: date only
      {u"2015-03-04 10", u"yyyy-MM-dd hh", 50, true, 2015, 3, 4, 10, 0, 0},
      {u"2015-mm-04", u"yyyy-mm-dd", 50, false},  // lower-case m is literal: no month read
      {u"44-01-02", u"yy-MM-dd", 20, true, 2044, 1, 2, 0, 0, 0},
      {u"45-01-02", u"yy-MM-dd", 20, true, 1945, 1, 2, 0, 0, 0},
      {u"5-01-02", u"y-MM-dd", 0, true, 1925, 1, 2, 0, 0, 0},     // 2025 is past the pivot 2024
      {u"3-01-02", u"y-MM-dd", 0, true, 2023, 1, 2, 0, 0, 0},
      {u"99-01-02", u"yy-MM-dd", 2050, true, 1999, 1, 2, 0, 0, 0}, // absolute pivot
      {u"10-01-02", u"yy-MM-dd", -1, true, 1910, 1, 2, 0, 0, 0},   // negative: always back 100
      {u"123", u"dMM", 50, false},                                  // d takes "12", MM lacks a digit
      {u"3512", u"dMM", 50, false},                                 // d takes "3", "51" is no month
      {u"051299", u"dMMyy", 99, true, 2099, 12, 5, 0, 0, 0},
      {u"Mar 2015", u"MMM yyyy", 50, false},
      {u"", u"yyyy", 50, false},
      {u"2015", u"", 50, false},
      {u"0000-01-01", u"yyyy-MM-dd", 50, false},
      {u"2015-01-01hhh", u"yyyy-MM-ddhhh", 50, true, 2015, 1, 1, 0, 0, 0},  // "hhh" is literal
  };
  for (const DateCase& c : cases) {
    // No row expects -7, so it reveals whether a failed call wrote to v.
    TDateTime v = -7;
    const bool ok = TDateTimeUtils::TryStrToDateExact(c.text, c.pattern, c.pivot, v);
    EXPECT_EQ(ok, c.ok) << ToUTF8(c.text) << " / " << ToUTF8(c.pattern);
    if (!c.ok) {
      EXPECT_EQ(v, -7) << "output changed on failure: " << ToUTF8(c.text);
      continue;
    }
    // The wrong result has been reported above, and v need not hold a date to decode.
    if (!ok) continue;
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(std::make_tuple(y, mo, d, h, mi, s, ms), std::make_tuple(c.y, c.mo, c.d, c.h, c.mi, c.s, 0))
        << ToUTF8(c.text) << " / " << ToUTF8(c.pattern);
  }
}

TEST_F(DateTimeUtilsTest, UtcNowAndTodayComeFromTheClock) {
  EXPECT_EQ(TDateTimeUtils::UtcNow(), EncodeDateTime(2024, 6, 15, 10, 20, 30, 456));
  EXPECT_EQ(TDateTimeUtils::UtcToday(), EncodeDate(2024, 6, 15));
}

TEST_F(DateTimeUtilsTest, DateToISO8601) {
  const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 123);
  // With true the value is taken as UTC and gets a Z. With false the clock's offset is appended
  // but the time is not shifted: 14:07 stays 14:07 at +02:00, and -330 minutes prints as -05:30.
  // Offset 0 gives Z again, not +00:00.
  EXPECT_EQ(TDateTimeUtils::DateToISO8601(dt, true), u"2024-03-05T14:07:09.123Z");
  Pin(dt, 120);
  EXPECT_EQ(TDateTimeUtils::DateToISO8601(dt, false), u"2024-03-05T14:07:09.123+02:00");
  Pin(dt, -330);
  EXPECT_EQ(TDateTimeUtils::DateToISO8601(dt, false), u"2024-03-05T14:07:09.123-05:30");
  Pin(dt, 0);
  EXPECT_EQ(TDateTimeUtils::DateToISO8601(dt, false), u"2024-03-05T14:07:09.123Z");
}

TEST(SystemClockTest, ZoneOffsetFollowsTheEnvironment) {
  const char* old = std::getenv("TZ");
  // The text behind the pointer may change once setenv runs, so it is copied first. Later old only
  // tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
  tzset();
  const int offset = SystemClock()->UtcOffsetMinutes(EncodeDate(2024, 3, 5));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The C library keeps the zone it last read, so it must be told to read TZ again after the
  // restore.
  tzset();
  EXPECT_EQ(offset, 120);
}

}  // namespace
}  // namespace taskelo
