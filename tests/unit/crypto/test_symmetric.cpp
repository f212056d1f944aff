/*
 * Checks CBC decryption, RC4 and the key derivations in two ways: against reference outputs read
 * from fixture files, and with bad arguments that must throw EElSymmetricCryptoError. Each fixture
 * record is a row of text fields whose first field selects the algorithm and so how the other
 * fields are read. The tests also assert how many records they handled, so a shortened fixture
 * file fails instead of passing with less coverage.
 */
#include <gtest/gtest.h>

#include <string>

#include "CryptoTestSupport.h"
#include "crypto/SBSymmetricCrypto.h"

namespace zs {
namespace {

using test::DigestByName;
using test::FixtureRecords;
using test::HexField;
using test::ReadFixture;

struct TCipherName {
  const char* name;
  TSBSymmetricAlgorithm alg;
  // Effective key bits, handed to DecryptCBC as its last argument; 0 for ciphers without such a
  // setting.
  int rc2Bits;
};
constexpr TCipherName kCiphers[] = {
    {"DES", TSBSymmetricAlgorithm::DES, 0},         {"TripleDES", TSBSymmetricAlgorithm::TripleDES, 0},
    {"TripleDES2", TSBSymmetricAlgorithm::TripleDES, 0},  // the two-key form (K1, K2, K1)
    {"RC2-40", TSBSymmetricAlgorithm::RC2, 40},     {"RC2-64", TSBSymmetricAlgorithm::RC2, 64},
    {"RC2-128", TSBSymmetricAlgorithm::RC2, 128},   {"AES128", TSBSymmetricAlgorithm::AES128, 0},
    {"AES192", TSBSymmetricAlgorithm::AES192, 0},   {"AES256", TSBSymmetricAlgorithm::AES256, 0},
};

// openssl enc's cipher texts (with the legacy provider for DES, RC2 and RC4) decrypt to the plaintexts: empty
// (one whole padding block), block-aligned (an extra padding block) and uneven.
TEST(SymmetricCrypto, DecryptsOpenSSLCipherTexts) {
  const auto records = FixtureRecords("crypto-cipher.txt");
  ASSERT_EQ(records.size(), 33u);
  for (const auto& r : records) {
    SCOPED_TRACE(r[0] + " " + r[3]);
    // Record fields: cipher name, key in hex, IV in hex, plaintext file, cipher text file.
    const ByteArray key = FromHex(r[1]);
    const ByteArray plain = ReadFixture(r[3]);
    const ByteArray cipherText = ReadFixture(r[4]);
    // rfind from position 0 can match only at the start, so this is a prefix test. RC4 is a stream
    // cipher without IV or padding: one operation works in both directions, and the table below is
    // not needed.
    if (r[0].rfind("RC4", 0) == 0) {
      EXPECT_EQ(RC4Crypt(key, cipherText), plain);
      EXPECT_EQ(RC4Crypt(key, plain), cipherText);
      continue;
    }
    const TCipherName* c = nullptr;
    for (const auto& k : kCiphers)
      if (r[0] == k.name) c = &k;
    // A fatal assertion, because c is dereferenced next; a name missing from kCiphers ends the
    // test here.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(DecryptCBC(c->alg, key, FromHex(r[2]), cipherText, c->rc2Bits), plain);
    // For RC2 the bits may also be left at 0; the result must be the same as with the size spelled
    // out.
    if (c->rc2Bits != 0) EXPECT_EQ(DecryptCBC(c->alg, key, FromHex(r[2]), cipherText, 0), plain);
  }
}

TEST(SymmetricCrypto, Refusals) {
  const ByteArray iv8(8), iv16(16), block8(8), block16(16);
  const ByteArray aesText = ReadFixture("crypto-ct-AES128-1000");
  const ByteArray aesKey = FromHex("2B96DC16D895EAC5D16AA9E46EF442DD");
  const ByteArray aesIV = FromHex("00112233445566778899AABBCCDDEEFF");
  ByteArray wrongKey = aesKey;
  // 2B becomes 2A: the key keeps its valid length, so the mistake can only show up in the padding
  // after decryption.
  wrongKey[0] ^= 1;
  // IV and data sizes follow the block size, 8 bytes for DES and RC2 and 16 for AES, except where
  // the size is the point of the case. The RC2 row with 40 bits clashes with its 16-byte key,
  // which has 128.
  const struct {
    const char* name;
    TSBSymmetricAlgorithm alg;
    ByteArray key, iv, data;
    int rc2Bits;
  } cases[] = {
      {"DES key of 7", TSBSymmetricAlgorithm::DES, ByteArray(7), iv8, block8, 0},
      {"3DES key of 8", TSBSymmetricAlgorithm::TripleDES, ByteArray(8), iv8, block8, 0},
      {"AES-128 key of 24", TSBSymmetricAlgorithm::AES128, ByteArray(24), iv16, block16, 0},
      {"AES-256 key of 16", TSBSymmetricAlgorithm::AES256, ByteArray(16), iv16, block16, 0},
      {"RC2 key of 4", TSBSymmetricAlgorithm::RC2, ByteArray(4), iv8, block8, 0},
      {"RC2 effective bits unlike the key", TSBSymmetricAlgorithm::RC2, ByteArray(16), iv8, block8, 40},
      {"IV of 8 for AES", TSBSymmetricAlgorithm::AES128, aesKey, iv8, block16, 0},
      {"no data", TSBSymmetricAlgorithm::AES128, aesKey, iv16, {}, 0},
      {"partial block", TSBSymmetricAlgorithm::AES128, aesKey, iv16, ByteArray(aesText.begin(), aesText.end() - 1), 0},
      {"wrong key: bad padding", TSBSymmetricAlgorithm::AES128, wrongKey, aesIV, aesText, 0},
  };
  for (const auto& c : cases)
    EXPECT_THROW(DecryptCBC(c.alg, c.key, c.iv, c.data, c.rc2Bits), EElSymmetricCryptoError) << c.name;
  EXPECT_THROW(RC4Crypt(ByteArray(4), block8), EElSymmetricCryptoError);
  // Five bytes is an accepted key length where four is not, and empty data gives an empty result,
  // whereas DecryptCBC refuses empty data.
  EXPECT_TRUE(RC4Crypt(ByteArray(5, 1), {}).empty());
}

// Every derivation against openssl kdf / enc -P (and python for PBKDF1), including empty passwords, empty salts,
// long passwords, multi-block outputs, the two empty-password forms of PKCS#12 and every digest.
TEST(SymmetricCrypto, KeyDerivationsEqualReference) {
  const auto records = FixtureRecords("crypto-kdf.txt");
  // Records handled per kind: PBKDF2, PKCS12, EVP, PBKDF1. A kind that matches no branch is
  // skipped, so these counters are what reveals a missing or misspelt one.
  int seen[4] = {};
  for (const auto& r : records) {
    std::string line;
    // Fields are cut to 24 characters to keep long passwords from flooding the failure trace.
    for (const auto& f : r) line += f.substr(0, 24) + " ";
    SCOPED_TRACE(line);
    const std::string& kind = r[0];
    if (kind == "PBKDF2") {
      EXPECT_EQ(PBKDF2(DigestByName(r[1]), HexField(r[2]), HexField(r[3]), std::stoul(r[4]), std::stoul(r[5])),
                FromHex(r[6]));
      ++seen[0];
    } else if (kind == "PKCS12") {
      // Unlike PBKDF2, there is a purpose byte between the iteration count and the output length.
      EXPECT_EQ(PKCS12DeriveKey(DigestByName(r[1]), HexField(r[2]), HexField(r[3]), std::stoul(r[4]),
                                static_cast<uint8_t>(std::stoul(r[5])), std::stoul(r[6])),
                FromHex(r[7]));
      ++seen[1];
    } else if (kind == "EVP") {
      EXPECT_EQ(EVPBytesToKeyMD5(HexField(r[1]), HexField(r[2]), std::stoul(r[3])), FromHex(r[4]));
      ++seen[2];
    } else if (kind == "PBKDF1") {
      EXPECT_EQ(PBKDF1(DigestByName(r[1]), HexField(r[2]), HexField(r[3]), std::stoul(r[4]), std::stoul(r[5])),
                FromHex(r[6]));
      ++seen[3];
    }
  }
  EXPECT_EQ(seen[0], 25);
  EXPECT_EQ(seen[1], 36);
  EXPECT_EQ(seen[2], 3);
  EXPECT_EQ(seen[3], 4);
}

TEST(SymmetricCrypto, KnownPKCS12Vector) {
  // "smeg", salt 0A58CF64530D823F, one iteration, SHA-1: the published PKCS#12 test values.
  const ByteArray password = FromHex("0073006D006500670000");
  // The password above is passed ready encoded, as big-endian UTF-16 with a two-byte terminator:
  // four letters make ten bytes.
  const ByteArray salt = FromHex("0A58CF64530D823F");
  // Purpose 1 derives key material. 24 bytes exceed one 20-byte SHA-1 digest, so this also covers
  // the step to a second block; purpose 2 below derives an IV.
  EXPECT_EQ(ToHex(PKCS12DeriveKey(SB_ALGORITHM_DGST_SHA1, password, salt, 1, 1, 24)),
            "8AAAE6297B6CB04642AB5B077851284EB7128F1A2A7FBCA3");
  EXPECT_EQ(ToHex(PKCS12DeriveKey(SB_ALGORITHM_DGST_SHA1, password, salt, 1, 2, 8)), "79470E74294A0119");
}

TEST(SymmetricCrypto, DerivationRefusals) {
  const ByteArray pass = BytesOf("p"), salt = BytesOf("saltsalt");
  EXPECT_THROW(PBKDF2(SB_ALGORITHM_DGST_SHA1, pass, salt, 0, 16), EElSymmetricCryptoError);
  EXPECT_THROW(PBKDF2(SB_ALGORITHM_DGST_SHA1, pass, salt, 10000001, 16), EElSymmetricCryptoError);
  EXPECT_THROW(PBKDF2(SB_ALGORITHM_DGST_SHA1, pass, salt, 1, 0), EElSymmetricCryptoError);
  EXPECT_THROW(PBKDF2(SB_ALGORITHM_DGST_MD2, pass, salt, 1, 16), EElSymmetricCryptoError);
  // PBKDF1 cannot give more than one digest, 20 bytes for SHA-1, so 21 is the first length out of
  // range.
  EXPECT_THROW(PBKDF1(SB_ALGORITHM_DGST_SHA1, pass, salt, 1, 21), EElSymmetricCryptoError);
  EXPECT_THROW(PBKDF1(SB_ALGORITHM_DGST_SHA256, pass, salt, 1, 16), EElSymmetricCryptoError);
  // PKCS#12 defines the purposes 1 to 3 only.
  EXPECT_THROW(PKCS12DeriveKey(SB_ALGORITHM_DGST_SHA1, pass, salt, 1, 4, 16), EElSymmetricCryptoError);
  EXPECT_THROW(PKCS12DeriveKey(SB_ALGORITHM_DGST_SHA1, pass, salt, 0xFFFFFFFFu, 1, 16), EElSymmetricCryptoError);
  EXPECT_THROW(EVPBytesToKeyMD5(pass, salt, 1 << 20), EElSymmetricCryptoError);
}

}  // namespace
}  // namespace zs
