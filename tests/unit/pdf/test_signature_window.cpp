// The signature handler on a hand-made document whose signature dictionary and placeholders are written here byte
// by byte (independent of the document writer): the byte range, the digest of the signed bytes, the CMS and its
// hexadecimal embedding, checked by pdfsig and openssl where they run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "cms/ZS_TSP_WinInetClient.h"
#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDFSecurity.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ReadFixture;

std::string FixtureText(const std::string& name) {
  const ByteArray b = ReadFixture(name);
  return std::string(b.begin(), b.end());
}

void LoadSigner(TElMemoryCertStorage& storage) {
  TElX509Certificate cert;
  ASSERT_TRUE(LoadCertificateFile(FromUtf8(FixturePath("pdf-signer.pfx")), FromUtf8(FixtureText("pdf-pass.txt")),
                                  cert));
  storage.Add(&cert, true);
}

// A one-page document with one signature field whose /V holds the placeholders; returns where they lie.
TElPDFSignatureWindow WriteHandMadeDocument(const fs::path& path, int32_t window) {
  std::string pdf = "%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n";
  std::vector<size_t> offsets;
  auto obj = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\r\n" + body + "\r\nendobj\r\n";
  };
  obj("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>");
  obj("<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /F 132 /P 3 0 R /Rect [0 0 0 0] /V 5 0 R >>");
  TElPDFSignatureWindow w;
  std::string sig = "<<\r\n/SubFilter /adbe.pkcs7.detached\r\n/Filter /Adobe.PPKMS\r\n/Type /Sig\r\n/Contents ";
  const size_t sigStart = pdf.size() + std::string("5 0 obj\r\n").size();
  w.contentsPos = static_cast<int64_t>(sigStart + sig.size());
  sig += "<" + std::string(2 * size_t(window), '0') + ">";
  w.contentsSize = 2 * window + 2;
  sig += "\r\n/ByteRange ";
  w.byteRangePos = static_cast<int64_t>(sigStart + sig.size());
  sig += "[0          0          0          0          ]";
  w.byteRangeSize = 46;
  sig += "\r\n/Name (Not specified)\r\n/M (D:20261221103000Z)\r\n>>";
  obj(sig);
  const size_t xref = pdf.size();
  pdf += "xref\r\n0 6\r\n0000000000 65535 f\r\n";
  for (const size_t o : offsets) {
    char e[24];
    std::snprintf(e, sizeof e, "%010zu 00000 n\r\n", o);
    pdf += e;
  }
  pdf += "trailer\r\n<< /Size 6 /Root 1 0 R >>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
  test::WriteFileBytes(path.string(), BytesOf(pdf));
  return w;
}

class SignatureWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zs_pdfwin_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LoadSigner(storage_);
    handler_.SignatureType = TSBPDFPublicKeySignatureType::pstPKCS7SHA1;
    handler_.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
    handler_.CertStorage = &storage_;
    handler_.SetCustomName(u"Adobe.PPKMS");
    handler_.IgnoreTimestampFailure = true;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  TElMemoryCertStorage storage_;
  TElPDFPublicKeySecurityHandler handler_;
};

#ifndef _WIN32
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
#endif

