// The hash façade: every digest and HMAC of the engine is computed through TElHashFunction, which picks a provider
// (the built-in one unless the caller names another) and drives its hash context.
#pragma once

#include <cstdint>
#include <memory>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHMACKeyMaterial.h"

namespace zs {

class TElCPParameters;
class TElCustomCryptoContext;
class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;

constexpr int SB_HASH_ERROR_UNSUPPORTED_ALGORITHM = 88081;

// EElHashFunctionError is declared with the engine's error family (common/ElErrors.h).
ZS_DECLARE_ENGINE_ERROR(EElHashFunctionUnsupportedError, EElHashFunctionError);

class TElHashFunction {
 public:
  // A digest (SB_ALGORITHM_DGST_*) or, with a key, an HMAC (SB_ALGORITHM_MAC_*). Provider choice: `provider` if
  // given; else `manager` (the default manager when none) is asked for one that hashes `algorithm`. Raises
  // EElHashFunctionUnsupportedError "Unsupported algorithm (%d)" (88081) when no provider does.
  explicit TElHashFunction(int algorithm, const TElCPParameters* params = nullptr,
                           std::shared_ptr<TElCustomCryptoProvider> provider = nullptr,
                           std::shared_ptr<TElCustomCryptoProviderManager> manager = nullptr);
  TElHashFunction(int algorithm, const TElHMACKeyMaterial& key,
                  std::shared_ptr<TElCustomCryptoProvider> provider = nullptr,
                  std::shared_ptr<TElCustomCryptoProviderManager> manager = nullptr);
  // By identifier: "Unsupported algorithm (%s)" with the dotted identifier when it names no algorithm.
  explicit TElHashFunction(const ByteArray& oid);
  ~TElHashFunction();
  TElHashFunction(const TElHashFunction&) = delete;
  TElHashFunction& operator=(const TElHashFunction&) = delete;

  int Algorithm() const { return algorithm_; }

  void Update(const void* buffer, size_t size);
  void Update(const void* buffer, size_t startIndex, size_t count) {
    Update(static_cast<const uint8_t*>(buffer) + startIndex, count);
  }
  void Update(const ByteArray& bytes) { Update(bytes.data(), bytes.size()); }
  // Feeds `count` octets from the stream's position; 0 = everything up to the end. A stream that ends before
  // `count` octets raises EElStreamError (a digest of less than was asked for would pass for the right one).
  void UpdateStream(TStream& stream, int64_t count = 0);
  // The digest (or MAC); the function then starts over, as after Reset.
  ByteArray Finish();
  // Restarts with the same algorithm and key.
  void Reset();
  // A function in the same running state.
  std::unique_ptr<TElHashFunction> Clone() const;

  // One-shot digest with the default manager.
  static ByteArray Hash(int algorithm, const void* buffer, size_t size);
  static ByteArray Hash(int algorithm, const ByteArray& bytes) { return Hash(algorithm, bytes.data(), bytes.size()); }
  // One-shot HMAC over a digest (SB_ALGORITHM_DGST_MD5, _SHA1, _SHA224, _SHA256, _SHA384, _SHA512).
  static ByteArray HMAC(int digestAlgorithm, const ByteArray& key, const void* data, size_t size);
  static ByteArray HMAC(int digestAlgorithm, const ByteArray& key, const ByteArray& data) {
    return HMAC(digestAlgorithm, key, data.data(), data.size());
  }

  static bool IsAlgorithmSupported(int algorithm);
  static bool IsAlgorithmSupported(const ByteArray& oid);
  // Output size in bits; raises EElHashFunctionUnsupportedError (88081) for an algorithm no provider hashes, and
  // for an identifier that names none ("Unsupported algorithm (%s)", dotted).
  static int GetDigestSizeBits(int algorithm);
  static int GetDigestSizeBits(const ByteArray& oid);
  // Output size in bytes of SHA-1 and the SHA-2 digests (SHA-224, -256, -384, -512); 0 for any other algorithm. For
  // the callers that accept exactly that family (PKCS #12 MACs, ECDSA signing inputs).
  static size_t ShaFamilyDigestBytes(int algorithm);

 private:
  TElHashFunction() = default;
  void Open(const TElCPParameters* params, std::shared_ptr<TElCustomCryptoProvider> provider,
            std::shared_ptr<TElCustomCryptoProviderManager> manager);

  int algorithm_ = SB_ALGORITHM_UNKNOWN;
  std::shared_ptr<TElCustomCryptoProvider> provider_;
  std::shared_ptr<TElCustomCryptoProviderManager> manager_;
  std::unique_ptr<TElCustomCryptoContext> context_;
  std::unique_ptr<TElHMACKeyMaterial> key_;
  std::unique_ptr<TElCPParameters> params_;  // a copy, for Reset and Clone
};

}  // namespace zs
