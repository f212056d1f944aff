/*
 * Turns DER-encoded private keys into RSA, DSA or EC key material, decrypting them first when a
 * password protects them. LoadPrivateKey tells the formats apart by the shape of the outer
 * SEQUENCE and sends the bytes to the matching parser, while encrypted input passes through
 * DecryptPrivateKeyInfo and then ParsePrivateKeyInfo. The parsers read fields with small checking
 * helpers that throw through Fail, and RSA and DSA values are tested arithmetically before key
 * material is built from them. Parsed fields are references into a tree, so the tree's owner must
 * stay in scope while they are used.
 */
#include "certificates/SBPrivateKey.h"

#include "crypto/SBECKey.h"

#include <gcrypt.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/SBASN1Tree.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBSymmetricCrypto.h"

namespace zs {

namespace {

// Sizes beyond which the big-number checks below would cost more than any real key needs.
constexpr size_t kMaxKeyBits = 16384;
// Since x is required to be below q, this limit also bounds the exponent of g^x mod p.
constexpr size_t kMaxDSAQBits = 512;

UString ErrorText(int code) {
  switch (code) {
    case SB_PRIVKEY_ERROR_INVALID_FORMAT:
      return u"Invalid private key data";
    case SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM:
      return u"Unsupported private key algorithm";
    case SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION:
      return u"Unsupported key encryption algorithm";
    case SB_PRIVKEY_ERROR_INVALID_PARAMETERS:
      return u"Invalid key encryption parameters";
    case SB_PRIVKEY_ERROR_INVALID_PASSWORD:
      return u"Invalid password";
    default:
      return u"Private key error";
  }
}

// Being marked as never returning lets functions with a result end in a call to Fail without a
// return statement.
[[noreturn]] void Fail(int code) { throw EElPrivateKeyError(ErrorText(code), code); }

// Wipes the byte strings it owns when it goes, whichever way the scope is left.
class TSecretGuard {
 public:
  // Keeps pointers, not copies, so the byte strings must be declared before the guard and must not
  // move while it lives. They are wiped with whatever they hold at the end, so a guard may be set
  // up before they are filled.
  explicit TSecretGuard(std::vector<ByteArray*> items) : items_(std::move(items)) {}
  ~TSecretGuard() {
    for (ByteArray* item : items_) SecureZero(*item);
  }
  TSecretGuard(const TSecretGuard&) = delete;
  TSecretGuard& operator=(const TSecretGuard&) = delete;

