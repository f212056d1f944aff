/*
 * Signs ready-made digests with private keys that stay inside Windows. SignInit checks that the
 * key belongs to this provider and fixes the hash and padding choices in a context, SignUpdate
 * appends the digest bytes to it, and SignFinal turns them into a request for SignWithStoreKey and
 * copies the signature out. The context holds a clone of the key, which shares with the original
 * the place where the last KeySpec is stored. Options, window handle and last error sit behind one
 * mutex, which is not held while Windows signs. Refusals and failed signatures are thrown as
 * EElWin32CryptoProviderError.
 */
#include "platform/win32/SBCryptoProvWin32.h"

#include <cstring>
#include <string>

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProvManager.h"
#include "platform/win32/Win32StoreSigner.h"

namespace zs {

namespace {

constexpr int kErrInvalidContext = SB_CRYPTOPROV_ERROR_INVALID_CONTEXT;              // 88074
constexpr int kErrUnsupportedOperation = SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION;  // 88067
constexpr int kErrFeatureNotAvailable = SB_CRYPTOPROV_ERROR_FEATURE_NOT_AVAILABLE;   // 88066
constexpr int kErrUnsupportedHash = SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM;       // 88081
constexpr int kErrBufferTooSmall = SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL;             // 88080
constexpr int kErrSigningFailed = SB_CRYPTOPROV_ERROR_SIGNING_FAILED;                // 88113

// Longest input a signing context collects: a DigestInfo of the longest digest is under 100 octets.
constexpr size_t kMaxSignInput = 1024;

// Carries one signature from SignInit to SignFinal. SignUpdate and SignFinal recognise it by its
// dynamic type and by its provider, so a context of another provider instance is refused.
class TElWin32CryptoContext : public TElCustomCryptoContext {
 public:
  TElWin32CryptoContext(const TElCustomCryptoProvider* provider, std::shared_ptr<const TElWin32CryptoKey> key)
      : TElCustomCryptoContext(provider), FKey(std::move(key)) {}
  std::shared_ptr<const TElWin32CryptoKey> FKey;
  int FAlgorithm = SB_ALGORITHM_PK_RSA;
  int FOperation = 0;
  // Stays SHA-1 when the parameters name no hash; a DigestInfo taken apart in SignFinal overrides
  // it for that signature.
  int FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  // The bytes to sign, gathered over the SignUpdate calls and never hashed here; at most
  // kMaxSignInput of them.
  ByteArray FSpool;
  bool FUseAlgorithmPrefix = true;
  bool FUsePSS = false;
  bool FUseOAEP = false;
  bool FPlainECDSA = false;
  uint32_t FSaltSize = 0;  // PSS; 0: the digest's length
  bool FOperationDone = false;
  ByteArray FOperationResult;
};

// The key's algorithm from the certificate's public key.
int KeyAlgorithmOf(PCCERT_CONTEXT ctx) {
  // A missing context or algorithm identifier counts as unknown, which matches none of the
  // algorithms the provider accepts, so such a key is refused for signing.
  if (!ctx || !ctx->pCertInfo || !ctx->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId) return SB_ALGORITHM_UNKNOWN;
  const char* oid = ctx->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  if (std::strcmp(oid, szOID_RSA_RSA) == 0) return SB_ALGORITHM_PK_RSA;
  if (std::strcmp(oid, szOID_X957_DSA) == 0) return SB_ALGORITHM_PK_DSA;
  if (std::strcmp(oid, szOID_ECC_PUBLIC_KEY) == 0) return SB_ALGORITHM_PK_EC;
  return SB_ALGORITHM_UNKNOWN;
}

// Reads one DER header (identifier and definite length up to 4 octets) at `pos`; false when it does not fit.
bool ReadHeader(const ByteArray& data, size_t& pos, uint8_t& tag, size_t& length) {
  // On success pos stands on the first content byte and the whole content is known to lie inside
  // data, so callers may add length to pos without a further check against the end.
  if (pos + 2 > data.size()) return false;
  tag = data[pos++];
  size_t first = data[pos++];
  if (first < 0x80) {
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow. The bytes 82 01 00 give two length bytes and a length of 256.
    length = first;
  } else {
    const size_t count = first & 0x7F;
    // A count of zero is the indefinite form, which DER does not allow. Four bytes at most keep
    // the length within 32 bits.
    if (count == 0 || count > 4 || pos + count > data.size()) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | data[pos++];
  }
  // Comparing with the remaining bytes avoids a sum that could wrap for a large length; pos is
  // never past the end here.
  return length <= data.size() - pos;
}

// DigestInfo ::= SEQUENCE { SEQUENCE { OID, parameters OPTIONAL }, OCTET STRING }, nothing after it. On success the
// digest constant of the OID and the digest.
bool ParseDigestInfo(const ByteArray& data, int& hashAlgorithm, ByteArray& digest) {
  // Traced for a SHA-256 DigestInfo of 51 bytes: the outer header leaves pos 2 and length 49,
  // which meet the end exactly. The inner header leaves pos 4 and length 13, so algEnd is 17. The
  // OID of 9 bytes starts at 6 and ends at 15, and the octet string header at 17 leaves pos 19 and
  // 32 digest bytes, again ending at 51.
  size_t pos = 0, length = 0;
  uint8_t tag = 0;
  if (!ReadHeader(data, pos, tag, length) || tag != 0x30 || pos + length != data.size()) return false;
  size_t algLength = 0;
  if (!ReadHeader(data, pos, tag, algLength) || tag != 0x30) return false;
  const size_t algEnd = pos + algLength;
  size_t oidLength = 0;
  // The OID must end inside the inner sequence, not merely inside the data.
  if (!ReadHeader(data, pos, tag, oidLength) || tag != 0x06 || pos + oidLength > algEnd) return false;
  const ByteArray oid(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + oidLength));
  // Jumps over the optional parameters, such as the two bytes of a NULL, without reading them.
  pos = algEnd;
  size_t digestLength = 0;
  if (!ReadHeader(data, pos, tag, digestLength) || tag != 0x04 || pos + digestLength != data.size()) return false;
  const int algorithm = GetHashAlgorithmByOID(oid);
  if (algorithm == SB_ALGORITHM_UNKNOWN) return false;
  // The outputs are written only after the last check, so a false result leaves the caller's
  // values as they were.
  hashAlgorithm = algorithm;
  digest.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
  return true;
}

UString UnsupportedHashText(int algorithm) {
  return FromAscii("Unsupported hash algorithm (" + std::to_string(algorithm) + ")");
}

}  // namespace

