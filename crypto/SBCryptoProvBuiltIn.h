// The engine's software provider: digests and HMACs, and RSA signatures (PKCS#1 v1.5 and PSS) with keys that
// were loaded from files. The arithmetic is libgcrypt's; private-key operations always run blinded.
#pragma once

#include <atomic>
#include <memory>

#include "crypto/SBCryptoProv.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

// Bounds on the keys the provider accepts: beyond them the checks at load time (and every signature) would cost
// more than any real key needs, and below them no digest fits.
constexpr size_t kMaxRSAKeyBits = 16384;
constexpr size_t kMinRSAKeyBits = 256;

class TElBuiltInCryptoProvider : public TElCustomCryptoProvider,
                                 public std::enable_shared_from_this<TElBuiltInCryptoProvider> {
 public:
  // The process-wide instance that keys loaded from files belong to.
  static std::shared_ptr<TElBuiltInCryptoProvider> Instance();
  // A separate instance (tests; callers that want other options). Must be owned by a shared_ptr.
  static std::shared_ptr<TElBuiltInCryptoProvider> Create();

  // Options, all on by default.
  // Blinding of the private-key operation. libgcrypt blinds every RSA private-key operation, and the provider
  // never asks it not to: switching the option off does not switch blinding off.
  bool UseTimingAttackProtection() const { return useTimingAttackProtection_; }
  void SetUseTimingAttackProtection(bool v) { useTimingAttackProtection_ = v; }
  // Every new signature is checked with the public key before it is handed out (a fault in the private-key
  // operation must not leak a wrong signature, which could also reveal the key).
  bool AutoVerifyCreatedSignatures() const { return autoVerifyCreatedSignatures_; }
  void SetAutoVerifyCreatedSignatures(bool v) { autoVerifyCreatedSignatures_ = v; }
  // A signature whose integer is shorter than the modulus is zero-padded on the left to the modulus length.
  bool AlignEncryptedDataToKeyLength() const { return alignEncryptedDataToKeyLength_; }
  void SetAlignEncryptedDataToKeyLength(bool v) { alignEncryptedDataToKeyLength_ = v; }

  // An RSA key of this provider from PKCS#1 components. Raises EElCryptoProviderError "Bad key material" (88070)
  // when they do not form one RSA key (n = p q, e d = 1 modulo p - 1 and q - 1) or lie outside the bounds above.
  std::shared_ptr<TElCustomCryptoKey> CreateRSAKey(const TElRSAPrivateComponents& components);
  // A DSA key from its domain parameters, public and private values (checked as libgcrypt's key test does).
  // Signatures (SB_ALGORITHM_PK_DSA) are over a digest named by the HashAlgorithm parameter, with the
  // deterministic nonce of RFC 6979, and come out as DER SEQUENCE { INTEGER r, INTEGER s }.
  // An ECDSA key of a named curve (crypto/SBECCurves.h) from its private scalar. `point` is the public point
  // (SEC 1 uncompressed); when empty it is computed and returned there; when given it must belong to `d`.
  // Signatures (SB_ALGORITHM_PK_EC) as for DSA.
  std::shared_ptr<TElCustomCryptoKey> CreateECKey(const struct TElECCurveInfo& curve, const ByteArray& d,
                                                  ByteArray& point);
  std::shared_ptr<TElCustomCryptoKey> CreateDSAKey(const ByteArray& p, const ByteArray& q, const ByteArray& g,
                                                   const ByteArray& y, const ByteArray& x);

  bool IsOperationSupported(int operation, int algorithm, int mode, const TElCustomCryptoKey* key,
                            const TElCPParameters* params) const override;

  std::unique_ptr<TElCustomCryptoContext> HashInit(int algorithm, const TElCPParameters* params,
                                                   const TElHMACKeyMaterial* key) override;
  void HashUpdate(TElCustomCryptoContext& context, const void* data, size_t size) override;
  ByteArray HashFinal(TElCustomCryptoContext& context) override;
  std::unique_ptr<TElCustomCryptoContext> CloneContext(const TElCustomCryptoContext& context) const override;

  std::unique_ptr<TElCustomCryptoContext> SignInit(int algorithm, const TElCustomCryptoKey& key,
                                                   const TElCPParameters* params, bool detached) override;
  void SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) override;
  void SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) override;

 protected:
  TElBuiltInCryptoProvider() = default;

 private:
  std::atomic<bool> useTimingAttackProtection_{true};
  std::atomic<bool> autoVerifyCreatedSignatures_{true};
  std::atomic<bool> alignEncryptedDataToKeyLength_{true};
};

// The DigestInfo that a PKCS#1 v1.5 signature wraps a digest in: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING
// digest } (RFC 8017 section 9.2). Exposed for the providers that must build the same bytes.
ByteArray MakeDigestInfo(const ByteArray& hashOID, const uint8_t* digest, size_t digestSize);

}  // namespace zs