 private:
  std::vector<ByteArray*> items_;
};

// Encoded forms of the identifiers, compared octet by octet with the contents that Primitive
// returns for an OID element.
struct TOids {
  ByteArray rsaEncryption = asn1::OIDFromText("1.2.840.113549.1.1.1");
  ByteArray rsaOAEP = asn1::OIDFromText("1.2.840.113549.1.1.7");
  ByteArray rsaPSS = asn1::OIDFromText("1.2.840.113549.1.1.10");
  ByteArray dsa = asn1::OIDFromText("1.2.840.10040.4.1");
  ByteArray ecPublicKey = asn1::OIDFromText("1.2.840.10045.2.1");
  ByteArray pbes2 = asn1::OIDFromText("1.2.840.113549.1.5.13");
  ByteArray pbkdf2 = asn1::OIDFromText("1.2.840.113549.1.5.12");
  ByteArray pbeMD5DES = asn1::OIDFromText("1.2.840.113549.1.5.3");
  ByteArray pbeMD5RC2 = asn1::OIDFromText("1.2.840.113549.1.5.6");
  ByteArray pbeSHA1DES = asn1::OIDFromText("1.2.840.113549.1.5.10");
  ByteArray pbeSHA1RC2 = asn1::OIDFromText("1.2.840.113549.1.5.11");
  ByteArray pkcs12PbeArc = asn1::OIDFromText("1.2.840.113549.1.12.1");  // followed by one arc 1..6
  ByteArray hmacSHA1 = asn1::OIDFromText("1.2.840.113549.2.7");
  ByteArray hmacSHA224 = asn1::OIDFromText("1.2.840.113549.2.8");
  ByteArray hmacSHA256 = asn1::OIDFromText("1.2.840.113549.2.9");
  ByteArray hmacSHA384 = asn1::OIDFromText("1.2.840.113549.2.10");
  ByteArray hmacSHA512 = asn1::OIDFromText("1.2.840.113549.2.11");
  ByteArray aes128CBC = asn1::OIDFromText("2.16.840.1.101.3.4.1.2");
  ByteArray aes192CBC = asn1::OIDFromText("2.16.840.1.101.3.4.1.22");
  ByteArray aes256CBC = asn1::OIDFromText("2.16.840.1.101.3.4.1.42");
  ByteArray desEDE3CBC = asn1::OIDFromText("1.2.840.113549.3.7");
  ByteArray desCBC = asn1::OIDFromText("1.3.14.3.2.7");
};

// Built on the first call and kept until the program ends, so pointers to its members, such as
// those in the PBES2 cipher table, stay valid.
const TOids& Oids() {
  static const TOids oids;
  return oids;
}

// --- DER access: each helper checks the shape it expects and fails with INVALID_FORMAT (or `code`) otherwise ---

// Parses exactly one element covering all of `der`.
std::unique_ptr<TElASN1ConstrainedTag> ParseSingle(const ByteArray& der, int code) {
  // The root is a container around the parsed element, which is why callers go on with
  // GetField(0). Empty input fails here, so an absent parameters element passed as an empty byte
  // string is refused too.
  auto root = std::make_unique<TElASN1ConstrainedTag>();
  if (der.empty() || der.size() > kMaxPrivateKeyDataSize) Fail(code);
  int64_t used = -1;
  try {
    used = root->LoadFromBufferSingle(der.data(), der.size());
  } catch (const EElEngineError&) {
    Fail(code);
  }
  // The element must end exactly where the input ends: ten octets of DER followed by one more
  // octet fail, because used is 10 and the size 11.
  if (used < 0 || static_cast<uint64_t>(used) != der.size() || root->Count() != 1) Fail(code);
  return root;
}

// Null is refused like a wrong type, so callers can pass a GetField result straight in. The
// returned reference points into the caller's tree.
const TElASN1ConstrainedTag& Sequence(const TElASN1CustomTag* tag, int code) {
  if (tag == nullptr || !tag->CheckType(asn1tag::Sequence, true)) Fail(code);
  return *tag->AsConstrained();
}

ByteArray Primitive(const TElASN1CustomTag* tag, uint8_t tagId, int code) {
  if (tag == nullptr || !tag->CheckType(tagId, false)) Fail(code);
  return tag->AsSimple()->Content();
}

// A non-negative INTEGER as unsigned big-endian octets without leading zeros (one zero octet for zero).
ByteArray UnsignedInteger(const TElASN1CustomTag* tag, int code = SB_PRIVKEY_ERROR_INVALID_FORMAT) {
  ByteArray value = Primitive(tag, asn1tag::Integer, code);
  // A set top bit means a negative number in two's complement. A positive value with that bit set
  // carries a leading zero octet, which is removed below: 00 80 becomes 80, while a single 00
  // stays as it is because the loop keeps the last octet.
  if (value.empty() || (value[0] & 0x80) != 0) {
    SecureZero(value);
    Fail(code);
  }
  size_t zeros = 0;
  while (zeros + 1 < value.size() && value[zeros] == 0) ++zeros;
  if (zeros > 0) {
    SecureZero(value.data(), zeros);
    value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(zeros));
  }
  return value;
}

// Takes values up to 2^32 - 1. The limit of four octets applies after leading zeros are gone, so
// 00 80 00 00 00 is accepted as 2147483648, and 08 00 gives 2048.
uint32_t SmallInteger(const TElASN1CustomTag* tag, int code) {
  ByteArray value = UnsignedInteger(tag, code);
  if (value.size() > 4) Fail(code);
  uint32_t result = 0;
  for (uint8_t b : value) result = (result << 8) | b;
  return result;
}

// Expects the form UnsignedInteger returns, without leading zeros. For 01 00 01 the two lower
// octets count 16 bits and the top octet one more, giving 17.
size_t BitLength(const ByteArray& value) {
  if (value.empty() || (value.size() == 1 && value[0] == 0)) return 0;
  size_t bits = (value.size() - 1) * 8;
  for (uint8_t top = value[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }.
struct TAlgorithm {
  ByteArray oid;
  const TElASN1CustomTag* parameters = nullptr;  // points into the tree it was read from
};

// The parameters are passed on uninterpreted, since their type depends on the OID. The OID is a
// copy, but the parameters pointer is good only while the tree exists.
TAlgorithm ReadAlgorithm(const TElASN1CustomTag* tag, int code) {
  const TElASN1ConstrainedTag& seq = Sequence(tag, code);
  if (seq.Count() < 1 || seq.Count() > 2) Fail(code);
  TAlgorithm alg;
  alg.oid = Primitive(seq.GetField(0), asn1tag::OID, code);
  alg.parameters = seq.GetField(1);
  return alg;
}

// --- Big numbers for the DSA checks (libgcrypt arithmetic) ---

class TMPI {
 public:
  // Starts as zero and serves as the target of the arithmetic calls. The object owns its libgcrypt
  // handle, and copying is disabled because two owners would release the same handle twice.
  TMPI() : mpi_(gcry_mpi_new(0)) {}
  explicit TMPI(const ByteArray& unsignedBigEndian) {
    if (gcry_mpi_scan(&mpi_, GCRYMPI_FMT_USG, unsignedBigEndian.data(), unsignedBigEndian.size(), nullptr) != 0)
      Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  }
  ~TMPI() { gcry_mpi_release(mpi_); }
  TMPI(const TMPI&) = delete;
  TMPI& operator=(const TMPI&) = delete;
  gcry_mpi_t get() const { return mpi_; }
  int Compare(const TMPI& other) const { return gcry_mpi_cmp(mpi_, other.mpi_); }
  int Compare(unsigned long value) const { return gcry_mpi_cmp_ui(mpi_, value); }
  ByteArray ToBytes() const {
    unsigned char* buffer = nullptr;
    size_t size = 0;
    if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &size, mpi_) != 0) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
    ByteArray result(buffer, buffer + size);
    SecureZero(buffer, size);
    gcry_free(buffer);
    // Zero is written as one zero octet, the same form UnsignedInteger gives, so results can be
    // compared with values from a file as plain byte strings.
    if (result.empty()) result.push_back(0);
    return result;
  }

 private:
  gcry_mpi_t mpi_ = nullptr;
};

// Checks the DSA domain and the private value and returns y = g^x mod p. Bounds come first, so a hostile file
// cannot make the exponentiation expensive.
ByteArray DSAPublicValue(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& x) {
  if (BitLength(p) > kMaxKeyBits || BitLength(q) > kMaxDSAQBits || BitLength(q) < 2 || BitLength(p) < 2)
    Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  // The library must be initialised before the first TMPI is constructed, as its constructors
  // already call libgcrypt.
  GcryptInitialize();
  TMPI mp(p), mq(q), mg(g), mx(x);
  // 1 < g < p, 0 < x < q, q < p, p odd.
  if (mg.Compare(1) <= 0 || mg.Compare(mp) >= 0 || mx.Compare(0UL) <= 0 || mx.Compare(mq) >= 0 ||
      mq.Compare(mp) >= 0 || (p.back() & 1) == 0)
    Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  TMPI y;
  // The checks above guarantee p > g > 1, so the modulus is at least 3 here and the reduction
  // cannot divide by zero.
  gcry_mpi_powm(y.get(), mg.get(), mx.get(), mp.get());
  return y.ToBytes();
}

// The CRT components must belong together: n = p q, d e = 1 modulo p - 1 and q - 1, dP and dQ are d reduced, and
// qInv q = 1 mod p. A garbled file or a wrongly decrypted one fails here rather than at the first signature.
void CheckRSAComponents(const TElRSAPrivateComponents& c) {
  GcryptInitialize();
  TMPI n(c.modulus), e(c.publicExponent), d(c.privateExponent), p(c.prime1), q(c.prime2), dp(c.exponent1),
      dq(c.exponent2), qinv(c.coefficient);
  // With p and q above 1, p - 1 and q - 1 are at least 1. They serve as moduli below, where zero
  // would be a division by zero.
  if (p.Compare(1) <= 0 || q.Compare(1) <= 0 || e.Compare(1) <= 0) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  TMPI t, pm1, qm1;
  // A small key that passes: p = 61, q = 53, n = 3233, e = 17, d = 2753, dP = 53, dQ = 49, qInv =
  // 38. Here d e = 46801, which leaves 1 both modulo 60 and modulo 52, and 38 * 53 = 2014 leaves 1
  // modulo 61.
  gcry_mpi_mul(t.get(), p.get(), q.get());
  bool sound = t.Compare(n) == 0;
  gcry_mpi_sub_ui(pm1.get(), p.get(), 1);
  gcry_mpi_sub_ui(qm1.get(), q.get(), 1);
  // Testing modulo p - 1 and q - 1 separately accepts a d reduced either by (p - 1)(q - 1) or by
  // their least common multiple. With the primes 61 and 53 and e = 17, both 2753 and 413 pass.
  gcry_mpi_mulm(t.get(), d.get(), e.get(), pm1.get());
  sound = sound && t.Compare(1) == 0;
  gcry_mpi_mulm(t.get(), d.get(), e.get(), qm1.get());
  sound = sound && t.Compare(1) == 0;
  gcry_mpi_mod(t.get(), d.get(), pm1.get());
  sound = sound && t.Compare(dp) == 0;
  gcry_mpi_mod(t.get(), d.get(), qm1.get());
  sound = sound && t.Compare(dq) == 0;
  gcry_mpi_mulm(t.get(), qinv.get(), q.get(), p.get());
  sound = sound && t.Compare(1) == 0;
  if (!sound) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
}

// --- Key parsers ---

std::unique_ptr<TElRSAKeyMaterial> RSAFromSequence(const TElASN1ConstrainedTag& seq) {
  // RSAPrivateKey ::= SEQUENCE { version, n, e, d, p, q, dP, dQ, qInv, otherPrimeInfos OPTIONAL }
  if (seq.Count() < 9) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  uint32_t version = SmallInteger(seq.GetField(0), SB_PRIVKEY_ERROR_INVALID_FORMAT);
  // Extra fields count as multi-prime even when the version says 0, so such a key is reported as
  // unsupported rather than malformed.
  if (version == 1 || seq.Count() > 9) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM);  // multi-prime
  if (version != 0) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  TElRSAPrivateComponents c;
  // Set before the fields are read, so that if a later field is malformed the secret values
  // already read are still wiped. The modulus and public exponent are public and are not listed.
  TSecretGuard guard({&c.privateExponent, &c.prime1, &c.prime2, &c.exponent1, &c.exponent2, &c.coefficient});
  c.modulus = UnsignedInteger(seq.GetField(1));
  c.publicExponent = UnsignedInteger(seq.GetField(2));
  c.privateExponent = UnsignedInteger(seq.GetField(3));
  c.prime1 = UnsignedInteger(seq.GetField(4));
  c.prime2 = UnsignedInteger(seq.GetField(5));
  c.exponent1 = UnsignedInteger(seq.GetField(6));
  c.exponent2 = UnsignedInteger(seq.GetField(7));
  c.coefficient = UnsignedInteger(seq.GetField(8));
  // Sizes are checked before the modular arithmetic, whose cost grows quickly with the length of
  // the numbers.
  if (BitLength(c.modulus) > kMaxKeyBits || BitLength(c.modulus) < 16 || BitLength(c.publicExponent) > kMaxKeyBits)
    Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  CheckRSAComponents(c);
  auto key = std::make_unique<TElRSAKeyMaterial>();
  try {
    key->LoadSecret(c);
  } catch (const EElEngineError&) {
    Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);  // the components do not form one RSA key
  }
  return key;
}

