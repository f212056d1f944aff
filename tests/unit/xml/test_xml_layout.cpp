// The output layout of the XML signing road, byte for byte: one fixed enveloped RSA-SHA256 signature (PKCS#1 v1.5
// is deterministic, so openssl can compute the expected signature value over the expected SignedInfo octets), and
// the Base64 line rule of the layout handlers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/Base64.h"
#include "crypto/SBHashFunction.h"
#include "xml/SBXMLFormatter.h"
#include "xml/SBXMLSig.h"
#include "plugin/ZSigner_types.h"
#include "support/Fixtures.h"
#include "xml/SBSign_XML.h"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ReadFileBytes;
using test::ReadFixture;
using test::WriteFileBytes;

std::string Str(const ByteArray& b) { return std::string(b.begin(), b.end()); }

// Base64 in lines of 64 characters, each followed by a line feed, as the layout handlers cut it.
std::string Lines(const std::string& b64) {
  // The last piece may be shorter than 64 and still gets its line feed. For 344 characters the
  // loop starts pieces at 0, 64 and so on to 320, giving five full lines and one of 24. An exact
  // multiple of 64 adds no empty line, and an empty input gives an empty string.
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out;
}

// Only the address is used, as part of the temporary directory's name; the value is not read.
int expected_marker = 0;

// The expected file is built in the order the values depend on each other: the digest goes into
// SignedInfo, openssl signs those octets, and the signature goes into the full text. SignXML then
// signs the same document, and its output must match to the byte.
TEST(XMLLayout, FixedEnvelopedSignatureByteForByte) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl runs natively only";
#endif
  const fs::path dir = fs::temp_directory_path() / ("zs-xml-layout-" + std::to_string(reinterpret_cast<uintptr_t>(&expected_marker)));
  fs::create_directories(dir);
  const std::string doc = (dir / "doc.xml").string(), out = (dir / "out.xml").string();
  // The signature goes in directly after </a>, ahead of the line feed before </doc>. Taking it out
  // again gives back exactly this text, which is why the digest can be computed from the unsigned
  // document.
  WriteFileBytes(doc, BytesOf("<doc>\n  <a>1</a>\n</doc>\n"));

  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  const std::string c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  const std::string rsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  const std::string enveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
  const std::string sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
  // The reference: the canonical document without the signature (no trailing line feed at document level).
  const std::string digest =
      Base64Encode(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, BytesOf("<doc>\n  <a>1</a>\n</doc>")));
  // The bytes signed: SignedInfo in canonical form with the layout's whitespace and start-and-end tags.
  const std::string signedInfo =
      "<sds:SignedInfo xmlns:sds=\"" + ds + "\">\n\t\t<sds:CanonicalizationMethod Algorithm=\"" + c14n +
      "\"></sds:CanonicalizationMethod>\n\t\t<sds:SignatureMethod Algorithm=\"" + rsaSha256 +
      "\"></sds:SignatureMethod>\n\t\t<sds:Reference URI=\"\">\n\t\t\t<sds:Transforms>\n\t\t\t\t<sds:Transform "
      "Algorithm=\"" + enveloped + "\"></sds:Transform>\n\t\t\t</sds:Transforms>\n\t\t\t<sds:DigestMethod Algorithm=\"" +
      sha256 + "\"></sds:DigestMethod>\n\t\t\t<sds:DigestValue>" + digest +
      "</sds:DigestValue>\n\t\t</sds:Reference>\n\t</sds:SignedInfo>";
  // No line feed may follow the closing tag, since openssl signs every byte of this file.
  WriteFileBytes((dir / "signedinfo").string(), BytesOf(signedInfo));
  const std::string sign = "openssl dgst -sha256 -sign '" + FixturePath("pki-signer2048.key") + "' -out '" +
                           (dir / "sig").string() + "' '" + (dir / "signedinfo").string() + "'";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  const std::string signature = Base64Encode(ReadFileBytes((dir / "sig").string()));
  // A 2048-bit RSA signature has 256 bytes, and Base64 turns each started group of three into four
  // characters: 86 * 4 = 344.
  ASSERT_EQ(signature.size(), 344u);  // five lines of 64 and one of 24
  std::string modulusHex = Str(ReadFixture("pki-signer2048.modulus"));
  while (!modulusHex.empty() && (modulusHex.back() == '\n' || modulusHex.back() == '\r')) modulusHex.pop_back();
  // The fixture holds hex text, while the Modulus element carries the Base64 of the octets
  // themselves.
  const std::string modulus = Base64Encode(FromHex(modulusHex));

  // The whitespace inside SignedInfo must be the same here as in the signed form above, because it
  // is part of what is signed. The differences are those canonicalization makes: empty elements
  // are written short here, and sds is declared on Signature instead of on SignedInfo.
  const std::string expected =
      "\xEF\xBB\xBF<doc>\n  <a>1</a><sds:Signature xmlns:sds=\"" + ds + "\">\n\t<sds:SignedInfo>\n"
      "\t\t<sds:CanonicalizationMethod Algorithm=\"" + c14n + "\"/>\n\t\t<sds:SignatureMethod Algorithm=\"" + rsaSha256 +
      "\"/>\n\t\t<sds:Reference URI=\"\">\n\t\t\t<sds:Transforms>\n\t\t\t\t<sds:Transform Algorithm=\"" + enveloped +
      "\"/>\n\t\t\t</sds:Transforms>\n\t\t\t<sds:DigestMethod Algorithm=\"" + sha256 + "\"/>\n\t\t\t<sds:DigestValue>" +
      digest + "</sds:DigestValue>\n\t\t</sds:Reference>\n\t</sds:SignedInfo>\n\t<sds:SignatureValue>\n" +
      Lines(signature) + "\t</sds:SignatureValue>\n\t<sds:KeyInfo>\n\t\t<sds:KeyValue>\n\t\t\t<sds:RSAKeyValue>\n"
      "\t\t\t\t<sds:Modulus>\n" + Lines(modulus) + "\t\t\t\t</sds:Modulus>\n\t\t\t\t<sds:Exponent>AQAB</sds:Exponent>\n"
      "\t\t\t</sds:RSAKeyValue>\n\t\t</sds:KeyValue>\n\t</sds:KeyInfo>\n</sds:Signature>\n</doc>\n";

  TXMLSignProcParams params;
  // Clearing comes before any field is filled, so every setting the test does not name is zero or
  // an empty string.
  std::memset(&params, 0, sizeof params);
  std::strcpy(params.DocName, doc.c_str());
  std::strcpy(params.SaveToName, out.c_str());
  params.CertificateSettings.CertSource = ZS_ssFile;
  // This must be the same key as the one openssl used, or neither the signature value nor the
  // modulus would match.
  std::strcpy(params.CertificateSettings.CertFileName, FixturePath("pki-signer2048.rsa.key").c_str());
  TZS_XMLSignSettings settings;
  std::memset(&settings, 0, sizeof settings);
  // These four numbers together select the forms spelled out in the expected text, so a change to
  // one needs a matching change in the strings above.
  settings.SignatureType = 2;
  settings.CanonicalizationMethod = 1;
  settings.SignatureMethod = 3;
  settings.DigestMethod = 3;
  TResultInfo result{};
  ASSERT_TRUE(SignXML(params, settings, result)) << result.ResultID << " " << result.ResultString;
  EXPECT_EQ(Str(ReadFileBytes(out)), expected);
  fs::remove_all(dir);
}

