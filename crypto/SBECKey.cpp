/*
 * Reads EC public keys, converts ECDSA signatures between DER and fixed-size form, verifies them
 * and holds EC key material. Parsing is strict about shape, and integers pass between the
 * functions as big-endian octets with leading zeros removed, so an empty array stands for zero.
 * Verification cuts the digest itself before libgcrypt sees it. The key material pairs a public
 * point with an optional provider key, whose presence is what makes it secret.
 */
#include "crypto/SBECKey.h"

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBPublicKeyCrypto.h"

#include <gcrypt.h>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBASN1Writers.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBGcryptHandles.h"

namespace zs {

namespace {

// An all-zero value comes back empty, which callers use as their test for zero.
ByteArray Stripped(const ByteArray& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return ByteArray(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

// One DER element spanning all of `der`, or null.
std::unique_ptr<TElASN1ConstrainedTag> ParseExact(const ByteArray& der) {
  auto root = std::make_unique<TElASN1ConstrainedTag>();
  if (der.empty()) return nullptr;
  try {
    // The element must consume the whole buffer, so trailing octets are refused.
    if (root->LoadFromBufferSingle(der.data(), der.size()) != static_cast<int64_t>(der.size()) ||
        root->Count() != 1)
      return nullptr;
  } catch (const EElEngineError&) {
    return nullptr;
  }
  return root;
}

// A positive INTEGER's magnitude, or false.
bool PositiveInteger(const TElASN1CustomTag* tag, ByteArray& out) {
  if (tag == nullptr || !tag->CheckType(asn1tag::Integer, false)) return false;
  const ByteArray content = tag->AsSimple()->Content();
  // A set high bit means a negative number in DER. The content 00 80 passes and yields 80, while a
  // lone 00 is stripped to nothing and refused below.
  if (content.empty() || (content[0] & 0x80) != 0) return false;
  out = Stripped(content);
  return !out.empty();
}

// The leftmost `bits` bits of a digest as an integer (FIPS 186-4 6.4): what ECDSA signs when the digest is longer
// than the group order. libgcrypt would cut it by the integer's bit length, which is wrong for a digest that
// begins with zero bits, so the cut is made here.
ByteArray LeftmostBits(const ByteArray& digest, size_t bits) {
  if (digest.size() * 8 <= bits) return digest;
  // Keeps just enough octets for the wanted bits, then shifts the surplus out to the right. With
  // 12 bits, AB CD EF is cut to AB CD, 4 bits are spare, and the result is 0A BC.
  ByteArray out(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>((bits + 7) / 8));
  if (const size_t spare = out.size() * 8 - bits; spare != 0) {
    // Runs from the last octet to the first because each one takes bits from its left neighbour,
    // which must not have been shifted yet.
    for (size_t i = out.size(); i-- > 0;) {
      out[i] = static_cast<uint8_t>(out[i] >> spare);
      if (i > 0) out[i] = static_cast<uint8_t>(out[i] | (out[i - 1] << (8 - spare)));
    }
  }
  return out;
}

}  // namespace

bool ReadECPublicKeyInfo(const ByteArray& subjectPublicKeyInfo, TElECPublicKey& key) {
  // Cleared first and filled only at the end, so a false result leaves no curve and no point.
  key = {};
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm SEQUENCE { id-ecPublicKey, namedCurve OID }, BIT STRING }
  const auto root = ParseExact(subjectPublicKeyInfo);
  if (!root) return false;
  const TElASN1ConstrainedTag* spki = root->GetConstrained(0);
  if (spki == nullptr || !spki->CheckType(asn1tag::Sequence, true) || spki->Count() != 2) return false;
  const TElASN1ConstrainedTag* algorithm = spki->GetConstrained(0);
  const TElASN1SimpleTag* bits = spki->GetSimple(1);
  if (algorithm == nullptr || !algorithm->CheckType(asn1tag::Sequence, true) || algorithm->Count() != 2 ||
      bits == nullptr || !bits->CheckType(asn1tag::BitString, false))
    return false;
  const TElASN1SimpleTag* oid = algorithm->GetSimple(0);
  const TElASN1SimpleTag* curveOid = algorithm->GetSimple(1);
  if (oid == nullptr || !oid->CheckType(asn1tag::OID, false) || oid->Content() != OIDFromString(kOidECPublicKey) ||
      curveOid == nullptr || !curveOid->CheckType(asn1tag::OID, false))
    return false;
  const TElECCurveInfo* curve = ECCurveByOID(curveOid->Content());
  if (curve == nullptr) return false;

  // The key is the whole BIT STRING (no unused bits): one point encoding of this curve's size.
  const ByteArray content = bits->Content();
  // The first octet of a BIT STRING counts its unused bits. Requiring a second octet also makes
  // reading point[0] below valid.
  if (content.size() < 2 || content[0] != 0) return false;
  ByteArray point(content.begin() + 1, content.end());
  // For P-256 this means 65 octets uncompressed or 33 compressed. Only prefix and length are
  // checked here, not whether the point lies on the curve.
  const bool uncompressed = point[0] == 0x04 && point.size() == 1 + 2 * curve->fieldBytes;
  const bool compressed = (point[0] == 0x02 || point[0] == 0x03) && point.size() == 1 + curve->fieldBytes;
  if (!uncompressed && !compressed) return false;
  key.curve = curve;
  key.point = std::move(point);
  return true;
}

bool DecodeECDSASignature(const ByteArray& der, ByteArray& r, ByteArray& s) {
  r.clear();
  s.clear();
  const auto root = ParseExact(der);
  if (!root) return false;
  const TElASN1ConstrainedTag* seq = root->GetConstrained(0);
  if (seq == nullptr || !seq->CheckType(asn1tag::Sequence, true) || seq->Count() != 2) return false;
  if (!PositiveInteger(seq->GetField(0), r) || !PositiveInteger(seq->GetField(1), s)) {
    // r may have been filled before s was refused, so both are cleared.
    r.clear();
    s.clear();
    return false;
  }
  return true;
}

ByteArray EncodeECDSASignature(const ByteArray& r, const ByteArray& s) {
  // WriteInteger keeps a value with its high bit set positive.
  return asn1::WriteSequence({asn1::WriteInteger(Stripped(r)), asn1::WriteInteger(Stripped(s))});
}

bool ECDSASignatureToRaw(const TElECCurveInfo& curve, const ByteArray& r, const ByteArray& s, ByteArray& raw) {
  const ByteArray sr = Stripped(r), ss = Stripped(s);
  // Checked before raw is touched, so a refused pair leaves the caller's buffer as it was.
  if (sr.size() > curve.fieldBytes || ss.size() > curve.fieldBytes) return false;
  raw.assign(2 * curve.fieldBytes, 0);
  // Both numbers are right-aligned in their halves: on P-256 a 31-octet r starts at offset 1, and
  // the zero fill supplies the missing octet.
  std::copy(sr.begin(), sr.end(), raw.begin() + static_cast<std::ptrdiff_t>(curve.fieldBytes - sr.size()));
  std::copy(ss.begin(), ss.end(), raw.end() - static_cast<std::ptrdiff_t>(ss.size()));
  return true;
}

bool ECDSASignatureFromRaw(const TElECCurveInfo& curve, const ByteArray& raw, ByteArray& r, ByteArray& s) {
  // A wrong length leaves r and s unchanged, whereas a zero half is detected only after both have
  // been overwritten.
  if (raw.size() != 2 * curve.fieldBytes) return false;
  const auto middle = raw.begin() + static_cast<std::ptrdiff_t>(curve.fieldBytes);
  r = Stripped(ByteArray(raw.begin(), middle));
  s = Stripped(ByteArray(middle, raw.end()));
  return !r.empty() && !s.empty();
}

ByteArray EncodeECDSASignatureFromRaw(const ByteArray& raw) {
  if (raw.empty() || raw.size() % 2 != 0) return {};
  // The split relies on both halves having equal width: 64 octets give 32 for r and 32 for s.
  const auto middle = raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2);
  const ByteArray r = Stripped(ByteArray(raw.begin(), middle)), s = Stripped(ByteArray(middle, raw.end()));
  if (r.empty() || s.empty()) return {};
  return EncodeECDSASignature(r, s);
}

TSBSignatureCheck ECDSAVerify(const TElECPublicKey& key, const ByteArray& digest, const ByteArray& r,
                              const ByteArray& s) {
  // Zero values and missing parts are turned away before the library is initialised.
  if (key.curve == nullptr || key.point.empty() || digest.empty() || Stripped(r).empty() || Stripped(s).empty())
    return TSBSignatureCheck::Failed;
  GcryptInitialize();
  gcry_sexp_t raw = nullptr;
  // The %b format takes an int length followed by a pointer, hence the cast.
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve %s) (q %b)))", key.curve->gcryptName,
                      static_cast<int>(key.point.size()), key.point.data()) != 0)
    return TSBSignatureCheck::Failed;
  // The holder owns the expression from here on, which frees the variable raw for the next build.
  gcrypt::Sexp publicKey(raw);
  // r and s as unsigned MPIs: a leading zero octet keeps a high first bit from reading as a sign.
  gcrypt::Mpi mr = gcrypt::MpiFromBytes(Stripped(r)), ms = gcrypt::MpiFromBytes(Stripped(s));
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (ecdsa (r %m) (s %m)))", mr.get(), ms.get()) != 0)
    return TSBSignatureCheck::Failed;
  gcrypt::Sexp signature(raw);
  gcrypt::Mpi value = gcrypt::MpiFromBytes(LeftmostBits(digest, key.curve->orderBits));
  if (gcry_sexp_build(&raw, nullptr, "(data (flags raw) (value %m))", value.get()) != 0)
    return TSBSignatureCheck::Failed;
  gcrypt::Sexp data(raw);
  const gcry_error_t err = gcry_pk_verify(signature.get(), data.get(), publicKey.get());
  if (err == 0) return TSBSignatureCheck::Valid;
  return gcry_err_code(err) == GPG_ERR_BAD_SIGNATURE ? TSBSignatureCheck::Invalid : TSBSignatureCheck::Failed;
}

