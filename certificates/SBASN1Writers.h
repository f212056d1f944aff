// Single-element DER writers: each returns the complete encoding of one element (identifier, minimal definite
// length, contents) as a byte string. Lengths are written correctly for any size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs::asn1 {

// Minimal definite length octets: below 128 one octet, otherwise 80h + count followed by big-endian octets.
ByteArray EncodeLength(uint64_t length);
void AppendLength(ByteArray& out, uint64_t length);
// Identifier + length + contents.
ByteArray WritePrimitive(uint8_t tagId, const ByteArray& content);
ByteArray WritePrimitive(uint8_t tagId, const void* content, size_t size);
// A constructed element with the given identifier holding already encoded items, in order.
ByteArray WriteConstructed(uint8_t tagId, const std::vector<ByteArray>& items);
ByteArray WriteSequence(const std::vector<ByteArray>& items);  // 30h
ByteArray WriteSet(const std::vector<ByteArray>& items);       // 31h (items in the given order)
ByteArray WriteA0(const ByteArray& encodedInner);              // context-specific constructed [0]
ByteArray WriteExplicit(uint8_t tagId, const ByteArray& encodedInner);  // any wrapper around one element

// INTEGER from big-endian octets: leading zero octets stripped, one zero octet prepended when the first remaining
// octet has its high bit set, a single zero octet for an empty or all-zero value.
ByteArray WriteInteger(const ByteArray& bigEndian);
ByteArray WriteInteger(uint32_t value);
ByteArray WriteOID(const ByteArray& content);  // 06h with encoded contents
ByteArray WriteOIDText(std::string_view dotted);  // raises EElASN1Error for an invalid dotted text
// Text strings. PrintableString, IA5String and VisibleString carry one octet per character (code units above FFh
// become '?'); UTF8String is UTF-8.
ByteArray WritePrintableString(const UString& text);
ByteArray WriteUTF8String(const UString& text);
ByteArray WriteIA5String(const UString& text);
ByteArray WriteVisibleString(const UString& text);
// YYYYMMDDHHMMSSZ of the engine date-time value (no fraction, no time-zone conversion).
ByteArray WriteGeneralizedTime(double dateTime);
ByteArray WriteUTCTime(double dateTime);  // YYMMDDHHMMSSZ
ByteArray WriteBitString(const ByteArray& bits);  // zero unused bits
ByteArray WriteOctetString(const ByteArray& content);
ByteArray WriteNull();
ByteArray WriteBoolean(bool value);

// OBJECT IDENTIFIER contents <-> dotted text ("1.2.840.113549.1.1.1").
// Empty result for text that is not a valid OID (fewer than two arcs, first arc above 2, second above 39 under
// arcs 0 and 1, non-digits, arcs beyond 64 bits).
ByteArray OIDFromText(std::string_view dotted);
// Empty result for contents that are not a valid encoding (empty, unterminated arc, arc beyond 64 bits).
std::string OIDToText(const ByteArray& content);
std::string OIDToText(const uint8_t* content, size_t size);

}  // namespace zs::asn1
