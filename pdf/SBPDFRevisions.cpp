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
      if (end + 2 > buffer.size() && !atEnd) break;  // the line break may lie in the next chunk
      if (end < buffer.size() && buffer[end] == '\r') ++end;
      if (end < buffer.size() && buffer[end] == '\n') ++end;
      const int64_t absolute = bufferStart + static_cast<int64_t>(end);
      if (ends.empty() || ends.back() != absolute) ends.push_back(absolute);
      if (ends.size() > kPDFMaxRevisions)
        throw EElPDFDocumentError(u"Too many revisions in the document", SB_PDF_ERROR_DOCUMENT);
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

TElPDFRevisionDocument::TElPDFRevisionDocument(TStream& file, int64_t end)
    : stream_(file, std::min(end, file.Size())), end_(end) {
  document_.OnCreateTemporaryStream = [this](TElPDFDocument&, TStream*& work, bool& freeIt) {
    work = &stream_;
    freeIt = false;
  };
  stream_.SetPosition(0);
  document_.Open(stream_);
}

TElPDFRevisionDocument::~TElPDFRevisionDocument() {
  try {
    document_.Close(false);
  } catch (...) {
  }
}

}  // namespace zs
