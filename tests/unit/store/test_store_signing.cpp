// Signing with the private key of a store certificate through the system's key provider (Windows CryptoAPI on the
// Wine prefix's store, NSS on Linux): the signatures verify with the certificate's public key, and the provider's
// errors have the codes and texts the signing roads report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "certificates/SBWinCertStorage.h"
#include "crypto/SBCryptoProv.h"
#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBCryptoProvManager.h"
#include "unit/store/StoreTestSupport.h"
#ifdef _WIN32
#include "platform/win32/SBCryptoProvWin32.h"
#else
#include "platform/posix/SBCryptoProvNSS.h"
#endif

namespace zs::test {
namespace {

#ifdef _WIN32
using StoreProvider = TElWin32CryptoProvider;
using StoreKey = TElWin32CryptoKey;
#else
using StoreProvider = TElNSSCryptoProvider;
using StoreKey = TElNSSCryptoKey;
#endif

// The store's certificates, kept open for a test.
class StoreSigning : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so the storage is opened only when the fixture
  // certificates are in place, and gtest does not run the test body after a skip.
  void SetUp() override {
    if (!UseFixtureStore()) GTEST_SKIP() << "the \"My\" store of this Wine prefix holds no fixture certificates";
    storage_.AddStore(u"My");
  }
  // Finds a certificate by comparing its whole DER encoding with the fixture file, so equal names
  // or serial numbers cannot mix two of them up. The reference points into storage_ and is good
  // for the length of the test. On a miss the test is marked as failed but runs on with the first
  // certificate, because a reference has to be returned.
  TElX509Certificate& Cert(const std::string& name) {
    const ByteArray der = ReadFixture("store-" + name + ".der");
    for (int i = 0; i < storage_.Count(); ++i)
      if (storage_.Certificates(i)->CertificateBinary() == der) return *storage_.Certificates(i);
    ADD_FAILURE() << name << " is not in the store";
    return *storage_.Certificates(0);
  }
  // A key object comes back for a certificate without a private key too: the "nokey" fixture gives
  // one whose IsSecret is false and which fails when it signs. A non-null result therefore does
  // not mean that signing can work.
  static std::shared_ptr<TElCustomCryptoKey> KeyOf(const TElX509Certificate& cert) {
    return cert.KeyMaterial()->ProviderKey();
  }
  // Runs init, update and final on the key's own provider. The input is a finished digest, not the
  // message, which is why Verifies takes the same octets. With useAlgorithmPrefix off the input is
  // signed as it stands and has to be a complete DigestInfo already.
  static ByteArray Sign(const TElCustomCryptoKey& key, int hashAlgorithm, const ByteArray& input,
                        bool useAlgorithmPrefix = true) {
    TElCPParameters params;
    params.AddBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, useAlgorithmPrefix);
    // Both hash properties get the OID of the same algorithm, so a signature made here cannot name
    // two different hashes.
    params.Add(SB_CTXPROP_HASH_FUNC_OID, GetOIDByHashAlgorithm(hashAlgorithm));
    params.Add(SB_CTXPROP_HASH_ALGORITHM, GetOIDByHashAlgorithm(hashAlgorithm));
    params.Add(SB_CTXPROP_ALGORITHM_SCHEME, ByteArray(SB_ALGSCHEME_PKCS1.begin(), SB_ALGSCHEME_PKCS1.end()));
    // The provider must be the one the key came from: another instance does not accept the key, as
    // TheProviderKnowsItsOwnKeysOnly shows with a fresh one.
    auto ctx = key.CryptoProvider()->SignInit(SB_ALGORITHM_PK_RSA, key, &params, true);
    key.CryptoProvider()->SignUpdate(*ctx, input.data(), input.size());
    return key.CryptoProvider()->SignFinalToBytes(*ctx);
  }
  // Checks with the modulus and exponent from the certificate alone, so the provider that signed
  // has no part in the verdict. The cast to a reference throws std::bad_cast if the certificate's
  // key is not RSA.
  static bool Verifies(const TElX509Certificate& cert, int hashAlgorithm, const ByteArray& digest,
                       const ByteArray& signature) {
    const auto& rsa = dynamic_cast<const TElRSAKeyMaterial&>(*cert.KeyMaterial());
    return VerifyPkcs1(rsa.Modulus(), rsa.PublicExponent(), hashAlgorithm, digest, signature);
  }
  // The error a failing signature raises.
  template <typename F>
  static void ExpectProviderError(F&& f, int code, const UString& message) {
    // A call that returns normally has to be failed by hand, or a missing error would pass
    // unnoticed. Exceptions of other types are not caught here and reach gtest, which fails the
    // test.
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const EElCryptoProviderError& e) {
      EXPECT_EQ(e.ErrorCode(), code);
      EXPECT_EQ(e.Message(), message);
    }
  }
  TElWinCertStorage storage_;
};

