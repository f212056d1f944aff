// The engine's date-time: a day count with a fraction of a day, day 0 = 30 December 1899 00:00 (as the host's
// Delphi TDateTime). Before day 0 the whole part counts days back while the fraction still counts the time of day
// forward (-1.25 = 29 December 1899 06:00). There is no time-zone conversion anywhere: certificate and signing
// times are the UTC values as stated.
#pragma once

#include <cstdint>

namespace zs {

struct TDateTimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const TDateTimeParts&) const = default;
};

// Years 1..9999; 0.0 for an impossible date or time (Feb 30, hour 24, ...).
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       double& result);
// Rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(double dateTime);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// Comparison to the millisecond (two values that decode to the same millisecond are equal): -1, 0, 1.
int CompareDateTime(double a, double b);
inline bool SameDateTime(double a, double b) { return CompareDateTime(a, b) == 0; }

// Milliseconds since day 0 (and back), for arithmetic without rounding drift.
int64_t DateTimeToMilliseconds(double dateTime);
double MillisecondsToDateTime(int64_t ms);

// The current UTC time (from the system clock; no time-zone rules involved).
double UtcNow();

}  // namespace zs
