// Verification of a loaded CMS SignedData with the certificates it carries (RFC 5652 5.6): each signer's
// certificate is found by issuer and serial number or by subject key identifier, the content digest is checked
// against the messageDigest attribute, and the signature over the signed attributes (or over the content digest
// when there are none) is checked with the certificate's public key. Countersignatures and time-stamp tokens in
// a signer's unsigned attributes are verified the same way.
//
// This says nothing about trust: whether the certificates chain to anything is the caller's question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cms/SBPKCS7.h"
#include "common/Bytes.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

// Verification results (0 = the signature holds). The numbering is the message verifier's.
constexpr int SB_CMS_VERIFY_SIGNER_NOT_FOUND = 0x2002;       // 8194: no certificate matches the signer identifier
constexpr int SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM = 0x2008;  // 8200: digest or signature algorithm not supported
constexpr int SB_CMS_VERIFY_OPERATION_FAILED = 0x200C;       // 8204: the public-key operation could not be run
constexpr int SB_CMS_VERIFY_INVALID_SIGNATURE = 0x200D;      // 8205: signature or message digest differs
constexpr int SB_CMS_VERIFY_NO_MESSAGE_DIGEST = 0x2013;      // 8211: signed attributes without messageDigest

// Countersignatures and tokens nested deeper than this are not followed (an input cannot make the verifier
// recurse without bound); a deeper one fails as an invalid signature.
constexpr int kCMSMaxNestedSignatureDepth = 4;

// The result of one signer.
struct TElCMSSignerVerification {
  int Result = SB_CMS_VERIFY_SIGNER_NOT_FOUND;
  int CertificateIndex = -1;  // index of the signer's certificate in the SignedData's certificates, or -1
};

// Verifies every signer of `signedData` over `content` (the encapsulated content, or the detached data). Returns
// 0 when all hold, else the code of the first signer that fails; a SignedData without signers gives 8194. When
// `signers` is given it receives one entry per signer.
int VerifySignedData(const TElPKCS7SignedData& signedData, const ByteArray& content,
                     std::vector<TElCMSSignerVerification>* signers = nullptr);

// Verifies one SignerInfo over `content` with certificates from `certificates`; `depth` counts the nesting of
// countersignatures and tokens (0 for a top-level signer).
TElCMSSignerVerification VerifySigner(const TElPKCS7Signer& signer, const ByteArray& content,
                                      const TElCustomCertStorage& certificates, int depth = 0);

// The certificate a signer identifier names: index in `certificates`, or -1.
int FindSignerCertificate(const TElPKCS7Issuer& issuer, const TElCustomCertStorage& certificates);

// RSASSA-PKCS1-v1_5 verification of `signature` over `digest` (made with the SB_ALGORITHM_DGST_* `hashAlgorithm`)
// with the public key (modulus, exponent): 0, 8205 (the value differs), 8204 (the operation failed) or 8200
// (digest algorithm not supported).
int RSAVerifyPKCS1(const ByteArray& modulus, const ByteArray& publicExponent, int hashAlgorithm,
                   const ByteArray& digest, const ByteArray& signature);

// RSASSA-PSS-params (RFC 4055 3.1) with their defaults: SHA-1, MGF1 with SHA-1, a salt of 20 octets, trailer 1.
struct TElRSAPSSParameters {
  int HashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  int MGFHashAlgorithm = SB_ALGORITHM_DGST_SHA1;  // the hash of MGF1
  uint32_t SaltLength = 20;
  uint32_t TrailerField = 1;
};
// Reads the parameters element of an id-RSASSA-PSS identifier (empty: every default). False when it is malformed
// or names a hash or mask generation that is not known.
bool ReadRSAPSSParameters(const ByteArray& parameters, TElRSAPSSParameters& out);
// RSASSA-PSS verification of `signature` over `digest` (made with parameters.HashAlgorithm): the codes of
// RSAVerifyPKCS1; 8200 also for an MGF1 hash other than the signature's hash or a trailer other than 1.
int RSAVerifyPSS(const ByteArray& modulus, const ByteArray& publicExponent, const TElRSAPSSParameters& parameters,
                 const ByteArray& digest, const ByteArray& signature);
// ECDSA verification of a DER ECDSA-Sig-Value over `digest` with the EC key of a SubjectPublicKeyInfo (named
// curves P-256, P-384, P-521): 0, 8205 (the value differs or is no ECDSA-Sig-Value), 8204 (the operation failed)
// or 8200 (the key is no EC key on a known curve).
int ECDSAVerifyDER(const ByteArray& subjectPublicKeyInfo, const ByteArray& digest, const ByteArray& signature);

}  // namespace zs
