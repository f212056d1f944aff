// The provider through which a certificate of the user's NSS database (the Linux personal store) or of a token the
// database loads (a smart card) signs: the key stays on its token. NSS signs the DigestInfo with CKM_RSA_PKCS,
// which gives the same PKCS#1 v1.5 bytes as the Windows provider and the built-in one, and an EC key's digest
// with CKM_ECDSA, returned as the DER ECDSA-Sig-Value (SEQUENCE of r and s) as the built-in provider returns it.
#pragma once

#include <memory>
#include <mutex>

#include "crypto/SBCryptoProv.h"
#include "platform/posix/NssStore.h"

namespace zs {

// Same codes and texts as the Windows provider's errors ("Signing failed: %s", 88113, and the others).
class EElNSSCryptoProviderError : public EElCryptoProviderError {
 public:
  EElNSSCryptoProviderError(UString message, int errorCode, int supplementaryCode = 0)
      : EElCryptoProviderError(std::move(message), errorCode), supplementaryCode_(supplementaryCode) {}
  const char* ClassName() const noexcept override { return "EElNSSCryptoProviderError"; }
  int SupplementaryCode() const noexcept { return supplementaryCode_; }

 private:
  int supplementaryCode_;
};

class TElNSSCryptoProvider;

class TElNSSCryptoKey : public TElCustomCryptoKey {
 public:
  TElNSSCryptoKey(std::shared_ptr<TElNSSCryptoProvider> provider,
                  std::shared_ptr<const platform::NssStoreCertificate> certificate);
  const platform::NssStoreCertificate& Certificate() const { return *certificate_; }

  int Algorithm() const override;
  // Exactly when the database holds the certificate's private key.
  bool IsSecret() const override;
  size_t Bits() const override;
  std::shared_ptr<TElCustomCryptoKey> Clone() const override;

 private:
  std::shared_ptr<const platform::NssStoreCertificate> certificate_;  // keeps the NSS context open
};

class TElNSSCryptoProvider : public TElCustomCryptoProvider, public std::enable_shared_from_this<TElNSSCryptoProvider> {
 public:
  // The process-wide instance, registered with the default provider manager on first use.
  static std::shared_ptr<TElNSSCryptoProvider> Instance();
  static std::shared_ptr<TElNSSCryptoProvider> Create();

  UString LastSigningError() const;

  bool IsOperationSupported(int operation, int algorithm, int mode, const TElCustomCryptoKey* key,
                            const TElCPParameters* params) const override;
  std::unique_ptr<TElCustomCryptoContext> SignInit(int algorithm, const TElCustomCryptoKey& key,
                                                   const TElCPParameters* params, bool detached) override;
  void SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) override;
  // Without a buffer: the size to allocate (16384, as the Windows provider). With one: signs. RSA (PKCS#1 v1.5,
  // the prefix rules of the Windows provider) and ECDSA (the input is the digest that the HashAlgorithm parameter
  // names; the output a DER ECDSA-Sig-Value).
  void SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) override;

  static constexpr size_t kSignatureBufferSize = 16384;

 protected:
  TElNSSCryptoProvider() = default;

 private:
  void SignEcdsa(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size);
  // Records the reason and raises "Signing failed: %s" (88113).
  [[noreturn]] void Failed(const std::string& error);

  mutable std::mutex lock_;
  UString lastSigningError_;
};

}  // namespace zs
