/*
 * Checks one public-key signature with the key of a certificate and names algorithms and keys for
 * the report. Three entry points lead into Check: VerifySignedBytes for data still to be hashed,
 * VerifySignedDigest for a digest already computed, and VerifyCertificateSignature, which passes a
 * certificate's signed part on to VerifySignedBytes. Check has Classify turn the algorithm OID
 * into a scheme and a hash, reconciles that hash with the caller's, and then calls the RSA or
 * ECDSA primitive. The outcome keeps "Invalid" apart from "Unsupported", and callers rely on that
 * difference for their verdict.
 */
#include "validation/SignatureAlgorithm.h"

#include "cms/SBCMSVerify.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBECCurves.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs::validation {

namespace {

enum class TScheme { None, PKCS1, PSS, ECDSA };

struct TAlgorithm {
  TScheme scheme = TScheme::None;
  int hash = 0;  // 0: given by the caller (bare key algorithms) or by the PSS parameters
};

// Compares the encoded OID with each row in turn. An OID that is not in the table gives scheme
// None and hash 0, so a new algorithm needs a row here before it can be verified.
TAlgorithm Classify(const ByteArray& oid) {
  static const struct {
    const char* oid;
    TScheme scheme;
    int hash;
  } kTable[] = {
      {"1.2.840.113549.1.1.1", TScheme::PKCS1, 0},  // rsaEncryption (CMS signers only)
      {"1.2.840.113549.1.1.5", TScheme::PKCS1, SB_ALGORITHM_DGST_SHA1},
      {"1.2.840.113549.1.1.14", TScheme::PKCS1, SB_ALGORITHM_DGST_SHA224},
      {"1.2.840.113549.1.1.11", TScheme::PKCS1, SB_ALGORITHM_DGST_SHA256},
      {"1.2.840.113549.1.1.12", TScheme::PKCS1, SB_ALGORITHM_DGST_SHA384},
      {"1.2.840.113549.1.1.13", TScheme::PKCS1, SB_ALGORITHM_DGST_SHA512},
      {"1.2.840.113549.1.1.10", TScheme::PSS, 0},
      {"1.2.840.10045.2.1", TScheme::ECDSA, 0},  // id-ecPublicKey (some CMS writers)
      {"1.2.840.10045.4.1", TScheme::ECDSA, SB_ALGORITHM_DGST_SHA1},
      {"1.2.840.10045.4.3.1", TScheme::ECDSA, SB_ALGORITHM_DGST_SHA224},
      {"1.2.840.10045.4.3.2", TScheme::ECDSA, SB_ALGORITHM_DGST_SHA256},
      {"1.2.840.10045.4.3.3", TScheme::ECDSA, SB_ALGORITHM_DGST_SHA384},
      {"1.2.840.10045.4.3.4", TScheme::ECDSA, SB_ALGORITHM_DGST_SHA512},
  };
  for (const auto& row : kTable)
    if (oid == OIDFromString(row.oid)) return {row.scheme, row.hash};
  return {};
}

const char* SchemeName(TScheme s) {
  switch (s) {
    case TScheme::PKCS1: return "RSASSA-PKCS1-v1_5";
    case TScheme::PSS: return "RSASSA-PSS";
    case TScheme::ECDSA: return "ECDSA";
    default: return "unknown";
  }
}

// Exactly one of `data` and `digest` must be given: without `data`, `digest` is dereferenced.
// `hash` is the digest algorithm the caller knows of, or 0 when only the signature algorithm names
// one. Early returns that leave Result alone mean Unsupported, its default.
TElSignatureCheckResult Check(const TElX509Certificate& keyCert, const ByteArray& oid, const ByteArray& params,
                              int hash, const ByteArray* data, const ByteArray* digest, const ByteArray& signature) {
  TElSignatureCheckResult out;
  const TAlgorithm alg = Classify(oid);
  if (alg.scheme == TScheme::None) {
    out.Algorithm = OIDToString(oid);
    out.Problem = "unsupported signature algorithm " + OIDToString(oid);
    return out;
  }
  TElRSAPSSParameters pss;
  if (alg.scheme == TScheme::PSS) {
    // The stored parameters element is the full DER of RSASSA-PSS-params (or empty for the defaults).
    if (!ReadRSAPSSParameters(params, pss)) {
      out.Algorithm = "RSASSA-PSS";
      out.Problem = "unsupported RSASSA-PSS parameters";
      return out;
    }
    // The caller's digest was made with `hash`, so it cannot fit parameters that name another: a
    // SHA-256 digest with PSS parameters for SHA-384 ends here as Invalid, before the key is used.
    if (hash != 0 && pss.HashAlgorithm != hash) {
      out.Algorithm = "RSASSA-PSS";
      out.Problem = "RSASSA-PSS hash differs from the digest algorithm";
      out.Result = TElSignatureCheck::Invalid;
      return out;
    }
    hash = pss.HashAlgorithm;
  } else if (alg.hash != 0) {
    // Reached when the OID itself fixes the hash. For the bare key algorithms the table holds 0,
    // this branch is passed over and the caller's hash stands.
    if (hash != 0 && hash != alg.hash) {
      out.Algorithm = SchemeName(alg.scheme);
      out.Problem = "signature algorithm's hash differs from the digest algorithm";
      out.Result = TElSignatureCheck::Invalid;
      return out;
    }
    hash = alg.hash;
  }
  // Set before the support test, so that the report can name a digest even when it cannot be
  // computed.
  out.HashAlgorithm = hash;
  out.Algorithm = std::string(SchemeName(alg.scheme)) + " with " + DigestName(hash);
  if (hash == 0 || !TElHashFunction::IsAlgorithmSupported(hash)) {
    out.Problem = "unsupported digest algorithm";
    return out;
  }
  const ByteArray computed = data ? TElHashFunction::Hash(hash, *data) : *digest;
  int r = SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM;
  if (alg.scheme == TScheme::ECDSA) {
    // The whole SubjectPublicKeyInfo goes in because an EC key needs its curve, which is stored in
    // the algorithm parameters there.
    r = ECDSAVerifyDER(keyCert.SubjectPublicKeyInfoBinary(), computed, signature);
  } else {
    // An RSA algorithm with a key of another kind can never verify, so this is Invalid and not
    // Unsupported.
    const auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(keyCert.KeyMaterial());
    if (!rsa) {
      out.Problem = "the key is no RSA key";
      out.Result = TElSignatureCheck::Invalid;
      return out;
    }
    r = alg.scheme == TScheme::PSS
            ? RSAVerifyPSS(rsa->Modulus(), rsa->PublicExponent(), pss, computed, signature)
            : RSAVerifyPKCS1(rsa->Modulus(), rsa->PublicExponent(), hash, computed, signature);
  }
  // Zero is success. Codes other than the "unsupported" one count as a failed signature, so a new
  // error code from the primitives becomes Invalid unless it gets its own case.
  switch (r) {
    case 0: out.Result = TElSignatureCheck::Valid; break;
    case SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM:
      out.Result = TElSignatureCheck::Unsupported;
      out.Problem = "unsupported key or algorithm";
      break;
    default:
      out.Result = TElSignatureCheck::Invalid;
      out.Problem = "the signature value does not verify";
  }
  return out;
}

}  // namespace

