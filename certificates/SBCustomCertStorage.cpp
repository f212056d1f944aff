/*
 * Keeps an indexed certificate list behind one lock and works out from it who issued whom. The
 * public methods take the lock, check the index and then call the Do... methods of the storage
 * kind or the ...Locked helpers, which expect the lock to be held already. The chain heads come
 * from an issuer search for each certificate and are cached; a change of the list or the options
 * marks the cache stale. Where both locks are needed, the list lock is taken first and chainsLock_
 * second.
 */
#include "certificates/SBCustomCertStorage.h"

#include <algorithm>

#include "crypto/SBHashFunction.h"

namespace zs {

namespace {

ByteArray DigestOf(int algorithm, const TElX509Certificate& certificate) {
  const ByteArray& data = certificate.CertificateBinary();
  return TElHashFunction::Hash(algorithm, data.data(), data.size());
}

// The issuer candidate's subject names the certificate's issuer: the same number of attributes, and every value of
// the issuer name occurs among the subject's values for the same OID. Values are compared as octets, so neither
// order nor multi-valued grouping matters.
bool NameMatches(const TElRelativeDistinguishedName& issuer, const TElRelativeDistinguishedName& subject) {
  if (issuer.Count() != subject.Count()) return false;
  for (const TElRDNAttribute& attribute : issuer.Attributes()) {
    const std::vector<ByteArray> values = subject.ValuesOf(attribute.oid);
    if (std::find(values.begin(), values.end(), attribute.value) == values.end()) return false;
  }
  return true;
}

}  // namespace

TElCustomCertStorage::TElCustomCertStorage() = default;
TElCustomCertStorage::~TElCustomCertStorage() = default;

TSBCertStorageOptions TElCustomCertStorage::Options() const {
  std::shared_lock lock(sharedResource_);
  return options_;
}

void TElCustomCertStorage::SetOptions(TSBCertStorageOptions options) {
  std::unique_lock lock(sharedResource_);
  options_ = options;
  // The heads depend on both options, so those cached under the old options no longer count.
  InvalidateChains();
}

int TElCustomCertStorage::Count() const {
  std::shared_lock lock(sharedResource_);
  return DoCount();
}

TElX509Certificate* TElCustomCertStorage::Certificates(int index) const {
  std::shared_lock lock(sharedResource_);
  // The range check and the access share one lock, so the list cannot shrink between them; the
  // memory storage's DoCertificate does not check the index itself.
  if (index < 0 || index >= DoCount()) return nullptr;
  return DoCertificate(index);
}

int TElCustomCertStorage::Add(const TElX509Certificate* certificate, bool copyPrivateKey) {
  if (certificate == nullptr) return -1;
  std::unique_lock lock(sharedResource_);
  int index = DoAdd(*certificate, copyPrivateKey);
  InvalidateChains();
  return index;
}

void TElCustomCertStorage::Remove(int index) {
  std::unique_lock lock(sharedResource_);
  if (index < 0 || index >= DoCount()) return;
  DoRemove(index);
  InvalidateChains();
}

void TElCustomCertStorage::Clear() {
  std::unique_lock lock(sharedResource_);
  // Going backwards keeps the remaining indexes valid while items are removed.
  for (int i = DoCount() - 1; i >= 0; --i) DoRemove(i);
  InvalidateChains();
}

int TElCustomCertStorage::IndexOf(const TElX509Certificate& certificate) const {
  std::shared_lock lock(sharedResource_);
  const int count = DoCount();
  for (int i = 0; i < count; ++i) {
    const TElX509Certificate* candidate = DoCertificate(i);
    if (candidate != nullptr && candidate->SameCertificate(certificate)) return i;
  }
  return -1;
}

bool TElCustomCertStorage::Contains(const TElX509Certificate& certificate) const {
  if (certificate.IsEmpty()) return false;
  // The wanted hash does not depend on the list, so it is made before the lock is taken.
  const ByteArray wanted = DigestOf(SB_ALGORITHM_DGST_SHA1, certificate);
  std::shared_lock lock(sharedResource_);
  const int count = DoCount();
  for (int i = 0; i < count; ++i) {
    const TElX509Certificate* candidate = DoCertificate(i);
    if (candidate == nullptr || candidate->IsEmpty()) continue;
    if (DigestOf(SB_ALGORITHM_DGST_SHA1, *candidate) == wanted && candidate->Equals(certificate)) return true;
  }
  return false;
}

int TElCustomCertStorage::GetIssuerCertificate(const TElX509Certificate& certificate) const {
  std::shared_lock lock(sharedResource_);
  // options_ is read directly: Options() would lock the shared mutex a second time on the same
  // thread, which std::shared_mutex does not allow.
  return IssuerIndexLocked(certificate, (options_ & csoStrictChainBuilding) != 0,
                           (options_ & csoIgnoreInvalidCertificates) != 0);
}

int TElCustomCertStorage::IssuerIndexLocked(const TElX509Certificate& certificate, bool strict,
                                            bool ignoreInvalid) const {
  if (ignoreInvalid && certificate.IsEmpty()) return -1;
  ByteArray self;  // the certificate's MD5, made at the first name match
  const ByteArray& authorityKeyId = certificate.Extensions().AuthorityKeyIdentifier();
  const int count = DoCount();
  for (int i = 0; i < count; ++i) {
    const TElX509Certificate* candidate = DoCertificate(i);
    if (candidate == nullptr || (ignoreInvalid && candidate->IsEmpty())) continue;
    if (!NameMatches(certificate.IssuerRDN(), candidate->SubjectRDN())) continue;
    // A copy of the certificate itself is never its issuer: a self-signed root heads its own chain.
    if (self.empty()) self = DigestOf(SB_ALGORITHM_DGST_MD5, certificate);
    // The search goes on after the copy, so another certificate with the same name, such as a
    // second root, can still be returned.
    if (DigestOf(SB_ALGORITHM_DGST_MD5, *candidate) == self) continue;
    if (strict) {
      const ByteArray& subjectKeyId = candidate->Extensions().SubjectKeyIdentifier();
      // Two authorities may share a name but have different keys; a differing identifier rules out
      // this candidate only. If either identifier is missing, the name match alone decides.
      if (!subjectKeyId.empty() && !authorityKeyId.empty() && subjectKeyId != authorityKeyId) continue;
    }
    return i;
  }
  return -1;
}

// Marks each certificate that is the issuer found for another one, then collects the unmarked
// ones. With leaf, intermediate and root at 0, 1 and 2, the leaf marks 1, the intermediate marks 2
// and the root finds no issuer, so the only head is 0. Each certificate needs its own scan of the
// list, which is why the result is cached.
std::vector<int> TElCustomCertStorage::ChainHeadsLocked(bool strict) const {
  const bool ignoreInvalid = (options_ & csoIgnoreInvalidCertificates) != 0;
  const int count = DoCount();
  std::vector<bool> isIssuer(static_cast<size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    const TElX509Certificate* certificate = DoCertificate(i);
    if (certificate == nullptr) continue;
    int issuer = IssuerIndexLocked(*certificate, strict, ignoreInvalid);
    if (issuer >= 0) isIssuer[static_cast<size_t>(issuer)] = true;
  }
  std::vector<int> heads;
  for (int i = 0; i < count; ++i) {
    const TElX509Certificate* certificate = DoCertificate(i);
    if (certificate == nullptr || (ignoreInvalid && certificate->IsEmpty())) continue;
    if (!isIssuer[static_cast<size_t>(i)]) heads.push_back(i);
  }
  return heads;
}

// The reference points into the cache, so callers must finish with it before they release
// chainsLock_.
const std::vector<int>& TElCustomCertStorage::CachedChainsLocked() const {
  // Called with the list lock shared and chainsLock_ held.
  if (rebuildChains_) {
    chains_ = ChainHeadsLocked((options_ & csoStrictChainBuilding) != 0);
    // Cleared only after the assignment: if the computation throws, the next query tries again.
    rebuildChains_ = false;
  }
  return chains_;
}

int TElCustomCertStorage::ChainCount() const {
  std::shared_lock lock(sharedResource_);
  // Readers fill the cache while sharing the list lock, so this mutex keeps two of them from
  // rebuilding it at once.
  std::lock_guard chainsGuard(chainsLock_);
  return static_cast<int>(CachedChainsLocked().size());
}

int TElCustomCertStorage::Chain(int index) const {
  std::shared_lock lock(sharedResource_);
  std::lock_guard chainsGuard(chainsLock_);
  const std::vector<int>& chains = CachedChainsLocked();
  if (index < 0 || static_cast<size_t>(index) >= chains.size()) return -1;
  return chains[static_cast<size_t>(index)];
}

std::vector<int> TElCustomCertStorage::ChainHeadsByName() const {
  std::shared_lock lock(sharedResource_);
  // Touches no cached data and so needs no chainsLock_; csoIgnoreInvalidCertificates still
  // applies.
  return ChainHeadsLocked(false);
}

void TElCustomCertStorage::InvalidateChains() {
  // The mutex is not recursive, so this must not be called with chainsLock_ held; holding the list
  // lock is fine and is what the writers do.
  std::lock_guard chainsGuard(chainsLock_);
  rebuildChains_ = true;
  chains_.clear();
}

// --- TElMemoryCertStorage ---

TElMemoryCertStorage::TElMemoryCertStorage() = default;
TElMemoryCertStorage::~TElMemoryCertStorage() = default;

int TElMemoryCertStorage::DoCount() const { return static_cast<int>(list_.size()); }

TElX509Certificate* TElMemoryCertStorage::DoCertificate(int index) const {
  // The list holds pointers, so a certificate keeps its address when the vector grows or shifts,
  // until it is removed itself.
  return list_[static_cast<size_t>(index)].get();
}

int TElMemoryCertStorage::DoAdd(const TElX509Certificate& certificate, bool copyPrivateKey) {
  auto copy = std::make_unique<TElX509Certificate>();
  certificate.Clone(*copy, copyPrivateKey);
  list_.push_back(std::move(copy));
  return static_cast<int>(list_.size()) - 1;
}

// Later certificates move down by one, so indexes that callers have kept, chain heads included,
// may now mean another certificate.
void TElMemoryCertStorage::DoRemove(int index) { list_.erase(list_.begin() + index); }

}  // namespace zs
