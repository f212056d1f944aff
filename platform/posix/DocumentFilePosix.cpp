#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/ElErrors.h"
#include "platform/DocumentFile.h"

namespace zs::platform {

namespace {

class PosixFileStream : public TStream {
 public:
  explicit PosixFileStream(int fd) : fd_(fd) {}
  ~PosixFileStream() override { close(fd_); }
  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = read(fd_, static_cast<char*>(buffer) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EElStreamError(u"Cannot read file");
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }
  void Write(const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = write(fd_, static_cast<const char*>(buffer) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EElStreamError(u"Cannot write to file");
      done += static_cast<size_t>(n);
    }
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int whence = origin == TSeekOrigin::Begin ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) throw EElStreamError(u"Cannot seek in file");
    return pos;
  }
  int64_t Size() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw EElStreamError(u"Cannot read file");
    return st.st_size;
  }
  void SetSize(int64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) throw EElStreamError(u"Cannot write to file");
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TStream> OpenDocumentStream(const UString& path) {
  const std::string native = ToUtf8(path);
  // O_NOATIME keeps the access time as it was; only the owner (or root) may ask for it.
  int fd = open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(native.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw EElPlatformError(u"Cannot open file " + path);
  auto stream = std::make_unique<PosixFileStream>(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EElPlatformError(u"Cannot open file " + path);
  // A file without any write permission is a read-only document, whoever runs the check (root included).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw EElPlatformError(u"File is read-only: " + path);
  // POSIX has no share modes: an advisory lock is the nearest thing; a process that holds a write lock on the
  // file makes the open fail, as a writer does on Windows.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN))
    throw EElPlatformError(u"File is locked by another process: " + path);
  return stream;
}

std::unique_ptr<TStream> CreateTemporaryFileStream(const UString& folder) {
  std::string dir = ToUtf8(folder);
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp && *tmp ? tmp : "/tmp";
  }
  if (dir.back() != '/') dir.push_back('/');
  std::string name = dir + ".zelvar-pdf-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) throw EElPlatformError(u"Cannot create a temporary file in " + FromUtf8(dir));
  unlink(name.c_str());  // gone with the last descriptor, whatever happens to the process
  return std::make_unique<PosixFileStream>(fd);
}

}  // namespace zs::platform
