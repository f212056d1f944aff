/*
 * Computes digests and HMACs by handing each step to a provider, keeping only the provider, the
 * running context and what is needed to start again. The public constructors settle the algorithm
 * and any key, then go through Open, which picks the provider and creates the context that
 * feeding, finishing and cloning work on. The static one-shot calls run a temporary object through
 * that same path, while the support queries ask the default manager without creating a context.
 */
#include "crypto/SBHashFunction.h"

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/SBCryptoProv.h"
#include "crypto/SBCryptoProvManager.h"

namespace zs {

namespace {

// Large enough that a stream is hashed at the digest's own speed, small enough to sit in the caches.
constexpr size_t kStreamChunk = 256 * 1024;

[[noreturn]] void UnsupportedAlgorithm(int algorithm) {
  throw EElHashFunctionUnsupportedError(FromAscii("Unsupported algorithm (" + std::to_string(algorithm) + ")"),
                                        SB_HASH_ERROR_UNSUPPORTED_ALGORITHM);
}

[[noreturn]] void UnsupportedAlgorithm(const ByteArray& oid) {
  throw EElHashFunctionUnsupportedError(FromAscii("Unsupported algorithm (" + OIDToString(oid) + ")"),
                                        SB_HASH_ERROR_UNSUPPORTED_ALGORITHM);
}

int DigestBits(int digest) {
  switch (digest) {
    case SB_ALGORITHM_DGST_MD5: return 128;
    case SB_ALGORITHM_DGST_SHA1: return 160;
    case SB_ALGORITHM_DGST_SHA224: return 224;
    case SB_ALGORITHM_DGST_SHA256: return 256;
    case SB_ALGORITHM_DGST_SHA384: return 384;
    case SB_ALGORITHM_DGST_SHA512: return 512;
    case SB_ALGORITHM_DGST_RIPEMD160: return 160;
    case SB_ALGORITHM_DGST_GOST_R3411_1994: return 256;
    case SB_ALGORITHM_DGST_WHIRLPOOL: return 512;
    case SB_ALGORITHM_DGST_SHA3_224: return 224;
    case SB_ALGORITHM_DGST_SHA3_256: return 256;
    case SB_ALGORITHM_DGST_SHA3_384: return 384;
    case SB_ALGORITHM_DGST_SHA3_512: return 512;
    default: return 0;
  }
}

// A digest or HMAC constant the engine knows a size for (whether a provider computes it is asked separately).
int KnownDigestBits(int algorithm) {
  // An HMAC is as long as the digest beneath it, so a MAC constant is first turned into its
  // digest: HMAC over SHA-256 gives 256.
  return DigestBits(IsMACAlgorithm(algorithm) ? GetHashAlgorithmOfMAC(algorithm) : algorithm);
}

}  // namespace

TElHashFunction::TElHashFunction(int algorithm, const TElCPParameters* params,
                                 std::shared_ptr<TElCustomCryptoProvider> provider,
                                 std::shared_ptr<TElCustomCryptoProviderManager> manager)
    : algorithm_(algorithm) {
  Open(params, std::move(provider), std::move(manager));
}

TElHashFunction::TElHashFunction(int algorithm, const TElHMACKeyMaterial& key,
                                 std::shared_ptr<TElCustomCryptoProvider> provider,
                                 std::shared_ptr<TElCustomCryptoProviderManager> manager)
    : algorithm_(algorithm), key_(std::make_unique<TElHMACKeyMaterial>(key)) {
  // An explicit provider wins over the one stored in the key. Open reads key_, so the copy must be
  // made before it runs.
  if (!provider) provider = key.CryptoProvider();
  Open(nullptr, std::move(provider), std::move(manager));
}

TElHashFunction::TElHashFunction(const ByteArray& oid) : algorithm_(GetAlgorithmByOID(oid)) {
  // Checked before Open so that the error shows the dotted identifier instead of the
  // unknown-algorithm number.
  if (algorithm_ == SB_ALGORITHM_UNKNOWN) UnsupportedAlgorithm(oid);
  Open(nullptr, nullptr, nullptr);
}

// Defined here because the header only forward-declares the context and parameter types, and
// unique_ptr needs them complete to delete them.
TElHashFunction::~TElHashFunction() = default;

void TElHashFunction::Open(const TElCPParameters* params, std::shared_ptr<TElCustomCryptoProvider> provider,
                           std::shared_ptr<TElCustomCryptoProviderManager> manager) {
  if (params) params_ = std::make_unique<TElCPParameters>(*params);
  manager_ = manager ? std::move(manager) : DefaultCryptoProviderManager();
  // A named provider that cannot hash this algorithm is not replaced by another: provider_ stays
  // null and the call raises. The manager is asked only when no provider was named.
  if (provider && provider->IsOperationSupported(SB_OPTYPE_HASH, algorithm_, 0, nullptr, params))
    provider_ = std::move(provider);
  else if (!provider)
    provider_ = manager_->FindSuitableProvider(SB_OPTYPE_HASH, algorithm_, params, nullptr);
  if (!provider_) UnsupportedAlgorithm(algorithm_);
  // A MAC without a key is the caller's error, not an unsupported algorithm; the provider says so itself.
  context_ = provider_->HashInit(algorithm_, params, key_.get());
}

void TElHashFunction::Update(const void* buffer, size_t size) {
  if (size != 0) provider_->HashUpdate(*context_, buffer, size);
}

void TElHashFunction::UpdateStream(TStream& stream, int64_t count) {
  if (count < 0) throw EElHashFunctionError(u"Invalid count");
  std::vector<uint8_t> chunk(kStreamChunk);
  int64_t done = 0;
  while (count == 0 || done < count) {
    size_t want = chunk.size();
    // Never reads past the requested count: 600000 octets are asked for as 262144, 262144 and
    // 75712 when each read is filled. A short read just means another turn of the loop.
    if (count != 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), count - done));
    const size_t got = stream.Read(chunk.data(), want);
    if (got == 0) break;
    provider_->HashUpdate(*context_, chunk.data(), got);
    done += static_cast<int64_t>(got);
  }
  // The octets read so far are already in the context, so call Reset before reusing the object
  // after this error.
  if (count != 0 && done < count) throw EElStreamError(u"Unexpected end of stream");
}

