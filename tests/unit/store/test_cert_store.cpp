// The user's personal store through the platform layer and through TElWinCertStorage: what is listed, in which
// order, with which key links, and what an unopenable store does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "certificates/SBWinCertStorage.h"
#include "crypto/SBCryptoProv.h"
#include "unit/store/StoreTestSupport.h"

namespace zs::test {
namespace {

// Keeps the order of Entries(), so a position in the result can be used as an index into the
// entries.
std::vector<ByteArray> Encodings(const platform::SystemCertStore& store) {
  std::vector<ByteArray> out;
  for (const auto& entry : store.Entries()) out.push_back(entry.encoded);
  return out;
}

TEST(PersonalStore, ListsTheUsersOwnCertificatesWithTheirKeys) {
  ZS_REQUIRE_FIXTURE_STORE();
  auto store = platform::OpenPersonalCertStore(true);
  const std::vector<ByteArray> listed = Encodings(*store);
  // With the sizes equal and each expected certificate found below, the store can hold nothing
  // besides the fixtures.
  ASSERT_EQ(listed.size(), StoreCertificateNames().size());
  for (const std::string& name : StoreCertificateNames()) {
    const ByteArray der = ReadFixture("store-" + name + ".der");
    // Searches by encoding because this test also runs where the order of the store is not fixed
    // by the tests.
    const auto it = std::find(listed.begin(), listed.end(), der);
    ASSERT_NE(it, listed.end()) << name;
    const auto& entry = store->Entries()[static_cast<size_t>(it - listed.begin())];
    EXPECT_EQ(entry.handle->HasPrivateKey(), name != "nokey") << name;
  }
  // The issuer that came with a PKCS#12 file, and (NSS) a trust anchor of the database, are not the user's own.
  for (const char* ca : {"store-intermediate.der", "store-root.der"})
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ReadFixture(ca)), 0) << ca;
}

#ifndef _WIN32
TEST(PersonalStore, KeepsTheDatabaseOrder) {
  // pk12util and certutil added them in this order; NSS lists a database's certificates as they were stored.
  ZS_REQUIRE_FIXTURE_STORE();
  auto store = platform::OpenPersonalCertStore(true);
  std::vector<ByteArray> expected;
  for (const std::string& name : StoreCertificateNames()) expected.push_back(ReadFixture("store-" + name + ".der"));
  EXPECT_EQ(Encodings(*store), expected);
}

TEST(PersonalStore, AMissingDatabaseDoesNotOpen) {
  const char* saved = std::getenv("ZELVAR_NSSDB");
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string restore = saved ? saved : "";
  for (const std::string& dir : {std::string("sql:/nonexistent/zs-nssdb"), std::string("/nonexistent/zs-nssdb"),
                                 FixturePath("")}) {  // the fixture folder itself holds no database
    setenv("ZELVAR_NSSDB", dir.c_str(), 1);
    // The two ways of opening report failure differently: this one returns null, while
    // OpenPersonalCertStore and AddStore throw. Callers of this one have to test the pointer.
    EXPECT_EQ(platform::OpenSystemCertStore(platform::kPersonalStoreName, platform::kStoreLocationCurrentUser), nullptr)
        << dir;
    try {
      platform::OpenPersonalCertStore();
      ADD_FAILURE() << dir;
    } catch (const EElCertStorageError& e) {
      EXPECT_EQ(e.Message(), u"Failed to open storage");
    }
    TElWinCertStorage storage;
    EXPECT_THROW(storage.AddStore(u"My"), EElCertStorageError) << dir;
    EXPECT_EQ(storage.Count(), 0);
  }
  setenv("ZELVAR_NSSDB", restore.c_str(), 1);
}

