// Finding and decoding PEM blocks: markers, RFC 1421 headers, traditional encryption, the two-call decoder.
#include <gtest/gtest.h>

#include <string>

#include "certificates/SBPEM.h"
#include "support/Fixtures.h"
#include "PemTestSupport.h"

namespace zs {
namespace {

using test::AsBytes;

int Decode(const std::string& text, ByteArray& out, std::string* label = nullptr, const UString& pass = u"") {
  const ByteArray bytes = AsBytes(text);
  return DecodePEM(bytes.data(), bytes.size(), kPEMPrivateKeyLabels, pass, out, label);
}

TEST(PemBlocks, DecodesBodyAndHeadersOfAWellFormedBlock) {
  const ByteArray body = FromHex("3003020101");
  std::string text = "junk before\r\n" + EncodePEM("RSA PRIVATE KEY", body, {{"Comment", "made by hand"}});
  ByteArray bytes = AsBytes(text);
  TElPEMBlock block;
  bool found = false;
  ASSERT_EQ(FindPEMBlock(bytes.data(), bytes.size(), "RSA PRIVATE KEY", block, found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(block.body, body);
  EXPECT_EQ(block.offset, 13u);
  EXPECT_EQ(block.Header("comment").value_or(""), "made by hand");
  EXPECT_FALSE(block.IsEncrypted());
}

TEST(PemBlocks, CrLfLinesAndBlanksInsideTheBodyAreAccepted) {
  std::string text = "-----BEGIN PRIVATE KEY-----\r\nMAMC\r\n AQE=  \r\n-----END PRIVATE KEY-----\r\n";
  ByteArray out;
  ASSERT_EQ(Decode(text, out), 0);
  EXPECT_EQ(out, FromHex("3003020101"));
}

TEST(PemBlocks, LabelsAreTriedInTheirFixedOrderNotInFileOrder) {
  // "PRIVATE KEY" comes before "RSA PRIVATE KEY" in the order of trial even when it stands later in the file.
  std::string text = EncodePEM("RSA PRIVATE KEY", FromHex("01")) + EncodePEM("PRIVATE KEY", FromHex("02"));
  ByteArray out;
  std::string label;
  ASSERT_EQ(Decode(text, out, &label), 0);
  EXPECT_EQ(label, "PRIVATE KEY");
  EXPECT_EQ(out, FromHex("02"));
  // "-----BEGIN PRIVATE KEY-----" must not be found inside "-----BEGIN ENCRYPTED PRIVATE KEY-----".
  text = EncodePEM("ENCRYPTED PRIVATE KEY", FromHex("03"));
  ASSERT_EQ(Decode(text, out, &label), 0);
  EXPECT_EQ(label, "ENCRYPTED PRIVATE KEY");
}

TEST(PemBlocks, MalformedBlocksGiveInvalidFormat) {
  const std::string begin = "-----BEGIN PRIVATE KEY-----\n";
  const std::string end = "-----END PRIVATE KEY-----\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty input", ""},
      {"no marker at all", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n"},
      {"no end marker", begin + "MAMCAQE=\n"},
      {"end marker of another label", begin + "MAMCAQE=\n-----END RSA PRIVATE KEY-----\n"},
      {"empty body", begin + end},
      {"not Base64", begin + "MAMC*QE=\n" + end},
      {"data after padding", begin + "MAMCAQE=AAAA\n" + end},
      {"text after the begin marker", "-----BEGIN PRIVATE KEY----- trailing\nMAMCAQE=\n" + end},
      {"headers without the empty line", begin + "Proc-Type: 4,ENCRYPTED\nMAMCAQE=\n" + end},
      {"continuation without a header", begin + " x\n\nMAMCAQE=\n" + end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteArray out;
    EXPECT_EQ(Decode(c.text, out), PEM_DECODE_RESULT_INVALID_FORMAT);
    EXPECT_TRUE(out.empty());
  }
}

TEST(PemBlocks, EncryptionHeadersAreCheckedBeforeAnyDecryption) {
  const ByteArray body(16, 0xAB);
  const struct {
    const char* procType;
    const char* dekInfo;
    int expected;
  } cases[] = {
      {"4,ENCRYPTED", "CAMELLIA-128-CBC,00112233445566778899AABBCCDDEEFF", PEM_DECODE_RESULT_UNKNOWN_CIPHER},
      {"4,ENCRYPTED", "BF-CBC,0011223344556677", PEM_DECODE_RESULT_UNKNOWN_CIPHER},
      {"4,MIC-ONLY", "DES-EDE3-CBC,0011223344556677", PEM_DECODE_RESULT_UNKNOWN_CIPHER},
      {"4,ENCRYPTED", nullptr, PEM_DECODE_RESULT_INVALID_FORMAT},
      {"4,ENCRYPTED", "DES-EDE3-CBC", PEM_DECODE_RESULT_INVALID_FORMAT},
      {"4,ENCRYPTED", "DES-EDE3-CBC,00112233445566", PEM_DECODE_RESULT_INVALID_FORMAT},     // IV too short
      {"4,ENCRYPTED", "AES-128-CBC,0011223344556677", PEM_DECODE_RESULT_INVALID_FORMAT},    // IV of DES size
      {"4,ENCRYPTED", "DES-EDE3-CBC,00112233445566ZZ", PEM_DECODE_RESULT_INVALID_FORMAT},   // not hex
      {"4,ENCRYPTED", "des-ede3-cbc,0011223344556677", PEM_DECODE_RESULT_INVALID_PASSPHRASE},  // names: any case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.procType) + " / " + (c.dekInfo ? c.dekInfo : "-"));
    std::vector<std::pair<std::string, std::string>> headers{{"Proc-Type", c.procType}};
    if (c.dekInfo) headers.emplace_back("DEK-Info", c.dekInfo);
    ByteArray out;
    EXPECT_EQ(Decode(EncodePEM("RSA PRIVATE KEY", body, headers), out, nullptr, u"pw"), c.expected);
  }
}

TEST(PemBlocks, CipherTextThatIsNoWholeNumberOfBlocksIsDamageNotAWrongPassword) {
  std::string text = EncodePEM("RSA PRIVATE KEY", ByteArray(20, 1),
                               {{"Proc-Type", "4,ENCRYPTED"}, {"DEK-Info", "AES-256-CBC,00112233445566778899AABBCCDDEEFF"}});
  ByteArray out;
  EXPECT_EQ(Decode(text, out, nullptr, u"pw"), PEM_DECODE_RESULT_INVALID_FORMAT);
}

// Traditional encrypted keys as "openssl rsa -<cipher> -traditional" wrote them: the right pass phrase gives the
// PKCS#1 structure, a wrong one the pass-phrase code.
TEST(PemBlocks, TraditionalEncryptionOfEveryCipherDecrypts) {
  const UString pass = test::FixturePassPhrase("pem-pass.txt");
  for (const char* name : {"pem-rsa-trad-des3.pem", "pem-rsa-trad-des.pem", "pem-rsa-trad-aes128.pem",
                           "pem-rsa-trad-aes192.pem", "pem-rsa-trad-aes256.pem", "pem-dsa-trad-des3.pem"}) {
    SCOPED_TRACE(name);
    const ByteArray file = test::ReadFixture(name);
    ByteArray out;
    std::string label;
    ASSERT_EQ(DecodePEM(file.data(), file.size(), kPEMPrivateKeyLabels, pass, out, &label), 0);
    EXPECT_TRUE(label == "RSA PRIVATE KEY" || label == "DSA PRIVATE KEY");
    ASSERT_GT(out.size(), 100u);
    EXPECT_EQ(out[0], 0x30);
    // A wrong pass phrase: bad padding nearly always; the one time in 256 that the padding fits, the bytes are
    // garbage that the key parser refuses (the certificate loader turns that into the same code).
    ByteArray garbage;
    int wrong = DecodePEM(file.data(), file.size(), kPEMPrivateKeyLabels, u"wrong", garbage);
    EXPECT_TRUE(wrong == PEM_DECODE_RESULT_INVALID_PASSPHRASE || (wrong == 0 && garbage != out));
  }
}

TEST(PemBlocks, TwoCallDecoderReportsTheSizeFirst) {
  const ByteArray body = FromHex("300602010102010A");
  const ByteArray text = AsBytes(EncodePEM("PRIVATE KEY", body));
  size_t size = 0;
  EXPECT_EQ(DecodePEM(text.data(), text.size(), kPEMPrivateKeyLabels, u"", nullptr, size),
            PEM_DECODE_RESULT_NOT_ENOUGH_SPACE);
  EXPECT_EQ(size, body.size());
  ByteArray out(size - 1);
  size = out.size();
  EXPECT_EQ(DecodePEM(text.data(), text.size(), kPEMPrivateKeyLabels, u"", out.data(), size),
            PEM_DECODE_RESULT_NOT_ENOUGH_SPACE);
  out.resize(body.size());
  size = out.size();
  ASSERT_EQ(DecodePEM(text.data(), text.size(), kPEMPrivateKeyLabels, u"", out.data(), size), 0);
  EXPECT_EQ(size, body.size());
  EXPECT_EQ(out, body);
}

TEST(PemBlocks, FindAllListsEveryWellFormedBlockInFileOrder) {
  std::string text = EncodePEM("CERTIFICATE", FromHex("01")) + "-----BEGIN BROKEN-----\nAA==\n" +
                     EncodePEM("RSA PRIVATE KEY", FromHex("02")) + "-----BEGIN X\n";
  ByteArray bytes = AsBytes(text);
  auto blocks = FindAllPEMBlocks(bytes.data(), bytes.size());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].label, "CERTIFICATE");
  EXPECT_EQ(blocks[1].label, "RSA PRIVATE KEY");
  EXPECT_EQ(blocks[1].body, FromHex("02"));
}

TEST(PemBlocks, ResultTexts) {
  EXPECT_EQ(PEMResultText(7425), u"Invalid file format (possibly not a PEM?)");
  EXPECT_EQ(PEMResultText(7426), u"Incorrect password");
  EXPECT_EQ(PEMResultText(7428), u"Unsupported data encryption method");
  EXPECT_EQ(PEMResultText(7500), u"PEM error #7500");
}

}  // namespace
}  // namespace zs
