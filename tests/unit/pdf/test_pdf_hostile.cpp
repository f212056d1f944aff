// Hostile and damaged files: every one ends in a clear error or is handled, in bounded time and memory; nothing
// the reader allocates or loops over is sized by a number in the file.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "pdf/SBPDFLexer.h"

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

TEST(PdfHostile, ATableThatHidesObjectsIsMergedWithTheScan) {
  // The entry "00000004294967296 3" makes objects 3 to 5 numbers no file may use: the file is damage, and the
  // page, its font and contents come from the scan, so that new objects are numbered above them.
  TFileStream stream(FromUtf8(PdfFixture("xref-fuzzed-entry.pdf")), TFileMode::Read);
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
  doc.Open(stream);
  EXPECT_FALSE(doc.PDFFile().XRefRebuilt());
  EXPECT_TRUE(doc.PDFFile().PromptReassemble());
  EXPECT_EQ(doc.PageCount(), 1);
  EXPECT_GE(doc.LastObjectNum(), 5);
  EXPECT_NE(doc.PDFFile().FindObj(5), nullptr);
}

TEST(PdfHostile, ASparseRewriteFollowsTheObjectsNotTheHighestNumber) {
  ScratchDir dir;
  const std::string work = dir.File("doc.pdf");
  ASSERT_TRUE(CopyFile(PdfFixture("sparse-number.pdf"), work));
  {
    TFileStream stream(FromUtf8(work), TFileMode::ReadWrite);
    TElPDFDocument doc;
    doc.Open(stream);
    EXPECT_EQ(doc.LastObjectNum(), 8000000);
    doc.Close(true);  // no signature: the whole file is written anew
    stream.Close();
  }
  EXPECT_LT(ReadFileBytes(work).size(), 4096u);
  TFileStream stream(FromUtf8(work), TFileMode::Read);
  TElPDFDocument doc;
  doc.Open(stream);
  EXPECT_FALSE(doc.PDFFile().PromptReassemble());
  EXPECT_LE(doc.LastObjectNum(), 6);
  ASSERT_EQ(doc.PageCount(), 1);
  // The page's font reference follows its object to the new number.
  TElPDFDictionary* resources = PDFAsDictionary(doc.PageInfo(0).PageObj()->GetItemByName("Resources"));
  ASSERT_NE(resources, nullptr);
  TElPDFDictionary* fonts = PDFAsDictionary(resources->GetItemByName("Font"));
  ASSERT_NE(fonts, nullptr);
  TElPDFDictionary* font = PDFAsDictionary(fonts->GetItemByName("F1"));
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(PDFIsName(font->GetItemByName("BaseFont"), "Helvetica"));
  EXPECT_EQ(PDFFilePageCount(FromUtf8(work)), 1);
}

TEST(PdfHostile, NumbersThatDoNotFitAreNoIntegers) {
  // 2^63 - 1 is the largest integer; 2^63, 20 digits and -2^63 are not (they read as reals, and nothing that
  // wants an integer takes them); the /Length of 2^63 - 1 is corrected from the data.
  TFileStream stream(FromUtf8(PdfFixture("lexer-numbers.pdf")), TFileMode::Read);
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
  doc.Open(stream);
  TElPDFArray* big = PDFAsArray(doc.PageInfo(0).PageObj()->GetItemByName("Big"));
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->Count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    TElPDFReal* n = PDFAsNumber(big->getItems(i));
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->IsInt()) << i;
  }
  TElPDFStream* contents = PDFAsStream(doc.PageInfo(0).PageObj()->GetItemByName("Contents"));
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(contents->StreamSize(), 47);

  TElPDFFile file;
  struct Case {
    const char* text;
    bool isInt;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775807", true, -INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775808", false, 0},
      {"99999999999999999999", false, 0},
      {"18446744073709551617", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TElPDFMemorySource src(c.text);
    TElPDFParser parser(file, src, 0);
    std::unique_ptr<TElPDFObject> value = parser.ParseValue();
    TElPDFReal* n = PDFAsNumber(value.get());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->IsInt(), c.isInt);
    if (c.isInt) EXPECT_EQ(n->IntValue(), c.value);
  }
}

TEST(PdfHostile, UnrepresentablePageBoxesGiveTheDefaultBoxAndANote) {
  for (const char* name : {"box-huge.pdf", "box-wrap.pdf"}) {
    SCOPED_TRACE(name);
    TFileStream stream(FromUtf8(PdfFixture(name)), TFileMode::Read);
    TElPDFDocument doc;
    doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
    doc.Open(stream);
    ASSERT_EQ(doc.PageCount(), 1);
    EXPECT_EQ(doc.PageInfo(0).FWidth, 612);
    EXPECT_EQ(doc.PageInfo(0).FHeight, 792);
    bool noted = false;
    for (const auto& n : doc.PDFFile().Notes()) noted = noted || n.find("media box cannot be represented") != std::string::npos;
    EXPECT_TRUE(noted);
  }
}

}  // namespace
}  // namespace zs::test
