/*
 * Reads the local clock into a CivilTime and formats such a value as date or time text in the
 * current user's regional format.
 */
#include <windows.h>

#include "platform/LocalTime.h"

namespace zs::platform {

namespace {
// Day of the week and milliseconds stay zero; neither formatter below needs them.
SYSTEMTIME ToSystemTime(const CivilTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  return st;
}
}  // namespace

CivilTime CurrentLocalTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

UString FormatShortDate(const CivilTime& t) {
  const SYSTEMTIME st = ToSystemTime(t);
  wchar_t buf[128];
  const int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 128);
  // The returned count includes the terminator, hence n - 1: "1.2.2024" has 8 characters and
  // reports 9. Zero means failure and gives an empty string.
  return n > 0 ? UString(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1)) : UString();
}

UString FormatLongTime(const CivilTime& t) {
  const SYSTEMTIME st = ToSystemTime(t);
  wchar_t buf[128];
  const int n = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, 128);
  return n > 0 ? UString(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1)) : UString();
}

}  // namespace zs::platform
