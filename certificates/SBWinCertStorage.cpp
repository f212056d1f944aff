#include "certificates/SBWinCertStorage.h"

#include <algorithm>

#include "platform/CertStore.h"

namespace zs {

struct TElWinCertStorage::Entry {
  const platform::SystemStoreEntry* store;  // owned by openStores_
  int storeIndex;
};

TElWinCertStorage::TElWinCertStorage() = default;

TElWinCertStorage::~TElWinCertStorage() {
  std::unique_lock lock(SharedResource());
  CloseLocked();
}

void TElWinCertStorage::SetStores(std::vector<UString> stores) {
  stores_ = std::move(stores);
  Reopen();
}

void TElWinCertStorage::AddStore(const UString& name) {
  stores_.push_back(name);
  Reopen();
}

int TElWinCertStorage::StoreIndex(int index) const {
  std::shared_lock lock(SharedResource());
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return -1;
  return entries_[static_cast<size_t>(index)].storeIndex;
}

void TElWinCertStorage::CloseLocked() {
  {
    std::lock_guard guard(lazyLock_);
    list_.clear();  // the certificates first: their keys hold references of their own, the rest goes with the stores
  }
  entries_.clear();
  openStores_.clear();
  InvalidateChains();
}

void TElWinCertStorage::Reopen() {
  std::unique_lock lock(SharedResource());
  CloseLocked();
  if (stores_.empty()) return;

  uint32_t flags = static_cast<uint32_t>(accessType_);
  if (readOnly_) flags |= platform::kStoreReadOnlyFlag;
  bool anyOpened = false;
  for (const UString& name : stores_) {
    std::unique_ptr<platform::SystemCertStore> store;
    // Only system stores are read; a store that does not open leaves its slot empty.
    if (storageType_ == stSystem) {
      try {
        store = platform::OpenSystemCertStore(name, flags);
      } catch (const std::exception&) {
        store.reset();
      }
    }
    anyOpened = anyOpened || store != nullptr;
    openStores_.push_back(std::move(store));
  }
  for (size_t s = 0; s < openStores_.size(); ++s) {
    if (!openStores_[s]) continue;
    for (const platform::SystemStoreEntry& entry : openStores_[s]->Entries()) {
      if (!allowDuplicates_ && std::any_of(entries_.begin(), entries_.end(),
                                           [&](const Entry& e) { return e.store->encoded == entry.encoded; }))
        continue;
      entries_.push_back(Entry{&entry, static_cast<int>(s)});
    }
  }
  {
    std::lock_guard guard(lazyLock_);
    list_.resize(entries_.size());
  }
  InvalidateChains();
  if (!anyOpened) throw EElCertStorageError(u"Failed to open storage");
}

int TElWinCertStorage::DoCount() const { return static_cast<int>(entries_.size()); }

TElX509Certificate* TElWinCertStorage::DoCertificate(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  std::lock_guard guard(lazyLock_);
  auto& slot = list_[static_cast<size_t>(index)];
  if (slot) return slot.get();

  const Entry& entry = entries_[static_cast<size_t>(index)];
  auto certificate = std::make_unique<TElX509Certificate>();
  try {
    certificate->LoadFromBuffer(entry.store->encoded);
  } catch (const std::exception&) {
    // A certificate of the store that the engine cannot read is still listed, as an empty certificate.
    certificate = std::make_unique<TElX509Certificate>();
  }
  certificate->SetStorageName(stores_[static_cast<size_t>(entry.storeIndex)]);
  // The key link: a provider key that reaches the private key inside the system (it holds its own reference to
  // the store's certificate). It claims a secret exactly when the system knows a private key for the certificate;
  // the key itself is not opened here.
  if (TElPublicKeyMaterial* key = certificate->KeyMaterial(); key && entry.store->handle) {
    if (auto providerKey = entry.store->handle->MakeProviderKey()) key->SetProviderKey(std::move(providerKey));
  }
  certificate->SetBelongsTo(kBelongsToSystemStore);
  slot = std::move(certificate);
  return slot.get();
}

int TElWinCertStorage::DoAdd(const TElX509Certificate&, bool) { return -1; }

void TElWinCertStorage::DoRemove(int) {}

}  // namespace zs
