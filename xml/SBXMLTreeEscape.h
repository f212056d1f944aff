// Byte classes and UTF-8 helpers shared by the store's writers: each writer marks in a 256-entry table the bytes
// that need work, so runs that need none are skipped at a table read per byte and copied in one piece.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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
void TreeCheckWritableSlow(const TElXMLCodec* charset, std::string_view s, const char16_t* where);
inline void TreeCheckWritable(const TElXMLCodec* charset, std::string_view s, const char16_t* where) {
  if (charset != nullptr) TreeCheckWritableSlow(charset, s, where);
}

// Word-at-a-time tests over 8 bytes: whether any byte is below 0x20, or equal to `c`.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
inline uint64_t AnyBelowSpace(uint64_t x) { return (x - 0x20 * kOnes) & ~x & kHighs; }
inline uint64_t AnyEqual(uint64_t x, unsigned char c) {
  const uint64_t v = x ^ (kOnes * c);
  return (v - kOnes) & ~v & kHighs;
}

// The index of the first byte at or after `i` whose class is not 0. Words for which `maybe` says no byte can need
// work are skipped whole; the others are read byte by byte.
template <class Maybe>
inline size_t TreeSkipPlainBytes(const unsigned char* p, size_t i, size_t n, const TElXMLByteClasses& cls,
                                 Maybe maybe) {
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (!maybe(x)) {
      i += 8;
      continue;
    }
    const size_t end = i + 8;
    while (i < end && cls[p[i]] == 0) ++i;
    if (i < end) return i;
  }
  while (i < n && cls[p[i]] == 0) ++i;
  return i;
}

}  // namespace zs
