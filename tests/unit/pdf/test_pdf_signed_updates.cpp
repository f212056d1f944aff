// Every kind of signature over every kind of file the reader meets, judged as a strict validator judges the update
// after an earlier signature: the same pages, the same rendering, the input a byte prefix of the output unless it had
// to be rewritten, and (our own parser over both revisions) only the changes a signature may bring. Then what a
// document allows: certifications of /P 1, /P 2 and /P 3, a document without pages, pages whose /Annots is
// indirect or missing. The small documents of these cases are written here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "PdfTestSupport.h"
#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "pdf/SBPDFSecurity.h"
#include "pdf/SBPDFUpdateRules.h"

namespace zs::test {
namespace {

using K = TPDFUpdateChangeKind;

const char kContent[] = "BT /F1 24 Tf 72 700 Td (Zelvar test page) Tj ET";

// A classic file of `objects` (number -> body), catalog 1.
std::string HandMade(const std::map<int, std::string>& objects) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, size_t> offsets;
  for (const auto& [n, body] : objects) {
    offsets[n] = pdf.size();
    pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  const int size = objects.rbegin()->first + 1;
  pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
  for (int n = 1; n < size; ++n) {
    char e[24];
    std::snprintf(e, sizeof e, "%010zu 00000 %c\r\n", offsets.count(n) ? offsets[n] : size_t{0}, offsets.count(n) ? 'n' : 'f');
    pdf += e;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
}

std::string Stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages: page 3 with its /Annots in array object 8 (a link), page 4 without /Annots.
std::string IndirectAnnots() {
  return HandMade({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                   {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                       "/Contents 6 0 R /Annots 8 0 R >>"},
                   {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                       "/Contents 6 0 R >>"},
                   {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                   {6, Stream(kContent)},
                   {7, "<< /Type /Annot /Subtype /Link /Rect [72 690 300 720] /Border [0 0 0] "
                       "/A << /S /URI /URI (https://example.org/) >> >>"},
                   {8, "[7 0 R]"}});
}

std::string NoAnnots() {
  return HandMade({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                   {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                       "/Contents 5 0 R >>"},
                   {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                   {5, Stream(kContent)}});
}

std::string EmptyPageTree() {
  return HandMade({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}});
}

enum class Mode { invisible, visible, certify };
const char* ModeName(Mode m) { return m == Mode::invisible ? "invisible" : m == Mode::visible ? "visible" : "certify"; }

class Signer {
 public:
  Signer() {
    TElX509Certificate cert;
    const ByteArray pass = ReadFixture("pdf-pass.txt");
    EXPECT_TRUE(LoadCertificateFile(FromUtf8(FixturePath("pdf-signer.pfx")), FromUtf8(std::string(pass.begin(), pass.end())), cert));
    storage_.Add(&cert, true);
  }
  // Signs `path` in place; the engine's message when it refuses, else empty. `promptReassemble` tells whether the
  // reader found the file damaged (it is then rewritten before it is signed).
  std::string Sign(const std::string& path, Mode mode, uint8_t allowedChanges = 0, bool* promptReassemble = nullptr) {
    TElPDFPublicKeySecurityHandler handler;
    handler.SignatureType = TSBPDFPublicKeySignatureType::pstPKCS7SHA1;
    handler.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
    handler.CertStorage = &storage_;
    handler.SetCustomName(u"Adobe.PPKMS");
    try {
      TFileStream stream(FromUtf8(path), TFileMode::ReadWrite);
      TElPDFDocument doc;
      doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
      doc.Open(stream);
      if (promptReassemble) *promptReassemble = doc.PDFFile().PromptReassemble();
      TElPDFSignature& sig = *doc.Signatures(doc.AddSignature());
      sig.SetHandler(&handler);
      sig.SetSignatureType(mode == Mode::certify ? TSBPDFSignatureType::stMDP : TSBPDFSignatureType::stDocument);
      sig.SetInvisible(mode != Mode::visible);
      sig.FAllowedChanges = allowedChanges;
      doc.Close(true);
      stream.Close();
    } catch (const EElEngineError& e) {
      return ToUtf8(e.Message());
    }
    return {};
  }

 private:
  TElMemoryCertStorage storage_;
};

int PageCount(const std::string& path) {
  TFileStream stream(FromUtf8(path), TFileMode::Read);
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
  doc.Open(stream);
  return doc.PageCount();
}

// qpdf's page count (-1 when it cannot tell).
int QpdfPages(const std::string& path) {
  const std::string out = path + ".npages";
  // Exit status 3: warnings (a damaged table qpdf recovers from).
  if (const int rc = RunCommand("qpdf --show-npages " + Quote(path) + " >" + Quote(out) + " 2>/dev/null"); rc != 0 && rc != 3)
    return -1;
  const ByteArray b = ReadFileBytes(out);
  return b.empty() ? -1 : std::atoi(std::string(b.begin(), b.end()).c_str());
}

TPDFUpdateReport Report(const std::string& path, int64_t beforeEnd) {
  TFileStream stream(FromUtf8(path), TFileMode::Read);
  return CheckPDFUpdate(stream, beforeEnd);
}

std::string Describe(const TPDFUpdateReport& r) {
  std::string out;
  for (const auto& c : r.Changes)
    out += "\n  " + std::to_string(c.ObjN) + (c.Added ? " new " : " changed ") + PDFUpdateChangeKindName(c.Kind) +
           (c.Detail.empty() ? "" : " (" + c.Detail + ")");
  return out;
}

// The stamp of the newest signature on page 1 in pdftoppm's pixels at 50 dpi (left, top, right, bottom), with a
// margin for anti-aliasing; the page's visible box is the crop box, else the media box. A rotated page: the whole
// page (the mapping is not worth it here).
std::array<int, 4> StampPixels(const std::string& path) {
  TFileStream stream(FromUtf8(path), TFileMode::Read);
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& s, bool& freeIt) { s = &stream, freeIt = false; };
  doc.Open(stream);
  const auto& w = doc.Signatures(doc.SignatureCount() - 1)->WidgetProps();
  const TElPDFPageInfo& page = doc.PageInfo(0);
  if (page.FRotate % 360 != 0) return {0, 0, 1 << 20, 1 << 20};
  const double left = page.CropBoxEmpty() ? page.FMediaLLX : page.FCropLLX;
  const double top = page.CropBoxEmpty() ? page.FMediaURY : page.FCropURY;
  const double k = 50.0 / 72.0;
  return {static_cast<int>((w.OffsetX - left) * k) - 2, static_cast<int>((top - w.OffsetY - w.Height) * k) - 2,
          static_cast<int>((w.OffsetX + w.Width - left) * k) + 3, static_cast<int>((top - w.OffsetY) * k) + 3};
}

// True when two binary PPM images of the same size differ nowhere outside `box` (pixels).
bool SameOutside(const ByteArray& a, const ByteArray& b, const std::array<int, 4>& box) {
  if (a.size() != b.size()) return false;
  int width = 0, height = 0, maxval = 0;
  int consumed = 0;
  if (std::sscanf(reinterpret_cast<const char*>(a.data()), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3)
    return false;
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (start + size_t(width) * height * 3 > a.size()) return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]) continue;
      const size_t at = start + (size_t(y) * width + x) * 3;
      if (a[at] != b[at] || a[at + 1] != b[at + 1] || a[at + 2] != b[at + 2]) return false;
    }
  return true;
}

struct FileCase {
  const char* name;  // a fixture of tests/fixtures/gen, or one written here ("=...")
};

const FileCase kFiles[] = {
    {"plain.pdf"},        {"inherited.pdf"},        {"updated.pdf"},     {"empty-field.pdf"},
    {"xref-stream.pdf"},  {"hybrid.pdf"},           {"qpdf-objstm.pdf"}, {"qpdf-linearized-crlf.pdf"},
    {"shared-annots.pdf"}, {"attachments.pdf"},     {"space-lf.pdf"},    {"gs.pdf"},
    {"qpdf-qdf.pdf"},     {"damaged-xref.pdf"},     {"signed.pdf"},      {"=indirect-annots"},
    {"=no-annots"}};

std::string Prepare(const std::string& name, const std::string& target) {
  if (name == "=indirect-annots") WriteFileBytes(target, BytesOf(IndirectAnnots()));
  else if (name == "=no-annots") WriteFileBytes(target, BytesOf(NoAnnots()));
  else EXPECT_TRUE(CopyFile(PdfFixture(name), target)) << name;
  return target;
}

class PdfSignedUpdate : public ::testing::TestWithParam<std::tuple<FileCase, Mode>> {};

TEST_P(PdfSignedUpdate, OnlyWhatASignatureMayChange) {
  const std::string name = std::get<0>(GetParam()).name;
  const Mode mode = std::get<1>(GetParam());
  ScratchDir dir;
  const std::string original = Prepare(name, dir.File("in.pdf"));
  const std::string work = dir.File("signed.pdf");
  ASSERT_TRUE(CopyFile(original, work));
  const ByteArray before = ReadFileBytes(original);
  bool rewritten = false;
  Signer signer;
  const std::string refused = signer.Sign(work, mode, 0, &rewritten);
  if (name == "signed.pdf" && mode == Mode::certify) {
    // A certification must be the first signature.
    EXPECT_NE(refused.find("There is only one MDP signature allowed"), std::string::npos) << refused;
    return;
  }
  ASSERT_EQ(refused, "") << name;
  const ByteArray after = ReadFileBytes(work);

  EXPECT_EQ(PageCount(work), PageCount(original)) << name;
  if (kPeersAvailable) {
    EXPECT_EQ(QpdfPages(work), QpdfPages(original)) << name;
    EXPECT_NE(QpdfCheck(work), 2) << name;
  }
  if (rewritten) return;  // a rewritten file has no earlier revision to compare with

  ASSERT_GT(after.size(), before.size());
  ASSERT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << name << ": the input is not a prefix";
  const TPDFUpdateReport report = Report(work, static_cast<int64_t>(before.size()));
  std::set<K> allowed = {K::ckSignatureField, K::ckAcroForm, K::ckCatalog, K::ckAppearance, K::ckStructure};
  if (mode == Mode::visible) allowed.insert(K::ckPageAnnots);
  if (mode == Mode::certify) {
    allowed.insert(K::ckPerms);
    allowed.insert(K::ckAnnotation);  // annotations get their /NM names for the certification's digest
  }
  if (std::getenv("ZS_SHOW_UPDATES")) std::fprintf(stderr, "%s %s:%s\n", name.c_str(), ModeName(mode), Describe(report).c_str());
  bool pageAnnots = false;
  for (const auto& c : report.Changes) {
    EXPECT_TRUE(allowed.count(c.Kind)) << name << ": object " << c.ObjN << " " << PDFUpdateChangeKindName(c.Kind)
                                       << " " << c.Detail << Describe(report);
    pageAnnots = pageAnnots || c.Kind == K::ckPageAnnots;
  }
  EXPECT_EQ(pageAnnots, mode == Mode::visible) << name << Describe(report);
  EXPECT_TRUE(report.Verdict.Allowed) << name << Describe(report);
  if (name == "=indirect-annots" && mode == Mode::visible) {
    // The array object takes the widget; the page that holds it is not written again.
    bool array = false;
    for (const auto& c : report.Changes) {
      EXPECT_NE(c.ObjN, 3) << "the page was rewritten" << Describe(report);
      array = array || (c.ObjN == 8 && c.Kind == K::ckPageAnnots);
    }
    EXPECT_TRUE(array) << Describe(report);
  }

  // The same rendering: every page the same, but the stamp's place on the first page of a visible signature.
  if (kPeersAvailable) {
    const auto pagesBefore = RenderPages(original, dir.File("before"));
    const auto pagesAfter = RenderPages(work, dir.File("after"));
    ASSERT_EQ(pagesBefore.size(), pagesAfter.size()) << name;
    for (size_t i = 0; i < pagesBefore.size(); ++i) {
      if (i == 0 && mode == Mode::visible) {
        EXPECT_FALSE(pagesBefore[0] == pagesAfter[0]) << name << ": no stamp drawn";
        EXPECT_TRUE(SameOutside(pagesBefore[0], pagesAfter[0], StampPixels(work))) << name << ": page 1 changed outside the stamp";
      } else {
        EXPECT_TRUE(pagesBefore[i] == pagesAfter[i]) << name << " page " << i + 1;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PdfSignedUpdate,
                         ::testing::Combine(::testing::ValuesIn(kFiles),
                                            ::testing::Values(Mode::invisible, Mode::visible, Mode::certify)),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param).name;
                           if (n[0] == '=') n = n.substr(1);
                           else n = n.substr(0, n.size() - 4);
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n + "_" + ModeName(std::get<1>(info.param));
                         });

// What a certification of each level allows a later signature, and what the rules then say about the update.
TEST(PdfCertificationLevels, P1RefusesEveryNewSignatureP2AndP3AllowApprovals) {
  struct Level {
    uint8_t allowed;
    int p;
  } levels[] = {{0, 1}, {sacFillInForms, 2}, {sacComment | sacFillInForms, 3}};
  Signer signer;
  for (const Level& level : levels) {
    for (Mode approval : {Mode::invisible, Mode::visible}) {
      SCOPED_TRACE("P " + std::to_string(level.p) + " " + ModeName(approval));
      ScratchDir dir;
      const std::string path = dir.File("doc.pdf");
      WriteFileBytes(path, BytesOf(NoAnnots()));
      ASSERT_EQ(signer.Sign(path, Mode::certify, level.allowed), "");
      const ByteArray certified = ReadFileBytes(path);
      {
        TFileStream s(FromUtf8(path), TFileMode::Read);
        TElPDFFile file;
        file.SetStream(&s);
        file.Load();
        const TPDFUpdatePermissions perms = PDFUpdatePermissionsOf(file);
        EXPECT_EQ(perms.DocMDP, level.p);
        EXPECT_EQ(perms.Signatures, 1);
      }
      const std::string refused = signer.Sign(path, approval);
      if (level.p == 1) {
        EXPECT_EQ(refused, ToUtf8(kPDFNoChangesAllowedMessage));
        EXPECT_TRUE(ReadFileBytes(path) == certified) << "the refused document was changed";
        continue;
      }
      ASSERT_EQ(refused, "");
      const TPDFUpdateReport report = Report(path, static_cast<int64_t>(certified.size()));
      EXPECT_EQ(report.Permissions.DocMDP, level.p);
      EXPECT_TRUE(report.Verdict.Allowed) << Describe(report);
    }
  }
}

// The checker is not lenient: updates by hand that change a page's content or its media box after a
// certification are refused.
TEST(PdfCertificationLevels, TheRulesRefuseATamperedUpdate) {
  Signer signer;
  ScratchDir dir;
  const std::string path = dir.File("doc.pdf");
  WriteFileBytes(path, BytesOf(NoAnnots()));
  ASSERT_EQ(signer.Sign(path, Mode::certify, sacFillInForms), "");
  const ByteArray signedBytes = ReadFileBytes(path);
  // An incremental update by hand: object 5 (the page content) replaced.
  std::string pdf(signedBytes.begin(), signedBytes.end());
  const size_t prevAt = pdf.rfind("startxref");
  const std::string prev = pdf.substr(prevAt + 10, pdf.find_first_of("\r\n", prevAt + 10) - prevAt - 10);
  auto update = [&](int objN, const std::string& body) {
    std::string out = pdf;
    std::map<int, size_t> at;
    at[objN] = out.size();
    out += std::to_string(objN) + " 0 obj\n" + body + "\nendobj\n";
    const size_t xref = out.size();
    out += "xref\n" + std::to_string(objN) + " 1\n";
    char e[24];
    std::snprintf(e, sizeof e, "%010zu 00000 n\r\n", at[objN]);
    out += e;
    out += "trailer\n<< /Size 100 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const std::string file = dir.File("tampered.pdf");
    WriteFileBytes(file, BytesOf(out));
    return Report(file, static_cast<int64_t>(signedBytes.size()));
  };
  const TPDFUpdateReport content = update(5, Stream("BT /F1 24 Tf 72 700 Td (Changed) Tj ET"));
  ASSERT_EQ(content.Changes.size(), 1u) << Describe(content);
  EXPECT_EQ(content.Changes[0].Kind, K::ckOther);
  EXPECT_FALSE(content.Verdict.Allowed);
  const TPDFUpdateReport page = update(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R >>");
  EXPECT_FALSE(page.Verdict.Allowed) << Describe(page);
  EXPECT_NE(page.Changes.at(0).Detail.find("/MediaBox"), std::string::npos) << Describe(page);
}

TEST(PdfNoPages, AVisibleSignatureIsRefusedAnInvisibleOneIsMade) {
  Signer signer;
  for (Mode mode : {Mode::visible, Mode::invisible, Mode::certify}) {
    SCOPED_TRACE(ModeName(mode));
    ScratchDir dir;
    const std::string path = dir.File("empty.pdf");
    WriteFileBytes(path, BytesOf(EmptyPageTree()));
    const ByteArray before = ReadFileBytes(path);
    const std::string refused = signer.Sign(path, mode);
    if (mode == Mode::visible) {
      EXPECT_NE(refused.find("no pages"), std::string::npos) << refused;
      EXPECT_TRUE(ReadFileBytes(path) == before);
    } else {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(PageCount(path), 0);
      if (kPeersAvailable) {
        EXPECT_NE(QpdfCheck(path), 2);
      }
    }
  }
}

}  // namespace
}  // namespace zs::test
