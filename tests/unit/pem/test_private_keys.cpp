// Private-key structures: PKCS#1, OpenSSL DSA, PKCS#8, EncryptedPrivateKeyInfo and the PKCS#12 PBE function that
// the PKCS#12 loader shares. Malformed input must end in a typed error with its code, never in a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PemTestSupport.h"
#include "certificates/SBASN1Tree.h"
#include "certificates/SBPEM.h"
#include "certificates/SBPrivateKey.h"
#include "certificates/SBX509.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {
namespace {

using asn1::OIDFromText;
using asn1::WriteInteger;
using asn1::WriteOctetString;
using asn1::WriteOID;
using asn1::WriteSequence;

int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EElPrivateKeyError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The DER inside the first key block of a fixture, decrypted with the fixture pass phrase where it is.
ByteArray KeyDER(const std::string& fixture) {
  const ByteArray file = test::ReadFixture(fixture);
  ByteArray der;
  EXPECT_EQ(DecodePEM(file.data(), file.size(), kPEMPrivateKeyLabels, test::FixturePassPhrase("pem-pass.txt"), der),
            0);
  return der;
}

std::unique_ptr<TElPublicKeyMaterial> CertificateKey(const std::string& fixture) {
  TElX509Certificate cert;
  const ByteArray file = test::ReadFixture(fixture);
  cert.LoadFromBuffer(file);
  return cert.KeyMaterial() ? cert.KeyMaterial()->Clone(false) : nullptr;
}

ByteArray AlgorithmId(const std::string& oid, const ByteArray& params = {}) {
  std::vector<ByteArray> items{WriteOID(OIDFromText(oid))};
  if (!params.empty()) items.push_back(params);
  return WriteSequence(items);
}

ByteArray EncryptedKeyInfo(const ByteArray& algorithm, size_t dataSize = 32) {
  return WriteSequence({algorithm, WriteOctetString(ByteArray(dataSize, 0x5C))});
}

ByteArray PBES2(const ByteArray& kdfParams, const std::string& cipherOid = "2.16.840.1.101.3.4.1.42",
                size_t ivSize = 16) {
  return AlgorithmId("1.2.840.113549.1.5.13",
                     WriteSequence({AlgorithmId("1.2.840.113549.1.5.12", kdfParams),
                                    AlgorithmId(cipherOid, WriteOctetString(ByteArray(ivSize, 7)))}));
}

const ByteArray kSalt = WriteOctetString(ByteArray(8, 0x11));

TEST(PrivateKeys, ShapesAreRecognisedWithoutAHint) {
  const ByteArray pkcs1 = KeyDER("pem-rsa-pkcs1.pem");
  const ByteArray pkcs8 = KeyDER("pem-rsa-pkcs8.pem");
  const ByteArray dsa = KeyDER("pem-dsa-trad.pem");
  auto rsaPublic = CertificateKey("pem-signer.der");
  ASSERT_TRUE(rsaPublic);
  for (const ByteArray* der : {&pkcs1, &pkcs8}) {
    auto key = LoadPrivateKey(*der, u"");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Algorithm(), rsaPublic->Algorithm());
    EXPECT_TRUE(key->IsSecret());
    EXPECT_TRUE(key->PublicKeyEquals(*rsaPublic));
    EXPECT_EQ(key->Bits(), 2048u);
  }
  auto dsaKey = LoadPrivateKey(dsa, u"");
  ASSERT_TRUE(dsaKey);
  EXPECT_TRUE(dsaKey->IsSecret());
  auto dsaPublic = CertificateKey("pem-dsa.der");
  ASSERT_TRUE(dsaPublic);
  EXPECT_TRUE(dsaKey->PublicKeyEquals(*dsaPublic));
  // The PKCS#8 form of the same DSA key gives the same public value (y computed from x).
  auto dsa8 = ParsePrivateKeyInfo(KeyDER("pem-dsa-pkcs8.pem"));
  EXPECT_TRUE(dsa8->PublicKeyEquals(*dsaKey));
}

