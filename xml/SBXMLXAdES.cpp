/*
 * Builds the XAdES properties of a signature in two steps that bracket the signer's save. Prepare
 * assembles a detached QualifyingProperties tree and hands it to the signer as an Object, together
 * with a reference to its SignedProperties. AddSignatureTimestamp later finds that tree inside the
 * finished Signature and appends the unsigned part. The method, prefix and properties Id stored by
 * the first step are read by the second, so one instance must serve both, in that order.
 */
#include "xml/SBXMLXAdES.h"

#include <cstdio>
#include <string>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBASN1Writers.h"
#include "common/Base64.h"
#include "common/DateTime.h"
#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "xml/SBXMLDefs.h"
#include "xml/SBXMLSec.h"
#include "xml/SBXMLTransform.h"

namespace zs {

namespace {

// An empty prefix gives the bare local name; "ds" with "DigestValue" gives "ds:DigestValue".
UString Qualified(const UString& prefix, const char16_t* local) {
  return prefix.empty() ? UString(local) : prefix + u":" + local;
}

// A child element of `parent` in `ns`, with an optional text.
TElXMLNodeRef Add(TElXMLNodeRef document, TElXMLNodeRef parent, const UString& ns, const UString& qualifiedName,
                  const UString& text = {}) {
  TElXMLNodeRef e = parent.AppendChild(document.CreateElementNS(ns, qualifiedName));
  if (!text.empty()) e->AppendChild(document.CreateTextNode(text));
  return e;
}

// Matches by namespace and local name, so the prefix the Signature was written with does not
// matter.
TElXMLNodeRef FindElement(TElXMLNodeRef root, const UString& ns, const char16_t* local) {
  return FindElementInSubtree(root,
                              [&](TElXMLNodeRef e) { return e.GetLocalName() == local && e.GetNamespaceURI() == ns; });
}

// The "Z" is a literal and no zone conversion happens, so `when` must already be UTC. Hour 7,
// minute 8, second 9 ends as "T07:08:09Z".
UString UtcDateTimeText(double when) {
  const TDateTimeParts p = DecodeDateTime(when);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return FromAscii(text);
}

// IssuerSerialV2 (EN 319 132-1 5.2.2): the DER IssuerSerial of RFC 5035, the issuer as a directoryName.
ByteArray IssuerSerialDer(const TElX509Certificate& c) {
  ByteArray serial = c.SerialNumber();
  // A DER INTEGER is negative when its top bit is set, so a padding zero would flip the sign: 00
  // 9C reads as 156, 9C as -100. A lone zero byte stays, since an INTEGER needs at least one
  // content byte.
  if (c.NegativeSerial() && serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());
  // Name is a CHOICE, so its tag has to be explicit: A4 wraps the complete encoded Name.
  const ByteArray generalNames = asn1::WriteSequence({asn1::WriteExplicit(0xA4, c.IssuerNameBinary())});
  return asn1::WriteSequence({generalNames, asn1::WritePrimitive(asn1tag::Integer, serial)});
}

}  // namespace

void TElXAdESProperties::Prepare(TElXMLSigner& signer, TElXMLReferenceList& references, TElXMLNodeRef document,
                                 const TElX509Certificate& certificate, TElXMLCanonicalizationMethod method,
                                 TElXMLDigestMethod digest, const UString& signatureId, const UString& prefix) {
  method_ = method;
  prefix_ = prefix;
  // With signatureId "S1" this is "xades-S1"; the reference URI becomes "#xades-S1" and the
  // timestamp's Id "ts-xades-S1".
  propertiesId_ = u"xades-" + signatureId;
  signingTime_ = UtcDateTimeText(UtcNow());
  signer.Signature().FID = signatureId;

  const UString xa = kXAdESNamespace;
  const UString ds = kXMLDSigNamespace;
  qualifying_ = document.CreateElementNS(xa, u"xades:QualifyingProperties");
  const TElXMLNodeRef qp = qualifying_;
  qp.SetAttributeNS(kXMLNSNamespace, u"xmlns:xades", xa);
  qp.SetAttribute(u"Target", u"#" + signatureId);
  TElXMLNodeRef sp = Add(document, qp, xa, u"xades:SignedProperties");
  sp->SetAttribute(u"Id", propertiesId_);
  TElXMLNodeRef ssp = Add(document, sp, xa, u"xades:SignedSignatureProperties");
  Add(document, ssp, xa, u"xades:SigningTime", signingTime_);
  TElXMLNodeRef cert = Add(document, Add(document, ssp, xa, u"xades:SigningCertificateV2"), xa, u"xades:Cert");
  TElXMLNodeRef certDigest = Add(document, cert, xa, u"xades:CertDigest");
  // The certificate's digest is always SHA-256: what the CAdES side's signing-certificate-v2 uses too.
  Add(document, certDigest, ds, Qualified(prefix, u"DigestMethod"))
      ->SetAttribute(u"Algorithm", DigestMethodURI(xdmSHA256));
  const ByteArray& der = certificate.CertificateBinary();
  Add(document, certDigest, ds, Qualified(prefix, u"DigestValue"),
      FromAscii(Base64Encode(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, der.data(), der.size()))));
  Add(document, cert, xa, u"xades:IssuerSerialV2", FromAscii(Base64Encode(IssuerSerialDer(certificate))));

