#include <windows.h>

#include "platform/FileSystem.h"

namespace zs::platform {

namespace {
const wchar_t* W(const UString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace

UString FolderPart(const UString& path) {
  const size_t sep = path.find_last_of(u"\\/");
  return sep == UString::npos ? UString() : path.substr(0, sep + 1);
}

bool FileExists(const UString& path) {
  if (path.empty()) return false;
  const DWORD attrs = GetFileAttributesW(W(path));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool OutputFolderExists(const UString& folderPart) {
  if (folderPart.empty()) return true;
  // A drive root: the drive must exist.
  if (folderPart.size() == 3 && folderPart[1] == u':' && (folderPart[2] == u'\\' || folderPart[2] == u'/')) {
    const char16_t letter = folderPart[0] | 0x20;
    if (letter < u'a' || letter > u'z') return false;
    return (GetLogicalDrives() >> (letter - u'a')) & 1;
  }
  UString folder = folderPart;
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  if (folder.empty()) return true;
  WIN32_FIND_DATAW data;
  const UString pattern = folder + u"\\*";
  HANDLE find = FindFirstFileW(W(pattern), &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return true;
  }
  const DWORD err = GetLastError();
  if (err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH) return false;
  const DWORD attrs = GetFileAttributesW(W(folder));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFile(const UString& path) {
  return DeleteFileW(W(path)) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool MoveReplacing(const UString& source, const UString& target) {
  return MoveFileExW(W(source), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SamePath(const UString& a, const UString& b) {
  if (a.size() > 0x7FFFFFFF || b.size() > 0x7FFFFFFF) return false;
  return CompareStringOrdinal(W(a), static_cast<int>(a.size()), W(b), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

UString NativeRelativePath(const UString& path) { return path; }

}  // namespace zs::platform