// --- TElWin32CryptoKey --------------------------------------------------------------------------------------

TElWin32CryptoKey::TElWin32CryptoKey(std::shared_ptr<TElWin32CryptoProvider> provider,
                                     platform::CertContextRef certContext)
    : TElCustomCryptoKey(std::move(provider)), certContext_(std::move(certContext)) {}

// Each copy of the key holds its own PIN bytes, so each wipes its own.
TElWin32CryptoKey::~TElWin32CryptoKey() {
  SecureZero(keyExchangePin_);
  SecureZero(signaturePin_);
}

// The old PIN is wiped before the move, because the assignment could otherwise release its memory
// with the digits still in it.
void TElWin32CryptoKey::SetKeyExchangePIN(ByteArray pin) {
  SecureZero(keyExchangePin_);
  keyExchangePin_ = std::move(pin);
}

void TElWin32CryptoKey::SetSignaturePIN(ByteArray pin) {
  SecureZero(signaturePin_);
  signaturePin_ = std::move(pin);
}

// Worked out from the certificate at each call; nothing is cached.
int TElWin32CryptoKey::Algorithm() const { return KeyAlgorithmOf(certContext_.Get()); }

bool TElWin32CryptoKey::IsSecret() const { return platform::HasKeyProviderInfo(certContext_.Get()); }

size_t TElWin32CryptoKey::Bits() const {
  PCCERT_CONTEXT ctx = certContext_.Get();
  if (!ctx || !ctx->pCertInfo) return 0;
  return CertGetPublicKeyLength(X509_ASN_ENCODING, &ctx->pCertInfo->SubjectPublicKeyInfo);
}

