#include "common/ChunkReader.h"

#include <algorithm>

namespace zs {

TChunkReader::TChunkReader(TStream& source, int64_t count, size_t chunkSize)
    : source_(source), count_(count), toEnd_(count == kToEnd), chunk_(std::max<size_t>(chunkSize, 1)) {
  if (toEnd_) count_ = std::max<int64_t>(0, source_.Size() - source_.Position());
  if (count_ < 0) throw EElStreamError(u"Invalid count");
}

std::span<const uint8_t> TChunkReader::Next() {
  if (finished_) return {};
  if (done_ == count_) {
    finished_ = true;
    if (toEnd_) {
      // The stream must end where it ended when reading began: a file that grew while it was read is not the
      // file whose length was taken.
      uint8_t probe = 0;
      if (source_.Read(&probe, 1) != 0 || source_.Size() != source_.Position())
        throw EElStreamError(u"The file changed while it was read");
    }
    return {};
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk_.size()), count_ - done_));
  size_t got = 0;
  while (got < want) {  // a stream may answer with less than asked for before its end
    const size_t n = source_.Read(chunk_.data() + got, want - got);
    if (n == 0) break;
    got += n;
  }
  if (got < want) throw EElStreamError(u"The file changed while it was read: it ended early");
  done_ += static_cast<int64_t>(got);
  return {chunk_.data(), got};
}

void TChunkReader::ForEach(const std::function<void(const uint8_t* data, size_t size)>& sink) {
  for (std::span<const uint8_t> c = Next(); !c.empty(); c = Next()) sink(c.data(), c.size());
}

}  // namespace zs
