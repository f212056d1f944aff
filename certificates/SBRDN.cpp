/*
 * Converts an X.501 distinguished name between its DER tree, a flat attribute list and display
 * text. Loading walks SEQUENCE, SET and type/value pair, and stores each pair with its string tag
 * and the index of its SET as group number. Saving rebuilds the SETs from those group numbers, so
 * list order and grouping are part of the data. The text side picks a decoder by the stored tag
 * and fills the plain name fields from it.
 */
#include "certificates/SBRDN.h"

#include "certificates/SBASN1Tree.h"

namespace zs {

namespace rdnoid {
const ByteArray CommonName{0x55, 0x04, 0x03};
const ByteArray Surname{0x55, 0x04, 0x04};
const ByteArray SerialNumber{0x55, 0x04, 0x05};
const ByteArray Country{0x55, 0x04, 0x06};
const ByteArray Locality{0x55, 0x04, 0x07};
const ByteArray StateOrProvince{0x55, 0x04, 0x08};
const ByteArray Street{0x55, 0x04, 0x09};
const ByteArray Organization{0x55, 0x04, 0x0A};
const ByteArray OrganizationUnit{0x55, 0x04, 0x0B};
const ByteArray Title{0x55, 0x04, 0x0C};
const ByteArray GivenName{0x55, 0x04, 0x2A};
// Arcs above 127 take several base-128 bytes, high bit set on all but the last: 0x86 0x48 is 6*128
// + 72 = 840.
const ByteArray EMailAddress{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
}  // namespace rdnoid

// Attributes of one group must be added next to each other, because saving only compares
// neighbours.
void TElRelativeDistinguishedName::Add(ByteArray oid, ByteArray value, uint8_t tag, int group) {
  attributes_.push_back({std::move(oid), std::move(value), tag, group});
}

// Keeps list order and duplicates; the result is empty when the OID is absent. The string tags are
// not returned.
std::vector<ByteArray> TElRelativeDistinguishedName::ValuesOf(const ByteArray& oid) const {
  std::vector<ByteArray> out;
  for (const TElRDNAttribute& a : attributes_)
    if (a.oid == oid) out.push_back(a.value);
  return out;
}

bool TElRelativeDistinguishedName::LoadFromTag(const TElASN1ConstrainedTag& name) {
  Clear();
  if (!name.CheckType(asn1tag::Sequence, true)) return false;
  for (size_t g = 0; g < name.Count(); ++g) {
    const TElASN1ConstrainedTag* set = name.GetConstrained(g);
    // Every failure clears what was already added, so a rejected name never leaves a partial list.
    if (set == nullptr || !set->CheckType(asn1tag::Set, true)) return Clear(), false;
    for (size_t i = 0; i < set->Count(); ++i) {
      const TElASN1ConstrainedTag* atv = set->GetConstrained(i);
      if (atv == nullptr || !atv->CheckType(asn1tag::Sequence, true) || atv->Count() != 2) return Clear(), false;
      const TElASN1SimpleTag* oid = atv->GetSimple(0);
      if (oid == nullptr || oid->TagId() != asn1tag::OID) return Clear(), false;
      const TElASN1CustomTag* value = atv->GetField(1);
      // A value that is not a simple tag is kept as its whole encoding under tag 0, which tells
      // SaveToBytes to write it back unwrapped.
      if (const TElASN1SimpleTag* simple = value->AsSimple())
        Add(oid->Content(), simple->Content(), simple->TagId(), static_cast<int>(g));
      else
        Add(oid->Content(), value->SaveToBytes(), 0, static_cast<int>(g));
    }
  }
  return true;
}

ByteArray TElRelativeDistinguishedName::SaveToBytes() const {
  std::vector<ByteArray> sets;
  std::vector<ByteArray> current;
  for (size_t i = 0; i < attributes_.size(); ++i) {
    const TElRDNAttribute& a = attributes_[i];
    const ByteArray value = a.tag == 0 ? a.value : asn1::WritePrimitive(a.tag, a.value);
    current.push_back(asn1::WriteSequence({asn1::WriteOID(a.oid), value}));
    // Closes the SET at the last attribute or when the next group differs: groups 0, 0, 1 give two
    // SETs, the first with two pairs.
    if (i + 1 == attributes_.size() || attributes_[i + 1].group != a.group) {
      sets.push_back(asn1::WriteSet(current));
      current.clear();
    }
  }
  return asn1::WriteSequence(sets);
}

namespace {

void AppendCodePoint(UString& out, uint32_t cp) {
  // Surrogates and values beyond Unicode's range become U+FFFD, so the output gets no broken pairs
  // from here.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600: the upper ten bits 0x3D give 0xD83D, the lower 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

UString RDNValueToText(uint8_t tag, const ByteArray& value) {
  UString out;
  const size_t n = value.size();
  switch (tag) {
    case asn1tag::UTF8String:
      return FromUtf8(std::string_view(reinterpret_cast<const char*>(value.data()), n));
    case asn1tag::BMPString: {
      size_t i = 0;
      bool little = false;
      // Big-endian is the default; a leading byte order mark can switch it and is not copied to
      // the text.
      if (n >= 2 && value[0] == 0xFF && value[1] == 0xFE) {
        little = true;
        i = 2;
      } else if (n >= 2 && value[0] == 0xFE && value[1] == 0xFF) {
        i = 2;
      }
      // An odd last byte is ignored. Units are copied as they stand, surrogates included.
      for (; i + 1 < n; i += 2)
        out.push_back(little ? static_cast<char16_t>(value[i] | (value[i + 1] << 8))
                             : static_cast<char16_t>((value[i] << 8) | value[i + 1]));
      return out;
    }
    case asn1tag::UniversalString: {
      size_t i = 0;
      bool little = false;
      if (n >= 4 && value[0] == 0xFF && value[1] == 0xFE && value[2] == 0 && value[3] == 0) {
        little = true;
        i = 4;
      } else if (n >= 4 && value[0] == 0 && value[1] == 0 && value[2] == 0xFE && value[3] == 0xFF) {
        i = 4;
      }
      // One to three leftover bytes are ignored.
      for (; i + 3 < n; i += 4) {
        const uint32_t cp =
            little ? uint32_t(value[i]) | uint32_t(value[i + 1]) << 8 | uint32_t(value[i + 2]) << 16 |
                         uint32_t(value[i + 3]) << 24
                   : uint32_t(value[i]) << 24 | uint32_t(value[i + 1]) << 16 | uint32_t(value[i + 2]) << 8 |
                         uint32_t(value[i + 3]);
        AppendCodePoint(out, cp);
      }
      return out;
    }
    default:
      out.reserve(n);
      // Other tags map each byte to the character of the same number (Latin-1), including the raw
      // encoding held under tag 0.
      for (uint8_t b : value) out.push_back(static_cast<char16_t>(b));
      return out;
  }
}

TName NameFromRDN(const TElRelativeDistinguishedName& rdn) {
  TName name;
  for (const TElRDNAttribute& a : rdn.Attributes()) {
    UString* field = nullptr;
    if (a.oid == rdnoid::CommonName)
      field = &name.CommonName;
    else if (a.oid == rdnoid::Country)
      field = &name.Country;
    else if (a.oid == rdnoid::Locality)
      field = &name.Locality;
    else if (a.oid == rdnoid::StateOrProvince)
      field = &name.StateOrProvince;
    else if (a.oid == rdnoid::Organization)
      field = &name.Organization;
    else if (a.oid == rdnoid::OrganizationUnit)
      field = &name.OrganizationUnit;
    else if (a.oid == rdnoid::EMailAddress)
      field = &name.EMailAddress;
    // A repeated attribute overwrites the earlier one, so the last wins; OIDs without a field here
    // are skipped.
    if (field) *field = RDNValueToText(a.tag, a.value);
  }
  return name;
}

}  // namespace zs
