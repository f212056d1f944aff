// Where PDF bytes come from and go to: random access to the working file (or to the decompressed data of an
// object stream) for the parser and for copying unchanged text, and a buffered writer that knows its position,
// so that every written object can record where it went.
//
// Adding a signature: the document writes the incremental update through one TElPDFOutput over its working
// stream; afterwards the recorded offsets of the objects (TElPDFObject::AbsoluteOffset) say where the /Contents
// and /ByteRange placeholders lie in that stream, and the signature layer patches them there in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/Stream.h"

namespace zs {

// Random-access bytes. Reads past the end return fewer bytes; nothing here allocates by a number from the file.
class TElPDFSource {
 public:
  virtual ~TElPDFSource() = default;
  virtual int64_t Size() = 0;
  // Up to `count` bytes at `offset`; returns how many were read.
  virtual size_t ReadAt(int64_t offset, void* buffer, size_t count) = 0;
  // Forgets anything cached (the underlying stream was written to).
  virtual void Invalidate() {}

  // One byte, or -1 past the end.
  int ByteAt(int64_t offset);
  std::string ReadString(int64_t offset, size_t count);
};

// The working stream, read through a small window: the parser's reads are short and mostly forward.
class TElPDFStreamSource : public TElPDFSource {
 public:
  explicit TElPDFStreamSource(TStream& stream);
  int64_t Size() override;
  size_t ReadAt(int64_t offset, void* buffer, size_t count) override;
  void Invalidate() override;
  TStream& Stream() { return stream_; }

 private:
  void Fill(int64_t offset);
  static constexpr size_t kWindow = 1 << 16;
  TStream& stream_;
  ByteArray window_;
  int64_t windowStart_ = 0;
  size_t windowSize_ = 0;
  int64_t size_ = -1;
};

// Bytes held in memory (the decompressed data of an object stream; a test's buffer).
class TElPDFMemorySource : public TElPDFSource {
 public:
  explicit TElPDFMemorySource(std::string data) : data_(std::move(data)) {}
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  size_t ReadAt(int64_t offset, void* buffer, size_t count) override;
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// Buffered writing at a position of a stream. The position it reports counts what was written through it, so no
// object has to ask the stream where it is.
class TElPDFOutput {
 public:
  // Writes at `stream`'s current position; `readers` (may be null) is told when bytes reach the stream.
  explicit TElPDFOutput(TStream& stream, TElPDFSource* readers = nullptr);
  ~TElPDFOutput();  // flushes; errors of that last flush are lost, so callers Flush() themselves
  TElPDFOutput(const TElPDFOutput&) = delete;
  TElPDFOutput& operator=(const TElPDFOutput&) = delete;

  void Write(const void* data, size_t count);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  // Copies `count` bytes at `offset` of `source` (which may be the same stream: it is flushed first).
  void CopyFrom(TElPDFSource& source, int64_t offset, int64_t count);
  int64_t Position() const { return position_; }
  void Flush();
  // The last byte written through this output or, before any, the byte before the start; -1 at offset 0.
  int LastByte();

 private:
  TStream& stream_;
  TElPDFSource* readers_;
  int64_t flushedEnd_;
  int64_t position_;
  std::string buffer_;
  static constexpr size_t kBuffer = 1 << 16;
};

}  // namespace zs
