/*
 * Computes digests and HMACs, and makes RSA, DSA and elliptic-curve signatures, through libgcrypt.
 * The Create...Key methods check raw key numbers, build libgcrypt S-expressions from them and keep
 * these in constant shared data, which key objects and signing contexts both point to. Hashing and
 * signing run as init, updates, final: hash updates go straight into a libgcrypt handle, while
 * signing updates only collect bytes and SignFinal does all the cryptographic work. What is
 * collected for a signature is normally a finished digest, since nothing on the signing path
 * hashes a message. A key is accepted only by the provider object that created it, and failures
 * detected here are thrown as EElCryptoProviderError.
 */
#include "crypto/SBCryptoProvBuiltIn.h"

#include <cstring>
#include <string>

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBECCurves.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBGcryptHandles.h"
#include "crypto/SBHMACKeyMaterial.h"

namespace zs {

namespace {

// Being noreturn lets callers use these helpers as the failing branch of a check, with no return
// value to invent afterwards.
[[noreturn]] void Raise(const char16_t* message, int code) { throw EElCryptoProviderError(message, code); }
[[noreturn]] void Unsupported() { Raise(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION); }
[[noreturn]] void BadKey() { Raise(u"Bad key material", SB_CRYPTOPROV_ERROR_BAD_KEY_MATERIAL); }
[[noreturn]] void SigningFailed() { Raise(u"Signing failed", SB_CRYPTOPROV_ERROR_SIGNING_FAILED); }

// --- Hashing ---

class TBuiltInHashContext : public TElCustomCryptoContext {
 public:
  TBuiltInHashContext(const TElCustomCryptoProvider* provider, gcrypt::Md md, int gcryAlgorithm)
      : TElCustomCryptoContext(provider), md_(std::move(md)), gcryAlgorithm_(gcryAlgorithm) {}
  // The handle stays owned by md_; callers borrow it and must not close it.
  gcry_md_hd_t Handle() const { return md_.get(); }
  int GcryAlgorithm() const { return gcryAlgorithm_; }

 private:
  gcrypt::Md md_;
  // This is libgcrypt's own number, not the SB_ constant the caller passed. HashFinal needs it to
  // read the digest and to know its length.
  int gcryAlgorithm_;
};

// The libgcrypt digest behind a digest or HMAC constant, 0 when the provider does not compute it.
int HashBackend(int algorithm, bool& isMac) {
  // isMac is set even when the result is 0. For an HMAC constant the result is the underlying
  // digest, so callers need both values to open the right kind of handle.
  isMac = IsMACAlgorithm(algorithm);
  const int digest = isMac ? GetHashAlgorithmOfMAC(algorithm) : algorithm;
  const int md = GcryptDigestAlgorithm(digest);
  if (md == 0) return 0;
  // The library has to be initialized before it is asked about an algorithm.
  GcryptInitialize();
  // A digest that has a libgcrypt number can still be unavailable in the library at run time, so
  // this asks the library itself.
  return gcry_md_test_algo(md) == 0 ? md : 0;
}

// Contexts arrive as the base type, so a signing context handed to a hash method is caught here
// and raises an error instead of being misread.
TBuiltInHashContext& HashContextOf(TElCustomCryptoContext& context) {
  auto* c = dynamic_cast<TBuiltInHashContext*>(&context);
  if (c == nullptr) Raise(u"Invalid context", SB_CRYPTOPROV_ERROR_INVALID_CONTEXT);
  return *c;
}

// --- RSA keys ---

// The key as libgcrypt holds it. Immutable once made, so copies of a key share it.
struct TRSAKeyData {
  gcrypt::Sexp secretKey;  // (private-key (rsa (n)(e)(d)(p)(q)(u))), libgcrypt's order p < q
  gcrypt::Sexp publicKey;  // (public-key (rsa (n)(e)))
  // Size of the modulus. SignFinal derives the signature length from it: 2048 bits give 256 bytes.
  size_t bits = 0;
};

class TBuiltInRSAKey : public TElCustomCryptoKey {
 public:
  TBuiltInRSAKey(std::shared_ptr<TElCustomCryptoProvider> provider, std::shared_ptr<const TRSAKeyData> data)
      : TElCustomCryptoKey(std::move(provider)), data_(std::move(data)) {}
  int Algorithm() const override { return SB_ALGORITHM_PK_RSA; }
  // Constant because CreateRSAKey builds the private expression before it makes one of these
  // objects.
  bool IsSecret() const override { return true; }
  size_t Bits() const override { return data_->bits; }
  // Gives a new key object for the same provider and the same data block. Nothing is parsed or
  // checked again, which is sound only while TRSAKeyData stays unchanged after creation.
  std::shared_ptr<TElCustomCryptoKey> Clone() const override {
    return std::make_shared<TBuiltInRSAKey>(CryptoProvider(), data_);
  }
  const std::shared_ptr<const TRSAKeyData>& Data() const { return data_; }

