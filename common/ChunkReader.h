// Reads a stream front to back in chunks of a fixed size, so that memory never grows with the size of what is
// read: the signing roads digest the files they sign through it (a detached document, the files of a UOZI
// delivery, the byte ranges of a PDF).
//
// Every read is checked, and the length is held against the one the stream had when the reader was made: a file
// that cannot be read, or that another process truncates or extends while it is read, raises EElStreamError
// instead of passing for a shorter or a different file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/Bytes.h"
#include "common/Stream.h"

namespace zs {

class TChunkReader {
 public:
  // The default chunk: large enough that the per-read cost vanishes against the digest, small enough to stay in the
  // processor's cache between the system's copy into it and the digest's pass over it. With 128 KiB and more the
  // system's copy into the chunk ran up to three times slower: a third of the time of a detached signature.
  static constexpr size_t kDefaultChunkSize = size_t{64} << 10;
  // A count meaning "from the position up to the stream's end as it is now"; that end must still be the end when
  // the last chunk has been read.
  static constexpr int64_t kToEnd = -1;

  // Reads `count` bytes (or kToEnd) from `source`'s current position. The source must outlive the reader.
  explicit TChunkReader(TStream& source, int64_t count = kToEnd, size_t chunkSize = kDefaultChunkSize);

  // The next chunk, valid until the next call; empty once Count() bytes have been read. Raises EElStreamError
  // when a read fails, when the stream ends before Count() bytes, or (kToEnd) when it has grown past them.
  std::span<const uint8_t> Next();

  // Hands every remaining chunk to `sink`, in order.
  void ForEach(const std::function<void(const uint8_t* data, size_t size)>& sink);

  int64_t Count() const { return count_; }
  int64_t Done() const { return done_; }

 private:
  TStream& source_;
  int64_t count_;
  int64_t done_ = 0;
  bool toEnd_;
  bool finished_ = false;
  ByteArray chunk_;
};

}  // namespace zs
