// The user's personal store on Linux: the NSS database of the desktop (the one browsers and mail clients share),
// read through a private NSS context, with the tokens of the PKCS#11 modules it loads (smart cards through OpenSC
// or the card vendor's module).
#include <cert.h>
#include <certdb.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secerr.h>
#include <secmod.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/SBAlgorithmIdentifier.h"
#include "platform/posix/NssStore.h"
#include "platform/posix/TokenPin.h"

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
using SlotPtr = std::unique_ptr<PK11SlotInfo, SlotDeleter>;

// The present tokens of the modules the database loaded (not NSS's own), in the module list's order (the order of
// the database's pkcs11.txt) and each module's slot order: a stable order for the host's numbered list.
std::vector<SlotPtr> TokenSlots() {
  std::vector<SlotPtr> slots;
  SECMODListLock* lock = SECMOD_GetDefaultModuleListLock();
  if (!lock) return slots;
  SECMOD_GetReadLock(lock);
  for (SECMODModuleList* item = SECMOD_GetDefaultModuleList(); item; item = item->next) {
    const SECMODModule* module = item->module;
    if (!module || module->internal || !module->loaded) continue;
    for (int i = 0; i < module->slotCount; ++i) {
      PK11SlotInfo* slot = module->slots[i];
      if (slot && PK11_IsPresent(slot)) slots.emplace_back(PK11_ReferenceSlot(slot));
    }
  }
  SECMOD_ReleaseReadLock(lock);
  return slots;
}

// The CKA_ID values of the token's objects of one class that can be seen without a login.
std::vector<ByteArray> VisibleIds(PK11SlotInfo* slot, CK_OBJECT_CLASS objectClass) {
  std::vector<ByteArray> ids;
  std::unique_ptr<PK11GenericObject, GenericObjectsDeleter> objects(PK11_FindGenericObjects(slot, objectClass));
  for (PK11GenericObject* object = objects.get(); object; object = PK11_GetNextGenericObject(object)) {
    SECItem id{siBuffer, nullptr, 0};
    if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_ID, &id) != SECSuccess) continue;
    ids.emplace_back(id.data, id.data + id.len);
    SECITEM_FreeItem(&id, PR_FALSE);
  }
  return ids;
}

// Whether a certificate of a token has its private key there, found without a login: a PKCS#11 key belongs to
// its certificate by CKA_ID. A private key object is visible when the token needs no login (or is logged in); a
// token that needs one hides it, and then its public key object tells, or failing that the token is taken to hold
// the key of its user certificate (as the Windows store does not open the card to tell either). CA certificates
// on such a token without a visible key are not the user's own.
bool TokenHasKey(PK11SlotInfo* slot, const ByteArray& certId, bool isCA, const std::vector<ByteArray>& keyIds) {
  if (certId.empty()) return false;
  for (const ByteArray& id : keyIds)
    if (id == certId) return true;
  const bool hidden = PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, nullptr);
  return hidden && !isCA;
}

// Appends the user's own certificates of one token (the database's token when `internal`) in the token's order.
// A token that cannot be read or shows no certificates without a login adds nothing.
void ListToken(const std::shared_ptr<NssDatabase>& db, PK11SlotInfo* slot, bool internal,
               std::vector<SystemStoreEntry>& entries) {
  // The token's own order (the order in which it stores them): NSS's certificate lists put the certificates it
  // has cached first, so their order would depend on what else is open.
  std::unique_ptr<PK11GenericObject, GenericObjectsDeleter> objects(PK11_FindGenericObjects(slot, CKO_CERTIFICATE));
  if (!objects) return;
  std::vector<ByteArray> keyIds;
  if (!internal) {
    keyIds = VisibleIds(slot, CKO_PRIVATE_KEY);
    const auto publicIds = VisibleIds(slot, CKO_PUBLIC_KEY);
    keyIds.insert(keyIds.end(), publicIds.begin(), publicIds.end());
  }
  const UString tokenName = internal ? UString() : FromUtf8(PK11_GetTokenName(slot));
  for (PK11GenericObject* object = objects.get(); object; object = PK11_GetNextGenericObject(object)) {
    SECItem der{siBuffer, nullptr, 0};
    if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_VALUE, &der) != SECSuccess) continue;
    CERTCertificate* cert = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &der);
    if (!cert) cert = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &der, nullptr, PR_FALSE, PR_TRUE);
    SECITEM_FreeItem(&der, PR_FALSE);
    if (!cert) continue;
    std::unique_ptr<CERTCertificate, CertDeleter> owned(cert);
    if (IsTrustAnchor(cert)) continue;
    const bool isCA = CERT_IsCACert(cert, nullptr) != PR_FALSE;
    bool hasKey = false;
    if (internal) {
      PK11SlotInfo* keySlot = PK11_KeyForCertExists(cert, nullptr, nullptr);
      hasKey = keySlot != nullptr;
      if (keySlot) PK11_FreeSlot(keySlot);
    } else {
      SECItem id{siBuffer, nullptr, 0};
      ByteArray certId;
      if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_ID, &id) == SECSuccess) {
        certId.assign(id.data, id.data + id.len);
        SECITEM_FreeItem(&id, PR_FALSE);
      }
      hasKey = TokenHasKey(slot, certId, isCA, keyIds);
    }
    // pk12util brings the issuers of a PKCS#12 file along with empty trust: a CA certificate without a key is
    // somebody else's certificate, not one of the user's own.
    if (!hasKey && isCA) continue;
    SystemStoreEntry entry;
    entry.encoded.assign(cert->derCert.data, cert->derCert.data + cert->derCert.len);
    entry.handle =
        std::make_shared<NssStoreCertificate>(db, owned.release(), PK11_ReferenceSlot(slot), hasKey, tokenName);
    entries.push_back(std::move(entry));
  }
}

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
  // The database's module list is read: it is where the user's smart-card modules are registered (modutil -add).
  NSSInitContext* ctx = NSS_InitContext(config.c_str(), "", "", "", nullptr,
                                        NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
  if (!ctx) return nullptr;
  return std::shared_ptr<NssDatabase>(new NssDatabase(ctx));
}

