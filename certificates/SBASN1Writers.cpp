/*
 * Builds DER encodings directly as byte strings, without a tree of elements, and converts object
 * identifiers between dotted text and content octets. The typed writers prepare their content
 * octets and nearly all pass them to WritePrimitive, which puts the identifier and a length from
 * AppendLength in front. Nested structures are built from the inside out: encoded items go into
 * WriteConstructed or WriteExplicit, which copy them unparsed. The functions share no state, so
 * the only order needed is inner before outer. The OID converters report bad input with an empty
 * result, which WriteOIDText turns into an exception.
 */
#include "certificates/SBASN1Writers.h"

#include <cstdio>

#include "certificates/SBASN1Tree.h"
#include "common/DateTime.h"
#include "common/ElErrors.h"

namespace zs::asn1 {

// Lengths below 80h take one octet; longer ones take a count octet and then the fewest big-endian
// octets. For example, 300 (012Ch) becomes 82 01 2C.
void AppendLength(ByteArray& out, uint64_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  // The loop collects octets lowest first, so they are written out backwards; eight are enough for
  // any 64-bit length.
  uint8_t tmp[8];
  size_t n = 0;
  while (length) {
    tmp[n++] = static_cast<uint8_t>(length & 0xFF);
    length >>= 8;
  }
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n) out.push_back(tmp[--n]);
}

ByteArray EncodeLength(uint64_t length) {
  ByteArray out;
  AppendLength(out, length);
  return out;
}

ByteArray WritePrimitive(uint8_t tagId, const void* content, size_t size) {
  ByteArray out;
  // Ten spare octets cover the identifier and the longest length field, 1 + 9.
  out.reserve(size + 10);
  out.push_back(tagId);
  AppendLength(out, size);
  const auto* p = static_cast<const uint8_t*>(content);
  if (size) out.insert(out.end(), p, p + size);
  return out;
}

ByteArray WritePrimitive(uint8_t tagId, const ByteArray& content) {
  return WritePrimitive(tagId, content.data(), content.size());
}

