// Byte streams: what the engine reads large inputs from and writes outputs to, without holding whole files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/UString.h"

namespace zs {

ZS_DECLARE_ENGINE_ERROR(EElStreamError, EElEngineError);

enum class TSeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to `count` bytes; returns how many were read (fewer only at the end of the stream). A stream that
  // cannot be read raises EElStreamError: a failed read is never taken for the end.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes all `count` bytes or raises EElStreamError.
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  // Cuts or extends the stream to `size` bytes (streams that cannot raise EElStreamError).
  virtual void SetSize(int64_t size);

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::Begin); }
  // Reads exactly `count` bytes or raises EElStreamError.
  void ReadBuffer(void* buffer, size_t count);
  void Write(const ByteArray& bytes) { Write(bytes.data(), bytes.size()); }
  // Copies `count` bytes (0 = to the end) from `source` at its position; returns the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(ByteArray data) : data_(std::move(data)) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;
  const ByteArray& Data() const { return data_; }
  ByteArray& Data() { return data_; }

 private:
  ByteArray data_;
  size_t pos_ = 0;
};

// A read-only view of memory the stream does not own (a mapped file, a caller's buffer).
class TReadOnlyMemoryStream : public TStream {
 public:
  TReadOnlyMemoryStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void*, size_t) override { throw EElStreamError(u"Stream is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

enum class TFileMode { Read, Create, ReadWrite };

// A file on disk; paths are UTF-16 (converted to the platform's file name form).
class TFileStream : public TStream {
 public:
  TFileStream(const UString& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  // Copies `source` from its position to its end, like CopyFrom, but runs of zeros are skipped over rather than
  // written: a sparse document keeps its holes in the copy where the file system has them. Returns the bytes copied.
  int64_t CopySparseFrom(TStream& source);
  // Flushes and closes; raises when the data could not be written completely.
  void Close();

 private:
  std::FILE* file_ = nullptr;
  UString path_;  // for the messages
};

}  // namespace zs
