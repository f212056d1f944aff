/*
 * Verifies CMS signatures and the RFC 3161 time stamps attached to them, and turns each check into
 * a verdict with reasons. For each signer, VerifyCMSSignedData collects carried revocation data,
 * checks digest and signature value, verifies the time stamps, and last checks the certificate
 * path at the time those stamps establish. VerifyTimestampToken treats a token as a small CMS
 * signature of its own and shares VerifySignerIntegrity with the main path. Revocation data goes
 * into the shared context, so it has to be collected before the path check that needs it. A
 * report's verdict starts as Valid and is lowered through Worsen as problems turn up.
 */
#include "validation/SignatureChecks.h"

#include <algorithm>

#include "cms/SBPKCS7.h"
#include "cms/ZS_ArchiveTimestamp.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "validation/CertificatePath.h"
#include "validation/DerReader.h"
#include "validation/SignatureAlgorithm.h"

namespace zs::validation {

namespace {

// These OIDs are kept as dotted text and converted with OIDFromString where they are compared with
// the encoded form.
constexpr char kOidSigningCertificate[] = "1.2.840.113549.1.9.16.2.12";
constexpr char kOidSigningCertificateV2[] = "1.2.840.113549.1.9.16.2.47";
constexpr char kOidAdbeRevocationInfoArchival[] = "1.2.840.113583.1.1.8";
constexpr char kOidRiOCSPResponse[] = "1.3.6.1.5.5.7.16.2";
// A signer with more time stamps than this is not one we keep checking.
constexpr size_t kMaxTimestampsPerSigner = 8;

// Makes serial numbers comparable whatever their padding: 00 8F and 8F both become 8F. The last
// byte is kept, so 00 00 becomes 00 and not an empty array; an empty input stays empty.
ByteArray StripZeros(ByteArray v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i));
  return v;
}

// Parses a separate copy of each certificate, because the results go into the context and into
// paths that outlive the decoded message. A certificate that cannot be parsed is left out, which
// later shows as a missing signer or a gap in the path.
std::vector<TElCertificatePtr> CarriedCertificates(const TElPKCS7SignedData& sd) {
  std::vector<TElCertificatePtr> out;
  for (int i = 0; i < sd.Certificates().Count(); ++i)
    if (const TElX509Certificate* c = sd.Certificates().Certificates(i))
      if (auto copy = ParseCertificate(c->CertificateBinary())) out.push_back(std::move(copy));
  return out;
}

// Looks among the certificates of the message first and then among the extra ones of the context;
// the first match wins. Null means not found, which the caller reports as Indeterminate, since
// nothing has been disproved.
TElCertificatePtr FindSigner(const TElPKCS7Issuer& id, const std::vector<TElCertificatePtr>& carried,
                             const TElValidationContext& ctx) {
  auto matches = [&](const TElX509Certificate& c) {
    // The test for an empty identifier keeps a certificate without that extension from matching a
    // signer whose identifier is empty too.
    if (id.IssuerType == itSubjectKeyIdentifier)
      return !c.Extensions().SubjectKeyIdentifier().empty() && c.Extensions().SubjectKeyIdentifier() == id.SubjectKeyIdentifier;
    return id.IssuerBinary == c.IssuerNameBinary() && StripZeros(id.SerialNumber) == StripZeros(c.SerialNumber());
  };
  for (const auto& c : carried)
    if (matches(*c)) return c;
  for (const auto& c : ctx.ExtraCertificates())
    if (matches(*c)) return c;
  return nullptr;
}

// The single value of a signed attribute (a complete DER element), or null.
const ByteArray* AttributeValue(const TElPKCS7Attributes& attrs, const ByteArray& type) {
  const int i = attrs.FindAttribute(type);
  // The pointer leads into `attrs` and is good only as long as the message lives. If the attribute
  // holds several values, the first is used.
  if (i < 0 || attrs.Values(static_cast<size_t>(i)).empty()) return nullptr;
  return &attrs.Values(static_cast<size_t>(i)).front();
}