 private:
  std::shared_ptr<const TRSAKeyData> data_;
};

// Yields null for a null key, for a key of another class and for a key made by a different
// provider instance, so callers need just one test.
const TBuiltInRSAKey* OwnRSAKey(const TElCustomCryptoProvider* provider, const TElCustomCryptoKey* key) {
  const auto* rsa = dynamic_cast<const TBuiltInRSAKey*>(key);
  return rsa != nullptr && rsa->CryptoProvider().get() == provider ? rsa : nullptr;
}

gcrypt::Mpi MpiOf(const ByteArray& bytes) { return gcrypt::MpiFromBytes(bytes); }

// Declared ahead of its definition because AppendDERInteger, which comes first, calls it.
void AppendDERLength(ByteArray& out, size_t length);

// --- DSA keys ---

struct TDLKeyData {
  int algorithm = SB_ALGORITHM_PK_DSA;  // or SB_ALGORITHM_PK_EC
  gcrypt::Sexp secretKey;
  gcrypt::Sexp publicKey;
  // CreateECKey stores the size of the group order here as well, so for elliptic-curve keys both
  // sizes are equal.
  size_t bits = 0;       // of p
  // Bounds the size of r and s, and through DSASignatureBound the buffer a caller must supply.
  size_t orderBits = 0;  // of q
};

// Serves DSA and elliptic-curve keys alike; only Algorithm() tells them apart. Code that gets a
// key from OwnDSAKey must therefore also compare the algorithm, as SignInit and
// IsOperationSupported do.
class TBuiltInDSAKey : public TElCustomCryptoKey {
 public:
  TBuiltInDSAKey(std::shared_ptr<TElCustomCryptoProvider> provider, std::shared_ptr<const TDLKeyData> data)
      : TElCustomCryptoKey(std::move(provider)), data_(std::move(data)) {}
  int Algorithm() const override { return data_->algorithm; }
  bool IsSecret() const override { return true; }
  size_t Bits() const override { return data_->bits; }
  std::shared_ptr<TElCustomCryptoKey> Clone() const override {
    return std::make_shared<TBuiltInDSAKey>(CryptoProvider(), data_);
  }
  const std::shared_ptr<const TDLKeyData>& Data() const { return data_; }

 private:
  std::shared_ptr<const TDLKeyData> data_;
};

const TBuiltInDSAKey* OwnDSAKey(const TElCustomCryptoProvider* provider, const TElCustomCryptoKey* key) {
  const auto* dsa = dynamic_cast<const TBuiltInDSAKey*>(key);
  return dsa != nullptr && dsa->CryptoProvider().get() == provider ? dsa : nullptr;
}

class TBuiltInDSASignContext : public TElCustomCryptoContext {
 public:
  TBuiltInDSASignContext(const TElCustomCryptoProvider* provider, std::shared_ptr<const TDLKeyData> key)
      : TElCustomCryptoContext(provider), key(std::move(key)) {}
  // Shared ownership keeps the key numbers alive even if the caller drops the key object between
  // SignInit and SignFinal.
  std::shared_ptr<const TDLKeyData> key;
  int hashAlgorithm = SB_ALGORITHM_UNKNOWN;
  // Bytes gathered by SignUpdate. SignFinalDSA accepts them only if their count equals the digest
  // size of hashAlgorithm.
  ByteArray spool;
};

// --- Signing ---

enum class TScheme { PKCS1, SSL3, PSS };

class TBuiltInSignContext : public TElCustomCryptoContext {
 public:
  TBuiltInSignContext(const TElCustomCryptoProvider* provider, std::shared_ptr<const TRSAKeyData> key)
      : TElCustomCryptoContext(provider), key(std::move(key)) {}
  ~TBuiltInSignContext() override { SecureZero(spool); }

