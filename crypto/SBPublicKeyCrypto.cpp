/*
 * Produces detached signatures by running a fixed sequence around steps that a subclass supplies.
 * SignDetached checks the key and the buffer, brings the input to a digest in inputSpool_, calls
 * SignInit, SignUpdate and SignFinal, and copies output_ to the caller. The RSA class fills in
 * those steps: it picks a provider, opens a context on the provider key and collects the
 * signature. Context, provider and buffers are members shared between the steps, so these must run
 * in that order and one object can carry only one signature at a time.
 */
#include "crypto/SBPublicKeyCrypto.h"

#include <cstring>

#include "crypto/SBCryptoProv.h"
#include "crypto/SBCryptoProvManager.h"
#include "crypto/SBHashFunction.h"

namespace zs {

namespace {

[[noreturn]] void Raise(const char16_t* message, int code) { throw EElPublicKeyCryptoError(message, code); }

// Releases the provider context and wipes the spooled input whichever way a signature ends.
class TOperationGuard {
 public:
  // Keeps references, so it must not outlive the object whose members it cleans; SignDetached
  // holds it as a local.
  TOperationGuard(std::unique_ptr<TElCustomCryptoContext>& context, ByteArray& input)
      : context_(context), input_(input) {}
  // Wiping has to come before clear, which only sets the size to zero and would leave the octets
  // in memory.
  ~TOperationGuard() {
    context_.reset();
    SecureZero(input_);
    input_.clear();
  }
  TOperationGuard(const TOperationGuard&) = delete;
  TOperationGuard& operator=(const TOperationGuard&) = delete;