std::unique_ptr<TElDSAKeyMaterial> DSAFromParts(const ByteArray& p, const ByteArray& q, const ByteArray& g,
                                                const ByteArray& x, const ByteArray* statedY) {
  // The public value is computed from x in both DSA formats. A y stated in the file is merely
  // compared with it, and statedY is null for PKCS#8, which carries none.
  ByteArray y = DSAPublicValue(p, q, g, x);
  if (statedY != nullptr && *statedY != y) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  auto key = std::make_unique<TElDSAKeyMaterial>();
  try {
    key->LoadSecret(p, q, g, y, x);
  } catch (const EElEngineError&) {
    Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  }
  return key;
}

std::unique_ptr<TElDSAKeyMaterial> DSAFromSequence(const TElASN1ConstrainedTag& seq) {
  // The six fields are version 0, p, q, g, y and x, in that order.
  if (seq.Count() != 6 || SmallInteger(seq.GetField(0), SB_PRIVKEY_ERROR_INVALID_FORMAT) != 0)
    Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  // The secret x is read and put under the guard first, so a failure in a field read afterwards
  // still wipes it.
  ByteArray x = UnsignedInteger(seq.GetField(5));
  TSecretGuard guard({&x});
  ByteArray y = UnsignedInteger(seq.GetField(4));
  return DSAFromParts(UnsignedInteger(seq.GetField(1)), UnsignedInteger(seq.GetField(2)),
                      UnsignedInteger(seq.GetField(3)), x, &y);
}