  std::shared_ptr<const TRSAKeyData> key;
  TScheme scheme = TScheme::PKCS1;
  // Matters for PKCS1 only. When false, the collected bytes are padded and signed as they are,
  // without a DigestInfo around them.
  bool usePrefix = true;
  ByteArray hashOID;  // the identifier written into the DigestInfo; empty: none known
  int hashAlgorithm = SB_ALGORITHM_UNKNOWN;
  // In bytes, and set and read for PSS only.
  uint32_t saltSize = 0;
  ByteArray spool;
};

// Writes an unsigned big-endian number as a DER INTEGER in its shortest form. For example 00 00 7F
// becomes 02 01 7F, 80 becomes 02 02 00 80, and an empty value becomes 02 01 00.
void AppendDERInteger(ByteArray& out, ByteArray value) {
  // The loop stops one octet before the end, so a value made up of zeros keeps a single zero
  // octet.
  size_t skip = 0;
  while (skip + 1 < value.size() && value[skip] == 0) ++skip;
  value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(skip));
  if (value.empty()) value.push_back(0);
  // DER integers are signed: with the top bit set the number would read as negative, so a zero
  // octet goes in front.
  if (value[0] & 0x80) value.insert(value.begin(), 0);
  out.push_back(0x02);
  AppendDERLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

TBuiltInSignContext& SignContextOf(TElCustomCryptoContext& context) {
  auto* c = dynamic_cast<TBuiltInSignContext*>(&context);
  if (c == nullptr) Raise(u"Invalid context", SB_CRYPTOPROV_ERROR_INVALID_CONTEXT);
  return *c;
}

// Missing parameters and an empty name both mean PKCS1. For an unknown name the result is false
// and scheme is left as it was, so callers must not use it then.
bool ParseScheme(const TElCPParameters* params, TScheme& scheme) {
  const std::string name = params ? params->GetText(SB_CTXPROP_ALGORITHM_SCHEME) : std::string();
  if (name.empty() || name == SB_ALGSCHEME_PKCS1)
    scheme = TScheme::PKCS1;
  else if (name == SB_ALGSCHEME_SSL3)
    scheme = TScheme::SSL3;
  else if (name == SB_ALGSCHEME_PSS)
    scheme = TScheme::PSS;
  else
    return false;
  return true;
}

// A PSS request the provider can serve: MGF1 with the signature's own digest (libgcrypt's PSS knows no other)
// and the trailer field 0xBC (value 1).
bool PSSParametersSupported(const TElCPParameters* params, int hashAlgorithm) {
  if (GcryptDigestAlgorithm(hashAlgorithm) == 0) return false;
  if (params == nullptr) return true;
  const uint32_t trailer = params->GetInteger(SB_CTXPROP_TRAILER_FIELD, 1);
  // Zero is accepted as well as 1; an absent field defaults to 1.
  if (trailer != 1 && trailer != 0) return false;
  const ByteArray* mgf = params->Find(SB_CTXPROP_MGF_ALGORITHM);
  // The property is compared as the identifier of the mask function's digest. Absent or empty
  // counts as agreement, since libgcrypt will use the signature's digest in any case.
  return mgf == nullptr || mgf->empty() || GetHashAlgorithmByOID(*mgf) == hashAlgorithm;
}

int HashAlgorithmOfParams(const TElCPParameters* params) {
  if (params == nullptr) return SB_ALGORITHM_UNKNOWN;
  const ByteArray* oid = params->Find(SB_CTXPROP_HASH_ALGORITHM);
  int alg = oid ? GetHashAlgorithmByOID(*oid) : SB_ALGORITHM_UNKNOWN;
  // The second property is consulted both when the first is absent and when its identifier is not
  // recognised. If neither helps, the result is SB_ALGORITHM_UNKNOWN or whatever the second lookup
  // gave.
  if (alg == SB_ALGORITHM_UNKNOWN) {
    const ByteArray* funcOid = params->Find(SB_CTXPROP_HASH_FUNC_OID);
    if (funcOid) alg = GetHashAlgorithmByOID(*funcOid);
  }
  return alg;
}

// Lengths below 128 take one octet; longer ones take a count octet followed by the length, most
// significant octet first. So 127 becomes 7F, 200 becomes 81 C8 and 300 becomes 82 01 2C.
void AppendDERLength(ByteArray& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t digits[sizeof(size_t)];
  size_t n = 0;
  // Digits are collected from the low end and written out in reverse below, which yields the
  // shortest form with no leading zero octets.
  for (size_t v = length; v != 0; v >>= 8) digits[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out.push_back(digits[--n]);
}

// Adds zero octets on the left, which leaves the big-endian number unchanged: 255 bytes padded to
// 256 gain one 00 in front. A value already long enough is returned as is, never cut.
ByteArray PaddedTo(const ByteArray& value, size_t size) {
  if (value.size() >= size) return value;
  ByteArray out(size - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// The signature integer out of (sig-val (rsa (s %m))).
ByteArray SignatureValue(gcry_sexp_t sig) {
  gcrypt::Sexp s(gcry_sexp_find_token(sig, "s", 0));
  if (!s) SigningFailed();
  // Element 0 of the list is the token "s" itself, so the number is element 1. It is read as
  // unsigned because a set top bit is no sign here.
  gcrypt::Mpi m(gcry_sexp_nth_mpi(s.get(), 1, GCRYMPI_FMT_USG));
  if (!m) SigningFailed();
  return gcrypt::MpiToBytes(m.get());
}

}  // namespace

// hashOID holds only the content octets; tag and length are added here. A 9-byte identifier and a
// 32-byte digest give an inner sequence of 13 octets, an outer one of 49 (30 31 ...), and 51
// octets in all.
ByteArray MakeDigestInfo(const ByteArray& hashOID, const uint8_t* digest, size_t digestSize) {
  // With every digest of the engine all lengths are below 128 and this is the one-octet-length form
  // 30 L1 30 L2 06 Lo OID 05 00 04 Lh DIGEST; longer inputs get proper DER lengths instead of a wrapped octet.
  ByteArray algorithm{0x06};
  AppendDERLength(algorithm, hashOID.size());
  algorithm.insert(algorithm.end(), hashOID.begin(), hashOID.end());
  algorithm.push_back(0x05);
  algorithm.push_back(0x00);
  ByteArray body{0x30};
  AppendDERLength(body, algorithm.size());
  body.insert(body.end(), algorithm.begin(), algorithm.end());
  body.push_back(0x04);
  AppendDERLength(body, digestSize);
  body.insert(body.end(), digest, digest + digestSize);
  ByteArray out{0x30};
  AppendDERLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The static is initialized once, on first use, even with several threads calling. Keys made
// through this instance are not accepted by a provider obtained from Create.
std::shared_ptr<TElBuiltInCryptoProvider> TElBuiltInCryptoProvider::Instance() {
  static const std::shared_ptr<TElBuiltInCryptoProvider> instance = Create();
  return instance;
}

// The local struct gives make_shared a public constructor to call. The provider has to live in a
// shared_ptr because the key-creating methods call shared_from_this.
std::shared_ptr<TElBuiltInCryptoProvider> TElBuiltInCryptoProvider::Create() {
  struct Constructible : TElBuiltInCryptoProvider {};
  return std::make_shared<Constructible>();
}

bool TElBuiltInCryptoProvider::IsOperationSupported(int operation, int algorithm, int mode,
                                                    const TElCustomCryptoKey* key,
                                                    const TElCPParameters* params) const {
  switch (operation) {
    case SB_OPTYPE_HASH: {
      bool isMac = false;
      return HashBackend(algorithm, isMac) != 0;
    }
    case SB_OPTYPE_SIGN:
    case SB_OPTYPE_SIGN_DETACHED: {
      // A null key asks about the algorithm in general. A given key must belong to this provider
      // and be of the requested kind, and the parameters must name a digest libgcrypt has a number
      // for.
      if (algorithm == SB_ALGORITHM_PK_DSA || algorithm == SB_ALGORITHM_PK_EC)
        return (key == nullptr || (OwnDSAKey(this, key) != nullptr && key->Algorithm() == algorithm)) &&
               GcryptDigestAlgorithm(HashAlgorithmOfParams(params)) != 0;
      if (algorithm != SB_ALGORITHM_PK_RSA && algorithm != SB_ALGORITHM_PK_RSAPSS) return false;
      if (key != nullptr && OwnRSAKey(this, key) == nullptr) return false;
      TScheme scheme;
      if (!ParseScheme(params, scheme)) return false;
      return scheme != TScheme::PSS || PSSParametersSupported(params, HashAlgorithmOfParams(params));
    }
    default:
      return false;
  }
}

std::unique_ptr<TElCustomCryptoContext> TElBuiltInCryptoProvider::HashInit(int algorithm, const TElCPParameters*,
                                                                           const TElHMACKeyMaterial* key) {
  bool isMac = false;
  const int md = HashBackend(algorithm, isMac);
  if (md == 0) Raise(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM);
  // HMAC constants require key material; for a plain digest the key argument is ignored.
  if (isMac && key == nullptr) BadKey();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, md, isMac ? GCRY_MD_FLAG_HMAC : 0) != 0) Unsupported();
  // Wrapped before the key is set, so that a failure in the next step still closes the handle.
  gcrypt::Md handle(h);
  // The key has to be in place before the first HashUpdate, because HMAC mixes it in ahead of the
  // data.
  if (isMac && gcry_md_setkey(h, key->Key().data(), key->Key().size()) != 0) BadKey();
  return std::make_unique<TBuiltInHashContext>(this, std::move(handle), md);
}

void TElBuiltInCryptoProvider::HashUpdate(TElCustomCryptoContext& context, const void* data, size_t size) {
  if (size != 0) gcry_md_write(HashContextOf(context).Handle(), data, size);
}

ByteArray TElBuiltInCryptoProvider::HashFinal(TElCustomCryptoContext& context) {
  TBuiltInHashContext& c = HashContextOf(context);
  const uint8_t* digest = gcry_md_read(c.Handle(), c.GcryAlgorithm());
  // gcry_md_read finishes the computation and returns a pointer into the handle's own memory, so
  // the bytes must be copied out before the reset below. After that the context is ready for
  // another message.
  ByteArray out(digest, digest + gcry_md_get_algo_dlen(c.GcryAlgorithm()));
  gcry_md_reset(c.Handle());  // an HMAC handle keeps its key across the reset
  return out;
}

// Duplicates a running hash, including data already fed in and any HMAC key, after which the two
// contexts proceed independently. Signing contexts cannot be cloned and raise an error.
std::unique_ptr<TElCustomCryptoContext> TElBuiltInCryptoProvider::CloneContext(
    const TElCustomCryptoContext& context) const {
  const auto* c = dynamic_cast<const TBuiltInHashContext*>(&context);
  if (c == nullptr) Raise(u"Invalid context", SB_CRYPTOPROV_ERROR_INVALID_CONTEXT);
  gcry_md_hd_t copy = nullptr;
  if (gcry_md_copy(&copy, c->Handle()) != 0) Unsupported();
  return std::make_unique<TBuiltInHashContext>(this, gcrypt::Md(copy), c->GcryAlgorithm());
}

namespace {

// DER SEQUENCE { r, s } with room for both integers and their sign octets.
size_t DSASignatureBound(size_t orderBits) { return 2 * ((orderBits + 7) / 8 + 4) + 4; }

// Produces the DER signature for DSA and elliptic-curve keys. On input size is the room in buffer;
// on success it becomes the number of octets written.
void SignFinalDSA(TBuiltInDSASignContext& c, uint8_t* buffer, size_t& size) {
  // For a 256-bit order the bound is 2 * (32 + 4) + 4 = 76, while the largest real signature takes
  // 72.
  const size_t bound = DSASignatureBound(c.key->orderBits);
  // A size query changes nothing in the context, so the caller can allocate and then call again.
  if (buffer == nullptr) {
    size = bound;
    return;
  }
  // The test uses the bound because the exact length is known only after signing. With a 256-bit
  // order a 72-byte buffer is refused even though the result would fit.
  if (size < bound) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  const int md = GcryptDigestAlgorithm(c.hashAlgorithm);
  // The input must be exactly one digest of the named algorithm, such as 32 bytes for SHA-256; a
  // whole message of another length fails here.
  if (md == 0 || c.spool.size() != gcry_md_get_algo_dlen(md)) SigningFailed();
  // RFC 6979: the nonce comes from the key and the digest, so no weak random source can ever reveal the key.
  gcry_sexp_t rawData = nullptr;
  if (gcry_sexp_build(&rawData, nullptr, "(data (flags rfc6979) (hash %s %b))", gcry_md_algo_name(md),
                      static_cast<int>(c.spool.size()), c.spool.data()) != 0)
    SigningFailed();
  gcrypt::Sexp dataSexp(rawData);
  gcry_sexp_t rawSig = nullptr;
  if (gcry_pk_sign(&rawSig, dataSexp.get(), c.key->secretKey.get()) != 0) SigningFailed();
  gcrypt::Sexp sig(rawSig);
  // The check with the public half runs for every signature of this kind, whatever the provider's
  // auto-verify setting, so a miscalculated one is never handed out.
  if (gcry_pk_verify(sig.get(), dataSexp.get(), c.key->publicKey.get()) != 0) SigningFailed();
  ByteArray body;
  // r must come before s, as the DER sequence has no labels to tell them apart.
  for (const char* token : {"r", "s"}) {
    gcrypt::Sexp part(gcry_sexp_find_token(sig.get(), token, 0));
    if (!part) SigningFailed();
    gcrypt::Mpi m(gcry_sexp_nth_mpi(part.get(), 1, GCRYMPI_FMT_USG));
    if (!m) SigningFailed();
    AppendDERInteger(body, gcrypt::MpiToBytes(m.get()));
  }
  ByteArray out{0x30};
  AppendDERLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  if (out.size() > size) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, out.data(), out.size());
  // The length varies with the leading bits of r and s, so callers must use this value and not the
  // one from the size query.
  size = out.size();
}

}  // namespace

// point is both input and output: left empty it is filled in from d, otherwise it must match the
// point derived from d.
std::shared_ptr<TElCustomCryptoKey> TElBuiltInCryptoProvider::CreateECKey(const TElECCurveInfo& curve,
                                                                          const ByteArray& d, ByteArray& point) {
  GcryptInitialize();
  gcrypt::Mpi md = MpiOf(d);
  // The point of d, computed by libgcrypt: a given point must equal it (a key file whose halves do not belong
  // together must not sign).
  gcry_sexp_t raw = nullptr;
  // This temporary key leaves out q, so that the point read back below comes from d and not from
  // the caller.
  if (gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve %s) (d %m)))", curve.gcryptName, md.get()) != 0)
    BadKey();
  gcrypt::Sexp bare(raw);
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, bare.get(), nullptr) != 0) BadKey();
  // Releases the context on each way out, including the BadKey exceptions below.
  struct CtxRelease {
    gcry_ctx_t c;
    ~CtxRelease() { gcry_ctx_release(c); }
  } release{ctx};
  // The last argument asks for a copy, which the wrapper can own independently of the context.
  gcrypt::Mpi q(gcry_mpi_ec_get_mpi("q", ctx, 1));
  if (!q) BadKey();
  unsigned int nbits = 0;
  const auto* qbytes = static_cast<const uint8_t*>(gcry_mpi_get_opaque(q.get(), &nbits));
  ByteArray computed;
  if (qbytes != nullptr && gcry_mpi_get_flag(q.get(), GCRYMPI_FLAG_OPAQUE))
    computed.assign(qbytes, qbytes + (nbits + 7) / 8);
  else
    computed = gcrypt::MpiToBytes(q.get());
  // Only the uncompressed form passes: 04 followed by two coordinates of full field width, which
  // is 65 octets for a 32-byte field.
  if (computed.empty() || computed[0] != 0x04 || computed.size() != 1 + 2 * curve.fieldBytes) BadKey();
  if (!point.empty() && point != computed) BadKey();
  point = computed;

  auto data = std::make_shared<TDLKeyData>();
  data->algorithm = SB_ALGORITHM_PK_EC;
  data->bits = curve.orderBits;
  data->orderBits = curve.orderBits;
  gcry_sexp_t sk = nullptr, pk = nullptr;
  if (gcry_sexp_build(&sk, nullptr, "(private-key (ecc (curve %s) (q %b) (d %m)))", curve.gcryptName,
                      static_cast<int>(point.size()), point.data(), md.get()) != 0)
    BadKey();
  // Ownership moves to data before the key test, so that a rejected key is still freed.
  data->secretKey.reset(sk);
  if (gcry_pk_testkey(sk) != 0) BadKey();
  if (gcry_sexp_build(&pk, nullptr, "(public-key (ecc (curve %s) (q %b)))", curve.gcryptName,
                      static_cast<int>(point.size()), point.data()) != 0)
    BadKey();
  data->publicKey.reset(pk);
  return std::make_shared<TBuiltInDSAKey>(shared_from_this(), std::move(data));
}

