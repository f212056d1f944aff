/*
 * Keeps the list of crypto providers and picks one for each operation that is requested.
 * Registration order is also search order, except that the default provider is asked first. Every
 * read or change of the list and the default goes through one reader/writer lock, which a thread
 * must not take twice, and that shapes how the methods call each other. A provider that is
 * disabled stays registered but is passed over in the search.
 */
#include "crypto/SBCryptoProvManager.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "crypto/SBCryptoProvBuiltIn.h"

namespace zs {

void TElCustomCryptoProviderManager::RegisterCryptoProvider(std::shared_ptr<TElCustomCryptoProvider> provider) {
  if (!provider) return;
  // The duplicate scan and the insertion share one exclusive lock, so two threads registering the
  // same provider cannot both add it.
  std::unique_lock guard(lock_);
  for (const auto& e : entries_)
    if (e.provider == provider) return;
  entries_.push_back({std::move(provider), true});
}

void TElCustomCryptoProviderManager::UnregisterCryptoProvider(const TElCustomCryptoProvider* provider) {
  std::unique_lock guard(lock_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [provider](const TEntry& e) { return e.provider.get() == provider; }),
                 entries_.end());
  // Without this the manager would keep the removed provider alive and still report it as the
  // default.
  if (default_.get() == provider) default_.reset();
}

void TElCustomCryptoProviderManager::SetDefaultCryptoProvider(std::shared_ptr<TElCustomCryptoProvider> provider) {
  // Registration takes the lock itself, so it has to finish before the guard below is created. A
  // null provider registers nothing and clears the default. One that was registered and disabled
  // earlier stays disabled.
  RegisterCryptoProvider(provider);
  std::unique_lock guard(lock_);
  default_ = std::move(provider);
}

std::shared_ptr<TElCustomCryptoProvider> TElCustomCryptoProviderManager::DefaultCryptoProvider() const {
  std::shared_lock guard(lock_);
  return default_;
}

void TElCustomCryptoProviderManager::SetProviderEnabled(const TElCustomCryptoProvider* provider, bool enabled) {
  std::unique_lock guard(lock_);
  for (auto& e : entries_)
    if (e.provider.get() == provider) e.enabled = enabled;
}

size_t TElCustomCryptoProviderManager::Count() const {
  std::shared_lock guard(lock_);
  return entries_.size();
}

std::shared_ptr<TElCustomCryptoProvider> TElCustomCryptoProviderManager::Provider(size_t index) const {
  std::shared_lock guard(lock_);
  return index < entries_.size() ? entries_[index].provider : nullptr;
}

bool TElCustomCryptoProviderManager::IsProviderAllowed(const TElCustomCryptoProvider* provider) const {
  std::shared_lock guard(lock_);
  for (const auto& e : entries_)
    if (e.provider.get() == provider) return e.enabled;
  return false;
}

std::shared_ptr<TElCustomCryptoProvider> TElCustomCryptoProviderManager::FindSuitableProvider(
    int operation, int algorithm, const TElCPParameters* params, const TElCustomCryptoKey* key, int mode) const {
  std::shared_lock guard(lock_);
  // Repeats the scan of IsProviderAllowed, because calling that method would take the lock a
  // second time on this thread.
  auto enabled = [this](const TElCustomCryptoProvider* p) {
    for (const auto& e : entries_)
      if (e.provider.get() == p) return e.enabled;
    return false;
  };
  if (default_ && enabled(default_.get()) &&
      default_->IsOperationSupported(operation, algorithm, mode, key, params))
    return default_;
  // IsOperationSupported runs with the lock held, so an implementation must not call back into
  // this manager.
  for (const auto& e : entries_)
    if (e.enabled && e.provider->IsOperationSupported(operation, algorithm, mode, key, params)) return e.provider;
  return nullptr;
}

std::shared_ptr<TElCustomCryptoProvider> TElCustomCryptoProviderManager::GetSuitableProvider(
    int operation, int algorithm, const TElCPParameters* params, const TElCustomCryptoKey* key, int mode) const {
  auto provider = FindSuitableProvider(operation, algorithm, params, key, mode);
  if (!provider) {
    const std::string text = "Unsupported cryptographic operation. Operation: " + std::to_string(operation) +
                             ", Algorithm: " + std::to_string(algorithm) + ", Mode: " + std::to_string(mode) + ".";
    throw EElCryptoProviderManagerError(FromAscii(text), SB_CRYPTOPROV_ERROR_UNSUPPORTED_CRYPTO_OPERATION);
  }
  return provider;
}

TElBuiltInCryptoProviderManager::TElBuiltInCryptoProviderManager() {
  // Runs on an empty list, so the built-in provider gets index 0.
  SetDefaultCryptoProvider(TElBuiltInCryptoProvider::Instance());
}

std::shared_ptr<TElCustomCryptoProviderManager> DefaultCryptoProviderManager() {
  // Initialisation of a local static runs once even when several threads arrive together.
  static const std::shared_ptr<TElCustomCryptoProviderManager> manager =
      std::make_shared<TElBuiltInCryptoProviderManager>();
  return manager;
}

}  // namespace zs
