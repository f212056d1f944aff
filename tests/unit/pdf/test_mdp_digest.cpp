// The MDP object digest on small hand-made documents, against values worked out here by the feeding rules with
// plain MD5 (or SHA-1) calls over the bytes each rule prescribes: independent of the digest's own walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDF.h"
#include "pdf/SBPDFCore.h"
#include "pdf/SBPDFMDPDigest.h"

namespace zs {
namespace {

// ---- the rules, by hand -------------------------------------------------------------------------------------
int g_alg = SB_ALGORITHM_DGST_MD5;
ByteArray H(const ByteArray& b) { return TElHashFunction::Hash(g_alg, b); }
ByteArray Cat(std::initializer_list<ByteArray> parts) {
  ByteArray out;
  for (const ByteArray& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
ByteArray Cat(const std::vector<ByteArray>& parts) {
  ByteArray out;
  for (const ByteArray& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
ByteArray U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
ByteArray Int(int32_t v) { return Cat({{0x01}, U32(uint32_t(v))}); }
ByteArray Real(int32_t rounded) { return Cat({{0x02}, U32(uint32_t(rounded))}); }
ByteArray Name(const std::string& n) { return Cat({{0x04}, U32(uint32_t(n.size())), BytesOf(n)}); }
ByteArray Str(const std::string& s) { return Cat({{0x05}, U32(uint32_t(s.size())), BytesOf(s)}); }
ByteArray Arr(const std::vector<ByteArray>& elems) {
  return H(Cat({{0x07}, U32(uint32_t(elems.size())), H(Cat(elems))}));
}
// Entries already in ascending key order.
ByteArray Dict(const std::vector<std::pair<std::string, ByteArray>>& entries) {
  std::vector<ByteArray> fed;
  for (const auto& [k, v] : entries) fed.push_back(Cat({Name(k), v}));
  return H(Cat({{0x06}, U32(uint32_t(entries.size())), H(Cat(fed))}));
}
ByteArray Cycle() { return H({0x06, 0xFF, 0xFF, 0xFF, 0xFF}); }
ByteArray Stream(const ByteArray& entryFeed, uint32_t count, const std::string& data) {
  return H(Cat({{0x08}, U32(count), H(entryFeed), U32(uint32_t(data.size())), BytesOf(data)}));
}
ByteArray E() { return H({}); }
ByteArray DocMDPName() { return H(BytesOf(std::string("\x04\x00\x00\x00\x06" "DocMDP", 11))); }
// The DocMDP outer hash for a document without /AA, /Legal, embedded files; `info` is the information digest.
ByteArray Outer(const ByteArray& info, const std::vector<ByteArray>& pagesAndAnnots) {
  return H(Cat({DocMDPName(), info, E(), Cat(pagesAndAnnots), E(), E(), E()}));
}
ByteArray Page(const ByteArray& media, const ByteArray& resources, const ByteArray& contents) {
  return H(Cat({media, media, resources, contents, {0x00}}));
}
const std::string kData = "0 0 m S\n";  // 8 bytes of page content
ByteArray MediaBox() { return Arr({Int(0), Int(0), Int(200), Real(100)}); }
ByteArray Contents() { return Stream(Cat({Name("Length"), Int(8)}), 1, kData); }
ByteArray ProcSetResources() { return Dict({{"ProcSet", Arr({Name("PDF")})}}); }

// ---- hand-made documents ---------------------------------------------------------------------------------------
std::string Document(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
  std::string pdf = "%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\r\n" + objects[i] + "\r\nendobj\r\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\r\n0 " + std::to_string(objects.size() + 1) + "\r\n0000000000 65535 f\r\n";
  for (const size_t o : offsets) {
    char e[24];
    std::snprintf(e, sizeof e, "%010zu 00000 n\r\n", o);
    pdf += e;
  }
  pdf += "trailer\r\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
         ">>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
  return pdf;
}
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kStreamObj = "<< /Length 8 >>\r\nstream\r\n0 0 m S\n\r\nendstream";
std::string PageObj(const std::string& extra) {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100.4] /Contents 4 0 R " + extra + ">>";
}

// The digest of a document opened from memory, as the handler computes it after the update is written.
struct Opened {
  TMemoryStream stream;
  TElPDFDocument doc;
  explicit Opened(const std::string& pdf) : stream(BytesOf(pdf)) { doc.Open(stream); }
  ~Opened() { doc.Close(false); }
};
ByteArray DocMDPOf(const std::string& pdf, bool hashAnnots = true, TSBPDFDigestMethod m = TSBPDFDigestMethod::dmMD5) {
  Opened o(pdf);
  TElPDFMDPDigest digest(o.doc.PDFFile(), m);
  return digest.DocMDP(hashAnnots);
}
ByteArray FieldMDPOf(const std::string& pdf, const std::string& field) {
  Opened o(pdf);
  TElPDFMDPDigest digest(o.doc.PDFFile(), TSBPDFDigestMethod::dmMD5);
  return digest.FieldMDP({BytesOf(field)});
}

TEST(MDPDigest, MinimalDocumentIsTheRuleByRuleValue) {
  const std::string a = Document({kCatalog, kPages, PageObj("/Resources << /ProcSet [/PDF] >> "), kStreamObj});
  EXPECT_EQ(DocMDPOf(a), Outer(E(), {Page(MediaBox(), ProcSetResources(), Contents())}));
  g_alg = SB_ALGORITHM_DGST_SHA1;
  EXPECT_EQ(DocMDPOf(a, true, TSBPDFDigestMethod::dmSHA1), Outer(E(), {Page(MediaBox(), ProcSetResources(), Contents())}));
  g_alg = SB_ALGORITHM_DGST_MD5;
  EXPECT_THROW(DocMDPOf(a, true, TSBPDFDigestMethod::dmUnknown), EElPDFError);
}

TEST(MDPDigest, PagesReleasedBetweenTheirDigestsGiveTheRuleByRuleValue) {
  // Three pages sharing one resources object and one content stream: the objects a page's digest parses are
  // released after it, so the shared ones are parsed (and digested) again for the next page, with the same value.
  // The second time, the pages are held parsed by the document and nothing is released: the same value again.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100.4] /Contents 4 0 R /Resources 6 0 R >>";
  const std::string pdf = Document({kCatalog, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>", page,
                                    kStreamObj, page, "<< /ProcSet [/PDF] >>", page});
  const ByteArray one = Page(MediaBox(), ProcSetResources(), Contents());
  const ByteArray expected = Outer(E(), {one, one, one});
  EXPECT_EQ(DocMDPOf(pdf), expected);
  Opened o(pdf);
  ASSERT_EQ(o.doc.PageCount(), 3);
  for (int i = 0; i < 3; ++i) ASSERT_NE(o.doc.PageInfo(i).PageObj(), nullptr);
  TElPDFMDPDigest digest(o.doc.PDFFile(), TSBPDFDigestMethod::dmMD5);
  EXPECT_EQ(digest.DocMDP(true), expected);
  for (int i = 0; i < 3; ++i) EXPECT_NE(o.doc.PageInfo(i).FPageObj, nullptr);
}

TEST(MDPDigest, ATreeOfNodesIsReleasedAsItIsWalkedWithTheSameValue) {
  // Two levels: the pages inherit their media box from the middle node, which the walk keeps parsed between its
  // pages; what the walk read is released again, the table holds only the catalog's chain afterwards, and the
  // pages, read again by number, give the same value a second time.
  const std::string page = "<< /Type /Page /Parent 3 0 R /Contents 4 0 R /Resources 6 0 R >>";
  const std::string pdf = Document({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 3 >>",
                                    "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 7 0 R 8 0 R] /Count 3 "
                                    "/MediaBox [0 0 200 100.4] >>",
                                    kStreamObj, page, "<< /ProcSet [/PDF] >>", page, page});
  const ByteArray one = Page(MediaBox(), ProcSetResources(), Contents());
  const ByteArray expected = Outer(E(), {one, one, one});
  Opened o(pdf);
  ASSERT_EQ(o.doc.PageCount(), 3);
  EXPECT_EQ(o.doc.PageInfo(2).FWidth, 200);
  const size_t held = o.doc.PDFFile().Root().Count();
  EXPECT_LE(held, 2u);  // the catalog and the tree's root: the pages are kept by number only
  TElPDFMDPDigest digest(o.doc.PDFFile(), TSBPDFDigestMethod::dmMD5);
  EXPECT_EQ(digest.DocMDP(true), expected);
  EXPECT_LE(o.doc.PDFFile().Root().Count(), held + 1);
  EXPECT_EQ(digest.DocMDP(true), expected);
  ASSERT_NE(o.doc.PageInfo(1).PageObj(), nullptr);
  EXPECT_EQ(PDFIntOr(o.doc.PageInfo(1).PageObj()->GetItemByName("Parent"), -1), -1);  // a reference, not a number
  EXPECT_TRUE(PDFAsDictionary(o.doc.PageInfo(1).PageObj()->GetItemByName("Parent")) != nullptr);
}

TEST(MDPDigest, KeyOrderAndLayoutDoNotMatterInheritedResourcesDo) {
  const std::string one = Document({kCatalog, kPages, PageObj("/Resources << /ProcSet [/PDF] /Font << >> >> "), kStreamObj});
  const std::string two = Document({kCatalog, kPages,
                                    "<</Contents 4 0 R/Resources<</Font<<>>/ProcSet[/PDF]>>/MediaBox[0 0 200 100.4]"
                                    "/Parent 2 0 R/Type/Page>>",
                                    kStreamObj});
  const ByteArray expected =
      Outer(E(), {Page(MediaBox(), Dict({{"Font", Dict({})}, {"ProcSet", Arr({Name("PDF")})}}), Contents())});
  EXPECT_EQ(DocMDPOf(one), expected);
  EXPECT_EQ(DocMDPOf(two), expected);
  // The same resources inherited from the /Pages node: zero bytes in their place.
  const std::string inherited = Document({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /ProcSet [/PDF] >> >>",
                                          PageObj(""), kStreamObj});
  EXPECT_EQ(DocMDPOf(inherited), Outer(E(), {Page(MediaBox(), ByteArray(16, 0), Contents())}));
  // No resources anywhere: the marker 00.
  const std::string none = Document({kCatalog, kPages, PageObj(""), kStreamObj});
  EXPECT_EQ(DocMDPOf(none), Outer(E(), {Page(MediaBox(), {0x00}, Contents())}));
}

TEST(MDPDigest, ADictionaryThatContainsItselfFeedsTheCycleMarker) {
  const std::string pdf =
      Document({kCatalog, kPages, PageObj("/Resources 5 0 R "), kStreamObj, "<< /ProcSet [/PDF] /Me 5 0 R >>"});
  const ByteArray resources = Dict({{"Me", Cycle()}, {"ProcSet", Arr({Name("PDF")})}});
  EXPECT_EQ(DocMDPOf(pdf), Outer(E(), {Page(MediaBox(), resources, Contents())}));
}

TEST(MDPDigest, CommentsCountUnlessP3AndFieldFlagsAreMasked) {
  const std::string plain = Document({kCatalog, kPages, PageObj("/Resources << /ProcSet [/PDF] >> "), kStreamObj});
  const std::string commented =
      Document({kCatalog, kPages, PageObj("/Resources << /ProcSet [/PDF] >> /Annots [5 0 R] "), kStreamObj,
                "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) /F 4 >>"});
  const ByteArray page = Page(MediaBox(), ProcSetResources(), Contents());
  EXPECT_EQ(DocMDPOf(commented, true), Outer(E(), {page, H(Int(4))}));
  EXPECT_EQ(DocMDPOf(commented, false), DocMDPOf(plain));

  auto withWidget = [&](const std::string& flags) {
    return Document({kCatalog, kPages, PageObj("/Resources << /ProcSet [/PDF] >> /Annots [5 0 R] "), kStreamObj,
                     "<< /FT /Tx /T (Name) " + flags + " /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>"});
  };
  const ByteArray field = H(Cat({Str("Name"), Name("Tx"), {0x00}, Int(0), Int(4)}));
  EXPECT_EQ(DocMDPOf(withWidget("/Ff 1 /F 132")), Outer(E(), {page, field}));
  EXPECT_EQ(DocMDPOf(withWidget("/F 4")), Outer(E(), {page, field}));
  EXPECT_NE(DocMDPOf(withWidget("/Ff 2 /F 4")), Outer(E(), {page, field}));
}

TEST(MDPDigest, TitleIsComparedWithoutWhitespace) {
  const std::vector<std::string> objects = {kCatalog, kPages, PageObj(""), kStreamObj};
  auto withInfo = [&](const std::string& info) {
    std::vector<std::string> o = objects;
    o.push_back(info);
    return Document(o, "/Info 5 0 R ");
  };
  const ByteArray page = Page(MediaBox(), {0x00}, Contents());
  EXPECT_EQ(DocMDPOf(withInfo("<< /Title (A B\\tC\\r\\n) /Author () >>")), Outer(H(Str("ABC")), {page}));
  EXPECT_EQ(DocMDPOf(withInfo("<< /Title (ABC) >>")), Outer(H(Str("ABC")), {page}));
  EXPECT_EQ(DocMDPOf(withInfo("<< /Producer (x) >>")), Outer(E(), {page}));
  try {
    DocMDPOf(withInfo("[1 2]"));
    FAIL() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Invalid document (Bad information dictionary)");
  }
}

TEST(MDPDigest, APageTreeThatLeadsBackIsRefused) {
  const std::string loop = Document({kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", PageObj(""), kStreamObj});
  EXPECT_THROW(DocMDPOf(loop), EElPDFError);
  const std::string dangling = Document({kCatalog, "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>", PageObj(""), kStreamObj});
  EXPECT_THROW(DocMDPOf(dangling), EElPDFError);
  // A page whose /Contents refers to the page itself is digested once, with the marker at the inner occurrence.
  const std::string self = Document({kCatalog, kPages,
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100.4] /Contents 3 0 R >>"});
  EXPECT_EQ(DocMDPOf(self), Outer(E(), {Page(MediaBox(), {0x00}, Cycle())}));
}

TEST(MDPDigest, FieldMDPDigestsTheNamedTopLevelFields) {
  const std::string pdf = Document(
      {"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>", kPages, PageObj(""), kStreamObj,
       "<< /Fields [6 0 R] /SigFlags 3 >>",
       "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /F 132 /P 3 0 R /Rect [0 0 0 0] /Lock 7 0 R >>",
       "<< /Type /SigFieldLock /Action /Include /Fields [(Signature1)] >>"});
  const ByteArray lock = Dict({{"Action", Name("Include")},
                               {"Fields", Arr({Str("Signature1")})},
                               {"Type", Name("SigFieldLock")}});
  const ByteArray field = H(Cat({Str("Signature1"), Name("Sig"), {0x00}, Int(0), Int(4), lock}));
  EXPECT_EQ(FieldMDPOf(pdf, "Signature1"), H(Cat({field, E()})));
  EXPECT_EQ(FieldMDPOf(pdf, "Other"), H(E()));
  // An AcroForm inside the catalog (no reference): nothing is computed.
  const std::string direct = Document({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>", kPages,
                                       PageObj(""), kStreamObj});
  EXPECT_TRUE(FieldMDPOf(direct, "Signature1").empty());
}

}  // namespace
}  // namespace zs
