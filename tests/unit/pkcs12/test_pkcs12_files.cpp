// PKCS#12 files as openssl (and a few hand-built writers) make them: every accepted protection, the refused ones,
// wrong passwords and damaged copies, loaded the way the signing job loads its certificate file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "certificates/SBPKCS12.h"
#include "certificates/SBX509.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "support/Fixtures.h"
#include "unit/pkcs12/PeerVerify.h"

namespace zs {
namespace {

UString PasswordFrom(const std::string& fixture) {
  const ByteArray bytes = test::ReadFixture(fixture);
  return FromUtf8(std::string(bytes.begin(), bytes.end()));
}
UString Password() { return PasswordFrom("pfx-pass.txt"); }

std::unique_ptr<TElX509Certificate> Cert(const std::string& fixture) {
  auto certificate = std::make_unique<TElX509Certificate>();
  certificate->LoadFromBuffer(test::ReadFixture(fixture));
  return certificate;
}

int LoadPFX(TElX509Certificate& certificate, const std::string& fixture, const UString& password) {
  const ByteArray data = test::ReadFixture(fixture);
  return certificate.LoadFromBufferPFX(data.data(), data.size(), password);
}

enum class Pw { Normal, Utf8, Empty };

struct AcceptedCase {
  const char* file;
  Pw password;
  const char* expectedCertificate;  // the certificate that must be chosen, with its key
};

class PFXAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(PFXAccepted, LoadsTheSignerWithItsKey) {
  const AcceptedCase& c = GetParam();
  const UString password = c.password == Pw::Normal ? Password()
                           : c.password == Pw::Utf8 ? PasswordFrom("pfx-pass-utf8.txt")
                                                    : UString();
  TElX509Certificate certificate;
  ASSERT_EQ(LoadPFX(certificate, c.file, password), 0);
  auto expected = Cert(c.expectedCertificate);
  EXPECT_TRUE(certificate.SameCertificate(*expected));
  ASSERT_TRUE(certificate.PrivateKeyExists());
  EXPECT_TRUE(certificate.KeyMaterial()->PublicKeyEquals(*expected->KeyMaterial()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PFXAccepted,
    ::testing::Values(AcceptedCase{"pfx-legacy.pfx", Pw::Normal, "pfx-signer.der"},  // RC2-40 + 3DES, SHA-1 MAC
                      AcceptedCase{"pfx-3des.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-rc4.pfx", Pw::Normal, "pfx-signer.der"},  // RC4-128 + RC4-40
                      AcceptedCase{"pfx-rc2-128.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-nomac.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-maconly.pfx", Pw::Normal, "pfx-signer.der"},
                      // The MAC over the digest that MacData names, not always SHA-1.
                      AcceptedCase{"pfx-mac-sha224.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-mac-sha256.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-mac-sha384.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-mac-sha512.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-utf8.pfx", Pw::Utf8, "pfx-signer.der"},
                      // The empty password as the two zero octets (openssl) and without a password block.
                      AcceptedCase{"pfx-empty.pfx", Pw::Empty, "pfx-signer.der"},
                      AcceptedCase{"pfx-py-empty-noblock.pfx", Pw::Empty, "pfx-signer.der"},
                      // Chains: the end entity is chosen whatever the order of the certificates.
                      AcceptedCase{"pfx-chain.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-py-chain-reversed.pfx", Pw::Normal, "pfx-signer.der"},
                      // Two end entities: the first; its key is the second key of the file.
                      AcceptedCase{"pfx-py-two-keys.pfx", Pw::Normal, "pfx-signer1024.der"},
                      AcceptedCase{"pfx-dsa.pfx", Pw::Normal, "pfx-dsa.der"},
                      // Today's files: PBES2 bags (PBKDF2 with each HMAC, AES and 3DES) under any MAC digest.
                      AcceptedCase{"pfx-pbes2.pfx", Pw::Normal, "pfx-signer.der"},  // openssl's default
                      AcceptedCase{"pfx-pbes2-mixed.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-pbes2-utf8.pfx", Pw::Utf8, "pfx-signer.der"},
                      AcceptedCase{"pfx-pbes2-empty.pfx", Pw::Empty, "pfx-signer.der"},
                      AcceptedCase{"pfx-pbes2-iter600k.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-py-pbes2-sha1-des3.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-py-pbes2-sha224-aes192.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-py-pbes2-sha384-aes256.pfx", Pw::Normal, "pfx-signer.der"},
                      AcceptedCase{"pfx-py-pbes2-sha512-aes128.pfx", Pw::Normal, "pfx-signer.der"},
                      // Bytes after the PFX are not part of it.
                      AcceptedCase{"pfx-bad-trailing.pfx", Pw::Normal, "pfx-signer.der"}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(4, name.size() - 8);  // without "pfx-" and ".pfx"
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

struct RefusedCase {
  const char* file;
  Pw password;
  const char* wrongPassword;  // used instead when set
  int code;
};

class PFXRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PFXRefused, GivesItsCodeAndLeavesTheCertificateAlone) {
  const RefusedCase& c = GetParam();
  const UString password = c.wrongPassword != nullptr ? FromUtf8(c.wrongPassword)
                           : c.password == Pw::Empty  ? UString()
                                                      : Password();
  auto certificate = Cert("pfx-root.der");
  EXPECT_EQ(LoadPFX(*certificate, c.file, password), c.code);
  auto root = Cert("pfx-root.der");
  EXPECT_TRUE(certificate->SameCertificate(*root));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PFXRefused,
    ::testing::Values(
        // Encrypted certificates: the password fails where they are decrypted, before the MAC.
        RefusedCase{"pfx-legacy.pfx", Pw::Normal, "Zelvar-pfx-2", SB_PKCS12_ERROR_INVALID_PASSWORD},
        RefusedCase{"pfx-rc4.pfx", Pw::Normal, "zelvar-pfx-1", SB_PKCS12_ERROR_INVALID_PASSWORD},
        RefusedCase{"pfx-nomac.pfx", Pw::Normal, "", SB_PKCS12_ERROR_INVALID_PASSWORD},
        RefusedCase{"pfx-empty.pfx", Pw::Normal, "x", SB_PKCS12_ERROR_INVALID_PASSWORD},
        RefusedCase{"pfx-utf8.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_PASSWORD},
        // The MAC is the only protection.
        RefusedCase{"pfx-maconly.pfx", Pw::Normal, "Zelvar-pfx-2", SB_PKCS12_ERROR_INVALID_MAC},
        RefusedCase{"pfx-maconly.pfx", Pw::Empty, nullptr, SB_PKCS12_ERROR_INVALID_MAC},
        // A MAC over a digest the loader does not check, and a damaged MAC.
        RefusedCase{"pfx-mac-md5.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_MAC},
        RefusedCase{"pfx-bad-garbled.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_MAC},
        // PBES2: a wrong password where the certificates are decrypted; a cipher the loader does not open.
        RefusedCase{"pfx-pbes2.pfx", Pw::Normal, "Zelvar-pfx-2", SB_PKCS12_ERROR_INVALID_PASSWORD},
        RefusedCase{"pfx-pbes2-empty.pfx", Pw::Normal, "x", SB_PKCS12_ERROR_INVALID_PASSWORD},
        RefusedCase{"pfx-py-pbes2-camellia.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM},
        // Small files that ask for hours of key derivation are refused before any derivation runs: too many key
        // bags, or more iterations than the file's budget.
        RefusedCase{"pfx-py-hostile-100.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
        RefusedCase{"pfx-py-hostile-8.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS},
        // Iteration counts that would keep a load busy for days.
        RefusedCase{"pfx-py-mac-iter-huge.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_MAC_DATA},
        RefusedCase{"pfx-py-pbe-iter-huge.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS},
        RefusedCase{"pfx-bad-truncated.pfx", Pw::Normal, nullptr, SB_PKCS12_ERROR_INVALID_ASN_DATA}));

// The key each scheme decrypts signs, and openssl accepts the signature with the signer's public key.
TEST(PFXFile, DecryptedKeysSignForOpenssl) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl runs natively only";
#else
  for (const char* file : {"pfx-legacy.pfx", "pfx-rc4.pfx", "pfx-rc2-128.pfx", "pfx-maconly.pfx", "pfx-pbes2.pfx",
                           "pfx-pbes2-mixed.pfx", "pfx-py-pbes2-sha1-des3.pfx"}) {
    TElX509Certificate certificate;
    ASSERT_EQ(LoadPFX(certificate, file, Password()), 0) << file;
    EXPECT_TRUE(test::SignsForPeer(certificate, "pfx-signer.pub")) << file;
  }
  TElX509Certificate noBlock;
  ASSERT_EQ(LoadPFX(noBlock, "pfx-py-empty-noblock.pfx", UString()), 0);
  EXPECT_TRUE(test::SignsForPeer(noBlock, "pfx-signer.pub"));
#endif
}

TEST(PFXFile, CertificatesOnlyGivesTheEndEntityWithoutKey) {
  TElX509Certificate certificate;
  ASSERT_EQ(LoadPFX(certificate, "pfx-certs-only.pfx", Password()), 0);
  EXPECT_TRUE(certificate.SameCertificate(*Cert("pfx-signer.der")));
  EXPECT_FALSE(certificate.PrivateKeyExists());
}

TEST(PFXFile, MessageKeepsEveryCertificateInFileOrderAndTheMacData) {
  const ByteArray data = test::ReadFixture("pfx-py-chain-reversed.pfx");
  TElPKCS12Message message;
  message.SetPassword(Password());
  ASSERT_EQ(message.LoadFromBuffer(data), 0);
  const TElMemoryCertStorage& certificates = message.Certificates();
  ASSERT_EQ(certificates.Count(), 3);
  EXPECT_TRUE(certificates.Certificates(0)->SameCertificate(*Cert("pfx-root.der")));
  EXPECT_TRUE(certificates.Certificates(2)->SameCertificate(*Cert("pfx-signer.der")));
  EXPECT_FALSE(certificates.Certificates(0)->PrivateKeyExists());
  EXPECT_FALSE(certificates.Certificates(1)->PrivateKeyExists());
  EXPECT_TRUE(certificates.Certificates(2)->PrivateKeyExists());
  ASSERT_EQ(message.PrivateKeys().size(), 1u);
  EXPECT_EQ(message.PrivateKeys()[0].algorithm, GetOIDByAlgorithm(SB_ALGORITHM_PK_RSA));
  EXPECT_TRUE(message.HasMac());
  EXPECT_EQ(message.DigestAlgorithm(), SB_ALGORITHM_DGST_SHA1);
  EXPECT_EQ(message.Iterations(), 2048u);
  EXPECT_EQ(message.Salt(), BytesOf("ZelvarMS"));
  EXPECT_EQ(message.Digest().size(), 20u);

  // A second load starts afresh.
  const ByteArray sha512 = test::ReadFixture("pfx-mac-sha512.pfx");
  ASSERT_EQ(message.LoadFromBuffer(sha512), 0);
  EXPECT_EQ(message.Certificates().Count(), 1);
  EXPECT_EQ(message.PrivateKeys().size(), 1u);
  EXPECT_EQ(message.DigestAlgorithm(), SB_ALGORITHM_DGST_SHA512);
  EXPECT_EQ(message.Digest().size(), 64u);
}

// The budget counts every derivation the file asks for, the MAC included: openssl's default file costs 2 048
// iterations each for its MAC, its encrypted certificates and its key; with the empty password the MAC is tried in
// both encodings (PBES2 takes the password as it is).
TEST(PFXFile, WorkBudgetCoversEveryDerivationOfTheFile) {
  struct BudgetCase {
    const char* file;
    Pw password;
    uint64_t cost;
  };
  const BudgetCase cases[] = {
      {"pfx-pbes2.pfx", Pw::Normal, 3 * 2048},
      {"pfx-pbes2-empty.pfx", Pw::Empty, 4 * 2048},
      // RC2-40 certificates and 3DES key: key and IV are two derivations each.
      {"pfx-legacy.pfx", Pw::Normal, 2048 + 2 * 2048 + 2 * 2048},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.file);
    const ByteArray data = test::ReadFixture(c.file);
    TElPKCS12Message message;
    EXPECT_EQ(message.WorkBudget(), kPKCS12MaxWorkIterations);
    message.SetPassword(c.password == Pw::Empty ? UString() : Password());
    message.SetWorkBudget(c.cost);
    EXPECT_EQ(message.LoadFromBuffer(data), 0);
    message.SetWorkBudget(c.cost - 1);
    EXPECT_NE(message.LoadFromBuffer(data), 0);
  }
  // Which part no longer fits decides the code: the MAC, paid for first, or the bags.
  const ByteArray data = test::ReadFixture("pfx-pbes2.pfx");
  TElPKCS12Message message;
  message.SetPassword(Password());
  message.SetWorkBudget(2047);
  EXPECT_EQ(message.LoadFromBuffer(data), SB_PKCS12_ERROR_INVALID_MAC_DATA);
  message.SetWorkBudget(2048);
  EXPECT_EQ(message.LoadFromBuffer(data), SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
}

TEST(PFXFile, EmptyPasswordWorkaroundCanBeSwitchedOff) {
  const ByteArray data = test::ReadFixture("pfx-py-empty-noblock.pfx");
  TElPKCS12Message message;
  ASSERT_EQ(message.LoadFromBuffer(data), 0);
  message.SetUseEmptyPasswordWorkaround(false);
  EXPECT_EQ(message.LoadFromBuffer(data), SB_PKCS12_ERROR_INVALID_PASSWORD);
  EXPECT_EQ(message.Certificates().Count(), 0);
}

// Every prefix of a real file, and copies with one octet changed, are refused with a code: never a crash, a hang
// or a success. Every octet lies in a checked structure or under the MAC, except the identifier of the MAC digest's
// NULL parameters (05 00): parameters of any kind are let through there, as writers differ.
TEST(PFXFile, DamagedCopiesAreRefused) {
  const ByteArray original = test::ReadFixture("pfx-legacy.pfx");
  ASSERT_FALSE(original.empty());
  const ByteArray sha1Null = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
  const auto found = std::search(original.rbegin(), original.rend(), sha1Null.rbegin(), sha1Null.rend());
  ASSERT_NE(found, original.rend());
  const size_t nullIdentifier = static_cast<size_t>(original.rend() - found) - 2;
  ASSERT_EQ(original[nullIdentifier], 0x05);

  TElPKCS12Message message;
  message.SetPassword(Password());
  for (size_t length = 0; length < original.size(); ++length) {
    EXPECT_NE(message.LoadFromBuffer(original.data(), length), 0) << "prefix of " << length << " octets";
  }
  for (size_t at = 0; at < original.size(); at += 7) {
    if (at == nullIdentifier) continue;
    ByteArray damaged = original;
    damaged[at] ^= 0x01;
    EXPECT_NE(message.LoadFromBuffer(damaged), 0) << "octet " << at << " changed";
  }
}

}  // namespace
}  // namespace zs
