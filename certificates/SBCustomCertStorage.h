// Certificate storages: an indexed list of certificates behind one interface, with the issuer lookup and the chain
// heads that the PKCS#12 loader and the signature builders use. TElMemoryCertStorage keeps copies it owns; the view
// of the Windows system stores derives from the same base.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "certificates/SBX509.h"
#include "common/ElErrors.h"

namespace zs {

// EElCertStorageError lives in common/ElErrors.h.

enum TSBCertStorageOption : uint32_t {
  // An issuer must also carry the subject key identifier that the certificate's authority key identifier names
  // (when both are present).
  csoStrictChainBuilding = 1u << 0,
  // Certificates that did not parse (empty ones) take no part in chain building.
  csoIgnoreInvalidCertificates = 1u << 1,
};
using TSBCertStorageOptions = uint32_t;

class TElCustomCertStorage {
 public:
  virtual ~TElCustomCertStorage();
  TElCustomCertStorage(const TElCustomCertStorage&) = delete;
  TElCustomCertStorage& operator=(const TElCustomCertStorage&) = delete;

  // Both options are set after creation.
  TSBCertStorageOptions Options() const;
  void SetOptions(TSBCertStorageOptions options);

  int Count() const;
  // The certificate at `index`, owned by the storage; nullptr for an index out of range.
  TElX509Certificate* Certificates(int index) const;
  // Adds a copy (with its private key or key link when `copyPrivateKey`); nothing for a null certificate. Returns
  // the index of the copy, -1 when nothing was added.
  int Add(const TElX509Certificate* certificate, bool copyPrivateKey = true);
  // Frees the certificate at `index`; nothing for an index out of range.
  void Remove(int index);
  // Removes every certificate, from the last to the first.
  void Clear();

  // First certificate with a byte-wise equal encoding, -1 if none.
  int IndexOf(const TElX509Certificate& certificate) const;
  bool IsPresent(const TElX509Certificate& certificate) const { return IndexOf(certificate) >= 0; }
  // Found by the SHA-1 hash of the encoding, then confirmed with TElX509Certificate::Equals.
  bool Contains(const TElX509Certificate& certificate) const;

  // Index of the first certificate, in storage order, that is not `certificate` itself (their MD5 hashes differ)
  // and whose subject name matches its issuer name (the same number of attributes, and each issuer value among the
  // issuer candidate's subject values of the same OID). With csoStrictChainBuilding, when the candidate has a
  // subject key identifier and `certificate` an authority key identifier, the two must be equal. -1 if none.
  int GetIssuerCertificate(const TElX509Certificate& certificate) const;
  // The chain heads: indexes of the certificates that are nobody's issuer, in storage order. Recomputed on the
  // first query after a change.
  int ChainCount() const;
  // Index of the certificate that heads chain `index`; -1 for an index out of range.
  int Chain(int index) const;

  // The chain heads under name matching alone (as if csoStrictChainBuilding were off), without the cache.
  std::vector<int> ChainHeadsByName() const;

 protected:
  TElCustomCertStorage();

  // The list operations of a storage kind. Each is called with the storage's lock held (shared for the readers,
  // exclusive for the writers), so none of them may call back into the public interface.
  virtual int DoCount() const = 0;
  virtual TElX509Certificate* DoCertificate(int index) const = 0;
  virtual int DoAdd(const TElX509Certificate& certificate, bool copyPrivateKey) = 0;
  virtual void DoRemove(int index) = 0;

  // A storage kind that changes its list by itself (a reopened system store) marks the chains stale.
  void InvalidateChains();
  // Guards the list: readers share it, writers hold it alone.
  std::shared_mutex& SharedResource() const { return sharedResource_; }

 private:
  int IssuerIndexLocked(const TElX509Certificate& certificate, bool strict, bool ignoreInvalid) const;
  std::vector<int> ChainHeadsLocked(bool strict) const;
  const std::vector<int>& CachedChainsLocked() const;

  mutable std::shared_mutex sharedResource_;
  // The chain cache is filled by readers, which only share the list lock; it has its own.
  mutable std::mutex chainsLock_;
  mutable std::vector<int> chains_;
  mutable bool rebuildChains_ = true;
  TSBCertStorageOptions options_ = csoStrictChainBuilding | csoIgnoreInvalidCertificates;
};

// An ordered list of certificate copies that the storage owns.
class TElMemoryCertStorage : public TElCustomCertStorage {
 public:
  TElMemoryCertStorage();
  ~TElMemoryCertStorage() override;

 protected:
  int DoCount() const override;
  TElX509Certificate* DoCertificate(int index) const override;
  int DoAdd(const TElX509Certificate& certificate, bool copyPrivateKey) override;
  void DoRemove(int index) override;

 private:
  std::vector<std::unique_ptr<TElX509Certificate>> list_;
};

}  // namespace zs
