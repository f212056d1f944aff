// Smart cards on Linux: the NSS store with a SoftHSM2 token registered in its database (tests/scripts/make_token.sh,
// run here into a temporary folder). Listing must never log in; the key provider signs RSA and ECDSA on the token;
// a token gets one PIN try per process; a token that goes away fails cleanly.
#ifndef _WIN32
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <pk11pub.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "certificates/SBX509.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProv.h"
#include "crypto/SBECKey.h"
#include "crypto/SBPublicKeyMaterial.h"
#include "platform/CertStore.h"
#include "platform/posix/SBCryptoProvNSS.h"
#include "platform/posix/TokenPin.h"
#include "unit/store/StoreTestSupport.h"

namespace zs::test {
namespace {

class TokenStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* script = std::getenv("ZS_MAKE_TOKEN");
    if (!script) return;
    char pattern[] = "/tmp/zs-token-unit.XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string cmd = "bash '" + std::string(script) + "' '" + dir_ + "/card' '" + FixturePath("") + "'";
    if (std::system(cmd.c_str()) != 0) dir_.clear();
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    unsetenv("SOFTHSM2_CONF");
    unsetenv("ZELVAR_PIN");
    unsetenv("ZELVAR_NSSDB");
  }
  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "no SoftHSM token (ZS_MAKE_TOKEN unset or softhsm2 missing)";
    setenv("SOFTHSM2_CONF", (dir_ + "/card/softhsm2.conf").c_str(), 1);
    setenv("ZELVAR_NSSDB", ("sql:" + dir_ + "/card/nssdb").c_str(), 1);
    setenv("ZELVAR_PIN", "1234", 1);
  }
  static const platform::SystemStoreEntry* Find(const platform::SystemCertStore& store, const ByteArray& der) {
    for (const auto& entry : store.Entries())
      if (entry.encoded == der) return &entry;
    return nullptr;
  }
  static ByteArray Sign(int algorithm, const TElCustomCryptoKey& key, int hashAlgorithm, const ByteArray& input) {
    TElCPParameters params;
    params.Add(SB_CTXPROP_HASH_ALGORITHM, GetOIDByHashAlgorithm(hashAlgorithm));
    auto ctx = key.CryptoProvider()->SignInit(algorithm, key, &params, true);
    key.CryptoProvider()->SignUpdate(*ctx, input.data(), input.size());
    return key.CryptoProvider()->SignFinalToBytes(*ctx);
  }
  static std::string dir_;
};
std::string TokenStore::dir_;

TEST_F(TokenStore, ListsTheDatabaseThenTheTokenWithoutLoggingIn) {
  auto store = platform::OpenPersonalCertStore(true);
  ASSERT_EQ(store->Entries().size(), 3u);
  // The database's own certificate first and without a token name; the token's two with its name and a key
  // (hidden until a login, yet known to be there); the intermediate CA that came along is not the user's.
  EXPECT_EQ(store->Entries()[0].encoded, ReadFixture("store-b.der"));
  EXPECT_TRUE(store->Entries()[0].handle->TokenName().empty());
  const ByteArray ec = ReadFileBytes(dir_ + "/card/token-ec.der");
  for (const ByteArray& der : {ReadFixture("store-a.der"), ec}) {
    const auto* entry = Find(*store, der);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->handle->TokenName(), u"Zelvar Card");
    EXPECT_TRUE(entry->handle->HasPrivateKey());
  }
  // A PIN was at hand (ZELVAR_PIN), and still the listing did not log in.
  std::unique_ptr<PK11SlotInfo, decltype(&PK11_FreeSlot)> slot(PK11_FindSlotByName("Zelvar Card"), &PK11_FreeSlot);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(PK11_NeedLogin(slot.get()));
  EXPECT_FALSE(PK11_IsLoggedIn(slot.get(), nullptr));
  // The same order on a second opening.
  auto again = platform::OpenPersonalCertStore(true);
  ASSERT_EQ(again->Entries().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(again->Entries()[i].encoded, store->Entries()[i].encoded);
}

