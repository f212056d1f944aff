// Windows side of the system certificate store: the certificate context behind a store handle, for the key
// provider (platform/win32/SBCryptoProvWin32.h) that signs with the context's private key.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "platform/CertStore.h"

namespace zs::platform {

// Owns one reference (a duplicate) of a certificate context and frees it when destroyed.
class CertContextRef {
 public:
  CertContextRef() = default;
  // Takes over `ctx` (a reference the caller already holds).
  explicit CertContextRef(PCCERT_CONTEXT ctx) : ctx_(ctx) {}
  ~CertContextRef() { Reset(); }
  CertContextRef(const CertContextRef& other)
      : ctx_(other.ctx_ ? CertDuplicateCertificateContext(other.ctx_) : nullptr) {}
  CertContextRef& operator=(const CertContextRef& other) {
    if (this != &other) {
      Reset();
      ctx_ = other.ctx_ ? CertDuplicateCertificateContext(other.ctx_) : nullptr;
    }
    return *this;
  }
  CertContextRef(CertContextRef&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
  CertContextRef& operator=(CertContextRef&& other) noexcept {
    if (this != &other) {
      Reset();
      ctx_ = other.ctx_;
      other.ctx_ = nullptr;
    }
    return *this;
  }
  void Reset() {
    if (ctx_) CertFreeCertificateContext(ctx_);
    ctx_ = nullptr;
  }
  PCCERT_CONTEXT Get() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  PCCERT_CONTEXT ctx_ = nullptr;
};

// True when the certificate's key provider information property (CERT_KEY_PROV_INFO_PROP_ID) can be read.
bool HasKeyProviderInfo(PCCERT_CONTEXT ctx);

class Win32StoreCertificate : public SystemStoreCertificate {
 public:
  explicit Win32StoreCertificate(CertContextRef ctx) : ctx_(std::move(ctx)) {}
  PCCERT_CONTEXT Context() const { return ctx_.Get(); }
  bool HasPrivateKey() const override { return HasKeyProviderInfo(ctx_.Get()); }
  std::shared_ptr<TElCustomCryptoKey> MakeProviderKey() const override;

 private:
  CertContextRef ctx_;
};

}  // namespace zs::platform
