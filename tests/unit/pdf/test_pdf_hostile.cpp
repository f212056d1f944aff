// Hostile and damaged files: every one ends in a clear error or is handled, in bounded time and memory; nothing
// the reader allocates or loops over is sized by a number in the file.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"

namespace zs::test {
namespace {

struct HostileCase {
  const char* file;
  const char16_t* openError;  // null: opens
  int pages;
};

TEST(PdfHostile, FilesOpenOrFailClearly) {
  const HostileCase cases[] = {
      {"deep-nesting.pdf", nullptr, 1},    // the deep object is not reached while opening
      {"kids-cycle.pdf", nullptr, 1},      // the repeated node is skipped
      {"ref-chain.pdf", nullptr, 1},       // /AcroForm 7 0 R -> 8 0 R -> 7 0 R: no form
      {"huge-length.pdf", nullptr, 1},     // /Length 2^40: the data ends at "endstream"
      {"size-huge.pdf", nullptr, 1},       // /Size 2^31 - 1
      {"objstm-n31.pdf", nullptr, 1},      // /N 2^31 in an object stream
      {"prev-loop.pdf", nullptr, 1},       // /Prev back to itself: rebuilt by scanning
      {"objstm-self.pdf", u"Invalid object stream", 0},  // an object stream inside itself
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream stream(FromUtf8(PdfFixture(c.file)), TFileMode::Read);
    TElPDFDocument doc;
    doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
    try {
      doc.Open(stream);
      EXPECT_EQ(c.openError, nullptr) << "opened";
      EXPECT_EQ(doc.PageCount(), c.pages);
    } catch (const EElPDFError& e) {
      ASSERT_NE(c.openError, nullptr) << ToUtf8(e.Message());
      EXPECT_EQ(e.Message(), c.openError);
    }
  }
}

TEST(PdfHostile, ReachingTheDamageFailsThatOperationOnly) {
  TFileStream stream(FromUtf8(PdfFixture("deep-nesting.pdf")), TFileMode::Read);
  TElPDFDocument doc;
  doc.Open(stream);
  TElPDFIndirect* deep = doc.PDFFile().FindObj(7);
  ASSERT_NE(deep, nullptr);
  try {
    deep->Object();
    FAIL() << "no error";
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.Message(), u"Objects nested too deeply");
  }
  EXPECT_EQ(doc.PageCount(), 1);
  EXPECT_NE(doc.Catalog(), nullptr);
}

TEST(PdfHostile, StreamLengthsAreCorrectedFromTheData) {
  for (const char* file : {"short-length.pdf", "huge-length.pdf", "indirect-length.pdf"}) {
    SCOPED_TRACE(file);
    TFileStream stream(FromUtf8(PdfFixture(file)), TFileMode::Read);
    TElPDFDocument doc;
    doc.Open(stream);
    TElPDFStream* contents = PDFAsStream(doc.PageInfo(0).PageObj()->GetItemByName("Contents"));
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->StreamSize(), 47);
    const ByteArray data = contents->Stream();
    EXPECT_EQ(std::string(data.begin(), data.end()), "BT /F1 24 Tf 72 700 Td (Zelvar test page) Tj ET");
  }
}

TEST(PdfHostile, DamagedCrossReferenceIsNotedAndRebuilt) {
  struct Case {
    const char* file;
    const char* note;
  } cases[] = {
      {"xref-width9.pdf", "Unsupported field size: 9"},
      {"prev-loop.pdf", "Cycle previous cross-reference"},
      {"startxref-nowhere.pdf", "Invalid cross-reference offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream stream(FromUtf8(PdfFixture(c.file)), TFileMode::Read);
    TElPDFDocument doc;
    doc.Open(stream);
    EXPECT_TRUE(doc.PDFFile().XRefRebuilt());
    EXPECT_TRUE(doc.PDFFile().PromptReassemble());
    bool found = false;
    for (const auto& n : doc.PDFFile().Notes()) found = found || n.find(c.note) != std::string::npos;
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace zs::test