TEST_F(TokenStore, SignsRsaAndEcdsaOnTheToken) {
  auto store = platform::OpenPersonalCertStore(true);
  const ByteArray digest = TestDigest(SB_ALGORITHM_DGST_SHA256);

  const auto* rsaEntry = Find(*store, ReadFixture("store-a.der"));
  ASSERT_NE(rsaEntry, nullptr);
  const auto rsaKey = rsaEntry->handle->MakeProviderKey();
  EXPECT_EQ(rsaKey->Algorithm(), SB_ALGORITHM_PK_RSA);
  const ByteArray rsaSignature = Sign(SB_ALGORITHM_PK_RSA, *rsaKey, SB_ALGORITHM_DGST_SHA256, digest);
  TElX509Certificate rsaCert;
  rsaCert.LoadFromBuffer(rsaEntry->encoded);
  const auto& rsa = dynamic_cast<const TElRSAKeyMaterial&>(*rsaCert.KeyMaterial());
  EXPECT_TRUE(VerifyPkcs1(rsa.Modulus(), rsa.PublicExponent(), SB_ALGORITHM_DGST_SHA256, digest, rsaSignature));

  // ECDSA: the provider turns the token's r || s into the DER ECDSA-Sig-Value; libgcrypt checks it against the
  // certificate's public key.
  const ByteArray ecDer = ReadFileBytes(dir_ + "/card/token-ec.der");
  const auto* ecEntry = Find(*store, ecDer);
  ASSERT_NE(ecEntry, nullptr);
  const auto ecKey = ecEntry->handle->MakeProviderKey();
  EXPECT_EQ(ecKey->Algorithm(), SB_ALGORITHM_PK_EC);
  EXPECT_EQ(ecKey->Bits(), 256u);
  EXPECT_TRUE(ecKey->CryptoProvider()->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_EC, 0,
                                                            ecKey.get(), nullptr));
  const ByteArray ecSignature = Sign(SB_ALGORITHM_PK_EC, *ecKey, SB_ALGORITHM_DGST_SHA256, digest);
  ByteArray r, s;
  ASSERT_TRUE(DecodeECDSASignature(ecSignature, r, s));
  TElX509Certificate ecCert;
  ecCert.LoadFromBuffer(ecDer);
  TElECPublicKey pub;
  ASSERT_TRUE(ReadECPublicKeyInfo(ecCert.SubjectPublicKeyInfoBinary(), pub));
  auto verify = [&](const ByteArray& d) {
    gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
    const bool ok =
        gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve %s) (q %b)))", pub.curve->gcryptName,
                        static_cast<int>(pub.point.size()), pub.point.data()) == 0 &&
        gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %b))", static_cast<int>(d.size()), d.data()) == 0 &&
        gcry_sexp_build(&sig, nullptr, "(sig-val (ecdsa (r %b) (s %b)))", static_cast<int>(r.size()), r.data(),
                        static_cast<int>(s.size()), s.data()) == 0 &&
        gcry_pk_verify(sig, data, key) == 0;
    gcry_sexp_release(key);
    gcry_sexp_release(data);
    gcry_sexp_release(sig);
    return ok;
  };
  EXPECT_TRUE(verify(digest));
  ByteArray other = digest;
  other[0] ^= 1;
  EXPECT_FALSE(verify(other));

  // A digest of another length than the named algorithm's is the caller's mistake, not something to sign.
  const ByteArray shortDigest(20, 0x11);
  try {
    Sign(SB_ALGORITHM_PK_EC, *ecKey, SB_ALGORITHM_DGST_SHA256, shortDigest);
    ADD_FAILURE() << "a 20-octet SHA-256 digest was signed";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_CRYPTOPROV_ERROR_UNSUPPORTED_OPERATION);
  }
}

TEST_F(TokenStore, AWrongPinIsTriedOncePerProcess) {
  // The empty token (PIN 1111) keeps the card of the other tests usable after its PIN was refused here.
  auto store = platform::OpenPersonalCertStore(true);
  std::unique_ptr<PK11SlotInfo, decltype(&PK11_FreeSlot)> slot(PK11_FindSlotByName("Zelvar Empty"), &PK11_FreeSlot);
  ASSERT_TRUE(slot);
  setenv("ZELVAR_PIN", "9999", 1);
  platform::TokenLogin first;
  int error = 0;
  EXPECT_EQ(platform::LogIntoToken(slot.get(), first, error), platform::TokenLoginResult::WrongPin);
  EXPECT_TRUE(first.asked);
  EXPECT_TRUE(first.pinGiven);
  // The right PIN now: the token is not asked again in this process.
  setenv("ZELVAR_PIN", "1111", 1);
  platform::TokenLogin second;
  EXPECT_EQ(platform::LogIntoToken(slot.get(), second, error), platform::TokenLoginResult::WrongPin);
  EXPECT_FALSE(second.asked);
  EXPECT_FALSE(PK11_IsLoggedIn(slot.get(), nullptr));
}

TEST_F(TokenStore, NoPinSourceGivesNoPinAndNoLogin) {
  unsetenv("ZELVAR_PIN");
  setenv("ZELVAR_PIN_FILE", (dir_ + "/missing-pin.txt").c_str(), 1);
  auto store = platform::OpenPersonalCertStore(true);
  const auto* entry = Find(*store, ReadFixture("store-a.der"));
  ASSERT_NE(entry, nullptr);
  const auto key = entry->handle->MakeProviderKey();
  try {
    Sign(SB_ALGORITHM_PK_RSA, *key, SB_ALGORITHM_DGST_SHA256, TestDigest(SB_ALGORITHM_DGST_SHA256));
    ADD_FAILURE() << "signed without a PIN";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_CRYPTOPROV_ERROR_SIGNING_FAILED);
    EXPECT_EQ(e.Message(), u"Signing failed: No PIN for token \"Zelvar Card\" (cannot read the PIN file)");
  }
  unsetenv("ZELVAR_PIN_FILE");
}

// Last of the suite: it deletes the card's token. The card goes away while its certificate is listed and held.
TEST_F(TokenStore, ATokenRemovedAfterTheListingFailsCleanly) {
  auto store = platform::OpenPersonalCertStore(true);
  const auto* entry = Find(*store, ReadFixture("store-a.der"));
  ASSERT_NE(entry, nullptr);
  const auto key = entry->handle->MakeProviderKey();
  const std::string cmd = "softhsm2-util --delete-token --token 'Zelvar Card' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  try {
    Sign(SB_ALGORITHM_PK_RSA, *key, SB_ALGORITHM_DGST_SHA256, TestDigest(SB_ALGORITHM_DGST_SHA256));
    ADD_FAILURE() << "signed with a removed token";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_CRYPTOPROV_ERROR_SIGNING_FAILED);
    // SoftHSM answers a general error where a card reader says the card is gone; either names the token.
    EXPECT_NE(ToUtf8(e.Message()).find("\"Zelvar Card\""), std::string::npos) << ToUtf8(e.Message());
  }
}

}  // namespace
}  // namespace zs::test
#endif
