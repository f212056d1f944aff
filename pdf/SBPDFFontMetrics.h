// Glyph widths of the standard 14 PDF fonts, for the /Widths arrays of the signature stamp's font. The tables are
// generated (scripts/gen_font_metrics.py) from metric-compatible AFM files; see pdf/SBPDFFontMetricsData.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zs {

struct TElPDFGlyphName {
  uint16_t codePoint;
  const char* name;
};

namespace pdfmetrics {
extern const TElPDFGlyphName kGlyphNames[];
extern const size_t kGlyphNamesSize;
extern const uint16_t kHelvetica[], kHelveticaBold[], kHelveticaOblique[], kHelveticaBoldOblique[];
extern const uint16_t kTimesRoman[], kTimesBold[], kTimesItalic[], kTimesBoldItalic[];
extern const size_t kHelveticaSize, kHelveticaBoldSize, kHelveticaObliqueSize, kHelveticaBoldObliqueSize;
extern const size_t kTimesRomanSize, kTimesBoldSize, kTimesItalicSize, kTimesBoldItalicSize;
}  // namespace pdfmetrics

// Width of every code in a fixed-pitch (Courier) face.
constexpr int kPDFFixedPitchWidth = 600;

// A metrics table: default width, then runs of (first code, last code, one width per code).
struct TElPDFFontMetrics {
  const uint16_t* table = nullptr;  // none: the font has no table
  size_t size = 0;
  bool fixedPitch = false;          // the Courier faces: 600 for every code

  bool HasWidths() const { return fixedPitch || table != nullptr; }
  // The width of `codePoint` (1/1000 em); the default width when no run holds it.
  int Width(uint32_t codePoint) const;
};

// The glyph name of a character above 127 in the standard fonts ("rcaron" for U+0159), else "uni" and its four
// upper-case hexadecimal digits. Readers that draw a standard font without an embedded program look its glyphs up
// by these names; a "uniXXXX" name is found only where the font has no named glyph for the character.
std::string StandardGlyphName(char16_t c);

// The table of a base font by its /BaseFont name ("Helvetica", "Arial,Bold", "Times-Italic", "Courier", ...).
// Symbol, ZapfDingbats and unknown fonts have none.
TElPDFFontMetrics StandardFontMetrics(std::string_view baseFont);

}  // namespace zs
