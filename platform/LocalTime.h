// Wall-clock time and the system's regional formats.
#pragma once

#include "common/UString.h"

namespace zs::platform {

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The current local wall-clock time.
CivilTime CurrentLocalTime();

// The date in the system's short date format (Windows: the user's default locale; POSIX: the LC_TIME locale, d.M.yyyy
// when none is set) and the time in its long time format.
UString FormatShortDate(const CivilTime& t);
UString FormatLongTime(const CivilTime& t);

}  // namespace zs::platform
