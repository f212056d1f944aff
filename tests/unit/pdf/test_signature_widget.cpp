// The signature widget: flags, rectangle rules, the exact default stamp streams, and the font encoding that
// carries the Czech characters of a signer's name.
#include <gtest/gtest.h>

#include <string>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "common/DateTime.h"
#include "common/ElErrors.h"
#include "pdf/SBPDFFontMetrics.h"
#include "pdf/SBPDFSignatureWidget.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

TEST(SignatureWidget, FlagsAndRectangles) {
  TElPDFSignatureWidgetProps p;
  EXPECT_EQ(WidgetAnnotationFlags(p), 132);
  p.ReadOnly = true;
  p.LockedContents = true;
  EXPECT_EQ(WidgetAnnotationFlags(p), 132 + 64 + 512);

  struct Case {
    const char* what;
    TElPDFPageGeometry page;
    bool invisible;
    std::array<double, 4> rect;
  } cases[] = {
      {"A4", {595, 842}, false, {470, 727, 540, 797}},
      {"narrow page clamps at 0", {100, 842}, false, {0, 727, 45, 797}},
      {"crop box rounded", {595, 842, 300.6, 400.4, false}, false, {176, 285, 246, 355}},
      {"invisible", {595, 842}, true, {0, 0, 0, 0}},
  };
  const TElPDFSignatureWidgetProps defaults;
  for (const Case& c : cases) EXPECT_EQ(WidgetRect(defaults, c.page, c.invisible), c.rect) << c.what;

  TElPDFSignatureWidgetProps placed;
  placed.AutoPos = false;
  placed.AutoSize = false;
  placed.OffsetX = 10;
  placed.OffsetY = 20;
  placed.Width = 100;
  placed.Height = 50;
  EXPECT_EQ(WidgetRect(placed, {595, 842}, false), (std::array<double, 4>{10, 20, 110, 70}));
  placed.SetRotate(-90);
  EXPECT_EQ(placed.Rotate(), 270);
  EXPECT_EQ(WidgetRect(placed, {595, 842}, false), (std::array<double, 4>{10, 20, 60, 120}));
  try {
    placed.SetRotate(45);
    FAIL();
  } catch (const EElPDFError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "The number of degrees must be a multiple of 90.");
  }
}

