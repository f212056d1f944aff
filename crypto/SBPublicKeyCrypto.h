// Public-key operations: the RSA signature over a digest that every CMS, XML and PDF signature of the engine
// carries. The operation object never touches the private key itself: it asks the key's provider to sign, so a
// key of the system store signs inside the system and a key loaded from a file inside the built-in provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

class TElCPParameters;
class TElCustomCryptoContext;
class TElCustomCryptoKey;
class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;

// Codes of EElPublicKeyCryptoError. Where a provider reports the same condition its code is reused.
constexpr int SB_PKC_ERROR_ONLY_DETACHED = 88066;
constexpr int SB_PKC_ERROR_UNSUPPORTED_OPERATION = 88067;
constexpr int SB_PKC_ERROR_BAD_KEY_MATERIAL = 88070;
constexpr int SB_PKC_ERROR_BUFFER_TOO_SMALL = 88080;
constexpr int SB_PKC_ERROR_NO_SECRET_KEY = 88098;
constexpr int SB_PKC_ERROR_SIGNING_FAILED = 88113;
constexpr int SB_PKC_ERROR_ASYNC_OPERATION_PENDING = 88200;
constexpr int SB_PKC_ERROR_INTERNAL = 88201;

enum TSBRSAPublicKeyCryptoType { rsapktPKCS1 = 0, rsapktOAEP = 1, rsapktPSS = 2, rsapktSSL3 = 3 };

class TElPublicKeyCrypto {
 public:
  // `manager` and `provider` are both empty on the signing roads: the key's own provider signs.
  explicit TElPublicKeyCrypto(std::shared_ptr<TElCustomCryptoProviderManager> manager = nullptr,
                              std::shared_ptr<TElCustomCryptoProvider> provider = nullptr);
  virtual ~TElPublicKeyCrypto();
  TElPublicKeyCrypto(const TElPublicKeyCrypto&) = delete;
  TElPublicKeyCrypto& operator=(const TElPublicKeyCrypto&) = delete;

  // The key to sign with. Not owned: it must outlive the operations that use it.
  TElPublicKeyMaterial* KeyMaterial() const { return keyMaterial_; }
  virtual void SetKeyMaterial(TElPublicKeyMaterial* keyMaterial) { keyMaterial_ = keyMaterial; }
  // True: the input already is the digest to sign. False: it is hashed with HashAlgorithm first.
  bool InputIsHash() const { return inputIsHash_; }
  void SetInputIsHash(bool value) { inputIsHash_ = value; }
  // The digest (SB_ALGORITHM_DGST_*) the signature is made for.
  int HashAlgorithm() const { return hashAlgorithm_; }
  void SetHashAlgorithm(int value) { hashAlgorithm_ = value; }
  // An operation is running (asynchronous operations are not offered; kept for the checks that guard it).
  bool Busy() const { return busy_; }
  virtual bool SupportsSigning() const { return false; }
  virtual bool SupportsEncryption() const { return false; }

  // Signs `inSize` octets into `out`. Two-call protocol: with `outSize` 0 (or no buffer) only the needed size is
  // reported in `outSize`; with a buffer of at least that size the signature is written and `outSize` set to its
  // length. Raises EElPublicKeyCryptoError "Async operation pending", "Unsupported operation", "Secret key not
  // found", "Bad key material", "Output buffer is too small", "Signing failed", "Internal error", or the
  // provider's own errors.
  void SignDetached(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize);
  // Both calls in one.
  ByteArray SignDetached(const ByteArray& in);

 protected:
  // The parameter list handed to the provider.
  virtual void FillParameters(TElCPParameters& params) const;
  virtual void SignInit(bool detached);
  virtual void SignUpdate(const uint8_t* data, size_t size);
  virtual void SignFinal();
  // The output size of a signature (before the first signature is made).
  virtual size_t EstimateOutputSize(size_t inSize) const;
  // The object's own provider, else the key's, else the manager's suitable provider.
  std::shared_ptr<TElCustomCryptoProvider> ChooseProvider(int operation, int algorithm, const TElCPParameters& params,
                                                          const TElCustomCryptoKey* key) const;

  std::shared_ptr<TElCustomCryptoProviderManager> manager_;
  std::shared_ptr<TElCustomCryptoProvider> provider_;
  TElPublicKeyMaterial* keyMaterial_ = nullptr;
  bool inputIsHash_ = false;
  int hashAlgorithm_ = SB_ALGORITHM_DGST_SHA1;
  bool busy_ = false;
  ByteArray inputSpool_;
  ByteArray output_;
  std::shared_ptr<TElCustomCryptoProvider> contextProvider_;
  std::unique_ptr<TElCustomCryptoContext> context_;
};

class TElRSAPublicKeyCrypto : public TElPublicKeyCrypto {
 public:
  explicit TElRSAPublicKeyCrypto(std::shared_ptr<TElCustomCryptoProviderManager> manager = nullptr,
                                 std::shared_ptr<TElCustomCryptoProvider> provider = nullptr);
  ~TElRSAPublicKeyCrypto() override;

  TSBRSAPublicKeyCryptoType CryptoType() const { return cryptoType_; }
  void SetCryptoType(TSBRSAPublicKeyCryptoType value) { cryptoType_ = value; }
  // Wrap the digest into a DigestInfo (PKCS#1 v1.5).
  bool UseAlgorithmPrefix() const { return useAlgorithmPrefix_; }
  void SetUseAlgorithmPrefix(bool value) { useAlgorithmPrefix_ = value; }
  // The digest identifier written into the DigestInfo; empty: that of HashAlgorithm.
  const ByteArray& HashFuncOID() const { return hashFuncOID_; }
  void SetHashFuncOID(ByteArray value) { hashFuncOID_ = std::move(value); }
  // PSS: salt length in octets (0 = the digest's length), trailer field (0 = the standard 1) and the digest of
  // MGF1 (SB_ALGORITHM_UNKNOWN = the signature's digest).
  uint32_t SaltSize() const { return saltSize_; }
  void SetSaltSize(uint32_t value) { saltSize_ = value; }
  uint32_t TrailerField() const { return trailerField_; }
  void SetTrailerField(uint32_t value) { trailerField_ = value; }
  int MGFAlgorithm() const { return mgfAlgorithm_; }
  void SetMGFAlgorithm(int value) { mgfAlgorithm_ = value; }

  bool SupportsSigning() const override { return true; }
  bool SupportsEncryption() const override { return false; }

 protected:
  void FillParameters(TElCPParameters& params) const override;
  void SignInit(bool detached) override;
  void SignUpdate(const uint8_t* data, size_t size) override;
  void SignFinal() override;
  size_t EstimateOutputSize(size_t inSize) const override;

 private:
  const TElRSAKeyMaterial* RSAKey() const;

  TSBRSAPublicKeyCryptoType cryptoType_ = rsapktPKCS1;
  bool useAlgorithmPrefix_ = true;
  ByteArray hashFuncOID_;
  uint32_t saltSize_ = 0;
  uint32_t trailerField_ = 0;
  int mgfAlgorithm_ = SB_ALGORITHM_UNKNOWN;
  ByteArray spool_;
};

}  // namespace zs