// --- Key material ---

TElECKeyMaterial::~TElECKeyMaterial() = default;

void TElECKeyMaterial::LoadPublic(const TElECPublicKey& key) {
  key_ = key;
  // A private key loaded earlier must not stay paired with the new public point.
  providerKey_.reset();
}

void TElECKeyMaterial::LoadSecret(const TElECCurveInfo& curve, const ByteArray& d, const ByteArray& point) {
  // A working copy, since CreateECKey writes the computed point back when none was given.
  ByteArray q = point;
  std::shared_ptr<TElCustomCryptoKey> key;
  try {
    key = TElBuiltInCryptoProvider::Instance()->CreateECKey(curve, d, q);
  } catch (const EElCryptoProviderError&) {
    throw EElPublicKeyCryptoError(u"Bad key material", SB_PKC_ERROR_BAD_KEY_MATERIAL);
  }
  // The members change only after the key was created, so a failed load keeps the previous key.
  // The address of curve is stored, so it must outlive this object, as the table rows do.
  key_.curve = &curve;
  key_.point = std::move(q);
  providerKey_ = std::move(key);
}

int TElECKeyMaterial::Algorithm() const { return SB_ALGORITHM_PK_EC; }

bool TElECKeyMaterial::PublicKeyEquals(const TElPublicKeyMaterial& other) const {
  const auto* ec = dynamic_cast<const TElECKeyMaterial*>(&other);
  // Curves are compared by address, which works for rows of the shared table, and points by their
  // encoded octets. Material with no key loaded equals nothing, not even itself.
  return ec != nullptr && key_.curve != nullptr && ec->key_.curve == key_.curve && ec->key_.point == key_.point;
}

std::unique_ptr<TElPublicKeyMaterial> TElECKeyMaterial::Clone(bool copySecret) const {
  auto copy = std::make_unique<TElECKeyMaterial>();
  copy->key_ = key_;
  // Both objects then share one provider key; ClearSecret on either drops only its own reference.
  if (copySecret) copy->providerKey_ = providerKey_;
  return copy;
}

}  // namespace zs
