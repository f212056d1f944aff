// The structural half of PDF verification: where the revisions of a file end, and whether a /ByteRange covers
// exactly its revision except the /Contents string. (The signatures themselves: tests/scripts/verify_pdf_xml.sh.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Stream.h"
#include "pdf/SBPDFRevisions.h"
#include "pdf/SBPDFVerify.h"

namespace zs {
namespace {

// Builds small files in memory and runs them through the two steps of the structural check.
// FindPDFRevisionEnds scans the stream for end markers and returns the offset just past each one;
// CheckPDFByteRange then takes those offsets, with the same stream, to decide whether the signed
// ranges stop at a revision's end and leave out one hexadecimal string. The scan must therefore
// run first. The expected offsets are counted by hand from the literals, so changing a literal
// moves them.
TMemoryStream StreamOf(const std::string& s) { return TMemoryStream(ByteArray(s.begin(), s.end())); }

TEST(PdfRevisionEnds, MarkersWithTheirLineBreaks) {
  struct Case {
    const char* name;
    std::string file;
    // An end counts the marker's line break too: header 9 bytes, "x" and its line feed 2, marker 5
    // make 16, then 17 with LF or CR and 18 with CR LF.
    std::vector<int64_t> ends;
  } cases[] = {
      {"LF", "%PDF-1.4\nx\n%%EOF\n", {17}},
      {"CR LF", "%PDF-1.4\nx\n%%EOF\r\n", {18}},
      {"CR", "%PDF-1.4\nx\n%%EOF\r", {17}},
      {"no line break at the end", "%PDF-1.4\nx\n%%EOF", {16}},
      {"two revisions", "%PDF-1.4\n%%EOF\nupdate\n%%EOF\n", {15, 28}},
      {"none", "%PDF-1.4\nno marker\n", {}},
  };
  for (const Case& c : cases) {
    TMemoryStream s = StreamOf(c.file);
    EXPECT_EQ(FindPDFRevisionEnds(s), c.ends) << c.name;
  }
}

// A marker (or its line break) cut by the scan's chunk boundary is still found, once.
TEST(PdfRevisionEnds, MarkerAcrossTheChunkBoundary) {
  // Cuts 1 to 4 split the marker itself, 5 puts the boundary between marker and line break, and 6
  // falls between CR and LF.
  for (size_t cut = 1; cut <= 6; ++cut) {
    std::string file(kPDFRevisionScanChunk - cut, ' ');
    file += "%%EOF\r\n";
    file += std::string(100, ' ') + "%%EOF\n";
    TMemoryStream s = StreamOf(file);
    const std::vector<int64_t> ends = FindPDFRevisionEnds(s);
    ASSERT_EQ(ends.size(), 2u) << cut;
    // The 7 is the marker's five bytes plus CR LF.
    EXPECT_EQ(ends[0], static_cast<int64_t>(kPDFRevisionScanChunk - cut + 7)) << cut;
    EXPECT_EQ(ends[1], static_cast<int64_t>(file.size())) << cut;
  }
}

TEST(PdfRevisionEnds, TooManyMarkersAreRefused) {
  std::string file;
  // The inclusive bound writes one marker more than the limit.
  for (size_t i = 0; i <= kPDFMaxRevisions; ++i) file += "%%EOF\n";
  TMemoryStream s = StreamOf(file);
  EXPECT_THROW(FindPDFRevisionEnds(s), EElPDFDocumentError);
}

// A file of one revision: "AAAA<hex>BBBB%%EOF\n" with the /Contents string at 4..12, and an update after it.
TEST(PdfByteRange, CoversTheRevisionExceptTheContentsString) {
  const std::string rev1 = "AAAA<00ff00>BBBB\n%%EOF\n";  // 23 bytes; string at 4..12
  // The revisions end at 23 and 36.
  const std::string file = rev1 + "update\n%%EOF\n";
  const int64_t size = static_cast<int64_t>(file.size());
  using R = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* name;
    // Pairs of offset and length: {12, 11} stops at 23, the end of the first revision.
    R ranges;
    // Where the string's opening bracket lies, or -1 when unknown; the gap is then judged by its
    // bytes alone.
    int64_t contentsOffset;
    bool ok;
    // Stays true when only the last line break is left out: 12 + (36 - 13) ends at 35.
    bool whole;
    const char* problem;  // part of the message
  } cases[] = {
      {"the first revision", {{0, 4}, {12, 11}}, 4, true, false, ""},
      {"the whole file", {{0, 4}, {12, size - 12}}, 4, true, true, ""},
      {"without the newest line break", {{0, 4}, {12, size - 13}}, 4, true, true, ""},
      {"offset unknown", {{0, 4}, {12, 11}}, -1, true, false, ""},
      {"not from the start", {{1, 3}, {12, 11}}, 4, false, false, "does not start"},
      {"three ranges", {{0, 4}, {12, 5}, {17, 6}}, 4, false, false, "not 2"},
      {"past the end", {{0, 4}, {12, size}}, 4, false, false, "does not fit"},
      {"gap is not the /Contents", {{0, 4}, {12, 11}}, 30, false, false, "are not the signature's /Contents"},
      {"gap is not one string", {{0, 3}, {12, 11}}, -1, false, false, "not one hexadecimal string"},
      {"gap too short", {{0, 4}, {11, 12}}, 4, false, false, "not one hexadecimal string"},
      {"ends inside a revision", {{0, 4}, {12, 4}}, 4, false, false, "not the end of a revision"},
  };
  for (const Case& c : cases) {
    TMemoryStream s = StreamOf(file);
    const std::vector<int64_t> ends = FindPDFRevisionEnds(s);
    // Near misses fail too: a gap from 3 begins with "A", one up to 11 lacks the closing bracket,
    // and three ranges are refused although they cover the same bytes as the valid two.
    const TElPDFByteRangeCheck r = CheckPDFByteRange(c.ranges, s, c.contentsOffset, ends);
    EXPECT_EQ(r.Ok, c.ok) << c.name << ": " << r.Problem;
    if (c.ok) {
      EXPECT_EQ(r.WholeFile, c.whole) << c.name;
      EXPECT_EQ(r.ContentsStart, 4) << c.name;
      // The end is exclusive, and both offsets are reported even when the caller passed -1.
      EXPECT_EQ(r.ContentsEnd, 12) << c.name;
    } else {
      EXPECT_NE(r.Problem.find(c.problem), std::string::npos) << c.name << ": " << r.Problem;
    }
  }
}

}  // namespace
}  // namespace zs