// The revocation data a SignedData carries: RevocationInfoChoices in its crls [1] field (CRLs, and OCSP responses
// as id-ri-ocsp-response), and Adobe's revocationInfoArchival signed attribute.
void CollectRevocationData(TElValidationContext& ctx, const TElPKCS7SignedData& sd, const TElPKCS7Signer& signer) {
  // The two sources have a try block each, so a malformed crls field does not keep the Adobe
  // attribute from being read. Entries added before an error stay in the context. Nothing is
  // verified here; the entries are judged when a certificate is checked against them.
  try {
    if (!sd.EncodedCRLs().empty()) {
      TDerReader top(sd.EncodedCRLs(), "CMS revocation data");
      TDerReader choices(top.Next(), "CMS revocation data");
      while (!choices.AtEnd()) {
        const TDerElement e = choices.Next();
        // A plain SEQUENCE is a CRL. Tag 0xA1 is the "other" choice, a format OID followed by its
        // value; formats other than OCSP are passed over.
        if (e.tag == 0x30) {
          ctx.AddCarriedCRL(e.Encoded());
        } else if (e.tag == 0xA1) {
          TDerReader other(e, "CMS revocation data");
          const ByteArray format = other.Expect(0x06).Content();
          if (format == OIDFromString(kOidRiOCSPResponse)) ctx.AddCarriedOCSPResponse(other.Next().Encoded());
        }
      }
    }
  } catch (const std::exception&) {
  }
  try {
    if (const ByteArray* v = AttributeValue(signer.AuthenticatedAttributes, OIDFromString(kOidAdbeRevocationInfoArchival))) {
      TDerReader top(*v, "revocation archival");
      TDerReader seq(top.Expect(0x30), "revocation archival");
      while (!seq.AtEnd()) {
        const TDerElement part = seq.Next();
        // The archive has up to three tagged parts: [0] holds CRLs and [1] OCSP responses; the
        // remaining one is skipped.
        if (part.tag != 0xA0 && part.tag != 0xA1) continue;
        // The tags are explicit, so each part wraps a SEQUENCE OF that has to be opened before its
        // entries can be read.
        TDerReader w(part, "revocation archival");
        TDerReader list(w.Expect(0x30), "revocation archival");
        while (!list.AtEnd()) {
          const ByteArray der = list.Next().Encoded();
          if (part.tag == 0xA0) ctx.AddCarriedCRL(der);
          else ctx.AddCarriedOCSPResponse(der);
        }
      }
    }
  } catch (const std::exception&) {
  }
}

// The ESS signing certificate attributes bind the signer's certificate into the signature (RFC 5035): the first
// ESSCertID(v2) must be the hash of the certificate that verified it. True when absent.
bool SigningCertificateMatches(const TElPKCS7Signer& signer, const TElX509Certificate& cert, std::string& problem) {
  try {
    // The v2 attribute is tried first, and the one found first decides alone: with both present,
    // the older one is not read.
    for (const char* oidText : {kOidSigningCertificateV2, kOidSigningCertificate}) {
      const ByteArray* v = AttributeValue(signer.AuthenticatedAttributes, OIDFromString(oidText));
      if (!v) continue;
      // This compares pointers, not text. It works because the loop runs over the very arrays
      // named here; an OID string from elsewhere would need a real string comparison.
      const bool v2 = oidText == kOidSigningCertificateV2;
      TDerReader top(*v, "signing certificate attribute");
      TDerReader sc(top.Expect(0x30), "signing certificate attribute");
      TDerReader certs(sc.Expect(0x30), "signing certificate attribute");
      TDerReader id(certs.Expect(0x30), "signing certificate attribute");
      int hash = v2 ? SB_ALGORITHM_DGST_SHA256 : SB_ALGORITHM_DGST_SHA1;
      // The digest algorithm is optional in v2 and left out when it is SHA-256, so the next
      // element is either its SEQUENCE or already the hash. The older form has no such field and
      // means SHA-1.
      if (v2 && id.PeekTag() == 0x30) {
        TDerReader alg(id.Next(), "signing certificate attribute");
        hash = GetHashAlgorithmByOID(alg.Expect(0x06).Content());
      }
      const ByteArray certHash = id.Expect(0x04).Content();
      if (hash == SB_ALGORITHM_UNKNOWN || !TElHashFunction::IsAlgorithmSupported(hash)) {
        problem = "the signing certificate attribute uses an unsupported digest";
        return false;
      }
      // The hash runs over the complete DER of the certificate. Without this comparison, another
      // certificate with the same key could be put in the signer's place.
      if (certHash != TElHashFunction::Hash(hash, cert.CertificateBinary())) {
        problem = "the signing certificate attribute names another certificate";
        return false;
      }
      return true;
    }
  } catch (const std::exception&) {
    problem = "malformed signing certificate attribute";
    return false;
  }
  return true;
}