// The numbers' consistency is left to gcry_pk_testkey, unlike CreateRSAKey, which adds arithmetic
// checks of its own.
std::shared_ptr<TElCustomCryptoKey> TElBuiltInCryptoProvider::CreateDSAKey(const ByteArray& p, const ByteArray& q,
                                                                           const ByteArray& g, const ByteArray& y,
                                                                           const ByteArray& x) {
  GcryptInitialize();
  gcrypt::Mpi mp = MpiOf(p), mq = MpiOf(q), mg = MpiOf(g), my = MpiOf(y), mx = MpiOf(x);
  auto data = std::make_shared<TDLKeyData>();
  data->bits = gcry_mpi_get_nbits(mp.get());
  data->orderBits = gcry_mpi_get_nbits(mq.get());
  gcry_sexp_t sk = nullptr, pk = nullptr;
  if (gcry_sexp_build(&sk, nullptr, "(private-key (dsa (p %m) (q %m) (g %m) (y %m) (x %m)))", mp.get(), mq.get(),
                      mg.get(), my.get(), mx.get()) != 0)
    BadKey();
  data->secretKey.reset(sk);
  if (gcry_pk_testkey(sk) != 0) BadKey();
  if (gcry_sexp_build(&pk, nullptr, "(public-key (dsa (p %m) (q %m) (g %m) (y %m)))", mp.get(), mq.get(), mg.get(),
                      my.get()) != 0)
    BadKey();
  data->publicKey.reset(pk);
  return std::make_shared<TBuiltInDSAKey>(shared_from_this(), std::move(data));
}