 private:
  std::unique_ptr<TElCustomCryptoContext>& context_;
  ByteArray& input_;
};

}  // namespace

// --- TElPublicKeyCrypto ---

TElPublicKeyCrypto::TElPublicKeyCrypto(std::shared_ptr<TElCustomCryptoProviderManager> manager,
                                       std::shared_ptr<TElCustomCryptoProvider> provider)
    : manager_(std::move(manager)), provider_(std::move(provider)) {}

TElPublicKeyCrypto::~TElPublicKeyCrypto() = default;

void TElPublicKeyCrypto::FillParameters(TElCPParameters&) const {}
// The base class knows no algorithm. A subclass that answers true to SupportsSigning must override
// these three steps and EstimateOutputSize, or SignDetached ends in one of these errors.
void TElPublicKeyCrypto::SignInit(bool) { Raise(u"Unsupported operation", SB_PKC_ERROR_UNSUPPORTED_OPERATION); }
void TElPublicKeyCrypto::SignUpdate(const uint8_t*, size_t) {
  Raise(u"Unsupported operation", SB_PKC_ERROR_UNSUPPORTED_OPERATION);
}
void TElPublicKeyCrypto::SignFinal() { Raise(u"Unsupported operation", SB_PKC_ERROR_UNSUPPORTED_OPERATION); }
size_t TElPublicKeyCrypto::EstimateOutputSize(size_t) const {
  Raise(u"Bad key material", SB_PKC_ERROR_BAD_KEY_MATERIAL);
}

std::shared_ptr<TElCustomCryptoProvider> TElPublicKeyCrypto::ChooseProvider(int operation, int algorithm,
                                                                            const TElCPParameters& params,
                                                                            const TElCustomCryptoKey* key) const {
  // A provider set on this object that cannot do the operation is passed over, not treated as an
  // error, unlike in TElHashFunction::Open.
  if (provider_ && provider_->IsOperationSupported(operation, algorithm, 0, key, &params)) return provider_;
  if (key != nullptr) {
    const auto& own = key->CryptoProvider();
    // The key's own provider is held against the manager's list only when this object was given a
    // manager.
    if (own && own->IsOperationSupported(operation, algorithm, 0, key, &params) &&
        (!manager_ || manager_->IsProviderAllowed(own.get())))
      return own;
  }
  const auto manager = manager_ ? manager_ : DefaultCryptoProviderManager();
  return manager->GetSuitableProvider(operation, algorithm, &params, key);
}

void TElPublicKeyCrypto::SignDetached(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) {
  if (busy_) Raise(u"Async operation pending", SB_PKC_ERROR_ASYNC_OPERATION_PENDING);
  if (!SupportsSigning()) Raise(u"Unsupported operation", SB_PKC_ERROR_UNSUPPORTED_OPERATION);
  if (keyMaterial_ == nullptr || !keyMaterial_->IsSecret())
    Raise(u"Secret key not found", SB_PKC_ERROR_NO_SECRET_KEY);
  // A null input is accepted with zero octets, since an empty ByteArray may hand over just that.
  if (in == nullptr && inSize != 0) Raise(u"Internal error", SB_PKC_ERROR_INTERNAL);

  const size_t needed = EstimateOutputSize(inSize);
  // No buffer can only be a size query, whatever size comes with it: there is nowhere to write.
  if (out == nullptr || outSize < needed) {
    // With 256 octets needed, a null buffer or an outSize of 0 returns 256 without signing, an
    // outSize of 100 raises, and 256 or more goes on to sign.
    if (out == nullptr || outSize == 0) {
      outSize = needed;
      return;
    }
    Raise(u"Output buffer is too small", SB_PKC_ERROR_BUFFER_TOO_SMALL);
  }

  // Set up before the spool is filled, so that an exception from hashing or from the provider
  // still leaves no context or input behind for the next call.
  TOperationGuard guard(context_, inputSpool_);
  if (inputIsHash_)
    inputSpool_.assign(in, in + inSize);
  else
    inputSpool_ = TElHashFunction::Hash(hashAlgorithm_, in, inSize);
  // Emptied so that the check after SignFinal cannot mistake an earlier signature for this one.
  output_.clear();
  SignInit(true);
  SignUpdate(inputSpool_.data(), inputSpool_.size());
  SignFinal();

  if (output_.empty()) Raise(u"Signing failed", SB_PKC_ERROR_SIGNING_FAILED);
  // outSize still holds the size of the caller's buffer here. The estimate was made before
  // signing, so the real length is compared once more; a longer signature would make the copy run
  // past the end.
  if (output_.size() > outSize) Raise(u"Internal error", SB_PKC_ERROR_INTERNAL);
  std::memcpy(out, output_.data(), output_.size());
  outSize = output_.size();
}

ByteArray TElPublicKeyCrypto::SignDetached(const ByteArray& in) {
  size_t size = 0;
  // Without a buffer this call only sets size. The second call may write fewer octets than
  // estimated, and the resize then drops the unused tail.
  SignDetached(in.data(), in.size(), nullptr, size);
  ByteArray out(size);
  SignDetached(in.data(), in.size(), out.data(), size);
  out.resize(size);
  return out;
}

// --- TElRSAPublicKeyCrypto ---

TElRSAPublicKeyCrypto::TElRSAPublicKeyCrypto(std::shared_ptr<TElCustomCryptoProviderManager> manager,
                                             std::shared_ptr<TElCustomCryptoProvider> provider)
    : TElPublicKeyCrypto(std::move(manager), std::move(provider)) {}

TElRSAPublicKeyCrypto::~TElRSAPublicKeyCrypto() = default;

const TElRSAKeyMaterial* TElRSAPublicKeyCrypto::RSAKey() const {
  // Gives null both when no key is set and when the key is of another kind, such as DSA; the
  // callers turn either into "Bad key material".
  return dynamic_cast<const TElRSAKeyMaterial*>(keyMaterial_);
}

size_t TElRSAPublicKeyCrypto::EstimateOutputSize(size_t) const {
  const TElRSAKeyMaterial* key = RSAKey();
  const size_t bits = key ? key->Bits() : 0;
  if (bits == 0) Raise(u"Bad key material", SB_PKC_ERROR_BAD_KEY_MATERIAL);
  // An RSA signature is as long as the modulus, rounded up to whole octets: 2048 bits give 256,
  // and 2049 give 257.
  return (bits + 7) / 8;
}

void TElRSAPublicKeyCrypto::FillParameters(TElCPParameters& params) const {
  params.AddBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, useAlgorithmPrefix_);
  params.Add(SB_CTXPROP_HASH_FUNC_OID, hashFuncOID_);
  params.Add(SB_CTXPROP_HASH_ALGORITHM, GetOIDByHashAlgorithm(hashAlgorithm_));
  // A value outside the enumeration matches no case and keeps this scheme.
  std::string_view scheme = SB_ALGSCHEME_PKCS1;
  switch (cryptoType_) {
    case rsapktPKCS1: scheme = SB_ALGSCHEME_PKCS1; break;
    case rsapktOAEP: scheme = SB_ALGSCHEME_OAEP; break;
    case rsapktPSS: scheme = SB_ALGSCHEME_PSS; break;
    case rsapktSSL3: scheme = SB_ALGSCHEME_SSL3; break;
  }
  params.Add(SB_CTXPROP_ALGORITHM_SCHEME, ByteArray(scheme.begin(), scheme.end()));
  if (cryptoType_ == rsapktPSS) {
    // Values left at zero or unknown are omitted from the list, not sent as such, so the provider
    // sees them as unset. A salt size of 0 is therefore no request for an empty salt.
    if (saltSize_ != 0) params.AddInteger(SB_CTXPROP_SALT_SIZE, saltSize_);
    if (trailerField_ != 0) params.AddInteger(SB_CTXPROP_TRAILER_FIELD, trailerField_);
    if (mgfAlgorithm_ != SB_ALGORITHM_UNKNOWN) params.Add(SB_CTXPROP_MGF_ALGORITHM, GetOIDByHashAlgorithm(mgfAlgorithm_));
  }
}