// PKCS#8 DSA: Dss-Parms { p, q, g } in the algorithm parameters, the private key an INTEGER x.
std::unique_ptr<TElDSAKeyMaterial> DSAFromPrivateKeyInfo(const TElPrivateKeyInfo& info) {
  // The parameters were saved as a complete element by ReadPrivateKeyInfo and are parsed again
  // here. When they were absent the byte string is empty and ParseSingle refuses it, so a DSA key
  // without its domain values is a format error.
  auto params = ParseSingle(info.parameters, SB_PRIVKEY_ERROR_INVALID_FORMAT);
  const TElASN1ConstrainedTag& dss = Sequence(params->GetField(0), SB_PRIVKEY_ERROR_INVALID_FORMAT);
  if (dss.Count() != 3) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  // The contents of the privateKey OCTET STRING are themselves DER, holding the INTEGER x, so they
  // need a parse of their own.
  auto xTree = ParseSingle(info.privateKey, SB_PRIVKEY_ERROR_INVALID_FORMAT);
  ByteArray x = UnsignedInteger(xTree->GetField(0));
  TSecretGuard guard({&x});
  return DSAFromParts(UnsignedInteger(dss.GetField(0)), UnsignedInteger(dss.GetField(1)),
                      UnsignedInteger(dss.GetField(2)), x, nullptr);
}

// --- Password-based decryption ---

ByteArray ElementBytes(const TElASN1CustomTag* tag) {
  if (tag == nullptr) return {};
  return tag->SaveToBytes();
}

ByteArray Utf8Password(const UString& password) { return BytesOf(ToUtf8(password)); }

// The default covers the 64-bit block ciphers used here: DES, TripleDES and RC2. The result serves
// both as the required IV length in PBES2 and as the unit for the ciphertext length.
size_t BlockSize(TSBSymmetricAlgorithm alg) {
  switch (alg) {
    case TSBSymmetricAlgorithm::AES128:
    case TSBSymmetricAlgorithm::AES192:
    case TSBSymmetricAlgorithm::AES256:
      return 16;
    default:
      return 8;
  }
}

// CBC decryption where bad padding means a wrong password; a length that is no whole number of blocks is damage.
ByteArray DecryptWithPassword(TSBSymmetricAlgorithm alg, const ByteArray& key, const ByteArray& iv,
                              const ByteArray& data, int rc2Bits = 0) {
  if (data.empty() || data.size() % BlockSize(alg) != 0) Fail(SB_PRIVKEY_ERROR_INVALID_FORMAT);
  try {
    return DecryptCBC(alg, key, iv, data, rc2Bits);
  } catch (const EElSymmetricCryptoError&) {
    // A wrong key can still produce valid-looking padding by chance, roughly once in 256 tries, so
    // success here does not prove the password. DecryptPrivateKeyInfo therefore also parses the
    // plaintext.
    Fail(SB_PRIVKEY_ERROR_INVALID_PASSWORD);
  }
}

// Runs a key derivation. Should a derivation refuse an empty password (some implementations do), the empty password
// cannot be the one that protects the key: report that rather than an engine fault.
template <class TDerive>
ByteArray Derive(const ByteArray& password, TDerive derive) {
  try {
    return derive();
  } catch (const EElSymmetricCryptoError&) {
    if (password.empty()) Fail(SB_PRIVKEY_ERROR_INVALID_PASSWORD);
    // With a non-empty password the engine's exception goes on unchanged, so a real engine fault
    // is not mistaken for a wrong password.
    throw;
  }
}

// Key size is in octets. It sets how much PBKDF2 output is requested and what an explicit
// keyLength in the file must equal.
struct TPBES2Cipher {
  const ByteArray* oid;
  TSBSymmetricAlgorithm algorithm;
  size_t keySize;
};

// PBES2-params taken apart: the PBKDF2 inputs and the cipher with its IV. Everything is checked before any key is
// derived, so a caller can learn the cost of a derivation without running it.
struct TPBES2Parameters {
  const TPBES2Cipher* cipher = nullptr;
  ByteArray iv, salt;
  uint32_t iterations = 0;
  int prf = SB_ALGORITHM_DGST_SHA1;
};

