/*
 * Turns the extensions of one certificate into flags, raw values and a few decoded fields.
 * LoadFromTag empties the object, walks the sequence in order and looks each OID up in the table
 * from KindOIDs: a match is stored in known_ and handed to ParseKnown, the rest go to others_. A
 * structural error empties the object again, so a caller sees either a full result or none. Values
 * are judged more loosely: the raw octets stay available even when ParseKnown can make nothing of
 * them.
 */
#include "certificates/SBX509Ext.h"

#include "certificates/SBASN1Tree.h"

namespace zs {

namespace {

// The index into this table is the enum value, so the rows must stay in the order of
// TSBCertificateExtension; a swapped row would file an extension under the wrong kind. Each row
// holds OID contents without tag and length, because LoadFromTag compares it with Content() of the
// parsed tag. The static is built on the first call and lives until the program ends, so
// references to it stay good.
const std::array<ByteArray, kCertificateExtensionKinds>& KindOIDs() {
  static const std::array<ByteArray, kCertificateExtensionKinds> oids = {
      ByteArray{0x55, 0x1D, 0x23},                                      // ceAuthorityKeyIdentifier
      ByteArray{0x55, 0x1D, 0x0E},                                      // ceSubjectKeyIdentifier
      ByteArray{0x55, 0x1D, 0x0F},                                      // ceKeyUsage
      ByteArray{0x55, 0x1D, 0x10},                                      // cePrivateKeyUsagePeriod
      ByteArray{0x55, 0x1D, 0x20},                                      // ceCertificatePolicies
      ByteArray{0x55, 0x1D, 0x21},                                      // cePolicyMappings
      ByteArray{0x55, 0x1D, 0x11},                                      // ceSubjectAlternativeName
      ByteArray{0x55, 0x1D, 0x12},                                      // ceIssuerAlternativeName
      ByteArray{0x55, 0x1D, 0x13},                                      // ceBasicConstraints
      ByteArray{0x55, 0x1D, 0x1E},                                      // ceNameConstraints
      ByteArray{0x55, 0x1D, 0x24},                                      // cePolicyConstraints
      ByteArray{0x55, 0x1D, 0x25},                                      // ceExtendedKeyUsage
      ByteArray{0x55, 0x1D, 0x1F},                                      // ceCRLDistributionPoints
      ByteArray{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01},        // ceAuthorityInformationAccess
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01},  // ceNetscapeCertType
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x02},  // ceNetscapeBaseURL
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x03},  // ceNetscapeRevokeURL
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x04},  // ceNetscapeCARevokeURL
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x07},  // ceNetscapeRenewalURL
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x08},  // ceNetscapeCAPolicyURL
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x0C},  // ceNetscapeServerName
      ByteArray{0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x0D},  // ceNetscapeComment
      ByteArray{0x55, 0x04, 0x03},                                      // ceCommonName
      ByteArray{0x55, 0x1D, 0x09},                                      // ceSubjectDirectoryAttributes
      ByteArray{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05},  // ceOCSPNoCheck
  };
  return oids;
}

// The one element a value holds, or null when the value is not exactly one well-formed element.
const TElASN1CustomTag* SingleElement(TElASN1ConstrainedTag& root, const ByteArray& value) {
  // A negative result has to be caught before the cast, which would turn it into a huge unsigned
  // number. Requiring used to equal the full size also turns away a good element followed by stray
  // octets. The returned pointer leads into root, so the caller keeps root alive while using it.
  const int64_t used = root.LoadFromBufferSingle(value.data(), value.size());
  if (used < 0 || static_cast<uint64_t>(used) != value.size()) return nullptr;
  return root.GetField(0);
}

}  // namespace

// The index is not range-checked: kind must be a real enumerator, below
// kCertificateExtensionKinds.
const ByteArray& TElCertificateExtensions::KindOID(TSBCertificateExtension kind) { return KindOIDs()[kind]; }

void TElCertificateExtensions::Clear() {
  known_ = {};
  others_.clear();
  subjectKeyId_.clear();
  authorityKeyId_.clear();
  authorityCertSerial_.clear();
  ca_ = false;
  // -1 stands for no limit given; 0 would be a real path length constraint.
  pathLen_ = -1;
  keyUsage_ = 0;
  extKeyUsage_.clear();
  count_ = 0;
}

