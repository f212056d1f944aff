// Linux side of the system certificate store: the user's NSS database, opened as a private NSS context so that a
// host which uses NSS itself is not disturbed, and the NSS certificates behind the store handles.
#pragma once

#include <memory>
#include <string>

#include "common/Bytes.h"
#include "platform/CertStore.h"

struct NSSInitContextStr;
struct CERTCertificateStr;

namespace zs::platform {

// One read-only NSS context on a database directory; shut down when the last holder lets go.
class NssDatabase {
 public:
  // The directory that ZELVAR_NSSDB names ("sql:DIR" or DIR), else $HOME/.pki/nssdb. Empty when neither is set.
  static std::string ConfiguredDirectory();
  // Null when the directory holds no database or NSS refuses to open it.
  static std::shared_ptr<NssDatabase> Open(const std::string& directory);
  ~NssDatabase();
  NssDatabase(const NssDatabase&) = delete;
  NssDatabase& operator=(const NssDatabase&) = delete;

 private:
  explicit NssDatabase(NSSInitContextStr* ctx) : ctx_(ctx) {}
  NSSInitContextStr* ctx_;
};

class NssStoreCertificate : public SystemStoreCertificate, public std::enable_shared_from_this<NssStoreCertificate> {
 public:
  // Takes over one reference of `cert`.
  NssStoreCertificate(std::shared_ptr<NssDatabase> db, CERTCertificateStr* cert, bool hasKey);
  ~NssStoreCertificate() override;
  NssStoreCertificate(const NssStoreCertificate&) = delete;
  NssStoreCertificate& operator=(const NssStoreCertificate&) = delete;

  bool HasPrivateKey() const override { return hasKey_; }
  std::shared_ptr<TElCustomCryptoKey> MakeProviderKey() const override;

  // Signs `data` (an encoded DigestInfo, or a bare value) with CKM_RSA_PKCS: the PKCS#1 v1.5 signature with the
  // given bytes as the block's payload. Returns false (and a reason) when the key cannot be found or NSS refuses.
  bool SignRsaPkcs1(const ByteArray& data, ByteArray& signature, std::string& error) const;
  // SB_ALGORITHM_PK_RSA, SB_ALGORITHM_PK_DSA or SB_ALGORITHM_UNKNOWN, and the key size, from the public key.
  int KeyAlgorithm() const;
  size_t KeyBits() const;

 private:
  std::shared_ptr<NssDatabase> db_;  // declared first: destroyed after the certificate
  CERTCertificateStr* cert_;
  bool hasKey_;
};

}  // namespace zs::platform