TEST_F(StoreSigning, SignsSha1Sha256AndSha512WithTheStoreKey) {
  // On Windows the provider named in the key information ("Microsoft Enhanced Cryptographic Provider v1.0") has no
  // SHA-2 hash objects: SHA-256 and SHA-512 only work through the AES context on the same container. "b" has KeySpec
  // 2 recorded for a key-exchange key: it only signs on the second attempt.
  for (const char* name : {"a", "b", "expired"}) {
    TElX509Certificate& cert = Cert(name);
    for (int alg : {SB_ALGORITHM_DGST_SHA1, SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA512}) {
      const ByteArray digest = TestDigest(alg);
      const ByteArray signature = Sign(*KeyOf(cert), alg, digest);
      // An RSA signature is as long as the modulus: 256 octets are 2048 bits.
      EXPECT_EQ(signature.size(), 256u) << name << " " << alg;
      EXPECT_TRUE(Verifies(cert, alg, digest, signature)) << name << " " << alg;
    }
  }
}

TEST_F(StoreSigning, ADigestInfoWithoutThePrefixGivesTheSameSignature) {
  // PKCS#1 v1.5 is deterministic: a DigestInfo signed as it is equals the hash signed with the prefix added.
  TElX509Certificate& cert = Cert("a");
  const ByteArray digest = TestDigest(SB_ALGORITHM_DGST_SHA256);
  const ByteArray digestInfo =
      MakeDigestInfo(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256), digest.data(), digest.size());
  // The left call names SHA-1 although its input carries the SHA-256 identifier. Equal results
  // show that with the prefix off the named hash does not get into the signed block.
  EXPECT_EQ(Sign(*KeyOf(cert), SB_ALGORITHM_DGST_SHA1, digestInfo, false),
            Sign(*KeyOf(cert), SB_ALGORITHM_DGST_SHA256, digest));
}

