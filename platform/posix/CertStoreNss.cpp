// The user's personal store on Linux: the NSS database of the desktop (the one browsers and mail clients share),
// read through a private NSS context.
#include <cert.h>
#include <certdb.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secerr.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/SBAlgorithmIdentifier.h"
#include "platform/posix/NssStore.h"

namespace zs::platform {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A trust anchor of the database (trusted as a CA for any purpose) is not a certificate of the user's own.
bool IsTrustAnchor(CERTCertificate* cert) {
  CERTCertTrust trust{};
  if (CERT_GetCertTrust(cert, &trust) != SECSuccess) return false;
  const unsigned anchor = CERTDB_TRUSTED_CA | CERTDB_TRUSTED_CLIENT_CA;
  return ((trust.sslFlags | trust.emailFlags | trust.objectSigningFlags) & anchor) != 0;
}

class NssCertStore : public SystemCertStore {
 public:
  explicit NssCertStore(std::vector<SystemStoreEntry> entries) : entries_(std::move(entries)) {}
  const std::vector<SystemStoreEntry>& Entries() const override { return entries_; }

 private:
  std::vector<SystemStoreEntry> entries_;
};

struct GenericObjectsDeleter {
  void operator()(PK11GenericObject* objects) const { PK11_DestroyGenericObjects(objects); }
};
struct CertDeleter {
  void operator()(CERTCertificate* cert) const { CERT_DestroyCertificate(cert); }
};
struct SlotDeleter {
  void operator()(PK11SlotInfo* slot) const { PK11_FreeSlot(slot); }
};

}  // namespace

std::string NssDatabase::ConfiguredDirectory() {
  std::string dir;
  if (const char* env = std::getenv("ZELVAR_NSSDB"); env && *env) {
    dir = env;
    if (dir.rfind("sql:", 0) == 0) dir.erase(0, 4);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::string(home) + "/.pki/nssdb";
  }
  return dir;
}

std::shared_ptr<NssDatabase> NssDatabase::Open(const std::string& directory) {
  // Read-only NSS would happily "open" a folder without a database as an empty one; a missing database is a
  // store that cannot be opened.
  if (directory.empty() || !IsDirectory(directory) || !IsFile(directory + "/cert9.db")) return nullptr;
  const std::string config = "sql:" + directory;
  NSSInitContext* ctx =
      NSS_InitContext(config.c_str(), "", "", "", nullptr,
                      NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_NOMODDB | NSS_INIT_OPTIMIZESPACE);
  if (!ctx) return nullptr;
  return std::shared_ptr<NssDatabase>(new NssDatabase(ctx));
}

NssDatabase::~NssDatabase() {
  if (ctx_) NSS_ShutdownContext(ctx_);
}

NssStoreCertificate::NssStoreCertificate(std::shared_ptr<NssDatabase> db, CERTCertificate* cert, bool hasKey)
    : db_(std::move(db)), cert_(cert), hasKey_(hasKey) {}

NssStoreCertificate::~NssStoreCertificate() {
  if (cert_) CERT_DestroyCertificate(cert_);
}

bool NssStoreCertificate::SignRsaPkcs1(const ByteArray& data, ByteArray& signature, std::string& error) const {
  SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert_, nullptr);
  if (!key) {
    error = "Failed to acquire key context";
    return false;
  }
  SECItem input{siBuffer, const_cast<unsigned char*>(data.data()), static_cast<unsigned int>(data.size())};
  SECItem output{siBuffer, nullptr, 0};
  bool ok = false;
  const int length = PK11_SignatureLen(key);
  if (length > 0 && SECITEM_AllocItem(nullptr, &output, static_cast<unsigned int>(length)) != nullptr) {
    if (PK11_SignWithMechanism(key, CKM_RSA_PKCS, nullptr, &output, &input) == SECSuccess) {
      signature.assign(output.data, output.data + output.len);
      ok = true;
    } else {
      error = "NSS error: " + std::to_string(PORT_GetError());
    }
    SECITEM_FreeItem(&output, PR_FALSE);
  } else {
    error = "NSS error: " + std::to_string(PORT_GetError());
  }
  SECKEY_DestroyPrivateKey(key);
  return ok;
}

int NssStoreCertificate::KeyAlgorithm() const {
  SECKEYPublicKey* key = CERT_ExtractPublicKey(cert_);
  if (!key) return SB_ALGORITHM_UNKNOWN;
  const KeyType type = SECKEY_GetPublicKeyType(key);
  SECKEY_DestroyPublicKey(key);
  return type == rsaKey ? SB_ALGORITHM_PK_RSA : type == dsaKey ? SB_ALGORITHM_PK_DSA : SB_ALGORITHM_UNKNOWN;
}

size_t NssStoreCertificate::KeyBits() const {
  SECKEYPublicKey* key = CERT_ExtractPublicKey(cert_);
  if (!key) return 0;
  const unsigned bits = SECKEY_PublicKeyStrengthInBits(key);
  SECKEY_DestroyPublicKey(key);
  return bits;
}

std::unique_ptr<SystemCertStore> OpenSystemCertStore(const UString& name, uint32_t locationFlags) {
  // The NSS database is the current user's personal store; there is no other.
  if (name != kPersonalStoreName || (locationFlags & ~kStoreReadOnlyFlag) != kStoreLocationCurrentUser) return nullptr;
  try {
    auto db = NssDatabase::Open(NssDatabase::ConfiguredDirectory());
    if (!db) return nullptr;
    std::unique_ptr<PK11SlotInfo, SlotDeleter> slot(PK11_GetInternalKeySlot());
    if (!slot) return nullptr;
    // The token's own order (the order in which the database stored them): NSS's certificate lists put the
    // certificates it has cached first, so their order would depend on what else is open.
    std::unique_ptr<PK11GenericObject, GenericObjectsDeleter> objects(
        PK11_FindGenericObjects(slot.get(), CKO_CERTIFICATE));
    std::vector<SystemStoreEntry> entries;
    for (PK11GenericObject* object = objects.get(); object; object = PK11_GetNextGenericObject(object)) {
      SECItem der{siBuffer, nullptr, 0};
      if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_VALUE, &der) != SECSuccess) continue;
      CERTCertificate* cert = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &der);
      SECITEM_FreeItem(&der, PR_FALSE);
      if (!cert) continue;
      std::unique_ptr<CERTCertificate, CertDeleter> owned(cert);
      if (IsTrustAnchor(cert)) continue;
      PK11SlotInfo* keySlot = PK11_KeyForCertExists(cert, nullptr, nullptr);
      const bool hasKey = keySlot != nullptr;
      if (keySlot) PK11_FreeSlot(keySlot);
      // pk12util brings the issuers of a PKCS#12 file along with empty trust: a CA certificate without a key is
      // somebody else's certificate, not one of the user's own.
      if (!hasKey && CERT_IsCACert(cert, nullptr)) continue;
      SystemStoreEntry entry;
      entry.encoded.assign(cert->derCert.data, cert->derCert.data + cert->derCert.len);
      entry.handle = std::make_shared<NssStoreCertificate>(db, owned.release(), hasKey);
      entries.push_back(std::move(entry));
    }
    return std::make_unique<NssCertStore>(std::move(entries));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zs::platform
