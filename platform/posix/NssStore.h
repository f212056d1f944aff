// Linux side of the system certificate store: the user's NSS database, opened as a private NSS context so that a
// host which uses NSS itself is not disturbed, with the PKCS#11 modules (smart cards, tokens) it names, and the NSS
// certificates behind the store handles.
#pragma once

#include <memory>
#include <string>

#include "common/Bytes.h"
#include "platform/CertStore.h"

struct NSSInitContextStr;
struct CERTCertificateStr;
struct PK11SlotInfoStr;

namespace zs::platform {

struct TokenLogin;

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
  // Takes over one reference of `cert` and of `slot` (the token the certificate was listed from; null for none).
  // `tokenName` is empty for the database's own token.
  NssStoreCertificate(std::shared_ptr<NssDatabase> db, CERTCertificateStr* cert, PK11SlotInfoStr* slot, bool hasKey,
                      UString tokenName);
  ~NssStoreCertificate() override;
  NssStoreCertificate(const NssStoreCertificate&) = delete;
  NssStoreCertificate& operator=(const NssStoreCertificate&) = delete;

  bool HasPrivateKey() const override { return hasKey_; }
  std::shared_ptr<TElCustomCryptoKey> MakeProviderKey() const override;
  UString TokenName() const override { return tokenName_; }

  // Signs `data` (an encoded DigestInfo, or a bare value) with CKM_RSA_PKCS on the token: the PKCS#1 v1.5
  // signature with the given bytes as the block's payload. Logs into the token first when it needs a PIN. Returns
  // false (and a reason) when the token is gone, the PIN is missing or wrong, the key cannot be found or NSS
  // refuses.
  bool SignRsaPkcs1(const ByteArray& data, ByteArray& signature, std::string& error) const;
  // Signs a digest with CKM_ECDSA on the token, the same way. The signature is PKCS#11's fixed-size r || s (each
  // half the size of the curve's order).
  bool SignEcdsaRaw(const ByteArray& digest, ByteArray& signature, std::string& error) const;
  // Logs into the certificate's token unless it needs no login or is logged in already (one try per token and
  // process, platform/posix/TokenPin.h). False with the reason when the token is gone or the PIN is missing or
  // wrong. Signing does this itself; the command line calls it first to report a PIN problem in plain words.
  bool LogIn(std::string& error) const;
  // SB_ALGORITHM_PK_RSA, SB_ALGORITHM_PK_DSA, SB_ALGORITHM_PK_EC or SB_ALGORITHM_UNKNOWN, and the key size, from
  // the public key.
  int KeyAlgorithm() const;
  size_t KeyBits() const;

 private:
  bool LogIn(TokenLogin& login, std::string& error) const;
  bool Sign(unsigned long mechanism, const ByteArray& data, ByteArray& signature, std::string& error) const;

  std::shared_ptr<NssDatabase> db_;  // declared first: destroyed after the certificate and the slot
  CERTCertificateStr* cert_;
  PK11SlotInfoStr* slot_;
  bool hasKey_;
  UString tokenName_;
};

}  // namespace zs::platform
