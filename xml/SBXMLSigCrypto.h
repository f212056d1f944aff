// The cryptographic half of the signature builder: which key material a key item offers, whether it fits the
// signature method, and the signature value over the canonical SignedInfo octets. Signing always goes through the
// key's own provider (the built-in one for keys from files, the system's for a store certificate).
#pragma once

#include <cstdint>

#include "common/Bytes.h"
#include "xml/SBXMLSec.h"

namespace zs {

class TElPublicKeyMaterial;
class TElX509Certificate;

// RSASSA-PSS settings (written as pss:RSAPSSParams only when given explicitly for xsmRSA_PSS).
struct TElXMLRSAPSSParameters {
  int hashAlgorithm = 0;     // SB_ALGORITHM_DGST_*
  int mgfHashAlgorithm = 0;  // MGF1's digest
  uint32_t saltLength = 0;
  uint32_t trailerField = 1;
};

// The key the signer ended up with.
struct TElXMLSignerKey {
  TElPublicKeyMaterial* material = nullptr;         // not owned; RSA or DSA (EC and GOST are not loaded here)
  const TElX509Certificate* certificate = nullptr;  // the signer certificate when the key came from one
  const ByteArray* hmacKey = nullptr;               // HMAC key data
};

// The method check: the key-kind messages ("RSA key data expected." ...), "Signature method not supported for
// this type of the certificate." for a PSS-restricted certificate with a PKCS#1 method.
void CheckKeyForMethod(const TElXMLSignerKey& key, int signatureMethod);

// The PSS settings of a method (20..27: MGF1 with the method's digest, salt = digest length; 19: the given
// parameters, else SHA-256 with salt 32).
TElXMLRSAPSSParameters PSSParametersOf(int signatureMethod, const TElXMLRSAPSSParameters* given);

// The SignatureValue octets over `data`. HMAC: the full MAC. RSA: PKCS#1 v1.5 (DigestInfo) or PSS, as long as the
// modulus. DSA and ECDSA: r and s, each left-filled to the length of q or of
// the curve's field. A method the key's provider cannot compute raises
// "Signature method not supported." (never a signature over something else).
ByteArray ComputeSignatureValue(TElXMLSigMethodType methodType, int signatureMethod, int macMethod,
                                const TElXMLSignerKey& key, const TElXMLRSAPSSParameters* pss, const ByteArray& data);

}  // namespace zs
