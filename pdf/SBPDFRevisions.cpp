/*
 * Locates the ends of a PDF's revisions, checks that a signature's byte range covers one of them
 * apart from the signature string, and opens a revision as a document. The marker scan comes
 * first, because its list of offsets is an input of the range check; the RevisionEnd found there
 * can then serve as the end of a revision document. The functions share the caller's stream and
 * seek before they read, so its position is not preserved. A range that does not fit is reported
 * through Problem with Ok left false, while too many markers raise an exception.
 */
#include "pdf/SBPDFRevisions.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pdf/SBPDFErrors.h"

namespace zs {

std::vector<int64_t> FindPDFRevisionEnds(TStream& stream) {
  static constexpr char kMarker[] = "%%EOF";
  constexpr size_t kMarkerSize = sizeof kMarker - 1;
  std::vector<int64_t> ends;
  const int64_t size = stream.Size();
  std::string buffer;
  // Each chunk carries the last bytes of the one before, so a marker split between chunks is still seen.
  int64_t bufferStart = 0;
  stream.SetPosition(0);
  std::string chunk(kPDFRevisionScanChunk, '\0');
  size_t searchFrom = 0;
  for (;;) {
    const size_t got = stream.Read(chunk.data(), chunk.size());
    buffer.append(chunk.data(), got);
    const bool atEnd = got == 0 || bufferStart + static_cast<int64_t>(buffer.size()) >= size;
    for (size_t at = buffer.find(kMarker, searchFrom); at != std::string::npos; at = buffer.find(kMarker, at + 1)) {
      size_t end = at + kMarkerSize;
      // Leaving searchFrom unchanged makes the next round find this marker again. It starts within
      // the last 6 bytes of the buffer, so the 7 bytes kept below still contain it whole.
      if (end + 2 > buffer.size() && !atEnd) break;  // the line break may lie in the next chunk
      if (end < buffer.size() && buffer[end] == '\r') ++end;
      if (end < buffer.size() && buffer[end] == '\n') ++end;
      const int64_t absolute = bufferStart + static_cast<int64_t>(end);
      if (ends.empty() || ends.back() != absolute) ends.push_back(absolute);
      if (ends.size() > kPDFMaxRevisions)
        throw EElPDFDocumentError(u"Too many revisions in the document", SB_PDF_ERROR_DOCUMENT);
      // Moving past a recorded marker keeps it from being counted twice. With 65536 bytes
      // buffered, a marker at 65529 is complete and recorded, yet stays in the kept tail;
      // searchFrom 65530 minus drop 65529 resumes at 1, just after its first byte.
      searchFrom = at + 1;
    }
    if (atEnd) break;
    // Keep the tail that may hold a marker cut in two (or one whose line break is still to come).
    const size_t keep = std::min(buffer.size(), kMarkerSize + 2);
    const size_t drop = buffer.size() - keep;
    searchFrom = searchFrom > drop ? searchFrom - drop : 0;
    buffer.erase(0, drop);
    bufferStart += static_cast<int64_t>(drop);
  }
  return ends;
}

// For a marker at 100 followed by CR LF the list holds 107; the reads below also accept 105, right
// after the marker, and 106, between CR and LF.
bool IsPDFRevisionEnd(const std::vector<int64_t>& ends, TStream& stream, int64_t end) {
  if (std::find(ends.begin(), ends.end(), end) != ends.end()) return true;
  if (end < 5 || end > stream.Size()) return false;
  char tail[5];
  stream.SetPosition(end - 5);
  if (stream.Read(tail, 5) != 5) return false;
  if (std::memcmp(tail, "%%EOF", 5) == 0) return true;
  // "%%EOF" CR, with the LF of a CR LF left out of the range.
  if (end >= 6 && tail[4] == '\r') {
    char more[5];
    stream.SetPosition(end - 6);
    return stream.Read(more, 5) == 5 && std::memcmp(more, "%%EOF", 5) == 0;
  }
  return false;
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string Range(int64_t from, int64_t to) { return std::to_string(from) + "-" + std::to_string(to); }

}  // namespace

TElPDFByteRangeCheck CheckPDFByteRange(const std::vector<std::pair<int64_t, int64_t>>& ranges, TStream& file,
                                       int64_t contentsOffset, const std::vector<int64_t>& revisionEnds) {
  TElPDFByteRangeCheck r;
  const int64_t size = file.Size();
  if (ranges.size() != 2) {
    r.Problem = "/ByteRange has " + std::to_string(ranges.size()) + " ranges, not 2";
    return r;
  }
  const auto [start1, len1] = ranges[0];
  const auto [start2, len2] = ranges[1];
  if (start1 != 0) {
    r.Problem = "/ByteRange does not start at the beginning of the file";
    return r;
  }
  // Since the first range starts at 0, len1 is also its end, and start2 must lie beyond it.
  // Comparing len2 with size - start2, after start2 is known not to exceed size, avoids overflow
  // in start2 + len2.
  if (len1 <= 0 || start2 <= len1 || len2 < 0 || start2 > size || len2 > size - start2) {
    r.Problem = "/ByteRange [" + std::to_string(start1) + " " + std::to_string(len1) + " " + std::to_string(start2) +
                " " + std::to_string(len2) + "] does not fit the file of " + std::to_string(size) + " bytes";
    return r;
  }
  // For [0 1000 3000 500] these become 1000, 3000 and 3500. They stay filled in when a later check
  // fails, so callers must look at Ok first.
  r.ContentsStart = len1;
  r.ContentsEnd = start2;
  r.RevisionEnd = start2 + len2;
  // The gap must be the /Contents string itself: "<", hexadecimal digits, ">" and nothing else unsigned.
  if (contentsOffset >= 0 && contentsOffset != r.ContentsStart) {
    r.Problem = "the bytes left out of /ByteRange (" + Range(r.ContentsStart, r.ContentsEnd) +
                ") are not the signature's /Contents (at " + std::to_string(contentsOffset) + ")";
    return r;
  }
  std::string gap(kPDFRevisionScanChunk, '\0');
  file.SetPosition(r.ContentsStart);
  int64_t left = r.ContentsEnd - r.ContentsStart;
  bool first = true;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(gap.size())));
    if (file.Read(gap.data(), n) != n) {
      r.Problem = "the file ends inside /ByteRange";
      return r;
    }
    for (size_t i = 0; i < n; ++i) {
      const char c = gap[i];
      const bool isFirst = first && i == 0;
      // left still includes the current chunk here, so only the final byte of the whole gap
      // qualifies, whatever the number of chunks.
      const bool isLast = left == static_cast<int64_t>(n) && i + 1 == n;
      const bool ok = isFirst ? c == '<' : isLast ? c == '>' : IsHexDigit(c);
      if (!ok) {
        r.Problem = "the bytes left out of /ByteRange (" + Range(r.ContentsStart, r.ContentsEnd) +
                    ") are not one hexadecimal string";
        return r;
      }
    }
    first = false;
    left -= static_cast<int64_t>(n);
  }
  // A gap of one byte counts as first, not last, so a lone "<" passes the loop and is rejected
  // here; "<>" is accepted.
  if (r.ContentsEnd - r.ContentsStart < 2) {
    r.Problem = "the bytes left out of /ByteRange are not one hexadecimal string";
    return r;
  }
  if (!IsPDFRevisionEnd(revisionEnds, file, r.RevisionEnd)) {
    r.Problem = "/ByteRange ends at " + std::to_string(r.RevisionEnd) + ", which is not the end of a revision";
    return r;
  }
  // The newest revision: after its end nothing but the line breaks and blanks some writers leave.
  r.WholeFile = size - r.RevisionEnd <= 64;
  // The 64-byte limit is tested first, which bounds this allocation. An older revision merely
  // leaves WholeFile false; the check still succeeds.
  if (r.WholeFile && size > r.RevisionEnd) {
    std::string tail(static_cast<size_t>(size - r.RevisionEnd), '\0');
    file.SetPosition(r.RevisionEnd);
    file.ReadBuffer(tail.data(), tail.size());
    r.WholeFile = std::all_of(tail.begin(), tail.end(),
                              [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == 0; });
  }
  r.Ok = true;
  return r;
}

TElPDFRevisionDocument::TElPDFRevisionDocument(TStream& file, int64_t end)
    : stream_(file, std::min(end, file.Size())), end_(end) {
  // The handler must be set before Open. It hands out the member stream as the working stream, and
  // freeIt is false because this object owns it.
  document_.OnCreateTemporaryStream = [this](TElPDFDocument&, TStream*& work, bool& freeIt) {
    work = &stream_;
    freeIt = false;
  };
  stream_.SetPosition(0);
  document_.Open(stream_);
}

TElPDFRevisionDocument::~TElPDFRevisionDocument() {
  // The document closes while stream_ still exists, as members are destroyed after this body. An
  // exception leaving a destructor would end the program, so it is swallowed.
  try {
    document_.Close(false);
  } catch (...) {
  }
}

}  // namespace zs