TEST_F(StoreSigning, ProviderErrors) {
  TElX509Certificate& cert = Cert("a");
  auto key = KeyOf(cert);
  auto provider = key->CryptoProvider();
  // The missing private key shows up as an error of the signing call, not when the key object is
  // fetched.
  ExpectProviderError(
      [&] { Sign(*KeyOf(Cert("nokey")), SB_ALGORITHM_DGST_SHA256, TestDigest(SB_ALGORITHM_DGST_SHA256)); }, 88113,
      u"Signing failed: Failed to acquire key context");
  // 28 octets is the right digest length for SHA-224, so the refusal is about the algorithm and
  // not about the size of the input.
  ExpectProviderError([&] { Sign(*key, SB_ALGORITHM_DGST_SHA224, ByteArray(28, 1)); }, 88081,
                      u"Unsupported hash algorithm (28935)");
  // The last argument is what is refused here: the same call with true succeeds further down.
  ExpectProviderError([&] { provider->SignInit(SB_ALGORITHM_PK_RSA, *key, nullptr, false); }, 88066,
                      u"Feature not available");
  ExpectProviderError([&] { provider->SignInit(SB_ALGORITHM_PK_DSA, *key, nullptr, true); }, 88067,
                      u"Unsupported operation");
  // A key of the built-in provider is not this provider's.
  auto builtIn = TElBuiltInCryptoProvider::Instance();
  // The foreign object is a context made by the built-in provider's HashInit, handed to the store
  // provider's SignUpdate.
  auto other = builtIn->HashInit(SB_ALGORITHM_DGST_SHA1, nullptr, nullptr);
  ExpectProviderError([&] { provider->SignUpdate(*other, "x", 1); }, 88074, u"Invalid context");
  auto ctx = provider->SignInit(SB_ALGORITHM_PK_RSA, *key, nullptr, true);
  const ByteArray digest = TestDigest(SB_ALGORITHM_DGST_SHA1);
  provider->SignUpdate(*ctx, digest.data(), digest.size());
  size_t size = 0;
  // A null buffer asks for the size to allocate. The answer is an upper bound, far above the 256
  // octets that a signature with this key takes.
  provider->SignFinal(*ctx, nullptr, size);
  EXPECT_EQ(size, 16384u);
  uint8_t small[256];
  // The size goes in as the buffer's capacity and still holds 16384 from the query above. Without
  // the reset the call would claim far more room than the array has.
  size = sizeof small;
  // 256 octets would hold the signature, yet the buffer is refused, so callers have to offer the
  // size that the query reported. The refusal leaves the context usable: the next call finishes
  // the same signature.
  ExpectProviderError([&] { provider->SignFinal(*ctx, small, size); }, 88080, u"Buffer too small");
  // Without parameters: SHA-1 with the prefix.
  EXPECT_TRUE(Verifies(cert, SB_ALGORITHM_DGST_SHA1, digest, provider->SignFinalToBytes(*ctx)));
}

TEST_F(StoreSigning, TheProviderKnowsItsOwnKeysOnly) {
  auto key = KeyOf(Cert("a"));
  auto provider = key->CryptoProvider();
  EXPECT_TRUE(provider->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_RSA, 0, key.get(), nullptr));
  EXPECT_FALSE(provider->IsOperationSupported(SB_OPTYPE_ENCRYPT, SB_ALGORITHM_PK_RSA, 0, key.get(), nullptr));
  EXPECT_FALSE(provider->IsOperationSupported(SB_OPTYPE_HASH, SB_ALGORITHM_DGST_SHA1, 0, nullptr, nullptr));
  auto fresh = StoreProvider::Create();
  // Same question and same key as the first check, but another provider instance, so the answer
  // depends on who made the key and not just on the algorithm.
  EXPECT_FALSE(fresh->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_RSA, 0, key.get(), nullptr));
  EXPECT_TRUE(key->IsSecret());
  EXPECT_FALSE(KeyOf(Cert("nokey"))->IsSecret());
  // The store's provider is registered with the default manager, after the built-in one.
  auto manager = DefaultCryptoProviderManager();
  // An assertion, because the lines below index the providers and mean nothing with fewer than two
  // of them.
  ASSERT_GE(manager->Count(), 2u);
  EXPECT_EQ(manager->Provider(0), TElBuiltInCryptoProvider::Instance());
  bool registered = false;
  // Starts at 1 since place 0 was just shown to be the built-in provider.
  for (size_t i = 1; i < manager->Count(); ++i) registered = registered || manager->Provider(i) == provider;
  EXPECT_TRUE(registered);
  EXPECT_EQ(manager->DefaultCryptoProvider(), TElBuiltInCryptoProvider::Instance());
}

