// Cryptographic providers: the back ends that compute hashes and sign. The engine's own software provider
// (crypto/SBCryptoProvBuiltIn.h) does everything for keys loaded from files; a system provider (the Windows
// CryptoAPI/CNG provider, the NSS key of a Linux store) signs with keys that never leave the system. A key object
// always knows the provider that owns it, so a signature is made where the key lives.
//
// Operations are driven in three steps (init, update, final) through a context object that the provider creates
// and the caller owns; destroying the context releases whatever the provider acquired for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Bytes.h"
#include "common/ElErrors.h"

namespace zs {

class TElCustomCryptoProvider;
class TElHMACKeyMaterial;

// Provider error codes (EElCryptoProviderError and its subclasses carry them).
constexpr int SB_CRYPTOPROV_ERROR_FEATURE_NOT_AVAILABLE = 88066;
constexpr int SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION = 88067;
constexpr int SB_CRYPTOPROV_ERROR_BAD_KEY_MATERIAL = 88070;
constexpr int SB_CRYPTOPROV_ERROR_INVALID_CONTEXT = 88074;
constexpr int SB_CRYPTOPROV_ERROR_BUFFER_TOO_SMALL = 88080;
constexpr int SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM = 88081;
constexpr int SB_CRYPTOPROV_ERROR_UNSUPPORTED_CRYPTO_OPERATION = 88088;
constexpr int SB_CRYPTOPROV_ERROR_NO_SECRET_KEY = 88098;
constexpr int SB_CRYPTOPROV_ERROR_SIGNING_FAILED = 88113;

ZS_DECLARE_ENGINE_ERROR(EElCryptoProviderManagerError, EElCryptoProviderError);

// Operations a provider may be asked about.
constexpr int SB_OPTYPE_NONE = 0;
constexpr int SB_OPTYPE_HASH = 1;
constexpr int SB_OPTYPE_SIGN = 2;
constexpr int SB_OPTYPE_SIGN_DETACHED = 3;
constexpr int SB_OPTYPE_VERIFY = 4;
constexpr int SB_OPTYPE_VERIFY_DETACHED = 5;
constexpr int SB_OPTYPE_ENCRYPT = 6;
constexpr int SB_OPTYPE_DECRYPT = 7;

// Names of the parameters that configure a signing context, in the order the public-key layer writes them.
inline constexpr std::string_view SB_CTXPROP_USE_ALGORITHM_PREFIX = "UseAlgorithmPrefix";  // Boolean
inline constexpr std::string_view SB_CTXPROP_HASH_FUNC_OID = "HashFuncOID";                // OID content octets
inline constexpr std::string_view SB_CTXPROP_HASH_ALGORITHM = "HashAlgorithm";             // OID content octets
inline constexpr std::string_view SB_CTXPROP_ALGORITHM_SCHEME = "AlgorithmScheme";         // one of the below
inline constexpr std::string_view SB_CTXPROP_SALT_SIZE = "SaltSize";                       // integer
inline constexpr std::string_view SB_CTXPROP_TRAILER_FIELD = "TrailerField";               // integer
inline constexpr std::string_view SB_CTXPROP_MGF_ALGORITHM = "MGFAlgorithm";               // digest OID of MGF1

inline constexpr std::string_view SB_ALGSCHEME_PKCS1 = "pkcs#1";
inline constexpr std::string_view SB_ALGSCHEME_PSS = "pss";
inline constexpr std::string_view SB_ALGSCHEME_OAEP = "oaep";
inline constexpr std::string_view SB_ALGSCHEME_SSL3 = "ssl3";

// An ordered list of named byte-string values: what the caller asks of a provider context. Integers are stored
// as 4 big-endian octets, Booleans as one octet.
class TElCPParameters {
 public:
  void Add(std::string_view name, ByteArray value);
  void AddBoolean(std::string_view name, bool value) { Add(name, ByteArray{static_cast<uint8_t>(value ? 1 : 0)}); }
  void AddInteger(std::string_view name, uint32_t value);

  // The first value of that name, or null.
  const ByteArray* Find(std::string_view name) const;
  bool GetBoolean(std::string_view name, bool defaultValue) const;
  uint32_t GetInteger(std::string_view name, uint32_t defaultValue) const;
  std::string GetText(std::string_view name) const;

  size_t Count() const { return entries_.size(); }
  const std::pair<std::string, ByteArray>& Entry(size_t index) const { return entries_.at(index); }