void TElRSAPublicKeyCrypto::SignInit(bool detached) {
  if (!SupportsSigning()) Raise(u"Unsupported operation", SB_PKC_ERROR_UNSUPPORTED_OPERATION);
  const TElRSAKeyMaterial* key = RSAKey();
  // SignDetached has only made sure of some secret key. Here it must also be an RSA key with a
  // provider key, because that is what the provider signs with.
  if (key == nullptr || !key->IsSecret() || !key->ProviderKey())
    Raise(u"Bad key material", SB_PKC_ERROR_BAD_KEY_MATERIAL);
  if (!detached) Raise(u"Only detached signatures are supported", SB_PKC_ERROR_ONLY_DETACHED);
  spool_.clear();
  TElCPParameters params;
  FillParameters(params);
  const std::shared_ptr<TElCustomCryptoKey> providerKey = key->ProviderKey();
  // The choice is kept in a member because SignUpdate and SignFinal must go to the provider that
  // opened the context.
  contextProvider_ = ChooseProvider(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_RSA, params, providerKey.get());
  context_ = contextProvider_->SignInit(SB_ALGORITHM_PK_RSA, *providerKey, &params, true);
}

void TElRSAPublicKeyCrypto::SignUpdate(const uint8_t* data, size_t size) {
  // No context means that SignInit has not run or that SignFinal has already closed the operation.
  if (!context_) Raise(u"Internal error", SB_PKC_ERROR_INTERNAL);
  contextProvider_->SignUpdate(*context_, data, size);
}

void TElRSAPublicKeyCrypto::SignFinal() {
  if (!context_) Raise(u"Internal error", SB_PKC_ERROR_INTERNAL);
  ByteArray signature = contextProvider_->SignFinalToBytes(*context_);
  spool_.insert(spool_.end(), signature.begin(), signature.end());
  // SignDetached picks the signature up from output_. A moved-from vector has no promised content,
  // hence the clear that follows.
  output_ = std::move(spool_);
  spool_.clear();
  context_.reset();
}

}  // namespace zs
