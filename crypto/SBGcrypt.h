// One-time set-up of libgcrypt, the engine's source of cryptographic primitives.
//
// libgcrypt must be initialised once per process before its first use and, as a library inside somebody else's
// process, the engine must not redo or undo what the host may have set up already. Every engine entry point that
// calls libgcrypt calls GcryptInitialize() first; it is cheap after the first call and safe from any thread.
#pragma once

#include <cstddef>

namespace zs {

// The oldest libgcrypt whose interfaces the engine relies on.
inline constexpr const char kGcryptMinimumVersion[] = "1.8.0";

// Initialises libgcrypt unless it is initialised already (by an earlier call or by the host). Raises
// EElCryptoProviderError when the library present is older than kGcryptMinimumVersion.
void GcryptInitialize();

// libgcrypt's number (GCRY_MD_*) for an SB_ALGORITHM_DGST_* constant; 0 for a digest it is not asked to compute.
int GcryptDigestAlgorithm(int sbDigest);
// The block size of a digest's compression function (the HMAC and PKCS#12 key derivation block); 0 when unknown.
size_t DigestBlockSize(int sbDigest);

}  // namespace zs
