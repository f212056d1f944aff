#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

bool OutputFolderExists(const UString& folderPart) {
  if (folderPart.empty()) return true;
  struct stat st {};
  return ::stat(Native(folderPart).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const UString& path) { return ::unlink(Native(path).c_str()) == 0 || errno == ENOENT; }

bool MoveReplacing(const UString& source, const UString& target) {
  return std::rename(Native(source).c_str(), Native(target).c_str()) == 0;
}

bool SamePath(const UString& a, const UString& b) { return a == b; }

UString NativeRelativePath(const UString& path) {
  UString out = path;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

}  // namespace zs::platform
