// Signature values of the XML signer checked by openssl (which shares no code with the engine): every RSA PKCS#1
// v1.5 and PSS method, DSA with SHA-1 and SHA-256, every HMAC; the key-kind checks with their messages; and the
// small text rules of the builder (distinguished names, serial numbers, key value integers, key value integers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "certificates/SBRDN.h"
#include "common/Base64.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "support/Fixtures.h"
#include "xml/SBXMLDescriptorMap.h"
#include "xml/SBXMLKeyInfo.h"
#include "xml/SBXMLSigCrypto.h"
#include "xml/ZS_Convert_XMLType.h"
#include "xml/ZS_XMLKeyFile.h"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ReadFixture;
using test::WriteFileBytes;

// Scratch directory for the files that the engine and openssl exchange. It must outlive every
// Shell call and read that uses its paths, because the destructor deletes the tree with all it
// holds. A test that leaves early through a failed ASSERT still cleans up.
class TempDir {
 public:
  TempDir() {
    // The object's address keeps two directories that are alive at once in one process apart,
    // whatever rand() returns.
    path_ = fs::temp_directory_path() / ("zs-xmlsig-" + std::to_string(std::rand()) + "-" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Both sides must hash the same octets: the tests pass this array to the engine and write it
// unchanged to the file openssl reads. None of them parses it as XML.
const ByteArray kData = BytesOf("<sds:SignedInfo xmlns:sds=\"http://www.w3.org/2000/09/xmldsig#\">\n\t\t</sds:SignedInfo>");

// True only for exit status 0, so a signature openssl rejects and an openssl that cannot be
// started both give false. The redirection is appended to the end of the text, so it covers only
// the last command of a pipeline or list.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// r || s (each `half` octets) as DER, for openssl.
ByteArray DERSignature(const ByteArray& rs) {
  // Encodes one unsigned big-endian number as a DER INTEGER in its shortest form: 00 00 8F is
  // stripped to 8F, gets a sign octet and becomes 02 02 00 8F. The input needs at least one octet.
  // The length is a single octet, enough for the 66-octet halves of P-521.
  auto integer = [](ByteArray v) {
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    // DER integers are signed, so a number whose top bit is set would read as negative without a
    // zero in front.
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    ByteArray out{0x02, static_cast<uint8_t>(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  // The fixed width of r and s is the only thing that separates them, so the tests assert the
  // total size before they call this.
  const size_t half = rs.size() / 2;
  ByteArray body = integer(ByteArray(rs.begin(), rs.begin() + static_cast<std::ptrdiff_t>(half)));
  const ByteArray s = integer(ByteArray(rs.begin() + static_cast<std::ptrdiff_t>(half), rs.end()));
  body.insert(body.end(), s.begin(), s.end());
  ByteArray out{0x30};
  // A body of 128 octets or more needs the long length form. Two full P-521 integers of 2 + 66
  // octets make 136, written 30 81 88; the P-384 maximum of 2 * (2 + 49) = 102 still fits the
  // short form. One length octet after 81 is enough up to 255.
  if (body.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Each method signs kData with the engine, and openssl checks the value with the separately stored
// public key. A fault in the engine's own padding or hashing therefore cannot cancel itself out.
TEST(XMLSignatureValue, RSAMethodsVerifyWithOpenSSL) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl runs natively only";
#endif
  TZS_XMLKeyFileContents key = ReadXMLKeyFile(ReadFixture("pki-signer2048.key"), u"");
  ASSERT_TRUE(key.rsaKey);
  TElXMLSignerKey signer;
  // The signer only borrows the key, so the file contents that own it have to stay in scope until
  // the last signature is made.
  signer.material = key.rsaKey.get();
  TempDir dir;
  WriteFileBytes(dir.File("data"), kData);
  const std::string pub = FixturePath("pki-signer2048.pub");
  struct {
    int method;
    const char* digest;
    // For PSS this is the salt size in octets, which in each row equals the digest size, for
    // example 20 for SHA-1 and 64 for SHA-512.
    int saltLength;  // -1: PKCS#1 v1.5
  } cases[] = {
      {xsmRSA_MD5, "md5", -1},          {xsmRSA_SHA1, "sha1", -1},
      {xsmRSA_SHA224, "sha224", -1},    {xsmRSA_SHA256, "sha256", -1},
      {xsmRSA_SHA384, "sha384", -1},    {xsmRSA_SHA512, "sha512", -1},
      {xsmRSA_RIPEMD160, "ripemd160", -1}, {xsmRSA_Whirlpool, "whirlpool", -1},
      {xsmRSA_PSS, "sha256", 32},       {xsmRSA_PSS_MD5_MGF1, "md5", 16},
      {xsmRSA_PSS_SHA1_MGF1, "sha1", 20}, {xsmRSA_PSS_SHA224_MGF1, "sha224", 28},
      {xsmRSA_PSS_SHA256_MGF1, "sha256", 32}, {xsmRSA_PSS_SHA384_MGF1, "sha384", 48},
      {xsmRSA_PSS_SHA512_MGF1, "sha512", 64}, {xsmRSA_PSS_RIPEMD160_MGF1, "ripemd160", 20},
      {xsmRSA_PSS_Whirlpool_MGF1, "whirlpool", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SignatureMethodName(c.method));
    const ByteArray value = ComputeSignatureValue(xmtSig, c.method, 0, signer, nullptr, kData);
    // An RSA signature is as long as the modulus, 2048 / 8 = 256 octets, also when its number
    // starts with zero octets.
    EXPECT_EQ(value.size(), 256u);
    WriteFileBytes(dir.File("sig"), value);
    if (std::string_view(c.digest) == "whirlpool") {
      // OpenSSL 3 signs nothing with Whirlpool; the recovered PKCS#1 block must be the DigestInfo of Whirlpool
      // (OID 1.0.10118.3.0.55) over openssl's own digest. PSS with Whirlpool has no peer here.
      if (c.saltLength >= 0) continue;
      // With -verifyrecover openssl applies the public key and strips the PKCS#1 padding, which
      // leaves the bare DigestInfo for the comparison below.
      ASSERT_TRUE(Shell("openssl pkeyutl -verifyrecover -pubin -inkey '" + pub + "' -in '" + dir.File("sig") +
                        "' -out '" + dir.File("rec") + "'"));
      // Whirlpool lives in the legacy provider. Naming a provider stops the automatic loading of
      // the default one, so both are given.
      ASSERT_TRUE(Shell("openssl dgst -provider legacy -provider default -whirlpool -binary -out '" +
                        dir.File("dgst") + "' '" + dir.File("data") + "'"));
      // Header that precedes the digest. The outer length 4E is 78: 12 octets for the algorithm
      // identifier, 2 for the octet string header and 64 for the digest appended next.
      ByteArray expected = FromHex("304E300A060628CF06030037050004 40");
      const ByteArray digest = test::ReadFileBytes(dir.File("dgst"));
      expected.insert(expected.end(), digest.begin(), digest.end());
      EXPECT_EQ(test::ReadFileBytes(dir.File("rec")), expected);
      continue;
    }
    std::string command = "openssl dgst -" + std::string(c.digest);
    // PSS has to be requested, as openssl assumes v1.5 padding for an RSA key. The explicit salt
    // length makes a salt of another size fail, and the MGF1 digest follows the message digest.
    if (c.saltLength >= 0)
      command += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + std::to_string(c.saltLength) +
                 " -sigopt rsa_mgf1_md:" + c.digest;
    command += " -verify '" + pub + "' -signature '" + dir.File("sig") + "' '" + dir.File("data") + "'";
    EXPECT_TRUE(Shell(command)) << command;
  }
}

// XML signatures carry r and s side by side at fixed width, while openssl expects a DER sequence,
// so each value goes through DERSignature before it is checked.
TEST(XMLSignatureValue, DSAMethodsVerifyWithOpenSSL) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl runs natively only";
#endif
  TempDir dir;
  WriteFileBytes(dir.File("data"), kData);
  struct {
    const char* pfx;
    // A null name means that the public key is derived from the private key file during the test.
    const char* pub;
    int method;
    const char* digest;
    // Octets of r and of s, set by the size of the DSA subgroup order: 160 bits give 20 and a
    // 40-octet signature, 256 bits give 32 and 64.
    size_t width;
  } cases[] = {
      {"xml-pki-dsa.pfx", "pki-dsa.pub", xsmDSS, "sha1", 20},
      {"xml-dsa2048.pfx", nullptr, xsmDSA_SHA256, "sha256", 32},
  };
  // Pointer and size come from two separate reads of the same file. Both temporaries live until
  // the end of the full expression, so the pointer is still valid while the string copies.
  const std::string pass(reinterpret_cast<const char*>(ReadFixture("xml-pfx.pass").data()),
                         ReadFixture("xml-pfx.pass").size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pfx);
    TZS_XMLKeyFileContents key = ReadXMLKeyFile(ReadFixture(c.pfx), FromUtf8(pass));
    ASSERT_TRUE(key.certificate);
    ASSERT_TRUE(key.certificate->PrivateKeyExists());
    TElXMLSignerKey signer;
    // The key material is reached through the certificate, which in turn belongs to the file
    // contents, so those must outlive the signer.
    signer.material = key.certificate->KeyMaterial();
    signer.certificate = key.certificate.get();
    const ByteArray value = ComputeSignatureValue(xmtSig, c.method, 0, signer, nullptr, kData);
    // Stops here on a wrong size, since DERSignature would otherwise split the value at the wrong
    // place.
    ASSERT_EQ(value.size(), 2 * c.width);
    WriteFileBytes(dir.File("sig"), DERSignature(value));
    std::string pub;
    if (c.pub != nullptr) {
      pub = FixturePath(c.pub);
    } else {
      pub = dir.File("pub.pem");
      ASSERT_TRUE(Shell("openssl pkey -in '" + FixturePath("xml-dsa2048.key") + "' -pubout -out '" + pub + "'"));
    }
    const std::string command = "openssl dgst -" + std::string(c.digest) + " -verify '" + pub + "' -signature '" +
                                dir.File("sig") + "' '" + dir.File("data") + "'";
    EXPECT_TRUE(Shell(command)) << command;
    // The key kinds are checked before anything is signed.
    EXPECT_THROW(ComputeSignatureValue(xmtSig, xsmRSA_SHA256, 0, signer, nullptr, kData), EElXMLSecurityError);
  }
}

// Runs every listed digest on every listed curve, 18 pairs. Digests longer than the curve order
// are included, such as SHA-512 on P-256, where ECDSA uses only the leftmost 256 bits of the hash.
TEST(XMLSignatureValue, ECDSAMethodsVerifyWithOpenSSL) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl runs natively only";
#endif
  TempDir dir;
  WriteFileBytes(dir.File("data"), kData);
  const UString pass = FromUtf8(std::string(reinterpret_cast<const char*>(ReadFixture("xml-pfx.pass").data()),
                                            ReadFixture("xml-pfx.pass").size()));
  struct {
    const char* name;
    // Octets of r and of s, from the curve alone and not from the digest: 521 bits round up to 66
    // octets, so each P-521 signature has 132.
    size_t width;
  } curves[] = {{"xml-ec256", 32}, {"xml-ec384", 48}, {"xml-ec521", 66}};
  struct {
    int method;
    const char* digest;
  } methods[] = {{xsmECDSA_SHA1, "sha1"},     {xsmECDSA_SHA224, "sha224"}, {xsmECDSA_SHA256, "sha256"},
                 {xsmECDSA_SHA384, "sha384"}, {xsmECDSA_SHA512, "sha512"}, {xsmECDSA_RIPEMD160, "ripemd160"}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.name);
    // The certificate reading of a PKCS#12 file (the PEM key itself is no RSA key, so reading 1 passes it by).
    TZS_XMLKeyFileContents fromKey = ReadXMLKeyFile(ReadFixture(std::string(c.name) + ".key"), u"");
    EXPECT_FALSE(fromKey.rsaKey);
    TZS_XMLKeyFileContents key = ReadXMLKeyFile(ReadFixture(std::string(c.name) + ".pfx"), pass);
    ASSERT_TRUE(key.certificate);
    ASSERT_TRUE(key.certificate->PrivateKeyExists());
    TElXMLSignerKey signer;
    signer.material = key.certificate->KeyMaterial();
    signer.certificate = key.certificate.get();
    for (const auto& m : methods) {
      SCOPED_TRACE(m.digest);
      const ByteArray value = ComputeSignatureValue(xmtSig, m.method, 0, signer, nullptr, kData);
      ASSERT_EQ(value.size(), 2 * c.width);
      WriteFileBytes(dir.File("sig"), DERSignature(value));
      const std::string command = "openssl dgst -" + std::string(m.digest) + " -verify '" +
                                  FixturePath(std::string(c.name) + ".pub") + "' -signature '" + dir.File("sig") +
                                  "' '" + dir.File("data") + "'";
      EXPECT_TRUE(Shell(command)) << command;
    }
    // An EC key must not be accepted for DSA, although both produce an r and s pair.
    EXPECT_THROW(ComputeSignatureValue(xmtSig, xsmDSS, 0, signer, nullptr, kData), EElXMLSecurityError);
  }
}

// A MAC has no public key to verify with, so openssl computes it again from the same secret and
// the two results are compared octet by octet.
TEST(XMLSignatureValue, HMACMatchesOpenSSL) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl runs natively only";
#endif
  const ByteArray key = ReadFixture("xml-hmac.key");
  TElXMLSignerKey signer;
  signer.hmacKey = &key;
  TempDir dir;
  WriteFileBytes(dir.File("data"), kData);
  // Indexed by the MAC method number, so the order must follow the method constants and the list
  // must have an entry for each value below kXMLMACMethodCount.
  const char* names[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512", "ripemd160"};
  for (int m = 0; m < kXMLMACMethodCount; ++m) {
    SCOPED_TRACE(names[m]);
    // For xmtMAC the method goes in the third argument and the second is left at 0; the signature
    // tests do the reverse.
    const ByteArray mac = ComputeSignatureValue(xmtMAC, 0, m, signer, nullptr, kData);
    // The value is the full, untruncated MAC, for example 32 octets against 256 bits for SHA-256.
    EXPECT_EQ(mac.size() * 8, static_cast<size_t>(MACMethodOutputBits(m)));
    // The key is passed as hex because its raw octets could not go through a shell command line.
    // With -binary the output file holds just the MAC.
    const std::string command = "openssl dgst -" + std::string(names[m]) + " -mac HMAC -macopt hexkey:" +
                                ToHex(key) + " -binary -out '" + dir.File("mac") + "' '" + dir.File("data") + "'";
    ASSERT_TRUE(Shell(command)) << command;
    EXPECT_EQ(test::ReadFileBytes(dir.File("mac")), mac);
  }
}

// Offers an RSA key to methods of other kinds, then a signer without the needed key, then a method
// number out of range. Messages are compared whole, so even the final period counts, which the
// ECDSA text does not have.
TEST(XMLSignatureValue, KeyKindMessages) {
  TZS_XMLKeyFileContents rsa = ReadXMLKeyFile(ReadFixture("pki-signer2048.key"), u"");
  ASSERT_TRUE(rsa.rsaKey);
  TElXMLSignerKey key;
  key.material = rsa.rsaKey.get();
  const ByteArray hmacKey{1, 2, 3};
  struct {
    int method;
    const char16_t* message;
  } cases[] = {
      {xsmDSS, u"DSA key data expected."},
      {xsmDSA_SHA256, u"DSA key data expected."},
      {xsmECDSA_SHA256, u"ECDSA key data expected"},
      {xsmECDSA_Whirlpool, u"ECDSA key data expected"},
      {xsmGOST1994, u"GOST R 34.10-94 key data expected."},
      {xsmGOST2001, u"GOST R 34.10-2001 key data expected."},
      {kXMLSignatureMethodCount, u"Signature method not supported."},
  };
  // The last row uses the method count itself, one past the highest valid number, to reach the
  // error for unsupported methods.
  for (const auto& c : cases) {
    try {
      ComputeSignatureValue(xmtSig, c.method, 0, key, nullptr, kData);
      ADD_FAILURE() << "no error for method " << c.method;
    } catch (const EElXMLError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A signer with nothing set has to give the same kind of error as one with the wrong key.
  TElXMLSignerKey none;
  try {
    ComputeSignatureValue(xmtSig, xsmRSA_SHA256, 0, none, nullptr, kData);
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"RSA key data expected.");
  }
  // The signer holds an RSA key but no HMAC key, and the RSA key must not stand in for it.
  try {
    ComputeSignatureValue(xmtMAC, 0, xmmHMAC_SHA1, key, nullptr, kData);
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"HMAC key data expected.");
  }
  TElXMLSignerKey mac;
  // A usable HMAC key is set here so that the method number is the only thing left to reject.
  mac.hmacKey = &hmacKey;
  try {
    ComputeSignatureValue(xmtMAC, 0, kXMLMACMethodCount, mac, nullptr, kData);
    ADD_FAILURE();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.Message(), u"HMAC method not supported.");
  }
}

// The reader takes no hint about the format: it tries an RSA key, then a certificate, then an
// OpenPGP key. Content that fits none, or a wrong password, yields an empty result instead of an
// exception.
TEST(XMLKeyFile, ThreeReadingsInOrder) {
  const UString pfxPass = FromUtf8(std::string(reinterpret_cast<const char*>(ReadFixture("pki-signer2048.pfx.pass").data()),
                                               ReadFixture("pki-signer2048.pfx.pass").size()));
  const UString pgpPass = FromUtf8(std::string(reinterpret_cast<const char*>(ReadFixture("xml-pgp.pass").data()),
                                               ReadFixture("xml-pgp.pass").size()));
  struct {
    const char* file;
    UString pass;
    int reading;  // 1 RSA key, 2 certificate, 3 OpenPGP, 0 none
    // Compared only for rows that read as a certificate, where the file may or may not bring a
    // private key along.
    bool privateKey;
  } cases[] = {
      {"pki-signer2048.key", u"", 1, true},       // PKCS#8 PEM
      {"pki-signer2048.rsa.key", u"", 1, true},   // PKCS#1 PEM
      {"pki-signer2048.pfx", pfxPass, 2, true},
      {"pki-signer2048.pfx", u"wrong", 0, false},  // a wrong password reads as nothing at all
      {"pki-signer2048.crt", u"", 2, false},       // PEM certificate without key
      {"pki-signer2048.der", u"", 2, false},
      {"pki-chain-2048.p7b", u"", 2, false},       // SPC
      {"xml-pgp-rsa.asc", u"", 3, true},
      {"xml-pgp-rsa-pass.gpg", pgpPass, 3, true},
      {"xml-pgp-rsa-pass.gpg", u"wrong", 0, false},
      {"xml-hmac.key", u"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TZS_XMLKeyFileContents k = ReadXMLKeyFile(ReadFixture(c.file), c.pass);
    // Tested in the order of the readings, so a result with more than one member set would count
    // as the earliest.
    const int reading = k.rsaKey ? 1 : k.certificate ? 2 : k.pgpKey ? 3 : 0;
    EXPECT_EQ(reading, c.reading);
    if (k.certificate) {
      EXPECT_EQ(k.certificate->PrivateKeyExists(), c.privateKey);
    }
  }
}

// Each converter must map the numbers 0 to count - 1 to themselves and throw its own message for
// anything else.
TEST(XMLConverters, RangesAndMessages) {
  struct {
    // Lambdas without captures convert to this plain function pointer, which lets converters with
    // different return types share one table.
    int (*convert)(uint8_t);
    int count;
    const char16_t* message;
  } cases[] = {
      {[](uint8_t v) { return int{ZS_Convert_XMLSignatureType(v)}; }, 3, u"Converting - Invalid TZS_XMLSignatureType"},
      {[](uint8_t v) { return ZS_Convert_XMLCanonicalizationMethod(v); }, 8,
       u"Converting - Invalid TZS_XMLCanonicalizationMethod"},
      {[](uint8_t v) { return int{ZS_Convert_XMLSigMethodType(v)}; }, 2, u"Converting - Invalid TZS_XMLSigMethodType"},
      {[](uint8_t v) { return int{ZS_Convert_XMLSignatureMethod(v)}; }, 28,
       u"Converting - Invalid TZS_XMLSignatureMethod"},
      {[](uint8_t v) { return int{ZS_Convert_XMLMACMethod(v)}; }, 7, u"Converting - Invalid TZS_XMLMACMethod"},
      {[](uint8_t v) { return int{ZS_Convert_XMLDigestMethod(v)}; }, 13, u"Converting - Invalid TZS_XMLDigestMethod"},
  };
  for (const auto& c : cases) {
    for (int v = 0; v < c.count; ++v) EXPECT_EQ(c.convert(static_cast<uint8_t>(v)), v);
    // Probes the first number past the range and the largest octet, for example 3 and 255 for the
    // signature type.
    for (int v : {c.count, 255}) {
      try {
        c.convert(static_cast<uint8_t>(v));
        ADD_FAILURE() << v;
      } catch (const EGeneralError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

// The text lists the attributes in reverse, last added first, and escapes characters that have a
// meaning in the syntax.
TEST(XMLTextRules, DistinguishedNames) {
  // The default tag 0x0C is UTF8String; the calls also use 0x13 for PrintableString and 0x16 for
  // IA5String. The tag shows in the output when a value is written in hex.
  auto attr = [](const ByteArray& oid, const std::string& value, uint8_t tag = 0x0C) {
    return TElRDNAttribute{oid, BytesOf(value), tag, 0};
  };
  TElRelativeDistinguishedName name;
  name.Add(attr(rdnoid::Country, "CZ", 0x13));
  name.Add(attr(rdnoid::Organization, "Zelvar, a.s.", 0x0C));
  name.Add(attr(rdnoid::CommonName, "#1 \"Jiří\" <x>", 0x0C));
  // The leading #, the quotes, the angle brackets and the comma inside a value get a backslash.
  // Inner spaces and non-ASCII letters stay as they are.
  EXPECT_EQ(DistinguishedNameText(name), u"CN=\\#1 \\\"Jiří\\\" \\<x\\>, O=Zelvar\\, a.s., C=CZ");

  TElRelativeDistinguishedName other;
  other.Add(attr(rdnoid::EMailAddress, "a@b.cz", 0x16));
  other.Add(attr(FromHex("550405"), "123", 0x13));  // serialNumber: no keyword
  other.Add(attr(rdnoid::Locality, " Brno\t", 0x0C));
  // The space at the start and the tab at the end become \20 and \09. An attribute without keyword
  // is written as its dotted OID and the hex of its DER value: 13 is the tag, 03 the length,
  // 313233 the text 123.
  EXPECT_EQ(DistinguishedNameText(other), u"L=\\20Brno\\09, 2.5.4.5=#1303313233, E=a@b.cz");
  // Lookup accepts more names than the writer produces: this OID is written as E above but is also
  // found as emailAddress.
  EXPECT_EQ(TElXMLDescriptorMap::Instance().OIDOf(u"emailAddress"), rdnoid::EMailAddress);
  EXPECT_EQ(TElXMLDescriptorMap::Instance().OIDOf(u"S"), rdnoid::StateOrProvince);
}

TEST(XMLTextRules, Numbers) {
  EXPECT_EQ(UnsignedDecimal({}), u"0");
  // This value is above 2^63, so arithmetic in a signed 64-bit integer would give a negative
  // number.
  EXPECT_EQ(UnsignedDecimal(FromHex("8F00112233445566")), u"10304254786010371430");
  EXPECT_EQ(UnsignedDecimal(FromHex("00FF")), u"255");
  // A run of leading zeros shrinks to one zero, not to none. The next two lines show that a single
  // zero stays and that none is added before 80.
  EXPECT_EQ(ShortenLeadingZeros(FromHex("000001")), FromHex("0001"));
  EXPECT_EQ(ShortenLeadingZeros(FromHex("0080")), FromHex("0080"));
  EXPECT_EQ(ShortenLeadingZeros(FromHex("80")), FromHex("80"));

}

}  // namespace
}  // namespace zs
