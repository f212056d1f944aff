// The signature widget: its flags, its rectangle on the page and, for a visible signature, the appearance that
// draws the stamp (a background figure and six blocks of text). Everything here is pure byte generation: the
// document layer turns the layout into indirect objects of the incremental update.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs {

class TElCustomCertStorage;

enum TSBPDFWidgetBackgroundStyle : uint8_t { pbsDefault, pbsNoBackground, pbsCustom };

// Widget settings of one signature. The signing job leaves every one at its default: a 70 by 70 point stamp in the
// top right corner of the first page, its texts taken from the signer's certificate.
struct TElPDFSignatureWidgetProps {
  bool Print = true, NoZoom = false, NoRotate = false, NoView = false, ReadOnly = false, Locked = true,
       ToggleNoView = false, LockedContents = false;
  bool ShowTimestamp = true;
  UString Header, SignerInfo, AlgoInfo;  // used when AutoText is false
  bool AutoAdjustEncoding = true;
  bool AutoText = true;
  bool AutoFontSize = true;
  bool AutoSize = true;
  bool AutoPos = true;
  bool AutoStretchBackground = true;
  double Width = 70, Height = 70, OffsetX = 0, OffsetY = 0;  // a signature read back keeps its real /Rect
  double TitleFontSize = 8.77, TimestampFontSize = 4.89, SectionTitleFontSize = 7.0, SectionTextFontSize = 5.0;
  TSBPDFWidgetBackgroundStyle BackgroundStyle = pbsDefault;
  double StretchX = 66.0, StretchY = 66.0;
  UString SignerCaption = u"Signer:";
  UString AlgorithmCaption = u"Public key:";
  UString DateCaptionFormat;  // empty: yyyy.mm.dd hh:nn:ss
  ByteArray CustomAppearance;
  bool IgnoreExistingAppearance = false;
  std::vector<bool> PagesToPlaceOn;  // one mark per page; the signature marks page 0
  bool SaveStringsInUnicodeEncoding = false;
  bool HideDefaultText = false;
  bool CompressWidgetData = false;
  std::string CustomBackgroundContentStream;
  bool ShowVisualStatus = false;
  std::string CustomVisualStatusMatrix;  // empty: "0.25 0 0 0.25 0 0"
  double SigningTime = 0;                // date shown; 0 = the signature's signing time
  UString BaseFont = u"Helvetica";       // the stamp's font (the font list holds this one font)

  int32_t Rotate() const { return rotate_; }
  // 0, 90, 180 or 270 (negative values are first brought into 0..359); anything else raises EElPDFError
  // "The number of degrees must be a multiple of 90.".
  void SetRotate(int32_t degrees);

 private:
  int32_t rotate_ = 0;
};

// The /F value: Print 4, NoZoom 8, NoRotate 16, NoView 32, ReadOnly 64, Locked 128, ToggleNoView 256,
// LockedContents 512. The defaults give 132.
int32_t WidgetAnnotationFlags(const TElPDFSignatureWidgetProps& props);

struct TElPDFWidgetSize {
  int32_t w = 0, h = 0;
};
// The stamp's size: 70 by 70 automatically, exchanged for a rotation of 90 or 270.
TElPDFWidgetSize WidgetSize(const TElPDFSignatureWidgetProps& props);

// The page as the rectangle computation sees it.
struct TElPDFPageGeometry {
  int32_t width = 0, height = 0;             // from the media box (rounded)
  double cropURX = 0, cropURY = 0;           // upper right corner of the crop box
  bool cropBoxEmpty = true;                  // all four crop values 0
};
// /Rect of the widget: [0 0 0 0] for an invisible signature; automatically 55 points from the right edge and 45
// from the top (clamped at 0); else from the offsets.
std::array<double, 4> WidgetRect(const TElPDFSignatureWidgetProps& props, const TElPDFPageGeometry& page,
                                 bool invisible);
// Whether a visible widget's /Rect can carry a stamp: not empty, and not wholly off the page (measured as
// WidgetRect places it, from 0 0 to the page's width and height or its crop box's upper right corner).
bool WidgetRectOnPage(const std::array<double, 4>& rect, const TElPDFPageGeometry& page);

// Texts of the stamp taken from the signer's certificate: header, signer info (lines joined by CR LF), algorithm.
struct TElPDFSignerTexts {
  UString header, signerInfo, algoInfo;
};
TElPDFSignerTexts SignerTextsFromStorage(const TElCustomCertStorage* storage);

// The font of the text layer: a standard 14 Type 1 font, with an encoding for the characters above 127 when the
// texts have any (/BaseEncoding /WinAnsiEncoding, /Differences from code 128 with the glyph names of the standard
// fonts, "uniXXXX" for a character they have no name for).
struct TElPDFStampFont {
  std::string baseFont = "Helvetica";
  std::vector<char16_t> collected;  // the characters that codes 128, 129, ... stand for
  int firstChar = 0, lastChar = 0;  // 0 and 0: not written
  std::vector<int> widths;          // for firstChar..lastChar; empty: not written
  bool HasEncoding() const { return !collected.empty(); }
  // The glyph name of each collected character, in code order (StandardGlyphName).
  std::vector<std::string> DifferenceNames() const;
  // A text in this font: ASCII as it is, collected characters as their codes, anything else '?'.
  std::string Encode(UStringView text) const;
};

// Everything the appearance objects need. The five forms share the layout of their dictionaries; only the
// contents, boxes and matrices differ.
struct TElPDFAppearanceLayout {
  TElPDFWidgetSize size;
  std::string topContent;   // form A, referenced as /AP << /N A >>
  std::string frmContent;   // form FRM
  std::string n0Content;    // "% DSBlank"
  std::string n1Content;    // with ShowVisualStatus
  std::string n3Content;    // "% DSUnknown", with ShowVisualStatus
  std::string n2Content;    // the drawing layer (Flate-compressed when CompressWidgetData)
  bool n2Compressed = false;
  std::array<double, 6> n2Matrix{1, 0, 0, 1, 0, 0};
  std::array<double, 4> n2BBox{};
  TElPDFStampFont font;
};

// Builds the appearance of a visible signature. `signingTime` is the signature's own (UTC) time, shown unless
// the widget has its own.
TElPDFAppearanceLayout BuildAppearanceLayout(const TElPDFSignatureWidgetProps& props, const TElPDFSignerTexts& texts,
                                             double signingTime);

// Numbers in appearance dictionaries: the shortest general form with a period (1, 0, 66.5).
std::string FormatPDFNumber(double value);
// "%f" of the content streams: two decimals with a period.
std::string FormatFixed2(double value);

}  // namespace zs