TEST(PrivateKeys, MalformedStructuresGiveTheirCodes) {
  const ByteArray pkcs1 = KeyDER("pem-rsa-pkcs1.pem");
  ByteArray trailing = pkcs1;
  trailing.push_back(0);
  ByteArray truncated(pkcs1.begin(), pkcs1.end() - 1);
  const ByteArray rsaOid = AlgorithmId("1.2.840.113549.1.1.1", asn1::WriteNull());
  const ByteArray ecOid = AlgorithmId("1.2.840.10045.2.1", WriteOID(OIDFromText("1.2.840.10045.3.1.7")));
  const ByteArray ecK1Oid = AlgorithmId("1.2.840.10045.2.1", WriteOID(OIDFromText("1.3.132.0.10")));  // secp256k1
  auto info = [&](const ByteArray& alg, const ByteArray& key, uint32_t version = 0) {
    return WriteSequence({WriteInteger(version), alg, WriteOctetString(key)});
  };
  // A real key with its private exponent changed: every field well-formed, the numbers no longer one key.
  TElASN1ConstrainedTag tree;
  ASSERT_GT(tree.LoadFromBufferSingle(pkcs1.data(), pkcs1.size()), 0);
  ByteArray d = tree.GetConstrained(0)->GetSimple(3)->Content();
  d.back() ^= 0x02;
  tree.GetConstrained(0)->GetSimple(3)->SetContent(d);
  const ByteArray wrongD = tree.GetField(0)->SaveToBytes();
  std::vector<ByteArray> nine(9, WriteInteger(3));
  nine[0] = WriteInteger(1);
  ByteArray multiPrime = WriteSequence(nine);
  std::vector<ByteArray> negative(9, WriteInteger(3));
  negative[1] = asn1::WritePrimitive(asn1tag::Integer, FromHex("FF01"));
  std::vector<ByteArray> dsaItems{WriteInteger(0u), WriteInteger(23), WriteInteger(11), WriteInteger(4),
                                  WriteInteger(4), WriteInteger(1)};  // p=23 q=11 g=4: y must be 4^1 = 4
  dsaItems[4] = WriteInteger(5);
  ByteArray dsaWrongY = WriteSequence(dsaItems);
  dsaItems[4] = WriteInteger(4);
  dsaItems[5] = WriteInteger(11);  // x = q
  ByteArray dsaBigX = WriteSequence(dsaItems);

  const struct {
    const char* what;
    ByteArray der;
    int expected;
  } cases[] = {
      {"empty", {}, SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"not DER", BytesOf("hello"), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"truncated", truncated, SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"trailing byte", trailing, SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"too large", ByteArray(kMaxPrivateKeyDataSize + 1, 0x30), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"an INTEGER, not a SEQUENCE", WriteInteger(5), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"RSA numbers that are no key", wrongD, SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"multi-prime RSA", multiPrime, SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM},
      {"negative modulus", WriteSequence(negative), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"PKCS#8 EC key on a curve the engine lacks", info(ecK1Oid, FromHex("3006020101040101")),
       SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM},
      {"PKCS#8 EC key whose point is not its own", info(ecOid, FromHex("300B020101040101A1040302000401")),
       SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"PKCS#8 EC key, malformed", info(ecOid, FromHex("3003020101")), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"PKCS#8 version 2", info(rsaOid, pkcs1, 2), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"PKCS#8 with garbage inside", info(rsaOid, FromHex("0102")), SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"PKCS#8 DSA without parameters", info(AlgorithmId("1.2.840.10040.4.1"), WriteInteger(3)),
       SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"DSA with y that is not g^x", dsaWrongY, SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"DSA with x = q", dsaBigX, SB_PRIVKEY_ERROR_INVALID_FORMAT},
      {"five integers", WriteSequence({WriteInteger(0u), WriteInteger(1), WriteInteger(1), WriteInteger(1),
                                       WriteInteger(1)}),
       SB_PRIVKEY_ERROR_INVALID_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorCodeOf([&] { LoadPrivateKey(c.der, u"pw"); }), c.expected);
  }
}

