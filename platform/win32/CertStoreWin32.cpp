#include "platform/win32/CertStoreWin32.h"

namespace zs::platform {

bool HasKeyProviderInfo(PCCERT_CONTEXT ctx) {
  if (!ctx) return false;
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0) return false;
  // The size query alone succeeds for a property that a later read could still refuse; read it to be sure.
  std::vector<BYTE> info(size);
  return CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size) != FALSE;
}

namespace {

class StoreHandle {
 public:
  explicit StoreHandle(HCERTSTORE h) : h_(h) {}
  ~StoreHandle() {
    if (h_) CertCloseStore(h_, 0);
  }
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;
  HCERTSTORE Get() const { return h_; }

 private:
  HCERTSTORE h_;
};

class Win32CertStore : public SystemCertStore {
 public:
  Win32CertStore(HCERTSTORE store, std::vector<SystemStoreEntry> entries)
      : store_(store), entries_(std::move(entries)) {}
  const std::vector<SystemStoreEntry>& Entries() const override { return entries_; }

 private:
  StoreHandle store_;  // open for as long as the storage is, as the system expects of a store view
  std::vector<SystemStoreEntry> entries_;
};

}  // namespace

std::unique_ptr<SystemCertStore> OpenSystemCertStore(const UString& name, uint32_t locationFlags) {
  try {
    const std::wstring wname(name.begin(), name.end());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, locationFlags, wname.c_str());
    if (!store) return nullptr;
    std::vector<SystemStoreEntry> entries;
    PCCERT_CONTEXT ctx = nullptr;
    try {
      // Every context of the enumeration is duplicated: the enumeration frees the previous one on each step.
      while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        SystemStoreEntry entry;
        if (ctx->pbCertEncoded && ctx->cbCertEncoded)
          entry.encoded.assign(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded);
        entry.handle = std::make_shared<Win32StoreCertificate>(CertContextRef(CertDuplicateCertificateContext(ctx)));
        entries.push_back(std::move(entry));
      }
    } catch (...) {
      if (ctx) CertFreeCertificateContext(ctx);
      CertCloseStore(store, 0);
      throw;
    }
    return std::make_unique<Win32CertStore>(store, std::move(entries));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zs::platform
