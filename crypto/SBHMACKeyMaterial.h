// The key of a keyed hash (HMAC, RFC 2104). The key octets are a secret: the object wipes them when it lets go.
#pragma once

#include <memory>
#include <utility>

#include "common/Bytes.h"

namespace zs {

class TElCustomCryptoProvider;

class TElHMACKeyMaterial {
 public:
  TElHMACKeyMaterial() = default;
  explicit TElHMACKeyMaterial(ByteArray key) : key_(std::move(key)) {}
  TElHMACKeyMaterial(const TElHMACKeyMaterial&) = default;
  TElHMACKeyMaterial& operator=(const TElHMACKeyMaterial& other) {
    if (this != &other) {
      SecureZero(key_);
      key_ = other.key_;
      nonce_ = other.nonce_;
      provider_ = other.provider_;
    }
    return *this;
  }
  ~TElHMACKeyMaterial() { SecureZero(key_); }

  const ByteArray& Key() const { return key_; }
  void SetKey(ByteArray key) {
    SecureZero(key_);
    key_ = std::move(key);
  }
  // Left empty by every signing road; kept for MAC algorithms that take one.
  const ByteArray& Nonce() const { return nonce_; }
  void SetNonce(ByteArray nonce) { nonce_ = std::move(nonce); }
  // A provider to compute the MAC with; none = chosen by the provider manager.
  const std::shared_ptr<TElCustomCryptoProvider>& CryptoProvider() const { return provider_; }
  void SetCryptoProvider(std::shared_ptr<TElCustomCryptoProvider> provider) { provider_ = std::move(provider); }

 private:
  ByteArray key_, nonce_;
  std::shared_ptr<TElCustomCryptoProvider> provider_;
};

}  // namespace zs