 private:
  std::vector<std::pair<std::string, ByteArray>> entries_;
};

// A key held by a provider. The built-in provider's keys hold the key in memory; a system provider's key holds a
// reference to a key that stays inside the system (a certificate context, a container name).
class TElCustomCryptoKey {
 public:
  explicit TElCustomCryptoKey(std::shared_ptr<TElCustomCryptoProvider> provider) : provider_(std::move(provider)) {}
  virtual ~TElCustomCryptoKey() = default;
  TElCustomCryptoKey(const TElCustomCryptoKey&) = delete;
  TElCustomCryptoKey& operator=(const TElCustomCryptoKey&) = delete;

  // The provider that owns the key and signs with it.
  const std::shared_ptr<TElCustomCryptoProvider>& CryptoProvider() const { return provider_; }
  // SB_ALGORITHM_PK_RSA, SB_ALGORITHM_PK_DSA, ...
  virtual int Algorithm() const = 0;
  // The key can sign (a private part is present or reachable).
  virtual bool IsSecret() const = 0;
  // Size of the key in bits; 0 when the provider cannot tell.
  virtual size_t Bits() const = 0;
  // An independent key object for the same key (the same provider, the same secret).
  virtual std::shared_ptr<TElCustomCryptoKey> Clone() const = 0;

 private:
  std::shared_ptr<TElCustomCryptoProvider> provider_;
};

// One running operation of a provider.
class TElCustomCryptoContext {
 public:
  explicit TElCustomCryptoContext(const TElCustomCryptoProvider* provider) : provider_(provider) {}
  virtual ~TElCustomCryptoContext() = default;
  TElCustomCryptoContext(const TElCustomCryptoContext&) = delete;
  TElCustomCryptoContext& operator=(const TElCustomCryptoContext&) = delete;
  const TElCustomCryptoProvider* Provider() const { return provider_; }

 private:
  const TElCustomCryptoProvider* provider_;
};

class TElCustomCryptoProvider {
 public:
  virtual ~TElCustomCryptoProvider() = default;

  // Whether the provider can run `operation` (SB_OPTYPE_*) for `algorithm` (an SB_ALGORITHM_* constant) in
  // `mode`, with these parameters and this key (either may be null: "in general"). A provider answers false for
  // a key that is not its own.
  virtual bool IsOperationSupported(int operation, int algorithm, int mode, const TElCustomCryptoKey* key,
                                    const TElCPParameters* params) const = 0;

  // Hashing. `key` is the HMAC key for a MAC algorithm and null for a digest.
  virtual std::unique_ptr<TElCustomCryptoContext> HashInit(int algorithm, const TElCPParameters* params,
                                                           const TElHMACKeyMaterial* key);
  virtual void HashUpdate(TElCustomCryptoContext& context, const void* data, size_t size);
  // The digest or MAC; the context then starts over with the same algorithm and key.
  virtual ByteArray HashFinal(TElCustomCryptoContext& context);
  // A context in the same running state.
  virtual std::unique_ptr<TElCustomCryptoContext> CloneContext(const TElCustomCryptoContext& context) const;

  // Signing. Only detached signatures are offered: the input is what is signed (with the algorithm prefix on, a
  // bare digest), the output is the signature alone.
  // ECDSA (algorithm SB_ALGORITHM_PK_EC): the input is the digest named by SB_CTXPROP_HASH_ALGORITHM (the message
  // signer and the XML signer always set it), the output the DER ECDSA-Sig-Value SEQUENCE { r, s } that CMS and
  // X.509 carry. A system that signs r || s of fixed size (CNG, PKCS #11) converts it (EncodeECDSASignatureFromRaw
  // in crypto/SBECKey.h); the message signer also takes a bare r || s of twice the curve's size, so a provider
  // that hands it back unconverted still gives a valid signature.
  virtual std::unique_ptr<TElCustomCryptoContext> SignInit(int algorithm, const TElCustomCryptoKey& key,
                                                           const TElCPParameters* params, bool detached);
  virtual void SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size);
  // Two calls: with `buffer` null, sets `size` to what must be allocated; with a buffer of `size` octets, signs,
  // writes the signature and sets `size` to its length ("Buffer too small", 88080, when it does not fit).
  virtual void SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size);

  // Both calls of SignFinal in one.
  ByteArray SignFinalToBytes(TElCustomCryptoContext& context);

 protected:
  // Raises "Invalid context" (88074) unless `context` was made by this provider.
  void CheckContext(const TElCustomCryptoContext& context) const;
};

}  // namespace zs
