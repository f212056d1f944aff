// Certificates of the test PKI (tests/fixtures/gen/10-pki.sh) load with the fields that openssl put into them.
#include <gtest/gtest.h>

#include <string>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBX509.h"
#include "common/Base64.h"
#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

// Loads the certificates of a test PKI and compares the parsed fields with a table of expected
// values and with side files that hold the modulus, key identifier and public key as text. Small
// helpers find the key file for a certificate and strip line ends or PEM markers, so that the text
// can be compared directly. One parameterized test applies the same checks to every table row. The
// tests after it cover names in detail, Base64, UTF-16 and stream input, the size limit, and
// format detection.
std::string Trim(const ByteArray& b) {
  std::string s(b.begin(), b.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The key files of a certificate (v1 and expired reuse the keys of signer2048 and signer1024).
std::string KeyFileOf(const std::string& name) {
  if (name == "v1") return "pki-signer2048";
  if (name == "expired") return "pki-signer1024";
  return "pki-" + name;
}

// The Base64 body of a PEM file.
std::string PemBody(const ByteArray& pem) {
  // Trimming comes first: with a line break left at the end, rfind would stop after the END line
  // and that marker would stay in the body.
  const std::string s = Trim(pem);
  const auto b = s.find('\n'), e = s.rfind('\n');
  // With fewer than two line breaks there is no body, and the result is empty. Breaks inside the
  // body are kept, so the other side of the comparison must be wrapped in the same way.
  return b == std::string::npos || e <= b ? std::string() : s.substr(b + 1, e - b - 1);
}

struct FixtureCase {
  const char* name;
  int version;
  // Upper-case hex of the stored INTEGER octets, including a leading sign octet: 8F has its high
  // bit set, so that serial is written as 008F00112233445566.
  const char* serial;
  TDateTimeParts from, to;
  const char16_t* subjectCN;
  const char16_t* subjectO;
  const char16_t* issuerCN;
  int keyAlgorithm;
  size_t keyBits;
  bool ca;
  // -1 means that no path length is given, which differs from 0: a CA with 0 may issue only
  // end-entity certificates.
  int pathLen;
  // Compared as a whole, so an extra bit fails as well as a missing one. The version 1 row leaves
  // the test before this is read.
  uint32_t keyUsage;
};

constexpr uint32_t kCA = keyusage::KeyCertSign | keyusage::CRLSign;
constexpr uint32_t kLeaf = keyusage::DigitalSignature | keyusage::NonRepudiation;

// The dates reach both ends of what a two-digit UTCTime year can express, 1950 and 2049, and go
// beyond it with 2050 and 2099, which need GeneralizedTime.
const FixtureCase kFixtures[] = {
    {"root", 3, "01", {2020, 1, 1}, {2099, 12, 31, 23, 59, 59}, u"Zelvar Test Root CA", u"Zelvar Test",
     u"Zelvar Test Root CA", SB_ALGORITHM_PK_RSA, 2048, true, -1, kCA},
    {"intermediate", 3, "1001", {2020, 1, 1}, {2049, 12, 31, 23, 59, 59}, u"Zelvar Test Intermediate CA",
     u"Zelvar Test", u"Zelvar Test Root CA", SB_ALGORITHM_PK_RSA, 2048, true, 0, kCA},
    {"signer1024", 3, "2001", {2024, 1, 1}, {2034, 1, 1}, u"Petr Novak", u"Zelvar Test",
     u"Zelvar Test Intermediate CA", SB_ALGORITHM_PK_RSA, 1024, false, -1, kLeaf},
    {"signer2048", 3, "008F00112233445566", {2024, 3, 15, 12, 30, 45}, {2050, 1, 1},
     u"Ji\u0159\u00ED \u017Dlut\u00FD", u"Zem\u011Bm\u011B\u0159ick\u00FD \u00FA\u0159ad",
     u"Zelvar Test Intermediate CA", SB_ALGORITHM_PK_RSA, 2048, false, -1, kLeaf},
    {"signer3072", 3, "2003", {2024, 1, 1}, {2034, 1, 1}, u"\u0158eho\u0159 \u0160\u0165astn\u00FD", u"Zelvar Test",
     u"Zelvar Test Intermediate CA", SB_ALGORITHM_PK_RSA, 3072, false, -1, kLeaf},
    {"signer4096", 3, "2004", {2024, 1, 1}, {2034, 1, 1}, u"Druhe Jmeno", u"Zelvar Test",
     u"Zelvar Test Intermediate CA", SB_ALGORITHM_PK_RSA, 4096, false, -1, kLeaf},
    {"v1", 1, "3001", {2024, 1, 1}, {2034, 1, 1}, u"Version One", u"Zelvar Test", u"Zelvar Test Intermediate CA",
     SB_ALGORITHM_PK_RSA, 2048, false, -1, 0},
    {"expired", 3, "3002", {1950, 1, 1}, {2010, 12, 31, 23, 59, 59}, u"Expired Signer", u"Zelvar Test",
     u"Zelvar Test Intermediate CA", SB_ALGORITHM_PK_RSA, 1024, false, -1, kLeaf},
    {"dsa", 3, "3003", {2024, 1, 1}, {2034, 1, 1}, u"Dana DSA", u"Zelvar Test", u"Zelvar Test Intermediate CA",
     SB_ALGORITHM_PK_DSA, 1024, false, -1, kLeaf},
};

class X509Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(X509Fixture, LoadsWhatOpensslWrote) {
  const FixtureCase& c = GetParam();
  const std::string base = std::string("pki-") + c.name;
  const ByteArray der = test::ReadFixture(base + ".der");
  ASSERT_FALSE(der.empty());
  TElX509Certificate cert;
  cert.LoadFromBuffer(der);
  EXPECT_FALSE(cert.IsEmpty());
  // The certificate keeps the input octets as they came and does not encode them anew, which
  // matters because the signature covers exact bytes.
  EXPECT_EQ(cert.CertificateBinary(), der);
  EXPECT_EQ(cert.Version(), c.version);
  EXPECT_EQ(ToHex(cert.SerialNumber()), c.serial);
  EXPECT_FALSE(cert.NegativeSerial());
  EXPECT_EQ(DecodeDateTime(cert.ValidFrom()), c.from);
  EXPECT_EQ(DecodeDateTime(cert.ValidTo()), c.to);
  EXPECT_EQ(cert.SubjectName().CommonName, c.subjectCN);
  EXPECT_EQ(cert.SubjectName().Organization, c.subjectO);
  EXPECT_EQ(cert.SubjectName().Country, u"CZ");
  EXPECT_EQ(cert.IssuerName().CommonName, c.issuerCN);
  EXPECT_EQ(cert.PublicKeyAlgorithm(), c.keyAlgorithm);
  ASSERT_NE(cert.KeyMaterial(), nullptr);
  EXPECT_EQ(cert.KeyMaterial()->Algorithm(), c.keyAlgorithm);
  EXPECT_EQ(cert.KeyMaterial()->Bits(), c.keyBits);
  EXPECT_FALSE(cert.PrivateKeyExists());
  EXPECT_EQ(cert.SignatureAlgorithm(), cert.SignatureIdentifier());
  EXPECT_FALSE(cert.SignatureValue().empty());

  // The exact sub-structures.
  const ByteArray& tbs = cert.TBSCertificateBinary();
  ASSERT_GT(tbs.size(), 100u);
  // The 4 skips the outer SEQUENCE header, which is 30 82 and two length octets for content of 256
  // to 65535 bytes. A file of 900 bytes would begin 30 82 03 80, for 896 bytes of content. A
  // certificate outside this range would need another offset.
  EXPECT_EQ(ByteArray(der.begin() + 4, der.begin() + 4 + static_cast<std::ptrdiff_t>(tbs.size())), tbs);
  // The parsed name has to encode back to the original octets, so string types and the grouping of
  // attributes must survive parsing.
  EXPECT_EQ(cert.SubjectRDN().SaveToBytes(), cert.SubjectNameBinary());
  EXPECT_EQ(cert.IssuerRDN().SaveToBytes(), cert.IssuerNameBinary());
  // The raw key data keeps the first octet of the BIT STRING, which counts the unused bits and is
  // 0 for a key made of whole octets.
  EXPECT_EQ(cert.PublicKeyRawData()[0], 0);
  // Wrapped at 64 characters because PemBody leaves the line breaks of the PEM file in place.
  EXPECT_EQ(Base64Encode(cert.SubjectPublicKeyInfoBinary(), 64), PemBody(test::ReadFixture(KeyFileOf(c.name) + ".pub")));

  if (c.keyAlgorithm == SB_ALGORITHM_PK_RSA) {
    const auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(cert.KeyMaterial());
    ASSERT_NE(rsa, nullptr);
    const std::string keyFile = KeyFileOf(c.name);
    // Works on a copy, since the loop below removes leading zero octets. DER puts a 00 before a
    // modulus whose high bit is set, and the side file has none.
    ByteArray modulus = rsa->Modulus();
    while (!modulus.empty() && modulus[0] == 0) modulus.erase(modulus.begin());
    EXPECT_EQ(ToHex(modulus), Trim(test::ReadFixture(keyFile + ".modulus")));
    // The usual exponent 65537, without a sign octet because its first octet is 01.
    EXPECT_EQ(ToHex(rsa->PublicExponent()), "010001");
  }

  const TElCertificateExtensions& ext = cert.Extensions();
  // Version 1 has no extensions, so everything below would fail for that row.
  if (c.version == 1) {
    EXPECT_EQ(ext.Count(), 0u);
    return;
  }
  EXPECT_TRUE(ext.Included(ceBasicConstraints));
  // In these fixtures basicConstraints is present on leaves too, but marked critical only on the
  // CAs.
  EXPECT_EQ(ext.Critical(ceBasicConstraints), c.ca);
  EXPECT_EQ(ext.BasicConstraintsCA(), c.ca);
  EXPECT_EQ(ext.BasicConstraintsPathLen(), c.pathLen);
  EXPECT_TRUE(ext.Included(ceKeyUsage));
  EXPECT_TRUE(ext.Critical(ceKeyUsage));
  EXPECT_EQ(ext.KeyUsage(), c.keyUsage);
  EXPECT_TRUE(ext.Included(ceSubjectKeyIdentifier));
  EXPECT_EQ(ToHex(ext.SubjectKeyIdentifier()), Trim(test::ReadFixture(base + ".ski")));
  // The root is its own issuer and carries no authority key identifier, while the other version 3
  // certificates must have one.
  EXPECT_EQ(ext.Included(ceAuthorityKeyIdentifier), std::string(c.name) != "root");
  EXPECT_EQ(ext.Included(ceExtendedKeyUsage), !c.ca);
  if (!c.ca) {
    ASSERT_EQ(ext.ExtendedKeyUsage().size(), 1u);
    EXPECT_EQ(asn1::OIDToText(ext.ExtendedKeyUsage()[0]), "1.3.6.1.5.5.7.3.4");  // emailProtection
  }
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pki, X509Fixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.name; });

TEST(X509Fixtures, NamesInDetail) {
  TElX509Certificate c1024, c2048, c4096, inter;
  c1024.LoadFromBuffer(test::ReadFixture("pki-signer1024.der"));
  c2048.LoadFromBuffer(test::ReadFixture("pki-signer2048.der"));
  c4096.LoadFromBuffer(test::ReadFixture("pki-signer4096.der"));
  inter.LoadFromBuffer(test::ReadFixture("pki-intermediate.der"));

  const TName& n = c1024.SubjectName();
  EXPECT_EQ(n.StateOrProvince, u"Jihomoravsky kraj");
  EXPECT_EQ(n.Locality, u"Brno");
  EXPECT_EQ(n.OrganizationUnit, u"Podpisy");
  EXPECT_EQ(n.EMailAddress, u"petr.novak@example.cz");
  // The index counts attributes in encoded order, not by kind, so adding an attribute to the
  // fixture's subject would shift these positions.
  EXPECT_EQ(c1024.SubjectRDN()[1].tag, asn1tag::PrintableString);
  EXPECT_EQ(c1024.SubjectRDN()[6].tag, asn1tag::IA5String);
  EXPECT_EQ(c2048.SubjectRDN()[2].tag, asn1tag::UTF8String);

  // A two-valued RDN shares one group; the later of two attributes of a kind wins.
  const TElRelativeDistinguishedName& r = c4096.SubjectRDN();
  ASSERT_EQ(r.Count(), 6u);
  // Six attributes lie in five RDNs: positions 2 and 3 both carry group 2, and the numbering then
  // goes on with 3.
  const int groups[] = {0, 1, 2, 2, 3, 4};
  for (size_t i = 0; i < r.Count(); ++i) EXPECT_EQ(r[i].group, groups[i]) << i;
  // The attribute list keeps both common names, although the flat name record below can show only
  // one of them.
  EXPECT_EQ(r.ValuesOf(rdnoid::CommonName).size(), 2u);
  EXPECT_EQ(c4096.SubjectName().CommonName, u"Druhe Jmeno");
  EXPECT_EQ(c4096.SubjectName().OrganizationUnit, u"Podpisy");  // DER sorted the SET: Testy, Podpisy

  // The chain links by name and key identifier.
  EXPECT_EQ(c2048.IssuerNameBinary(), inter.SubjectNameBinary());
  EXPECT_EQ(c2048.IssuerRDN(), inter.SubjectRDN());
  EXPECT_EQ(c2048.Extensions().AuthorityKeyIdentifier(), inter.Extensions().SubjectKeyIdentifier());

  // signer2048's further extensions.
  const TElCertificateExtensions& e = c2048.Extensions();
  EXPECT_TRUE(e.Included(ceSubjectAlternativeName));
  EXPECT_TRUE(e.Included(ceCertificatePolicies));
  EXPECT_FALSE(e.Included(ceCRLDistributionPoints));
  // An extension with an unknown OID is kept here with its value undecoded: 0C 06 is the header of
  // a UTF8String of six octets.
  ASSERT_EQ(e.OtherExtensions().size(), 1u);
  EXPECT_EQ(asn1::OIDToText(e.OtherExtensions()[0].oid), "1.3.6.1.4.1.99999.2");
  EXPECT_FALSE(e.OtherExtensions()[0].critical);
  EXPECT_EQ(ToHex(e.OtherExtensions()[0].value), "0C065A656C766172");
  // Basic constraints, key usage, both key identifiers, extended key usage, alternative name and
  // policies make seven, and the unknown one is the eighth.
  EXPECT_EQ(e.Count(), 8u);
}

TEST(X509Fixtures, TextFormsAndTrailingBytes) {
  const ByteArray der = test::ReadFixture("pki-signer2048.der");
  // Base64 without PEM markers, with line breaks, ended by zero octets, and as UTF-16LE.
  const std::string b64 = Base64Encode(der, 64, "\r\n");
  ByteArray text = BytesOf(b64 + "\r\n");
  text.push_back(0);
  ByteArray utf16;
  // Each ASCII character is followed by a zero octet, with no byte order mark, so the loader has
  // to recognize UTF-16LE from the pattern alone.
  for (char ch : b64) utf16.push_back(static_cast<uint8_t>(ch)), utf16.push_back(0);
  for (const ByteArray& input : {text, utf16}) {
    TElX509Certificate cert;
    cert.LoadFromBuffer(input);
    EXPECT_EQ(cert.CertificateBinary(), der);
  }
  // Extra bytes after the certificate are not part of it.
  ByteArray padded = der;
  // A complete small SEQUENCE followed by a lone octet. The end of the certificate must come from
  // its own DER length, not from the size of the buffer.
  padded.insert(padded.end(), {0x30, 0x03, 0x02, 0x01, 0x01, 0xFF});
  TElX509Certificate cert;
  cert.LoadFromBuffer(padded);
  EXPECT_EQ(cert.CertificateSize(), der.size());
  EXPECT_EQ(cert.CertificateBinary(), der);
  // From a stream, from its position, for a count or to the end.
  ByteArray streamed = BytesOf("xx");
  streamed.insert(streamed.end(), der.begin(), der.end());
  TMemoryStream stream(streamed);
  // Skips the two filler octets. A load that began at the start of the stream would meet "xx" and
  // fail.
  stream.SetPosition(2);
  TElX509Certificate fromStream;
  fromStream.LoadFromStream(stream);
  EXPECT_TRUE(fromStream.SameCertificate(cert));
  // The load before moved the position, so it is set back. The count of 100 then cuts the
  // certificate short, and that is what has to fail.
  stream.SetPosition(2);
  EXPECT_THROW(fromStream.LoadFromStream(stream, 100), EElCertificateError);
  EXPECT_TRUE(fromStream.IsEmpty());  // a failed load leaves nothing behind
}

TEST(X509Fixtures, LengthLimit) {
  ByteArray big = test::ReadFixture("pki-signer2048.der");
  // Grown with zeros past the limit. The certificate at the front is still intact, so the refusal
  // can only come from the length.
  big.resize(33000, 0);
  TElX509Certificate cert;
  for (const ByteArray& input : {big, BytesOf(Base64Encode(big, 64))}) {
    try {
      cert.LoadFromBuffer(input);
      // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
      FAIL() << "accepted";
    } catch (const EElX509Error& e) {
      EXPECT_EQ(e.ErrorCode(), 20494);
      EXPECT_EQ(e.Message(), u"Certificate is too long");
    }
  }
  big.resize(kX509MaxCertificateSize);  // at the limit the certificate loads (trailing zeros dropped)
  cert.LoadFromBuffer(big);
  EXPECT_EQ(cert.CertificateSize(), test::ReadFixture("pki-signer2048.der").size());
}

// A private key in PEM form and plain hex text both count as unknown: a PEM marker or readable
// text alone does not make a certificate.
TEST(X509Fixtures, DetectFileFormat) {
  struct Case {
    const char* file;
    TSBCertFileFormat format;
  } cases[] = {
      {"pki-signer2048.der", cfDER},   {"pki-root.crt", cfPEM},          {"pki-chain-2048.crt", cfPEM},
      {"pki-signer2048.pfx", cfPFX},   {"pki-chain-2048.p7b", cfSPC},    {"pki-signer2048.key", cfUnknown},
      {"pki-signer2048.modulus", cfUnknown},
  };
  for (const Case& c : cases) {
    const ByteArray data = test::ReadFixture(c.file);
    EXPECT_EQ(TElX509Certificate::DetectCertFileFormat(data.data(), data.size()), c.format) << c.file;
  }
  // Base64 without PEM markers is reported as DER, not as PEM.
  const ByteArray b64 = BytesOf(Base64Encode(test::ReadFixture("pki-v1.der")));
  EXPECT_EQ(TElX509Certificate::DetectCertFileFormat(b64.data(), b64.size()), cfDER);
  EXPECT_EQ(TElX509Certificate::DetectCertFileFormat(nullptr, 0), cfUnknown);

  // The stream form looks from the position to the end and puts the position back.
  ByteArray data = BytesOf("junk");
  const ByteArray p7b = test::ReadFixture("pki-chain-2048.p7b");
  data.insert(data.end(), p7b.begin(), p7b.end());
  TMemoryStream stream(data);
  // Skips the four octets of "junk", which would otherwise hide the format.
  stream.SetPosition(4);
  EXPECT_EQ(TElX509Certificate::DetectCertFileFormat(stream), cfSPC);
  EXPECT_EQ(stream.Position(), 4);

  // The SPC form yields its first certificate.
  TElX509Certificate fromBag, signer;
  // The buffer form reports failure by its result and not by an exception, as the last check shows
  // with the same bag behind the junk.
  ASSERT_TRUE(fromBag.LoadFromBufferSPC(p7b.data(), p7b.size()));
  signer.LoadFromBuffer(test::ReadFixture("pki-signer2048.der"));
  EXPECT_TRUE(fromBag.SameCertificate(signer));
  EXPECT_FALSE(fromBag.LoadFromBufferSPC(data.data(), data.size()));
}

}  // namespace
}  // namespace zs
