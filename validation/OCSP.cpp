/*
 * Builds the OCSP request for one certificate and judges the answer to it. CheckOCSPResponse works
 * in a fixed order: unwrap the envelope, split off the signed part, find the entry for the
 * certificate, settle who signed, and lastly compare nonces. Fields of the result are filled along
 * the way, before the signature is checked, so a caller must look at Usable before relying on
 * Status or the times. A parse error anywhere ends as an unusable result instead of an exception.
 */
#include "validation/OCSP.h"

#include "certificates/SBASN1Writers.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "validation/CertificatePath.h"
#include "validation/DerReader.h"
#include "validation/SignatureAlgorithm.h"
#include "validation/ValidationContext.h"

namespace zs::validation {

namespace {

constexpr char kWhat[] = "OCSP response";
constexpr char kOidBasicResponse[] = "1.3.6.1.5.5.7.48.1.1";
constexpr char kOidNonce[] = "1.3.6.1.5.5.7.48.1.2";
// Responses about more certificates than this are not what one request asks for.
constexpr size_t kMaxSingleResponses = 64;
constexpr size_t kMaxResponderCertificates = 16;

ByteArray KeyBits(const TElX509Certificate& cert) {
  // CertID and the responder's key hash cover the key bits alone, so the leading octet has to go
  // before hashing.
  const ByteArray& raw = cert.PublicKeyRawData();  // the unused-bits octet first
  return raw.empty() ? raw : ByteArray(raw.begin() + 1, raw.end());
}

// Lets serial numbers compare by value: 00 8F and 8F both become 8F. The last octet stays, so zero
// remains 00, and an empty array is returned as it is.
ByteArray StripZeros(ByteArray v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i));
  return v;
}

// The nonce is itself an OCTET STRING inside the extension's value, so BuildOCSPRequest wraps it
// twice: nonce AB CD becomes 04 02 AB CD here and 04 04 04 02 AB CD in the extension.
ByteArray NonceExtensionValue(const ByteArray& nonce) { return asn1::WriteOctetString(nonce); }

}  // namespace

ByteArray BuildOCSPRequest(const TElX509Certificate& cert, const TElX509Certificate& issuer, const ByteArray& nonce) {
  const ByteArray certId = asn1::WriteSequence(
      {asn1::WriteSequence({asn1::WriteOID(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA1)), asn1::WriteNull()}),
       asn1::WriteOctetString(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, cert.IssuerNameBinary())),
       asn1::WriteOctetString(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, KeyBits(issuer))),
       asn1::WriteInteger(cert.SerialNumber())});
  // From the inside out: the CertID, the Request around it, and the request list holding that
  // single Request.
  std::vector<ByteArray> tbs{asn1::WriteSequence({asn1::WriteSequence({certId})})};
  if (!nonce.empty()) {
    const ByteArray ext = asn1::WriteSequence({asn1::WriteOIDText(kOidNonce), asn1::WriteOctetString(NonceExtensionValue(nonce))});
    // The tag [2] marks the request extensions, which must come after the request list.
    tbs.push_back(asn1::WriteExplicit(0xA2, asn1::WriteSequence({ext})));
  }
  return asn1::WriteSequence({asn1::WriteSequence(tbs)});
}