// Wrapping starts above 64 characters, so 64 stays untouched and 65 is cut. A null expectedTail
// marks the case that must come back unchanged.
TEST(XMLLayout, Base64TextsOver64CharactersGoOnLinesOf64) {
  TElXMLFormatter sender(nullptr, nullptr);
  struct {
    size_t length;
    int level;
    const char16_t* expectedTail;
  } cases[] = {{64, 3, nullptr}, {65, 3, u"\nA\n\t"}, {344, 3, u"\nAAAAAAAAAAAAAAAAAAAAAAAA\n\t"}, {65, 2, u"\nA\n"}};
  for (const auto& c : cases) {
    UString text(c.length, u'A');
    TFormatingXML::FormatText(sender, text, ttBase64, c.level, u"");
    if (c.expectedTail == nullptr) {
      EXPECT_EQ(text, UString(c.length, u'A'));
      continue;
    }
    EXPECT_EQ(text.substr(0, 66), u"\n" + UString(64, u'A') + u"\n");
    EXPECT_TRUE(text.ends_with(c.expectedTail));
    // The sum is the leading line feed, the characters, one line feed for each started line, and
    // one tab for each level above 2. For 65 characters at level 3 that is 1 + 65 + 2 + 1 = 69.
    EXPECT_EQ(text.size(), 1 + c.length + (c.length + 63) / 64 + static_cast<size_t>(std::max(c.level - 2, 0)));
  }
  // Length alone does not cause wrapping: ordinary text over 64 characters is left as it is.
  UString normal(100, u'x');
  TFormatingXML::FormatText(sender, normal, ttNormal, 3, u"");
  EXPECT_EQ(normal, UString(100, u'x'));
}

}  // namespace
}  // namespace zs

// The signer's setting rules and its refusals before anything is placed.
namespace zs {
namespace {

// One signer goes through all the steps, and each step clears the obstacle that stopped the one
// before, so their order matters. A refused call must also leave the signer usable for the next.
TEST(XMLSigner, SettingRulesAndMissingKey) {
  TElXMLSigner signer;
  try {
    signer.SetCanonicalizationMethod(xcmNone);
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"No canonicalization method used.");
  }
  try {
    // The method is still the one the signer started with, as xcmNone was refused, and it does not
    // take a prefix list.
    signer.SetInclusiveNamespacesPrefixList(u"a b");
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"Canonicalization method doesn't support InclusiveNamespaces PrefixList.");
  }
  signer.SetCanonicalizationMethod(xcmExclCanon);
  signer.SetInclusiveNamespacesPrefixList(u"a b");
  EXPECT_EQ(signer.InclusiveNamespacesPrefixList(), u"a b");
  signer.SetCanonicalizationMethod(xcmCanon_v1_1);  // a non-exclusive method empties the list
  EXPECT_TRUE(signer.InclusiveNamespacesPrefixList().empty());
  try {
    signer.GenerateSignature();
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"No key data available.");
  }
  // The signer is given a pointer to this key, so the key has to outlive the GenerateSignature
  // calls below.
  TElXMLKeyInfoHMACData hmac(ByteArray{1, 2, 3});
  signer.KeyData = &hmac;
  signer.SignatureMethod = xsmRSA_SHA256;
  try {
    signer.GenerateSignature();
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"RSA key data expected.");
  }
  // As a MAC the HMAC key now fits, so the next refusal is about the method number.
  signer.SignatureMethodType = xmtMAC;
  signer.MACMethod = 7;
  try {
    signer.GenerateSignature();
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"HMAC method not supported.");
  }
  // Placed nowhere: the enveloped and enveloping forms need an element.
  signer.MACMethod = xmmHMAC_SHA256;
  // Key, type and method agree now. The call stands outside a try block, so an exception here
  // fails the test.
  signer.GenerateSignature();
  TElXMLNodeRef none = nullptr;
  try {
    signer.Save(none);
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"No XML element available.");
  }
}

}  // namespace
}  // namespace zs
