/*
 * Adds to a finished CMS signature the certificates and revocation data needed to check it later.
 * The signature is split into raw DER parts, then each signer, and each authority that signed one
 * of its signature time stamps, is matched to a certificate and handed to the collector, which
 * gathers into one shared result. Whatever the signature lacks is then appended, and the
 * ContentInfo is written again around signer infos copied octet for octet. Structures that cannot
 * be read, or a signer whose certificate is not found, end the work with an exception, so no
 * partly extended signature is returned.
 */
#include "cms/ZS_LongTermSignature.h"

#include <algorithm>
#include <functional>

#include "certificates/SBASN1Writers.h"
#include "common/ElErrors.h"
#include "validation/DerReader.h"

namespace zs {

using validation::TDerElement;
using validation::TDerReader;
using validation::TElCertificatePtr;

namespace {

constexpr char kWhat[] = "signature for the long-term data";
// 1.2.840.113549.1.7.2, 1.2.840.113549.1.9.16.2.14, 1.3.6.1.5.5.7.16.2 (OBJECT IDENTIFIER contents).
const ByteArray kOidSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const ByteArray kOidSignatureTimeStampToken = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};
const ByteArray kOidRiOcspResponse = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};

void Append(ByteArray& to, const ByteArray& what) { to.insert(to.end(), what.begin(), what.end()); }

// The parts of a SignedData, each the raw element as read.
struct SignedDataParts {
  // Decoded, unlike the other fields, because adding OCSP responses can change it.
  int64_t version = 0;
  ByteArray digestAlgorithms, encapContentInfo, signerInfos;
  // Kept one by one, without the [0] wrapper, so that additions can be compared with them octet
  // for octet.
  std::vector<ByteArray> certificates;  // the elements inside [0]
  std::vector<ByteArray> revocationInfo;  // the elements inside [1]
};

// Serves both the signature and the time-stamp tokens inside it, since a token is itself a
// ContentInfo with a SignedData. An absent [0] or [1] leaves its list empty.
SignedDataParts ReadSignedData(const ByteArray& contentInfo) {
  TDerReader top(contentInfo, kWhat);
  TDerReader ci(top.Expect(0x30), kWhat);
  if (!top.AtEnd() || ci.Expect(0x06).Content() != kOidSignedData) top.Fail();
  TDerReader explicit0(ci.Expect(0xA0), kWhat);
  TDerReader sd(explicit0.Expect(0x30), kWhat);
  SignedDataParts parts;
  parts.version = validation::ReadDerSmallInteger(sd.Expect(0x02), kWhat);
  parts.digestAlgorithms = sd.Expect(0x31).Encoded();
  parts.encapContentInfo = sd.Expect(0x30).Encoded();
  TDerElement e;
  if (sd.Optional(0xA0, e)) {
    TDerReader certs(e, kWhat);
    while (!certs.AtEnd()) parts.certificates.push_back(certs.Next().Encoded());
  }
  if (sd.Optional(0xA1, e)) {
    TDerReader crls(e, kWhat);
    while (!crls.AtEnd()) parts.revocationInfo.push_back(crls.Next().Encoded());
  }
  parts.signerInfos = sd.Expect(0x31).Encoded();
  if (!sd.AtEnd()) sd.Fail();
  return parts;
}

// The issuer Name and serial number of a certificate as its TBSCertificate holds them.
ByteArray IssuerAndSerialOf(const TElX509Certificate& cert) {
  TDerReader top(cert.CertificateBinary(), "certificate");
  TDerReader c(top.Expect(0x30), "certificate");
  TDerReader tbs(c.Expect(0x30), "certificate");
  TDerElement version;
  tbs.Optional(0xA0, version);
  // Held back because a TBSCertificate puts the serial before the issuer, while
  // IssuerAndSerialNumber wants the issuer first. The SEQUENCE skipped next is the signature
  // algorithm; without that step it would be taken for the issuer.
  const ByteArray serial = tbs.Expect(0x02).Encoded();
  tbs.Expect(0x30);
  ByteArray content = tbs.Expect(0x30).Encoded();
  Append(content, serial);
  return asn1::WritePrimitive(0x30, content);
}

