// ZSigner_SignPDF through the C interface: invisible, visible and certification signatures checked by the peers
// (pdfsig with the test CA trusted, mutool, qpdf, openssl cms and ts; tests/scripts/pdf_check.py), documents signed
// twice or signed before by pdfsig, several file structures, Czech texts, a time stamp from the local TSA, and the
// failure table with what is left on disk after each failure. Under Wine the outputs are kept and checked natively
// afterwards (tests/scripts/verify_outputs.sh reads the .check file beside each one).
#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>
#include <vector>

#include "exports/SigningFixture.h"

namespace zs::test {
namespace {

#if !defined(_WIN32)
std::string ScriptDir() {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of("/\\")) + "/../scripts";
}
#endif

// A literal or hexadecimal string value of the first `key` in `pdf` after `from`, decoded.
std::string StringValue(const std::string& pdf, const std::string& key, size_t from = 0) {
  size_t at = pdf.find(key + " ", from);
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 1;
  std::string out;
  if (pdf[at] == '<') {
    for (size_t i = at + 1; i + 1 < pdf.size() && pdf[i] != '>'; i += 2)
      out += static_cast<char>(std::stoi(pdf.substr(i, 2), nullptr, 16));
    return out;
  }
  int depth = 0;
  for (size_t i = at; i < pdf.size(); ++i) {
    const char c = pdf[i];
    if (c == '\\') {
      const char n = pdf[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n == 'b' ? '\b' : n == 'f' ? '\f' : n;
      continue;
    }
    if (c == '(' && depth++ == 0) continue;
    if (c == ')' && --depth == 0) break;
    out += c;
  }
  return out;
}

std::string Utf16BE(const std::string& hex) {
  std::string out = "\xFE\xFF";
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class SignPDF : public SigningTest {
 protected:
  TSignProcParams PdfParams(const fs::path& doc, const fs::path& out) const {
    TSignProcParams p = Params(doc, "pdf-signer.pfx");
    Put(p.SaveToName, out.string());
    Put(p.CertificateSettings.CertFilePassword, ReadAll(Fixture("pdf-pass.txt")));
    return p;
  }
  static TPDFSignatureParams Kind(TZS_PDFSignatureType type, const std::string& author = "",
                                  const std::string& reason = "") {
    TPDFSignatureParams s;
    std::memset(&s, 0, sizeof s);
    s.SignatureType = type;
    Put(s.Author, author);
    Put(s.Reason, reason);
    return s;
  }
  // Signs `in` into `out` and expects success.
  void Sign(const fs::path& in, const fs::path& out, TZS_PDFSignatureType type, const std::string& author = "",
            const std::string& reason = "", TSignProcParams* custom = nullptr) {
    TResultInfo r{};
    const TSignProcParams p = custom ? *custom : PdfParams(in, out);
    ASSERT_EQ(ZSigner_SignPDF(p, Kind(type, author, reason), &r), 1) << Text(r);
    EXPECT_EQ(r.ResultID, 10000);
    EXPECT_EQ(WorkingFiles(), 0);
  }
  // This process's working files left in the test folder ("NAME.p<pid>.<tag>.zs-tmp").
  int WorkingFiles() const {
    const std::string mark = ".p" + std::to_string(::getpid()) + ".";
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.find(mark) != std::string::npos && name.size() > 7 && name.compare(name.size() - 7, 7, ".zs-tmp") == 0) ++n;
    }
    return n;
  }
  // The peers' verdict on `pdf` with `count` signatures (natively now; under Wine later, from the .check file).
  void ExpectVerified(const fs::path& pdf, int count, bool tsa = false, bool stamp = false,
                      const std::string& tsaOption = "--tsa") {
    WriteAll(pdf.string() + ".check",
             std::to_string(count) + (tsa ? " " + tsaOption : "") + (stamp ? " stamp" : "") + "\n");
#if !defined(_WIN32)
    const std::string check = "/usr/bin/python3 '" + ScriptDir() + "/pdf_check.py' ";
    std::string cmd = check + "verify '" + pdf.string() + "' '" + Fixtures() + "' " + std::to_string(count) +
                      (tsa ? " " + tsaOption : "");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (stamp) {
      cmd = check + "stamp '" + pdf.string() + "' '" + Fixture("pdf-signer.cn") + "' '" + pdf.string() + ".stamp.png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
      if (const char* keep = std::getenv("ZS_KEEP_STAMP")) fs::copy_file(pdf.string() + ".stamp.png", keep,
                                                                        fs::copy_options::overwrite_existing);
    }
#endif
  }
};

// The signature dictionary's text: from the /SubFilter of the newest signature on.
size_t NewestSignature(const std::string& pdf) { return pdf.rfind("/SubFilter /adbe.pkcs7.detached"); }

TEST_F(SignPDF, TheThreeKindsVerify) {
  const std::string original = ReadAll(Fixture("pdf-sample.pdf"));
  struct Case {
    TZS_PDFSignatureType type;
    const char* name;
  } cases[] = {{ZS_stDocument_Invisible, "invisible"}, {ZS_stDocument_Visible, "visible"}, {ZS_stMDP, "certified"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = Copy("pdf-sample.pdf", std::string("in-") + c.name + ".pdf");
    const fs::path out = dir_ / (std::string(c.name) + ".pdf");
    Sign(in, out, c.type);
    EXPECT_EQ(ReadAll(in), original) << "the input was changed";
    const std::string signedPdf = ReadAll(out);
    ASSERT_GT(signedPdf.size(), original.size());
    ASSERT_NE(NewestSignature(signedPdf), std::string::npos);
    EXPECT_EQ(StringValue(signedPdf, "/Name", NewestSignature(signedPdf)), "Not specified");
    EXPECT_EQ(signedPdf.find("/Reason"), std::string::npos);
    EXPECT_NE(signedPdf.find("/Filter /Adobe.PPKMS"), std::string::npos);
    EXPECT_NE(signedPdf.find("/SubFilter /adbe.pkcs7.detached"), std::string::npos);
    if (c.type == ZS_stMDP) {
      EXPECT_NE(signedPdf.find("/DocMDP"), std::string::npos);
      EXPECT_NE(signedPdf.find("/Perms"), std::string::npos);
    }
    if (c.type == ZS_stDocument_Invisible) {
      EXPECT_TRUE(std::regex_search(signedPdf, std::regex(R"(/Rect\s*\[\s*0\s+0\s+0\s+0\s*\])")));
    }
    ExpectVerified(out, 1, false, c.type == ZS_stDocument_Visible);
  }
}

TEST_F(SignPDF, SignedTwiceAndAfterPdfsigEverySignatureStaysValid) {
  const fs::path in = Copy("pdf-sample.pdf", "in.pdf");
  Sign(in, dir_ / "once.pdf", ZS_stDocument_Visible);
  Sign(dir_ / "once.pdf", dir_ / "twice.pdf", ZS_stDocument_Invisible);
  ExpectVerified(dir_ / "twice.pdf", 2);
  // A signed document is only ever appended to.
  const std::string once = ReadAll(dir_ / "once.pdf");
  EXPECT_EQ(ReadAll(dir_ / "twice.pdf").compare(0, once.size(), once), 0) << "not an incremental update";
  const fs::path pre = Copy("pdf-presigned.pdf", "presigned.pdf");
  Sign(pre, dir_ / "after-pdfsig.pdf", ZS_stDocument_Visible);
  ExpectVerified(dir_ / "after-pdfsig.pdf", 2);
  const std::string presigned = ReadAll(pre);
  EXPECT_EQ(ReadAll(dir_ / "after-pdfsig.pdf").compare(0, presigned.size(), presigned), 0);
  // Only the first signature of a document may be a certification.
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(pre, dir_ / "mdp.pdf"), Kind(ZS_stMDP), &r), 0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find("There is only one MDP signature allowed (it should be a first signature over a document)"),
            std::string::npos)
      << Text(r);
  EXPECT_FALSE(fs::exists(dir_ / "mdp.pdf"));
}