std::shared_ptr<TElCustomCryptoKey> TElBuiltInCryptoProvider::CreateRSAKey(const TElRSAPrivateComponents& c) {
  GcryptInitialize();
  gcrypt::Mpi n = MpiOf(c.modulus), e = MpiOf(c.publicExponent), d = MpiOf(c.privateExponent);
  gcrypt::Mpi p = MpiOf(c.prime1), q = MpiOf(c.prime2);
  // Counted from the value and not from the byte array, so leading zero octets in the input do not
  // enlarge the key.
  const unsigned bits = gcry_mpi_get_nbits(n.get());
  if (bits < kMinRSAKeyBits || bits > kMaxRSAKeyBits) BadKey();
  // Requires e odd, at least 3 and no longer than n, d between 1 and n, and both primes above 2.
  // The last condition also keeps p - 1 and q - 1 usable as moduli in the loop below.
  if (gcry_mpi_cmp_ui(e.get(), 3) < 0 || !gcry_mpi_test_bit(e.get(), 0) ||
      gcry_mpi_get_nbits(e.get()) > bits || gcry_mpi_cmp_ui(d.get(), 1) <= 0 || gcry_mpi_cmp(d.get(), n.get()) >= 0 ||
      gcry_mpi_cmp_ui(p.get(), 2) <= 0 || gcry_mpi_cmp_ui(q.get(), 2) <= 0)
    BadKey();

  // n = p q, and e d = 1 modulo p - 1 and modulo q - 1 (so that the CRT exponents libgcrypt derives from d are
  // the right ones). libgcrypt's own key test checks n = p q only.
  gcrypt::Mpi t(gcry_mpi_new(0));
  gcry_mpi_mul(t.get(), p.get(), q.get());
  if (gcry_mpi_cmp(t.get(), n.get()) != 0) BadKey();
  for (gcry_mpi_t prime : {p.get(), q.get()}) {
    gcrypt::Mpi pm1(gcry_mpi_new(0));
    gcry_mpi_sub_ui(pm1.get(), prime, 1);
    // With toy numbers p = 11, q = 3, e = 3 and d = 7 the product is 21, which leaves 1 modulo 10
    // and modulo 2, so such a pair passes.
    gcry_mpi_mulm(t.get(), e.get(), d.get(), pm1.get());
    if (gcry_mpi_cmp_ui(t.get(), 1) != 0) BadKey();
  }
  // libgcrypt wants p < q and u = p^-1 mod q; PKCS#1 files usually have p > q and carry q^-1 mod p. The
  // coefficient is recomputed rather than trusted.
  if (gcry_mpi_cmp(p.get(), q.get()) > 0) std::swap(p, q);
  // Must follow the swap, since u depends on which prime is called p. With 3 and 11 in that order
  // u is 4, as 3 * 4 = 12 leaves 1 modulo 11.
  gcrypt::Mpi u(gcry_mpi_new(0));
  // gcry_mpi_invm returns 0 when there is no inverse, as with two equal primes.
  if (!gcry_mpi_invm(u.get(), p.get(), q.get())) BadKey();

  auto data = std::make_shared<TRSAKeyData>();
  data->bits = bits;
  gcry_sexp_t sk = nullptr, pk = nullptr;
  if (gcry_sexp_build(&sk, nullptr, "(private-key (rsa (n %m) (e %m) (d %m) (p %m) (q %m) (u %m)))", n.get(),
                      e.get(), d.get(), p.get(), q.get(), u.get()) != 0)
    BadKey();
  data->secretKey.reset(sk);
  if (gcry_pk_testkey(sk) != 0) BadKey();
  if (gcry_sexp_build(&pk, nullptr, "(public-key (rsa (n %m) (e %m)))", n.get(), e.get()) != 0) BadKey();
  data->publicKey.reset(pk);
  return std::make_shared<TBuiltInRSAKey>(shared_from_this(), std::move(data));
}