// An element that does not parse as a certificate is left out of the search pool only; its raw
// octets stay in the parts and are written back.
std::vector<TElCertificatePtr> ParseAll(const std::vector<ByteArray>& ders) {
  std::vector<TElCertificatePtr> out;
  for (const ByteArray& d : ders)
    if (auto c = validation::ParseCertificate(d)) out.push_back(std::move(c));
  return out;
}

// The certificate a SignerInfo names by IssuerAndSerialNumber, as this signer and RFC 3161 TSAs write it; a
// subject key identifier is refused rather than guessed at.
TElCertificatePtr SignerCertificate(const TDerElement& signerInfo, const std::vector<TElCertificatePtr>& certs) {
  TDerReader si(signerInfo, kWhat);
  si.Expect(0x02);
  const TDerElement sid = si.Next();
  if (sid.tag != 0x30)
    throw EElValidationError(u"A signer of the signature is named by its key identifier; its path cannot be collected");
  // The comparison is of encoded octets, so the same name in another string type does not match.
  // The first match wins, which makes the order of the pool matter. Callers dereference the result
  // at once, relying on the throw below instead of a null return.
  for (const auto& c : certs)
    if (IssuerAndSerialOf(*c) == sid.Encoded()) return c;
  throw EElValidationError(u"The certificate of a signer of the signature is not among the known certificates");
}

// Each SignerInfo with the id-aa-signatureTimeStampToken values of its unsigned attributes.
void ForEachSigner(const ByteArray& signerInfos,
                   const std::function<void(const TDerElement& signerInfo, std::vector<ByteArray>& tokens)>& each) {
  TDerReader set(signerInfos, kWhat);
  TDerReader infos(set.Expect(0x31), kWhat);
  while (!infos.AtEnd()) {
    const TDerElement info = infos.Expect(0x30);
    // Fresh for each signer, so one signer's tokens are not credited to the next. The callback
    // also runs when the list stays empty.
    std::vector<ByteArray> tokens;
    TDerReader si(info, kWhat);
    si.Expect(0x02);
    si.Next();                     // sid
    si.Expect(0x30);               // digestAlgorithm
    TDerElement skip;
    si.Optional(0xA0, skip);       // signedAttrs
    si.Expect(0x30);               // signatureAlgorithm
    si.Expect(0x04);               // signature
    TDerElement unsignedAttrs;
    if (si.Optional(0xA1, unsignedAttrs)) {
      TDerReader attrs(unsignedAttrs, kWhat);
      while (!attrs.AtEnd()) {
        TDerReader attr(attrs.Expect(0x30), kWhat);
        // Leaving the attribute half read is harmless: the outer reader has already moved past it.
        if (attr.Expect(0x06).Content() != kOidSignatureTimeStampToken) continue;
        TDerReader values(attr.Expect(0x31), kWhat);
        while (!values.AtEnd()) tokens.push_back(values.Next().Encoded());
      }
    }
    each(info, tokens);
  }
}

}  // namespace

