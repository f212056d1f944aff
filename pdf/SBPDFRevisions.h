// The revisions of a PDF file: every incremental update ends with its own "%%EOF" line, and the file as it stood
// after an update is the prefix of the file up to that line. A signature signs one such prefix (its revision);
// the verifier opens that prefix as a document of its own to see what the signer saw, and compares it with the
// newest revision to see what changed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Stream.h"
#include "pdf/SBPDF.h"
#include "pdf/SBPDFUpdateRules.h"

namespace zs {

// A file with more revision markers than this is refused: the list is bounded whatever the file holds.
constexpr size_t kPDFMaxRevisions = 4096;
// Chunk in which the file is scanned for revision markers.
constexpr size_t kPDFRevisionScanChunk = 1 << 16;

// Offsets just past each "%%EOF" marker and the end-of-line after it (CR, LF or CR LF), ascending; the last one
// is the end of the newest revision. Read in chunks; more than kPDFMaxRevisions markers raise EElPDFDocumentError.
std::vector<int64_t> FindPDFRevisionEnds(TStream& stream);

// True when `end` is one of the revision ends, or lies on a "%%EOF" marker before its end-of-line (signers differ
// in whether the line break after the marker belongs to the signed bytes).
bool IsPDFRevisionEnd(const std::vector<int64_t>& ends, TStream& stream, int64_t end);

// What the /ByteRange of one signature says about the bytes it covers.
struct TElPDFByteRangeCheck {
  bool Ok = false;
  std::string Problem;        // why not, for the report
  int64_t ContentsStart = 0;  // the "<" of /Contents
  int64_t ContentsEnd = 0;    // just past its ">"
  int64_t RevisionEnd = 0;    // end of the signed revision
  bool WholeFile = false;     // the revision is the newest one
};

// Checks a /ByteRange (pairs of offset and length) against the file: two ranges, the first from 0, the gap exactly
// the /Contents string of the signature dictionary (`contentsOffset`: where the parser read it, -1 when unknown),
// the end of the second at the end of a revision (`revisionEnds`, FindPDFRevisionEnds).
TElPDFByteRangeCheck CheckPDFByteRange(const std::vector<std::pair<int64_t, int64_t>>& ranges, TStream& file,
                                       int64_t contentsOffset, const std::vector<int64_t>& revisionEnds);

// A document opened read-only over the prefix of a file (the revision ending at `end`), in place: nothing is
// copied and nothing is written.
class TElPDFRevisionDocument {
 public:
  TElPDFRevisionDocument(TStream& file, int64_t end);
  ~TElPDFRevisionDocument();
  TElPDFRevisionDocument(const TElPDFRevisionDocument&) = delete;
  TElPDFRevisionDocument& operator=(const TElPDFRevisionDocument&) = delete;
  TElPDFDocument& Document() { return document_; }
  int64_t End() const { return end_; }

 private:
  TPDFRevisionStream stream_;
  TElPDFDocument document_;
  int64_t end_;
};

}  // namespace zs
