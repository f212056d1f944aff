#include "cli/Console.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

#include "common/UString.h"
#include "platform/Platform.h"

namespace zs::cli {

std::string AnsiToTerminal(std::string_view ansi) {
#if defined(_WIN32)
  // A console shows its own output code page (852 on a Czech system, not the ANSI 1250); a redirected output keeps
  // the ANSI bytes that files on Windows are expected to hold.
  const UINT consoleCP = GetConsoleOutputCP();
  if (!_isatty(_fileno(stdout)) || consoleCP == 0 || consoleCP == GetACP()) return std::string(ansi);
  const UString wide = platform::AnsiToUtf16(ansi);
  const int n = WideCharToMultiByte(consoleCP, 0, reinterpret_cast<const wchar_t*>(wide.data()),
                                    static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string(ansi);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(consoleCP, 0, reinterpret_cast<const wchar_t*>(wide.data()), static_cast<int>(wide.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
#else
  return ToUtf8(platform::AnsiToUtf16(ansi));
#endif
}

}  // namespace zs::cli
