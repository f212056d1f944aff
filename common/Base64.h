// Base64 (RFC 4648 alphabet with "+" and "/", "=" padding) as certificate files, PEM and XML signatures carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/ElErrors.h"

namespace zs {

ZS_DECLARE_ENGINE_ERROR(EElBase64Error, EElEngineError);
constexpr int SB_BASE64_ERROR_INVALID = 0x3001;  // "Invalid Base64 data"

// Encodes; with a positive `lineLength` a `lineBreak` follows every full line (none after the last one).
std::string Base64Encode(const void* data, size_t size, size_t lineLength = 0, std::string_view lineBreak = "\n");
std::string Base64Encode(const ByteArray& data, size_t lineLength = 0, std::string_view lineBreak = "\n");

// Decodes text that may contain CR, LF, blanks and tabs anywhere; any other character outside the alphabet, data
// after padding, or a length that no encoder produces makes it fail. Missing padding is accepted.
bool TryBase64Decode(std::string_view text, ByteArray& out);
// The same, raising EElBase64Error "Invalid Base64 data" on failure.
ByteArray Base64Decode(std::string_view text);

// True when the buffer is Base64 text as certificate files store it: only letters, digits, "+", "/", "=", CR and
// LF, optionally ended by zero octets; either single-byte or UTF-16 little-endian (every second octet zero).
bool IsBase64Text(const uint8_t* data, size_t size);
// IsBase64Text and decoding in one step: true with `out` set when the buffer is Base64 text that decodes.
bool DecodeBase64Text(const uint8_t* data, size_t size, ByteArray& out);

}  // namespace zs
