// Distinguished names as XML-DSig writes them into X509IssuerName and X509SubjectName: keywords for the usual
// attributes, the last attribute of the name first, ", " between attributes, RFC 4514 escaping.
#pragma once

#include <string_view>

#include "certificates/SBRDN.h"
#include "common/Bytes.h"
#include "common/UString.h"

namespace zs {

class TElXMLDescriptorMap {
 public:
  // The process-wide map: CN, C, O, OU, E (EMAIL, EMAILADDRESS), L, ST (S), STREET, UID, DC.
  static const TElXMLDescriptorMap& Instance();

  // The keyword of an attribute identifier (OID content octets); empty when the map has none.
  std::u16string_view Keyword(const ByteArray& oid) const;
  // The identifier of a keyword (any of its names, compared without case); empty when unknown.
  ByteArray OIDOf(std::u16string_view keyword) const;
  // Names are written from the last attribute of the sequence to the first.
  bool ReverseOrder() const { return true; }

 private:
  TElXMLDescriptorMap() = default;
};

// The text of a whole name.
UString DistinguishedNameText(const TElRelativeDistinguishedName& name);
// One value escaped for a name text.
UString EscapeDNValue(UStringView value);

// Integers as the key items write them.
// A run of two or more leading zero octets becomes one zero octet.
ByteArray ShortenLeadingZeros(const ByteArray& value);
// An unsigned big-endian integer in decimal ("0" when empty).
UString UnsignedDecimal(const ByteArray& value);

}  // namespace zs