TElOCSPResult CheckOCSPResponse(const ByteArray& response, const TElX509Certificate& cert,
                                const TElX509Certificate& issuer, const ByteArray& nonce) {
  TElOCSPResult out;
  try {
    TDerReader top(response, kWhat);
    TDerElement outer = top.Expect(0x30);
    TDerReader seq(outer, kWhat);
    TDerElement basic;
    // An ENUMERATED comes first in the full envelope, while a bare basic response starts with the
    // SEQUENCE of its signed data, so one tag tells them apart.
    if (seq.PeekTag() == 0x0A) {
      // OCSPResponse { responseStatus, responseBytes [0] { responseType, response OCTET STRING } }
      const TDerElement status = seq.Expect(0x0A);
      // Zero is "successful". With another status there need be no response bytes, so reading
      // stops here; an empty status is reported as -1.
      if (status.size != 1 || status.content[0] != 0) {
        out.Problem = "the responder answered with status " + std::to_string(status.size ? status.content[0] : -1);
        return out;
      }
      TDerReader bytesWrap(seq.Expect(0xA0), kWhat);
      TDerReader rb(bytesWrap.Expect(0x30), kWhat);
      if (rb.Expect(0x06).Content() != OIDFromString(kOidBasicResponse)) {
        out.Problem = "not a basic OCSP response";
        return out;
      }
      const TDerElement octets = rb.Expect(0x04);
      TDerReader inner(octets, kWhat);
      basic = inner.Expect(0x30);
    } else {
      basic = outer;  // a bare BasicOCSPResponse
    }
    TDerReader b(basic, kWhat);
    const TDerElement tbs = b.Expect(0x30);
    TDerReader alg(b.Expect(0x30), kWhat);
    const ByteArray algOid = alg.Expect(0x06).Content();
    // The parameters are kept with their header, or left empty when the algorithm names none.
    const ByteArray algParams = alg.AtEnd() ? ByteArray{} : alg.Next().Encoded();
    const TDerElement sigBits = b.Expect(0x03);
    // The first octet of a BIT STRING counts unused bits, and a signature must fill whole octets.
    // The exception raised here is turned into a result by the catch below.
    if (sigBits.size < 1 || sigBits.content[0] != 0) top.Fail();
    const ByteArray signature(sigBits.content + 1, sigBits.content + sigBits.size);
    std::vector<TElCertificatePtr> responderCerts;
    TDerElement certsWrap;
    if (b.Optional(0xA0, certsWrap)) {
      TDerReader cw(certsWrap, kWhat);
      TDerReader list(cw.Expect(0x30), kWhat);
      // Certificates that do not parse are skipped, and those beyond the limit are left unread
      // without failing the response.
      while (!list.AtEnd() && responderCerts.size() < kMaxResponderCertificates)
        if (auto c = ParseCertificate(list.Next().Encoded())) responderCerts.push_back(std::move(c));
    }

    // ResponseData
    TDerReader rd(tbs, kWhat);
    TDerElement e;
    // Read just to move past it; e is reused for later optional fields.
    rd.Optional(0xA0, e);  // version
    const TDerElement responderId = rd.Next();
    out.ProducedAt = ReadDerTime(rd.Expect(0x18), kWhat);
    TDerReader responses(rd.Expect(0x30), kWhat);
    ByteArray responseNonce;
    bool nonceSeen = false;
    if (rd.Optional(0xA1, e)) {
      TDerReader ew(e, kWhat);
      TDerReader exts(ew.Expect(0x30), kWhat);
      while (!exts.AtEnd()) {
        TDerReader ext(exts.Expect(0x30), kWhat);
        const ByteArray oid = ext.Expect(0x06).Content();
        TDerElement crit;
        // The critical flag has to be consumed when present, or the value after it would not be
        // found.
        ext.Optional(0x01, crit);
        const ByteArray value = ext.Expect(0x04).Content();
        if (oid == OIDFromString(kOidNonce)) {
          responseNonce = value;
          nonceSeen = true;
        }
      }
    }

    // The SingleResponse about this certificate.
    bool found = false;
    size_t count = 0;
    while (!responses.AtEnd() && !found) {
      // Entries about other certificates count too, so the 65th entry raises if no earlier one
      // matched.
      if (++count > kMaxSingleResponses) top.Fail();
      TDerReader single(responses.Expect(0x30), kWhat);
      TDerReader id(single.Expect(0x30), kWhat);
      TDerReader hashAlg(id.Expect(0x30), kWhat);
      const int hash = GetHashAlgorithmByOID(hashAlg.Expect(0x06).Content());
      const ByteArray nameHash = id.Expect(0x04).Content();
      const ByteArray keyHash = id.Expect(0x04).Content();
      const ByteArray serial = id.Expect(0x02).Content();
      // Skipping is possible at this point because the whole entry has already been taken from
      // responses.
      if (hash == SB_ALGORITHM_UNKNOWN || !TElHashFunction::IsAlgorithmSupported(hash)) continue;
      if (StripZeros(serial) != StripZeros(cert.SerialNumber())) continue;
      // The hashes are recomputed with the algorithm the entry names, so an answer need not use
      // the request's SHA-1. Name and key must both match, since a serial number is unique only
      // within one issuer.
      if (nameHash != TElHashFunction::Hash(hash, cert.IssuerNameBinary()) ||
          keyHash != TElHashFunction::Hash(hash, KeyBits(issuer)))
        continue;
      found = true;
      const TDerElement status = single.Next();
      // Good [0] and unknown [2] are primitive, hence 0x80 and 0x82; revoked [1] holds a time and
      // is constructed, hence 0xA1.
      if (status.tag == 0x80) {
        out.Status = TElRevocationStatus::Good;
      } else if (status.tag == 0xA1) {
        out.Status = TElRevocationStatus::Revoked;
        TDerReader ri(status, kWhat);
        out.RevocationTime = ReadDerTime(ri.Expect(0x18), kWhat);
      } else if (status.tag == 0x82) {
        out.Status = TElRevocationStatus::Unknown;
      } else {
        top.Fail();
      }
      out.ThisUpdate = ReadDerTime(single.Expect(0x18), kWhat);
      // When the field is absent, NextUpdate keeps its initial 0.
      if (single.Optional(0xA0, e)) {
        TDerReader nu(e, kWhat);
        out.NextUpdate = ReadDerTime(nu.Expect(0x18), kWhat);
      }
    }
    if (!found) {
      out.Problem = "the response says nothing about this certificate";
      return out;
    }

    // Who signed it: the issuer itself, or a responder the issuer delegated (RFC 6960 4.2.2.2).
    auto namedBy = [&](const TElX509Certificate& c) {
      // The responder names itself either by subject name [1] or by the SHA-1 hash of its key [2];
      // another tag matches no certificate.
      if (responderId.tag == 0xA1) {
        TDerReader r(responderId, kWhat);
        return r.Expect(0x30).Encoded() == c.SubjectNameBinary();
      }
      if (responderId.tag == 0xA2) {
        TDerReader r(responderId, kWhat);
        return r.Expect(0x04).Content() == TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, KeyBits(c));
      }
      return false;
    };
    // The signature covers the tag and length as well, so the octets are taken as received, header
    // included.
    const ByteArray tbsBytes = tbs.Encoded();
    bool signedOk = false;
    std::string why = "the responder is neither the issuer nor a responder it delegated";
    // When the response names the issuer, its key alone decides and the enclosed certificates are
    // not tried.
    if (namedBy(issuer)) {
      const auto r = VerifySignedBytes(issuer, algOid, algParams, tbsBytes, signature);
      signedOk = r.Result == TElSignatureCheck::Valid;
      if (!signedOk) why = "the response's signature does not verify with the issuer's key";
    } else {
      for (const auto& rc : responderCerts) {
        // Several certificates can carry the same name, so a failed one does not end the search;
        // why then keeps the reason of the last one that was named.
        if (!namedBy(*rc)) continue;
        if (!IssuerNameMatches(*rc, issuer) ||
            VerifyCertificateSignature(*rc, issuer).Result != TElSignatureCheck::Valid) {
          why = "the responder's certificate is not issued by the certificate's issuer";
          continue;
        }
        if (!HasExtendedKeyUsage(*rc, kOidKpOCSPSigning)) {
          why = "the responder's certificate is not for OCSP signing";
          continue;
        }
        // Measured at the time of production rather than now, so a stored response stays usable
        // after its responder's certificate has expired.
        if (out.ProducedAt < rc->ValidFrom() || out.ProducedAt > rc->ValidTo()) {
          why = "the responder's certificate was not valid when the response was produced";
          continue;
        }
        const auto r = VerifySignedBytes(*rc, algOid, algParams, tbsBytes, signature);
        if (r.Result == TElSignatureCheck::Valid) {
          signedOk = true;
          break;
        }
        why = "the response's signature does not verify with the responder's key";
      }
    }
    if (!signedOk) {
      out.Problem = why;
      return out;
    }
    // The nonce is accepted wrapped or bare: for AB CD both 04 02 AB CD and AB CD pass. A response
    // without a nonce passes as well.
    if (!nonce.empty() && nonceSeen && responseNonce != NonceExtensionValue(nonce) && responseNonce != nonce) {
      out.Problem = "the response's nonce differs from the request's";
      return out;
    }
    out.Usable = true;
  } catch (const std::exception&) {
    // Covers exceptions from the readers and from the helpers called above, so they all give this
    // same problem text.
    out.Usable = false;
    out.Problem = "malformed OCSP response";
  }
  return out;
}

}  // namespace zs::validation
