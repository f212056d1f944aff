/*
 * Works out the size, position, flags and appearance streams of a signature's visible stamp.
 * BuildAppearanceLayout does the main work: it takes the size from WidgetSize, chooses the texts,
 * settles the font encoding from them and only then writes the drawing, because the codes in the
 * strings depend on the characters collected before. Its automatic signer texts come in as an
 * argument, in the form that SignerTextsFromStorage derives from a certificate. Results are
 * returned by value, and no changing state is shared between calls.
 */
#include "pdf/SBPDFSignatureWidget.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "certificates/SBASN1Writers.h"
#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBRDN.h"
#include "certificates/SBX509.h"
#include "common/DateTime.h"
#include "common/ElErrors.h"
#include "pdf/SBPDFFontMetrics.h"

namespace zs {

namespace {

constexpr const char* kCRLF = "\r\n";
// At most this many characters above 127 get codes of their own (128..255).
constexpr size_t kMaxCollectedCharacters = 128;
// The smallest code of /FirstChar before any text is looked at.
constexpr char16_t kFirstCharStart = 32;
// Tied to the drawing: the layout reserves five text heights for the signer info, and four lines
// spaced 1.2 apart reach 4.8. A higher limit would run into the algorithm caption.
constexpr int kMaxSignerInfoLines = 4;

// The fixed light-blue diamond figure behind the default stamp.
constexpr const char* kDefaultBackground[] = {
    "q", "1.5 1 66.001 66.001 re", "W* n", "q", "0.6666718 0 0 0.6666718 1.4997559 0.3330841 cm",
    "0.83 0.9 0.9 rg", "0 i", "48.0 1.0 m", "96.0 48.0 l", "48.0 96.0 l", "1.0 48.0 l", "48.0 1.0 l",
    "55.0 16.0 m", "87.0 48.0 l", "55.0 80.0 l", "24.0 48.0 l", "55.0 16.0 l", "h", "f*", "55.0 26.0 m",
    "77.0 48.0 l", "55.0 70.0 l", "47.0 62.0 l", "61.5 48.0 l", "47.0 34.0 l", "55.0 26.0 l", "h", "f", "Q", "Q"};

// The last line gets its CRLF too, so results can be joined directly; a caller that adds another
// kCRLF produces a blank line.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + kCRLF;
  return out;
}

std::string TextMatrix(double size, double x, double y) {
  return FormatFixed2(size) + " 0 0 " + FormatFixed2(size) + " " + FormatFixed2(x) + " " + FormatFixed2(y);
}

// Works on bytes that are already encoded, so it has to run after Encode; a(b becomes a\(b.
std::string EscapeLiteral(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// Returns at least one line, even for empty text, and a trailing CRLF yields a final empty line. A
// lone CR or LF does not split.
std::vector<UString> SplitCRLF(const UString& text) {
  std::vector<UString> lines;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(u"\r\n", start);
    lines.push_back(text.substr(start, at == UString::npos ? UString::npos : at - start));
    if (at == UString::npos) break;
    start = at + 2;
  }
  return lines;
}

UString TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return FromAscii(b);
}

// An empty format gives the form 2024.03.05 09:07:02. In a caller's format mm is the month
// wherever it stands and nn the minute, so a time is written hh:nn:ss. Tokens match in lower case
// only.
UString FormatStampDate(double when, const UString& format) {
  const TDateTimeParts p = DecodeDateTime(when);
  char year[8];
  std::snprintf(year, sizeof year, "%04d", p.year);
  if (format.empty())
    return FromAscii(year) + u"." + TwoDigits(p.month) + u"." + TwoDigits(p.day) + u" " + TwoDigits(p.hour) + u":" +
           TwoDigits(p.minute) + u":" + TwoDigits(p.second);
  // A caller's format: the Delphi-style tokens yyyy, mm, dd, hh, nn, ss; anything else is copied.
  UString out;
  for (size_t i = 0; i < format.size();) {
    const UStringView rest = UStringView(format).substr(i);
    if (rest.substr(0, 4) == u"yyyy") { out += FromAscii(year); i += 4; }
    else if (rest.substr(0, 2) == u"mm") { out += TwoDigits(p.month); i += 2; }
    else if (rest.substr(0, 2) == u"dd") { out += TwoDigits(p.day); i += 2; }
    else if (rest.substr(0, 2) == u"hh") { out += TwoDigits(p.hour); i += 2; }
    else if (rest.substr(0, 2) == u"nn") { out += TwoDigits(p.minute); i += 2; }
    else if (rest.substr(0, 2) == u"ss") { out += TwoDigits(p.second); i += 2; }
    else out += format[i++];
  }
  return out;
}