TPBES2Parameters ReadPBES2Parameters(const TElASN1CustomTag* parameters) {
  constexpr int kBad = SB_PRIVKEY_ERROR_INVALID_PARAMETERS;
  const TOids& o = Oids();
  // PBES2-params ::= SEQUENCE { keyDerivationFunc AlgorithmIdentifier, encryptionScheme AlgorithmIdentifier }
  const TElASN1ConstrainedTag& params = Sequence(parameters, kBad);
  if (params.Count() != 2) Fail(kBad);
  TAlgorithm kdf = ReadAlgorithm(params.GetField(0), kBad);
  TAlgorithm scheme = ReadAlgorithm(params.GetField(1), kBad);
  if (kdf.oid != o.pbkdf2) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION);

  // The table is static because the result keeps a pointer to one of its entries after this
  // function has returned.
  static const TPBES2Cipher ciphers[] = {
      {&o.aes128CBC, TSBSymmetricAlgorithm::AES128, 16}, {&o.aes192CBC, TSBSymmetricAlgorithm::AES192, 24},
      {&o.aes256CBC, TSBSymmetricAlgorithm::AES256, 32}, {&o.desEDE3CBC, TSBSymmetricAlgorithm::TripleDES, 24},
      {&o.desCBC, TSBSymmetricAlgorithm::DES, 8},
  };
  TPBES2Parameters out;
  for (const auto& c : ciphers)
    if (*c.oid == scheme.oid) out.cipher = &c;
  if (out.cipher == nullptr) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION);
  // For these CBC ciphers the algorithm parameters are just the IV, one block long: 16 octets for
  // AES, 8 for DES and TripleDES.
  out.iv = Primitive(scheme.parameters, asn1tag::OctetString, kBad);
  if (out.iv.size() != BlockSize(out.cipher->algorithm)) Fail(kBad);

  // PBKDF2-params ::= SEQUENCE { salt OCTET STRING (otherSource is not used by anyone), iterationCount,
  //                              keyLength OPTIONAL, prf AlgorithmIdentifier DEFAULT hmacWithSHA1 }
  const TElASN1ConstrainedTag& kdfParams = Sequence(kdf.parameters, kBad);
  if (kdfParams.Count() < 2 || kdfParams.Count() > 4) Fail(kBad);
  out.salt = Primitive(kdfParams.GetField(0), asn1tag::OctetString, kBad);
  out.iterations = SmallInteger(kdfParams.GetField(1), kBad);
  if (out.iterations == 0 || out.iterations > kMaxPBEIterations) Fail(kBad);
  size_t next = 2;
  // The two optional fields are told apart by type: an INTEGER is keyLength, anything else must be
  // the prf algorithm. With both present next goes from 2 to 4, with neither it stays at 2.
  if (next < kdfParams.Count() && kdfParams.GetField(next)->CheckType(asn1tag::Integer, false)) {
    if (SmallInteger(kdfParams.GetField(next), kBad) != out.cipher->keySize) Fail(kBad);
    ++next;
  }
  if (next < kdfParams.Count()) {
    TAlgorithm prfAlg = ReadAlgorithm(kdfParams.GetField(next), kBad);
    ++next;
    if (prfAlg.oid == o.hmacSHA1)
      out.prf = SB_ALGORITHM_DGST_SHA1;
    else if (prfAlg.oid == o.hmacSHA224)
      out.prf = SB_ALGORITHM_DGST_SHA224;
    else if (prfAlg.oid == o.hmacSHA256)
      out.prf = SB_ALGORITHM_DGST_SHA256;
    else if (prfAlg.oid == o.hmacSHA384)
      out.prf = SB_ALGORITHM_DGST_SHA384;
    else if (prfAlg.oid == o.hmacSHA512)
      out.prf = SB_ALGORITHM_DGST_SHA512;
    else
      Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION);
  }
  // Catches a surplus field. Salt, count, prf and one more element pass the count test above, but
  // next ends at 3 while Count is 4.
  if (next != kdfParams.Count()) Fail(kBad);
  return out;
}

ByteArray DecryptPBES2(const TElASN1CustomTag* parameters, const ByteArray& password, const ByteArray& data) {
  const TPBES2Parameters p = ReadPBES2Parameters(parameters);
  // The derived key is as long as the cipher needs, and the guard wipes it after the plaintext has
  // been produced.
  ByteArray key =
      Derive(password, [&] { return PBKDF2(p.prf, password, p.salt, p.iterations, p.cipher->keySize); });
  TSecretGuard guard({&key});
  return DecryptWithPassword(p.cipher->algorithm, key, p.iv, data);
}

ByteArray DecryptPBES1(const ByteArray& oid, const TElASN1CustomTag* parameters, const ByteArray& password,
                       const ByteArray& data) {
  const TOids& o = Oids();
  // An OID outside the four PBES1 schemes would be treated as SHA-1 with DES here, so IsPBES1 must
  // have accepted it before the call.
  int digest = (oid == o.pbeMD5DES || oid == o.pbeMD5RC2) ? SB_ALGORITHM_DGST_MD5 : SB_ALGORITHM_DGST_SHA1;
  bool rc2 = oid == o.pbeMD5RC2 || oid == o.pbeSHA1RC2;
  TElPBEParameters params = ReadPBEParameters(ElementBytes(parameters));
  // ReadPBEParameters leaves the salt length open because PKCS#12 shares it. PBES1 fixes the salt
  // at 8 octets, hence the extra test.
  if (params.salt.size() != 8) Fail(SB_PRIVKEY_ERROR_INVALID_PARAMETERS);
  // PBKDF1 gives 16 octets: the DES (or RC2 with 64 effective bits) key, then the IV.
  ByteArray derived = Derive(password, [&] { return PBKDF1(digest, password, params.salt, params.iterations, 16); });
  ByteArray key(derived.begin(), derived.begin() + 8), iv(derived.begin() + 8, derived.end());
  // The derived block still contains the key in its first half, so both copies are wiped. The IV
  // is not secret.
  TSecretGuard guard({&derived, &key});
  return rc2 ? DecryptWithPassword(TSBSymmetricAlgorithm::RC2, key, iv, data, 64)
             : DecryptWithPassword(TSBSymmetricAlgorithm::DES, key, iv, data);
}

bool IsPBES1(const ByteArray& oid) {
  const TOids& o = Oids();
  return oid == o.pbeMD5DES || oid == o.pbeMD5RC2 || oid == o.pbeSHA1DES || oid == o.pbeSHA1RC2;
}

}  // namespace

// --- Public parsers ---