// Integrity of one SignerInfo: messageDigest against `contentDigest`, the signature value with the certificate's
// key. Fills the signer and integrity fields of `r`; returns the certificate (null when not found).
TElCertificatePtr VerifySignerIntegrity(TElValidationContext& ctx, const TElPKCS7SignedData& sd,
                                        const TElPKCS7Signer& signer, const std::vector<TElCertificatePtr>& carried,
                                        const TElDigestFunction& contentDigest, TElSignatureReport& r) {
  // The steps below build on each other: certificate, digest algorithm, content digest, signed
  // attributes, signature value. The first three end the function when they fail, as nothing after
  // them could be computed. A failure in the attributes does not, so the report shows the state of
  // both digest and signature value. The caller must have set r.Verdict beforehand.
  TElCertificatePtr cert = FindSigner(signer.Issuer, carried, ctx);
  const int digestAlg = GetHashAlgorithmByOID(signer.DigestAlgorithm);
  r.DigestAlgorithm = digestAlg == SB_ALGORITHM_UNKNOWN ? OIDToString(signer.DigestAlgorithm) : DigestName(digestAlg);
  if (!cert) {
    r.DigestCheck = r.SignatureValueCheck = "not checked";
    r.SignatureAlgorithm = OIDToString(signer.DigestEncryptionAlgorithm);
    r.Reasons.push_back("the signer's certificate is not in the signature (nor given with --certs)");
    Worsen(r.Verdict, TElVerdict::Indeterminate);
    return nullptr;
  }
  r.SignerSubject = NameText(cert->SubjectRDN());
  r.SignerIssuer = NameText(cert->IssuerRDN());
  r.SignerSerial = IntegerHex(cert->SerialNumber());
  r.KeyAlgorithm = KeyDescription(*cert);
  if (digestAlg == SB_ALGORITHM_UNKNOWN || !TElHashFunction::IsAlgorithmSupported(digestAlg)) {
    r.DigestCheck = r.SignatureValueCheck = "not checked";
    r.Reasons.push_back("unsupported digest algorithm " + r.DigestAlgorithm);
    Worsen(r.Verdict, TElVerdict::Indeterminate);
    return cert;
  }
  ByteArray digest;
  try {
    // Encapsulated content is what the signature covers; the caller's content counts for a detached one only.
    digest = contentDigest && !sd.HasContent() ? contentDigest(digestAlg) : TElHashFunction::Hash(digestAlg, sd.Content());
  } catch (const std::exception& e) {
    r.DigestCheck = r.SignatureValueCheck = "not checked";
    r.Reasons.push_back(std::string("the signed content could not be read: ") + e.what());
    Worsen(r.Verdict, TElVerdict::Indeterminate);
    return cert;
  }
  // Without signed attributes the signature is directly over the content digest, so that is the
  // starting value; with attributes it is replaced below.
  ByteArray signedDigest = digest;
  const TElPKCS7Attributes& attrs = signer.AuthenticatedAttributes;
  if (attrs.Count() > 0) {
    const ByteArray* md = AttributeValue(attrs, pkcs7oid::MessageDigest);
    bool same = false;
    if (md) {
      try {
        TDerReader rd(*md, "messageDigest");
        // Trailing bytes after the OCTET STRING make the attribute count as different, as does a
        // value that cannot be parsed, because `same` then stays false.
        same = rd.Expect(0x04).Content() == digest && rd.AtEnd();
      } catch (const std::exception&) {
      }
    }
    // With signed attributes present, messageDigest is the only link between the signature and the
    // content. If it is missing, the content is not protected at all, hence Invalid and not
    // Indeterminate.
    if (!md) {
      r.DigestCheck = "signed attributes without messageDigest";
      r.Reasons.push_back("the signed attributes carry no messageDigest");
      Worsen(r.Verdict, TElVerdict::Invalid);
    } else if (!same) {
      r.DigestCheck = "differs: the signed content was changed";
      r.Reasons.push_back("the content digest differs from the signed messageDigest (the content was changed)");
      Worsen(r.Verdict, TElVerdict::Invalid);
    } else {
      r.DigestCheck = "valid (messageDigest)";
    }
    if (const ByteArray* ct = AttributeValue(attrs, pkcs7oid::ContentType)) {
      // An empty content type is taken as plain data. Comparing the type keeps signed bytes of one
      // kind from being presented as another.
      const ByteArray expected = sd.ContentType().empty() ? pkcs7oid::Data : sd.ContentType();
      try {
        TDerReader rd(*ct, "contentType");
        if (rd.Expect(0x06).Content() != expected) {
          r.Reasons.push_back("the contentType attribute differs from the content's type");
          Worsen(r.Verdict, TElVerdict::Invalid);
        }
      } catch (const std::exception&) {
        r.Reasons.push_back("malformed contentType attribute");
        Worsen(r.Verdict, TElVerdict::Invalid);
      }
    } else {
      r.Details.push_back("note: the signed attributes carry no contentType (RFC 5652 5.3 asks for it)");
    }
    // This time is the signer's own claim, so it is only recorded; an unreadable one gives a note
    // and leaves the verdict alone.
    if (const ByteArray* st = AttributeValue(attrs, pkcs7oid::SigningTime)) {
      try {
        TDerReader rd(*st, "signingTime");
        r.ClaimedSigningTime = ReadDerTime(rd.Next(), "signingTime");
      } catch (const std::exception&) {
        r.Details.push_back("note: the signingTime attribute cannot be read");
      }
    }
    std::string problem;
    if (!SigningCertificateMatches(signer, *cert, problem)) {
      r.Reasons.push_back(problem);
      Worsen(r.Verdict, TElVerdict::Invalid);
    }
    // From here on the signature is checked over the attributes, so it can be valid even though
    // the content was changed; the messageDigest comparison above is what catches that.
    signedDigest = TElHashFunction::Hash(digestAlg, signer.AuthenticatedAttributesPlain);
  } else {
    // Provisional: nothing has been compared yet, and the text is replaced below if the signature
    // value turns out invalid.
    r.DigestCheck = "valid (no signed attributes: the signature is over the content digest)";
  }
  const TElSignatureCheckResult sig = VerifySignedDigest(*cert, signer.DigestEncryptionAlgorithm,
                                                         signer.DigestEncryptionAlgorithmParams, digestAlg, signedDigest,
                                                         signer.EncryptedDigest);
  r.SignatureAlgorithm = sig.Algorithm;
  switch (sig.Result) {
    case TElSignatureCheck::Valid:
      r.SignatureValueCheck = "valid";
      break;
    case TElSignatureCheck::Invalid:
      r.SignatureValueCheck = "invalid: " + sig.Problem;
      // Without signed attributes a changed content shows here: the value is over the content digest.
      r.Reasons.push_back(attrs.Count() > 0 ? "the signature value does not verify"
                                            : "the signature value does not verify over the content digest (the "
                                              "content or the signature was changed)");
      if (attrs.Count() == 0) r.DigestCheck = "not provable (no signed attributes); see the signature value";
      Worsen(r.Verdict, TElVerdict::Invalid);
      break;
    // An algorithm or key that cannot be handled proves nothing either way, so the verdict goes to
    // Indeterminate only.
    default:
      r.SignatureValueCheck = "not checked: " + sig.Problem;
      r.Reasons.push_back(sig.Problem);
      Worsen(r.Verdict, TElVerdict::Indeterminate);
  }
  return cert;
}

}  // namespace

