// The Win32 environment block rather than the C runtime's copy: the executable and the DLL may each carry their own
// runtime, but the process has one block.
#include <windows.h>

#include <vector>

#include "platform/Environment.h"

namespace zs::platform {

namespace {
const wchar_t* W(const UString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace

std::optional<UString> EnvironmentValue(const UString& name) {
  std::vector<wchar_t> buf(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(W(name), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return UString();
    }
    if (n < buf.size()) return UString(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
  return std::nullopt;
}

bool SetEnvironmentValue(const UString& name, const UString& value) {
  return SetEnvironmentVariableW(W(name), W(value)) != 0;
}

}  // namespace zs::platform
