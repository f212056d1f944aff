// The user's system certificate store, as the engine sees it: an ordered list of encoded certificates, each with an
// opaque handle through which the system (Windows CryptoAPI/CNG, or the NSS database on Linux) signs with the
// certificate's private key. No key ever enters the engine's memory through this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/UString.h"

namespace zs {
class TElCustomCryptoKey;  // crypto/SBCryptoProv.h
}

namespace zs::platform {

// Store locations: the Windows system store location flags of the same values.
constexpr uint32_t kStoreLocationCurrentService = 0x40000;
constexpr uint32_t kStoreLocationCurrentUser = 0x10000;
constexpr uint32_t kStoreLocationCurrentUserGroupPolicy = 0x70000;
constexpr uint32_t kStoreLocationLocalMachine = 0x20000;
constexpr uint32_t kStoreLocationLocalMachineEnterprise = 0x90000;
constexpr uint32_t kStoreLocationLocalMachineGroupPolicy = 0x80000;
constexpr uint32_t kStoreLocationServices = 0x50000;
constexpr uint32_t kStoreLocationUsers = 0x60000;
// Added to a location to open the store read-only (CERT_STORE_READONLY_FLAG).
constexpr uint32_t kStoreReadOnlyFlag = 0x8000;

// The name of the user's personal store.
inline const char16_t kPersonalStoreName[] = u"My";

// One certificate of a system store. The handle keeps the system's own reference to the certificate alive (a
// duplicated certificate context, an NSS certificate of an open database) for as long as anybody holds it.
class SystemStoreCertificate {
 public:
  virtual ~SystemStoreCertificate() = default;
  // The system knows a private key for this certificate (Windows: its key provider information can be read; NSS:
  // the database holds its key). The key container is not opened for this test.
  virtual bool HasPrivateKey() const = 0;
  // A provider key that signs with this certificate's private key inside the system. The key holds its own
  // reference to the certificate, so it outlives the store and this handle.
  virtual std::shared_ptr<TElCustomCryptoKey> MakeProviderKey() const = 0;
  // The name of the token (smart card, PKCS#11 module) that holds the certificate; empty for the system's own
  // store. Only the command line shows it: the display texts of the host stay as they are.
  virtual UString TokenName() const { return {}; }
};

struct SystemStoreEntry {
  ByteArray encoded;  // the certificate's DER encoding as the store holds it
  std::shared_ptr<const SystemStoreCertificate> handle;
};

// One opened system store: its certificates in the store's own order, duplicates kept.
class SystemCertStore {
 public:
  virtual ~SystemCertStore() = default;
  virtual const std::vector<SystemStoreEntry>& Entries() const = 0;
};

// Opens the store `name` at `locationFlags` (a location above, plus kStoreReadOnlyFlag for a read-only open) and
// reads its certificates. Null when the store cannot be opened; never raises.
// On POSIX the only store is the user's personal one (current user, "My"): the NSS database in ZELVAR_NSSDB
// ("sql:DIR" or DIR), else sql:$HOME/.pki/nssdb, listing the certificates that are the user's own (no trust
// anchors, no CA certificates without a private key): first those of the database itself, then those of every
// token of the PKCS#11 modules the database loads, in module and slot order. Listing never logs into a token.
std::unique_ptr<SystemCertStore> OpenSystemCertStore(const UString& name, uint32_t locationFlags);

// The personal store of the current user; raises EElCertStorageError "Failed to open storage" when it cannot be
// opened.
inline std::unique_ptr<SystemCertStore> OpenPersonalCertStore(bool readOnly = false) {
  auto store = OpenSystemCertStore(kPersonalStoreName, kStoreLocationCurrentUser | (readOnly ? kStoreReadOnlyFlag : 0));
  if (!store) throw EElCertStorageError(u"Failed to open storage");
  return store;
}

}  // namespace zs::platform