TEST(PersonalStore, OnlyThePersonalStoreExistsOnLinux) {
  ZS_REQUIRE_FIXTURE_STORE();
  // Both the name and the location must match: Root fails for the current user, and My fails for
  // the local machine. The read-only flag shares one value with the location, so it must not
  // disturb the comparison.
  EXPECT_EQ(platform::OpenSystemCertStore(u"Root", platform::kStoreLocationCurrentUser), nullptr);
  EXPECT_EQ(platform::OpenSystemCertStore(u"My", platform::kStoreLocationLocalMachine), nullptr);
  EXPECT_NE(platform::OpenSystemCertStore(u"My", platform::kStoreLocationCurrentUser | platform::kStoreReadOnlyFlag),
            nullptr);
}
#endif

TEST(WinCertStorage, NoStoreThatOpensIsAnError) {
  TElWinCertStorage storage;
  storage.SetAccessType(static_cast<TSBStorageAccessType>(0xF0000));  // no store location has this value
  try {
    storage.AddStore(u"My");
    ADD_FAILURE() << "opened";
  } catch (const EElCertStorageError& e) {
    EXPECT_EQ(e.Message(), u"Failed to open storage");
  }
  // A failed AddStore leaves nothing behind in the listing.
  EXPECT_EQ(storage.Count(), 0);
}

TEST(WinCertStorage, IsEmptyUntilAStoreIsNamed) {
  TElWinCertStorage storage;
  EXPECT_EQ(storage.Count(), 0);
  // An index without a certificate gives null and does not throw, even before a store is named.
  EXPECT_EQ(storage.Certificates(0), nullptr);
  EXPECT_EQ(storage.StorageType(), stSystem);
  EXPECT_EQ(storage.AccessType(), atCurrentUser);
  // Duplicates are kept by default; KeepsDuplicatesInStoreOrder relies on this in its first half.
  EXPECT_TRUE(storage.AllowDuplicates());
  EXPECT_FALSE(storage.ReadOnly());
}

TEST(WinCertStorage, MakesEachCertificateOnceWithItsKeyLink) {
  ZS_REQUIRE_FIXTURE_STORE();
  TElWinCertStorage storage;
  storage.AddStore(u"My");
  ASSERT_EQ(storage.Count(), static_cast<int>(StoreCertificateNames().size()));
  // Count() is the first index past the end, so both edges of the range are tried.
  EXPECT_EQ(storage.Certificates(storage.Count()), nullptr);
  EXPECT_EQ(storage.Certificates(-1), nullptr);
  for (int i = 0; i < storage.Count(); ++i) {
    TElX509Certificate* cert = storage.Certificates(i);
    ASSERT_NE(cert, nullptr);
    // The same pointer comes back on a second call: the object belongs to the storage, and a
    // caller that needs it for longer has to clone it.
    EXPECT_EQ(storage.Certificates(i), cert) << "made once, then kept";
    EXPECT_EQ(cert->StorageName(), u"My");
    EXPECT_EQ(cert->BelongsTo(), kBelongsToSystemStore);
    // The certificate without a key is recognised by its bytes, as its index may differ between
    // platforms.
    const bool nokey = cert->CertificateBinary() == ReadFixture("store-nokey.der");
    EXPECT_EQ(cert->PrivateKeyExists(), !nokey) << i;
    ASSERT_NE(cert->KeyMaterial(), nullptr);
    // This holds for the nokey certificate too, so a provider key that is not null does not mean
    // that a private key exists; PrivateKeyExists has to be asked.
    ASSERT_NE(cert->KeyMaterial()->ProviderKey(), nullptr) << "every store certificate keeps its store handle";
    EXPECT_EQ(cert->KeyMaterial()->ProviderKey()->Bits(), 2048u);
  }
}