// The buffer starts at zlib's worst-case size; compress2 replaces size with the length actually
// written, and the string is cut to that.
std::string Deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK)
    throw EElPDFError(u"Compression error");
  out.resize(size);
  return out;
}

// Short names of the subject attributes that the signer info may list after CN, C, O and E.
std::string AttributeName(const ByteArray& oid) {
  static const std::pair<const ByteArray*, const char*> kNames[] = {
      {&rdnoid::Surname, "SN"},         {&rdnoid::SerialNumber, "SERIALNUMBER"}, {&rdnoid::Locality, "L"},
      {&rdnoid::StateOrProvince, "ST"}, {&rdnoid::Street, "STREET"},             {&rdnoid::OrganizationUnit, "OU"},
      {&rdnoid::Title, "T"},            {&rdnoid::GivenName, "G"}};
  for (const auto& [known, name] : kNames)
    if (*known == oid) return name;
  return asn1::OIDToText(oid);
}

}  // namespace

// Normalizes before checking: -90 becomes 270 and 450 becomes 90. A rejected angle throws before
// the assignment, so the former rotation stays.
void TElPDFSignatureWidgetProps::SetRotate(int32_t degrees) {
  int32_t d = degrees % 360;
  if (d < 0) d += 360;
  if (d % 90 != 0) throw EElPDFError(u"The number of degrees must be a multiple of 90.");
  rotate_ = d;
}

// Builds the bit mask of a PDF annotation's /F entry: Print and Locked together give 4 + 128 =
// 132.
int32_t WidgetAnnotationFlags(const TElPDFSignatureWidgetProps& p) {
  return (p.Print ? 4 : 0) | (p.NoZoom ? 8 : 0) | (p.NoRotate ? 16 : 0) | (p.NoView ? 32 : 0) |
         (p.ReadOnly ? 64 : 0) | (p.Locked ? 128 : 0) | (p.ToggleNoView ? 256 : 0) | (p.LockedContents ? 512 : 0);
}

TElPDFWidgetSize WidgetSize(const TElPDFSignatureWidgetProps& p) {
  TElPDFWidgetSize s;
  if (p.AutoSize) {
    if (p.AutoFontSize) {
      s.w = s.h = 70;
    } else {
      // Room for two title lines, two section titles and six text lines plus a margin: sizes 10, 8
      // and 6 give 20 + 16 + 36 + 8 = 80. The timestamp size does not count.
      const double v = 2 * std::ceil(p.TitleFontSize) + 2 * std::ceil(p.SectionTitleFontSize) +
                       6 * std::ceil(p.SectionTextFontSize) + 8;
      s.w = s.h = static_cast<int32_t>(v);
    }
  } else {
    s.w = static_cast<int32_t>(p.Width);
    s.h = static_cast<int32_t>(p.Height);
  }
  // From here on the size is that of the turned stamp as it lies on the page;
  // BuildAppearanceLayout swaps it back to get the upright box.
  if (p.Rotate() % 180 == 90) std::swap(s.w, s.h);
  return s;
}

std::array<double, 4> WidgetRect(const TElPDFSignatureWidgetProps& p, const TElPDFPageGeometry& page,
                                 bool invisible) {
  if (invisible) return {0, 0, 0, 0};
  const TElPDFWidgetSize s = WidgetSize(p);
  if (!p.AutoPos) return {p.OffsetX, p.OffsetY, p.OffsetX + s.w, p.OffsetY + s.h};
  double W = page.width, H = page.height;
  if (!page.cropBoxEmpty) {
    W = std::floor(page.cropURX + 0.5);
    H = std::floor(page.cropURY + 0.5);
  }
  // Automatic placement is the upper right corner, 55 from the right and 45 from the top. A 70 by
  // 70 stamp on a 595 by 842 page gets 470, 727, 540, 797. On a small page the clamp at 0 can make
  // the rectangle smaller than the stamp.
  return {std::max(0.0, W - s.w - 55), std::max(0.0, H - s.h - 45), std::max(0.0, W - 55), std::max(0.0, H - 45)};
}

