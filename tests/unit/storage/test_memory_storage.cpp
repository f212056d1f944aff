// The memory certificate storage: copies it owns, lookups, the issuer search and the chain heads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "support/Fixtures.h"
#include "unit/pkcs12/PeerVerify.h"

namespace zs {
namespace {

// Loads a certificate without a private key; tests that need the key use SignerWithKey instead.
std::unique_ptr<TElX509Certificate> Cert(const std::string& fixture) {
  auto certificate = std::make_unique<TElX509Certificate>();
  certificate->LoadFromBuffer(test::ReadFixture(fixture));
  return certificate;
}

// The signer's certificate with its private key, from a PKCS#12 file.
std::unique_ptr<TElX509Certificate> SignerWithKey() {
  const ByteArray pfx = test::ReadFixture("pfx-legacy.pfx");
  // The password file is taken byte for byte, so a line break at its end would become part of the
  // password.
  const ByteArray password = test::ReadFixture("pfx-pass.txt");
  auto certificate = std::make_unique<TElX509Certificate>();
  EXPECT_EQ(certificate->LoadFromBufferPFX(pfx.data(), pfx.size(), FromUtf8(std::string(password.begin(), password.end()))),
            0);
  return certificate;
}

// Common names in storage order, so a position in the result is also the certificate's index in
// the storage.
std::vector<std::string> Subjects(const TElCustomCertStorage& storage) {
  std::vector<std::string> names;
  for (int i = 0; i < storage.Count(); ++i) names.push_back(ToUtf8(storage.Certificates(i)->SubjectName().CommonName));
  return names;
}

// Chain(i) gives the storage index of the certificate at the head of chain i, so the expected
// lists below hold certificate indexes, not chain numbers.
std::vector<int> Heads(const TElCustomCertStorage& storage) {
  std::vector<int> heads;
  for (int i = 0; i < storage.ChainCount(); ++i) heads.push_back(storage.Chain(i));
  return heads;
}

TEST(MemoryCertStorage, AddingTwiceStoresTwoOwnedCopies) {
  auto signer = Cert("pfx-signer.der");
  TElMemoryCertStorage storage;
  EXPECT_EQ(storage.Options(), csoStrictChainBuilding | csoIgnoreInvalidCertificates);
  // Add returns the index of the new copy. A null certificate gives -1 and stores nothing, which
  // is why the count is still 2 afterwards.
  EXPECT_EQ(storage.Add(signer.get(), true), 0);
  EXPECT_EQ(storage.Add(signer.get(), true), 1);
  EXPECT_EQ(storage.Add(nullptr, true), -1);
  ASSERT_EQ(storage.Count(), 2);
  // The pointers differ from the source and from each other, so the caller keeps ownership of what
  // it passed in.
  EXPECT_NE(storage.Certificates(0), signer.get());
  EXPECT_NE(storage.Certificates(0), storage.Certificates(1));
  EXPECT_TRUE(storage.Certificates(1)->SameCertificate(*signer));
  EXPECT_EQ(storage.Certificates(-1), nullptr);
  EXPECT_EQ(storage.Certificates(2), nullptr);
  // With two equal certificates stored, the search returns the first.
  EXPECT_EQ(storage.IndexOf(*signer), 0);
  // Two copies of one certificate are not each other's issuer: both head a chain.
  EXPECT_EQ(Heads(storage), (std::vector<int>{0, 1}));

  storage.Remove(5);  // out of range: nothing
  storage.Remove(0);
  EXPECT_EQ(storage.Count(), 1);
  storage.Clear();
  EXPECT_EQ(storage.Count(), 0);
  EXPECT_EQ(storage.IndexOf(*signer), -1);
  // The heads were worked out before Clear, so this also shows that the remembered result is
  // dropped with the certificates.
  EXPECT_EQ(storage.ChainCount(), 0);
  EXPECT_EQ(storage.Chain(0), -1);
}

TEST(MemoryCertStorage, CopyKeepsThePrivateKeyAfterTheOriginalIsFreed) {
  auto original = SignerWithKey();
  ASSERT_TRUE(original->PrivateKeyExists());
  TElMemoryCertStorage storage;
  storage.Add(original.get(), true);
  // The second argument decides whether the private key goes along: the copy at index 0 has it,
  // the one at index 1 does not.
  storage.Add(original.get(), false);
  auto publicOnly = Cert("pfx-signer.der");
  // The source is freed before the checks, so a copy that merely borrowed its key would now point
  // to freed memory.
  original.reset();

  const TElX509Certificate* withKey = storage.Certificates(0);
  ASSERT_TRUE(withKey->PrivateKeyExists());
  EXPECT_TRUE(withKey->KeyMaterial()->PublicKeyEquals(*publicOnly->KeyMaterial()));
  EXPECT_NE(withKey->KeyMaterial()->ProviderKey(), nullptr);
  EXPECT_FALSE(storage.Certificates(1)->PrivateKeyExists());
#ifndef _WIN32
  EXPECT_TRUE(test::SignsForPeer(*withKey, "pfx-signer.pub"));
#endif
}

TEST(MemoryCertStorage, LookupsCompareEncodings) {
  auto signer = Cert("pfx-signer.der");
  // A second object loaded from the same file: finding it proves that the contents are compared
  // and not the addresses.
  auto sameBytes = Cert("pfx-signer.der");
  auto other = Cert("pfx-intermediate.der");
  TElMemoryCertStorage storage;
  storage.Add(other.get());
  storage.Add(signer.get());
  EXPECT_EQ(storage.IndexOf(*sameBytes), 1);
  EXPECT_TRUE(storage.IsPresent(*sameBytes));
  EXPECT_TRUE(storage.Contains(*sameBytes));
  auto root = Cert("pfx-root.der");
  EXPECT_FALSE(storage.IsPresent(*root));
  EXPECT_FALSE(storage.Contains(*root));
  EXPECT_FALSE(storage.Contains(TElX509Certificate()));
}

TEST(MemoryCertStorage, LeafAndItsCAMakeOneChainHeadedByTheLeaf) {
  auto signer = Cert("pfx-signer.der");
  auto intermediate = Cert("pfx-intermediate.der");
  TElMemoryCertStorage storage;
  // The CA goes in first, so the leaf has index 1. A head of 1 therefore comes from the issuer
  // relation and not from the order of adding.
  storage.Add(intermediate.get());
  storage.Add(signer.get());
  EXPECT_EQ(storage.GetIssuerCertificate(*signer), 0);
  EXPECT_EQ(storage.GetIssuerCertificate(*intermediate), -1);  // its root is not here
  EXPECT_EQ(storage.ChainCount(), 1);
  EXPECT_EQ(storage.Chain(0), 1);
}

TEST(MemoryCertStorage, ChainHeadsFollowChanges) {
  auto signer = Cert("pfx-signer.der");
  auto intermediate = Cert("pfx-intermediate.der");
  auto root = Cert("pfx-root.der");
  TElMemoryCertStorage storage;
  storage.Add(root.get());
  // A self-signed root is not its own issuer.
  EXPECT_EQ(storage.GetIssuerCertificate(*root), -1);
  EXPECT_EQ(Heads(storage), (std::vector<int>{0}));
  storage.Add(signer.get());
  EXPECT_EQ(Heads(storage), (std::vector<int>{0, 1}));  // the signer's issuer is missing
  storage.Add(intermediate.get());
  // The indexes are root 0, signer 1 and intermediate 2. The new intermediate links the other two:
  // the root issued it and it issued the signer, so only the signer is left without a descendant.
  EXPECT_EQ(Heads(storage), (std::vector<int>{1}));
  EXPECT_EQ(Subjects(storage)[1], "Jiří Žlutý");
  // Removing the signer moves the intermediate from index 2 to 1. Nothing in the storage was
  // issued by it any more, so it becomes the head, with the root still behind it.
  storage.Remove(1);
  EXPECT_EQ(Heads(storage), (std::vector<int>{1}));  // now the intermediate
}

// A self-signed CA with the intermediate's name but another key: name matching alone takes it as the signer's
// issuer (and the real intermediate as its own), strict chain building (the default) compares the key identifiers
// and takes the real one.
TEST(MemoryCertStorage, StrictChainBuildingComparesKeyIdentifiers) {
  auto fake = Cert("pfx-fake-intermediate.der");
  auto intermediate = Cert("pfx-intermediate.der");
  auto signer = Cert("pfx-signer.der");
  TElMemoryCertStorage storage;
  storage.Add(fake.get());
  storage.Add(intermediate.get());
  storage.Add(signer.get());

  // The indexes are fake 0, intermediate 1 and signer 2. The fake is passed over as the signer's
  // issuer, so it issued nothing here and heads a chain of its own.
  EXPECT_EQ(storage.GetIssuerCertificate(*signer), 1);
  EXPECT_EQ(Heads(storage), (std::vector<int>{0, 2}));
  // This list goes by names alone even while the strict option is on, so it already equals what
  // Heads gives once the options are cleared.
  EXPECT_EQ(storage.ChainHeadsByName(), (std::vector<int>{2}));

  // By name, the search stops at the first match, the fake at 0. The fake cannot be its own
  // issuer, so its issuer is the real intermediate at 1, and only the signer remains a head.
  // Changing the options must also discard the heads computed before.
  storage.SetOptions(0);
  EXPECT_EQ(storage.GetIssuerCertificate(*signer), 0);
  EXPECT_EQ(storage.GetIssuerCertificate(*fake), 1);
  EXPECT_EQ(Heads(storage), (std::vector<int>{2}));
}

TEST(MemoryCertStorage, EmptyCertificatesTakeNoPartInChainsUnlessAsked) {
  TElX509Certificate empty;
  auto signer = Cert("pfx-signer.der");
  TElMemoryCertStorage storage;
  // An empty certificate is stored and counted like another and takes index 0; only the chain
  // search passes over it.
  storage.Add(&empty);
  storage.Add(signer.get());
  ASSERT_EQ(storage.Count(), 2);
  EXPECT_TRUE(storage.Certificates(0)->IsEmpty());
  EXPECT_EQ(Heads(storage), (std::vector<int>{1}));
  // Leaves out csoIgnoreInvalidCertificates, so the empty certificate now counts as a chain head
  // as well.
  storage.SetOptions(csoStrictChainBuilding);
  EXPECT_EQ(Heads(storage), (std::vector<int>{0, 1}));
}

// Readers and a writer at once: the lists stay whole and the chain cache consistent (run under the sanitizers).
TEST(MemoryCertStorage, ReadersAndWritersExcludeEachOther) {
  auto signer = Cert("pfx-signer.der");
  auto intermediate = Cert("pfx-intermediate.der");
  TElMemoryCertStorage storage;
  storage.Add(intermediate.get());
  std::atomic<bool> stop{false};
  // The threads only count what they find wrong; the expectation is checked once, after they have
  // been joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const int heads = storage.ChainCount();
        if (heads < 1 || heads > 2) ++bad;
        // The pointer is used after the call has returned, when no lock of the storage can protect
        // it. This works because the writer removes only index 1, so the certificate at 0 lives
        // through the whole test.
        const TElX509Certificate* first = storage.Certificates(0);
        if (first == nullptr || first->IsEmpty()) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    storage.Add(signer.get());
    // There is a single writer, so index 1 is the copy added just before, and each round ends with
    // one certificate.
    storage.Remove(1);
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(storage.Count(), 1);
}

}  // namespace
}  // namespace zs
