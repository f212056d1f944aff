/*
 * Tests how a cryptographic operation finds the provider that carries it out, and what reaches
 * that provider. A manager prefers the built-in provider and turns to another one for what the
 * built-in cannot do, while a key held by a provider leads the signature to that provider. A
 * recording fake plays the second provider: the signing object hands it the parameters in
 * SignInit, the data in SignUpdate and takes the result from SignFinal. The built-in provider and
 * the default manager are shared instances, so tests that register providers create a manager of
 * their own. The test of random bytes stands apart from the rest.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "crypto/SBCryptoProv.h"
#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBCryptoProvManager.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyCrypto.h"
#include "crypto/SBRandom.h"

namespace zs {
namespace {

// A provider of the kind a system store supplies: it signs only with its own keys and records what it was asked,
// so the tests can see which provider a signature went through and with which parameters.
class TFakeProvider : public TElCustomCryptoProvider, public std::enable_shared_from_this<TFakeProvider> {
 public:
  // The inherited constructor takes the owning provider, which is what CheckContext relies on to
  // refuse a foreign context.
  struct Context : TElCustomCryptoContext {
    using TElCustomCryptoContext::TElCustomCryptoContext;
    ByteArray input;
  };
  // Holds no key data, only the link to its provider. IsSecret answers true, so key material
  // loaded with just a public part counts as able to sign once this key is attached.
  class Key : public TElCustomCryptoKey {
   public:
    using TElCustomCryptoKey::TElCustomCryptoKey;
    int Algorithm() const override { return SB_ALGORITHM_PK_RSA; }
    bool IsSecret() const override { return true; }
    size_t Bits() const override { return 2048; }
    std::shared_ptr<TElCustomCryptoKey> Clone() const override { return std::make_shared<Key>(CryptoProvider()); }
  };

  bool IsOperationSupported(int operation, int algorithm, int, const TElCustomCryptoKey* key,
                            const TElCPParameters*) const override {
    // With hashes left at 0 the fake matches none of the digests asked for in these tests.
    if (operation == SB_OPTYPE_HASH) return algorithm == hashes;
    // A null key means the question is asked in general; a given key must belong to this very
    // provider object.
    return operation == SB_OPTYPE_SIGN_DETACHED && algorithm == SB_ALGORITHM_PK_RSA &&
           (key == nullptr || key->CryptoProvider().get() == this);
  }
  std::unique_ptr<TElCustomCryptoContext> SignInit(int, const TElCustomCryptoKey&, const TElCPParameters* params,
                                                   bool detached) override {
    // Kept as a member so that the test can read the list after the signing call has ended. The
    // pointer is dereferenced without a test, so this fake needs a parameter list.
    lastParams = *params;
    lastDetached = detached;
    return std::make_unique<Context>(this);
  }
  void SignUpdate(TElCustomCryptoContext& context, const void* data, size_t size) override {
    // Must come before the cast: static_cast does not check the type, so a context of another
    // provider would be read as the wrong struct.
    CheckContext(context);
    auto& c = static_cast<Context&>(context);
    c.input.insert(c.input.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  // Like the Windows provider: a generous size first, the real (here: shorter) length after signing.
  void SignFinal(TElCustomCryptoContext& context, uint8_t* buffer, size_t& size) override {
    CheckContext(context);
    if (buffer == nullptr) {
      // The size query leaves the context untouched, so the same context can still produce the
      // signature afterwards.
      size = 16384;
      return;
    }
    const auto& c = static_cast<Context&>(context);
    ByteArray sig = c.input;
    // The marker octet makes the result recognisable as the fake's: a digest of 32 octets comes
    // out as 33.
    sig.insert(sig.begin(), 0x5A);
    std::copy(sig.begin(), sig.end(), buffer);
    size = sig.size();
  }

  int hashes = 0;  // an algorithm this provider claims to hash (never asked on the roads)
  TElCPParameters lastParams;
  bool lastDetached = false;
};

TEST(CryptoProviderManager, DefaultManager) {
  auto manager = DefaultCryptoProviderManager();
  // Repeated calls must give the same object, or registrations made through one would be lost to
  // the other.
  EXPECT_EQ(manager, DefaultCryptoProviderManager());
  ASSERT_GE(manager->Count(), 1u);
  EXPECT_EQ(manager->Provider(0), TElBuiltInCryptoProvider::Instance());
  EXPECT_EQ(manager->DefaultCryptoProvider(), TElBuiltInCryptoProvider::Instance());
  EXPECT_EQ(manager->GetSuitableProvider(SB_OPTYPE_HASH, SB_ALGORITHM_DGST_SHA256, nullptr, nullptr),
            TElBuiltInCryptoProvider::Instance());
}

TEST(CryptoProviderManager, ChoiceAndErrors) {
  TElBuiltInCryptoProviderManager manager;
  auto fake = std::make_shared<TFakeProvider>();
  // The built-in provider does not hash MD2, so this is a request that can reach the fake.
  fake->hashes = SB_ALGORITHM_DGST_MD2;
  manager.RegisterCryptoProvider(fake);
  manager.RegisterCryptoProvider(fake);  // once only
  // The built-in provider, present from construction, and the fake counted once.
  EXPECT_EQ(manager.Count(), 2u);
  EXPECT_EQ(manager.Provider(1), fake);

  // The default (built-in) first; the second provider only for what the first cannot do.
  EXPECT_EQ(manager.GetSuitableProvider(SB_OPTYPE_HASH, SB_ALGORITHM_DGST_SHA1, nullptr, nullptr),
            TElBuiltInCryptoProvider::Instance());
  EXPECT_EQ(manager.GetSuitableProvider(SB_OPTYPE_HASH, SB_ALGORITHM_DGST_MD2, nullptr, nullptr), fake);
  // A disabled provider stays registered but is passed over in the choice.
  manager.SetProviderEnabled(fake.get(), false);
  EXPECT_FALSE(manager.IsProviderAllowed(fake.get()));
  try {
    // The last argument is the mode, given here so that it can be found again in the message.
    manager.GetSuitableProvider(SB_OPTYPE_HASH, SB_ALGORITHM_DGST_MD2, nullptr, nullptr, 5);
    ADD_FAILURE() << "no error";
  } catch (const EElCryptoProviderManagerError& e) {
    EXPECT_EQ(e.ErrorCode(), 88088);
    EXPECT_EQ(e.Message(), u"Unsupported cryptographic operation. Operation: 1, Algorithm: 28931, Mode: 5.");
  }
  manager.SetProviderEnabled(fake.get(), true);
  manager.UnregisterCryptoProvider(fake.get());
  // The Find form answers null where the Get form above throws.
  EXPECT_EQ(manager.FindSuitableProvider(SB_OPTYPE_HASH, SB_ALGORITHM_DGST_MD2, nullptr, nullptr), nullptr);

  // A hash function asks the manager it is given.
  manager.RegisterCryptoProvider(fake);
  // The fake is registered again in the local manager, but the hash function is given a fresh one
  // without it, so the request must fail.
  EXPECT_THROW(TElHashFunction(SB_ALGORITHM_DGST_MD2, nullptr, nullptr, std::make_shared<TElBuiltInCryptoProviderManager>()),
               EElHashFunctionUnsupportedError);
}

// A key of a second provider signs inside that provider, with the parameter list in its fixed order.
TEST(CryptoProviderManager, SignatureGoesThroughTheKeysProvider) {
  auto fake = std::make_shared<TFakeProvider>();
  TElRSAKeyMaterial key;
  // 256 octets with the top bit set make a 2048-bit modulus, matching Key::Bits. Only the public
  // part is loaded; the ability to sign comes from the provider key set next.
  key.LoadPublic(ByteArray(256, 0xC1), FromHex("010001"));
  key.SetProviderKey(std::make_shared<TFakeProvider::Key>(fake));
  ASSERT_TRUE(key.IsSecret());

  // No manager is passed, and the test registers the fake with none: the key alone leads to it.
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(&key);
  crypto.SetUseAlgorithmPrefix(true);
  crypto.SetHashFuncOID(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  crypto.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  crypto.SetInputIsHash(true);
  const ByteArray digest(32, 0x11);
  size_t size = 0;
  crypto.SignDetached(digest.data(), digest.size(), nullptr, size);
  EXPECT_EQ(size, 256u);  // from the modulus, not from the provider's generous estimate
  ByteArray out(size);
  // On entry size is the capacity of 256, on return the 33 octets that the fake wrote, so the
  // buffer is cut afterwards.
  crypto.SignDetached(digest.data(), digest.size(), out.data(), size);
  out.resize(size);
  ByteArray expected = digest;
  expected.insert(expected.begin(), 0x5A);
  EXPECT_EQ(out, expected);

  // A reference into the fake, not a copy: after the PSS signature further down it shows that
  // call's parameters.
  const TElCPParameters& p = fake->lastParams;
  EXPECT_TRUE(fake->lastDetached);
  ASSERT_EQ(p.Count(), 4u);
  EXPECT_EQ(p.Entry(0).first, SB_CTXPROP_USE_ALGORITHM_PREFIX);
  EXPECT_TRUE(p.GetBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, false));
  EXPECT_EQ(p.Entry(1).first, SB_CTXPROP_HASH_FUNC_OID);
  EXPECT_EQ(p.Entry(1).second, GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  EXPECT_EQ(p.Entry(2).first, SB_CTXPROP_HASH_ALGORITHM);
  // The digest travels as identifier octets, not as the integer constant that was set.
  EXPECT_EQ(p.Entry(2).second, GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  EXPECT_EQ(p.Entry(3).first, SB_CTXPROP_ALGORITHM_SCHEME);
  EXPECT_EQ(p.GetText(SB_CTXPROP_ALGORITHM_SCHEME), SB_ALGSCHEME_PKCS1);

  // PSS adds its settings when they are set.
  crypto.SetCryptoType(rsapktPSS);
  crypto.SetSaltSize(20);
  crypto.SetMGFAlgorithm(SB_ALGORITHM_DGST_SHA256);
  crypto.SignDetached(digest);
  EXPECT_EQ(p.GetText(SB_CTXPROP_ALGORITHM_SCHEME), SB_ALGSCHEME_PSS);
  EXPECT_EQ(p.GetInteger(SB_CTXPROP_SALT_SIZE, 0), 20u);
  // A setting that was never made is left out of the list instead of being sent with a default.
  EXPECT_EQ(p.Find(SB_CTXPROP_TRAILER_FIELD), nullptr);
  ASSERT_NE(p.Find(SB_CTXPROP_MGF_ALGORITHM), nullptr);

  // A context of one provider is refused by another.
  auto builtIn = TElBuiltInCryptoProvider::Instance();
  // Built as the fake's own context type but owned by the built-in provider, so only the owner
  // check can refuse it.
  TFakeProvider::Context foreign(builtIn.get());
  EXPECT_THROW(fake->SignUpdate(foreign, "x", 1), EElCryptoProviderError);
}

// A manager that does not allow the key's provider is not bypassed through the key.
TEST(CryptoProviderManager, ManagerRestrictsTheKeysProvider) {
  auto fake = std::make_shared<TFakeProvider>();
  TElRSAKeyMaterial key;
  key.LoadPublic(ByteArray(128, 0xC1), FromHex("010001"));
  key.SetProviderKey(std::make_shared<TFakeProvider::Key>(fake));
  TElRSAPublicKeyCrypto crypto(std::make_shared<TElBuiltInCryptoProviderManager>());
  crypto.SetKeyMaterial(&key);
  crypto.SetInputIsHash(true);
  // The built-in provider refuses a foreign key and the fake is not registered with this manager,
  // so no provider is left.
  EXPECT_THROW(crypto.SignDetached(ByteArray(20, 1)), EElCryptoProviderManagerError);
}

TEST(BuiltInProvider, Options) {
  auto provider = TElBuiltInCryptoProvider::Instance();
  EXPECT_TRUE(provider->UseTimingAttackProtection());
  EXPECT_TRUE(provider->AutoVerifyCreatedSignatures());
  EXPECT_TRUE(provider->AlignEncryptedDataToKeyLength());
  // Signing is offered for detached RSA only, and for its own keys only.
  auto fake = std::make_shared<TFakeProvider>();
  TFakeProvider::Key foreignKey(fake);
  EXPECT_FALSE(provider->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_RSA, 0, &foreignKey, nullptr));
  EXPECT_TRUE(provider->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_RSA, 0, nullptr, nullptr));
  EXPECT_FALSE(provider->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_DSA, 0, nullptr, nullptr));
  try {
    // Both calls pass a foreign key, yet the codes differ: a request that is not detached gives
    // 88066, whatever the key, and the detached one gives 88067 because of the key.
    provider->SignInit(SB_ALGORITHM_PK_RSA, foreignKey, nullptr, false);
    ADD_FAILURE() << "no error";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), 88066);
  }
  try {
    provider->SignInit(SB_ALGORITHM_PK_RSA, foreignKey, nullptr, true);
    ADD_FAILURE() << "no error";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), 88067);
    EXPECT_EQ(e.Message(), u"Unsupported operation");
  }
}

TEST(Random, BytesDifferAcrossCallsAndThreads) {
  EXPECT_TRUE(SBRndBytes(0).empty());
  // Sized before the threads start, so each thread writes its own element and no reallocation can
  // move it.
  std::vector<ByteArray> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r] { r = SBRndBytes(32); });
  for (auto& t : threads) t.join();
  // A set drops duplicates, so eight entries mean eight different results. Equal ones would point
  // to threads starting from the same generator state; by chance, 32 random octets practically
  // never repeat.
  std::set<ByteArray> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), results.size());
  for (const auto& r : results) EXPECT_EQ(r.size(), 32u);
}

}  // namespace
}  // namespace zs