// Accepts the corners in either order and asks for overlap, not containment: on a page 595 wide, x
// from 590 to 660 passes but 595 to 665 fails. The all-zero rectangle of an invisible signature
// has no area and gives false.
bool WidgetRectOnPage(const std::array<double, 4>& rect, const TElPDFPageGeometry& page) {
  for (double v : rect)
    if (!std::isfinite(v)) return false;
  const double W = page.cropBoxEmpty ? page.width : std::floor(page.cropURX + 0.5);
  const double H = page.cropBoxEmpty ? page.height : std::floor(page.cropURY + 0.5);
  const double llx = std::min(rect[0], rect[2]), urx = std::max(rect[0], rect[2]);
  const double lly = std::min(rect[1], rect[3]), ury = std::max(rect[1], rect[3]);
  return urx > llx && ury > lly && W > 0 && H > 0 && llx < W && lly < H && urx > 0 && ury > 0;
}

TElPDFSignerTexts SignerTextsFromStorage(const TElCustomCertStorage* storage) {
  const TElX509Certificate* cert = nullptr;
  if (storage != nullptr) {
    // The first certificate with a private key is taken as the signer's; without one, the first in
    // the storage stands in.
    for (int i = 0; i < storage->Count() && cert == nullptr; ++i)
      if (storage->Certificates(i)->PrivateKeyExists()) cert = storage->Certificates(i);
    if (cert == nullptr && storage->Count() > 0) cert = storage->Certificates(0);
  }
  if (cert == nullptr) return {u"Unknown Signer", u"Unknown Signer", u"Unknown Algorithm"};
  const TName& n = cert->SubjectName();
  TElPDFSignerTexts t;
  t.header = !n.CommonName.empty() ? n.CommonName : !n.Organization.empty() ? n.Organization : n.EMailAddress;
  std::vector<UString> lines;
  if (!n.CommonName.empty()) lines.push_back(u"CN=" + n.CommonName);
  if (!n.Country.empty()) lines.push_back(u"C=" + n.Country);
  if (!n.Organization.empty()) lines.push_back(u"O=" + n.Organization);
  if (!n.EMailAddress.empty()) lines.push_back(u"E=" + n.EMailAddress);
  // Other subject attributes only fill the places left up to the limit: after CN, C and O there is
  // room for one more. The four kinds handled above are skipped so that they are not listed twice.
  for (const TElRDNAttribute& a : cert->SubjectRDN().Attributes()) {
    if (lines.size() >= kMaxSignerInfoLines) break;
    if (a.oid == rdnoid::CommonName || a.oid == rdnoid::Country || a.oid == rdnoid::Organization ||
        a.oid == rdnoid::EMailAddress)
      continue;
    lines.push_back(FromAscii(AttributeName(a.oid)) + u"=" + RDNValueToText(a.tag, a.value));
  }
  // Joined with CRLF because BuildAppearanceLayout cuts the text apart again with SplitCRLF.
  for (size_t i = 0; i < lines.size(); ++i) t.signerInfo += (i ? u"\r\n" : u"") + lines[i];
  const TElPublicKeyMaterial* key = cert->KeyMaterial();
  t.algoInfo = key ? u"RSA/" + FromAscii(std::to_string(key->Bits())) + u" bits" : UString(u"Unknown");
  return t;
}

// Order matters: the name at index i belongs to code 128 + i, the same mapping that Encode uses.
std::vector<std::string> TElPDFStampFont::DifferenceNames() const {
  std::vector<std::string> names;
  for (const char16_t c : collected) names.push_back(StandardGlyphName(c));
  return names;
}

// Codes below 128 stay as they are; the third collected character becomes byte 130. A character
// that was not collected, for instance because all 128 places were taken, becomes '?'.
std::string TElPDFStampFont::Encode(UStringView text) const {
  std::string out;
  for (const char16_t c : text) {
    if (c < 128) {
      out += static_cast<char>(c);
      continue;
    }
    const auto at = std::find(collected.begin(), collected.end(), c);
    out += at == collected.end() ? '?' : static_cast<char>(128 + (at - collected.begin()));
  }
  return out;
}

