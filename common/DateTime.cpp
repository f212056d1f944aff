/*
 * Converts between calendar fields and a fractional day count, passing through whole milliseconds
 * so that rounding happens in one place. Encoding validates the fields, counts days from 1970 and
 * shifts them to the engine's day 0; decoding runs the same steps backwards.
 */
#include "common/DateTime.h"

#include <chrono>
#include <cmath>

namespace zs {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Day 0 of the engine (30 December 1899) counted from 1 January 1970.
constexpr int64_t kUnixEpochDay = 25569;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm, exact for every year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0, and 153 is the length of five months from there. 1 April gives (153 + 2) / 5
  // = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       double& result) {
  // The month is tested before the day, whose limit depends on it. A leap second (60) is refused.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  const int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDay;
  const int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  result = MillisecondsToDateTime(days * kMsPerDay + ms);
  return true;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  double result = 0.0;
  // 0.0 is also the valid moment 30 December 1899 00:00; TryEncodeDateTime tells the two apart.
  return TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, result) ? result : 0.0;
}

int64_t DateTimeToMilliseconds(double dateTime) {
  // NaN and infinities become day 0, since they have no integer value to convert to.
  if (!std::isfinite(dateTime)) return 0;
  // Clamp to the years 1..9999 so that nothing below overflows.
  if (dateTime > 2958466.0) dateTime = 2958466.0;
  if (dateTime < -693594.0) dateTime = -693594.0;
  const double whole = std::trunc(dateTime);
  const int64_t day = static_cast<int64_t>(whole);
  // Before day 0 the fraction still counts the time of day forward.
  const int64_t ms = std::llround(std::fabs(dateTime - whole) * kMsPerDay);
  // For -1.25 this is -86400000 + 21600000 = -64800000, a count that runs forward evenly across
  // day 0.
  return day * kMsPerDay + ms;
}

double MillisecondsToDateTime(int64_t ms) {
  int64_t day = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Rounds down to the start of the day: -64800000 becomes day -1 with 21600000 left, which is
  // returned as -1 - 0.25 = -1.25.
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  const double fraction = static_cast<double>(rest) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

TDateTimeParts DecodeDateTime(double dateTime) {
  const int64_t total = DateTimeToMilliseconds(dateTime);
  int64_t day = total / kMsPerDay;
  int64_t ms = total % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --day;
  }
  TDateTimeParts p;
  CivilFromDays(day - kUnixEpochDay, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

int CompareDateTime(double a, double b) {
  // Comparing the doubles directly would misorder times before day 0: -1.75 (18:00) is less than
  // -1.25 (06:00) of the same day.
  const int64_t x = DateTimeToMilliseconds(a), y = DateTimeToMilliseconds(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

double UtcNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return MillisecondsToDateTime(now.time_since_epoch().count() + kUnixEpochDay * kMsPerDay);
}

}  // namespace zs