TEST_F(SignPDF, ACertificationThatAllowsNoChangesRefusesEveryNewSignature) {
  // The certification of this road allows no changes (/P 1): a later approval, visible or invisible, would make it
  // invalid, so both are refused and nothing is written.
  const fs::path in = Copy("pdf-sample.pdf", "in.pdf");
  Sign(in, dir_ / "certified.pdf", ZS_stMDP);
  const std::string certified = ReadAll(dir_ / "certified.pdf");
  EXPECT_TRUE(std::regex_search(certified, std::regex(R"(/P 1\b)")));
  for (const TZS_PDFSignatureType kind : {ZS_stDocument_Visible, ZS_stDocument_Invisible}) {
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignPDF(PdfParams(dir_ / "certified.pdf", dir_ / "approved.pdf"), Kind(kind), &r), 0);
    EXPECT_EQ(r.ResultID, 11008);
    EXPECT_NE(Text(r).find("The document's certification allows no changes"), std::string::npos) << Text(r);
    EXPECT_FALSE(fs::exists(dir_ / "approved.pdf"));
    EXPECT_EQ(WorkingFiles(), 0);
  }
  EXPECT_EQ(ReadAll(dir_ / "certified.pdf"), certified);
}

TEST_F(SignPDF, FileStructures) {
  // (fixture, appended to: the input is a prefix of the output; otherwise the damaged file is rewritten first)
  const std::pair<const char*, bool> cases[] = {
      {"pdf/plain.pdf", true},           {"pdf/xref-stream.pdf", true},    {"pdf/hybrid.pdf", true},
      {"pdf/updated.pdf", true},         {"pdf-xrefstream.pdf", true},     {"pdf/qpdf-linearized.pdf", false},
      {"pdf/space-lf.pdf", false},       {"pdf/no-binary.pdf", false},
      {"pdf/prev-loop.pdf", false},      {"pdf/gs.pdf", false}};
  for (const auto& [name, appended] : cases) {
    SCOPED_TRACE(name);
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '-');
    const fs::path in = Copy(name, "in-" + flat);
    const fs::path out = dir_ / ("signed-" + flat);
    Sign(in, out, ZS_stDocument_Visible);
    const std::string original = ReadAll(in), signedPdf = ReadAll(out);
    if (appended) {
      EXPECT_EQ(signedPdf.compare(0, original.size(), original), 0) << "not an incremental update";
    }
    ExpectVerified(out, 1);
  }
}

