/*
 * Holds RSA and DSA keys as big-endian numbers, together with a shared provider key that stands
 * for the private half. Public numbers are stored without leading zeros, so equality and bit
 * length can be read straight from the octets. The RSA class keeps its secret only in the provider
 * key, while DSA also has the private number in x_, which must be wiped whenever it is replaced or
 * dropped. Loading a secret validates before it changes the stored numbers; loading public numbers
 * drops the provider key, so that no private half stays behind with numbers it does not belong to.
 */
#include "crypto/SBPublicKeyMaterial.h"

#include <initializer_list>

#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProv.h"
#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBGcryptHandles.h"
#include "crypto/SBPublicKeyCrypto.h"

namespace zs {

namespace {

// DSA keys beyond this size are refused before any arithmetic is spent on them.
constexpr size_t kMaxDSAKeyBits = 16384;

[[noreturn]] void BadKeyMaterial() {
  throw EElPublicKeyCryptoError(u"Bad key material", SB_PKC_ERROR_BAD_KEY_MATERIAL);
}

// Encodings such as DER put a zero octet before a number whose top bit is set; 00 C5 and C5 become
// the same value here. Input of nothing but zeros gives an empty array, which the code below
// treats as a missing number.
ByteArray Stripped(const ByteArray& value) {
  size_t i = 0;
  while (i < value.size() && value[i] == 0) ++i;
  return ByteArray(value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
}

size_t BitLength(const ByteArray& stripped) {
  if (stripped.empty()) return 0;
  // The octets after the first count in full, the first only up to its highest set bit: 01 00 01
  // gives 16 + 1 = 17. The input must be stripped, as 00 0F would give 8 where 0F gives 4.
  size_t bits = (stripped.size() - 1) * 8;
  for (uint8_t top = stripped[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

}  // namespace

// --- RSA ---

TElRSAKeyMaterial::TElRSAKeyMaterial() = default;
TElRSAKeyMaterial::~TElRSAKeyMaterial() = default;

void TElRSAKeyMaterial::LoadPublic(const ByteArray& modulus, const ByteArray& publicExponent) {
  modulus_ = Stripped(modulus);
  publicExponent_ = Stripped(publicExponent);
  // The old provider key belongs to the previous modulus; if kept, it would make IsSecret true for
  // a public key and sign with the wrong one.
  key_.reset();
}

void TElRSAKeyMaterial::LoadSecret(const TElRSAPrivateComponents& components) {
  std::shared_ptr<TElCustomCryptoKey> key;
  // Creating the key comes first because it is the step that can reject the numbers; if it throws,
  // the object still holds its former key. Only provider errors are translated, and others pass
  // through unchanged.
  try {
    key = TElBuiltInCryptoProvider::Instance()->CreateRSAKey(components);
  } catch (const EElCryptoProviderError&) {
    BadKeyMaterial();
  }
  modulus_ = Stripped(components.modulus);
  publicExponent_ = Stripped(components.publicExponent);
  key_ = std::move(key);
}

void TElRSAKeyMaterial::Assign(const TElRSAKeyMaterial& source) {
  if (this == &source) return;
  modulus_ = source.modulus_;
  publicExponent_ = source.publicExponent_;
  // The provider key is shared, not duplicated; ClearSecret on one object drops only that object's
  // reference.
  key_ = source.key_;
}

const ByteArray& TElRSAKeyMaterial::Modulus() const { return modulus_; }
const ByteArray& TElRSAKeyMaterial::PublicExponent() const { return publicExponent_; }
int TElRSAKeyMaterial::Algorithm() const { return SB_ALGORITHM_PK_RSA; }

bool TElRSAKeyMaterial::PublicKeyEquals(const TElPublicKeyMaterial& other) const {
  const auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(&other);
  // A key without a modulus equals nothing, itself included. The secret plays no part, so a
  // private key equals its own public half.
  return rsa != nullptr && !modulus_.empty() && modulus_ == rsa->modulus_ && publicExponent_ == rsa->publicExponent_;
}

bool TElRSAKeyMaterial::IsSecret() const { return key_ && key_->IsSecret(); }

std::unique_ptr<TElPublicKeyMaterial> TElRSAKeyMaterial::Clone(bool copySecret) const {
  auto copy = std::make_unique<TElRSAKeyMaterial>();
  copy->modulus_ = modulus_;
  copy->publicExponent_ = publicExponent_;
  if (copySecret) copy->key_ = key_;  // the same provider key: the copy signs where the original does
  return copy;
}

void TElRSAKeyMaterial::ClearSecret() { key_.reset(); }

size_t TElRSAKeyMaterial::Bits() const {
  // A key set through SetProviderKey alone leaves the modulus empty, and the size then comes from
  // the provider key.
  if (!modulus_.empty()) return BitLength(modulus_);
  return key_ ? key_->Bits() : 0;
}

std::shared_ptr<TElCustomCryptoKey> TElRSAKeyMaterial::ProviderKey() const { return key_; }
void TElRSAKeyMaterial::SetProviderKey(std::shared_ptr<TElCustomCryptoKey> key) { key_ = std::move(key); }

// --- DSA ---

TElDSAKeyMaterial::~TElDSAKeyMaterial() { SecureZero(x_); }

void TElDSAKeyMaterial::LoadPublic(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& y) {
  SecureZero(x_);
  x_.clear();
  key_.reset();
  p_ = Stripped(p);
  q_ = Stripped(q);
  g_ = Stripped(g);
  y_ = Stripped(y);
}

void TElDSAKeyMaterial::LoadSecret(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& y,
                                   const ByteArray& x) {
  ByteArray sp = Stripped(p), sq = Stripped(q), sg = Stripped(g), sy = Stripped(y), sx = Stripped(x);
  const size_t pBits = BitLength(sp), qBits = BitLength(sq);
  // Size checks come before the expensive arithmetic. A 1024-bit p with a 160-bit q passes; a q as
  // long as p, or a number that was stripped to nothing, fails.
  bool sound = pBits >= 16 && pBits <= kMaxDSAKeyBits && qBits >= 16 && qBits < pBits && !sg.empty() &&
               !sy.empty() && !sx.empty();
  if (sound) {
    // libgcrypt checks y = g^x mod p (and the ranges); the private value must also lie below q.
    GcryptInitialize();
    gcrypt::Mpi mp = gcrypt::MpiFromBytes(sp), mq = gcrypt::MpiFromBytes(sq), mg = gcrypt::MpiFromBytes(sg);
    gcrypt::Mpi my = gcrypt::MpiFromBytes(sy), mx = gcrypt::MpiFromBytes(sx);
    sound = gcry_mpi_cmp(mx.get(), mq.get()) < 0 && gcry_mpi_cmp(mg.get(), mp.get()) < 0 &&
            gcry_mpi_cmp(my.get(), mp.get()) < 0;
    gcry_sexp_t raw = nullptr;
    if (sound && gcry_sexp_build(&raw, nullptr, "(private-key (dsa (p %m) (q %m) (g %m) (y %m) (x %m)))", mp.get(),
                                 mq.get(), mg.get(), my.get(), mx.get()) != 0)
      sound = false;
    // raw is still null when a range check or the build failed. The wrapper accepts that, and the
    // key test is skipped because sound is already false.
    gcrypt::Sexp key(raw);
    if (sound && gcry_pk_testkey(key.get()) != 0) sound = false;
  }
  if (!sound) {
    // Nothing has been assigned yet, so the object keeps its former key. The exception would free
    // sx with its octets intact, hence the wipe first.
    SecureZero(sx);
    BadKeyMaterial();
  }
  // The move below gives up the old storage of x_ without clearing it, so the previous private
  // number is wiped beforehand.
  SecureZero(x_);
  p_ = std::move(sp);
  q_ = std::move(sq);
  g_ = std::move(sg);
  y_ = std::move(sy);
  x_ = std::move(sx);
  key_ = TElBuiltInCryptoProvider::Instance()->CreateDSAKey(p_, q_, g_, y_, x_);
}

int TElDSAKeyMaterial::Algorithm() const { return SB_ALGORITHM_PK_DSA; }

bool TElDSAKeyMaterial::PublicKeyEquals(const TElPublicKeyMaterial& other) const {
  const auto* dsa = dynamic_cast<const TElDSAKeyMaterial*>(&other);
  return dsa != nullptr && !p_.empty() && p_ == dsa->p_ && q_ == dsa->q_ && g_ == dsa->g_ && y_ == dsa->y_;
}

// The second test covers a key set through SetProviderKey, whose private number is not in x_.
bool TElDSAKeyMaterial::IsSecret() const { return !x_.empty() || (key_ && key_->IsSecret()); }

std::unique_ptr<TElPublicKeyMaterial> TElDSAKeyMaterial::Clone(bool copySecret) const {
  auto copy = std::make_unique<TElDSAKeyMaterial>();
  copy->p_ = p_;
  copy->q_ = q_;
  copy->g_ = g_;
  copy->y_ = y_;
  // The copy gets its own x_, wiped by its own destructor, but shares the provider key. Without
  // the secret both stay empty and the copy's IsSecret is false.
  if (copySecret) {
    copy->x_ = x_;
    copy->key_ = key_;
  }
  return copy;
}

void TElDSAKeyMaterial::ClearSecret() {
  SecureZero(x_);
  x_.clear();
  key_.reset();
}

// The size of a DSA key is that of p, and 0 while no p is loaded.
size_t TElDSAKeyMaterial::Bits() const { return BitLength(p_); }

std::shared_ptr<TElCustomCryptoKey> TElDSAKeyMaterial::ProviderKey() const { return key_; }
void TElDSAKeyMaterial::SetProviderKey(std::shared_ptr<TElCustomCryptoKey> key) { key_ = std::move(key); }

}  // namespace zs