TEST(WinCertStorage, KeepsDuplicatesInStoreOrder) {
  // The same store named twice lists every certificate twice, as a store holding a certificate twice would.
  ZS_REQUIRE_FIXTURE_STORE();
  TElWinCertStorage storage;
  // The second pass over the store follows the first: with six certificates, index 0 and index 6
  // have equal bytes but are separate objects, and StoreIndex tells which entry of the list each
  // came from, 0 or 1.
  storage.SetStores({u"My", u"My"});
  const int n = static_cast<int>(StoreCertificateNames().size());
  ASSERT_EQ(storage.Count(), 2 * n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(storage.Certificates(i)->CertificateBinary(), storage.Certificates(i + n)->CertificateBinary());
    EXPECT_NE(storage.Certificates(i), storage.Certificates(i + n));
    EXPECT_EQ(storage.StoreIndex(i), 0);
    EXPECT_EQ(storage.StoreIndex(i + n), 1);
  }
  // The certificate at n is looked up by content, so its twin from the first pass is found first.
  EXPECT_EQ(storage.IndexOf(*storage.Certificates(n)), 0);

  // The stores are named again after the switch, so the listing is built anew under the new
  // setting and gives n certificates instead of 2 * n.
  storage.SetAllowDuplicates(false);
  storage.SetStores({u"My", u"My"});
  EXPECT_EQ(storage.Count(), n);
  // A memory storage never writes to the system: adding and removing leave the view as it is.
  EXPECT_EQ(storage.Add(storage.Certificates(0), true), -1);
  storage.Remove(0);
  EXPECT_EQ(storage.Count(), n);
  storage.ClearStores();
  EXPECT_EQ(storage.Count(), 0);
}

TEST(WinCertStorage, ACloneWithThePrivateKeyKeepsTheLinkAfterTheStorageIsGone) {
  ZS_REQUIRE_FIXTURE_STORE();
  // Declared outside the inner block so that the clones outlive the storage, which is destroyed at
  // the end of that block.
  TElX509Certificate withKey, withoutKey;
  {
    TElWinCertStorage storage;
    storage.AddStore(u"My");
    const ByteArray a = ReadFixture("store-a.der");
    for (int i = 0; i < storage.Count(); ++i) {
      if (storage.Certificates(i)->CertificateBinary() != a) continue;
      // The second argument carries the key link over. Without it the clone also loses its tie to
      // the store, which is why BelongsTo is 0 for withoutKey further down.
      storage.Certificates(i)->Clone(withKey, true);
      storage.Certificates(i)->Clone(withoutKey, false);
    }
  }
  // Both clones stay empty if the fixture was not found in the loop; stopping here keeps the later
  // checks from running on nothing.
  ASSERT_FALSE(withKey.IsEmpty());
  EXPECT_TRUE(withKey.PrivateKeyExists());
  EXPECT_EQ(withKey.BelongsTo(), kBelongsToSystemStore);
  EXPECT_EQ(withKey.StorageName(), u"My");
  EXPECT_FALSE(withoutKey.PrivateKeyExists());
  EXPECT_EQ(withoutKey.BelongsTo(), 0);

  // The copy signs through the system with the store's key, though the storage and its handles are gone.
  auto key = withKey.KeyMaterial()->ProviderKey();
  ASSERT_NE(key, nullptr);
  TElCPParameters params;
  // VerifyPkcs1 expects the padded block to name its hash algorithm, so the signature has to be
  // made with that prefix and with the same hash; otherwise the check at the end fails.
  params.AddBoolean(SB_CTXPROP_USE_ALGORITHM_PREFIX, true);
  params.Add(SB_CTXPROP_HASH_ALGORITHM, GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  auto ctx = key->CryptoProvider()->SignInit(SB_ALGORITHM_PK_RSA, *key, &params, true);
  const ByteArray digest = TestDigest(SB_ALGORITHM_DGST_SHA256);
  // The 32 bytes passed in are already the digest, and VerifyPkcs1 gets the same bytes as its
  // hash.
  key->CryptoProvider()->SignUpdate(*ctx, digest.data(), digest.size());
  const ByteArray signature = key->CryptoProvider()->SignFinalToBytes(*ctx);
  // A cast to a reference throws when the key material is not RSA, so a wrong key type fails the
  // test here.
  const auto& rsa = dynamic_cast<const TElRSAKeyMaterial&>(*withKey.KeyMaterial());
  EXPECT_TRUE(VerifyPkcs1(rsa.Modulus(), rsa.PublicExponent(), SB_ALGORITHM_DGST_SHA256, digest, signature));
}

}  // namespace
}  // namespace zs::test
