// Key material: the public key of a certificate and, when one is attached, its secret part or a link to a key that
// lives in a provider (a key loaded from a file signs in the built-in provider; a key of the user's certificate
// store signs inside the system's cryptographic services).
//
// This header is the contract between the certificate layer (which parses keys out of DER and hands over the
// integers) and the cryptography layer (which signs with them). Integers are unsigned big-endian byte strings;
// leading zero octets are insignificant everywhere (comparisons ignore them).
#pragma once

#include <memory>

#include "common/Bytes.h"

namespace zs {

class TElCustomCryptoKey;  // a provider's key object (crypto/SBCryptoProv.h)

class TElPublicKeyMaterial {
 public:
  virtual ~TElPublicKeyMaterial() = default;
  // SB_ALGORITHM_PK_RSA or SB_ALGORITHM_PK_DSA (crypto/SBAlgorithmIdentifier.h).
  virtual int Algorithm() const = 0;
  // The public parts are equal (RSA: modulus and public exponent; DSA: p, q, g and y).
  virtual bool PublicKeyEquals(const TElPublicKeyMaterial& other) const = 0;
  // A secret part, or a link to a provider key that can sign, is present.
  virtual bool IsSecret() const = 0;
  // A copy; without `copySecret` the copy holds the public part only.
  virtual std::unique_ptr<TElPublicKeyMaterial> Clone(bool copySecret) const = 0;
  // Drops the secret part (and any provider key link).
  virtual void ClearSecret() = 0;
  // Size of the key in bits (RSA: of the modulus; DSA: of p).
  virtual size_t Bits() const = 0;

  // A provider key that signs for this material (the built-in RSA key, or a key of the system store). May be null.
  virtual std::shared_ptr<TElCustomCryptoKey> ProviderKey() const = 0;
  virtual void SetProviderKey(std::shared_ptr<TElCustomCryptoKey> key) = 0;
};

// PKCS#1 RSAPrivateKey fields.
struct TElRSAPrivateComponents {
  ByteArray modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

class TElRSAKeyMaterial : public TElPublicKeyMaterial {
 public:
  TElRSAKeyMaterial();
  ~TElRSAKeyMaterial() override;
  void LoadPublic(const ByteArray& modulus, const ByteArray& publicExponent);
  // Loads the secret part (and the public part with it); raises EElPublicKeyCryptoError "Bad key material" when
  // the components do not form an RSA key.
  void LoadSecret(const TElRSAPrivateComponents& components);
  // Takes over the public part and the provider key of `source` (the same key object: the copy signs with it).
  void Assign(const TElRSAKeyMaterial& source);
  const ByteArray& Modulus() const;
  const ByteArray& PublicExponent() const;

  int Algorithm() const override;
  bool PublicKeyEquals(const TElPublicKeyMaterial& other) const override;
  bool IsSecret() const override;
  std::unique_ptr<TElPublicKeyMaterial> Clone(bool copySecret) const override;
  void ClearSecret() override;
  size_t Bits() const override;
  std::shared_ptr<TElCustomCryptoKey> ProviderKey() const override;
  void SetProviderKey(std::shared_ptr<TElCustomCryptoKey> key) override;

 private:
  ByteArray modulus_, publicExponent_;
  std::shared_ptr<TElCustomCryptoKey> key_;  // the built-in key once a secret part is loaded, or a store key
};

class TElDSAKeyMaterial : public TElPublicKeyMaterial {
 public:
  TElDSAKeyMaterial() = default;
  ~TElDSAKeyMaterial() override;  // wipes the private value
  void LoadPublic(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& y);
  void LoadSecret(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& y, const ByteArray& x);
  const ByteArray& P() const { return p_; }
  const ByteArray& Q() const { return q_; }
  const ByteArray& G() const { return g_; }
  const ByteArray& Y() const { return y_; }

  int Algorithm() const override;
  bool PublicKeyEquals(const TElPublicKeyMaterial& other) const override;
  bool IsSecret() const override;
  std::unique_ptr<TElPublicKeyMaterial> Clone(bool copySecret) const override;
  void ClearSecret() override;
  size_t Bits() const override;
  std::shared_ptr<TElCustomCryptoKey> ProviderKey() const override;
  void SetProviderKey(std::shared_ptr<TElCustomCryptoKey> key) override;

 private:
  ByteArray p_, q_, g_, y_, x_;
  std::shared_ptr<TElCustomCryptoKey> key_;
};

}  // namespace zs
