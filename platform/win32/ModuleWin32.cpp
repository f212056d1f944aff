// Module path and version resource on Windows, read from the DLL itself at run time.
#include <windows.h>

#include <vector>

#include "platform/Platform.h"

namespace zs::platform {

namespace {
// The system's own limit for a module file name when the usual road fails.
constexpr DWORD kModuleNameFallbackChars = 261;
// Doubling from 260 makes 16640 the last size tried, since the next one, 33280, is past this
// bound.
constexpr DWORD kMaxModulePathChars = 32768;

// The address of this very function identifies the module, so code loaded as a DLL gets its own
// handle and not the host program's. The reference count is left as it was, so no caller has to
// free the handle.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnModule), &module))
    return nullptr;
  return module;
}
}  // namespace

UString ModulePath() {
  HMODULE module = OwnModule();
  for (DWORD size = MAX_PATH; size <= kMaxModulePathChars; size *= 2) {
    std::vector<wchar_t> buf(size);
    const DWORD n = GetModuleFileNameW(module, buf.data(), size);
    if (n == 0) break;
    // A truncated path returns the full buffer size, so only a smaller count proves the path
    // whole. The count leaves out the terminator.
    if (n < size) return UString(reinterpret_cast<const char16_t*>(buf.data()), n);
  }
  std::vector<wchar_t> buf(kModuleNameFallbackChars);
  const DWORD n = GetModuleFileNameW(module, buf.data(), kModuleNameFallbackChars);
  return UString(reinterpret_cast<const char16_t*>(buf.data()), n < kModuleNameFallbackChars ? n : 0);
}

std::optional<FileVersion> ReadFileVersion(const UString& path) {
  const auto* wpath = reinterpret_cast<const wchar_t*>(path.c_str());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(wpath, &handle);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(wpath, 0, size, data.data())) return std::nullopt;
  // The query makes this point into data, so it is valid only while that vector lives.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || info == nullptr ||
      len < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  // Each 32-bit half packs two numbers: 0x00020005 gives 2 and 5.
  return FileVersion{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                     LOWORD(info->dwFileVersionLS)};
}

}  // namespace zs::platform
