/*
 * Signs with private keys that belong to NSS certificates, by collecting the caller's digest in
 * memory and handing it to the certificate object in one call. A signature takes SignInit, then
 * SignUpdate, then SignFinal; the context that SignInit returns carries the key, the algorithm
 * choices and the collected input from one step to the next. SignFinal builds the RSA input itself
 * and leaves EC keys to SignEcdsa. When the certificate object reports an error, both go through
 * Failed, which keeps the reason in the provider for LastSigningError and throws.
 */
#include "platform/posix/SBCryptoProvNSS.h"

#include <cstring>
#include <string>

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBCryptoProvManager.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHashFunction.h"

namespace zs {

namespace {

constexpr size_t kMaxSignInput = 1024;  // a DigestInfo of the longest digest is under 100 octets

class TElNSSCryptoContext : public TElCustomCryptoContext {
 public:
  TElNSSCryptoContext(const TElCustomCryptoProvider* provider, std::shared_ptr<const TElNSSCryptoKey> key)
      : TElCustomCryptoContext(provider), key(std::move(key)) {}
  // A shared reference, so the key and its certificate live until the signature is done, even if
  // the caller drops its own key first.
  std::shared_ptr<const TElNSSCryptoKey> key;
  int algorithm = SB_ALGORITHM_PK_RSA;
  // Stays in force when the parameters name no hash. An EC caller with a 32-octet SHA-256 digest
  // must therefore name it, or the length check in SignEcdsa refuses the input.
  int hashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  bool useAlgorithmPrefix = true;
  ByteArray spool;
};

// The digests the system providers sign (the same table as the Windows provider's).
bool SignableHash(int algorithm) {
  // Consulted for RSA only; SignEcdsa decides by digest length instead.
  switch (algorithm) {
    case SB_ALGORITHM_DGST_SHA1:
    case SB_ALGORITHM_DGST_MD5:
    case SB_ALGORITHM_DGST_MD2:
    case SB_ALGORITHM_DGST_SHA256:
    case SB_ALGORITHM_DGST_SHA384:
    case SB_ALGORITHM_DGST_SHA512:
    case SB_ALGORITHM_DGST_SSL3:
      return true;
    default:
      return false;
  }
}

bool SignableAlgorithm(int algorithm) { return algorithm == SB_ALGORITHM_PK_RSA || algorithm == SB_ALGORITHM_PK_EC; }

[[noreturn]] void Raise(const char16_t* text, int code) { throw EElNSSCryptoProviderError(text, code); }

// The provider's constructor is protected, which std::make_shared cannot call; this derived type
// has a public one.
struct ProviderFactory : TElNSSCryptoProvider {};

}  // namespace

TElNSSCryptoKey::TElNSSCryptoKey(std::shared_ptr<TElNSSCryptoProvider> provider,
                                 std::shared_ptr<const platform::NssStoreCertificate> certificate)
    : TElCustomCryptoKey(std::move(provider)), certificate_(std::move(certificate)) {}

int TElNSSCryptoKey::Algorithm() const { return certificate_->KeyAlgorithm(); }
bool TElNSSCryptoKey::IsSecret() const { return certificate_->HasPrivateKey(); }
size_t TElNSSCryptoKey::Bits() const { return certificate_->KeyBits(); }

std::shared_ptr<TElCustomCryptoKey> TElNSSCryptoKey::Clone() const {
  // The cast holds because the constructor accepts no other provider type. The copy shares the
  // certificate, so no key material is duplicated.
  return std::make_shared<TElNSSCryptoKey>(std::static_pointer_cast<TElNSSCryptoProvider>(CryptoProvider()),
                                           certificate_);
}

std::shared_ptr<TElNSSCryptoProvider> TElNSSCryptoProvider::Create() { return std::make_shared<ProviderFactory>(); }

std::shared_ptr<TElNSSCryptoProvider> TElNSSCryptoProvider::Instance() {
  // A function-local static is initialised once even when threads race here, so the provider is
  // registered once. If registration throws, the next call tries again.
  static const std::shared_ptr<TElNSSCryptoProvider> instance = [] {
    auto provider = Create();
    DefaultCryptoProviderManager()->RegisterCryptoProvider(provider);  // after the built-in one
    return provider;
  }();
  return instance;
}

UString TElNSSCryptoProvider::LastSigningError() const {
  // Returns a copy made under the lock. The text belongs to the provider, not to a context, so
  // signatures running in parallel on one provider overwrite each other's reason.
  std::lock_guard guard(lock_);
  return lastSigningError_;
}

bool TElNSSCryptoProvider::IsOperationSupported(int operation, int algorithm, int, const TElCustomCryptoKey* key,
                                                const TElCPParameters*) const {
  if (operation != SB_OPTYPE_SIGN_DETACHED && operation != SB_OPTYPE_SIGN) return false;
  if (!SignableAlgorithm(algorithm)) return false;
  // Without a key the question is about the algorithm alone.
  if (key == nullptr) return true;
  const auto* own = dynamic_cast<const TElNSSCryptoKey*>(key);
  // The provider is compared by identity: a key made for another instance from Create() is
  // refused, and so is an RSA key asked about EC.
  return own != nullptr && own->CryptoProvider().get() == this && own->Algorithm() == algorithm;
}

std::unique_ptr<TElCustomCryptoContext> TElNSSCryptoProvider::SignInit(int algorithm, const TElCustomCryptoKey& key,
                                                                       const TElCPParameters* params, bool detached) {
  if (!detached) Raise(u"Feature not available", SB_CRYPTOPROV_ERROR_FEATURE_NOT_AVAILABLE);
  const auto* own = dynamic_cast<const TElNSSCryptoKey*>(&key);
  if (own == nullptr || own->CryptoProvider().get() != this || !SignableAlgorithm(algorithm) ||
      own->Algorithm() != algorithm)
    Raise(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
  // The context gets its own clone because `key` is only a reference that the caller may end after
  // this call.
  auto context =
      std::make_unique<TElNSSCryptoContext>(this, std::static_pointer_cast<const TElNSSCryptoKey>(own->Clone()));
  context->algorithm = algorithm;
  if (params) {
    context->useAlgorithmPrefix = params->GetBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, true);
    const ByteArray* hash = params->Find(SB_CTXPROP_HASH_ALGORITHM);
    // The hash algorithm parameter wins; the hash function OID counts only when the first is
    // missing or empty.
    if (!hash || hash->empty()) hash = params->Find(SB_CTXPROP_HASH_FUNC_OID);
    if (hash && !hash->empty()) context->hashAlgorithm = GetHashAlgorithmByOID(*hash);
    const std::string scheme = params->GetText(SB_CTXPROP_ALGORITHM_SCHEME);
    // The RSA path produces PKCS#1 v1.5 signatures only, so another scheme is refused here rather
    // than silently replaced.
    if (scheme == SB_ALGSCHEME_PSS || scheme == SB_ALGSCHEME_OAEP)
      Raise(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
  }
  return context;
}

void TElNSSCryptoProvider::SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) {
  auto* ctx = dynamic_cast<TElNSSCryptoContext*>(&context);
  if (ctx == nullptr || context.Provider() != this) Raise(u"Invalid context", SB_CRYPTOPROV_ERROR_INVALID_CONTEXT);
  if (size == 0) return;
  // Checked before anything is appended, so a refused call leaves the spool as it was: with 1000
  // octets held, 24 more fit and 25 raise.
  if (ctx->spool.size() + size > kMaxSignInput)
    Raise(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
  const auto* p = static_cast<const uint8_t*>(data);
  ctx->spool.insert(ctx->spool.end(), p, p + size);
}

void TElNSSCryptoProvider::SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) {
  auto* ctx = dynamic_cast<TElNSSCryptoContext*>(&context);
  if (ctx == nullptr || context.Provider() != this) Raise(u"Invalid context", SB_CRYPTOPROV_ERROR_INVALID_CONTEXT);
  // A size query signs nothing and keeps the spool, so the caller can allocate and call again with
  // the same context.
  if (buffer == nullptr) {
    size = kSignatureBufferSize;
    return;
  }
  // The full 16384 octets are required even though a 2048-bit RSA signature fills 256; a short
  // buffer is thus refused before the token is used.
  if (size < kSignatureBufferSize) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  {
    // Drops the reason of an earlier failure. The lock must end with this block: Failed takes the
    // same non-recursive mutex further down.
    std::lock_guard guard(lock_);
    lastSigningError_.clear();
  }
  if (ctx->algorithm == SB_ALGORITHM_PK_EC) {
    SignEcdsa(*ctx, buffer, size);
    return;
  }
  // With the prefix on, the input is the bare hash: the DigestInfo around it is what CKM_RSA_PKCS signs. The
  // MD5+SHA-1 pair of SSL3 has no identifier and is signed as it is, as is any input without the prefix.
  const ByteArray oid = GetOIDByHashAlgorithm(ctx->hashAlgorithm);
  if (!SignableHash(ctx->hashAlgorithm) ||
      (ctx->useAlgorithmPrefix && ctx->hashAlgorithm != SB_ALGORITHM_DGST_SSL3 && oid.empty()))
    throw EElNSSCryptoProviderError(
        FromAscii("Unsupported hash algorithm (" + std::to_string(ctx->hashAlgorithm) + ")"),
        SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM);
  ByteArray value;
  if (ctx->useAlgorithmPrefix && ctx->hashAlgorithm != SB_ALGORITHM_DGST_SSL3) {
    // For SHA-256 the 32-octet hash becomes a 51-octet DigestInfo.
    value = MakeDigestInfo(oid, ctx->spool.data(), ctx->spool.size());
  } else {
    value = ctx->spool;
  }
  ByteArray signature;
  std::string error;
  if (!ctx->key->Certificate().SignRsaPkcs1(value, signature, error)) Failed(error);
  if (signature.size() > size) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, signature.data(), signature.size());
  size = signature.size();
}