  object_.FPrefix = prefix;
  object_.FContent = qualifying_;
  // The signer keeps a pointer to this member, so the object must stay alive and unmoved until the
  // signer has finished.
  signer.Signature().FObjects.push_back(&object_);

  auto reference = std::make_unique<TElXMLReference>();
  reference->FPrefix = prefix;
  reference->SetDigestMethod(digest);
  reference->SetURI(u"#" + propertiesId_);
  reference->FRefType = kXAdESSignedPropertiesType;
  reference->FTransformChain->Add(std::make_unique<TElXMLC14NTransform>(method));
  references.Add(std::move(reference));
}

void TElXAdESProperties::AddSignatureTimestamp(TElXMLNodeRef signature,
                                               const std::function<ByteArray(const ByteArray&)>& stamp) const {
  const UString ds = kXMLDSigNamespace;
  const UString xa = kXAdESNamespace;
  TElXMLNodeRef value = FindElement(signature, ds, u"SignatureValue");
  TElXMLNodeRef qp = FindElement(signature, xa, u"QualifyingProperties");
  // Checked before `stamp` runs, so no token is requested for a Signature that cannot hold it.
  if (value == nullptr || qp == nullptr) throw EElXMLError(u"Internal error");
  const ByteArray canonical = CanonicalizeXMLNodeToBytes(value, method_);
  // The token is obtained before any node is added; if `stamp` throws, the tree is unchanged.
  const ByteArray token = stamp(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, canonical.data(), canonical.size()));

  const TElXMLNodeRef document = signature.GetOwnerDocument();
  // Placed beside SignedProperties, not within it, so the digest of the referenced
  // SignedProperties element still holds.
  TElXMLNodeRef usp =
      Add(document, Add(document, qp, xa, u"xades:UnsignedProperties"), xa, u"xades:UnsignedSignatureProperties");
  TElXMLNodeRef ts = Add(document, usp, xa, u"xades:SignatureTimeStamp");
  ts->SetAttribute(u"Id", u"ts-" + propertiesId_);
  // Records the method used for the hash above, which a verifier needs to rebuild the same bytes.
  Add(document, ts, ds, Qualified(prefix_, u"CanonicalizationMethod"))
      ->SetAttribute(u"Algorithm", CanonicalizationMethodToURI(method_));
  Add(document, ts, xa, u"xades:EncapsulatedTimeStamp", FromAscii(Base64Encode(token)));
}

}  // namespace zs
