// The incremental writer over every kind of file the reader meets: an empty signature field added and saved
// keeps the original bytes as a prefix (unless the file had to be rewritten first), passes qpdf --check, renders
// every page exactly as before, and is read back with the new field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "PdfTestSupport.h"

namespace zs::test {
namespace {

struct UpdateCase {
  const char* file;
  bool rewritten;  // the reader finds it damaged: it is rewritten whole before the update
  TPDFXRefKind kindAfter;
  const char* reference = nullptr;  // what the pages must look like, when the peer cannot render the original
  bool signedBefore = false;        // holds a signature: never rewritten, whatever the reader found
};

const UpdateCase kUpdateCases[] = {
    {"plain.pdf", false, TPDFXRefKind::xkTable},
    {"startxref-line.pdf", false, TPDFXRefKind::xkTable},
    {"eo-tail.pdf", false, TPDFXRefKind::xkTable},
    {"no-final-eol.pdf", false, TPDFXRefKind::xkTable},
    {"indirect-length.pdf", false, TPDFXRefKind::xkTable},
    {"inherited.pdf", false, TPDFXRefKind::xkTable},
    {"updated.pdf", false, TPDFXRefKind::xkTable},
    {"empty-field.pdf", false, TPDFXRefKind::xkTable},
    {"short-length.pdf", false, TPDFXRefKind::xkTable},
    {"xref-stream.pdf", false, TPDFXRefKind::xkStream},
    {"xref-stream-plain.pdf", false, TPDFXRefKind::xkStream},
    {"xref-stream-wide.pdf", false, TPDFXRefKind::xkStream},
    {"attachments.pdf", false, TPDFXRefKind::xkTable},
    {"hybrid.pdf", false, TPDFXRefKind::xkHybrid},
    {"qpdf-objstm.pdf", false, TPDFXRefKind::xkStream},
    {"qpdf-linearized-crlf.pdf", false, TPDFXRefKind::xkTable},
    {"shared-annots.pdf", false, TPDFXRefKind::xkTable},
    // Entries ending in SP LF (as Ghostscript and qpdf write them), no binary comment, several subsections in
    // the oldest table: all regular, appended to.
    {"space-lf.pdf", false, TPDFXRefKind::xkTable},
    {"no-binary.pdf", false, TPDFXRefKind::xkTable},
    {"gs.pdf", false, TPDFXRefKind::xkTable},
    {"qpdf-linearized.pdf", false, TPDFXRefKind::xkTable},
    {"qpdf-qdf.pdf", false, TPDFXRefKind::xkTable},
    {"qpdf-updated.pdf", false, TPDFXRefKind::xkTable},
    {"objstm-no-binary.pdf", false, TPDFXRefKind::xkStream},
    {"lexer-numbers.pdf", false, TPDFXRefKind::xkTable},
    {"box-huge.pdf", false, TPDFXRefKind::xkTable},
    {"prev-loop.pdf", true, TPDFXRefKind::xkTable},
    {"xref-width9.pdf", true, TPDFXRefKind::xkTable, "plain.pdf"},
    {"startxref-nowhere.pdf", true, TPDFXRefKind::xkTable},
    {"damaged-xref.pdf", true, TPDFXRefKind::xkTable},
    // A fuzzed entry hides the page behind an impossible number; one object numbered 8 000 000 in a file
    // without a table: both rewritten with every object the scan finds.
    {"xref-fuzzed-entry.pdf", true, TPDFXRefKind::xkTable},
    {"sparse-number.pdf", true, TPDFXRefKind::xkTable},
    {"signed.pdf", false, TPDFXRefKind::xkTable, nullptr, true},
};

// Opens `path` for reading and writing, adds an empty signature field on the first page and saves.
void AddEmptyField(const std::string& path, bool& promptReassemble) {
  TFileStream stream(FromUtf8(path), TFileMode::ReadWrite);
  TElPDFDocument doc;
  doc.SetTemporaryFolder(FromUtf8(std::filesystem::path(path).parent_path().string()));
  doc.Open(stream);
  promptReassemble = doc.PDFFile().PromptReassemble();
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
  sig->SetEmptyField(true);
  sig->SetInvisible(true);
  sig->FOptions = psoAddAnnotationForInvisibleSignature;
  doc.Close(true);
  stream.Close();
}

class PdfUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(PdfUpdate, EmptyFieldKeepsTheDocument) {
  const UpdateCase& c = GetParam();
  ScratchDir dir;
  const std::string original = PdfFixture(c.file), work = dir.File("doc.pdf");
  ASSERT_TRUE(CopyFile(original, work));
  const ByteArray before = ReadFileBytes(original);
  ASSERT_FALSE(before.empty());

  bool promptReassemble = false;
  ASSERT_NO_THROW(AddEmptyField(work, promptReassemble)) << c.file;
  if (!c.signedBefore) {
    EXPECT_EQ(promptReassemble, c.rewritten) << c.file;
  }
  const ByteArray after = ReadFileBytes(work);
  if (!c.rewritten) {
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << c.file << ": the original is not a prefix";
  }
  if (kPeersAvailable) {
    EXPECT_NE(QpdfCheck(work), 2) << c.file << ": qpdf --check reports errors";
    const auto pagesBefore = RenderPages(c.reference ? PdfFixture(c.reference) : original, dir.File("before"));
    const auto pagesAfter = RenderPages(work, dir.File("after"));
    ASSERT_FALSE(pagesBefore.empty()) << c.file;
    ASSERT_EQ(pagesBefore.size(), pagesAfter.size()) << c.file;
    for (size_t i = 0; i < pagesBefore.size(); ++i)
      EXPECT_TRUE(pagesBefore[i] == pagesAfter[i]) << c.file << " page " << i + 1;
    // The earlier signature still verifies; it no longer covers the whole file.
    if (c.signedBefore) {
      const std::string report = dir.File("pdfsig.txt");
      RunCommand("pdfsig " + Quote(work) + " >" + Quote(report) + " 2>&1");
      const ByteArray r = ReadFileBytes(report);
      const std::string text(r.begin(), r.end());
      EXPECT_NE(text.find("Signature is Valid."), std::string::npos) << text;
      EXPECT_NE(text.find("Not total document signed"), std::string::npos) << text;
    }
  }

