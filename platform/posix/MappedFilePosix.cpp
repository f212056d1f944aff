/*
 * Maps a whole regular file into memory for reading and hands it out as a MappedFile that unmaps
 * itself. The descriptor is needed only until mmap() has succeeded, since a mapping outlives the
 * close, so Fd closes it on return and on a throw alike.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ElErrors.h"
#include "platform/MappedFile.h"

namespace zs::platform {

namespace {

class PosixMappedFile : public MappedFile {
 public:
  PosixMappedFile(void* data, size_t size) : data_(data), size_(size) {}
  ~PosixMappedFile() override {
    if (data_) munmap(data_, size_);
  }
  const uint8_t* Data() const override { return static_cast<const uint8_t*>(data_); }
  size_t Size() const override { return size_; }

 private:
  void* data_;
  size_t size_;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<MappedFile> MapDocumentFile(const UString& path) {
  const std::string native = ToUtf8(path);
  // Opened for writing although the mapping is PROT_READ: a file this process may not write is
  // refused here.
  const Fd fd(open(native.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) throw EElPlatformError(u"Cannot open file " + path);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw EElPlatformError(u"Cannot open file " + path);
  // A file without any write permission is a read-only document, whoever runs the signing (root included).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw EElPlatformError(u"File is read-only: " + path);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > SIZE_MAX) throw EElPlatformError(u"File is too large: " + path);
  // mmap() rejects a length of zero, so an empty file becomes a null pointer with size 0, which
  // the destructor skips.
  if (size == 0) return std::make_unique<PosixMappedFile>(nullptr, 0);
  void* data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) throw EElPlatformError(u"Cannot map file " + path);
  // Only a hint: the mapping is usable whether or not it is taken.
  madvise(data, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return std::make_unique<PosixMappedFile>(data, static_cast<size_t>(size));
}

}  // namespace zs::platform
