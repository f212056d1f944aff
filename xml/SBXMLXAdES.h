// XAdES baseline B and T (ETSI EN 319 132-1, XAdES 1.3.2 namespace) on top of an XML-DSig signature: a ds:Object
// with xades:QualifyingProperties whose SignedProperties (SigningTime, SigningCertificateV2) SignedInfo references
// with the SignedProperties type, and for T an UnsignedProperties/SignatureTimeStamp over the canonical
// ds:SignatureValue element.
#pragma once

#include <functional>
#include <memory>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "xml/SBXMLSig.h"
#include "xml/SBXMLTreeDocument.h"

namespace zs {

inline constexpr char16_t kXAdESNamespace[] = u"http://uri.etsi.org/01903/v1.3.2#";
inline constexpr char16_t kXAdESSignedPropertiesType[] = u"http://uri.etsi.org/01903#SignedProperties";

class TElXAdESProperties {
 public:
  // Before the signer saves: gives the signature the Id `signatureId`, adds the Object with the qualifying
  // properties of `certificate` (signed now) and a reference to its SignedProperties, canonicalized with
  // `method` and digested with `digest`, to the signer's references. The signer's placement digests it once the
  // Signature element is in the document. `prefix`: the prefix the Signature's elements are written with.
  void Prepare(TElXMLSigner& signer, TElXMLReferenceList& references, TElXMLNodeRef document,
               const TElX509Certificate& certificate, TElXMLCanonicalizationMethod method, TElXMLDigestMethod digest,
               const UString& signatureId, const UString& prefix);

  // After the signer saved: the SignatureTimeStamp of the Signature element `signature`. `stamp` is given the
  // SHA-256 of the canonical ds:SignatureValue element and returns the DER time-stamp token.
  void AddSignatureTimestamp(TElXMLNodeRef signature,
                             const std::function<ByteArray(const ByteArray& sha256)>& stamp) const;

  // The xades:SigningTime written (xsd:dateTime, UTC).
  const UString& SigningTime() const { return signingTime_; }

 private:
  TElXMLNodeRef qualifying_;
  TElXMLObject object_;
  TElXMLCanonicalizationMethod method_ = xcmCanon;
  UString prefix_, propertiesId_, signingTime_;
};

}  // namespace zs