// Whole numbers lose their fraction, so 70.0 gives 70. For 0.00001 the general format yields
// 1e-05, which is redone as 0.0000100000 and trimmed to 0.00001.
std::string FormatPDFNumber(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", value);
    return std::string(b) == "-0" ? "0" : b;
  }
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", value);
  std::string s = b;
  if (s.find('e') != std::string::npos) {  // no exponents in PDF: plain decimals, trailing zeros dropped
    std::snprintf(b, sizeof b, "%.10f", value);
    s = b;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string FormatFixed2(double value) {
  char b[48];
  std::snprintf(b, sizeof b, "%.2f", value);
  // A small negative such as -0.004 rounds to "-0.00"; the sign is dropped.
  return std::string(b) == "-0.00" ? "0.00" : b;
}

TElPDFAppearanceLayout BuildAppearanceLayout(const TElPDFSignatureWidgetProps& p, const TElPDFSignerTexts& autoTexts,
                                             double signingTime) {
  TElPDFAppearanceLayout L;
  L.size = WidgetSize(p);
  const double w = L.size.w, h = L.size.h;
  const bool visualStatus = p.ShowVisualStatus;
  const std::string statusMatrix = p.CustomVisualStatusMatrix.empty() ? "0.25 0 0 0.25 0 0" : p.CustomVisualStatusMatrix;

  // The forms are nested: this stream draws /FRM, which draws /n0 and /n2 and, with visual status,
  // /n1 and /n3. The visible stamp is in /n2; the other three hold just a PDF comment line.
  L.topContent = std::string("q 1 0 0 1 0 0 cm /FRM Do Q") + kCRLF;
  if (visualStatus)
    L.frmContent = Lines({"q 1 0 0 1 0 0 cm /n0 Do Q", "q " + statusMatrix + " cm /n1 Do Q", "q 1 0 0 1 0 0 cm /n2 Do Q",
                          "q " + statusMatrix + " cm /n3 Do Q"}) + kCRLF;
  else
    L.frmContent = Lines({"q 1 0 0 1 0 0 cm /n0 Do Q", "q 1 0 0 1 0 0 cm /n2 Do Q"}) + kCRLF;
  L.n0Content = std::string("% DSBlank") + kCRLF + kCRLF;
  L.n1Content = L.n0Content;
  L.n3Content = std::string("% DSUnknown") + kCRLF + kCRLF;

  // Each matrix turns the upright drawing and shifts it back to positive coordinates. For 90, (x,
  // y) goes to (y, h - x), so the origin lands at the top left (0, h); w and h are the turned
  // size.
  switch (p.Rotate()) {
    case 90: L.n2Matrix = {0, -1, 1, 0, 0, h}; break;
    case 180: L.n2Matrix = {-1, 0, 0, -1, w, h}; break;
    case 270: L.n2Matrix = {0, 1, -1, 0, w, 0}; break;
    default: L.n2Matrix = {1, 0, 0, 1, 0, 0}; break;
  }
  // The drawing is made upright; the matrix turns it, so the box is that of the unturned stamp.
  const bool quarter = p.Rotate() % 180 == 90;
  const double bw = quarter ? h : w, bh = quarter ? w : h;
  L.n2BBox = {1, 1, bw - 1, bh - 1};

  // The six texts.
  UString header = p.AutoText ? autoTexts.header : p.Header;
  UString signerInfo = p.AutoText ? autoTexts.signerInfo : p.SignerInfo;
  UString algoInfo = p.AutoText ? autoTexts.algoInfo : p.AlgoInfo;
  // The substitutes apply only when all three automatic texts are empty; if one is present, the
  // others stay blank.
  if (p.AutoText && header.empty() && signerInfo.empty() && algoInfo.empty()) {
    header = u"UNKNOWN SIGNER";
    signerInfo = u"Not available";
    algoInfo = u"Unknown";
  }
  // A zero SigningTime in the properties counts as not set and yields to the argument.
  const double shown = p.SigningTime != 0 ? p.SigningTime : signingTime;
  const UString date = p.ShowTimestamp ? FormatStampDate(shown, p.DateCaptionFormat) : UString();
  std::vector<UString> infoLines = SplitCRLF(signerInfo);
  // Cut before the characters are collected, so dropped lines use up no codes.
  if (infoLines.size() > kMaxSignerInfoLines) infoLines.resize(kMaxSignerInfoLines);

  // Font set-up.
  L.font.baseFont = ToUtf8(p.BaseFont);
  // Each text drawn below must pass through collect before str encodes it, or its characters above
  // 127 would come out as '?'. Codes are given in order of first appearance, so when the 128
  // places run out, the later texts lose characters first.
  if (p.AutoAdjustEncoding) {
    char16_t smallest = kFirstCharStart;
    auto collect = [&](const UString& text) {
      for (const char16_t c : text) {
        if (c < 128) {
          smallest = std::min(smallest, c);
        } else if (std::find(L.font.collected.begin(), L.font.collected.end(), c) == L.font.collected.end() &&
                   L.font.collected.size() < kMaxCollectedCharacters) {
          L.font.collected.push_back(c);
        }
      }
    };
    collect(p.SignerCaption);
    collect(p.AlgorithmCaption);
    collect(header);
    collect(date);
    for (const UString& l : infoLines) collect(l);
    collect(algoInfo);
    if (L.font.HasEncoding()) {
      L.font.firstChar = smallest;
      // Three collected characters give codes 128 to 130, so with firstChar 32 the widths list has
      // 99 entries, one per code without gaps.
      L.font.lastChar = 127 + static_cast<int>(L.font.collected.size());
      const TElPDFFontMetrics metrics = StandardFontMetrics(L.font.baseFont);
      if (metrics.HasWidths()) {
        for (int code = L.font.firstChar; code <= L.font.lastChar; ++code) {
          const uint32_t cp = code < 128 ? uint32_t(code) : uint32_t(L.font.collected[code - 128]);
          L.font.widths.push_back(metrics.Width(cp));
        }
      }
    }
  }
  auto str = [&](const UString& text) -> std::string {
    // The adjusted encoding takes precedence over the Unicode form. That form writes four hex
    // digits per UTF-16 unit, so "A" becomes <0041>; the last form writes one byte per character
    // and '?' above 255.
    if (p.AutoAdjustEncoding) return "(" + EscapeLiteral(L.font.Encode(text)) + ")";
    if (p.SaveStringsInUnicodeEncoding) {
      std::string out = "<";
      for (const char16_t c : text) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", unsigned(c));
        out += b;
      }
      return out + ">";
    }
    std::string bytes;
    for (const char16_t c : text) bytes += c < 256 ? static_cast<char>(c) : '?';
    return "(" + EscapeLiteral(bytes) + ")";
  };

  // Scales, clip and reference sizes.
  double sx = 1, sy = 1, cw = 66, ch = 66, f = 70, g = 70;
  // The stamp is designed on a 70 by 70 square. A size of 140 by 70 gives sy = 1, f = 136 and g =
  // 66; sx is 140 / 67 with automatic font sizes, or 2 with fixed ones, where the clip also widens
  // to 132.
  if (!p.AutoSize) {
    sx = p.AutoFontSize ? w / 67 : w / 70;
    sy = h / 70;
    if (!p.AutoFontSize) {
      cw = w * 66 / 70;
      ch = h * 66 / 70;
    }
    f = std::floor(w * 68 / 70);
    g = std::floor(h * 66 / 70);
  }
  double bx = sx, by = sy;
  // Without stretching, the background has its own scale and the texts keep sx and sy: StretchX =
  // 35 draws it at half width.
  if (!p.AutoStretchBackground) {
    bx = p.StretchX / 70;
    by = p.StretchY / 70;
  }
  const double t = p.AutoFontSize ? 8.77 : p.TitleFontSize, d = p.AutoFontSize ? 4.89 : p.TimestampFontSize,
               c = p.AutoFontSize ? 7.0 : p.SectionTitleFontSize, s = p.AutoFontSize ? 5.0 : p.SectionTextFontSize;

  std::string background;
  if (p.BackgroundStyle == pbsDefault) {
    for (const char* line : kDefaultBackground) background += std::string(line) + kCRLF;
    background += kCRLF;
  } else if (p.BackgroundStyle == pbsCustom) {
    // An image fills the unit square in PDF, hence the scaling to 66 by 66. Any style other than
    // these two leaves the background empty.
    background = !p.CustomBackgroundContentStream.empty() ? p.CustomBackgroundContentStream
                                                          : std::string("q 66 0 0 66 0 0 cm /SBBgImg Do Q") + kCRLF;
  }

  std::string layer;
  // A custom appearance replaces the whole layer, background and texts included.
  if (!p.CustomAppearance.empty()) {
    layer.assign(p.CustomAppearance.begin(), p.CustomAppearance.end());
  } else {
    // "Q" is appended straight to the background, whose built-in forms end in CRLF; a caller's
    // stream must end in white space too, or the operator would merge with its last token. Two "q"
    // stay open after this block.
    layer = Lines({"q", FormatFixed2(bx) + " 0 0 " + FormatFixed2(by) + " 1 1 cm", background + "Q", "q",
                   FormatFixed2(sx) + " 0 0 " + FormatFixed2(sy) + " 1 1 cm",
                   "1 1 " + FormatFixed2(cw) + " " + FormatFixed2(ch) + " re", "W* n", "q", "1 0 0 1 1 1 cm",
                   "0 0 " + FormatFixed2(cw) + " " + FormatFixed2(ch) + " re", "W n", "1 0 0 1 -1 -1 cm", "0 g",
                   "1 i"});
    if (!p.HideDefaultText) {
      // Each text gets its own q/Q and BT/ET pair, so no matrix carries over to the next.
      auto block = [&](const std::string& matrix, const std::string& text) {
        layer += Lines({"q", "BT", "/T1_0 1 Tf", "0 Tc 0 Tw 0 Ts 100 Tz 0 Tr " + matrix + " Tm", text + "Tj", "ET", "Q"});
      };
      // Baselines run down from g. With automatic sizes and g = 70: header at 60, date at 54.01,
      // signer caption at 43, algorithm caption at 8 and its text at 1.
      const double y0 = g - std::ceil(t) - 1;
      block(TextMatrix(t, 1, y0), str(header));
      if (p.ShowTimestamp)
        block(TextMatrix(d, f - 10 * d, y0 - d - 1.1), str(date));
      else
        block("0 0 0 0 0 0", str(u""));
      const double y1 = y0 - std::ceil(t) - std::ceil(c) - 1;
      block(TextMatrix(c, 1, y1), str(p.SignerCaption));
      // TD moves down 1.2 font sizes and also sets the leading that T* uses. With s = 5 the start
      // is 41 and the lines fall at 35, 29, 23 and 17.
      layer += Lines({"q", "BT", "/T1_0 1 Tf", "0 Tc 0 Tw 0 Ts 100 Tz 0 Tr " + TextMatrix(s, s, y1 - 2) + " Tm",
                      "0 -1.2 TD"});
      for (size_t i = 0; i < infoLines.size(); ++i) {
        // The first line is already placed by TD, so T* comes only before the later ones.
        if (i > 0) layer += std::string("T*") + kCRLF;
        layer += str(infoLines[i]) + "Tj" + kCRLF;
      }
      layer += Lines({"ET", "Q"});
      // Five text heights are reserved however many info lines there are, so the algorithm caption
      // does not move.
      const double y2 = y1 - 2 - 5 * std::ceil(s) - std::ceil(c) - 1;
      block(TextMatrix(c, 1, y2), str(p.AlgorithmCaption));
      block(TextMatrix(s, s, y2 - std::ceil(s) - 2), str(algoInfo));
    }
    // Closes the two "q" left open by the layer's opening lines, also when the default text is
    // hidden.
    layer += Lines({"Q", "Q"}) + kCRLF;
  }
  // Only the /n2 content is deflated; n2Compressed records that its bytes need a matching filter
  // when written.
  if (p.CompressWidgetData) {
    L.n2Content = Deflate(layer);
    L.n2Compressed = true;
  } else {
    L.n2Content = std::move(layer);
  }
  return L;
}

}  // namespace zs