std::unique_ptr<TElCustomCryptoContext> TElBuiltInCryptoProvider::SignInit(int algorithm,
                                                                           const TElCustomCryptoKey& key,
                                                                           const TElCPParameters* params,
                                                                           bool detached) {
  // The signature is always returned on its own; requests to embed the signed data are refused
  // before anything else is looked at.
  if (!detached) Raise(u"Feature not available", SB_CRYPTOPROV_ERROR_FEATURE_NOT_AVAILABLE);
  if (algorithm == SB_ALGORITHM_PK_DSA || algorithm == SB_ALGORITHM_PK_EC) {
    const TBuiltInDSAKey* dsa = OwnDSAKey(this, &key);
    // DSA and elliptic-curve keys share one class, so the algorithm comparison stops one from
    // being used as the other.
    if (dsa == nullptr || dsa->Algorithm() != algorithm) Unsupported();
    auto context = std::make_unique<TBuiltInDSASignContext>(this, dsa->Data());
    context->hashAlgorithm = HashAlgorithmOfParams(params);
    if (GcryptDigestAlgorithm(context->hashAlgorithm) == 0) Unsupported();
    return context;
  }
  if (algorithm != SB_ALGORITHM_PK_RSA && algorithm != SB_ALGORITHM_PK_RSAPSS) Unsupported();
  const TBuiltInRSAKey* rsa = OwnRSAKey(this, &key);
  if (rsa == nullptr) Unsupported();
  if (!rsa->IsSecret()) Raise(u"Secret key not found", SB_CRYPTOPROV_ERROR_NO_SECRET_KEY);

  auto context = std::make_unique<TBuiltInSignContext>(this, rsa->Data());
  if (!ParseScheme(params, context->scheme)) Unsupported();
  context->hashAlgorithm = HashAlgorithmOfParams(params);
  if (params != nullptr) {
    context->usePrefix = params->GetBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, true);
    // The identifier written into the DigestInfo: the caller's own, else that of the hash algorithm.
    const ByteArray* funcOid = params->Find(SB_CTXPROP_HASH_FUNC_OID);
    // The preference here is the reverse of HashAlgorithmOfParams, so with both properties present
    // hashOID and hashAlgorithm may name different digests. PKCS1 works from hashOID, PSS from
    // hashAlgorithm.
    const ByteArray* algOid = params->Find(SB_CTXPROP_HASH_ALGORITHM);
    if (funcOid != nullptr && !funcOid->empty())
      context->hashOID = *funcOid;
    else if (algOid != nullptr)
      context->hashOID = *algOid;
  }
  if (context->scheme == TScheme::PSS) {
    if (!PSSParametersSupported(params, context->hashAlgorithm)) Unsupported();
    const uint32_t digestSize = gcry_md_get_algo_dlen(GcryptDigestAlgorithm(context->hashAlgorithm));
    // Without an explicit size the salt is as long as the digest, for example 32 bytes with
    // SHA-256.
    context->saltSize = params ? params->GetInteger(SB_CTXPROP_SALT_SIZE, digestSize) : digestSize;
  }
  return context;
}