TEST_F(SignPDF, CzechAuthorAndReasonBecomeUtf16TextStrings) {
  const fs::path in = Copy("pdf-sample.pdf", "in.pdf");
  const fs::path out = dir_ / "czech.pdf";
  // Windows-1250 bytes, as a Czech host passes them.
  Sign(in, out, ZS_stDocument_Invisible, "Ing. Lud\xEC""k \x8A\x9D\xE1""va, \xFA\xF8""edn\xED"" m\xEC\xF8""i\xE8",
       "Ov\xEC\xF8""en\xED"" geometrick\xE9""ho pl\xE1""nu \xE8"". 123/2026 (\x9D""uk, \xEF""ol\xED""k, \xF2""ouma, "
       "k\xF9\xF2"", \x9E\xFD\xE9"")");
  const std::string pdf = ReadAll(out);
  EXPECT_EQ(StringValue(pdf, "/Name", NewestSignature(pdf)),
            Utf16BE("0049006E0067002E0020004C00750064011B006B00200160016500E100760061002C002000FA015900650064006E00ED0020"
                    "006D011B01590069010D"));
  EXPECT_EQ(StringValue(pdf, "/Reason", NewestSignature(pdf)),
            Utf16BE("004F0076011B01590065006E00ED002000670065006F006D00650074007200690063006B00E90068006F00200070006C00E1"
                    "006E00750020010D002E0020003100320033002F00320030003200360020002801650075006B002C0020010F006F006C00ED"
                    "006B002C00200148006F0075006D0061002C0020006B016F0148002C0020017E00FD00E90029"));
  ExpectVerified(out, 1);
}

TEST_F(SignPDF, TimeStampFromTheLocalTsa) {
  const int port = TsaPort();
  if (port == 0) GTEST_SKIP() << "the test TSA is not running (ZS_SERVERS)";
  const fs::path in = Copy("pdf-sample.pdf", "in.pdf");
  const fs::path out = dir_ / "stamped.pdf";
  TSignProcParams p = PdfParams(in, out);
  p.DoTimestamp = 1;
  Put(p.TSPSettings.TSP_URL, "https://127.0.0.1:" + std::to_string(port) + "/ok");
  p.TSPSettings.TSP_HashAlgorithm = ZS_SB_ALGORITHM_DGST_SHA256;
  Sign(in, out, ZS_stDocument_Visible, "", "", &p);
  ExpectVerified(out, 1, true);
  // A token that carries its authority's chain of three 4096-bit certificates still fits the window.
  Put(p.TSPSettings.TSP_URL, "https://127.0.0.1:" + std::to_string(port) + "/chain4096");
  Put(p.SaveToName, (dir_ / "stamped4096.pdf").string());
  Sign(in, dir_ / "stamped4096.pdf", ZS_stDocument_Invisible, "", "", &p);
  ExpectVerified(dir_ / "stamped4096.pdf", 1, true, false, "--tsa4096");
  // An unreachable time-stamp server still gives a signed file, without a token.
  Put(p.TSPSettings.TSP_URL, "https://127.0.0.1:" + std::to_string(port) + "/500");
  Put(p.SaveToName, (dir_ / "unstamped.pdf").string());
  Sign(in, dir_ / "unstamped.pdf", ZS_stDocument_Invisible, "", "", &p);
  ExpectVerified(dir_ / "unstamped.pdf", 1);
}