  // Read back: one more empty signature field, with the first free name, and the kind of cross-reference data
  // the update was written with.
  TFileStream stream(FromUtf8(work), TFileMode::Read);
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
  doc.Open(stream);
  EXPECT_FALSE(doc.PDFFile().XRefRebuilt()) << c.file;
  EXPECT_EQ(doc.PDFFile().XRefKind(), c.kindAfter) << c.file;
  ASSERT_FALSE(doc.EmptySigFields().empty());
  const UString expected = std::string(c.file) == "empty-field.pdf" ? u"Signature2" : u"Signature1";
  EXPECT_EQ(doc.EmptySigFields().back().Name, expected) << c.file;
  EXPECT_EQ(doc.Signed(), c.signedBefore);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PdfUpdate, ::testing::ValuesIn(kUpdateCases), [](const auto& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.size() - 4);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

TEST(PdfWriter, TwoFieldsTwoUpdatesEachWithItsPrev) {
  ScratchDir dir;
  const std::string work = dir.File("doc.pdf");
  ASSERT_TRUE(CopyFile(PdfFixture("plain.pdf"), work));
  {
    TFileStream stream(FromUtf8(work), TFileMode::ReadWrite);
    TElPDFDocument doc;
    doc.Open(stream);
    for (int i = 0; i < 2; ++i) doc.Signatures(doc.AddSignature())->SetEmptyField(true);
    doc.Close(true);
    stream.Close();
  }
  if (kPeersAvailable) {
    EXPECT_EQ(QpdfCheck(work), 0);
  }
  const ByteArray bytes = ReadFileBytes(work);
  const std::string text(bytes.begin(), bytes.end());
  size_t eofs = 0;
  for (size_t p = text.find("%%EOF"); p != std::string::npos; p = text.find("%%EOF", p + 1)) ++eofs;
  EXPECT_EQ(eofs, 3u);
  TFileStream stream(FromUtf8(work), TFileMode::Read);
  TElPDFDocument doc;
  doc.Open(stream);
  ASSERT_EQ(doc.EmptySigFields().size(), 2u);
  EXPECT_EQ(doc.EmptySigFields()[0].Name, u"Signature1");
  EXPECT_EQ(doc.EmptySigFields()[1].Name, u"Signature2");
}

TEST(PdfWriter, SharedAnnotationArrayIsSplitBeforeTheWidgetIsAdded) {
  ScratchDir dir;
  const std::string work = dir.File("doc.pdf");
  ASSERT_TRUE(CopyFile(PdfFixture("shared-annots.pdf"), work));
  bool prompt = false;
  AddEmptyField(work, prompt);
  TFileStream stream(FromUtf8(work), TFileMode::Read);
  TElPDFDocument doc;
  doc.Open(stream);
  ASSERT_EQ(doc.PageCount(), 2);
  // The first page has its own direct array with the link and the new widget; the second keeps the shared array
  // object as it was, with the link alone (it is not written again: an earlier signature may cover it).
  TElPDFObject* first = doc.PageInfo(0).PageObj()->GetItemByName("Annots");
  TElPDFObject* second = doc.PageInfo(1).PageObj()->GetItemByName("Annots");
  ASSERT_EQ(first->Kind(), TPDFObjectKind::Array);
  EXPECT_EQ(static_cast<TElPDFArray*>(first)->Count(), 2u);
  ASSERT_EQ(second->Kind(), TPDFObjectKind::Ref);
  EXPECT_EQ(static_cast<TElPDFRef*>(second)->ObjN(), 8);
  ASSERT_NE(PDFAsArray(second), nullptr);
  EXPECT_EQ(PDFAsArray(second)->Count(), 1u);
}

TEST(PdfWriter, CloseWithoutSavingLeavesTheStream) {
  ScratchDir dir;
  const std::string work = dir.File("doc.pdf");
  ASSERT_TRUE(CopyFile(PdfFixture("gs.pdf"), work));
  const ByteArray before = ReadFileBytes(work);
  {
    TFileStream stream(FromUtf8(work), TFileMode::ReadWrite);
    TElPDFDocument doc;
    doc.Open(stream);
    doc.Signatures(doc.AddSignature())->SetEmptyField(true);
    doc.Close(false);
  }
  EXPECT_EQ(ReadFileBytes(work), before);
  // No working file is left behind in the folder.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(work).parent_path())) ++files, (void)e;
  EXPECT_EQ(files, 1u);
}

TEST(PdfWriter, EncryptedDocumentIsRefusedAtAddSignature) {
  TFileStream stream(FromUtf8(PdfFixture("encrypted.pdf")), TFileMode::Read);
  TElPDFDocument doc;
  doc.Open(stream);
  EXPECT_TRUE(doc.Encrypted());
  try {
    doc.AddSignature();
    FAIL() << "no error";
  } catch (const EElPDFDocumentError& e) {
    EXPECT_EQ(e.Message(), u"Cannot sign encrypted document");
  }
}

}  // namespace
}  // namespace zs::test