std::string DigestName(int hashAlgorithm) {
  switch (hashAlgorithm) {
    case SB_ALGORITHM_DGST_MD5: return "MD5";
    case SB_ALGORITHM_DGST_SHA1: return "SHA-1";
    case SB_ALGORITHM_DGST_SHA224: return "SHA-224";
    case SB_ALGORITHM_DGST_SHA256: return "SHA-256";
    case SB_ALGORITHM_DGST_SHA384: return "SHA-384";
    case SB_ALGORITHM_DGST_SHA512: return "SHA-512";
    case SB_ALGORITHM_DGST_SHA3_256: return "SHA3-256";
    case SB_ALGORITHM_DGST_SHA3_384: return "SHA3-384";
    case SB_ALGORITHM_DGST_SHA3_512: return "SHA3-512";
    case 0: return "?";
    default: {
      // A digest with an OID but no name here is shown by its dotted OID; 0, meaning that no
      // digest was determined, is handled above.
      const ByteArray oid = GetOIDByHashAlgorithm(hashAlgorithm);
      return oid.empty() ? "unknown" : OIDToString(oid);
    }
  }
}

std::string KeyDescription(const TElX509Certificate& cert) {
  if (const auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(cert.KeyMaterial())) {
    // Counts the significant bits of the modulus, since DER integers may start with a zero byte
    // for the sign. For 257 bytes 00 C3 ..., i is 1 and 256 * 8 = 2048 bits remain; if the first
    // real byte were 5A, one bit would come off, giving 2047. A modulus of zeros gives 0.
    size_t i = 0;
    const ByteArray& n = rsa->Modulus();
    while (i < n.size() && n[i] == 0) ++i;
    size_t bits = (n.size() - i) * 8;
    if (i < n.size())
      for (uint8_t top = n[i]; (top & 0x80) == 0 && bits > 0; top <<= 1) --bits;
    return "RSA " + std::to_string(bits);
  }
  TElECPublicKey ec;
  // A key that parses but whose curve is not known has a null `curve` and falls through to the
  // lines below, which show its algorithm OID.
  if (ReadECPublicKeyInfo(cert.SubjectPublicKeyInfoBinary(), ec) && ec.curve) return std::string("EC ") + ec.curve->name;
  if (cert.PublicKeyAlgorithm() == SB_ALGORITHM_PK_DSA) return "DSA";
  return OIDToString(cert.PublicKeyAlgorithmIdentifier().AlgorithmOID());
}

