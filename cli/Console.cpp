#include "cli/Console.h"

#include "common/UString.h"
#include "platform/Platform.h"

namespace zs::cli {

std::string AnsiToTerminal(std::string_view ansi) {
#if defined(_WIN32)
  return std::string(ansi);  // the Windows console of a Czech host runs in the same ANSI code page
#else
  return ToUtf8(platform::AnsiToUtf16(ansi));
#endif
}

}  // namespace zs::cli
