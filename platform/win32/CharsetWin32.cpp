// Single-byte charsets on Windows: the name table gives the code page, MultiByteToWideChar the character of each
// byte (MB_ERR_INVALID_CHARS: a byte the code page leaves undefined stays undefined).
#include <windows.h>

#include "platform/Charset.h"

namespace zs::platform {

std::optional<SingleByteCharset> FindSingleByteCharset(std::string_view name) {
  const unsigned cp = CharsetCodePage(name);
  if (cp == 0) return std::nullopt;
  CPINFO info{};
  if (!GetCPInfo(cp, &info) || info.MaxCharSize != 1) return std::nullopt;
  SingleByteCharset cs;
  cs.name = CanonicalCharsetName(cp);
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    wchar_t out[2];
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, out, 2);
    if (n == 1) {
      cs.toUnicode[b] = static_cast<char16_t>(out[0]);
      cs.defined[b] = true;
    }
  }
  if (!cs.defined['<']) return std::nullopt;
  return cs;
}

}  // namespace zs::platform
