// OpenPGP secret keys made by gpg (tests/fixtures/gen/70-xml.sh): every form the reader accepts yields the key
// whose ID gpg reports, with a secret part the key checks accept; wrong passphrases and damage give their codes.
#include <gtest/gtest.h>

#include <gcrypt.h>

#include <algorithm>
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

// GnuPG exports every protected key with AES-128, SHA-1 and the iterated S2K. The other protections RFC 4880 allows
// and older files carry are made here from gpg's unprotected key: its secret integers encrypted again with each
// cipher and S2K kind (libgcrypt's CFB, the S2K of RFC 4880 section 3.7.1), checked by SHA-1 or the two-octet sum.
namespace zs {
namespace {

ByteArray S2K(int md, const ByteArray& salt, const std::string& pass, uint32_t count, size_t keySize) {
  ByteArray material = salt;
  material.insert(material.end(), pass.begin(), pass.end());
  const size_t total = std::max<size_t>(count, material.size());
  ByteArray key;
  for (size_t round = 0; key.size() < keySize; ++round) {
    gcry_md_hd_t h = nullptr;
    gcry_md_open(&h, md, 0);
    for (size_t i = 0; i < round; ++i) gcry_md_putc(h, 0);
    for (size_t left = total; left > 0;) {
      const size_t n = std::min(left, material.size());
      gcry_md_write(h, material.data(), n);
      left -= n;
    }
    const uint8_t* d = gcry_md_read(h, md);
    key.insert(key.end(), d, d + gcry_md_get_algo_dlen(md));
    gcry_md_close(h);
  }
  key.resize(keySize);
  return key;
}

TEST(PGPSecretKey, EveryCipherAndS2KKind) {
  const ByteArray plain = ReadFixture("xml-pgp-rsa.gpg");
  // The first packet is the secret key: header, public part (version 4, time, algorithm 1, n, e), usage 0, the
  // secret integers and their two-octet sum.
  ASSERT_TRUE(plain.size() > 10 && (plain[0] & 0x80));
  size_t pos = 0, length = 0;
  if (plain[0] & 0x40) {
    ASSERT_EQ(plain[0] & 0x3F, 5);
    const uint8_t first = plain[1];
    if (first < 192) length = first, pos = 2;
    else if (first < 224) length = ((first - 192u) << 8) + plain[2] + 192u, pos = 3;
    else length = (size_t{plain[2]} << 24) | (size_t{plain[3]} << 16) | (size_t{plain[4]} << 8) | plain[5], pos = 6;
  } else {
    ASSERT_EQ((plain[0] >> 2) & 0x0F, 5);
    const int lt = plain[0] & 3;
    ASSERT_LT(lt, 3);
    const size_t octets = size_t{1} << lt;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | plain[1 + i];
    pos = 1 + octets;
  }
  const ByteArray body(plain.begin() + static_cast<std::ptrdiff_t>(pos),
                       plain.begin() + static_cast<std::ptrdiff_t>(pos + length));
  size_t p = 6;
  for (int i = 0; i < 2; ++i) p += 2 + ((size_t{body[p]} << 8 | body[p + 1]) + 7) / 8;  // n, e
  const ByteArray publicPart(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(p));
  ASSERT_EQ(body[p], 0);  // unprotected
  const ByteArray secret(body.begin() + static_cast<std::ptrdiff_t>(p + 1), body.end() - 2);
  std::string keyId = std::string(reinterpret_cast<const char*>(ReadFixture("xml-pgp-rsa.keyid").data()), 16);

  struct {
    uint8_t cipher;
    int gcryCipher;
    size_t keySize, blockSize;
    uint8_t s2kType;
    uint8_t usage;  // 254 SHA-1 check, 255 two-octet sum
    int md;
    uint8_t hashId;
  } cases[] = {
      {9, GCRY_CIPHER_AES256, 32, 16, 3, 254, GCRY_MD_SHA256, 8},
      {8, GCRY_CIPHER_AES192, 24, 16, 1, 254, GCRY_MD_SHA1, 2},
      {3, GCRY_CIPHER_CAST5, 16, 8, 3, 255, GCRY_MD_SHA1, 2},
      {2, GCRY_CIPHER_3DES, 24, 8, 0, 254, GCRY_MD_MD5, 1},
      {7, GCRY_CIPHER_AES128, 16, 16, 3, 255, GCRY_MD_SHA512, 10},
  };
  const std::string pass = "heslo";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cipher));
    const ByteArray salt = FromHex("0102030405060708");
    const uint8_t countByte = 0x60;  // 65536 octets
    const uint32_t count = (16u + (countByte & 15u)) << ((countByte >> 4) + 6);
    const ByteArray key = S2K(c.md, c.s2kType == 0 ? ByteArray{} : salt, pass, c.s2kType == 3 ? count : 0, c.keySize);
    ByteArray clear = secret;
    if (c.usage == 254) {
      uint8_t digest[20];
      gcry_md_hash_buffer(GCRY_MD_SHA1, digest, secret.data(), secret.size());
      clear.insert(clear.end(), digest, digest + 20);
    } else {
      uint32_t sum = 0;
      for (uint8_t b : secret) sum += b;
      clear.push_back(static_cast<uint8_t>(sum >> 8));
      clear.push_back(static_cast<uint8_t>(sum));
    }
    const ByteArray iv(c.blockSize, 0x5A);
    gcry_cipher_hd_t h = nullptr;
    ASSERT_EQ(gcry_cipher_open(&h, c.gcryCipher, GCRY_CIPHER_MODE_CFB, 0), 0);
    gcry_cipher_setkey(h, key.data(), key.size());
    gcry_cipher_setiv(h, iv.data(), iv.size());
    gcry_cipher_encrypt(h, clear.data(), clear.size(), nullptr, 0);
    gcry_cipher_close(h);

