/*
 * Pins the date arithmetic: a TDateTime is a count of days from 1899-12-30 with the time of day as
 * its fraction. The tests build values from calendar parts, take them apart again, write and read
 * them as text, and convert them to and from Unix time. Results are mostly compared exactly, so
 * the conversions have to agree to the last bit.
 */
#include "core/base/date_time.h"

#include <gtest/gtest.h>

#include "core/base/exceptions.h"

namespace taskelo {
namespace {

TEST(DateTime, EpochAndKnownDays) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(0), 7);                       // 1899-12-30 was a Saturday
}

TEST(DateTime, DecodeRoundTripsIncludingBeforeTheEpoch) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  } cases[] = {{2024, 2, 29, 23, 59, 59, 999}, {1899, 12, 29, 6, 0, 0, 0}, {1600, 3, 1, 12, 30, 15, 5}, {9999, 12, 31, 0, 0, 0, 1}};
  for (const auto& c : cases) {
    TDateTime dt = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}), (std::vector<int>{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
  }
  // Before the epoch the fraction still counts forward through the day: the whole part, -1, names
  // December 29 and .25 means six o'clock. Plain addition, -1 + 0.25 = -0.75, would be wrong.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(DateTime, FormatPatterns) {
  TDateTime dt = EncodeDateTime(2024, 3, 7, 14, 5, 9, 42);
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
  } cases[] = {
      {u"yyyy-mm-dd hh:nn:ss.zzz", u"2024-03-07 14:05:09.042"},
      {u"d/m/yy", u"7-3-24"},
      {u"hh:mm", u"14:05"},  // m after an hour is minutes
      {u"dddd, mmmm d", u"Thursday, March 7"},
      {u"ddd mmm", u"Thu Mar"},
      {u"h:nn am/pm", u"2:05 pm"},
      {u"'yyyy' yyyy", u"yyyy 2024"},
      {u"c", u"2024-03-07 14:05:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, dt), c.text) << ToUTF8(c.pattern);
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 7)), u"2024-03-07");
}

TEST(DateTime, ParseFixedForms) {
  TDateTime dt = -1;
  EXPECT_TRUE(TryStrToDateTime(u"2020-01-02T10:00:00", dt));
  EXPECT_EQ(dt, EncodeDateTime(2020, 1, 2, 10, 0, 0, 0));
  EXPECT_TRUE(TryStrToDateTime(u"2020-01-02 10:00:00.5", dt));
  EXPECT_EQ(dt, EncodeDateTime(2020, 1, 2, 10, 0, 0, 500));
  EXPECT_TRUE(TryStrToDateTime(u"12:30", dt));
  EXPECT_EQ(dt, EncodeTime(12, 30, 0, 0));
  // A value that neither text could produce, to show that a failed parse leaves the variable
  // alone.
  dt = 7;
  EXPECT_FALSE(TryStrToDateTime(u"2020-02-30", dt));
  EXPECT_FALSE(TryStrToDateTime(u"tomorrow", dt));
  EXPECT_EQ(dt, 7);  // unchanged on failure
}

TEST(DateTime, UnixConversions) {
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 2)), 86400);
  EXPECT_EQ(UnixToDateTime(-86400), EncodeDate(1969, 12, 31));
  // The day number here is near 39858, where a double has steps of less than a microsecond, so the
  // millisecond can be recovered.
  EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(1234567890123)), 1234567890123);
}

}  // namespace
}  // namespace taskelo
