// The signature list the document builds at Open: fields of the AcroForm and the pages, /UR3 usage rights,
// empty fields; unreadable signature dictionaries skipped; encrypted documents not examined.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"

namespace zs::test {
namespace {

struct ListCase {
  const char* file;
  int signatures;
  size_t emptyFields;
  bool encrypted;
};

TEST(PdfSignatureList, Fixtures) {
  const ListCase cases[] = {
      {"gs.pdf", 0, 0, false},           {"signed.pdf", 1, 0, false},     {"empty-field.pdf", 0, 1, false},
      {"ur3.pdf", 1, 0, false},          {"unreadable-sigdict.pdf", 0, 0, false},
      {"encrypted.pdf", 0, 0, true},     {"qpdf-objstm.pdf", 0, 0, false},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream stream(FromUtf8(PdfFixture(c.file)), TFileMode::Read);
    TElPDFDocument doc;
    doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
    ASSERT_NO_THROW(doc.Open(stream));
    EXPECT_EQ(doc.SignatureCount(), c.signatures);
    EXPECT_EQ(doc.Signed(), c.signatures > 0);
    EXPECT_EQ(doc.EmptySigFields().size(), c.emptyFields);
    EXPECT_EQ(doc.Encrypted(), c.encrypted);
    EXPECT_GT(doc.PageCount(), 0);
  }
}

TEST(PdfSignatureList, SignedByPdfsig) {
  TFileStream stream(FromUtf8(PdfFixture("signed.pdf")), TFileMode::Read);
  const int64_t size = stream.Size();
  TElPDFDocument doc;
  doc.Open(stream);
  ASSERT_EQ(doc.SignatureCount(), 1);
  TElPDFSignature& s = *doc.Signatures(0);
  EXPECT_TRUE(s.Calculated());
  EXPECT_EQ(s.SignatureType(), TSBPDFSignatureType::stDocument);
  EXPECT_EQ(s.FFilter, "Adobe.PPKLite");
  EXPECT_EQ(s.FSubFilter, "adbe.pkcs7.detached");
  ASSERT_EQ(s.ByteRanges().size(), 2u);
  // The byte range covers the whole file except the /Contents string.
  EXPECT_EQ(s.ByteRanges()[0].first, 0);
  EXPECT_EQ(s.ByteRanges()[1].first + s.ByteRanges()[1].second, size);
  EXPECT_FALSE(s.SignatureName().empty());
  EXPECT_GT(s.SigningTime(), 40000.0);  // after 2009
  EXPECT_THROW(doc.Signatures(1), EElPDFDocumentError);
}

TEST(PdfSignatureList, UsageRightsEntryIsNamedAndTyped) {
  TFileStream stream(FromUtf8(PdfFixture("ur3.pdf")), TFileMode::Read);
  TElPDFDocument doc;
  doc.Open(stream);
  ASSERT_EQ(doc.SignatureCount(), 1);
  EXPECT_EQ(doc.Signatures(0)->SignatureType(), TSBPDFSignatureType::stUsageRights);
  EXPECT_EQ(doc.Signatures(0)->SignatureName().rfind(u"UsageRightsSignature-", 0), 0u);
}

TEST(PdfPages, SizesRotationAndInheritance) {
  struct PageCase {
    const char* file;
    int pages;
    int width, height, rotate;  // of the last page
  } cases[] = {
      {"gs.pdf", 2, 792, 612, 0},
      {"inherited.pdf", 2, 400, 300, 90},
      {"qpdf-objstm.pdf", 2, 792, 612, 0},
      {"kids-cycle.pdf", 1, 612, 792, 0},  // the tree names itself among its kids: the repeated node is skipped
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream stream(FromUtf8(PdfFixture(c.file)), TFileMode::Read);
    TElPDFDocument doc;
    doc.Open(stream);
    ASSERT_EQ(doc.PageCount(), c.pages);
    const TElPDFPageInfo& p = doc.PageInfo(c.pages - 1);
    EXPECT_EQ(p.FWidth, c.width);
    EXPECT_EQ(p.FHeight, c.height);
    EXPECT_EQ(p.FRotate, c.rotate);
  }
}

}  // namespace
}  // namespace zs::test
