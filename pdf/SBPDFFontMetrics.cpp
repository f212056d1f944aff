/*
 * Finds the width table of a standard font by name, looks up character widths in it, and names
 * glyphs for characters. StandardFontMetrics only points into the static tables, so its result is
 * cheap to copy; an unknown font gives an empty result whose widths are 0.
 */
#include "pdf/SBPDFFontMetrics.h"

#include <algorithm>
#include <cstdio>

namespace zs {

int TElPDFFontMetrics::Width(uint32_t codePoint) const {
  if (fixedPitch) return kPDFFixedPitchWidth;
  if (table == nullptr || size == 0) return 0;
  // Index 0 is the default width, so runs start at 1. With {500, 32, 34, 278, 278, 355}, code 33
  // falls in the run 32 to 34 and reads index 1 + 2 + 1 = 4, which is 278; the next run would
  // start at 6.
  size_t i = 1;
  while (i + 1 < size) {
    const uint32_t first = table[i], last = table[i + 1];
    if (last < first) break;  // a damaged table ends the walk
    const size_t count = last - first + 1;
    if (codePoint >= first && codePoint <= last && i + 2 + (codePoint - first) < size)
      return table[i + 2 + (codePoint - first)];
    i += 2 + count;
  }
  return table[0];
}

std::string StandardGlyphName(char16_t c) {
  using namespace pdfmetrics;
  const TElPDFGlyphName* end = kGlyphNames + kGlyphNamesSize;
  // The binary search needs kGlyphNames sorted by ascending code point.
  const TElPDFGlyphName* at =
      std::lower_bound(kGlyphNames, end, c, [](const TElPDFGlyphName& g, char16_t v) { return g.codePoint < v; });
  if (at != end && at->codePoint == c) return at->name;
  char b[16];
  std::snprintf(b, sizeof b, "uni%04X", unsigned(c));
  return b;
}

TElPDFFontMetrics StandardFontMetrics(std::string_view name) {
  using namespace pdfmetrics;
  struct Entry {
    std::string_view name;
    const uint16_t* table;
    // A pointer, because the sizes are defined in another source file; they are read at lookup.
    const size_t* size;
  };
  static const Entry kFonts[] = {
      {"Helvetica", kHelvetica, &kHelveticaSize},
      {"Arial", kHelvetica, &kHelveticaSize},
      {"Times-Roman", kTimesRoman, &kTimesRomanSize},
      {"Helvetica-Bold", kHelveticaBold, &kHelveticaBoldSize},
      {"Arial,Bold", kHelveticaBold, &kHelveticaBoldSize},
      {"Times-Bold", kTimesBold, &kTimesBoldSize},
      {"Helvetica-Oblique", kHelveticaOblique, &kHelveticaObliqueSize},
      {"Arial,Italic", kHelveticaOblique, &kHelveticaObliqueSize},
      {"Times-Italic", kTimesItalic, &kTimesItalicSize},
      {"Helvetica-BoldOblique", kHelveticaBoldOblique, &kHelveticaBoldObliqueSize},
      {"Arial,BoldItalic", kHelveticaBoldOblique, &kHelveticaBoldObliqueSize},
      {"Times-BoldItalic", kTimesBoldItalic, &kTimesBoldItalicSize},
  };
  for (const Entry& e : kFonts)
    if (e.name == name) return TElPDFFontMetrics{e.table, *e.size, false};
  if (name == "Courier" || name == "Courier-Bold" || name == "Courier-Oblique" || name == "Courier-BoldOblique")
    return TElPDFFontMetrics{nullptr, 0, true};
  return {};
}

}  // namespace zs
