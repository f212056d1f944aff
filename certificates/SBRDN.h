// Distinguished names: the ordered attribute list of an X.509 Name, and the simple name record the library shows.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs {

class TElASN1ConstrainedTag;

// One attribute of a Name. A primitive value is kept with its identifier octet; a constructed value is kept as its
// full encoding with tag 0. Attributes of one multi-valued RDN (one SET) share a group number.
struct TElRDNAttribute {
  ByteArray oid;    // OBJECT IDENTIFIER contents
  ByteArray value;  // value contents (or full encoding when tag is 0)
  uint8_t tag = 0;  // the value's identifier octet
  int group = 0;    // index of the SET the attribute came from
  bool operator==(const TElRDNAttribute&) const = default;
};

// OID contents of the name attributes the engine reads.
namespace rdnoid {
extern const ByteArray CommonName;        // 2.5.4.3
extern const ByteArray Surname;           // 2.5.4.4
extern const ByteArray SerialNumber;      // 2.5.4.5
extern const ByteArray Country;           // 2.5.4.6
extern const ByteArray Locality;          // 2.5.4.7
extern const ByteArray StateOrProvince;   // 2.5.4.8
extern const ByteArray Street;            // 2.5.4.9
extern const ByteArray Organization;      // 2.5.4.10
extern const ByteArray OrganizationUnit;  // 2.5.4.11
extern const ByteArray Title;             // 2.5.4.12
extern const ByteArray GivenName;         // 2.5.4.42
extern const ByteArray EMailAddress;      // 1.2.840.113549.1.9.1
}  // namespace rdnoid

class TElRelativeDistinguishedName {
 public:
  size_t Count() const { return attributes_.size(); }
  const TElRDNAttribute& operator[](size_t index) const { return attributes_.at(index); }
  const std::vector<TElRDNAttribute>& Attributes() const { return attributes_; }
  void Add(TElRDNAttribute attribute) { attributes_.push_back(std::move(attribute)); }
  void Add(ByteArray oid, ByteArray value, uint8_t tag, int group);
  void Clear() { attributes_.clear(); }
  // Values of every attribute with this OID, in order.
  std::vector<ByteArray> ValuesOf(const ByteArray& oid) const;

  // Reads a Name (SEQUENCE OF SET OF SEQUENCE { OID, value }); false (and empty) when malformed.
  bool LoadFromTag(const TElASN1ConstrainedTag& name);
  // The DER Name: consecutive attributes with the same group form one SET; values written with their stored tag.
  ByteArray SaveToBytes() const;

  bool operator==(const TElRelativeDistinguishedName&) const = default;

 private:
  std::vector<TElRDNAttribute> attributes_;
};

// Attribute value to text by its identifier octet: UTF8String as UTF-8; BMPString as UTF-16 (big-endian unless it
// starts with FF FE; a byte-order mark is dropped); UniversalString as UTF-32 (big-endian unless it starts with
// FF FE 00 00); any other type one character per octet (0..255).
UString RDNValueToText(uint8_t tag, const ByteArray& value);

// The name fields the library shows; a later attribute of the same kind overwrites an earlier one.
struct TName {
  UString Country, StateOrProvince, Locality, Organization, OrganizationUnit, CommonName, EMailAddress;
  bool operator==(const TName&) const = default;
};
TName NameFromRDN(const TElRelativeDistinguishedName& rdn);

}  // namespace zs