#ifdef _WIN32
TEST_F(StoreSigning, TheOtherKeySpecIsTriedOnlyWhenAllowed) {
  TElX509Certificate& cert = Cert("b");
  // A provider of the test's own, so that switching the option off does not touch the one that the
  // store's keys share.
  auto provider = TElWin32CryptoProvider::Create();
  TElWin32CryptoProviderOptions options;
  options.TryAlternativeKeySpecOnFailure = false;
  provider->SetOptions(options);
  const auto& storeKey = dynamic_cast<const TElWin32CryptoKey&>(*KeyOf(cert));
  // The duplicate call adds a reference to the certificate context, so the new key holds its own
  // beside that of the store's key.
  TElWin32CryptoKey key(provider, platform::CertContextRef(CertDuplicateCertificateContext(storeKey.CertContext())));
  try {
    Sign(key, SB_ALGORITHM_DGST_SHA1, TestDigest(SB_ALGORITHM_DGST_SHA1));
    ADD_FAILURE() << "signed with KeySpec 2";
  } catch (const EElWin32CryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), 88113);
    EXPECT_NE(e.SupplementaryCode(), 0);
    // The message ends with the system's error code in decimal, the same number that the exception
    // and the provider report separately.
    EXPECT_EQ(e.Message(), u"Signing failed: Win32 error: " + FromAscii(std::to_string(e.SupplementaryCode())));
    EXPECT_EQ(provider->LastSigningErrorCode(), e.SupplementaryCode());
    EXPECT_EQ(key.LastKeySpec(), 2u);
  }
  // The same key object signs again with nothing but the option changed. Success therefore comes
  // from the second KeySpec, and the failed attempt has not spoiled the key.
  options.TryAlternativeKeySpecOnFailure = true;
  provider->SetOptions(options);
  const ByteArray digest = TestDigest(SB_ALGORITHM_DGST_SHA1);
  EXPECT_TRUE(Verifies(cert, SB_ALGORITHM_DGST_SHA1, digest, Sign(key, SB_ALGORITHM_DGST_SHA1, digest)));
  // A successful signature clears the error text that the failed one left behind.
  EXPECT_TRUE(provider->LastSigningError().empty());
}

TEST_F(StoreSigning, TheKeysOwnProviderCannotHashSha256) {
  // What makes the SHA-256 signatures above go through the PROV_RSA_AES context.
  const auto& key = dynamic_cast<const TElWin32CryptoKey&>(*KeyOf(Cert("a")));
  // The usual two calls: the first gets the size, the second the data. The strings that the
  // structure points to lie in the same buffer, so it has to outlive every use of info.
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(key.CertContext(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(CertGetCertificateContextProperty(key.CertContext(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  // Provider type 0 marks a key of a CNG key storage provider, which CryptAcquireContextW cannot
  // open by that name.
  ASSERT_NE(info->dwProvType, 0u);
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType, 0));
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
  // Runs only if the expectation above failed and a hash object does exist; it has to go before
  // the context it belongs to.
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
}
#else
TEST_F(StoreSigning, SignaturesVerifyWithOpenssl) {
  // The peer's view: openssl pkeyutl -verify with the certificate's public key.
  TElX509Certificate& cert = Cert("a");
  const ByteArray digest = TestDigest(SB_ALGORITHM_DGST_SHA512);
  const std::string dir = ::testing::TempDir();
  const std::string hashFile = dir + "zs-store-digest.bin", sigFile = dir + "zs-store-sig.bin";
  ASSERT_TRUE(WriteFileBytes(hashFile, digest));
  ASSERT_TRUE(WriteFileBytes(sigFile, Sign(*KeyOf(cert), SB_ALGORITHM_DGST_SHA512, digest)));
  // pkeyutl gets the digest, not the message, and digest:sha512 tells it which DigestInfo to
  // expect. Its output is thrown away, so the exit status alone decides.
  const std::string cmd = "openssl pkeyutl -verify -pubin -inkey '" + FixturePath("store-a.pub") + "' -in '" +
                          hashFile + "' -sigfile '" + sigFile + "' -pkeyopt digest:sha512 >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::remove(hashFile.c_str());
  std::remove(sigFile.c_str());
}
#endif

}  // namespace
}  // namespace zs::test