NssDatabase::~NssDatabase() {
  if (ctx_) NSS_ShutdownContext(ctx_);
}

NssStoreCertificate::NssStoreCertificate(std::shared_ptr<NssDatabase> db, CERTCertificate* cert, PK11SlotInfo* slot,
                                         bool hasKey, UString tokenName)
    : db_(std::move(db)), cert_(cert), slot_(slot), hasKey_(hasKey), tokenName_(std::move(tokenName)) {}

NssStoreCertificate::~NssStoreCertificate() {
  if (cert_) CERT_DestroyCertificate(cert_);
  if (slot_) PK11_FreeSlot(slot_);
}

bool NssStoreCertificate::SignRsaPkcs1(const ByteArray& data, ByteArray& signature, std::string& error) const {
  return Sign(CKM_RSA_PKCS, data, signature, error);
}

bool NssStoreCertificate::SignEcdsaRaw(const ByteArray& digest, ByteArray& signature, std::string& error) const {
  return Sign(CKM_ECDSA, digest, signature, error);
}

bool NssStoreCertificate::LogIn(std::string& error) const {
  TokenLogin login;
  return LogIn(login, error);
}

bool NssStoreCertificate::LogIn(TokenLogin& login, std::string& error) const {
  if (!slot_) return true;
  const std::string token = PK11_GetTokenName(slot_);
  // A card pulled out after the listing: say so rather than "no key".
  if (!PK11_IsPresent(slot_)) {
    error = "Token \"" + token + "\" is not present";
    return false;
  }
  int nssError = 0;
  switch (LogIntoToken(slot_, login, nssError)) {
    case TokenLoginResult::LoggedIn:
      return true;
    case TokenLoginResult::NoPin:
      error = "No PIN for token \"" + token + "\"" +
              (login.problem.empty() ? std::string(" (set ZELVAR_PIN, give a PIN file or run on a terminal)")
                                     : " (" + login.problem + ")");
      return false;
    case TokenLoginResult::WrongPin:
      error = "Wrong PIN for token \"" + token + "\" (not tried again in this run)";
      return false;
    case TokenLoginResult::Locked:
      error = "The PIN of token \"" + token + "\" is locked";
      return false;
    case TokenLoginResult::Failed:
      break;
  }
  // A card pulled out during the login shows only now as missing.
  error = PK11_IsPresent(slot_) ? "Login to token \"" + token + "\" failed: NSS error " + std::to_string(nssError)
                                : "Token \"" + token + "\" is not present";
  return false;
}

bool NssStoreCertificate::Sign(unsigned long mechanism, const ByteArray& data, ByteArray& signature,
                               std::string& error) const {
  TokenLogin login;
  if (!LogIn(login, error)) return false;
  // The key of this certificate on the token it was listed from (a copy of the certificate elsewhere does not
  // steer the search to another token).
  SECKEYPrivateKey* key = slot_ ? PK11_FindPrivateKeyFromCert(slot_, cert_, &login) : nullptr;
  if (!key) {
    error = "Failed to acquire key context";
    return false;
  }
  SECItem input{siBuffer, const_cast<unsigned char*>(data.data()), static_cast<unsigned int>(data.size())};
  SECItem output{siBuffer, nullptr, 0};
  bool ok = false;
  const int length = PK11_SignatureLen(key);
  if (length > 0 && SECITEM_AllocItem(nullptr, &output, static_cast<unsigned int>(length)) != nullptr) {
    if (PK11_SignWithMechanism(key, mechanism, nullptr, &output, &input) == SECSuccess) {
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
  return type == rsaKey   ? SB_ALGORITHM_PK_RSA
         : type == dsaKey ? SB_ALGORITHM_PK_DSA
         : type == ecKey  ? SB_ALGORITHM_PK_EC
                          : SB_ALGORITHM_UNKNOWN;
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
    std::unique_ptr<PK11SlotInfo, SlotDeleter> internal(PK11_GetInternalKeySlot());
    if (!internal) return nullptr;
    std::vector<SystemStoreEntry> entries;
    ListToken(db, internal.get(), true, entries);
    for (const auto& slot : TokenSlots()) ListToken(db, slot.get(), false, entries);
    return std::make_unique<NssCertStore>(std::move(entries));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zs::platform
