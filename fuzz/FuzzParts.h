// Splits a fuzz input into length-prefixed parts (two octets of length, big-endian, then the part) with the rest
// as the last part, so one input carries the certificates and the structure under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Bytes.h"

inline std::vector<zs::ByteArray> FuzzParts(const uint8_t* data, size_t size, size_t prefixed) {
  std::vector<zs::ByteArray> parts;
  size_t pos = 0;
  for (size_t i = 0; i < prefixed; ++i) {
    if (size - pos < 2) return {};
    const size_t n = (size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (size - pos < n) return {};
    parts.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  parts.emplace_back(data + pos, data + size);
  return parts;
}