TElPrivateKeyInfo ReadPrivateKeyInfo(const ByteArray& der) {
  constexpr int kBad = SB_PRIVKEY_ERROR_INVALID_FORMAT;
  auto root = ParseSingle(der, kBad);
  // PrivateKeyInfo ::= SEQUENCE { version, privateKeyAlgorithm, privateKey OCTET STRING, [0] attributes OPTIONAL,
  //                               [1] publicKey OPTIONAL (version 1 only) }
  const TElASN1ConstrainedTag& seq = Sequence(root->GetField(0), kBad);
  if (seq.Count() < 3 || seq.Count() > 5) Fail(kBad);
  // Versions 0 and 1 are accepted. The optional attributes and public key are counted but not
  // examined.
  if (SmallInteger(seq.GetField(0), kBad) > 1) Fail(kBad);
  TAlgorithm alg = ReadAlgorithm(seq.GetField(1), kBad);
  TElPrivateKeyInfo info;
  info.algorithm = alg.oid;
  // Algorithm, parameters and key octets are copied out, so the result does not depend on the
  // tree, which goes when this function returns.
  info.parameters = ElementBytes(alg.parameters);
  info.privateKey = Primitive(seq.GetField(2), asn1tag::OctetString, kBad);
  return info;
}

// ECPrivateKey (RFC 5915): SEQUENCE { 1, privateKey OCTET STRING, [0] namedCurve OPTIONAL, [1] publicKey
// BIT STRING OPTIONAL }. The curve comes from the PKCS#8 algorithm parameters when given there, else from [0].
std::unique_ptr<TElECKeyMaterial> ECFromECPrivateKey(const ByteArray& der, const TElECCurveInfo* curve) {
  constexpr int kBad = SB_PRIVKEY_ERROR_INVALID_FORMAT;
  auto root = ParseSingle(der, kBad);
  const TElASN1ConstrainedTag& seq = Sequence(root->GetField(0), kBad);
  if (seq.Count() < 2 || seq.Count() > 4 || SmallInteger(seq.GetField(0), kBad) != 1) Fail(kBad);
  ByteArray d = Primitive(seq.GetField(1), asn1tag::OctetString, kBad);
  TSecretGuard guard({&d});
  ByteArray point;
  // The optional fields are recognised by their context tags, not by position, so a public key
  // without a curve is read correctly.
  for (size_t i = 2; i < seq.Count(); ++i) {
    const TElASN1CustomTag* field = seq.GetField(i);
    if (field->CheckType(0xA0, true) && field->AsConstrained()->Count() == 1) {
      const TElECCurveInfo* named = ECCurveByOID(Primitive(field->AsConstrained()->GetField(0), asn1tag::OID, kBad));
      if (named == nullptr) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM);
      // Curves are compared by address, which relies on ECCurveByOID returning the same entry for
      // the same curve. A key that names one curve outside and another inside is refused.
      if (curve != nullptr && curve != named) Fail(kBad);
      curve = named;
    } else if (field->CheckType(0xA1, true) && field->AsConstrained()->Count() == 1) {
      ByteArray bits = Primitive(field->AsConstrained()->GetField(0), asn1tag::BitString, kBad);
      // The first octet of a BIT STRING counts the unused bits at its end. A point is made of
      // whole octets, so it must be 0 and is dropped: 66 octets of content leave a point of 65.
      if (bits.empty() || bits[0] != 0) Fail(kBad);
      point.assign(bits.begin() + 1, bits.end());
    } else {
      Fail(kBad);
    }
  }
  // Without a curve the private octets cannot be interpreted. This happens when neither the caller
  // nor the [0] field named one.
  if (curve == nullptr) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM);
  auto key = std::make_unique<TElECKeyMaterial>();
  try {
    key->LoadSecret(*curve, d, point);
  } catch (const EElEngineError&) {
    Fail(kBad);
  }
  return key;
}

std::unique_ptr<TElPublicKeyMaterial> ParsePrivateKeyInfo(const ByteArray& der) {
  TElPrivateKeyInfo info = ReadPrivateKeyInfo(der);
  const TOids& o = Oids();
  // The three RSA identifiers share one key structure. Any OAEP or PSS parameters are not looked
  // at, so restrictions stated there have no effect on the loaded key.
  if (info.algorithm == o.rsaEncryption || info.algorithm == o.rsaOAEP || info.algorithm == o.rsaPSS)
    return ParseRSAPrivateKey(info.privateKey);
  if (info.algorithm == o.dsa) return DSAFromPrivateKeyInfo(info);
  if (info.algorithm == o.ecPublicKey) {
    // The parameters are the namedCurve OID (an explicit curve is not taken).
    const TElECCurveInfo* curve = nullptr;
    // Absent parameters leave curve null, and ECFromECPrivateKey then needs the curve inside the
    // key itself. Parameters that are not an OID end as an unsupported algorithm, not as a format
    // error.
    if (!info.parameters.empty()) {
      auto params = ParseSingle(info.parameters, SB_PRIVKEY_ERROR_INVALID_FORMAT);
      curve = ECCurveByOID(Primitive(params->GetField(0), asn1tag::OID, SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM));
      if (curve == nullptr) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM);
    }
    return ECFromECPrivateKey(info.privateKey, curve);
  }
  Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM);
}

std::unique_ptr<TElRSAKeyMaterial> ParseRSAPrivateKey(const ByteArray& der) {
  auto root = ParseSingle(der, SB_PRIVKEY_ERROR_INVALID_FORMAT);
  return RSAFromSequence(Sequence(root->GetField(0), SB_PRIVKEY_ERROR_INVALID_FORMAT));
}

std::unique_ptr<TElDSAKeyMaterial> ParseDSAPrivateKey(const ByteArray& der) {
  auto root = ParseSingle(der, SB_PRIVKEY_ERROR_INVALID_FORMAT);
  return DSAFromSequence(Sequence(root->GetField(0), SB_PRIVKEY_ERROR_INVALID_FORMAT));
}