// The PINs are duplicated, but the KeySpec cell is the same object in both keys. That is how
// SignFinal, which sees only the context's clone, reports the KeySpec back to the key the caller
// holds.
std::shared_ptr<TElCustomCryptoKey> TElWin32CryptoKey::Clone() const {
  auto provider = std::static_pointer_cast<TElWin32CryptoProvider>(CryptoProvider());
  auto copy = std::make_shared<TElWin32CryptoKey>(provider, certContext_);  // a duplicate of the context
  copy->userContName_ = userContName_;
  copy->provName_ = provName_;
  copy->keyExchangePin_ = keyExchangePin_;
  copy->signaturePin_ = signaturePin_;
  copy->lastKeySpec_ = lastKeySpec_;  // shared
  return copy;
}

// --- TElWin32CryptoProvider ---------------------------------------------------------------------------------

namespace {
// The provider's constructor is protected, which make_shared cannot call. This derived type has a
// public one, and the pointer converts back to the base.
struct ProviderFactory : TElWin32CryptoProvider {};
}  // namespace

std::shared_ptr<TElWin32CryptoProvider> TElWin32CryptoProvider::Create() { return std::make_shared<ProviderFactory>(); }

std::shared_ptr<TElWin32CryptoProvider> TElWin32CryptoProvider::Instance() {
  // Initialisation of a function-local static runs once even when threads race for it, so the
  // provider is registered a single time. The static pointer then keeps the instance alive.
  static const std::shared_ptr<TElWin32CryptoProvider> instance = [] {
    auto provider = Create();
    DefaultCryptoProviderManager()->RegisterCryptoProvider(provider);  // after the built-in one
    return provider;
  }();
  return instance;
}

// Returns a copy taken under the lock, so a caller never sees a half-written set of options.
TElWin32CryptoProviderOptions TElWin32CryptoProvider::Options() const {
  std::lock_guard guard(lock_);
  return options_;
}

void TElWin32CryptoProvider::SetOptions(const TElWin32CryptoProviderOptions& options) {
  std::lock_guard guard(lock_);
  options_ = options;
}

HWND TElWin32CryptoProvider::WindowHandle() const {
  std::lock_guard guard(lock_);
  return windowHandle_;
}

void TElWin32CryptoProvider::SetWindowHandle(HWND window) {
  std::lock_guard guard(lock_);
  windowHandle_ = window;
}

UString TElWin32CryptoProvider::LastSigningError() const {
  std::lock_guard guard(lock_);
  return lastSigningError_;
}

int TElWin32CryptoProvider::LastSigningErrorCode() const {
  std::lock_guard guard(lock_);
  return lastSigningErrorCode_;
}

bool TElWin32CryptoProvider::IsOperationSupported(int operation, int algorithm, int mode, const TElCustomCryptoKey* key,
                                                  const TElCPParameters*) const {
  if (operation != SB_OPTYPE_SIGN_DETACHED && operation != SB_OPTYPE_SIGN) return false;
  if (algorithm != SB_ALGORITHM_PK_RSA && algorithm != SB_ALGORITHM_PK_DSA && algorithm != SB_ALGORITHM_PK_EC)
    return false;
  // Without a key the question is about the provider in general. With one, the key must belong to
  // this very instance and its certificate must carry the same algorithm.
  if (key == nullptr) return true;
  const auto* own = dynamic_cast<const TElWin32CryptoKey*>(key);
  return own != nullptr && own->CryptoProvider().get() == this && own->Algorithm() == algorithm;
}

