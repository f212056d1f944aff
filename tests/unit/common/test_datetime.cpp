// The day-count date-time: known values, round trips, impossible dates, days before 30 December 1899.
#include <gtest/gtest.h>

#include "common/DateTime.h"

namespace zs {
namespace {

TEST(DateTime, KnownValues) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    // The whole part counts days from 30 December 1899 and the fraction's size is the time of day,
    // also below zero: -1.25 is day -1, 29 December, at 0.25 of a day, 06:00.
    double value;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 31, 0, 0, 0, 0, 1.0},
      {1900, 1, 1, 12, 0, 0, 0, 2.5},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},  // before day 0 the time still counts forward
      {1950, 1, 1, 0, 0, 0, 0, 18264.0},
      {2000, 2, 29, 18, 0, 0, 0, 36585.75},
      {2049, 12, 31, 23, 59, 59, 0, 54788 + 86399.0 / 86400},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const Case& c : cases) {
    const double v = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    // The double may carry a rounding error of up to 1e-9 day, about 0.09 ms, yet the decoded
    // fields must match exactly.
    EXPECT_NEAR(v, c.value, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(DecodeDateTime(v), (TDateTimeParts{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
  }
}

TEST(DateTime, ImpossibleDatesGiveZero) {
  // Each row breaks a single field. 1900 is no leap year because a century must divide by 400,
  // while 2000 in the known values is one.
  const int bad[][7] = {{2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
                        {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
                        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
                        {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}};
  // Zero is also the value of midnight on 30 December 1899, so a caller cannot tell that moment
  // from a refused date by the result alone.
  for (const auto& b : bad) EXPECT_EQ(EncodeDateTime(b[0], b[1], b[2], b[3], b[4], b[5], b[6]), 0.0) << b[0];
  EXPECT_EQ(EncodeDateTime(2024, 2, 29), 45351.0);  // a leap day is possible
}

TEST(DateTime, RoundTripsEveryMillisecondOfADayAndManyDays) {
  // 997 shares no factor with 1000, so the samples reach every millisecond value: 997 is
  // 0:00:00.997 and the next, 1994, is 0:00:01.994.
  for (int ms = 0; ms < 86400000; ms += 997) {
    const int h = ms / 3600000, mi = ms / 60000 % 60, s = ms / 1000 % 60, m = ms % 1000;
    const double v = EncodeDateTime(2024, 3, 15, h, mi, s, m);
    ASSERT_EQ(DecodeDateTime(v), (TDateTimeParts{2024, 3, 15, h, mi, s, m})) << ms;
  }
  for (int y = 1; y <= 9999; y += 37) {
    // In the last millisecond of a day, rounding up would carry into the next date. The years lie
    // on both sides of 1899, so negative values are covered too.
    const double v = EncodeDateTime(y, 7, 4, 23, 59, 59, 999);
    ASSERT_EQ(DecodeDateTime(v), (TDateTimeParts{y, 7, 4, 23, 59, 59, 999})) << y;
  }
}

TEST(DateTime, Comparison) {
  const double a = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0);
  const double b = EncodeDateTime(2024, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(CompareDateTime(a, b), -1);
  EXPECT_EQ(CompareDateTime(b, a), 1);
  EXPECT_TRUE(SameDateTime(a, a + 1e-12));  // the same millisecond
  // A plain comparison of the doubles would give the opposite answer, since -1.25 is the greater
  // number.
  EXPECT_EQ(CompareDateTime(-1.25, -1.5), -1);  // 06:00 comes before 12:00 on 29 December 1899
  EXPECT_EQ(CompareDateTime(-1.75, 0.0), -1);
  EXPECT_EQ(MillisecondsToDateTime(DateTimeToMilliseconds(-1.25)), -1.25);
  const double now = UtcNow();
  EXPECT_GT(now, EncodeDateTime(2024, 1, 1));
  EXPECT_LT(now, EncodeDateTime(2200, 1, 1));
}

}  // namespace
}  // namespace zs