TEST_F(SignPDF, VisibleAndCertificationWithAStoreCertificate) {
  const std::string signer = FixtureStoreSigner();
  if (signer.empty()) GTEST_SKIP() << "the user's store holds no fixture certificates";
  for (const auto type : {ZS_stDocument_Visible, ZS_stMDP}) {
    const fs::path in = Copy("pdf-sample.pdf", "in-" + std::to_string(type) + ".pdf");
    const fs::path out = dir_ / ("store-" + std::to_string(type) + ".pdf");
    TSignProcParams p = PdfParams(in, out);
    p.CertificateSettings.CertSource = ZS_ssSystem;
    Put(p.CertificateSettings.SystemCertificate, signer);
    Sign(in, out, type, "Store", "", &p);
    ExpectVerified(out, 1);
  }
}

TEST_F(SignPDF, SigningInPlaceReplacesTheInputOnlyWhenComplete) {
  const fs::path doc = Copy("pdf-sample.pdf", "doc.pdf");
  const std::string original = ReadAll(doc);
  TResultInfo r{};
  // A failure (an unknown kind) leaves the input byte for byte as it was.
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(doc, doc), Kind(3), &r), 0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find("Converting - Invalid TZS_PDFSignatureType"), std::string::npos) << Text(r);
  EXPECT_EQ(ReadAll(doc), original);
  EXPECT_EQ(WorkingFiles(), 0);
  Sign(doc, doc, ZS_stDocument_Visible);
  EXPECT_NE(ReadAll(doc), original);
  ExpectVerified(doc, 1);
}

TEST_F(SignPDF, FailuresLeaveNoOutputAndNeverTouchAnOldFile) {
  const fs::path in = Copy("pdf-sample.pdf", "in.pdf");
  TResultInfo r{};

  // An unknown kind: 11008 naming the input, no output.
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(in, dir_ / "kind.pdf"), Kind(7), &r), 0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find(in.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "kind.pdf"));

  // Not a PDF: 11002 naming the output, nothing left.
  const fs::path junk = dir_ / "junk.pdf";
  WriteAll(junk, "this is not a PDF document at all\n");
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(junk, dir_ / "junk-out.pdf"), Kind(ZS_stDocument_Invisible), &r), 0);
  EXPECT_EQ(r.ResultID, 11002);
  EXPECT_NE(Text(r).find((dir_ / "junk-out.pdf").string()), std::string::npos) << Text(r);
  EXPECT_FALSE(fs::exists(dir_ / "junk-out.pdf"));
  EXPECT_EQ(WorkingFiles(), 0);

  // A certificate that cannot be used: the failure of a later stage also leaves no output behind.
  TSignProcParams p = PdfParams(in, dir_ / "badpass.pdf");
  Put(p.CertificateSettings.CertFilePassword, "wrong");
  EXPECT_EQ(ZSigner_SignPDF(p, Kind(ZS_stDocument_Visible), &r), 0);
  EXPECT_EQ(r.ResultID, 11002);
  EXPECT_FALSE(fs::exists(dir_ / "badpass.pdf"));
  EXPECT_EQ(WorkingFiles(), 0);

  // Missing input and missing output folder: the base's checks, before anything is copied.
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(dir_ / "none.pdf", dir_ / "x.pdf"), Kind(0), &r), 0);
  EXPECT_EQ(r.ResultID, 11001);
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(in, dir_ / "no" / "x.pdf"), Kind(0), &r), 0);
  EXPECT_EQ(r.ResultID, 11006);
}

TEST_F(SignPDF, WorkingFilesAreTheRunsOwn) {
  const fs::path in = Copy("pdf-sample.pdf", "in.pdf");
  const fs::path out = dir_ / "out.pdf";
  // What lies beside the output under a working name (the old fixed one, another run's) is never opened,
  // followed or removed: a file, a folder, and a link to a file elsewhere.
  WriteAll(dir_ / "out.pdf.zs-tmp", "someone's file");
  fs::create_directories(dir_ / "out.pdf.p1.0000000a.zs-tmp");
  const fs::path victim = dir_ / "victim.txt";
  WriteAll(victim, "not to be written");
#if !defined(_WIN32)
  fs::create_symlink(victim, dir_ / "out.pdf.p1.0000000b.zs-tmp");
#endif
  Sign(in, out, ZS_stDocument_Invisible);
  ExpectVerified(out, 1);
  EXPECT_EQ(ReadAll(dir_ / "out.pdf.zs-tmp"), "someone's file");
  EXPECT_TRUE(fs::is_directory(dir_ / "out.pdf.p1.0000000a.zs-tmp"));
  EXPECT_EQ(ReadAll(victim), "not to be written");
  // A failed run removes its own working file and nothing else.
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(in, out), Kind(9), &r), 0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_EQ(ReadAll(dir_ / "out.pdf.zs-tmp"), "someone's file");
  EXPECT_EQ(ReadAll(victim), "not to be written");
  EXPECT_EQ(WorkingFiles(), 0);
}