// Judges by shape alone, without checking the algorithm or trying a password. A PrivateKeyInfo has
// at least three fields, so it cannot be taken for this two-field form. Malformed, empty or
// oversized input gives false instead of an exception.
bool IsEncryptedPrivateKeyInfo(const ByteArray& der) {
  try {
    auto root = ParseSingle(der, SB_PRIVKEY_ERROR_INVALID_FORMAT);
    const TElASN1ConstrainedTag& seq = Sequence(root->GetField(0), SB_PRIVKEY_ERROR_INVALID_FORMAT);
    return seq.Count() == 2 && seq.GetField(0)->CheckType(asn1tag::Sequence, true) &&
           seq.GetField(1)->CheckType(asn1tag::OctetString, false);
  } catch (const EElPrivateKeyError&) {
    return false;
  }
}

ByteArray DecryptPrivateKeyInfo(const ByteArray& der, const UString& password) {
  constexpr int kBad = SB_PRIVKEY_ERROR_INVALID_FORMAT;
  auto root = ParseSingle(der, kBad);
  // EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm AlgorithmIdentifier, encryptedData OCTET STRING }
  const TElASN1ConstrainedTag& seq = Sequence(root->GetField(0), kBad);
  if (seq.Count() != 2) Fail(kBad);
  TAlgorithm alg = ReadAlgorithm(seq.GetField(0), kBad);
  ByteArray data = Primitive(seq.GetField(1), asn1tag::OctetString, kBad);

  // Each way of using the password gives one candidate plaintext; the first that is a PrivateKeyInfo wins.
  auto accept = [](ByteArray& plain) {
    try {
      // Called for its checks, with the result discarded. A rejected candidate is wiped before the
      // next one is tried.
      ReadPrivateKeyInfo(plain);
      return true;
    } catch (const EElPrivateKeyError&) {
      SecureZero(plain);
      return false;
    }
  };

  const TOids& o = Oids();
  if (alg.oid == o.pbes2 || IsPBES1(alg.oid)) {
    // PBES1 and PBES2 take the password as UTF-8 and have one candidate, whereas the PKCS#12
    // schemes below use two-octet characters and may have two.
    ByteArray pass = Utf8Password(password);
    TSecretGuard guard({&pass});
    ByteArray plain = alg.oid == o.pbes2 ? DecryptPBES2(alg.parameters, pass, data)
                                         : DecryptPBES1(alg.oid, alg.parameters, pass, data);
    if (accept(plain)) return plain;
    Fail(SB_PRIVKEY_ERROR_INVALID_PASSWORD);
  }
  if (IsPKCS12PBEAlgorithm(alg.oid)) {
    TElPBEParameters params = ReadPBEParameters(ElementBytes(alg.parameters));
    std::vector<ByteArray> blocks{PKCS12PasswordBlock(password)};
    // An empty password has two encodings in the wild: the two zero octets, or no password block at all.
    if (password.empty()) blocks.emplace_back();
    // Taken after the list is complete, since adding an element could move the first one and leave
    // the guard's pointer dangling. The possible second block is empty and needs no wiping.
    TSecretGuard guard({&blocks[0]});
    for (const ByteArray& block : blocks) {
      ByteArray plain;
      try {
        plain = PKCS12PBEDecrypt(alg.oid, params, block, data);
      } catch (const EElPrivateKeyError& e) {
        // A wrong password moves on to the next block. Other errors, such as a ciphertext of the
        // wrong length, do not depend on the password encoding and end the attempt at once.
        if (e.ErrorCode() != SB_PRIVKEY_ERROR_INVALID_PASSWORD) throw;
        continue;
      }
      if (accept(plain)) return plain;
    }
    Fail(SB_PRIVKEY_ERROR_INVALID_PASSWORD);
  }
  Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION);
}

std::unique_ptr<TElPublicKeyMaterial> LoadPrivateKey(const ByteArray& der, const UString& password) {
  constexpr int kBad = SB_PRIVKEY_ERROR_INVALID_FORMAT;
  auto root = ParseSingle(der, kBad);
  const TElASN1ConstrainedTag& seq = Sequence(root->GetField(0), kBad);
  const TElASN1CustomTag* first = seq.GetField(0);
  // The count is tested first, so an empty SEQUENCE never reaches the type test on its first
  // field. The password is used in this branch alone and ignored for unencrypted keys.
  if (seq.Count() == 2 && first->CheckType(asn1tag::Sequence, true)) {
    ByteArray plain = DecryptPrivateKeyInfo(der, password);
    TSecretGuard guard({&plain});
    return ParsePrivateKeyInfo(plain);
  }
  // Must come before the tests by count. The second field is an algorithm SEQUENCE in PKCS#8, but
  // an INTEGER in the bare RSA and DSA forms and an OCTET STRING in the bare EC form.
  if (seq.Count() >= 3 && seq.GetField(1)->CheckType(asn1tag::Sequence, true)) return ParsePrivateKeyInfo(der);
  if (seq.Count() == 6) return DSAFromSequence(seq);
  if (seq.Count() >= 9) return RSAFromSequence(seq);
  if (seq.Count() >= 2 && seq.Count() <= 4 && seq.GetField(1)->CheckType(asn1tag::OctetString, false))
    return ECFromECPrivateKey(der, nullptr);  // SEC 1 "EC PRIVATE KEY"
  Fail(kBad);
}

// --- Password-based encryption ---

TElPBEParameters ReadPBEParameters(const ByteArray& parametersDer) {
  // PBES1 and the PKCS#12 schemes share this SEQUENCE of salt and iteration count. A count of zero
  // or above kMaxPBEIterations is refused before any derivation starts.
  constexpr int kBad = SB_PRIVKEY_ERROR_INVALID_PARAMETERS;
  auto root = ParseSingle(parametersDer, kBad);
  const TElASN1ConstrainedTag& seq = Sequence(root->GetField(0), kBad);
  if (seq.Count() != 2) Fail(kBad);
  TElPBEParameters params;
  params.salt = Primitive(seq.GetField(0), asn1tag::OctetString, kBad);
  params.iterations = SmallInteger(seq.GetField(1), kBad);
  if (params.iterations == 0 || params.iterations > kMaxPBEIterations) Fail(kBad);
  return params;
}

