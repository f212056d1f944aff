// Certificate extensions (RFC 5280 4.2): which known kinds a certificate carries, their critical flags, the parsed
// values the signing roads read, and every other extension raw.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/Bytes.h"

namespace zs {

class TElASN1ConstrainedTag;

enum TSBCertificateExtension {
  ceAuthorityKeyIdentifier,
  ceSubjectKeyIdentifier,
  ceKeyUsage,
  cePrivateKeyUsagePeriod,
  ceCertificatePolicies,
  cePolicyMappings,
  ceSubjectAlternativeName,
  ceIssuerAlternativeName,
  ceBasicConstraints,
  ceNameConstraints,
  cePolicyConstraints,
  ceExtendedKeyUsage,
  ceCRLDistributionPoints,
  ceAuthorityInformationAccess,
  ceNetscapeCertType,
  ceNetscapeBaseURL,
  ceNetscapeRevokeURL,
  ceNetscapeCARevokeURL,
  ceNetscapeRenewalURL,
  ceNetscapeCAPolicyURL,
  ceNetscapeServerName,
  ceNetscapeComment,
  ceCommonName,
  ceSubjectDirectoryAttributes,
  ceOCSPNoCheck,
};
constexpr size_t kCertificateExtensionKinds = ceOCSPNoCheck + 1;

// Key usage bits: bit n of the KeyUsage BIT STRING is (1 << n).
namespace keyusage {
constexpr uint32_t DigitalSignature = 1u << 0, NonRepudiation = 1u << 1, KeyEncipherment = 1u << 2,
                   DataEncipherment = 1u << 3, KeyAgreement = 1u << 4, KeyCertSign = 1u << 5, CRLSign = 1u << 6,
                   EncipherOnly = 1u << 7, DecipherOnly = 1u << 8;
}

// An extension as it stands in the certificate.
struct TElCustomExtension {
  ByteArray oid;       // OBJECT IDENTIFIER contents
  bool critical = false;
  ByteArray value;     // the extnValue OCTET STRING contents
  bool operator==(const TElCustomExtension&) const = default;
};

class TElCertificateExtensions {
 public:
  bool Included(TSBCertificateExtension kind) const { return known_[kind].included; }
  bool Critical(TSBCertificateExtension kind) const { return known_[kind].critical; }
  // extnValue contents of a known kind (empty when not included).
  const ByteArray& RawValue(TSBCertificateExtension kind) const { return known_[kind].value; }
  // Extensions of OIDs that are none of the known kinds, in certificate order.
  const std::vector<TElCustomExtension>& OtherExtensions() const { return others_; }
  // OID contents of a known kind.
  static const ByteArray& KindOID(TSBCertificateExtension kind);

  // Parsed values (empty / defaults when the kind is absent or its value cannot be parsed).
  const ByteArray& SubjectKeyIdentifier() const { return subjectKeyId_; }
  const ByteArray& AuthorityKeyIdentifier() const { return authorityKeyId_; }  // keyIdentifier [0]
  const ByteArray& AuthorityCertSerial() const { return authorityCertSerial_; }  // authorityCertSerialNumber [2]
  bool BasicConstraintsCA() const { return ca_; }
  int BasicConstraintsPathLen() const { return pathLen_; }  // -1 when absent
  uint32_t KeyUsage() const { return keyUsage_; }           // keyusage:: bits
  const std::vector<ByteArray>& ExtendedKeyUsage() const { return extKeyUsage_; }  // OID contents

  void Clear();
  // Reads the SEQUENCE OF Extension; false when its structure is wrong (values that do not parse are not errors).
  bool LoadFromTag(const TElASN1ConstrainedTag& extensions);
  // Count of extensions read.
  size_t Count() const { return count_; }

 private:
  struct Known {
    bool included = false;
    bool critical = false;
    ByteArray value;
  };
  void ParseKnown(TSBCertificateExtension kind, const ByteArray& value);
  std::array<Known, kCertificateExtensionKinds> known_{};
  std::vector<TElCustomExtension> others_;
  ByteArray subjectKeyId_, authorityKeyId_, authorityCertSerial_;
  bool ca_ = false;
  int pathLen_ = -1;
  uint32_t keyUsage_ = 0;
  std::vector<ByteArray> extKeyUsage_;
  size_t count_ = 0;
};

}  // namespace zs
