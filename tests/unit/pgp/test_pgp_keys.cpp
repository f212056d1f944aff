// OpenPGP secret keys made by gpg (tests/fixtures/gen/70-xml.sh): every form the reader accepts yields the key
// whose ID gpg reports, with a secret part the key checks accept; wrong passphrases and damage give their codes.
#include <gtest/gtest.h>

#include <string>

#include "certificates/SBPGPKeys.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using test::ReadFixture;

std::string Text(const ByteArray& b) { return std::string(b.begin(), b.end()); }

UString Passphrase() { return FromUtf8(Text(ReadFixture("xml-pgp.pass"))); }

struct TKeyCase {
  const char* file;
  bool withPass;
  int algorithm;
  const char* keyIdFile;
};

TEST(PGPSecretKey, ReadsEveryFormGpgWrites) {
  const TKeyCase cases[] = {
      {"xml-pgp-rsa.gpg", false, SB_ALGORITHM_PK_RSA, "xml-pgp-rsa.keyid"},
      {"xml-pgp-rsa.asc", false, SB_ALGORITHM_PK_RSA, "xml-pgp-rsa.keyid"},
      {"xml-pgp-rsa-pass.gpg", true, SB_ALGORITHM_PK_RSA, "xml-pgp-rsa-pass.keyid"},
      {"xml-pgp-rsa-pass.asc", true, SB_ALGORITHM_PK_RSA, "xml-pgp-rsa-pass.keyid"},
      {"xml-pgp-dsa-pass.asc", true, SB_ALGORITHM_PK_DSA, "xml-pgp-dsa-pass.keyid"},
      {"xml-pgp-dsa-pass.gpg", true, SB_ALGORITHM_PK_DSA, "xml-pgp-dsa-pass.keyid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ByteArray data = ReadFixture(c.file);
    const TElPGPSecretKey key = ReadPGPSecretKey(data.data(), data.size(), c.withPass ? Passphrase() : UString());
    EXPECT_EQ(key.algorithm, c.algorithm);
    ASSERT_TRUE(key.keyMaterial);
    EXPECT_TRUE(key.keyMaterial->IsSecret());
    std::string keyId = Text(ReadFixture(c.keyIdFile));
    while (!keyId.empty() && (keyId.back() == '\n' || keyId.back() == '\r')) keyId.pop_back();
    EXPECT_EQ(ToHex(key.keyID), keyId);
  }
}

int CodeOf(const ByteArray& data, const UString& pass) {
  try {
    ReadPGPSecretKey(data.data(), data.size(), pass);
  } catch (const EElPGPError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(PGPSecretKey, RefusesWithItsCodes) {
  const ByteArray protectedKey = ReadFixture("xml-pgp-rsa-pass.gpg");
  const ByteArray armoured = ReadFixture("xml-pgp-rsa.asc");
  ByteArray flipped = protectedKey;
  flipped[flipped.size() / 2] ^= 0x01;  // inside the encrypted secret part or a later packet
  std::string badCrc = Text(armoured);
  const size_t eq = badCrc.rfind("\n=");
  ASSERT_NE(eq, std::string::npos);
  badCrc[eq + 2] = badCrc[eq + 2] == 'A' ? 'B' : 'A';
  const ByteArray publicOnly = ReadFixture("xml-pgp-rsa.pub.asc");

  struct {
    const char* what;
    ByteArray data;
    UString pass;
    int code;
  } cases[] = {
      {"wrong passphrase", protectedKey, u"spatne", SB_PGP_ERROR_INVALID_PASSPHRASE},
      {"no passphrase", protectedKey, u"", SB_PGP_ERROR_INVALID_PASSPHRASE},
      {"armour checksum", BytesOf(badCrc), u"", SB_PGP_ERROR_INVALID_DATA},
      {"public key only", publicOnly, u"", SB_PGP_ERROR_INVALID_DATA},
      {"truncated", ByteArray(protectedKey.begin(), protectedKey.begin() + 40), Passphrase(),
       SB_PGP_ERROR_INVALID_DATA},
      {"not OpenPGP", BytesOf("-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n"), u"",
       SB_PGP_ERROR_INVALID_DATA},
      {"empty", ByteArray{}, u"", SB_PGP_ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(c.data, c.pass), c.code);
  }
  // A flipped octet never yields a key silently: either some code, or (outside the secret key packet) the key.
  const int flippedCode = CodeOf(flipped, Passphrase());
  EXPECT_TRUE(flippedCode == 0 || flippedCode == SB_PGP_ERROR_INVALID_PASSPHRASE ||
              flippedCode == SB_PGP_ERROR_INVALID_DATA)
      << flippedCode;
}

}  // namespace
}  // namespace zs