// Checks a token in stages: its CMS shape, the TSTInfo fields, the imprint against what it should
// cover, its own signature, and the path of the time-stamping certificate. The first two end the
// function when they fail; the later ones add their reasons and go on. `coveredDigest` is called
// with the digest algorithm the token names, so the caller need not know it beforehand.
TElVerdict VerifyTimestampToken(TElValidationContext& ctx, const ByteArray& tokenDer,
                                const TElDigestFunction& coveredDigest, TElTimestampReport& report) {
  // Covers is input as well as output: it is saved across the reset because the messages below use
  // it.
  const std::string covers = report.Covers;
  report = TElTimestampReport{};
  report.Covers = covers;
  report.Verdict = TElVerdict::Valid;
  // Stays Indeterminate if the path check is not reached, so a path that was not examined does not
  // look valid.
  report.Path.Verdict = TElVerdict::Indeterminate;
  auto invalid = [&](const std::string& why) {
    report.Reasons.push_back(why);
    Worsen(report.Verdict, TElVerdict::Invalid);
  };
  TElPKCS7Message message;
  // Preset to an error, so that an exception while loading is treated like a failed load.
  int rc = SB_PKCS7_ERROR_INVALID_ASN_DATA;
  try {
    rc = message.LoadFromBuffer(tokenDer);
  } catch (const std::exception&) {
  }
  // RFC 3161 tokens carry the signature of the time-stamping authority alone, so a second signer
  // is refused as well as none.
  if (rc != 0 || message.ContentType() != ctSignedData || message.SignedData().SignerCount() != 1) {
    report.TokenSignature = report.Imprint = "not checked";
    invalid("the time-stamp token is not a CMS SignedData with one signer");
    return report.Verdict;
  }
  const TElPKCS7SignedData& sd = message.SignedData();
  if (sd.ContentType() != pkcs7oid::TSTInfo) {
    report.TokenSignature = report.Imprint = "not checked";
    invalid("the token's content is not a TSTInfo");
    return report.Verdict;
  }
  const ByteArray tst = sd.Content();
  int imprintAlg = SB_ALGORITHM_UNKNOWN;
  ByteArray imprint;
  try {
    const char* what = "TSTInfo";
    TDerReader top(tst, what);
    TDerReader info(top.Expect(0x30), what);
    // The fields have a fixed order, so those not used still have to be read to get to the next
    // one. Expect also rejects a structure in which one is missing.
    info.Expect(0x02);  // version
    info.Expect(0x06);  // policy
    TDerReader mi(info.Expect(0x30), what);
    TDerReader alg(mi.Expect(0x30), what);
    imprintAlg = GetHashAlgorithmByOID(alg.Expect(0x06).Content());
    imprint = mi.Expect(0x04).Content();
    info.Expect(0x02);  // serialNumber
    report.Time = ReadDerTime(info.Expect(0x18), what);
  } catch (const std::exception&) {
    report.TokenSignature = report.Imprint = "not checked";
    invalid("malformed TSTInfo");
    return report.Verdict;
  }
  report.DigestAlgorithm = DigestName(imprintAlg);
  if (imprintAlg == SB_ALGORITHM_UNKNOWN || !TElHashFunction::IsAlgorithmSupported(imprintAlg)) {
    report.Imprint = "not checked: unsupported digest";
    report.Reasons.push_back("the imprint's digest algorithm is not supported");
    // A digest that cannot be computed leaves the imprint open, but the token's signature and path
    // are still checked and reported.
    Worsen(report.Verdict, TElVerdict::Indeterminate);
  } else {
    ByteArray expected;
    try {
      // The callback may read a file or rebuild an archive imprint; if it throws, the covered data
      // is unknown and not proven wrong, hence Indeterminate.
      expected = coveredDigest(imprintAlg);
    } catch (const std::exception& e) {
      report.Reasons.push_back(std::string("what the time stamp covers could not be read: ") + e.what());
      Worsen(report.Verdict, TElVerdict::Indeterminate);
    }
    if (!expected.empty() && expected == imprint) {
      report.Imprint = "matches (" + report.DigestAlgorithm + ")";
    } else if (!expected.empty()) {
      report.Imprint = "differs: the token is over other data";
      invalid("the time stamp's imprint is not the digest of " + covers + " (the token is over other data)");
    }
  }

  // The token's own signature, over the TSTInfo.
  const std::vector<TElCertificatePtr> carried = CarriedCertificates(sd);
  // A temporary signature report, so that VerifySignerIntegrity can be used for the token; the
  // parts that matter are copied to the time-stamp report.
  TElSignatureReport sig;
  sig.Verdict = TElVerdict::Valid;
  const TElPKCS7Signer& signer = *sd.Signers(0);
  // The empty function means that there is no detached content: a token encapsulates its TSTInfo,
  // and that is what gets hashed.
  TElCertificatePtr tsa = VerifySignerIntegrity(ctx, sd, signer, carried, {}, sig);
  report.TSA = sig.SignerSubject;
  report.TokenSignature = sig.Verdict == TElVerdict::Valid ? "valid" : sig.SignatureValueCheck;
  if (sig.Verdict != TElVerdict::Valid) {
    // A prefix test on the text that VerifySignerIntegrity writes to DigestCheck. If that wording
    // changes, this line has to change with it.
    if (sig.DigestCheck.rfind("differs", 0) == 0) report.TokenSignature = "invalid: the TSTInfo was changed";
    for (const std::string& why : sig.Reasons) report.Reasons.push_back("token: " + why);
    Worsen(report.Verdict, sig.Verdict);
  }
  if (tsa) {
    // Must come before the path check, which can then use the revocation data the token brings
    // along for its own certificate.
    CollectRevocationData(ctx, sd, signer);
    // The path is judged at the time stated in the token, so a certificate that has expired since
    // then can still be accepted. Without a certificate this is skipped; the verdict was already
    // lowered above.
    CheckCertificatePath(ctx, *tsa, carried, report.Time, TElCertificatePurpose::Timestamping, report.Path);
    for (const std::string& why : report.Path.Reasons) report.Reasons.push_back("TSA: " + why);
    Worsen(report.Verdict, report.Path.Verdict);
  }
  return report.Verdict;
}

