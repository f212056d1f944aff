// The host's ANSI code page on POSIX: named by ZELVAR_ANSI_CODEPAGE (an iconv name such as "windows-1250", or a
// bare number such as "1252"), windows-1250 by default, the code page of the Czech hosts this plug-in serves.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace zs::platform {

namespace {

constexpr const char* kDefaultCodePage = "WINDOWS-1250";

std::string CodePageName() {
  const char* env = std::getenv("ZELVAR_ANSI_CODEPAGE");
  if (env == nullptr || *env == '\0') return kDefaultCodePage;
  std::string name(env);
  if (name.find_first_not_of("0123456789") == std::string::npos) return "CP" + name;
  return name;
}

// RAII holder of one iconv conversion; falls back to the default code page when the configured one is unknown.
class Converter {
 public:
  Converter(bool toUtf16) {
    const std::string cp = CodePageName();
    cd_ = toUtf16 ? iconv_open("UTF-16LE", cp.c_str()) : iconv_open(cp.c_str(), "UTF-16LE");
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      cd_ = toUtf16 ? iconv_open("UTF-16LE", kDefaultCodePage) : iconv_open(kDefaultCodePage, "UTF-16LE");
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string Utf16ToAnsi(UStringView text) {
  std::string out;
  Converter conv(false);
  if (!conv.ok()) {
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  char* src = in.data();
  size_t srcLeft = in.size();
  std::string buf(8, '\0');
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    const size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), buf.size() - dstLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A character the code page lacks (or a lone surrogate): one '?' in its place, as Windows writes.
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(src[0]) |
                                            (srcLeft > 1 ? static_cast<unsigned char>(src[1]) << 8 : 0));
    const size_t skip = (unit >= 0xD800 && unit <= 0xDBFF && srcLeft >= 4) ? 4 : 2;
    out.push_back('?');
    src += std::min(skip, srcLeft);
    srcLeft -= std::min(skip, srcLeft);
  }
  return out;
}

UString AnsiToUtf16(std::string_view text) {
  UString out;
  Converter conv(true);
  if (!conv.ok()) {
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  std::string in(text);
  char* src = in.data();
  size_t srcLeft = in.size();
  std::string buf(64, '\0');
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    const size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
    const size_t produced = buf.size() - dstLeft;  // UTF-16LE output always comes in whole code units
    for (size_t i = 0; i + 1 < produced; i += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[i]) |
                                          (static_cast<unsigned char>(buf[i + 1]) << 8)));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte the code page leaves undefined maps to the code point of the same value, as Windows does.
    out.push_back(static_cast<unsigned char>(*src));
    ++src;
    --srcLeft;
  }
  return out;
}

}  // namespace zs::platform