    ByteArray packet = publicPart;
    packet.push_back(c.usage);
    packet.push_back(c.cipher);
    packet.push_back(c.s2kType);
    packet.push_back(c.hashId);
    if (c.s2kType != 0) packet.insert(packet.end(), salt.begin(), salt.end());
    if (c.s2kType == 3) packet.push_back(countByte);
    packet.insert(packet.end(), iv.begin(), iv.end());
    packet.insert(packet.end(), clear.begin(), clear.end());
    ByteArray file{0xC5, 0xFF, static_cast<uint8_t>(packet.size() >> 24), static_cast<uint8_t>(packet.size() >> 16),
                   static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())};
    file.insert(file.end(), packet.begin(), packet.end());

    const TElPGPSecretKey read = ReadPGPSecretKey(file.data(), file.size(), FromAscii(pass));
    EXPECT_EQ(ToHex(read.keyID), keyId);
    EXPECT_TRUE(read.keyMaterial && read.keyMaterial->IsSecret());
    EXPECT_EQ(CodeOf(file, u"jine"), SB_PGP_ERROR_INVALID_PASSPHRASE);
  }
}

// Key packets as XML-DSig's PGPKeyPacket carries them: the public part of gpg's keys (the secret packet's secret
// part untouched), and every kind of damage refused with its reason.
TEST(PGPPublicKeyPacket, ReadsThePublicPartOfGpgKeys) {
  const TKeyCase cases[] = {
      {"xml-pgp-rsa.gpg", false, SB_ALGORITHM_PK_RSA, "xml-pgp-rsa.keyid"},
      {"xml-pgp-dsa-pass.gpg", true, SB_ALGORITHM_PK_DSA, "xml-pgp-dsa-pass.keyid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ByteArray data = ReadFixture(c.file);
    const TElPGPPublicKey key = ReadPGPPublicKeyPacket(data.data(), data.size());
    EXPECT_EQ(key.algorithm, c.algorithm);
    EXPECT_EQ(key.mpis.size(), c.algorithm == SB_ALGORITHM_PK_RSA ? 2u : 4u);
    std::string keyId = Text(ReadFixture(c.keyIdFile));
    while (!keyId.empty() && (keyId.back() == '\n' || keyId.back() == '\r')) keyId.pop_back();
    EXPECT_EQ(ToHex(key.keyID), keyId);
  }
}

// A packet of TAG with BODY in the old format with a two-octet length.
ByteArray Packet(uint8_t tag, const ByteArray& body) {
  ByteArray out{static_cast<uint8_t>(0x81 | tag << 2), static_cast<uint8_t>(body.size() >> 8),
                static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// Version, creation time and algorithm, then the integers.
ByteArray KeyBody(uint8_t version, uint8_t algorithm, const ByteArray& mpis) {
  ByteArray out{version, 0x5F, 0, 0, 0, algorithm};
  out.insert(out.end(), mpis.begin(), mpis.end());
  return out;
}

TEST(PGPPublicKeyPacket, RefusesDamageWithItsReason) {
  const ByteArray n{0x00, 0x10, 0xC3, 0x55}, e{0x00, 0x02, 0x03};  // 16-bit n, 2-bit e
  ByteArray rsa = n;
  rsa.insert(rsa.end(), e.begin(), e.end());
  struct TCase {
    const char* name;
    ByteArray data;
    const char16_t* reason;  // nullptr: read
  };
  const TCase cases[] = {
      {"well formed", Packet(6, KeyBody(4, 1, rsa)), nullptr},
      {"subkey", Packet(14, KeyBody(4, 1, rsa)), nullptr},
      {"empty", {}, u"it is empty"},
      {"no header bit", {0x04, 0x01}, u"it does not start with a packet header"},
      {"length past the data", {0x99, 0x01, 0x00, 0x04}, u"its length runs past the data"},
      {"a signature packet", Packet(2, KeyBody(4, 1, rsa)), u"it holds no key"},
      {"empty body", Packet(6, {}), u"only version 4 keys are read"},
      {"version 3", Packet(6, KeyBody(3, 1, rsa)), u"only version 4 keys are read"},
      {"EdDSA", Packet(6, KeyBody(4, 22, rsa)), u"the key is neither RSA nor DSA"},
      {"no algorithm", Packet(6, {4, 0, 0, 0, 0}), u"the key is neither RSA nor DSA"},
      {"exponent missing", Packet(6, KeyBody(4, 1, n)), u"a key integer is too large or runs past the packet"},
      {"integer past the packet", Packet(6, KeyBody(4, 1, {0x08, 0x00, 1, 2, 3})),
       u"a key integer is too large or runs past the packet"},
      {"integer over the bound", Packet(6, KeyBody(4, 1, {0xFF, 0xFF})),
       u"a key integer is too large or runs past the packet"},
      {"DSA with two integers", Packet(6, KeyBody(4, 17, rsa)), u"a key integer is too large or runs past the packet"},
      {"zero exponent", Packet(6, KeyBody(4, 1, ByteArray{0x00, 0x10, 0xC3, 0x55, 0x00, 0x00})),
       u"a key integer is zero or not minimally encoded"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const TElPGPPublicKey key = ReadPGPPublicKeyPacket(c.data.data(), c.data.size());
      EXPECT_EQ(c.reason, nullptr);
      EXPECT_EQ(key.algorithm, SB_ALGORITHM_PK_RSA);
    } catch (const EElPGPError& err) {
      ASSERT_NE(c.reason, nullptr) << ToUtf8(ExceptionMessage(err));
      EXPECT_EQ(err.ErrorCode(), SB_PGP_ERROR_INVALID_DATA);
      EXPECT_EQ(ExceptionMessage(err), UString(u"Invalid OpenPGP key packet: ") + c.reason);
    }
  }
}

}  // namespace
}  // namespace zs