// An empty sequence loads successfully with a count of 0. Each failure path calls Clear() first,
// so extensions read before the bad one do not survive it.
bool TElCertificateExtensions::LoadFromTag(const TElASN1ConstrainedTag& extensions) {
  Clear();
  if (!extensions.CheckType(asn1tag::Sequence, true)) return false;
  for (size_t i = 0; i < extensions.Count(); ++i) {
    const TElASN1ConstrainedTag* ext = extensions.GetConstrained(i);
    // Two fields mean OID and value with the critical flag left out, three mean the flag stands
    // between them.
    if (ext == nullptr || !ext->CheckType(asn1tag::Sequence, true) || ext->Count() < 2 || ext->Count() > 3)
      return Clear(), false;
    const TElASN1SimpleTag* oid = ext->GetSimple(0);
    if (oid == nullptr || oid->TagId() != asn1tag::OID) return Clear(), false;
    bool critical = false;
    // Position of the value: 1 without the flag, 2 behind it.
    size_t at = 1;
    if (ext->Count() == 3) {
      const TElASN1SimpleTag* flag = ext->GetSimple(1);
      if (flag == nullptr || flag->TagId() != asn1tag::Boolean) return Clear(), false;
      const ByteArray b = flag->Content();
      critical = b.size() == 1 && b[0] == 0xFF;
      at = 2;
    }
    const TElASN1SimpleTag* value = ext->GetSimple(at);
    if (value == nullptr || value->TagId() != asn1tag::OctetString) return Clear(), false;

    TElCustomExtension raw{oid->Content(), critical, value->Content()};
    ++count_;
    bool knownKind = false;
    for (size_t k = 0; k < kCertificateExtensionKinds; ++k) {
      if (KindOIDs()[k] != raw.oid) continue;
      const auto kind = static_cast<TSBCertificateExtension>(k);
      // When an OID occurs twice, the later one replaces the earlier in known_ and in the parsed
      // fields, yet both are counted in count_. Extensions in others_ are not merged: each
      // occurrence is kept.
      known_[k] = Known{true, critical, raw.value};
      ParseKnown(kind, raw.value);
      knownKind = true;
      break;
    }
    // Moving raw is possible only here, after the lookup and ParseKnown have finished reading it.
    if (!knownKind) others_.push_back(std::move(raw));
  }
  return true;
}

// A value that does not parse leaves the parsed fields of its kind empty; it is not an error.
void TElCertificateExtensions::ParseKnown(TSBCertificateExtension kind, const ByteArray& value) {
  TElASN1ConstrainedTag root;
  const TElASN1CustomTag* e = SingleElement(root, value);
  switch (kind) {
    case ceSubjectKeyIdentifier:
      subjectKeyId_.clear();
      if (e && e->CheckType(asn1tag::OctetString, false)) subjectKeyId_ = e->AsSimple()->Content();
      break;
    case ceAuthorityKeyIdentifier:
      authorityKeyId_.clear();
      authorityCertSerial_.clear();
      if (e && e->CheckType(asn1tag::Sequence, true)) {
        const TElASN1ConstrainedTag* seq = e->AsConstrained();
        for (size_t i = 0; i < seq->Count(); ++i) {
          const TElASN1CustomTag* f = seq->GetField(i);
          // 0x80 and 0x82 are the primitive context tags [0] and [2]. Other fields, such as the
          // issuer names under [1], are passed over, and the order of the fields does not matter.
          if (f->CheckType(0x80, false)) authorityKeyId_ = f->AsSimple()->Content();
          if (f->CheckType(0x82, false)) authorityCertSerial_ = f->AsSimple()->Content();
        }
      }
      break;
    case ceKeyUsage:
      keyUsage_ = 0;
      if (e && e->CheckType(asn1tag::BitString, false)) {
        const ByteArray bits = e->AsSimple()->Content();  // first octet: unused-bit count (stored as 0)
        // Bit 0 is the top bit of the first octet after the unused-bit count, hence the 1 + and
        // the 0x80 shifted right. Contents 00 06 give n = 5 (mask 0x04) and n = 6 (mask 0x02), so
        // keyUsage_ becomes 0x60, KeyCertSign and CRLSign. The limit of 32 keeps the shift of 1u
        // within its width; a short string leaves the missing bits at 0.
        for (size_t n = 0; n < 32 && 1 + n / 8 < bits.size(); ++n)
          if (bits[1 + n / 8] & (0x80 >> (n % 8))) keyUsage_ |= 1u << n;
      }
      break;
    case ceBasicConstraints:
      ca_ = false;
      pathLen_ = -1;
      if (e && e->CheckType(asn1tag::Sequence, true)) {
        const TElASN1ConstrainedTag* seq = e->AsConstrained();
        // Both fields are optional, so i moves on only when the BOOLEAN is there; without it the
        // INTEGER is looked for in the first position.
        size_t i = 0;
        if (const TElASN1SimpleTag* b = seq->GetSimple(i); b && b->TagId() == asn1tag::Boolean) {
          const ByteArray v = b->Content();
          ca_ = !v.empty() && v[0] != 0;
          ++i;
        }
        if (const TElASN1SimpleTag* n = seq->GetSimple(i); n && n->TagId() == asn1tag::Integer) {
          const ByteArray v = n->Content();
          // Only non-negative numbers of one to four octets are taken, first octet most
          // significant: 01 00 gives 256. Negative, empty or longer contents leave pathLen_ at -1,
          // the same as an absent field.
          if (!v.empty() && v.size() <= 4 && !(v[0] & 0x80)) {
            int64_t x = 0;
            for (uint8_t o : v) x = (x << 8) | o;
            if (x <= 0x7FFFFFFF) pathLen_ = static_cast<int>(x);
          }
        }
      }
      break;
    case ceExtendedKeyUsage:
      extKeyUsage_.clear();
      if (e && e->CheckType(asn1tag::Sequence, true)) {
        const TElASN1ConstrainedTag* seq = e->AsConstrained();
        // An entry that is not an OID is skipped and the others are still collected, in file
        // order.
        for (size_t i = 0; i < seq->Count(); ++i)
          if (const TElASN1SimpleTag* o = seq->GetSimple(i); o && o->TagId() == asn1tag::OID)
            extKeyUsage_.push_back(o->Content());
      }
      break;
    default:
      break;  // kept raw
  }
}

}  // namespace zs
