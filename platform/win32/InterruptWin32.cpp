#include <windows.h>

#include <string>

#include "platform/Interrupt.h"

namespace zs::platform {

namespace {

UString g_prefix;
UString g_suffix;

// Removes the matching files; true when none is left.
bool RemoveMatching() {
  const size_t sep = g_prefix.find_last_of(u"\\/");
  const UString folder = sep == UString::npos ? UString() : g_prefix.substr(0, sep + 1);
  const UString stem = sep == UString::npos ? g_prefix : g_prefix.substr(sep + 1);
  const UString pattern = g_prefix + u"*" + g_suffix;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool clean = true;
  do {
    const UString name(reinterpret_cast<const char16_t*>(data.cFileName));
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (name.size() < stem.size() + g_suffix.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - g_suffix.size(), g_suffix.size(), g_suffix) != 0)
      continue;
    const UString path = folder + name;
    if (!DeleteFileW(reinterpret_cast<const wchar_t*>(path.c_str()))) clean = false;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return clean;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  // The handler runs on a thread of its own while the signing run goes on: a working file the run still holds
  // open cannot be deleted, so the run gets a few seconds to finish (it removes or moves its own file).
  for (int i = 0; i < 80 && !RemoveMatching(); ++i) Sleep(50);
  ExitProcess(130);
  return TRUE;
}

}  // namespace

void RemoveFilesOnInterrupt(const UString& prefix, const UString& suffix) {
  g_prefix = prefix;
  g_suffix = suffix;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace zs::platform
