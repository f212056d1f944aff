/*
 * Reads the wall clock and turns a broken-down time into text for display. Both formatters build a
 * short-lived TimeLocale from the environment on each call and take the pattern and the text from
 * it. When it reports no regional setting, they use a fixed layout instead, so the C locale's own
 * patterns do not show up in the output.
 */
#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/LocalTime.h"

namespace zs::platform {

namespace {

// The LC_TIME locale of the environment, as a desktop program would use it, without touching the process-wide
// locale of the host.
class TimeLocale {
 public:
  TimeLocale() : loc_(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {}
  ~TimeLocale() {
    if (loc_ != static_cast<locale_t>(0)) freelocale(loc_);
  }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;
  // False when no regional setting is in force (the C/POSIX locale or an unknown one).
  bool Regional() const {
    if (loc_ == static_cast<locale_t>(0)) return false;
    // LC_ALL overrides LC_TIME, which overrides LANG, the same order newlocale() follows; an empty
    // variable counts as unset.
    const char* name = std::getenv("LC_ALL");
    if (!name || !*name) name = std::getenv("LC_TIME");
    if (!name || !*name) name = std::getenv("LANG");
    return name && *name && std::strcmp(name, "C") != 0 && std::strcmp(name, "POSIX") != 0 &&
           std::strncmp(name, "C.", 2) != 0;
  }
  std::string Format(nl_item item, const CivilTime& t) const {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    char buf[128];
    // strftime_l() returns 0 when the text does not fit and leaves buf unspecified, so the length
    // n, not a terminator, decides what is copied: the result is then empty.
    const size_t n = strftime_l(buf, sizeof buf, nl_langinfo_l(item, loc_), &tm, loc_);
    return std::string(buf, n);
  }

 private:
  locale_t loc_;
};

}  // namespace

CivilTime CurrentLocalTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(tv.tv_usec / 1000)};
}

UString FormatShortDate(const CivilTime& t) {
  const TimeLocale loc;
  if (loc.Regional()) return FromUtf8(loc.Format(D_FMT, t));
  // No zero padding: day 5, month 3, year 2024 gives 5.3.2024.
  return FromAscii(std::to_string(t.day) + "." + std::to_string(t.month) + "." + std::to_string(t.year));
}

UString FormatLongTime(const CivilTime& t) {
  const TimeLocale loc;
  if (loc.Regional()) return FromUtf8(loc.Format(T_FMT, t));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", t.hour, t.minute, t.second);
  return FromAscii(buf);
}

}  // namespace zs::platform
