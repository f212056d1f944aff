// What an incremental update looks like byte for byte: the new AcroForm of a document without one, the classic
// table's 20-byte entries, the cross-reference stream's /W [1 4 1], the carriage return before an update to a file
// without a final line end; and the errors of field preparation.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"

namespace zs::test {
namespace {

// The bytes an empty field adds to a copy of `fixture`.
std::string UpdateOf(const ScratchDir& dir, const std::string& fixture, std::string* original = nullptr) {
  const std::string work = dir.File("doc.pdf");
  EXPECT_TRUE(CopyFile(PdfFixture(fixture), work));
  const ByteArray before = ReadFileBytes(work);
  {
    TFileStream stream(FromUtf8(work), TFileMode::ReadWrite);
    TElPDFDocument doc;
    doc.Open(stream);
    doc.Signatures(doc.AddSignature())->SetEmptyField(true);
    doc.Close(true);
    stream.Close();
  }
  const ByteArray after = ReadFileBytes(work);
  if (original) original->assign(before.begin(), before.end());
  return std::string(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
}

TEST(PdfUpdateText, NewAcroFormAndClassicTable) {
  ScratchDir dir;
  const std::string update = UpdateOf(dir, "plain.pdf");
  // The catalog refers to a new AcroForm with the entries a signature field needs.
  EXPECT_NE(update.find("/AcroForm 6 0 R"), std::string::npos) << update;
  EXPECT_NE(update.find("6 0 obj\r\n<<\r\n/DA (/Helv 0 Tf 0 g )\r\n/Fields 7 0 R\r\n/SigFlags 3\r\n/DR <<"),
            std::string::npos)
      << update;
  EXPECT_NE(update.find("/BaseFont /ZapfDingbats"), std::string::npos);
  EXPECT_NE(update.find("/FT /Sig\r\n/T (Signature1)\r\n"), std::string::npos);
  // The table: a run from object 0 (object 1 changed), entries of exactly 20 bytes, /Prev to the old table.
  const size_t xref = update.rfind("xref\r\n0 2\r\n0000000000 65535 f\r\n");
  ASSERT_NE(xref, std::string::npos) << update;
  const size_t entry = xref + std::string("xref\r\n0 2\r\n0000000000 65535 f\r\n").size();
  EXPECT_EQ(update.substr(entry + 10, 10), " 00000 n\r\n");
  EXPECT_NE(update.find("/Prev 414"), std::string::npos) << update;
  EXPECT_EQ(update.substr(update.size() - 7), "%%EOF\r\n");
  EXPECT_EQ(update.substr(0, 2), "\r\n");  // the file ended in a line feed: only the line break is added
}

TEST(PdfUpdateText, CarriageReturnAfterAFileWithoutFinalLineEnd) {
  ScratchDir dir;
  std::string original;
  const std::string update = UpdateOf(dir, "no-final-eol.pdf", &original);
  EXPECT_EQ(original.substr(original.size() - 5), "%%EOF");
  EXPECT_EQ(update.substr(0, 3), "\r\r\n");
}

TEST(PdfUpdateText, CrossReferenceStreamUpdate) {
  ScratchDir dir;
  const std::string update = UpdateOf(dir, "xref-stream.pdf");
  EXPECT_NE(update.find("/W [1 4 1]\r\n/Type /XRef"), std::string::npos) << update;
  EXPECT_EQ(update.find("\r\ntrailer\r\n"), std::string::npos);
  const size_t index = update.find("/Index [");
  ASSERT_NE(index, std::string::npos);
  EXPECT_EQ(update.substr(index, 14), "/Index [1 1 3 ");  // pairs (number, 1): catalog, page; one space apart
}

TEST(PdfUpdateText, HybridUpdateHasStreamTableAndEmptyTable) {
  ScratchDir dir;
  const std::string update = UpdateOf(dir, "hybrid.pdf");
  EXPECT_NE(update.find("/Type /XRef"), std::string::npos);
  EXPECT_NE(update.find(" 65535 f\r\ntrailer"), std::string::npos) << update;  // the stream's own number, free
  EXPECT_NE(update.find("xref\r\n0 0\r\ntrailer\r\n"), std::string::npos) << update;
  EXPECT_NE(update.find("/XRefStm "), std::string::npos);
}

TEST(PdfUpdateText, PreparationErrors) {
  ScratchDir dir;
  const std::string work = dir.File("doc.pdf");
  // A catalog whose /AcroForm is a number.
  const std::string pdf =
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm 5 >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>\nendobj\n";
  std::string file = pdf;
  const size_t o1 = pdf.find("1 0 obj"), o2 = pdf.find("2 0 obj"), o3 = pdf.find("3 0 obj");
  char table[200];
  std::snprintf(table, sizeof table,
                "xref\n0 4\n0000000000 65535 f\r\n%010zu 00000 n\r\n%010zu 00000 n\r\n%010zu 00000 n\r\n", o1, o2, o3);
  file += table;
  file += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(pdf.size()) + "\n%%EOF\n";
  ASSERT_TRUE(WriteFileBytes(work, ByteArray(file.begin(), file.end())));
  TFileStream stream(FromUtf8(work), TFileMode::ReadWrite);
  TElPDFDocument doc;
  doc.Open(stream);
  doc.Signatures(doc.AddSignature())->SetEmptyField(true);
  try {
    doc.Close(true);
    FAIL() << "no error";
  } catch (const EElPDFDocumentError& e) {
    EXPECT_EQ(e.Message(), u"Invalid AcroForm entry");
  }
  stream.Close();
  EXPECT_EQ(ReadFileBytes(work), ByteArray(file.begin(), file.end()));  // the caller's file is untouched
}

TEST(PdfUpdateText, ProgressHookCancels) {
  TFileStream stream(FromUtf8(PdfFixture("plain.pdf")), TFileMode::Read);
  TElPDFDocument doc;
  doc.OnProgress = [](int) { return false; };
  try {
    doc.Open(stream);
    FAIL() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.Message(), u"Operation was interrupted by user");
  }
  EXPECT_FALSE(doc.Opened());
}

TEST(PdfUpdateText, SignatureWithoutHandlerIsRefused) {
  ScratchDir dir;
  const std::string work = dir.File("doc.pdf");
  ASSERT_TRUE(CopyFile(PdfFixture("plain.pdf"), work));
  const ByteArray before = ReadFileBytes(work);
  TFileStream stream(FromUtf8(work), TFileMode::ReadWrite);
  TElPDFDocument doc;
  doc.Open(stream);
  doc.AddSignature();
  try {
    doc.Close(true);
    FAIL() << "no error";
  } catch (const EElPDFSignatureError& e) {
    EXPECT_EQ(e.Message(), u"Security handler is not assigned");
  }
  stream.Close();
  EXPECT_EQ(ReadFileBytes(work), before);
}

}  // namespace
}  // namespace zs::test
