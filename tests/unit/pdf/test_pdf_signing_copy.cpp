// The signing job's copy of the document into its working file: a document that another process changes while it
// is copied is refused, whichever way it changes; an unchanged one is copied byte for byte (its holes kept).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "PdfTestSupport.h"
#include "pdf/ZS_SBSign_PDF.h"

namespace zs::test {
namespace {

namespace fs = std::filesystem;

ByteArray Document() {
  ByteArray data(300 << 10, 'x');
  std::fill(data.begin() + (100 << 10), data.begin() + (200 << 10), 0);  // a run of zeros: skipped, not written
  return data;
}

TEST(PdfSigningCopy, ADocumentThatChangesWhileItIsCopiedIsRefused) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path, const std::string& dir);
  } cases[] = {
      {"unchanged", [](const std::string&, const std::string&) {}},
      {"truncated", [](const std::string& p, const std::string&) { fs::resize_file(p, 100 << 10); }},
      {"extended", [](const std::string& p, const std::string&) { fs::resize_file(p, 400 << 10); }},
      {"rewritten in place",
       [](const std::string& p, const std::string&) {
         TFileStream f(FromUtf8(p), TFileMode::ReadWrite);
         f.SetPosition(250 << 10);
         f.Write("changed", 7);
         f.Close();
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
       }},
#if !defined(_WIN32)
      // (Windows does not let another process replace a file that is open for reading.)
      {"replaced",
       [](const std::string& p, const std::string& dir) {
         WriteFileBytes(dir + "/other", Document());
         fs::rename(dir + "/other", p);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string doc = dir.File("doc.pdf"), work = dir.File("work");
    ASSERT_TRUE(WriteFileBytes(doc, Document()));
    UString refused;
    {
      WriteFileBytes(work, {});
      TFileStream to(FromUtf8(work), TFileMode::ReadWrite);
      bool changed = false;
      refused = TZS_SBSign_PDF::CopyDocument(FromUtf8(doc), to, [&](int64_t) {
        if (!changed) c.change(doc, dir.File(""));
        changed = true;
      });
      to.Close();
    }
    if (std::string(c.what) == "unchanged") {
      EXPECT_EQ(refused, u"");
      EXPECT_TRUE(ReadFileBytes(work) == Document());
    } else {
      EXPECT_NE(ToUtf8(refused).find("The document changed while it was copied"), std::string::npos) << ToUtf8(refused);
    }
  }
}

}  // namespace
}  // namespace zs::test