TElSignatureCheckResult VerifySignedBytes(const TElX509Certificate& keyCert, const ByteArray& algorithmOid,
                                          const ByteArray& algorithmParams, const ByteArray& data,
                                          const ByteArray& signature) {
  // The bare key algorithms name no digest: a certificate, CRL or OCSP response that uses one is unsupported.
  const TAlgorithm alg = Classify(algorithmOid);
  // PSS is let through with hash 0 because its parameters name the digest. OIDs missing from the
  // table also have hash 0 and stop here.
  if (alg.scheme != TScheme::PSS && alg.hash == 0) {
    TElSignatureCheckResult out;
    out.Algorithm = OIDToString(algorithmOid);
    out.Problem = "unsupported signature algorithm " + OIDToString(algorithmOid);
    return out;
  }
  // Passing 0 as the hash tells Check that there is no separate digest algorithm to compare with.
  return Check(keyCert, algorithmOid, algorithmParams, 0, &data, nullptr, signature);
}

TElSignatureCheckResult VerifySignedDigest(const TElX509Certificate& keyCert, const ByteArray& algorithmOid,
                                           const ByteArray& algorithmParams, int digestAlgorithm,
                                           const ByteArray& digest, const ByteArray& signature) {
  // Here the digest algorithm is passed on, so Check can fill it in for the bare key algorithms
  // and reject a mismatch for the others.
  return Check(keyCert, algorithmOid, algorithmParams, digestAlgorithm, nullptr, &digest, signature);
}

TElSignatureCheckResult VerifyCertificateSignature(const TElX509Certificate& cert, const TElX509Certificate& issuer) {
  // The outer and the inner algorithm must agree (RFC 5280 4.1.1.2).
  if (!(cert.SignatureAlgorithm() == cert.SignatureIdentifier())) {
    TElSignatureCheckResult out;
    // The signed part and the outer wrapper each name the algorithm, and only the inner copy is
    // covered by the signature. A difference is therefore a defect of the certificate, and no key
    // operation is tried.
    out.Result = TElSignatureCheck::Invalid;
    out.Problem = "the certificate's two signature algorithm fields differ";
    return out;
  }
  // Covers the signature value alone: whether the names chain, the dates hold or the issuer may
  // sign is not looked at here.
  return VerifySignedBytes(issuer, cert.SignatureAlgorithm().AlgorithmOID(), cert.SignatureAlgorithm().Parameters(),
                           cert.TBSCertificateBinary(), cert.SignatureValue());
}

}  // namespace zs::validation
