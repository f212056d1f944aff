/*
 * Answers questions about files and folders and does the few changes needed to replace a file,
 * each through a POSIX call on the UTF-8 form of the path. Nothing is kept between calls except
 * the counter behind temporary names. CreateUniqueFile leaves an empty file beside its target,
 * which MoveReplacing can then rename over it within the same folder. Failures come back as false,
 * except in CreateUniqueFile, which throws.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/ElErrors.h"
#include "platform/FileSystem.h"

namespace zs::platform {

namespace {
std::string Native(const UString& path) { return ToUtf8(path); }
}  // namespace

UString FolderPart(const UString& path) {
  const size_t sep = path.find_last_of(u"\\/");
  return sep == UString::npos ? UString() : path.substr(0, sep + 1);
}

bool FileExists(const UString& path) {
  struct stat st {};
  return !path.empty() && ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty folder part means the current directory, which is taken to exist.
bool OutputFolderExists(const UString& folderPart) {
  if (folderPart.empty()) return true;
  struct stat st {};
  return ::stat(Native(folderPart).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that is already gone counts as removed.
bool RemoveFile(const UString& path) { return ::unlink(Native(path).c_str()) == 0 || errno == ENOENT; }

bool MoveReplacing(const UString& source, const UString& target) {
  return std::rename(Native(source).c_str(), Native(target).c_str()) == 0;
}

bool SamePath(const UString& a, const UString& b) { return a == b; }

// Device and inode decide when both paths exist, so hard links and symlinks to one file match.
// Otherwise the absolute paths are compared as text, with "." and ".." folded.
bool SameFile(const UString& a, const UString& b) {
  struct stat sa {}, sb {};
  if (::stat(Native(a).c_str(), &sa) == 0 && ::stat(Native(b).c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ec;
  const std::filesystem::path pa = std::filesystem::absolute(Native(a), ec).lexically_normal();
  if (ec) return false;
  const std::filesystem::path pb = std::filesystem::absolute(Native(b), ec).lexically_normal();
  return !ec && pa == pb;
}

bool IsInsideFolder(const UString& path, const UString& folder) {
  const auto resolve = [](const std::string& p) -> std::string {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
  };
  const std::string file = resolve(Native(path));
  std::string dir = resolve(folder.empty() ? std::string(".") : Native(folder));
  if (file.empty() || dir.empty()) return false;
  // The closing slash keeps "/data/out" from matching "/data/outer/x"; the root already ends in
  // one.
  if (dir.back() != '/') dir.push_back('/');
  return file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0;
}

bool IsReadOnlyFile(const UString& path) {
  struct stat st {};
  return ::stat(Native(path).c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

UString CreateUniqueFile(const UString& path) {
  static std::atomic<uint32_t> counter{0};
  const auto seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint32_t>(::getpid()) << 12);
  for (int attempt = 0; attempt < 64; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(seed + 0x9E3779B9u * ++counter));
    const UString name = path + u"." + FromAscii(tag) + u".zs-tmp";
    // O_EXCL makes the test for a free name and its creation one step, so two processes cannot
    // both get it.
    const int fd = ::open(Native(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Only a taken name is worth another tag; a missing folder would fail all 64 times.
    if (errno != EEXIST) break;
  }
  throw EElPlatformError(u"Cannot create a temporary file beside " + path);
}

bool GetFileStamp(const UString& path, TFileStamp& stamp) {
  struct stat st {};
  if (::stat(Native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.size = static_cast<int64_t>(st.st_size);
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.identity[0] = static_cast<uint64_t>(st.st_dev);
  stamp.identity[1] = static_cast<uint64_t>(st.st_ino);
  return true;
}

UString ProcessTag() { return u"p" + FromAscii(std::to_string(::getpid())); }

UString NativeRelativePath(const UString& path) {
  UString out = path;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

}  // namespace zs::platform