TEST_F(SignatureWindowTest, SignedBytesAreTheWholeFileButTheContentsString) {
  const int32_t window = handler_.GetEstimatedSignatureSize(false);
  const fs::path pdf = dir_ / "signed.pdf";
  const TElPDFSignatureWindow w = WriteHandMadeDocument(pdf, window);
  {
    TFileStream file(FromUtf8(pdf.string()), TFileMode::ReadWrite);
    InsertSignatureIntoFile(file, w, handler_);
    file.Close();
  }
  const ByteArray bytes = test::ReadFileBytes(pdf.string());
  const std::string text(bytes.begin(), bytes.end());
  const std::string range = text.substr(size_t(w.byteRangePos), 46);
  const int64_t p = w.contentsPos, s = w.contentsSize, l = int64_t(bytes.size());
  EXPECT_EQ(range, FormatByteRange(p, s, l));
  EXPECT_EQ(range.substr(0, range.find(']') + 1),
            "[0 " + std::to_string(p) + " " + std::to_string(p + s) + " " + std::to_string(l - p - s) + "]");
  EXPECT_EQ(text[size_t(p)], '<');
  EXPECT_EQ(text[size_t(p + s - 1)], '>');
  // The window is filled with zeros after the CMS.
  EXPECT_EQ(text.substr(size_t(p + s - 1 - 64), 64), std::string(64, '0'));
#ifndef _WIN32
  // openssl over exactly the signed bytes, with the CMS taken out of /Contents.
  const std::string signedBytes = text.substr(0, size_t(p)) + text.substr(size_t(p + s));
  test::WriteFileBytes((dir_ / "ranges.bin").string(), BytesOf(signedBytes));
  ByteArray cms = FromHex(text.substr(size_t(p + 1), size_t(s - 2)));
  test::WriteFileBytes((dir_ / "sig.der").string(), cms);
  EXPECT_NE(RunCommand("openssl cms -verify -binary -inform DER -in '" + (dir_ / "sig.der").string() + "' -content '" +
                (dir_ / "ranges.bin").string() + "' -CAfile '" + FixturePath("pdf-cas.pem") +
                "' -purpose any -out /dev/null")
                .find("Verification successful"),
            std::string::npos);
  const std::string report = RunCommand("pdfsig -nssdir 'sql:" + FixturePath("pdf-nssdb") + "' '" + pdf.string() + "'");
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  EXPECT_NE(report.find("Certificate is Trusted."), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
#endif
}

TEST_F(SignatureWindowTest, ATooSmallWindowIsRefusedWithTheExtraSpaceHint) {
  const fs::path pdf = dir_ / "small.pdf";
  const TElPDFSignatureWindow w = WriteHandMadeDocument(pdf, 200);
  TFileStream file(FromUtf8(pdf.string()), TFileMode::ReadWrite);
  try {
    InsertSignatureIntoFile(file, w, handler_);
    FAIL() << "no error";
  } catch (const EElPDFSignatureError& e) {
    EXPECT_EQ(ToUtf8(e.Message()),
              "Signature is too large to fit in the allocated window. Please consider extending the window by "
              "assigning the number of bytes to add to the TElPDFSignature.ExtraSpace property before closing the "
              "document.");
  }
}

TEST_F(SignatureWindowTest, APlaceholderThatIsNotWhereItWasWrittenIsAnInternalError) {
  const fs::path pdf = dir_ / "moved.pdf";
  TElPDFSignatureWindow w = WriteHandMadeDocument(pdf, handler_.GetEstimatedSignatureSize(false));
  const ByteArray before = test::ReadFileBytes(pdf.string());
  struct Case {
    int64_t TElPDFSignatureWindow::*field;
    int64_t delta;
    const char* message;
  } cases[] = {{&TElPDFSignatureWindow::byteRangeSize, 1, "Internal error ElPDFDocument.InsertActualSignatureInformation.1"},
               {&TElPDFSignatureWindow::contentsPos, 1, "Internal error ElPDFDocument.InsertActualSignatureInformation.1"},
               {&TElPDFSignatureWindow::byteRangePos, -1, "Internal error ElPDFDocument.InsertActualSignatureInformation.1"}};
  for (const Case& c : cases) {
    TElPDFSignatureWindow bad = w;
    bad.*c.field += c.delta;
    TFileStream file(FromUtf8(pdf.string()), TFileMode::ReadWrite);
    try {
      InsertSignatureIntoFile(file, bad, handler_);
      ADD_FAILURE() << "no error";
    } catch (const EElPDFSignatureError& e) {
      EXPECT_EQ(ToUtf8(e.Message()), c.message);
    }
  }
  EXPECT_EQ(test::ReadFileBytes(pdf.string()), before);
}

TEST_F(SignatureWindowTest, ATimeStampClientEnlargesTheWindowBy6144Bytes) {
  const int32_t without = handler_.GetEstimatedSignatureSize(false);
  TZS_WinInetTSPClient tsp;
  handler_.TSPClient = &tsp;
  EXPECT_EQ(handler_.GetEstimatedSignatureSize(false), without + 6144);
  TElMemoryCertStorage empty;
  handler_.CertStorage = &empty;
  EXPECT_THROW(handler_.GetEstimatedSignatureSize(false), EElPDFPublicKeySecurityHandlerError);
  EXPECT_THROW(handler_.SignHash(ByteArray(32)), EElPDFPublicKeySecurityHandlerError);
}

TEST(PDFByteRange, PaddedWithSpacesTo46Characters) {
  EXPECT_EQ(FormatByteRange(100, 20, 1000), "[0 100 120 880]" + std::string(31, ' '));
  EXPECT_EQ(FormatByteRange(9999999999LL, 2, 99999999999LL).size(), 46u);
  EXPECT_THROW(FormatByteRange(99999999999999LL, 99999999999999LL, 999999999999999LL), EElPDFSignatureError);
  EXPECT_THROW(FormatByteRange(100, 20, 110), EElPDFSignatureError);
}

}  // namespace
}  // namespace zs