ByteArray TElHashFunction::Finish() { return provider_->HashFinal(*context_); }

// The old context is replaced only once HashInit has returned, so an exception leaves it in place.
void TElHashFunction::Reset() { context_ = provider_->HashInit(algorithm_, params_.get(), key_.get()); }

// Bypasses Open, since the running context is cloned rather than initialised. Key and parameters
// are copied so that the clone can Reset after the original is gone; provider and manager are
// shared.
std::unique_ptr<TElHashFunction> TElHashFunction::Clone() const {
  std::unique_ptr<TElHashFunction> copy(new TElHashFunction());
  copy->algorithm_ = algorithm_;
  copy->provider_ = provider_;
  copy->manager_ = manager_;
  if (key_) copy->key_ = std::make_unique<TElHMACKeyMaterial>(*key_);
  if (params_) copy->params_ = std::make_unique<TElCPParameters>(*params_);
  copy->context_ = provider_->CloneContext(*context_);
  return copy;
}

ByteArray TElHashFunction::Hash(int algorithm, const void* buffer, size_t size) {
  TElHashFunction f(algorithm);
  f.Update(buffer, size);
  return f.Finish();
}

ByteArray TElHashFunction::HMAC(int digestAlgorithm, const ByteArray& key, const void* data, size_t size) {
  const int mac = GetMACAlgorithmByHash(digestAlgorithm);
  // Reports the digest the caller passed, as mac holds only the unknown marker here.
  if (mac == SB_ALGORITHM_UNKNOWN) UnsupportedAlgorithm(digestAlgorithm);
  TElHashFunction f(mac, TElHMACKeyMaterial(key));
  f.Update(data, size);
  return f.Finish();
}

bool TElHashFunction::IsAlgorithmSupported(int algorithm) {
  return DefaultCryptoProviderManager()->FindSuitableProvider(SB_OPTYPE_HASH, algorithm, nullptr, nullptr) !=
         nullptr;
}

bool TElHashFunction::IsAlgorithmSupported(const ByteArray& oid) {
  const int algorithm = GetAlgorithmByOID(oid);
  return algorithm != SB_ALGORITHM_UNKNOWN && IsAlgorithmSupported(algorithm);
}

int TElHashFunction::GetDigestSizeBits(int algorithm) {
  const int bits = KnownDigestBits(algorithm);
  // A known size is not enough: the default manager must also find a provider for the algorithm.
  if (bits == 0 || !IsAlgorithmSupported(algorithm)) UnsupportedAlgorithm(algorithm);
  return bits;
}

size_t TElHashFunction::ShaFamilyDigestBytes(int algorithm) {
  switch (algorithm) {
    case SB_ALGORITHM_DGST_SHA1:
    case SB_ALGORITHM_DGST_SHA224:
    case SB_ALGORITHM_DGST_SHA256:
    case SB_ALGORITHM_DGST_SHA384:
    case SB_ALGORITHM_DGST_SHA512:
      return static_cast<size_t>(DigestBits(algorithm) / 8);
    default:
      return 0;
  }
}

int TElHashFunction::GetDigestSizeBits(const ByteArray& oid) {
  const int algorithm = GetAlgorithmByOID(oid);
  if (algorithm == SB_ALGORITHM_UNKNOWN) UnsupportedAlgorithm(oid);
  return GetDigestSizeBits(algorithm);
}

}  // namespace zs
