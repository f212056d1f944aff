#include "common/Base64.h"

namespace zs {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, -1 for anything else.
int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBlank(unsigned char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

bool IsCertBase64Char(unsigned char c) { return Value(c) >= 0 || c == '=' || c == '\r' || c == '\n'; }

}  // namespace

std::string Base64Encode(const void* data, size_t size, size_t lineLength, std::string_view lineBreak) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  const size_t encoded = (size + 2) / 3 * 4;
  out.reserve(encoded + (lineLength ? encoded / lineLength * lineBreak.size() : 0));
  size_t column = 0;
  auto put = [&](char c) {
    if (lineLength && column == lineLength) {
      out.append(lineBreak);
      column = 0;
    }
    out.push_back(c);
    ++column;
  };
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  if (size - i == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put('=');
    put('=');
  } else if (size - i == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put('=');
  }
  return out;
}

std::string Base64Encode(const ByteArray& data, size_t lineLength, std::string_view lineBreak) {
  return Base64Encode(data.data(), data.size(), lineLength, lineBreak);
}

bool TryBase64Decode(std::string_view text, ByteArray& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  for (unsigned char c : text) {
    if (IsBlank(c)) continue;
    if (c == '=') {
      // Padding may only complete a group of two or three sextets.
      if (have < 2 || have + padding >= 4) return false;
      ++padding;
      continue;
    }
    const int v = Value(c);
    if (v < 0 || padding) return false;  // a foreign character, or data after the padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      have = 0;
    }
  }
  if (padding && have + padding != 4) return false;
  if (have == 1) return false;  // no encoder leaves a single sextet
  if (have == 2) {
    out.push_back(static_cast<uint8_t>(acc >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<uint8_t>(acc >> 10));
    out.push_back(static_cast<uint8_t>(acc >> 2));
  }
  return true;
}

ByteArray Base64Decode(std::string_view text) {
  ByteArray out;
  if (!TryBase64Decode(text, out)) throw EElBase64Error(u"Invalid Base64 data", SB_BASE64_ERROR_INVALID);
  return out;
}

namespace {

// The characters of the text without the trailing zero octets, as a single-byte string; empty when the buffer is
// not Base64 text in either form.
std::string CertBase64Chars(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return {};
  // UTF-16 little-endian: every odd octet zero (an even length, once trailing zero pairs are dropped).
  bool utf16 = size >= 2 && size % 2 == 0;
  for (size_t i = 1; utf16 && i < size; i += 2)
    if (data[i] != 0) utf16 = false;
  const size_t step = utf16 ? 2 : 1;
  size_t n = size / step;
  while (n > 0 && data[(n - 1) * step] == 0) --n;
  if (n == 0) return {};
  std::string chars;
  chars.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = data[i * step];
    if (!IsCertBase64Char(c)) return {};
    chars.push_back(static_cast<char>(c));
  }
  // Nothing but line breaks and padding is not Base64 text.
  for (char c : chars)
    if (Value(static_cast<unsigned char>(c)) >= 0) return chars;
  return {};
}

}  // namespace

bool IsBase64Text(const uint8_t* data, size_t size) { return !CertBase64Chars(data, size).empty(); }

bool DecodeBase64Text(const uint8_t* data, size_t size, ByteArray& out) {
  const std::string chars = CertBase64Chars(data, size);
  if (chars.empty()) return false;
  return TryBase64Decode(chars, out);
}

}  // namespace zs