// Only appends to the spool; length and content are judged in SignFinal. A context that is neither
// kind of signing context raises an error in SignContextOf.
void TElBuiltInCryptoProvider::SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) {
  if (auto* dsa = dynamic_cast<TBuiltInDSASignContext*>(&context)) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (size != 0) dsa->spool.insert(dsa->spool.end(), p, p + size);
    return;
  }
  TBuiltInSignContext& c = SignContextOf(context);
  const auto* p = static_cast<const uint8_t*>(data);
  if (size != 0) c.spool.insert(c.spool.end(), p, p + size);
}

void TElBuiltInCryptoProvider::SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) {
  if (auto* dsa = dynamic_cast<TBuiltInDSASignContext*>(&context)) {
    SignFinalDSA(*dsa, buffer, size);
    return;
  }
  TBuiltInSignContext& c = SignContextOf(context);
  // Modulus length in bytes, rounded up: 2048 bits give 256 and 2049 give 257. It is the size
  // reported to a query and the least buffer accepted.
  const size_t k = (c.key->bits + 7) / 8;
  if (buffer == nullptr) {
    size = k;
    return;
  }
  if (size < k) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);

  // A digest of a known algorithm must have that algorithm's size, or the signature would be over something
  // other than what the caller names.
  int named = SB_ALGORITHM_UNKNOWN;
  if (c.scheme == TScheme::PSS)
    named = c.hashAlgorithm;
  else if (c.scheme == TScheme::PKCS1 && c.usePrefix && !c.hashOID.empty())
    named = GetHashAlgorithmByOID(c.hashOID);
  const int namedMd = GcryptDigestAlgorithm(named);
  // SSL3 and prefixless input leave named unknown, so their length is not tied to a digest. The
  // same holds for an identifier with no libgcrypt digest behind it, which is still written into
  // the DigestInfo.
  if (namedMd != 0 && c.spool.size() != gcry_md_get_algo_dlen(namedMd)) SigningFailed();

  gcry_sexp_t rawData = nullptr;
  if (c.scheme == TScheme::PSS) {
    // namedMd is not 0 here, because SignInit refuses PSS without a digest that libgcrypt has a
    // number for.
    const std::string hashName = gcry_md_algo_name(namedMd);
    if (gcry_sexp_build(&rawData, nullptr, "(data (flags pss) (hash %s %b) (salt-length %u))", hashName.c_str(),
                        static_cast<int>(c.spool.size()), c.spool.data(), static_cast<unsigned>(c.saltSize)) != 0)
      SigningFailed();
  } else {
    // EMSA-PKCS1-v1_5 (RFC 8017 section 9.2): 00 01 FF..FF 00 T, T the DigestInfo (or the bare input without an
    // algorithm prefix, as SSL3 and callers that wrap the digest themselves want).
    ByteArray t = (c.scheme == TScheme::PKCS1 && c.usePrefix && !c.hashOID.empty())
                      ? MakeDigestInfo(c.hashOID, c.spool.data(), c.spool.size())
                      : c.spool;
    // The 11 octets are 00 01, at least eight FF and the 00 separator.
    if (t.size() + 11 > k) SigningFailed();  // "intended encoded message length too short"
    ByteArray em(k, 0xFF);
    em[0] = 0x00;
    em[1] = 0x01;
    // For a 256-byte modulus and a 51-byte T the separator lands at index 204, leaving 202 octets
    // of FF before it and T filling 205 to 255.
    em[k - t.size() - 1] = 0x00;
    std::memcpy(em.data() + (k - t.size()), t.data(), t.size());
    // The raw flag makes libgcrypt take the block as a plain number; its own padding must not be
    // added on top of the one built here.
    const gcry_error_t err = gcry_sexp_build(&rawData, nullptr, "(data (flags raw) (value %b))",
                                             static_cast<int>(em.size()), em.data());
    // Comes before the error test so that the block is wiped on failure too.
    SecureZero(em);
    if (err != 0) SigningFailed();
  }
  gcrypt::Sexp dataSexp(rawData);

  // libgcrypt blinds the private-key operation unless asked not to, which this provider never does.
  gcry_sexp_t rawSig = nullptr;
  if (gcry_pk_sign(&rawSig, dataSexp.get(), c.key->secretKey.get()) != 0) SigningFailed();
  gcrypt::Sexp sig(rawSig);
  // Here verification depends on the provider's setting, whereas SignFinalDSA does it
  // unconditionally. It checks against the same expression that was signed.
  if (AutoVerifyCreatedSignatures() && gcry_pk_verify(sig.get(), dataSexp.get(), c.key->publicKey.get()) != 0)
    SigningFailed();

  ByteArray value = SignatureValue(sig.get());
  // A signature integer may need fewer octets than the modulus. With the setting on it is
  // zero-filled to k; otherwise the shorter form is returned and size tells its length.
  if (AlignEncryptedDataToKeyLength()) value = PaddedTo(value, k);
  if (value.size() > size) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, value.data(), value.size());
  size = value.size();
}

}  // namespace zs