TEST(SignatureWidget, ARectangleMustBeOnThePageAndNotEmpty) {
  struct Case {
    const char* what;
    TElPDFPageGeometry page;
    std::array<double, 4> rect;
    bool onPage;
  } cases[] = {
      {"A4 stamp", {595, 842}, {470, 727, 540, 797}, true},
      {"corners in any order", {595, 842}, {540, 797, 470, 727}, true},
      {"zero height", {595, 842}, {470, 0, 540, 0}, false},
      {"narrow page: clamped to a line", {40, 842}, {0, 727, 0, 797}, false},
      {"right of the page", {595, 842}, {600, 10, 700, 80}, false},
      {"above the crop box", {595, 842, 300, 400, false}, {10, 500, 80, 570}, false},
      {"no page", {0, 0}, {0, 0, 70, 70}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WidgetRectOnPage(c.rect, c.page), c.onPage) << c.what;
}

const char kDefaultLayer[] =
    "q\r\n1.00 0 0 1.00 1 1 cm\r\n"
    "q\r\n1.5 1 66.001 66.001 re\r\nW* n\r\nq\r\n0.6666718 0 0 0.6666718 1.4997559 0.3330841 cm\r\n"
    "0.83 0.9 0.9 rg\r\n0 i\r\n48.0 1.0 m\r\n96.0 48.0 l\r\n48.0 96.0 l\r\n1.0 48.0 l\r\n48.0 1.0 l\r\n"
    "55.0 16.0 m\r\n87.0 48.0 l\r\n55.0 80.0 l\r\n24.0 48.0 l\r\n55.0 16.0 l\r\nh\r\nf*\r\n55.0 26.0 m\r\n"
    "77.0 48.0 l\r\n55.0 70.0 l\r\n47.0 62.0 l\r\n61.5 48.0 l\r\n47.0 34.0 l\r\n55.0 26.0 l\r\nh\r\nf\r\nQ\r\nQ\r\n"
    "\r\nQ\r\n"
    "q\r\n1.00 0 0 1.00 1 1 cm\r\n1 1 66.00 66.00 re\r\nW* n\r\nq\r\n1 0 0 1 1 1 cm\r\n0 0 66.00 66.00 re\r\n"
    "W n\r\n1 0 0 1 -1 -1 cm\r\n0 g\r\n1 i\r\n"
    "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 8.77 0 0 8.77 1.00 60.00 Tm\r\n(Petr \\(Novak)Tj\r\nET\r\nQ\r\n"
    "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 4.89 0 0 4.89 21.10 54.01 Tm\r\n(2026.12.21 09:05:07)Tj\r\nET\r\nQ\r\n"
    "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 7.00 0 0 7.00 1.00 43.00 Tm\r\n(Signer:)Tj\r\nET\r\nQ\r\n"
    "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 5.00 0 0 5.00 5.00 41.00 Tm\r\n0 -1.2 TD\r\n"
    "(CN=Petr \\(Novak)Tj\r\nT*\r\n(C=CZ)Tj\r\nET\r\nQ\r\n"
    "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 7.00 0 0 7.00 1.00 8.00 Tm\r\n(Public key:)Tj\r\nET\r\nQ\r\n"
    "q\r\nBT\r\n/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 5.00 0 0 5.00 5.00 1.00 Tm\r\n(RSA/2048 bits)Tj\r\nET\r\nQ\r\n"
    "Q\r\nQ\r\n\r\n";

TEST(SignatureWidget, DefaultStampStreamsAreExact) {
  const TElPDFSignatureWidgetProps p;
  const TElPDFSignerTexts texts{u"Petr (Novak", u"CN=Petr (Novak\r\nC=CZ", u"RSA/2048 bits"};
  const TElPDFAppearanceLayout L = BuildAppearanceLayout(p, texts, EncodeDateTime(2026, 12, 21, 9, 5, 7));
  EXPECT_EQ(L.size.w, 70);
  EXPECT_EQ(L.size.h, 70);
  EXPECT_EQ(L.topContent, "q 1 0 0 1 0 0 cm /FRM Do Q\r\n");
  EXPECT_EQ(L.frmContent, "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n\r\n");
  EXPECT_EQ(L.n0Content, "% DSBlank\r\n\r\n");
  EXPECT_EQ(L.n3Content, "% DSUnknown\r\n\r\n");
  EXPECT_EQ(L.n2Content, kDefaultLayer);
  EXPECT_EQ(L.n2BBox, (std::array<double, 4>{1, 1, 69, 69}));
  EXPECT_EQ(L.n2Matrix, (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(L.font.HasEncoding());  // ASCII only: the plain standard font

  TElPDFSignatureWidgetProps turned;
  turned.AutoSize = false;
  turned.Width = 100;
  turned.Height = 40;
  turned.SetRotate(90);
  const TElPDFAppearanceLayout R = BuildAppearanceLayout(turned, texts, 0);
  EXPECT_EQ(R.size.w, 40);
  EXPECT_EQ(R.size.h, 100);
  EXPECT_EQ(R.n2Matrix, (std::array<double, 6>{0, -1, 1, 0, 0, 100}));
  EXPECT_EQ(R.n2BBox, (std::array<double, 4>{1, 1, 99, 39}));

  TElPDFSignatureWidgetProps status;
  status.ShowVisualStatus = true;
  EXPECT_EQ(BuildAppearanceLayout(status, texts, 0).frmContent,
            "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 0.25 0 0 0.25 0 0 cm /n1 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n"
            "q 0.25 0 0 0.25 0 0 cm /n3 Do Q\r\n\r\n");
}

TEST(SignatureWidget, CzechTextGetsCodesFrom128WithUniNamesAndWidths) {
  const TElPDFSignatureWidgetProps p;
  const TElPDFSignerTexts texts{u"Kůň", u"CN=Kůň\r\nO=Žďár", u"RSA/2048 bits"};
  const TElPDFAppearanceLayout L = BuildAppearanceLayout(p, texts, EncodeDateTime(2026, 1, 2, 3, 4, 5));
  ASSERT_TRUE(L.font.HasEncoding());
  EXPECT_EQ(L.font.collected, (std::vector<char16_t>{u'ů', u'ň', u'Ž', u'ď', u'á'}));
  // The standard fonts' own glyph names, which readers without an embedded font program find.
  EXPECT_EQ(L.font.DifferenceNames(), (std::vector<std::string>{"uring", "ncaron", "Zcaron", "dcaron", "aacute"}));
  EXPECT_EQ(L.font.firstChar, 32);
  EXPECT_EQ(L.font.lastChar, 127 + 5);
  ASSERT_EQ(L.font.widths.size(), size_t(L.font.lastChar - L.font.firstChar + 1));
  // Helvetica: space 278, 'K' 667, u-ring 556, n-caron 556, Z-caron 611, d-caron 643 (URW), a-acute 556.
  EXPECT_EQ(L.font.widths[0], 278);
  EXPECT_EQ(L.font.widths['K' - 32], 667);
  EXPECT_EQ(L.font.widths[128 - 32], 556);
  EXPECT_EQ(L.font.widths[130 - 32], 611);
  EXPECT_NE(L.n2Content.find("(K\x80\x81)Tj"), std::string::npos);
  EXPECT_NE(L.n2Content.find("(O=\x82\x83\x84r)Tj"), std::string::npos);
}

TEST(FontMetrics, GlyphNamesOfTheStandardFontsElseUniNames) {
  const std::pair<char16_t, const char*> cases[] = {
      {u'ě', "ecaron"}, {u'š', "scaron"}, {u'č', "ccaron"}, {u'ř', "rcaron"}, {u'ž', "zcaron"}, {u'ý', "yacute"},
      {u'á', "aacute"}, {u'í', "iacute"}, {u'é', "eacute"}, {u'ů', "uring"},  {u'ú', "uacute"}, {u'ň', "ncaron"},
      {u'ť', "tcaron"}, {u'ď', "dcaron"}, {u'€', "Euro"},   {u'–', "endash"}, {u'\u4E00', "uni4E00"}};
  for (const auto& [c, name] : cases) EXPECT_EQ(StandardGlyphName(c), name) << int(c);
}

TEST(FontMetrics, StandardFacesByName) {
  EXPECT_EQ(StandardFontMetrics("Helvetica").Width('A'), 667);
  EXPECT_EQ(StandardFontMetrics("Arial,Bold").Width('A'), 722);
  EXPECT_EQ(StandardFontMetrics("Times-Roman").Width('A'), 722);
  EXPECT_EQ(StandardFontMetrics("Times-Italic").Width('a'), 500);
  EXPECT_EQ(StandardFontMetrics("Courier-Bold").Width(u'ř'), 600);
  EXPECT_FALSE(StandardFontMetrics("Symbol").HasWidths());
  EXPECT_FALSE(StandardFontMetrics("ZapfDingbats").HasWidths());
  EXPECT_EQ(StandardFontMetrics("Helvetica").Width(0x4E00), 0);  // no glyph: the default width
}

TEST(SignatureWidget, SignerTextsFromTheCertificate) {
  TElMemoryCertStorage storage;
  TElX509Certificate cert;
  ASSERT_TRUE(LoadCertificateFile(FromUtf8(test::FixturePath("pdf-signer.pfx")),
                                  FromUtf8(std::string(reinterpret_cast<const char*>(test::ReadFixture("pdf-pass.txt").data()),
                                                       test::ReadFixture("pdf-pass.txt").size())),
                                  cert));
  storage.Add(&cert, true);
  const ByteArray cnBytes = test::ReadFixture("pdf-signer.cn");
  const UString cn = FromUtf8(std::string(cnBytes.begin(), cnBytes.end()));
  const TElPDFSignerTexts t = SignerTextsFromStorage(&storage);
  EXPECT_EQ(t.header, cn);
  EXPECT_EQ(t.signerInfo, u"CN=" + cn + u"\r\nC=CZ\r\nO=Zeměměřická kancelář");
  EXPECT_EQ(t.algoInfo, u"RSA/2048 bits");
  const TElPDFSignerTexts none = SignerTextsFromStorage(nullptr);
  EXPECT_EQ(none.header, u"Unknown Signer");
  EXPECT_EQ(none.algoInfo, u"Unknown Algorithm");
}

}  // namespace
}  // namespace zs