// Loads certificates and revocation data from a CMS structure into the context without verifying
// any signature. Input that is not a readable SignedData adds nothing and raises no error.
void AddCarriedValidationData(TElValidationContext& ctx, const ByteArray& cmsDer) {
  TElPKCS7Message message;
  try {
    if (message.LoadFromBuffer(cmsDer) != 0 || message.ContentType() != ctSignedData) return;
  } catch (const std::exception&) {
    return;
  }
  const TElPKCS7SignedData& sd = message.SignedData();
  for (const TElCertificatePtr& c : CarriedCertificates(sd)) ctx.AddCertificate(c);
  for (size_t i = 0; i < sd.SignerCount(); ++i) CollectRevocationData(ctx, sd, *sd.Signers(i));
}

// Returns one report per signer, and a single Invalid report if the input cannot be read or has no
// signer, so the result is never empty. `externalTimestamp` is an already verified stamp kept
// outside the CMS; it may be null and is added to every signer.
std::vector<TElSignatureReport> VerifyCMSSignedData(TElValidationContext& ctx, const ByteArray& cmsDer,
                                                    const TElDigestFunction& contentDigest, const std::string& covers,
                                                    const TElTimestampReport* externalTimestamp) {
  std::vector<TElSignatureReport> out;
  TElPKCS7Message message;
  int rc = SB_PKCS7_ERROR_INVALID_ASN_DATA;
  try {
    rc = message.LoadFromBuffer(cmsDer);
  } catch (const std::exception&) {
  }
  if (rc != 0 || message.ContentType() != ctSignedData || message.SignedData().SignerCount() == 0) {
    TElSignatureReport r;
    r.Name = "signature";
    r.Covers = covers;
    r.DigestCheck = r.SignatureValueCheck = "not checked";
    r.Verdict = TElVerdict::Invalid;
    r.Reasons.push_back(rc != 0 ? "the signature is not a well-formed CMS structure (code " + std::to_string(rc) + ")"
                                : "the CMS structure is no SignedData with a signer");
    out.push_back(std::move(r));
    return out;
  }
  const TElPKCS7SignedData& sd = message.SignedData();
  const std::vector<TElCertificatePtr> carried = CarriedCertificates(sd);
  for (size_t i = 0; i < sd.SignerCount(); ++i) {
    const TElPKCS7Signer& signer = *sd.Signers(i);
    TElSignatureReport r;
    // A number is added only when there are several: two signers are called "signature 1" and
    // "signature 2".
    r.Name = sd.SignerCount() == 1 ? "signature" : "signature " + std::to_string(i + 1);
    r.Covers = covers;
    r.Verdict = TElVerdict::Valid;
    // Comes first because the time-stamp and path checks below may need this data. It stays in the
    // context, so later signers can use it too.
    CollectRevocationData(ctx, sd, signer);
    TElCertificatePtr cert = VerifySignerIntegrity(ctx, sd, signer, carried, contentDigest, r);

    // Signature time stamps over the signature value (RFC 3161 appendix A).
    const TElPKCS7Attributes& unsignedAttrs = signer.UnauthenticatedAttributes;
    for (size_t a = 0; a < unsignedAttrs.Count(); ++a) {
      if (unsignedAttrs.Attribute(a) != pkcs7oid::TimeStampToken) continue;
      for (const ByteArray& token : unsignedAttrs.Values(a)) {
        // The limit is on r.Timestamps, which the archive loop below fills as well, so the two
        // kinds share the eight places. Each check can mean path building and network requests, so
        // the number has to be bounded.
        if (r.Timestamps.size() >= kMaxTimestampsPerSigner) break;
        TElTimestampReport t;
        t.Covers = "the signature value";
        const ByteArray value = signer.EncryptedDigest;
        VerifyTimestampToken(ctx, token, [&](int alg) { return TElHashFunction::Hash(alg, value); }, t);
        r.Timestamps.push_back(std::move(t));
      }
    }
    if (externalTimestamp) r.Timestamps.push_back(*externalTimestamp);
    for (const TElTimestampReport& t : r.Timestamps) {
      // The earliest valid stamp counts, since it gives the oldest proof that the signature
      // existed: stamps at day 100.5 and 102.0 give 100.5. Zero means that there is none yet.
      if (t.Verdict == TElVerdict::Valid && (r.TimestampTime == 0 || t.Time < r.TimestampTime)) r.TimestampTime = t.Time;
      if (t.Verdict != TElVerdict::Valid) {
        r.Reasons.push_back("time stamp over " + t.Covers + ": " + VerdictName(t.Verdict) +
                            (t.Reasons.empty() ? "" : " (" + t.Reasons.front() + ")"));
        Worsen(r.Verdict, t.Verdict);
      }
    }
    // Archive time stamps (CAdES B-LTA, archive-time-stamp-v3): over the content, the signer's fields and what
    // the token's ats-hash-index-v3 lists, all of which must still be carried.
    for (size_t a = 0; a < unsignedAttrs.Count(); ++a) {
      // This loop runs after TimestampTime has been chosen, so archive stamps do not affect the
      // time at which the signer is judged.
      if (unsignedAttrs.Attribute(a) != ArchiveTimestampV3Oid()) continue;
      for (const ByteArray& token : unsignedAttrs.Values(a)) {
        if (r.Timestamps.size() >= kMaxTimestampsPerSigner) break;
        TElTimestampReport t;
        t.Covers = "the signature and its validation data (archive time stamp)";
        VerifyTimestampToken(ctx, token, [&](int alg) {
          // The content is hashed anew with the algorithm of this token, which may differ from the
          // signer's. Encapsulated content takes precedence over the caller's, as in
          // VerifySignerIntegrity.
          const ByteArray content = sd.HasContent() ? TElHashFunction::Hash(alg, sd.Content()) : contentDigest(alg);
          return ArchiveImprintOfToken(cmsDer, token, alg, content);
        }, t);
        // A changed archive makes the signature INVALID; an archive stamp whose own TSA cannot be judged yet (its
        // validation data comes with the next renewal) leaves the B-LT verdict as it is, with a note.
        if (t.Verdict == TElVerdict::Invalid) {
          r.Reasons.push_back("time stamp over " + t.Covers + ": INVALID" +
                              (t.Reasons.empty() ? "" : " (" + t.Reasons.front() + ")"));
          Worsen(r.Verdict, TElVerdict::Invalid);
        } else if (t.Verdict != TElVerdict::Valid) {
          r.Details.push_back(std::string("note: the archive time stamp is ") + VerdictName(t.Verdict) +
                              (t.Reasons.empty() ? "" : " (" + t.Reasons.front() + ")"));
        }
        r.Timestamps.push_back(std::move(t));
      }
    }
    // One hour (1/24 of a day, about 0.0417) is allowed for a signer's clock running ahead: with a
    // stamp at 100.50, a claim of 100.54 passes and 100.55 gives the note. Both times must be
    // known.
    if (r.TimestampTime != 0 && r.ClaimedSigningTime != 0 && r.ClaimedSigningTime > r.TimestampTime + 1.0 / 24)
      r.Details.push_back("note: the claimed signing time is later than the time stamp");
    // Without a valid stamp nothing shows that the signature existed earlier, so the certificate
    // has to hold at the current time. The signer's claimed time is not used for this.
    r.TrustedTime = r.TimestampTime != 0 ? r.TimestampTime : ctx.CurrentTime();
    if (cert) {
      CheckCertificatePath(ctx, *cert, carried, r.TrustedTime, TElCertificatePurpose::Signing, r.Path);
      for (const std::string& why : r.Path.Reasons) r.Reasons.push_back(why);
      Worsen(r.Verdict, r.Path.Verdict);
    } else {
      // No certificate means no path to examine; r.Verdict was already lowered when the signer was
      // not found.
      r.Path.Verdict = TElVerdict::Indeterminate;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zs::validation
