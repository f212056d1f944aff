// A read view of the user's system certificate stores (Windows: the system stores such as "My"; Linux: the
// personal store in the NSS database). The certificates are made lazily from the store's encodings; each one keeps
// a link to its private key inside the system, so it signs without the key ever entering this process's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "certificates/SBCustomCertStorage.h"
#include "common/UString.h"

namespace zs {

namespace platform {
class SystemCertStore;
}

enum TSBStorageType { stSystem = 0, stRegistry = 1, stLDAP = 2, stMemory = 3 };

// The system store locations; the values are the Windows store location flags.
enum TSBStorageAccessType : uint32_t {
  atCurrentService = 0x40000,
  atCurrentUser = 0x10000,
  atCurrentUserGroupPolicy = 0x70000,
  atLocalMachine = 0x20000,
  atLocalMachineEnterprise = 0x90000,
  atLocalMachineGroupPolicy = 0x80000,
  atServices = 0x50000,
  atUsers = 0x60000,
};

// BelongsTo value of a certificate whose private key lives in the system store.
constexpr int kBelongsToSystemStore = 1;

class TElWinCertStorage : public TElCustomCertStorage {
 public:
  TElWinCertStorage();
  ~TElWinCertStorage() override;

  // The system store names, opened in this order. Every change reopens the storage and raises
  // EElCertStorageError "Failed to open storage" when names are given and none of them opens.
  const std::vector<UString>& Stores() const { return stores_; }
  void SetStores(std::vector<UString> stores);
  void AddStore(const UString& name);
  void ClearStores() { SetStores({}); }

  // Settings that the next opening uses.
  TSBStorageType StorageType() const { return storageType_; }
  void SetStorageType(TSBStorageType type) { storageType_ = type; }
  TSBStorageAccessType AccessType() const { return accessType_; }
  void SetAccessType(TSBStorageAccessType type) { accessType_ = type; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  // Duplicates of a store are listed as the store holds them; with false, a certificate whose encoding is already
  // listed is left out.
  bool AllowDuplicates() const { return allowDuplicates_; }
  void SetAllowDuplicates(bool value) { allowDuplicates_ = value; }

  // The index of the store (in Stores()) that the certificate at `index` came from; -1 out of range.
  int StoreIndex(int index) const;

 protected:
  int DoCount() const override;
  // Makes the certificate object on first use. A certificate the engine cannot parse is an empty certificate.
  TElX509Certificate* DoCertificate(int index) const override;
  // A read view: nothing is written to the system stores. Returns -1.
  int DoAdd(const TElX509Certificate& certificate, bool copyPrivateKey) override;
  void DoRemove(int index) override;

 private:
  struct Entry;
  void Reopen();
  void CloseLocked();

  std::vector<UString> stores_;
  TSBStorageType storageType_ = stSystem;
  TSBStorageAccessType accessType_ = atCurrentUser;
  bool readOnly_ = false;
  bool allowDuplicates_ = true;

  std::vector<std::unique_ptr<platform::SystemCertStore>> openStores_;  // empty slot: the store did not open
  std::vector<Entry> entries_;                                          // the store certificates, in store order
  // The lazily made certificates; readers that share the list lock make them, so they have their own lock.
  mutable std::mutex lazyLock_;
  mutable std::vector<std::unique_ptr<TElX509Certificate>> list_;
};

}  // namespace zs