TEST(PrivateKeys, EncryptionParametersAreCheckedBeforeDecryption) {
  auto kdf = [](std::vector<ByteArray> items) { return WriteSequence(items); };
  const ByteArray iter = WriteInteger(2048);
  const ByteArray sha256 = AlgorithmId("1.2.840.113549.2.9", asn1::WriteNull());
  const struct {
    const char* what;
    ByteArray algorithm;
    int expected;
  } cases[] = {
      {"unknown scheme", AlgorithmId("1.2.3.4"), SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION},
      {"PBES2 with scrypt", AlgorithmId("1.2.840.113549.1.5.13",
                                        WriteSequence({AlgorithmId("1.3.6.1.4.1.11591.4.11", kdf({kSalt, iter})),
                                                       AlgorithmId("2.16.840.1.101.3.4.1.42",
                                                                   WriteOctetString(ByteArray(16, 7)))})),
       SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION},
      {"PBES2 with unknown PRF", PBES2(kdf({kSalt, iter, AlgorithmId("1.2.840.113549.2.5")})),
       SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION},
      {"PBES2 with RC2", PBES2(kdf({kSalt, iter}), "1.2.840.113549.3.2", 8), SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION},
      {"PBES2 with zero iterations", PBES2(kdf({kSalt, WriteInteger(0u)})), SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PBES2 with too many iterations", PBES2(kdf({kSalt, WriteInteger(kMaxPBEIterations + 1)})),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PBES2 with a key length that is not AES-256's", PBES2(kdf({kSalt, iter, WriteInteger(16), sha256})),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PBES2 with a short IV", PBES2(kdf({kSalt, iter, sha256}), "2.16.840.1.101.3.4.1.42", 8),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PBES2 without parameters", AlgorithmId("1.2.840.113549.1.5.13"), SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PBES2 with extra PBKDF2 field", PBES2(kdf({kSalt, iter, WriteInteger(32), sha256, iter})),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PBES1 with a long salt", AlgorithmId("1.2.840.113549.1.5.3",
                                             WriteSequence({WriteOctetString(ByteArray(16, 1)), iter})),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PKCS#12 PBE with a huge iteration count",
       AlgorithmId("1.2.840.113549.1.12.1.3", WriteSequence({kSalt, WriteInteger(0xFFFFFFFFu)})),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PKCS#12 PBE with a 5-octet iteration count",
       AlgorithmId("1.2.840.113549.1.12.1.3", WriteSequence({kSalt, WriteInteger(FromHex("0100000000"))})),
       SB_PRIVKEY_ERROR_INVALID_PARAMETERS},
      {"PKCS#12 PBE arc 7", AlgorithmId("1.2.840.113549.1.12.1.7", WriteSequence({kSalt, iter})),
       SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteArray der = EncryptedKeyInfo(c.algorithm);
    EXPECT_TRUE(IsEncryptedPrivateKeyInfo(der));
    EXPECT_EQ(ErrorCodeOf([&] { DecryptPrivateKeyInfo(der, u"pw"); }), c.expected);
  }
  // Sound parameters over data that is no whole number of cipher blocks: damage, not a wrong password.
  EXPECT_EQ(ErrorCodeOf([&] { DecryptPrivateKeyInfo(EncryptedKeyInfo(PBES2(kdf({kSalt, iter})), 33), u"pw"); }),
            SB_PRIVKEY_ERROR_INVALID_FORMAT);
}

TEST(PrivateKeys, WrongPasswordIsReportedAsSuch) {
  for (const char* name : {"pem-rsa-p8-aes-256-cbc.pem", "pem-rsa-p8-des-ede3-cbc.pem", "pem-rsa-p8-PBE-MD5-DES.pem",
                           "pem-rsa-p8-PBE-SHA1-3DES.pem", "pem-rsa-p8-PBE-SHA1-RC4-128.pem"}) {
    SCOPED_TRACE(name);
    const ByteArray der = KeyDER(name);  // the block is not encrypted itself: the structure inside is
    ASSERT_TRUE(IsEncryptedPrivateKeyInfo(der));
    EXPECT_EQ(ErrorCodeOf([&] { DecryptPrivateKeyInfo(der, u"Zelvar-pem-2"); }), SB_PRIVKEY_ERROR_INVALID_PASSWORD);
    EXPECT_EQ(ErrorCodeOf([&] { DecryptPrivateKeyInfo(der, u""); }), SB_PRIVKEY_ERROR_INVALID_PASSWORD);
  }
}

// The PKCS#12 loader calls the PBE function with its own password blocks: check it on what openssl wrote.
TEST(PrivateKeys, PKCS12PBEDecryptIsUsableOnItsOwn) {
  const ByteArray der = KeyDER("pem-rsa-p8-PBE-SHA1-3DES.pem");
  TElASN1ConstrainedTag root;
  ASSERT_GT(root.LoadFromBufferSingle(der.data(), der.size()), 0);
  const TElASN1ConstrainedTag* seq = root.GetConstrained(0);
  ASSERT_TRUE(seq && seq->Count() == 2);
  const TElASN1ConstrainedTag* alg = seq->GetConstrained(0);
  ASSERT_TRUE(alg && alg->Count() == 2);
  const ByteArray oid = alg->GetSimple(0)->Content();
  EXPECT_TRUE(IsPKCS12PBEAlgorithm(oid));
  TElPBEParameters params = ReadPBEParameters(alg->GetField(1)->SaveToBytes());
  EXPECT_EQ(params.salt.size(), 8u);
  EXPECT_EQ(params.iterations, 2048u);

  const ByteArray data = seq->GetSimple(1)->Content();
  const ByteArray plain =
      PKCS12PBEDecrypt(oid, params, PKCS12PasswordBlock(test::FixturePassPhrase("pem-pass.txt")), data);
  TElPrivateKeyInfo info = ReadPrivateKeyInfo(plain);
  EXPECT_EQ(asn1::OIDToText(info.algorithm), "1.2.840.113549.1.1.1");
  EXPECT_EQ(ErrorCodeOf([&] { PKCS12PBEDecrypt(OIDFromText("1.2.840.113549.1.5.13"), params, {}, data); }),
            SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION);
}

TEST(PrivateKeys, PKCS12PasswordBlockIsBigEndianUTF16WithTwoZeroOctets) {
  EXPECT_EQ(PKCS12PasswordBlock(u""), FromHex("0000"));
  EXPECT_EQ(PKCS12PasswordBlock(u"Ab"), FromHex("004100620000"));
  EXPECT_EQ(PKCS12PasswordBlock(u"Žč"), FromHex("017D010D0000"));
  EXPECT_FALSE(IsPKCS12PBEAlgorithm(OIDFromText("1.2.840.113549.1.12.1")));
  EXPECT_FALSE(IsPKCS12PBEAlgorithm(OIDFromText("1.2.840.113549.1.12.1.0")));
  EXPECT_TRUE(IsPKCS12PBEAlgorithm(OIDFromText("1.2.840.113549.1.12.1.6")));
}

}  // namespace
}  // namespace zs
