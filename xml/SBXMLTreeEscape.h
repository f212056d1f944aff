// Byte classes and UTF-8 helpers shared by the store's writers: each writer marks in a 256-entry table the bytes
// that need work, so runs that need none are skipped at a table read per byte and copied in one piece.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "xml/SBXMLCodec.h"

namespace zs {

using TElXMLByteClasses = std::array<uint8_t, 256>;

// The code point of the UTF-8 sequence at p[i] (the text is the store's own, valid); `len` its bytes.
inline uint32_t TreeDecodeUtf8(const unsigned char* p, size_t n, size_t i, size_t& len) {
  const unsigned char b = p[i];
  if (b < 0x80) {
    len = 1;
    return b;
  }
  uint32_t cp;
  if (b < 0xE0) {
    len = 2;
    cp = b & 0x1F;
  } else if (b < 0xF0) {
    len = 3;
    cp = b & 0x0F;
  } else {
    len = 4;
    cp = b & 0x07;
  }
  if (i + len > n) len = n - i;
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
  return cp;
}

// Raises EElXMLEncodingError for the first character of `s` that `charset` lacks (`where` names the place).
void TreeCheckWritable(const TElXMLCodec* charset, std::string_view s, const char16_t* where);

}  // namespace zs
