/*
 * Converts octets to and from hexadecimal text and overwrites buffers with zeros.
 */
#include "common/Bytes.h"

#include <stdexcept>

namespace zs {

std::string ToHex(const ByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

ByteArray FromHex(std::string_view hex) {
  ByteArray out;
  // The pending first digit of a pair, or -1 when there is none; separators may therefore fall
  // even between the two digits of one octet.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':') continue;
    else throw std::invalid_argument("FromHex: not a hexadecimal digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("FromHex: odd number of digits");
  return out;
}

void SecureZero(void* data, size_t size) {
  // Writes through a volatile pointer must be kept, even when the buffer is never read again.
  volatile auto* p = static_cast<volatile uint8_t*>(data);
  while (size--) *p++ = 0;
}

}  // namespace zs
