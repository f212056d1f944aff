// Byte strings: the engine's currency for encoded structures, digests, keys and signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

using ByteArray = std::vector<uint8_t>;

inline ByteArray BytesOf(std::string_view s) { return ByteArray(s.begin(), s.end()); }
inline ByteArray BytesOf(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return ByteArray(p, p + size);
}

// Upper-case hexadecimal without separators ("DA39A3EE"); parsing accepts either case and ignores blanks.
std::string ToHex(const ByteArray& bytes);
ByteArray FromHex(std::string_view hex);

// Wipes a buffer that held a secret (key bytes, passwords) in a way the optimiser does not remove.
void SecureZero(void* data, size_t size);
inline void SecureZero(ByteArray& bytes) { SecureZero(bytes.data(), bytes.size()); }

}  // namespace zs
