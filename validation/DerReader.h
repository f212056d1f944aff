// A small cursor over DER bytes for the structures the verification reads element by element (OCSP responses,
// CRLs, TSTInfo, certificate extensions): no tree is built, so a CRL of ten megabytes is walked without a copy, and
// nothing recurses, so nesting cannot exhaust the stack. Every read is bounds-checked; a malformed input raises
// EElValidationError "Malformed <what>" through Fail().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"

namespace zs::validation {

struct TDerElement {
  uint8_t tag = 0;
  const uint8_t* header = nullptr;  // the first octet of the element
  size_t headerSize = 0;
  const uint8_t* content = nullptr;
  size_t size = 0;  // content length

  bool Constructed() const { return (tag & 0x20) != 0; }
  size_t TotalSize() const { return headerSize + size; }
  ByteArray Encoded() const { return ByteArray(header, header + headerSize + size); }
  ByteArray Content() const { return ByteArray(content, content + size); }
};

class TDerReader {
 public:
  // `what` names the structure in messages ("OCSP response").
  TDerReader(const uint8_t* data, size_t size, std::string_view what) : p_(data), end_(data + size), what_(what) {}
  TDerReader(const ByteArray& data, std::string_view what) : TDerReader(data.data(), data.size(), what) {}
  // The contents of a constructed element.
  TDerReader(const TDerElement& element, std::string_view what)
      : TDerReader(element.content, element.size, what) {}

  bool AtEnd() const { return p_ == end_; }
  // The tag of the next element (0 at the end).
  uint8_t PeekTag() const { return AtEnd() ? 0 : *p_; }
  // The next element, whatever it is (definite lengths only, single-octet tags only).
  TDerElement Next();
  // The next element, which must carry `tag`.
  TDerElement Expect(uint8_t tag);
  // The next element when it carries `tag`; false (nothing consumed) otherwise.
  bool Optional(uint8_t tag, TDerElement& out);
  [[noreturn]] void Fail() const;

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  std::string_view what_;
};

// Raises EElValidationError "Malformed <what>".
[[noreturn]] void FailMalformed(std::string_view what);

// UTCTime (RFC 5280: 50..99 are 19xx) or GeneralizedTime (fraction allowed) in UTC ending in 'Z', to the engine's
// date-time. Raises like the reader for anything else.
double ReadDerTime(const TDerElement& element, std::string_view what);
// A small non-negative INTEGER (at most 31 bits).
int64_t ReadDerSmallInteger(const TDerElement& element, std::string_view what);
// INTEGER contents without leading zero octets, as hexadecimal ("00" for zero).
std::string IntegerHex(const ByteArray& contents);

}  // namespace zs::validation
