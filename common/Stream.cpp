/*
 * Moves bytes through memory and files behind one stream interface, with failures raised as
 * EElStreamError. CopyFrom and ReadBuffer are built on the virtual Read and Write, so they serve
 * every kind of stream. Each stream keeps one position shared by reading and writing. File output
 * is buffered, so a writer has to call Close() to learn whether everything reached the file.
 */
#include "common/Stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <io.h>

#include <cwchar>
#else
#include <unistd.h>
#endif

namespace zs {

namespace {
constexpr size_t kCopyChunk = 1 << 16;

// A target before the start raises, but one past the end is cut back to the end.
int64_t ClampSeek(int64_t base, int64_t offset, int64_t size) {
  const int64_t pos = base + offset;
  if (pos < 0) throw EElStreamError(u"Seek before the start of the stream");
  return std::min(pos, size);
}
}  // namespace

void TStream::ReadBuffer(void* buffer, size_t count) {
  // One Read call must deliver everything; the octets of a short answer have already been consumed
  // when this raises.
  if (Read(buffer, count) != count) throw EElStreamError(u"Unexpected end of stream");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  std::vector<uint8_t> chunk(kCopyChunk);
  int64_t copied = 0;
  // A count of 0 copies until the source ends. Otherwise the last request is trimmed: 100000 bytes
  // are asked for as 65536 and then 34464.
  while (count == 0 || copied < count) {
    size_t want = chunk.size();
    if (count != 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), count - copied));
    const size_t got = source.Read(chunk.data(), want);
    if (got == 0) break;
    Write(chunk.data(), got);
    copied += static_cast<int64_t>(got);
  }
  // What was copied before the source ran out stays in this stream.
  if (count != 0 && copied < count) throw EElStreamError(u"Unexpected end of stream");
  return copied;
}

// The default for streams that do not override it.
void TStream::SetSize(int64_t) { throw EElStreamError(u"Stream size cannot be changed"); }

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EElStreamError(u"Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end; growing adds zeros and leaves it in place.
  if (pos_ > data_.size()) pos_ = data_.size();
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // The position may lie past the end, where the unsigned subtraction would wrap; the comparison
  // makes that a read of nothing.
  const size_t n = pos_ < data_.size() ? std::min(count, data_.size() - pos_) : 0;
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  // Writing nothing past the end must not enlarge the data.
  if (count == 0) return;
  // With 4 bytes held and the position at 6, writing 2 bytes makes the size 8, and bytes 4 and 5
  // become zero.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t size = Size();
  const int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? int64_t(pos_) : size;
  // A memory stream may be positioned past its end; the next write fills the gap with zeros.
  const int64_t pos = base + offset;
  if (pos < 0) throw EElStreamError(u"Seek before the start of the stream");
  pos_ = static_cast<size_t>(pos);
  return pos;
}

size_t TReadOnlyMemoryStream::Read(void* buffer, size_t count) {
  const size_t n = pos_ < size_ ? std::min(count, size_ - pos_) : 0;
  if (n) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return n;
}

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t size = Size();
  const int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? int64_t(pos_) : size;
  // There is no write to fill a gap here, so the position stays within the data.
  pos_ = static_cast<size_t>(ClampSeek(base, offset, size));
  return static_cast<int64_t>(pos_);
}

TFileStream::TFileStream(const UString& path, TFileMode mode) : path_(path) {
#if defined(_WIN32)
  // Create empties an existing file; the last mode needs the file to exist and keeps its contents.
  // Binary mode stops the runtime from translating line ends.
  const wchar_t* m = mode == TFileMode::Read ? L"rb" : mode == TFileMode::Create ? L"wb" : L"r+b";
  // wchar_t is 16 bits wide on Windows, so the UTF-16 text can be passed as it is.
  file_ = _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), m);
#else
  const char* m = mode == TFileMode::Read ? "rb" : mode == TFileMode::Create ? "wb" : "r+b";
  file_ = std::fopen(ToUtf8(path).c_str(), m);
#endif
  if (file_ == nullptr) throw EElStreamError(u"Cannot open file " + path);
}

TFileStream::~TFileStream() {
  // A destructor cannot report a failed flush, so errors in this close are dropped; Close() raises
  // them.
  if (file_) std::fclose(file_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  if (!file_) throw EElStreamError(u"File is closed");
  const size_t got = std::fread(buffer, 1, count, file_);
  // fread answers a read error with a short count, exactly as it answers the end of the file: only the error
  // flag tells them apart, and a file that cannot be read must not look like a shorter one.
  if (got < count && std::ferror(file_)) {
    // Close() tests the same flag, and a read error left set would make it report a failed write.
    std::clearerr(file_);
    throw EElStreamError(u"Cannot read file " + path_);
  }
  return got;
}

void TFileStream::Write(const void* buffer, size_t count) {
  if (!file_) throw EElStreamError(u"File is closed");
  // Success means only that the C library took the data; a full disk may show first in Close().
  if (count && std::fwrite(buffer, 1, count, file_) != count) throw EElStreamError(u"Cannot write to file " + path_);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!file_) throw EElStreamError(u"File is closed");
  const int whence = origin == TSeekOrigin::Begin ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
#if defined(_WIN32)
  // The 64-bit calls are needed because long, which fseek takes, is 32 bits on Windows.
  if (_fseeki64(file_, offset, whence) != 0) throw EElStreamError(u"Cannot seek in file");
  return _ftelli64(file_);
#else
  if (fseeko(file_, offset, whence) != 0) throw EElStreamError(u"Cannot seek in file");
  return ftello(file_);
#endif
}

// Measured by seeking to the end and back, so the position is unchanged afterwards.
int64_t TFileStream::Size() {
  const int64_t pos = Position();
  const int64_t end = Seek(0, TSeekOrigin::End);
  SetPosition(pos);
  return end;
}

void TFileStream::SetSize(int64_t size) {
  if (!file_) throw EElStreamError(u"File is closed");
  // Buffered data must go out before the length is changed through the descriptor, or a later
  // flush could write past the new end.
  std::fflush(file_);
#if defined(_WIN32)
  const bool ok = _chsize_s(_fileno(file_), size) == 0;
#else
  const bool ok = ftruncate(fileno(file_), static_cast<off_t>(size)) == 0;
#endif
  if (!ok) throw EElStreamError(u"Cannot write to file");
}

// Steps over chunks that are entirely zero instead of writing them, which lets a file system that
// supports it leave holes. Skipped ranges keep whatever the file already held there, so the target
// area must be new or zero.
int64_t TFileStream::CopySparseFrom(TStream& source) {
  std::vector<uint8_t> chunk(kCopyChunk);
  const int64_t start = Position();
  int64_t copied = 0;
  for (;;) {
    const size_t got = source.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    if (std::all_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got), [](uint8_t b) { return b == 0; }))
      Seek(static_cast<int64_t>(got), TSeekOrigin::Current);
    else
      Write(chunk.data(), got);
    copied += static_cast<int64_t>(got);
  }
  // Zeros skipped at the end are not yet part of the file.
  if (Size() < start + copied) SetSize(start + copied);
  SetPosition(start + copied);
  return copied;
}

void TFileStream::Close() {
  if (!file_) return;
  // The error flag is read before fclose, which frees the handle.
  const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  // Cleared before the throw, so that the destructor does not close the file twice; a second
  // Close() does nothing.
  file_ = nullptr;
  if (!ok || !closed) throw EElStreamError(u"Cannot write to file");
}

}  // namespace zs