// Items must already be complete encodings. They are copied in the order given, for sets too, so
// any ordering is up to the caller.
ByteArray WriteConstructed(uint8_t tagId, const std::vector<ByteArray>& items) {
  size_t total = 0;
  for (const ByteArray& item : items) total += item.size();
  ByteArray out;
  out.reserve(total + 10);
  out.push_back(tagId);
  AppendLength(out, total);
  for (const ByteArray& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

ByteArray WriteSequence(const std::vector<ByteArray>& items) { return WriteConstructed(asn1tag::Sequence, items); }
ByteArray WriteSet(const std::vector<ByteArray>& items) { return WriteConstructed(asn1tag::Set, items); }
ByteArray WriteA0(const ByteArray& encodedInner) { return WritePrimitive(asn1tag::A0, encodedInner); }
// The identifier is written as passed, so tagId must already carry the constructed bit, as A0h
// does.
ByteArray WriteExplicit(uint8_t tagId, const ByteArray& encodedInner) { return WritePrimitive(tagId, encodedInner); }

// Takes an unsigned magnitude. Leading zeros are dropped, and an empty or all-zero input is
// written as the single octet 00.
ByteArray WriteInteger(const ByteArray& bigEndian) {
  size_t start = 0;
  while (start < bigEndian.size() && bigEndian[start] == 0) ++start;
  ByteArray content;
  if (start == bigEndian.size()) {
    content.push_back(0);
  } else {
    // DER integers are signed, so a set top bit needs a 00 in front: 80h is written as 02 02 00
    // 80, since 02 01 80 would mean -128.
    if (bigEndian[start] & 0x80) content.push_back(0);
    content.insert(content.end(), bigEndian.begin() + static_cast<std::ptrdiff_t>(start), bigEndian.end());
  }
  return WritePrimitive(asn1tag::Integer, content);
}

ByteArray WriteInteger(uint32_t value) {
  const ByteArray be = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteInteger(be);
}

ByteArray WriteOID(const ByteArray& content) { return WritePrimitive(asn1tag::OID, content); }

ByteArray WriteOIDText(std::string_view dotted) {
  ByteArray content = OIDFromText(dotted);
  if (content.empty()) throw EElASN1Error(u"Invalid object identifier", SB_ASN1_ERROR_INVALID_SEQUENCE);
  return WriteOID(content);
}

namespace {

// Writes one octet per UTF-16 unit; units above FFh become '?', so a surrogate pair gives two.
ByteArray SingleOctetText(const UString& text) {
  ByteArray out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c <= 0xFF ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?'));
  return out;
}

}  // namespace

ByteArray WritePrintableString(const UString& text) {
  return WritePrimitive(asn1tag::PrintableString, SingleOctetText(text));
}
ByteArray WriteUTF8String(const UString& text) {
  const std::string utf8 = ToUtf8(text);
  return WritePrimitive(asn1tag::UTF8String, utf8.data(), utf8.size());
}
ByteArray WriteIA5String(const UString& text) { return WritePrimitive(asn1tag::IA5String, SingleOctetText(text)); }
ByteArray WriteVisibleString(const UString& text) {
  return WritePrimitive(asn1tag::VisibleString, SingleOctetText(text));
}

// The Z marks UTC but no zone conversion is done here, so the caller passes UTC. The fixed size 15
// is 14 digits plus Z and relies on a four-digit year.
ByteArray WriteGeneralizedTime(double dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return WritePrimitive(asn1tag::GeneralizedTime, text, 15);
}

ByteArray WriteUTCTime(double dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  char text[32];
  // Only the last two year digits are kept, so the century is lost: 2031 gives 31.
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", p.year % 100, p.month, p.day, p.hour, p.minute,
                p.second);
  return WritePrimitive(asn1tag::UTCTime, text, 13);
}

ByteArray WriteBitString(const ByteArray& bits) {
  ByteArray content;
  content.reserve(bits.size() + 1);
  // The first content octet counts the unused bits at the end; 0 means the input is whole octets.
  content.push_back(0);
  content.insert(content.end(), bits.begin(), bits.end());
  return WritePrimitive(asn1tag::BitString, content);
}

ByteArray WriteOctetString(const ByteArray& content) { return WritePrimitive(asn1tag::OctetString, content); }
ByteArray WriteNull() { return {asn1tag::Null, 0x00}; }
ByteArray WriteBoolean(bool value) { return {asn1tag::Boolean, 0x01, static_cast<uint8_t>(value ? 0xFF : 0x00)}; }

// ---------------------------------------------------------------------------------------------------------------
// Object identifiers

namespace {

// Writes base-128 groups, highest first, with the top bit set on all but the last: 840 is 6 * 128
// + 72, giving 86 48. The do loop makes arc 0 still yield one octet.
void AppendArc(ByteArray& out, uint64_t arc) {
  uint8_t tmp[10];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(arc & 0x7F);
    arc >>= 7;
  } while (arc);
  while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

}  // namespace

ByteArray OIDFromText(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  size_t i = 0;
  // The <= lets an empty string enter once, where the missing digits refuse it.
  while (i <= dotted.size()) {
    uint64_t v = 0;
    size_t digits = 0;
    while (i < dotted.size() && dotted[i] >= '0' && dotted[i] <= '9') {
      const uint64_t d = static_cast<uint64_t>(dotted[i] - '0');
      // Tested before multiplying, because a wrapped value would pass as a different, valid arc.
      if (v > (UINT64_MAX - d) / 10) return {};
      v = v * 10 + d;
      ++digits;
      ++i;
    }
    if (digits == 0) return {};
    arcs.push_back(v);
    if (i == dotted.size()) break;
    if (dotted[i] != '.') return {};
    ++i;
    if (i == dotted.size()) return {};  // a trailing dot
  }
  // The first two arcs share one number, 40 * first + second, so under roots 0 and 1 the second
  // must stay below 40 to be recoverable. 1.2 becomes 42 (2Ah).
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return {};
  if (arcs[1] > UINT64_MAX - 80) return {};
  ByteArray out;
  AppendArc(out, arcs[0] * 40 + arcs[1]);
  for (size_t k = 2; k < arcs.size(); ++k) AppendArc(out, arcs[k]);
  return out;
}

std::string OIDToText(const uint8_t* content, size_t size) {
  if (content == nullptr || size == 0) return {};
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (size_t i = 0; i < size; ++i) {
    // The shift needs the top seven bits clear; otherwise high bits would be lost silently.
    if (v > (UINT64_MAX >> 7)) return {};
    v = (v << 7) | (content[i] & 0x7F);
    if (content[i] & 0x80) continue;
    if (first) {
      // Root 2 has no upper limit on its second arc, so everything from 80 up belongs to it: 88 37
      // decodes to 1079, which gives 2.999.
      const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(v - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  if (content[size - 1] & 0x80) return {};  // the last arc is unterminated
  return out;
}

std::string OIDToText(const ByteArray& content) { return OIDToText(content.data(), content.size()); }

}  // namespace zs::asn1