TEST_F(SignPDF, TwoRunsOnOneOutput) {
  // Two runs at once with the same output: each signs in a working file of its own, and the output is one of the
  // two complete signed files, never a mix of both.
  const fs::path in = Copy("pdf/plain.pdf", "in.pdf");  // a regular table: signed as an update
  const fs::path out = dir_ / "out.pdf";
  const std::string original = ReadAll(in);
  for (int round = 0; round < 3; ++round) {
    TResultInfo r1{}, r2{};
    int ok1 = 0, ok2 = 0;
    std::thread a([&] { ok1 = ZSigner_SignPDF(PdfParams(in, out), Kind(ZS_stDocument_Invisible), &r1); });
    std::thread b([&] { ok2 = ZSigner_SignPDF(PdfParams(in, out), Kind(ZS_stDocument_Visible), &r2); });
    a.join();
    b.join();
    EXPECT_EQ(ok1, 1) << Text(r1);
    EXPECT_EQ(ok2, 1) << Text(r2);
    const std::string signedPdf = ReadAll(out);
    EXPECT_EQ(signedPdf.compare(0, original.size(), original), 0);
    size_t updates = 0;
    for (size_t at = signedPdf.find("startxref", original.size()); at != std::string::npos;
         at = signedPdf.find("startxref", at + 1))
      ++updates;
    EXPECT_EQ(updates, 1u) << "round " << round;
    EXPECT_EQ(WorkingFiles(), 0);
  }
  ExpectVerified(out, 1);
}

// Damaged documents are signed with every page they have, or not at all; a stamp needs room on its page.
TEST_F(SignPDF, DamagedDocumentsKeepTheirPagesAndAStampNeedsItsPage) {
  // A fuzzed table entry hid the page: the rewrite keeps it and the update numbers its objects above it.
  for (const auto kind : {ZS_stDocument_Visible, ZS_stDocument_Invisible}) {
    const fs::path in = Copy("pdf/xref-fuzzed-entry.pdf", "fuzzed.pdf"), out = dir_ / "fuzzed-signed.pdf";
    Sign(in, out, kind);
    ExpectVerified(out, 1);
#if !defined(_WIN32)
    const std::string pages = "test \"$(qpdf --show-npages '" + out.string() + "' 2>/dev/null)\" = 1";
    EXPECT_EQ(std::system(pages.c_str()), 0) << pages;
#endif
  }
  // A page named with a generation its object lacks is found only by the scan; the rewrite would lose it, and
  // the read-back of the written file sees that: 11002, nothing written.
  TResultInfo r{};
  const fs::path lost = Copy("pdf/generation-mismatch.pdf", "lost.pdf");
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(lost, dir_ / "lost-signed.pdf"), Kind(ZS_stDocument_Visible), &r), 0);
  EXPECT_EQ(r.ResultID, 11002) << Text(r);
  EXPECT_FALSE(fs::exists(dir_ / "lost-signed.pdf"));
  // A page too small for the stamp: a visible signature is refused, an invisible one made.
  const fs::path tiny = Copy("pdf/tiny-page.pdf", "tiny.pdf");
  EXPECT_EQ(ZSigner_SignPDF(PdfParams(tiny, dir_ / "tiny-visible.pdf"), Kind(ZS_stDocument_Visible), &r), 0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find("rectangle would be empty or lie off the page"), std::string::npos) << Text(r);
  EXPECT_FALSE(fs::exists(dir_ / "tiny-visible.pdf"));
  Sign(tiny, dir_ / "tiny-invisible.pdf", ZS_stDocument_Invisible);
  // A page height that does not fit 32 bits: the default box, and the stamp where it would be on that page.
  Sign(Copy("pdf/box-wrap.pdf", "wrap.pdf"), dir_ / "wrap-signed.pdf", ZS_stDocument_Visible);
  EXPECT_NE(ReadAll(dir_ / "wrap-signed.pdf").find("/Rect [487 677 557 747]"), std::string::npos);
}

}  // namespace
}  // namespace zs::test
