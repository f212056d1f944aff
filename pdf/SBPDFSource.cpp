/*
 * Reads bytes at arbitrary offsets, from a stream through a 64 KB window or from a string in
 * memory, and writes them through a buffer that keeps its own position. Reader and writer may
 * share one stream, so each sets the stream position before touching it instead of relying on
 * where the other left it. Flushing tells the attached reader to drop its window and cached size,
 * which describe the stream before the write. Bytes still in the write buffer are not visible to a
 * reader until Flush().
 */
#include "pdf/SBPDFSource.h"

#include <algorithm>
#include <cstring>

namespace zs {

int TElPDFSource::ByteAt(int64_t offset) {
  uint8_t b = 0;
  if (offset < 0 || ReadAt(offset, &b, 1) != 1) return -1;
  return b;
}

std::string TElPDFSource::ReadString(int64_t offset, size_t count) {
  std::string out(count, '\0');
  out.resize(ReadAt(offset, out.data(), count));
  return out;
}

TElPDFStreamSource::TElPDFStreamSource(TStream& stream) : stream_(stream) {}

int64_t TElPDFStreamSource::Size() {
  // -1 marks the size as unknown: the stream is asked once, and again only after Invalidate().
  if (size_ < 0) size_ = stream_.Size();
  return size_;
}

void TElPDFStreamSource::Invalidate() {
  windowSize_ = 0;
  size_ = -1;
}

void TElPDFStreamSource::Fill(int64_t offset) {
  if (window_.size() != kWindow) window_.resize(kWindow);
  windowStart_ = offset;
  windowSize_ = 0;
  if (offset >= Size()) return;
  stream_.SetPosition(offset);
  // A stream may deliver less than asked, so reading goes on until the window is full or a read
  // yields nothing.
  while (windowSize_ < kWindow) {
    const size_t got = stream_.Read(window_.data() + windowSize_, kWindow - windowSize_);
    if (got == 0) break;
    windowSize_ += got;
  }
}

size_t TElPDFStreamSource::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (offset < 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t at = offset + static_cast<int64_t>(done);
    // With a window holding bytes 0 to 65535, a read of 10 at 65530 copies 6 bytes, refills at
    // 65536 and copies the other 4.
    if (at < windowStart_ || at >= windowStart_ + static_cast<int64_t>(windowSize_)) {
      // Large reads go straight to the stream; small ones through the window.
      if (count - done >= kWindow) {
        if (at >= Size()) break;
        stream_.SetPosition(at);
        const size_t got = stream_.Read(out + done, count - done);
        if (got == 0) break;
        done += got;
        continue;
      }
      Fill(at);
      if (windowSize_ == 0) break;
    }
    const size_t inWindow = static_cast<size_t>(at - windowStart_);
    const size_t n = std::min(count - done, windowSize_ - inWindow);
    std::memcpy(out + done, window_.data() + inWindow, n);
    done += n;
  }
  return done;
}

size_t TElPDFMemorySource::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (offset < 0 || offset >= Size()) return 0;
  const size_t n = std::min(count, data_.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, data_.data() + offset, n);
  return n;
}

TElPDFOutput::TElPDFOutput(TStream& stream, TElPDFSource* readers)
    : stream_(stream), readers_(readers), flushedEnd_(stream.Position()), position_(flushedEnd_) {}

TElPDFOutput::~TElPDFOutput() {
  try {
    Flush();
  } catch (...) {
  }
}

void TElPDFOutput::Write(const void* data, size_t count) {
  buffer_.append(static_cast<const char*>(data), count);
  position_ += static_cast<int64_t>(count);
  if (buffer_.size() >= kBuffer) Flush();
}

void TElPDFOutput::Flush() {
  if (buffer_.empty()) return;
  stream_.SetPosition(flushedEnd_);
  stream_.Write(buffer_.data(), buffer_.size());
  flushedEnd_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  if (readers_) readers_->Invalidate();
}

int TElPDFOutput::LastByte() {
  if (!buffer_.empty()) return static_cast<uint8_t>(buffer_.back());
  if (flushedEnd_ == 0) return -1;
  uint8_t b = 0;
  stream_.SetPosition(flushedEnd_ - 1);
  const int result = stream_.Read(&b, 1) == 1 ? b : -1;
  return result;
}

void TElPDFOutput::CopyFrom(TElPDFSource& source, int64_t offset, int64_t count) {
  Flush();
  std::string chunk;
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(count, int64_t{1} << 16));
    chunk.resize(want);
    const size_t got = source.ReadAt(offset, chunk.data(), want);
    // A short source is an error here, unlike in ReadAt: the caller asked for exactly `count`
    // bytes, and the chunks before this one are already written.
    if (got == 0) throw EElStreamError(u"Unexpected end of stream");
    chunk.resize(got);
    Write(chunk);
    Flush();  // the source may be the stream written to: keep reads and writes apart
    offset += static_cast<int64_t>(got);
    count -= static_cast<int64_t>(got);
  }
}

}  // namespace zs
