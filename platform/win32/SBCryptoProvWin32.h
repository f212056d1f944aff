// The provider through which a certificate of the user's Windows store signs: its key stays in a CryptoAPI key
// container or a CNG key storage provider (possibly a smart card), and the provider asks Windows to sign a hash
// with it. Keys are made by the store (platform/CertStore.h) and linked into the certificates' key material.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "crypto/SBCryptoProv.h"
#include "platform/win32/CertStoreWin32.h"

namespace zs {

// Provider errors of the Windows provider. A failed signature carries the system error as supplementary code.
class EElWin32CryptoProviderError : public EElCryptoProviderError {
 public:
  EElWin32CryptoProviderError(UString message, int errorCode, int supplementaryCode = 0)
      : EElCryptoProviderError(std::move(message), errorCode), supplementaryCode_(supplementaryCode) {}
  const char* ClassName() const noexcept override { return "EElWin32CryptoProviderError"; }
  int SupplementaryCode() const noexcept { return supplementaryCode_; }

 private:
  int supplementaryCode_;
};

struct TElWin32CryptoProviderOptions {
  bool CacheKeyContexts = false;  // contexts are acquired for each signature and released after it
  bool TryAlternativeKeySpecOnFailure = true;
  bool UseCNGProvider = true;
};

class TElWin32CryptoProvider;

// A key of a certificate of the system store: the certificate context (a duplicate the key owns) and the settings
// that say how to reach its container.
class TElWin32CryptoKey : public TElCustomCryptoKey {
 public:
  TElWin32CryptoKey(std::shared_ptr<TElWin32CryptoProvider> provider, platform::CertContextRef certContext);

  PCCERT_CONTEXT CertContext() const { return certContext_.Get(); }
  // A non-empty user container or provider name replaces the one of the certificate's key information.
  const UString& UserContName() const { return userContName_; }
  void SetUserContName(const UString& name) { userContName_ = name; }
  const UString& ProvName() const { return provName_; }
  void SetProvName(const UString& name) { provName_ = name; }
  // PINs handed to every context acquired for the key, when non-empty. Wiped when the key goes.
  void SetKeyExchangePIN(ByteArray pin);
  void SetSignaturePIN(ByteArray pin);
  const ByteArray& KeyExchangePIN() const { return keyExchangePin_; }
  const ByteArray& SignaturePIN() const { return signaturePin_; }
  // The KeySpec found in the certificate's key information at the last signature (0 before); copies
  // of the key (a signing context holds one) share it.
  DWORD LastKeySpec() const { return *lastKeySpec_; }
  void SetLastKeySpec(DWORD keySpec) const { *lastKeySpec_ = keySpec; }

  int Algorithm() const override;
  // Exactly when the certificate's key provider information can be read; the container is not opened.
  bool IsSecret() const override;
  size_t Bits() const override;
  std::shared_ptr<TElCustomCryptoKey> Clone() const override;
  ~TElWin32CryptoKey() override;

 private:
  platform::CertContextRef certContext_;
  UString userContName_, provName_;
  ByteArray keyExchangePin_, signaturePin_;
  std::shared_ptr<std::atomic<DWORD>> lastKeySpec_ = std::make_shared<std::atomic<DWORD>>(0);
};

class TElWin32CryptoProvider : public TElCustomCryptoProvider,
                               public std::enable_shared_from_this<TElWin32CryptoProvider> {
 public:
  // The process-wide instance that every store certificate's key belongs to. Made on first use, and registered
  // then with the default provider manager (after the built-in provider).
  static std::shared_ptr<TElWin32CryptoProvider> Instance();
  // A separate instance (tests; other options). Must be owned by a shared_ptr; not registered.
  static std::shared_ptr<TElWin32CryptoProvider> Create();

  TElWin32CryptoProviderOptions Options() const;
  void SetOptions(const TElWin32CryptoProviderOptions& options);
  // Parent window for the providers' own dialogs (PIN prompts); none by default.
  HWND WindowHandle() const;
  void SetWindowHandle(HWND window);
  // The text and system error of the last failed signature ("Win32 error: %d", "Failed to acquire key context").
  UString LastSigningError() const;
  int LastSigningErrorCode() const;

  bool IsOperationSupported(int operation, int algorithm, int mode, const TElCustomCryptoKey* key,
                            const TElCPParameters* params) const override;
  std::unique_ptr<TElCustomCryptoContext> SignInit(int algorithm, const TElCustomCryptoKey& key,
                                                   const TElCPParameters* params, bool detached) override;
  void SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) override;
  // Without a buffer: the size to allocate (16384, 16 more for DSA). With one: signs.
  void SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) override;

  // The announced output size of SignFinal.
  static constexpr size_t kSignatureBufferSize = 16384;
  static constexpr size_t kDSAExtraSize = 16;

 protected:
  TElWin32CryptoProvider() = default;

 private:
  mutable std::mutex lock_;
  TElWin32CryptoProviderOptions options_;
  HWND windowHandle_ = nullptr;
  UString lastSigningError_;
  int lastSigningErrorCode_ = 0;
};

}  // namespace zs
