// Provider managers: which providers a caller may use, and which one serves an operation that is not tied to a
// key (hashing, mostly). The process-wide default manager is created on first use with the built-in provider
// registered first and made the default; a system provider (the Windows provider) registers itself with the
// default manager when it is first created, so it comes second.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "crypto/SBCryptoProv.h"

namespace zs {

class TElCustomCryptoProviderManager {
 public:
  virtual ~TElCustomCryptoProviderManager() = default;

  // Adds a provider (enabled) unless it is registered already.
  void RegisterCryptoProvider(std::shared_ptr<TElCustomCryptoProvider> provider);
  void UnregisterCryptoProvider(const TElCustomCryptoProvider* provider);
  // The provider asked first; it is registered when it is not yet.
  void SetDefaultCryptoProvider(std::shared_ptr<TElCustomCryptoProvider> provider);
  std::shared_ptr<TElCustomCryptoProvider> DefaultCryptoProvider() const;
  void SetProviderEnabled(const TElCustomCryptoProvider* provider, bool enabled);

  size_t Count() const;
  std::shared_ptr<TElCustomCryptoProvider> Provider(size_t index) const;
  // Registered and enabled.
  bool IsProviderAllowed(const TElCustomCryptoProvider* provider) const;

  // The default provider if it supports the operation, else the first enabled provider in registration order
  // that does. Raises EElCryptoProviderManagerError "Unsupported cryptographic operation. Operation: %d,
  // Algorithm: %d, Mode: %d." (88088) when none does.
  std::shared_ptr<TElCustomCryptoProvider> GetSuitableProvider(int operation, int algorithm,
                                                               const TElCPParameters* params,
                                                               const TElCustomCryptoKey* key, int mode = 0) const;
  // The same without raising: null when none does.
  std::shared_ptr<TElCustomCryptoProvider> FindSuitableProvider(int operation, int algorithm,
                                                                const TElCPParameters* params,
                                                                const TElCustomCryptoKey* key, int mode = 0) const;

 private:
  struct TEntry {
    std::shared_ptr<TElCustomCryptoProvider> provider;
    bool enabled = true;
  };
  mutable std::shared_mutex lock_;
  std::vector<TEntry> entries_;
  std::shared_ptr<TElCustomCryptoProvider> default_;
};

// A manager that starts with the built-in provider registered and made its default.
class TElBuiltInCryptoProviderManager : public TElCustomCryptoProviderManager {
 public:
  TElBuiltInCryptoProviderManager();
};

// The process-wide manager (a TElBuiltInCryptoProviderManager), created on first use; safe from any thread.
std::shared_ptr<TElCustomCryptoProviderManager> DefaultCryptoProviderManager();

}  // namespace zs
