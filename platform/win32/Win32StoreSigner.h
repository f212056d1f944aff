// Signing a hash with the private key of a certificate of the user's store, inside the Windows cryptographic
// services: CryptoAPI key containers (possibly on a smart card, with the provider's own PIN dialog) and CNG key
// storage providers. The key never leaves Windows; what comes back is the signature value.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs::platform {

// CryptoAPI key types (KeySpec).
constexpr DWORD kKeySpecKeyExchange = 1;  // AT_KEYEXCHANGE
constexpr DWORD kKeySpecSignature = 2;    // AT_SIGNATURE
// The error a provider reports when the user cancels its PIN dialog: no second attempt then.
constexpr DWORD kErrorCancelled = 1223;  // ERROR_CANCELLED
// The buffer CryptSignHashW writes into: far beyond any RSA or DSA signature.
constexpr DWORD kCryptoApiSignatureBuffer = 16384;

struct Win32SignRequest {
  PCCERT_CONTEXT certificate = nullptr;
  int hashAlgorithm = 0;  // SB_ALGORITHM_DGST_* of the value
  ByteArray hash;         // the hash value itself (or, without a hash identifier, the bytes to sign as they are)
  bool useAlgorithmPrefix = true;  // the provider adds the DigestInfo prefix of the hash algorithm
  bool dsa = false;                // the key is a DSA key (CryptoAPI only)
  // The key is an EC key: CryptoAPI cannot sign with one, a CNG provider signs the bare hash (no padding) and
  // gives r || s, which comes back as the DER ECDSA-Sig-Value.
  bool ec = false;
  // RSASSA-PSS with a salt of this many octets (CNG only: CryptoAPI signs PKCS #1 v1.5 alone).
  bool pss = false;
  size_t pssSaltSize = 0;
  // Key settings: a non-empty user container or provider name replaces the one of the key information.
  UString userContainerName;
  UString providerName;
  ByteArray keyExchangePin, signaturePin;  // handed to every context acquired, when non-empty
  HWND windowHandle = nullptr;             // parent window of provider dialogs (PP_CLIENT_HWND), when set
  bool tryAlternativeKeySpec = true;
  bool useCng = true;
  size_t outputLimit = kCryptoApiSignatureBuffer;  // the caller's buffer (CNG writes at most this much)
};

struct Win32SignResult {
  bool ok = false;
  ByteArray signature;  // big-endian signature value (RSA), or a DER SEQUENCE of r and s (DSA, ECDSA)
  UString error;        // "Win32 error: %d" or "Failed to acquire key context"
  int errorCode = 0;    // the system error, when there is one
  DWORD keySpec = 0;    // the KeySpec of the key information
};

// The CryptoAPI algorithm identifier of a digest constant; 0 for one the system cannot sign.
ALG_ID CryptoApiHashAlgorithm(int hashAlgorithm);
// The CNG algorithm name (L"SHA256"); null for none.
const wchar_t* CngHashAlgorithm(int hashAlgorithm);
// SHA-256, SHA-384 and SHA-512: an old RSA provider cannot hash these; a PROV_RSA_AES context can.
bool NeedsAesProvider(int hashAlgorithm);

// The certificate's key lives in a CNG key storage provider (its key information names no CryptoAPI provider
// type). False when there is no key information.
bool IsCngKey(PCCERT_CONTEXT certificate);

// Runs one signature. All contexts, hash objects and key handles acquired are released before it returns.
Win32SignResult SignWithStoreKey(const Win32SignRequest& request);

// Whether ncrypt.dll and the four functions used could be bound (bound by name on the first call).
bool CngAvailable();

}  // namespace zs::platform
