// One public-key signature check with the key of a certificate, for everything the verification meets: the
// signatures of certificates, CRLs, OCSP responses and CMS signers. RSASSA-PKCS1-v1_5, RSASSA-PSS and ECDSA on
// the curves the engine knows; anything else is "unsupported", which the caller turns into INDETERMINATE.
#pragma once

#include <string>

#include "certificates/SBX509.h"
#include "common/Bytes.h"

namespace zs::validation {

enum class TElSignatureCheck { Valid, Invalid, Unsupported };

struct TElSignatureCheckResult {
  TElSignatureCheck Result = TElSignatureCheck::Unsupported;
  std::string Algorithm;  // "RSASSA-PKCS1-v1_5 with SHA-256", for the report
  int HashAlgorithm = 0;  // SB_ALGORITHM_DGST_* used, or 0
  std::string Problem;    // why it fails, when it does
};

// The display name of a digest ("SHA-256"); the dotted OID for one without a name.
std::string DigestName(int hashAlgorithm);
// "RSA 2048", "EC P-256", "DSA" ...
std::string KeyDescription(const TElX509Certificate& cert);

// `signature` over `data` with the algorithm identifier (OID contents and the parameters' DER element) the signed
// structure names (sha256WithRSAEncryption, RSASSA-PSS, ecdsa-with-SHA384, ...).
TElSignatureCheckResult VerifySignedBytes(const TElX509Certificate& keyCert, const ByteArray& algorithmOid,
                                          const ByteArray& algorithmParams, const ByteArray& data,
                                          const ByteArray& signature);

// A CMS signer's form: the digest is computed already with `digestAlgorithm`, and the signature algorithm may also
// be the bare key algorithm (rsaEncryption, id-ecPublicKey).
TElSignatureCheckResult VerifySignedDigest(const TElX509Certificate& keyCert, const ByteArray& algorithmOid,
                                           const ByteArray& algorithmParams, int digestAlgorithm,
                                           const ByteArray& digest, const ByteArray& signature);

// The certificate `cert` is signed by the key of `issuer`.
TElSignatureCheckResult VerifyCertificateSignature(const TElX509Certificate& cert, const TElX509Certificate& issuer);

}  // namespace zs::validation