std::unique_ptr<TElCustomCryptoContext> TElWin32CryptoProvider::SignInit(int algorithm, const TElCustomCryptoKey& key,
                                                                         const TElCPParameters* params, bool detached) {
  if (!detached) throw EElWin32CryptoProviderError(u"Feature not available", kErrFeatureNotAvailable);
  // The cast yields null for a key of another type, which is refused below together with keys of
  // other provider instances and with an algorithm that differs from the certificate's.
  const auto* own = dynamic_cast<const TElWin32CryptoKey*>(&key);
  if (own == nullptr || own->CryptoProvider().get() != this ||
      (algorithm != SB_ALGORITHM_PK_RSA && algorithm != SB_ALGORITHM_PK_DSA && algorithm != SB_ALGORITHM_PK_EC) ||
      own->Algorithm() != algorithm)
    throw EElWin32CryptoProviderError(u"Unsupported operation", kErrUnsupportedOperation);
  // The context keeps the key alive until the signature is made.
  auto shared = std::static_pointer_cast<const TElWin32CryptoKey>(own->Clone());
  auto context = std::make_unique<TElWin32CryptoContext>(this, std::move(shared));
  context->FAlgorithm = algorithm;
  context->FOperation = SB_OPTYPE_SIGN_DETACHED;
  if (params) {
    context->FUseAlgorithmPrefix = params->GetBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, true);
    // The hash algorithm property wins, and the hash function OID is looked at only when that one
    // is absent or empty. An OID that is not recognised is not refused here: it shows up in
    // SignFinal as an unsupported hash.
    const ByteArray* hash = params->Find(SB_CTXPROP_HASH_ALGORITHM);
    if (!hash || hash->empty()) hash = params->Find(SB_CTXPROP_HASH_FUNC_OID);
    if (hash && !hash->empty()) context->FHashAlgorithm = GetHashAlgorithmByOID(*hash);
    const std::string scheme = params->GetText(SB_CTXPROP_ALGORITHM_SCHEME);
    context->FUsePSS = scheme == SB_ALGSCHEME_PSS;
    context->FUseOAEP = scheme == SB_ALGSCHEME_OAEP;
    context->FSaltSize = params->GetInteger(SB_CTXPROP_SALT_SIZE, 0);
    // PSS signs in a CNG provider only (SignFinal says so for a CryptoAPI key); OAEP is no signature.
    if (context->FUseOAEP || (context->FUsePSS && algorithm != SB_ALGORITHM_PK_RSA))
      throw EElWin32CryptoProviderError(u"Unsupported operation", kErrUnsupportedOperation);
  }
  // CryptoAPI key containers sign PKCS #1 v1.5 and DSA alone: EC and PSS are refused here, as an operation the
  // key cannot do (callers that offer another method tell it by this code), with the reason in the text.
  if ((algorithm == SB_ALGORITHM_PK_EC || context->FUsePSS) && !platform::IsCngKey(own->CertContext()))
    throw EElWin32CryptoProviderError(algorithm == SB_ALGORITHM_PK_EC
                                          ? u"CryptoAPI cannot sign with an EC key: the key must be in a CNG provider"
                                          : u"CryptoAPI cannot sign RSASSA-PSS: the key must be in a CNG provider",
                                      kErrUnsupportedOperation);
  // ECDSA signs the bare digest.
  if (algorithm == SB_ALGORITHM_PK_EC) context->FUseAlgorithmPrefix = true;
  return context;
}

void TElWin32CryptoProvider::SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) {
  auto* ctx = dynamic_cast<TElWin32CryptoContext*>(&context);
  if (ctx == nullptr || context.Provider() != this)
    throw EElWin32CryptoProviderError(u"Invalid context", kErrInvalidContext);
  // Leaves before data is touched, so a null pointer is fine with a zero size.
  if (size == 0) return;
  // The total over all calls counts: 1024 bytes pass and one more is refused, with the bytes
  // gathered so far unchanged.
  if (ctx->FSpool.size() + size > kMaxSignInput)
    throw EElWin32CryptoProviderError(u"Unsupported operation", kErrUnsupportedOperation);
  const auto* p = static_cast<const uint8_t*>(data);
  ctx->FSpool.insert(ctx->FSpool.end(), p, p + size);
}

