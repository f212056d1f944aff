// Symmetric ciphers and password-based key derivations that the key and PKCS#12 loaders need to open protected
// files. Primitives come from libgcrypt; this layer only fixes the modes and checks the padding.
#pragma once

#include "common/Bytes.h"
#include "common/ElErrors.h"

namespace zs {

ZS_DECLARE_ENGINE_ERROR(EElSymmetricCryptoError, EElEngineError);

enum class TSBSymmetricAlgorithm { DES, TripleDES, RC2, AES128, AES192, AES256, CAST5 };

// CBC decryption with PKCS#5/#7 padding removed. RC2 uses `rc2EffectiveBits` (40 or 128; 0 = key length in bits).
// RC2 runs with as many effective bits as its key has (5 octets: 40, 8: 64, 16: 128), which is what PKCS#5 and
// PKCS#12 use; a different effective size is refused as unsupported.
// Raises EElSymmetricCryptoError on a wrong key or IV size, a length that is not a whole number of blocks, or bad
// padding (which is what a wrong password usually gives).
ByteArray DecryptCBC(TSBSymmetricAlgorithm alg, const ByteArray& key, const ByteArray& iv, const ByteArray& data,
                     int rc2EffectiveBits = 0);
// CFB decryption over whole and partial blocks (OpenPGP protects secret keys this way; no padding). CAST5 needs a
// 16-octet key; the other ciphers as for CBC.
ByteArray DecryptCFB(TSBSymmetricAlgorithm alg, const ByteArray& key, const ByteArray& iv, const ByteArray& data);
// Block size in octets of a cipher (8 or 16).
size_t CipherBlockSize(TSBSymmetricAlgorithm alg);
// RC4 (encryption and decryption are the same).
ByteArray RC4Crypt(const ByteArray& key, const ByteArray& data);

// PBKDF2 (RFC 8018) with HMAC over the digest `prfDigest` (an SB_ALGORITHM_DGST_* constant).
ByteArray PBKDF2(int prfDigest, const ByteArray& password, const ByteArray& salt, uint32_t iterations, size_t keyLen);
// PBKDF1 (RFC 8018) with MD5 or SHA-1, as PBES1 uses it.
ByteArray PBKDF1(int digest, const ByteArray& password, const ByteArray& salt, uint32_t iterations, size_t keyLen);
// OpenSSL's EVP_BytesToKey with MD5 and one iteration, the key derivation of "Proc-Type: 4,ENCRYPTED" PEM blocks
// (the salt is the first 8 octets of the IV).
ByteArray EVPBytesToKeyMD5(const ByteArray& password, const ByteArray& salt, size_t keyLen);
// The PKCS#12 key derivation (RFC 7292 appendix B). `password` is the already formatted password block (BMPString
// with its two zero octets, or empty for "no password block"); `id` is 1 (key), 2 (IV) or 3 (MAC key); `digest` an
// SB_ALGORITHM_DGST_* constant (u = digest size, v = its block size: 64 for MD5/SHA-1/SHA-224/SHA-256, 128 for
// SHA-384/SHA-512).
ByteArray PKCS12DeriveKey(int digest, const ByteArray& password, const ByteArray& salt, uint32_t iterations,
                          uint8_t id, size_t keyLen);

}  // namespace zs