void TElNSSCryptoProvider::SignEcdsa(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) {
  // SignFinal has already checked the context's type, so a static cast is enough.
  auto& ctx = static_cast<TElNSSCryptoContext&>(context);
  // ECDSA signs the digest itself (no DigestInfo); one of another length than its algorithm's is a caller's error
  // that the token would sign without complaint.
  const size_t digestSize = TElHashFunction::ShaFamilyDigestBytes(ctx.hashAlgorithm);
  if (digestSize == 0)
    throw EElNSSCryptoProviderError(
        FromAscii("Unsupported hash algorithm (" + std::to_string(ctx.hashAlgorithm) + ")"),
        SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM);
  if (ctx.spool.size() != digestSize) Raise(u"Unsupported operation", SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
  ByteArray raw;
  std::string error;
  if (!ctx.key->Certificate().SignEcdsaRaw(ctx.spool, raw, error)) Failed(error);
  // PKCS#11 gives r || s in two equal halves; CMS and X.509 carry the DER ECDSA-Sig-Value, as the built-in
  // provider returns it.
  if (raw.empty() || raw.size() % 2 != 0) Failed("the token returned a malformed ECDSA signature");
  // A P-256 signature has 64 octets: r is the first 32, s the last 32.
  const auto middle = raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2);
  const ByteArray signature = EncodeECDSASignature(ByteArray(raw.begin(), middle), ByteArray(middle, raw.end()));
  if (signature.size() > size) Raise(u"Buffer too small", SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL);
  std::memcpy(buffer, signature.data(), signature.size());
  // The DER length varies with the values of r and s, so the caller must use this size and not a
  // fixed one.
  size = signature.size();
}

void TElNSSCryptoProvider::Failed(const std::string& error) {
  const UString text = FromUtf8(error);
  {
    std::lock_guard guard(lock_);
    lastSigningError_ = text;
  }
  throw EElNSSCryptoProviderError(u"Signing failed: " + text, SB_CRYPTOPROV_ERROR_SIGNING_FAILED);
}

}  // namespace zs

namespace zs::platform {

std::shared_ptr<TElCustomCryptoKey> NssStoreCertificate::MakeProviderKey() const {
  // shared_from_this needs the certificate to be owned by a shared_ptr already. The key then keeps
  // it alive, and the first call also registers the provider through Instance.
  return std::make_shared<TElNSSCryptoKey>(TElNSSCryptoProvider::Instance(), shared_from_this());
}

}  // namespace zs::platform
