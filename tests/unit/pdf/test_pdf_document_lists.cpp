// The document requirements and the embedded files the document reads at Open: files embedded by qpdf, and a
// hand-made name tree of two leaves with a UTF-16 key, a dangling value and a root that lists itself.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"

namespace zs::test {
namespace {

struct FileCase {
  std::u16string name, fileName, description;
  int64_t size;
};

struct ListsCase {
  const char* file;
  std::vector<std::pair<std::string, std::string>> requirements;  // /S and /V
  std::vector<FileCase> files;
};

TEST(PdfDocumentLists, RequirementsAndEmbeddedFiles) {
  const ListsCase cases[] = {
      {"attachments.pdf",
       {{"EnableJavaScripts", ""}, {"DigSigValidation", "2.0"}},
       {{u"a.txt", u"a.txt", u"First file", 5}, {u"\u010D.txt", u"\u010D.txt", u"", -1}}},
      {"attached-qpdf.pdf", {}, {{u"notes.txt", u"notes.txt", u"Notes of the survey", 15}}},
      {"gs.pdf", {}, {}},
  };
  for (const ListsCase& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream stream(FromUtf8(PdfFixture(c.file)), TFileMode::Read);
    TElPDFDocument doc;
    doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
    ASSERT_NO_THROW(doc.Open(stream));
    ASSERT_EQ(doc.DocumentRequirements().size(), c.requirements.size());
    for (size_t i = 0; i < c.requirements.size(); ++i) {
      EXPECT_EQ(doc.DocumentRequirements()[i].Type, c.requirements[i].first);
      EXPECT_EQ(doc.DocumentRequirements()[i].Version, c.requirements[i].second);
    }
    ASSERT_EQ(doc.AttachedFiles().size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      const TElPDFAttachedFile& f = doc.AttachedFiles()[i];
      EXPECT_EQ(f.Name, c.files[i].name);
      EXPECT_EQ(f.FileName, c.files[i].fileName);
      EXPECT_EQ(f.Description, c.files[i].description);
      EXPECT_EQ(f.Size, c.files[i].size);
      EXPECT_NE(f.FileSpec, nullptr);
    }
    // Lists are read again, not added to, when the document is opened a second time.
    stream.SetPosition(0);
    doc.Open(stream);
    EXPECT_EQ(doc.AttachedFiles().size(), c.files.size());
    EXPECT_EQ(doc.DocumentRequirements().size(), c.requirements.size());
  }
}

}  // namespace
}  // namespace zs::test
