// Single-byte charsets on POSIX: iconv, asked byte by byte once per codec, gives the table of the charset.
#include <iconv.h>

#include <cerrno>

#include "platform/Charset.h"

namespace zs::platform {

std::optional<SingleByteCharset> FindSingleByteCharset(std::string_view name) {
  // The table's canonical name where it knows the charset; otherwise iconv gets the name as given.
  const unsigned cp = CharsetCodePage(name);
  std::string iconvName = cp != 0 ? CanonicalCharsetName(cp) : std::string(name);
  if (cp == 852 || cp == 850 || cp == 437 || cp == 866 || cp == 855) iconvName = "CP" + std::to_string(cp);
  if (cp == 20127) iconvName = "ASCII";
  if (iconvName.empty() || iconvName.find('/') != std::string::npos) return std::nullopt;
  iconv_t cd = iconv_open("UTF-16LE", iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  SingleByteCharset cs;
  cs.name = cp != 0 ? CanonicalCharsetName(cp) : std::string(name);
  size_t definedCount = 0;
  for (int b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char out[8];
    char* src = &in;
    size_t srcLeft = 1;
    char* dst = out;
    size_t dstLeft = sizeof out;
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<size_t>(-1) && srcLeft == 0 && sizeof out - dstLeft == 2) {
      cs.toUnicode[b] = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                              (static_cast<unsigned char>(out[1]) << 8));
      cs.defined[b] = true;
      ++definedCount;
    }
  }
  iconv_close(cd);
  // A multi-byte charset leaves its lead bytes undefined; one that defines no ASCII letters is no 8-bit charset.
  if (definedCount < 128 || !cs.defined['<']) return std::nullopt;
  return cs;
}

}  // namespace zs::platform