// Meant to be called twice: first with a null buffer, which only reports the size to allocate and
// changes nothing else, then with a buffer of at least that size, which signs. The size then
// becomes the true length of the signature.
void TElWin32CryptoProvider::SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) {
  auto* ctx = dynamic_cast<TElWin32CryptoContext*>(&context);
  if (ctx == nullptr || context.Provider() != this)
    throw EElWin32CryptoProviderError(u"Invalid context", kErrInvalidContext);
  const bool dsa = ctx->FAlgorithm == SB_ALGORITHM_PK_DSA;
  const size_t announced = kSignatureBufferSize + (dsa ? kDSAExtraSize : 0);
  if (buffer == nullptr) {
    size = announced;
    return;
  }
  // Tested before anything is asked of Windows, so a short buffer costs neither a PIN prompt nor a
  // signature.
  if (size < announced) throw EElWin32CryptoProviderError(u"Buffer too small", kErrBufferTooSmall);

  {
    // Clears the error of an earlier signature. The block ends before Options() and WindowHandle()
    // are called, because both take this same non-recursive mutex and would deadlock.
    std::lock_guard guard(lock_);
    lastSigningError_.clear();
    lastSigningErrorCode_ = 0;
  }
  // The value to sign: with the prefix on, the hash itself (the system adds the DigestInfo); without it, a
  // DigestInfo is taken apart into its hash and algorithm, anything else is signed as it is.
  int hashAlgorithm = ctx->FHashAlgorithm;
  ByteArray value = ctx->FSpool;
  if (!ctx->FUseAlgorithmPrefix) {
    int parsedAlgorithm = 0;
    ByteArray digest;
    // A 51-byte SHA-256 DigestInfo becomes its 32-byte hash, and SHA-256 replaces the hash set in
    // the context.
    if (ParseDigestInfo(value, parsedAlgorithm, digest)) {
      hashAlgorithm = parsedAlgorithm;
      value = std::move(digest);
    }
  }
  // This table decides for CNG keys as well as for CryptoAPI ones.
  if (platform::CryptoApiHashAlgorithm(hashAlgorithm) == 0)
    throw EElWin32CryptoProviderError(UnsupportedHashText(hashAlgorithm), kErrUnsupportedHash);

  const TElWin32CryptoProviderOptions options = Options();
  platform::Win32SignRequest request;
  request.certificate = ctx->FKey->CertContext();
  request.hashAlgorithm = hashAlgorithm;
  request.hash = std::move(value);
  request.useAlgorithmPrefix = ctx->FUseAlgorithmPrefix;
  request.dsa = dsa;
  request.ec = ctx->FAlgorithm == SB_ALGORITHM_PK_EC;
  request.pss = ctx->FUsePSS;
  // Reads the length of request.hash, so it must come after the hash is moved in. A salt size of
  // zero with a SHA-256 digest gives 32.
  request.pssSaltSize = ctx->FSaltSize != 0 ? ctx->FSaltSize : request.hash.size();
  request.userContainerName = ctx->FKey->UserContName();
  request.providerName = ctx->FKey->ProvName();
  request.keyExchangePin = ctx->FKey->KeyExchangePIN();
  request.signaturePin = ctx->FKey->SignaturePIN();
  request.windowHandle = WindowHandle();
  request.tryAlternativeKeySpec = options.TryAlternativeKeySpecOnFailure;
  request.useCng = options.UseCNGProvider;
  request.outputLimit = size;
  platform::Win32SignResult result = platform::SignWithStoreKey(request);
  // These are the request's own copies of the PINs; the key's remain for the next signature.
  SecureZero(request.keyExchangePin);
  SecureZero(request.signaturePin);
  // Stored before the outcome is examined, so a failed signature reports its KeySpec too.
  ctx->FKey->SetLastKeySpec(result.keySpec);

  if (!result.ok) {
    {
      std::lock_guard guard(lock_);
      lastSigningError_ = result.error;
      lastSigningErrorCode_ = result.errorCode;
    }
    throw EElWin32CryptoProviderError(u"Signing failed: " + result.error, kErrSigningFailed, result.errorCode);
  }
  // Checked against the caller's size before the copy, which would otherwise write past the
  // buffer.
  if (result.signature.size() > size) throw EElWin32CryptoProviderError(u"Buffer too small", kErrBufferTooSmall);
  std::memcpy(buffer, result.signature.data(), result.signature.size());
  size = result.signature.size();
  ctx->FOperationDone = true;
}

}  // namespace zs

namespace zs::platform {

// The key belongs to the process-wide instance, so other provider instances refuse it. The first
// call also creates and registers that instance.
std::shared_ptr<TElCustomCryptoKey> Win32StoreCertificate::MakeProviderKey() const {
  return std::make_shared<TElWin32CryptoKey>(TElWin32CryptoProvider::Instance(), ctx_);
}

}  // namespace zs::platform
