// TElX509Certificate::LoadFromBufferPEM over the files openssl wrote: every key form loads and is attached to its
// certificate, wrong pass phrases and broken blocks give their codes, and a key of another certificate is not
// attached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "PemTestSupport.h"
#include "certificates/SBPEM.h"
#include "certificates/SBX509.h"
#include "crypto/SBPublicKeyCrypto.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zs {
namespace {

enum TPass { kNone, kAscii, kUtf8 };

UString PassOf(TPass pass) {
  switch (pass) {
    case kAscii:
      return test::FixturePassPhrase("pem-pass.txt");
    case kUtf8:
      return test::FixturePassPhrase("pem-pass-utf8.txt");
    default:
      return u"";
  }
}

struct TKeyCase {
  const char* file;
  TPass pass;
  const char* certificate;  // DER of the certificate the file holds
};

// Each of these holds the certificate and its own key; the key must end up attached.
const TKeyCase kKeyCases[] = {
    {"pem-rsa-pkcs1.pem", kNone, "pem-signer.der"},
    {"pem-rsa-pkcs8.pem", kNone, "pem-signer.der"},
    {"pem-rsa-keyfirst.pem", kNone, "pem-signer.der"},
    {"pem-rsa-x509-marker.pem", kNone, "pem-signer.der"},
    {"pem-rsa-p8-aes256-hmacWithSHA1.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes256-hmacWithSHA224.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes256-hmacWithSHA256.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes256-hmacWithSHA384.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes256-hmacWithSHA512.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes-128-cbc.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes-192-cbc.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-aes-256-cbc.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-des-ede3-cbc.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-des-cbc.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-utf8-pbes2.pem", kUtf8, "pem-signer.der"},
    {"pem-rsa-p8-utf8-sha1-3des.pem", kUtf8, "pem-signer.der"},
    {"pem-rsa-p8-PBE-MD5-DES.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-DES.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-MD5-RC2-64.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-RC2-64.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-3DES.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-2DES.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-RC2-40.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-RC2-128.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-RC4-40.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-p8-PBE-SHA1-RC4-128.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-trad-des3.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-trad-des.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-trad-aes128.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-trad-aes192.pem", kAscii, "pem-signer.der"},
    {"pem-rsa-trad-aes256.pem", kAscii, "pem-signer.der"},
    {"pem-cert-encrypted.pem", kAscii, "pem-signer.der"},
    {"pem-dsa-trad.pem", kNone, "pem-dsa.der"},
    {"pem-dsa-pkcs8.pem", kNone, "pem-dsa.der"},
    {"pem-dsa-p8-aes256.pem", kAscii, "pem-dsa.der"},
    {"pem-dsa-trad-des3.pem", kAscii, "pem-dsa.der"},
};

int Load(TElX509Certificate& cert, const std::string& file, const UString& pass, bool reportPartial = false) {
  const ByteArray bytes = test::ReadFixture(file);
  cert.SetReportErrorOnPartialLoad(reportPartial);
  return cert.LoadFromBufferPEM(bytes.data(), bytes.size(), pass);
}

TEST(X509Pem, EveryKeyFormLoadsAndIsAttachedToItsCertificate) {
  for (const auto& c : kKeyCases) {
    SCOPED_TRACE(c.file);
    TElX509Certificate expected;
    expected.LoadFromBuffer(test::ReadFixture(c.certificate));
    TElX509Certificate cert;
    ASSERT_EQ(Load(cert, c.file, PassOf(c.pass), true), 0);
    EXPECT_TRUE(cert.SameCertificate(expected));
    ASSERT_TRUE(cert.PrivateKeyExists());
    EXPECT_TRUE(cert.KeyMaterial()->PublicKeyEquals(*expected.KeyMaterial()));
  }
}

ByteArray SignDigest(TElPublicKeyMaterial& key, const ByteArray& digest) {
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(&key);
  crypto.SetInputIsHash(true);
  crypto.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  crypto.SetUseAlgorithmPrefix(true);
  crypto.SetCryptoType(rsapktPKCS1);
  return crypto.SignDetached(digest);
}

const ByteArray kDigest = FromHex("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");

// The attached key really is the certificate's private key: every RSA form signs a SHA-256 digest, and as PKCS#1
// v1.5 is deterministic all the signatures must be the same bytes (the next test has openssl check one of them).
TEST(X509Pem, EveryRsaKeyFormGivesTheSameSignature) {
  ByteArray first;
  for (const auto& c : kKeyCases) {
    if (std::string(c.certificate) != "pem-signer.der") continue;
    SCOPED_TRACE(c.file);
    TElX509Certificate cert;
    ASSERT_EQ(Load(cert, c.file, PassOf(c.pass)), 0);
    ASSERT_TRUE(cert.PrivateKeyExists());
    const ByteArray signature = SignDigest(*cert.KeyMaterial(), kDigest);
    ASSERT_EQ(signature.size(), 256u);
    if (first.empty()) first = signature;
    EXPECT_EQ(signature, first);
  }
}

TEST(X509Pem, OpensslVerifiesTheSignatureOfALoadedKey) {
#ifdef _WIN32
  GTEST_SKIP() << "openssl verification runs natively only";
#else
  TElX509Certificate cert;
  ASSERT_EQ(Load(cert, "pem-rsa-p8-aes-256-cbc.pem", PassOf(kAscii)), 0);
  ASSERT_TRUE(cert.PrivateKeyExists());
  const ByteArray signature = SignDigest(*cert.KeyMaterial(), kDigest);
  const auto dir = std::filesystem::temp_directory_path() / ("zs-pem-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string digestFile = (dir / "digest.bin").string(), sigFile = (dir / "sig.bin").string();
  ASSERT_TRUE(test::WriteFileBytes(digestFile, kDigest));
  ASSERT_TRUE(test::WriteFileBytes(sigFile, signature));
  const std::string command = "openssl pkeyutl -verify -pubin -inkey '" + test::FixturePath("pem-signer.pub") +
                              "' -pkeyopt digest:sha256 -in '" + digestFile + "' -sigfile '" + sigFile +
                              "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // A damaged signature must fail the same check, or the check proves nothing.
  ByteArray damaged = signature;
  damaged[100] ^= 1;
  ASSERT_TRUE(test::WriteFileBytes(sigFile, damaged));
  EXPECT_NE(std::system(command.c_str()), 0);
  std::filesystem::remove_all(dir);
#endif
}

TEST(X509Pem, WrongPassPhraseLeavesTheKeyOutOrReportsIt) {
  for (const auto& c : kKeyCases) {
    if (c.pass == kNone || std::string(c.file) == "pem-cert-encrypted.pem") continue;
    SCOPED_TRACE(c.file);
    for (const UString& wrong : {UString(u"Zelvar-pem-2"), UString()}) {
      TElX509Certificate cert;
      // By default the certificate still loads, without a key: listing and describing it needs no pass phrase.
      ASSERT_EQ(Load(cert, c.file, wrong), 0);
      EXPECT_FALSE(cert.IsEmpty());
      EXPECT_FALSE(cert.PrivateKeyExists());
      TElX509Certificate strict;
      EXPECT_EQ(Load(strict, c.file, wrong, true), PEM_DECODE_RESULT_INVALID_PASSPHRASE);
      EXPECT_FALSE(strict.PrivateKeyExists());
    }
  }
}

TEST(X509Pem, AnEncryptedCertificateBlockNeedsItsPassPhrase) {
  TElX509Certificate cert;
  EXPECT_EQ(Load(cert, "pem-cert-encrypted.pem", u"wrong"), PEM_DECODE_RESULT_INVALID_PASSPHRASE);
  EXPECT_TRUE(cert.IsEmpty());
  EXPECT_EQ(Load(cert, "pem-cert-encrypted.pem", u""), PEM_DECODE_RESULT_INVALID_PASSPHRASE);
  // A cipher the loader does not know, on the certificate block itself: no certificate, whatever the switches.
  const ByteArray file = test::ReadFixture("pem-cert-encrypted.pem");
  std::string text(file.begin(), file.end());
  text.replace(text.find("DES-EDE3-CBC"), 12, "BF-CBC");
  EXPECT_EQ(cert.LoadFromBufferPEM(test::AsBytes(text).data(), text.size(), PassOf(kAscii)),
            PEM_DECODE_RESULT_UNKNOWN_CIPHER);
  EXPECT_TRUE(cert.IsEmpty());
}

TEST(X509Pem, FilesWithoutAUsableKeyOrCertificate) {
  const struct {
    const char* file;
    int result;            // default load
    int resultReporting;   // with ReportErrorOnPartialLoad
    bool certificate;      // a certificate is loaded (by default)
  } cases[] = {
      {"pem-cert-only.pem", 0, 0, true},
      {"pem-rsa-foreign-key.pem", 0, 0, true},  // the other certificate's key is not this one's
      {"pem-rsa-trad-camellia.pem", 0, PEM_DECODE_RESULT_UNKNOWN_CIPHER, true},
      {"pem-bad-key-truncated.pem", 0, PEM_DECODE_RESULT_INVALID_FORMAT, true},
      {"pem-bad-key-only.pem", PEM_DECODE_RESULT_INVALID_FORMAT, PEM_DECODE_RESULT_INVALID_FORMAT, false},
      {"pem-bad-cert-unterminated.pem", PEM_DECODE_RESULT_INVALID_FORMAT, PEM_DECODE_RESULT_INVALID_FORMAT, false},
      {"pem-signer.der", PEM_DECODE_RESULT_INVALID_FORMAT, PEM_DECODE_RESULT_INVALID_FORMAT, false},
  };
  const UString pass = PassOf(kAscii);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TElX509Certificate cert;
    EXPECT_EQ(Load(cert, c.file, pass), c.result);
    EXPECT_EQ(!cert.IsEmpty(), c.certificate);
    EXPECT_FALSE(cert.PrivateKeyExists());
    TElX509Certificate strict;
    EXPECT_EQ(Load(strict, c.file, pass, true), c.resultReporting);
  }
}

TEST(X509Pem, AMatchingKeyIsFoundBehindAForeignOne) {
  // The other certificate's key first, then the signer's: the signer's is the one attached.
  ByteArray text = test::ReadFixture("pem-rsa-foreign-key.pem");
  const ByteArray own = test::ReadFixture("pem-rsa-pkcs8.pem");
  text.insert(text.end(), own.begin(), own.end());
  TElX509Certificate cert;
  ASSERT_EQ(cert.LoadFromBufferPEM(text.data(), text.size(), u""), 0);
  EXPECT_TRUE(cert.PrivateKeyExists());
}

TEST(X509Pem, ReloadingClearsTheEarlierKey) {
  TElX509Certificate cert;
  ASSERT_EQ(Load(cert, "pem-rsa-pkcs1.pem", u""), 0);
  ASSERT_TRUE(cert.PrivateKeyExists());
  ASSERT_EQ(Load(cert, "pem-cert-only.pem", u""), 0);
  EXPECT_FALSE(cert.PrivateKeyExists());
  EXPECT_EQ(Load(cert, "pem-bad-key-only.pem", u""), PEM_DECODE_RESULT_INVALID_FORMAT);
  EXPECT_TRUE(cert.IsEmpty());
}

// Damage anywhere in a file must end in a code, never a crash: flip every 7th byte of a file in turn and cut it
// at many lengths.
TEST(X509Pem, DamagedFilesNeverCrash) {
  for (const char* name : {"pem-rsa-p8-aes-256-cbc.pem", "pem-rsa-trad-des3.pem", "pem-dsa-trad.pem"}) {
    SCOPED_TRACE(name);
    const ByteArray file = test::ReadFixture(name);
    const UString pass = PassOf(kAscii);
    for (size_t i = 0; i < file.size(); i += 7) {
      ByteArray damaged = file;
      damaged[i] ^= 0x04;
      TElX509Certificate cert;
      int result = cert.LoadFromBufferPEM(damaged.data(), damaged.size(), pass);
      EXPECT_TRUE(result == 0 || (result >= 7425 && result <= 7428)) << result;
      TElX509Certificate cut;
      result = cut.LoadFromBufferPEM(file.data(), i, pass);
      EXPECT_TRUE(result == 0 || (result >= 7425 && result <= 7428)) << result;
    }
  }
}

TEST(X509Pem, StreamLoaderReadsFromThePosition) {
  const ByteArray file = test::ReadFixture("pem-rsa-pkcs8.pem");
  ByteArray data = test::AsBytes("prefix");
  data.insert(data.end(), file.begin(), file.end());
  TMemoryStream stream(data);
  stream.SetPosition(6);
  TElX509Certificate cert;
  ASSERT_EQ(cert.LoadFromStreamPEM(stream, u"", 0), 0);
  EXPECT_TRUE(cert.PrivateKeyExists());
}

TEST(X509Pem, EncryptedPemFilesAreDetectedAsPem) {
  for (const char* name : {"pem-rsa-p8-aes-256-cbc.pem", "pem-rsa-trad-aes128.pem", "pem-cert-encrypted.pem",
                           "pem-rsa-pkcs1.pem", "pem-cert-only.pem"}) {
    SCOPED_TRACE(name);
    const ByteArray file = test::ReadFixture(name);
    EXPECT_EQ(TElX509Certificate::DetectCertFileFormat(file.data(), file.size()), cfPEM);
  }
}

}  // namespace
}  // namespace zs
