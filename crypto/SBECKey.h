// Elliptic-curve public keys (RFC 5480) and ECDSA signature values (RFC 5753 / X9.62), with verification through
// libgcrypt. The key is a point on one of the curves of crypto/SBECCurves.h; signatures travel either as the DER
// ECDSA-Sig-Value of CMS and X.509 or as the fixed-size r || s of XML-DSig and PKCS#11, and both convert to the
// pair of integers the operations take.
#pragma once

#include <cstddef>

#include <memory>

#include "common/Bytes.h"
#include "crypto/SBECCurves.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

// id-ecPublicKey, the SubjectPublicKeyInfo algorithm of every EC key (its parameters name the curve).
inline constexpr char kOidECPublicKey[] = "1.2.840.10045.2.1";

struct TElECPublicKey {
  const TElECCurveInfo* curve = nullptr;
  // The SEC 1 point encoding as the key carries it: 04 || X || Y, or 02/03 || X (compressed).
  ByteArray point;
};

// A SubjectPublicKeyInfo (its whole DER) with id-ecPublicKey, a namedCurve of the table and a point of that
// curve's size. False for any other key or shape (explicit curve parameters are not taken).
bool ReadECPublicKeyInfo(const ByteArray& subjectPublicKeyInfo, TElECPublicKey& key);

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }, both positive; r and s come back as unsigned big-endian
// octets without leading zeros. False for anything else, trailing octets included.
bool DecodeECDSASignature(const ByteArray& der, ByteArray& r, ByteArray& s);
ByteArray EncodeECDSASignature(const ByteArray& r, const ByteArray& s);
// The fixed-size form: r and s each left-padded to the curve's coordinate size. False when either is too long.
bool ECDSASignatureToRaw(const TElECCurveInfo& curve, const ByteArray& r, const ByteArray& s, ByteArray& raw);
bool ECDSASignatureFromRaw(const TElECCurveInfo& curve, const ByteArray& raw, ByteArray& r, ByteArray& s);
// The r || s of a system that signs fixed-size values (CNG's NCryptSignHash, PKCS #11) as the DER ECDSA-Sig-Value
// that CMS carries: two halves of equal size, without knowing the curve. Empty when the length is zero or odd or
// either half is zero.
ByteArray EncodeECDSASignatureFromRaw(const ByteArray& raw);

enum class TSBSignatureCheck {
  Valid,    // the signature holds
  Invalid,  // the operation ran and the signature does not hold
  Failed,   // it could not be run: a key or value libgcrypt refuses (a point off the curve, r or s out of range)
};

// Verifies (r, s) over `digest`, the hash the signer computed (a digest longer than the curve's order is cut to
// its leftmost bits, as ECDSA prescribes).
TSBSignatureCheck ECDSAVerify(const TElECPublicKey& key, const ByteArray& digest, const ByteArray& r,
                              const ByteArray& s);

// EC key material: a public point on a curve of the table and, when a private key was loaded, the built-in
// provider's ECDSA key (signatures over a digest named by the HashAlgorithm parameter, deterministic nonces of
// RFC 6979, DER ECDSA-Sig-Value out).
class TElECKeyMaterial : public TElPublicKeyMaterial {
 public:
  TElECKeyMaterial() = default;
  ~TElECKeyMaterial() override;
  void LoadPublic(const TElECPublicKey& key);
  // The private scalar with its curve; the point is taken as given when not empty, else computed. Raises
  // EElPublicKeyCryptoError "Bad key material" when they do not form a key of the curve.
  void LoadSecret(const TElECCurveInfo& curve, const ByteArray& d, const ByteArray& point);
  const TElECCurveInfo* Curve() const { return key_.curve; }
  const ByteArray& Point() const { return key_.point; }

  int Algorithm() const override;
  bool PublicKeyEquals(const TElPublicKeyMaterial& other) const override;
  bool IsSecret() const override { return providerKey_ != nullptr; }
  std::unique_ptr<TElPublicKeyMaterial> Clone(bool copySecret) const override;
  void ClearSecret() override { providerKey_.reset(); }
  size_t Bits() const override { return key_.curve ? key_.curve->orderBits : 0; }
  std::shared_ptr<TElCustomCryptoKey> ProviderKey() const override { return providerKey_; }
  void SetProviderKey(std::shared_ptr<TElCustomCryptoKey> key) override { providerKey_ = std::move(key); }

 private:
  TElECPublicKey key_;
  std::shared_ptr<TElCustomCryptoKey> providerKey_;
};

}  // namespace zs
