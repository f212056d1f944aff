// Private keys as files carry them: PKCS#1 RSAPrivateKey, OpenSSL's DSA private key, PKCS#8 PrivateKeyInfo (RSA,
// RSA-PSS/OAEP, DSA) and PKCS#8 EncryptedPrivateKeyInfo under PBES2 (PBKDF2 with HMAC-SHA-1/224/256/384/512; AES-CBC,
// DES-EDE3-CBC, DES-CBC), PBES1 (MD5/SHA-1 with DES or RC2) and the PKCS#12 PBE schemes (RFC 7292 appendix C).
//
// Every parser raises EElPrivateKeyError with one of the SB_PRIVKEY_ERROR_* codes for input it cannot use, never
// reads beyond what it checked, and wipes the secret buffers it made itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/UString.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

ZS_DECLARE_ENGINE_ERROR(EElPrivateKeyError, EElEngineError);

constexpr int SB_PRIVKEY_ERROR_INVALID_FORMAT = 0x1D11;          // "Invalid private key data"
constexpr int SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM = 0x1D12;   // "Unsupported private key algorithm"
constexpr int SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION = 0x1D13;  // "Unsupported key encryption algorithm"
constexpr int SB_PRIVKEY_ERROR_INVALID_PARAMETERS = 0x1D14;      // "Invalid key encryption parameters"
constexpr int SB_PRIVKEY_ERROR_INVALID_PASSWORD = 0x1D15;        // "Invalid password"

// Longest key structure accepted (a 16384-bit RSA key needs about 10 KiB).
constexpr size_t kMaxPrivateKeyDataSize = 65536;
// Highest PBE iteration count accepted: above it a hostile file could keep a load busy for hours.
constexpr uint32_t kMaxPBEIterations = 10000000;

// A PKCS#8 PrivateKeyInfo taken apart (the private key octets are wiped when it goes).
struct TElPrivateKeyInfo {
  ByteArray algorithm;   // OID contents
  ByteArray parameters;  // the complete DER element of the parameters, empty when absent
  ByteArray privateKey;  // contents of the privateKey OCTET STRING
  TElPrivateKeyInfo() = default;
  TElPrivateKeyInfo(const TElPrivateKeyInfo&) = default;
  TElPrivateKeyInfo(TElPrivateKeyInfo&&) = default;
  TElPrivateKeyInfo& operator=(const TElPrivateKeyInfo&) = default;
  TElPrivateKeyInfo& operator=(TElPrivateKeyInfo&&) = default;
  ~TElPrivateKeyInfo() { SecureZero(privateKey); }
};

// Structure only: version 0 or 1 (OneAsymmetricKey), algorithm, private key; attributes and public key ignored.
TElPrivateKeyInfo ReadPrivateKeyInfo(const ByteArray& der);
// PrivateKeyInfo -> key material with its secret part: RSA (rsaEncryption, RSAES-OAEP, RSASSA-PSS), DSA or EC on a
// named curve of crypto/SBECCurves.h. Other algorithms give SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM.
std::unique_ptr<TElPublicKeyMaterial> ParsePrivateKeyInfo(const ByteArray& der);
// PKCS#1 RSAPrivateKey (two primes; a multi-prime key is refused as unsupported).
std::unique_ptr<TElRSAKeyMaterial> ParseRSAPrivateKey(const ByteArray& der);
// OpenSSL's DSA private key: SEQUENCE { 0, p, q, g, y, x }; y must be g^x mod p.
std::unique_ptr<TElDSAKeyMaterial> ParseDSAPrivateKey(const ByteArray& der);

// True when the bytes are shaped like an EncryptedPrivateKeyInfo (SEQUENCE { AlgorithmIdentifier, OCTET STRING }).
bool IsEncryptedPrivateKeyInfo(const ByteArray& der);
// EncryptedPrivateKeyInfo -> the PrivateKeyInfo DER it protects. The password is used as UTF-8 for PBES1/PBES2 and
// as BMPString for the PKCS#12 schemes (an empty one tried both with and without its two zero octets). Decrypted
// bytes that are no PrivateKeyInfo give SB_PRIVKEY_ERROR_INVALID_PASSWORD: that is what a wrong password gives.
ByteArray DecryptPrivateKeyInfo(const ByteArray& der, const UString& password);

// Any of the forms above, recognised by shape: EncryptedPrivateKeyInfo (decrypted with `password`),
// PrivateKeyInfo, RSAPrivateKey, DSA private key, SEC 1 ECPrivateKey.
std::unique_ptr<TElPublicKeyMaterial> LoadPrivateKey(const ByteArray& der, const UString& password);

// --- Password-based encryption, shared with the PKCS#12 loader ---

// PBES2 (RFC 8018 6.2): 1.2.840.113549.1.5.13.
bool IsPBES2Algorithm(const ByteArray& oid);
// Decrypts under PBES2 with PBKDF2 (HMAC-SHA-1/224/256/384/512) and AES-128/192/256-CBC, DES-EDE3-CBC or DES-CBC.
// `parametersDer` is the PBES2-params element, `password` the password octets as the writer used them (UTF-8).
// Raises SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION for another key derivation, PRF or cipher,
// SB_PRIVKEY_ERROR_INVALID_PARAMETERS for malformed parameters, SB_PRIVKEY_ERROR_INVALID_PASSWORD for bad padding
// and SB_PRIVKEY_ERROR_INVALID_FORMAT for a ciphertext of no whole block. The plaintext is not checked further.
ByteArray PBES2Decrypt(const ByteArray& parametersDer, const ByteArray& password, const ByteArray& data);
// The PBKDF2 work that a PBES2-params element asks for: its iteration count times the PRF output blocks the key
// needs (an AES-256 key under HMAC-SHA-1 takes two). The parameters are checked as PBES2Decrypt checks them.
uint64_t PBES2Work(const ByteArray& parametersDer);

// PBEParameter / pkcs-12PbeParams: SEQUENCE { salt OCTET STRING, iterations INTEGER }.
struct TElPBEParameters {
  ByteArray salt;
  uint32_t iterations = 1;
};
// Raises SB_PRIVKEY_ERROR_INVALID_PARAMETERS for anything else, an iteration count of 0 or above kMaxPBEIterations.
TElPBEParameters ReadPBEParameters(const ByteArray& parametersDer);

// The PKCS#12 PBE schemes 1.2.840.113549.1.12.1.1 .. .6: RC4-128, RC4-40, 3-key 3DES-CBC, 2-key 3DES-CBC,
// RC2-128-CBC, RC2-40-CBC (SHA-1 key derivation).
bool IsPKCS12PBEAlgorithm(const ByteArray& oid);
// The PKCS#12 password block: UTF-16 big-endian followed by two zero octets.
ByteArray PKCS12PasswordBlock(const UString& password);
// Decrypts with a PKCS#12 PBE scheme: key (id 1) and IV (id 2) from the PKCS#12 derivation with SHA-1 over
// `passwordBlock` (already formatted, or empty for "no password block"). Raises SB_PRIVKEY_ERROR_UNSUPPORTED_
// ENCRYPTION for another OID and SB_PRIVKEY_ERROR_INVALID_PASSWORD when the padding is wrong; RC4 has no padding,
// so its callers check the plaintext themselves.
ByteArray PKCS12PBEDecrypt(const ByteArray& oid, const TElPBEParameters& parameters, const ByteArray& passwordBlock,
                           const ByteArray& data);

}  // namespace zs