void CollectSignatureLongTermData(validation::TElValidationContext& ctx, const ByteArray& signature,
                                  const std::vector<TElCertificatePtr>& candidates, validation::TElLongTermData& data) {
  if (signature.size() > kMaxLongTermSignatureBytes) validation::FailMalformed(kWhat);
  const SignedDataParts parts = ReadSignedData(signature);
  const std::vector<TElCertificatePtr> own = ParseAll(parts.certificates);
  ForEachSigner(parts.signerInfos, [&](const TDerElement& info, std::vector<ByteArray>& tokens) {
    // The signature's own certificates come before the candidates, so an embedded one is preferred
    // when both match.
    std::vector<TElCertificatePtr> pool = own;
    pool.insert(pool.end(), candidates.begin(), candidates.end());
    CollectLongTermData(ctx, *SignerCertificate(info, pool), pool, data);
    // The TSA of each signature time stamp, with the certificates its token brings.
    for (const ByteArray& token : tokens) {
      // The token lies within the signature, so the size limit checked above bounds it too.
      const SignedDataParts tokenParts = ReadSignedData(token);
      std::vector<TElCertificatePtr> tokenPool = ParseAll(tokenParts.certificates);
      tokenPool.insert(tokenPool.end(), pool.begin(), pool.end());
      // The tokens of the authority's own signer are ignored, so the search goes one level deep
      // and does not follow time stamps on time stamps.
      ForEachSigner(tokenParts.signerInfos, [&](const TDerElement& tsaInfo, std::vector<ByteArray>&) {
        CollectLongTermData(ctx, *SignerCertificate(tsaInfo, tokenPool), tokenPool, data);
      });
    }
  });
}

ByteArray AddLongTermValidationData(validation::TElValidationContext& ctx, const ByteArray& signature,
                                    const std::vector<TElCertificatePtr>& candidates) {
  // Checked here as well because this function parses the signature before the collector makes its
  // own check.
  if (signature.size() > kMaxLongTermSignatureBytes) validation::FailMalformed(kWhat);
  SignedDataParts parts = ReadSignedData(signature);
  validation::TElLongTermData data;
  CollectSignatureLongTermData(ctx, signature, candidates, data);

  // Existing elements keep their places and new ones go last: a signature holding A and B, with A
  // and C collected, ends with A, B, C. The search also sees what the loop has just added, so
  // repeats within the collected data are dropped.
  for (const ByteArray& c : data.Certificates)
    if (std::find(parts.certificates.begin(), parts.certificates.end(), c) == parts.certificates.end())
      parts.certificates.push_back(c);
  for (const ByteArray& crl : data.CRLs)
    if (std::find(parts.revocationInfo.begin(), parts.revocationInfo.end(), crl) == parts.revocationInfo.end())
      parts.revocationInfo.push_back(crl);
  for (const ByteArray& ocsp : data.OCSPResponses) {
    // The response follows its format identifier as a complete DER element. The implicit tag
    // replaces the SEQUENCE tag, so the entry starts with 0xA1 inside the outer 0xA1, where a
    // plain CRL starts with 0x30.
    ByteArray other = asn1::WritePrimitive(0x06, kOidRiOcspResponse);
    Append(other, ocsp);
    parts.revocationInfo.push_back(asn1::WritePrimitive(0xA1, other));  // [1] IMPLICIT OtherRevocationInfoFormat
  }
  // RFC 5652 5.1: revocation information of another format makes the SignedData version 5.
  if (!data.OCSPResponses.empty()) parts.version = 5;

  // The fields must be appended in the order ReadSignedData expects them. With only certificates
  // or CRLs added, the version written is the one read.
  ByteArray sd = asn1::WritePrimitive(0x02, {static_cast<uint8_t>(parts.version)});
  Append(sd, parts.digestAlgorithms);
  Append(sd, parts.encapContentInfo);
  ByteArray certs, crls;
  for (const ByteArray& c : parts.certificates) Append(certs, c);
  for (const ByteArray& r : parts.revocationInfo) Append(crls, r);
  // Both fields are optional in a SignedData, so an empty list is omitted instead of written as an
  // empty element.
  if (!certs.empty()) Append(sd, asn1::WritePrimitive(0xA0, certs));
  if (!crls.empty()) Append(sd, asn1::WritePrimitive(0xA1, crls));
  // The signature values cover the content or the signed attributes, not the certificate and
  // revocation lists, so they still verify after the additions as long as these octets stay
  // unchanged.
  Append(sd, parts.signerInfos);
  ByteArray ci = asn1::WritePrimitive(0x06, kOidSignedData);
  Append(ci, asn1::WritePrimitive(0xA0, asn1::WritePrimitive(0x30, sd)));
  return asn1::WritePrimitive(0x30, ci);
}

}  // namespace zs
