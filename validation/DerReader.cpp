/*
 * Walks DER bytes with a moving pointer and hands out elements that point into the caller's
 * buffer, so that buffer must outlive the elements. Next does the length arithmetic; Expect and
 * Optional test the tag first and then rely on it. The free functions turn an element already
 * read, or its octets, into a time, a small number or hex text.
 */
#include "validation/DerReader.h"

#include "common/DateTime.h"
#include "validation/ValidationContext.h"

namespace zs::validation {

void FailMalformed(std::string_view what) {
  throw EElValidationError(FromUtf8("Malformed " + std::string(what)));
}

void TDerReader::Fail() const { FailMalformed(what_); }

TDerElement TDerReader::Next() {
  TDerElement e;
  if (end_ - p_ < 2) Fail();
  e.header = p_;
  e.tag = p_[0];
  if ((e.tag & 0x1F) == 0x1F) Fail();  // high tag numbers appear nowhere we read
  size_t pos = 1;
  uint8_t first = p_[pos++];
  size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    // The low seven bits count the length octets that follow: 82 01 F4 gives n = 2 and length
    // 0x01F4 = 500.
    const size_t n = first & 0x7F;
    // Indefinite lengths are not DER; more than four length octets would be over 4 GB.
    if (n == 0 || n > 4 || static_cast<size_t>(end_ - p_) < pos + n) Fail();
    for (size_t i = 0; i < n; ++i) length = (length << 8) | p_[pos++];
  }
  // At least pos octets are known to be left here, so the subtraction cannot wrap; adding pos to
  // length could, where size_t has 32 bits.
  if (length > static_cast<size_t>(end_ - p_) - pos) Fail();
  e.headerSize = pos;
  e.content = p_ + pos;
  e.size = length;
  p_ += pos + length;
  return e;
}

TDerElement TDerReader::Expect(uint8_t tag) {
  if (PeekTag() != tag) Fail();
  return Next();
}

bool TDerReader::Optional(uint8_t tag, TDerElement& out) {
  if (AtEnd() || PeekTag() != tag) return false;
  out = Next();
  return true;
}

double ReadDerTime(const TDerElement& e, std::string_view what) {
  const std::string s(reinterpret_cast<const char*>(e.content), e.size);
  auto digits = [&](size_t at, size_t n) {
    int v = 0;
    if (at + n > s.size()) FailMalformed(what);
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') FailMalformed(what);
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int year = 0;
  size_t pos = 0;
  if (e.tag == 0x17) {
    year = digits(0, 2);
    // A two-digit 49 becomes 2049 and 50 becomes 1950.
    year += year >= 50 ? 1900 : 2000;
    pos = 2;
  } else if (e.tag == 0x18) {
    year = digits(0, 4);
    pos = 4;
  } else {
    FailMalformed(what);
  }
  const int month = digits(pos, 2), day = digits(pos + 2, 2), hour = digits(pos + 4, 2), minute = digits(pos + 6, 2);
  int second = 0;
  pos += 8;
  // Seconds may be left out: after the minutes, either 'Z' or two more digits must follow.
  if (pos < s.size() && s[pos] != 'Z') {
    second = digits(pos, 2);
    pos += 2;
  }
  int millisecond = 0;
  if (e.tag == 0x18 && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    int scale = 100;
    const size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250. From the fourth
      // digit on scale is 0, so finer digits are consumed without effect.
      millisecond += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) FailMalformed(what);
  }
  if (pos + 1 != s.size() || s[pos] != 'Z') FailMalformed(what);
  double result = 0;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, result)) FailMalformed(what);
  return result;
}

int64_t ReadDerSmallInteger(const TDerElement& e, std::string_view what) {
  if (e.tag != 0x02 || e.size == 0 || e.size > 4 || (e.content[0] & 0x80) != 0) FailMalformed(what);
  int64_t v = 0;
  for (size_t i = 0; i < e.size; ++i) v = (v << 8) | e.content[i];
  return v;
}

std::string IntegerHex(const ByteArray& contents) {
  size_t i = 0;
  while (i + 1 < contents.size() && contents[i] == 0) ++i;
  // The loop stops before the last octet, so 00 00 still yields "00" and 00 8F yields 8F.
  std::string out = ToHex(ByteArray(contents.begin() + static_cast<std::ptrdiff_t>(i), contents.end()));
  return out.empty() ? "00" : out;
}

}  // namespace zs::validation