bool IsPBES2Algorithm(const ByteArray& oid) { return oid == Oids().pbes2; }

// Uses the password octets as given and returns the plaintext without examining its structure, so
// judging whether it makes sense is left to the caller.
ByteArray PBES2Decrypt(const ByteArray& parametersDer, const ByteArray& password, const ByteArray& data) {
  auto root = ParseSingle(parametersDer, SB_PRIVKEY_ERROR_INVALID_PARAMETERS);
  return DecryptPBES2(root->GetField(0), password, data);
}

// PBKDF2 runs its full iteration count for each block of PRF output, so the cost is iterations
// times blocks. Nothing is derived here, but invalid parameters throw as they would in
// PBES2Decrypt.
uint64_t PBES2Work(const ByteArray& parametersDer) {
  auto root = ParseSingle(parametersDer, SB_PRIVKEY_ERROR_INVALID_PARAMETERS);
  const TPBES2Parameters p = ReadPBES2Parameters(root->GetField(0));
  const int prfBits = TElHashFunction::GetDigestSizeBits(p.prf);
  const size_t prfSize = prfBits > 0 ? static_cast<size_t>(prfBits) / 8 : 0;
  // Key size divided by PRF size, rounded up. A 32-octet key with SHA-1 gives (32 + 20 - 1) / 20 =
  // 2 blocks, so 2048 iterations count as 4096; with SHA-256 it is one block. An unknown digest
  // size counts as one block and avoids dividing by zero.
  const uint64_t blocks = prfSize == 0 ? 1 : (p.cipher->keySize + prfSize - 1) / prfSize;
  return uint64_t{p.iterations} * blocks;
}

bool IsPKCS12PBEAlgorithm(const ByteArray& oid) {
  const ByteArray& arc = Oids().pkcs12PbeArc;
  // The length is compared first, so std::equal never reads past the end of a shorter OID. The
  // last arc is below 128 and fits one octet.
  return oid.size() == arc.size() + 1 && std::equal(arc.begin(), arc.end(), oid.begin()) && oid.back() >= 1 &&
         oid.back() <= 6;
}

ByteArray PKCS12PasswordBlock(const UString& password) {
  ByteArray block;
  // Reserving the exact final size keeps the vector from reallocating, which would leave parts of
  // the password behind in freed memory.
  block.reserve(password.size() * 2 + 2);
  // High octet first, then two zero octets at the end: "ab" becomes 00 61 00 62 00 00, and an
  // empty password just 00 00. A character outside the 16-bit range contributes its two
  // surrogates.
  for (char16_t unit : password) {
    block.push_back(static_cast<uint8_t>(unit >> 8));
    block.push_back(static_cast<uint8_t>(unit & 0xFF));
  }
  block.push_back(0);
  block.push_back(0);
  return block;
}

ByteArray PKCS12PBEDecrypt(const ByteArray& oid, const TElPBEParameters& parameters, const ByteArray& passwordBlock,
                           const ByteArray& data) {
  // This check also makes the default branch of the switch below mean exactly 6.
  if (!IsPKCS12PBEAlgorithm(oid)) Fail(SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION);
  // Checked again although ReadPBEParameters does so, because a caller can fill in the structure
  // itself.
  if (parameters.iterations == 0 || parameters.iterations > kMaxPBEIterations)
    Fail(SB_PRIVKEY_ERROR_INVALID_PARAMETERS);
  // The id separates the outputs drawn from the same password and salt: 1 for the key, 2 for the
  // IV. Each call runs the whole iteration count, so the CBC schemes pay for two derivations.
  auto derive = [&](uint8_t id, size_t size) {
    return Derive(passwordBlock, [&] {
      return PKCS12DeriveKey(SB_ALGORITHM_DGST_SHA1, passwordBlock, parameters.salt, parameters.iterations, id, size);
    });
  };
  ByteArray key, iv;
  TSecretGuard guard({&key});
  switch (oid.back()) {
    case 1:  // pbeWithSHAAnd128BitRC4
    case 2:  // pbeWithSHAAnd40BitRC4
      key = derive(1, oid.back() == 1 ? 16 : 5);
      // RC4 has no padding, so a wrong password yields garbage here rather than an error.
      // DecryptPrivateKeyInfo notices it when the result does not parse.
      return RC4Crypt(key, data);
    case 3:  // pbeWithSHAAnd3-KeyTripleDES-CBC
      key = derive(1, 24);
      iv = derive(2, 8);
      return DecryptWithPassword(TSBSymmetricAlgorithm::TripleDES, key, iv, data);
    case 4: {  // pbeWithSHAAnd2-KeyTripleDES-CBC: K1 K2 K1
      key = derive(1, 16);
      // Sixteen derived octets are widened to the 24 that TripleDES takes, with octets 0 to 7
      // repeated as octets 16 to 23.
      key.resize(24);
      std::copy(key.begin(), key.begin() + 8, key.begin() + 16);
      iv = derive(2, 8);
      return DecryptWithPassword(TSBSymmetricAlgorithm::TripleDES, key, iv, data);
    }
    case 5:  // pbeWithSHAAnd128BitRC2-CBC
      key = derive(1, 16);
      iv = derive(2, 8);
      return DecryptWithPassword(TSBSymmetricAlgorithm::RC2, key, iv, data, 128);
    default:  // 6: pbewithSHAAnd40BitRC2-CBC
      // Five octets are 40 bits, and the same number is passed to RC2 as its effective key length,
      // a setting separate from the size of the key.
      key = derive(1, 5);
      iv = derive(2, 8);
      return DecryptWithPassword(TSBSymmetricAlgorithm::RC2, key, iv, data, 40);
  }
}

}  // namespace zs
