/*
 * Answers path questions and does small file operations through Win32 calls, mostly reporting
 * failure as false or an empty string; only CreateUniqueFile throws. Comparisons come in two
 * strengths: SamePath looks at the text alone, while SameFile and IsInsideFolder open what the
 * paths name through QueryHandle and let Windows identify it. FinalPath and FullPath supply the
 * resolved text for these. Where an error code decides the outcome, GetLastError is read right
 * after the failed call, before another call can overwrite it. The only state kept between calls
 * is the atomic counter behind the temporary names.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ElErrors.h"
#include "platform/FileSystem.h"

namespace zs::platform {

namespace {
const wchar_t* W(const UString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace

// Keeps the trailing separator, so a file name can be appended directly and a drive root stays
// recognisable: "C:\a.pdf" gives "C:\", and "a.pdf" gives an empty string, meaning the current
// folder.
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
    // Setting bit 0x20 lowercases an ASCII letter, so "D:\" gives 'd' and tests bit 3 of the drive
    // mask, where bit 0 is A. The range check must come before the shift, because other characters
    // would give a meaningless shift count.
    const char16_t letter = folderPart[0] | 0x20;
    if (letter < u'a' || letter > u'z') return false;
    return (GetLogicalDrives() >> (letter - u'a')) & 1;
  }
  UString folder = folderPart;
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  // A lone separator, the root of the current drive, is empty by now and counts as existing.
  if (folder.empty()) return true;
  WIN32_FIND_DATAW data;
  const UString pattern = folder + u"\\*";
  HANDLE find = FindFirstFileW(W(pattern), &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return true;
  }
  // These two errors settle that the folder is missing. Other failures, such as a folder that may
  // not be listed, are decided by the attributes, which also turn down a path that names a file.
  const DWORD err = GetLastError();
  if (err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH) return false;
  const DWORD attrs = GetFileAttributesW(W(folder));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file that is already gone counts as removed, but a missing parent folder gives a different
// error and returns false.
bool RemoveFile(const UString& path) {
  return DeleteFileW(W(path)) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool MoveReplacing(const UString& source, const UString& target) {
  // Replacing fails for a moment while another process has the target open or is replacing it too (a second run
  // with the same output, a virus scanner, the indexer): the same error as a real denial, so try a few times.
  constexpr int kReplaceTries = 20;
  // Twenty tries have 19 pauses between them, so a lasting denial is reported after about 950 ms
  // of sleeping. Errors outside the three tested below return at once.
  constexpr DWORD kReplacePauseMs = 50;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(W(source), W(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) ||
        attempt == kReplaceTries)
      return false;
    Sleep(kReplacePauseMs);
  }
}

// Compares the text only, ignoring case: "a.pdf" and ".\a.pdf" differ here even when they name one
// file. The size check protects the casts to int.
bool SamePath(const UString& a, const UString& b) {
  if (a.size() > 0x7FFFFFFF || b.size() > 0x7FFFFFFF) return false;
  return CompareStringOrdinal(W(a), static_cast<int>(a.size()), W(b), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// An existing file or folder opened only to ask about it (no access to its data, shared with everyone).
class QueryHandle {
 public:
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it IsInsideFolder
  // would get no handle for its folder.
  explicit QueryHandle(const UString& path)
      : h_(CreateFileW(W(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~QueryHandle() {
    if (valid()) CloseHandle(h_);
  }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The final path of an existing file or folder: links and junctions followed, "." and ".." gone.
UString FinalPath(const UString& path) {
  const QueryHandle h(path);
  if (!h.valid()) return {};
  std::vector<wchar_t> buf(MAX_PATH + 1);
  // On success the call returns the length without the terminator, which is below the buffer size;
  // when the buffer is too small it returns the size needed. The second pass therefore has room,
  // and a path that still does not fit gives an empty string.
  for (int i = 0; i < 2; ++i) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n == 0) return {};
    if (n < buf.size()) return UString(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
  return {};
}

// Works on the text and the current folder, so unlike FinalPath it also gives a result for a file
// that does not exist yet.
UString FullPath(const UString& path) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (int i = 0; i < 2; ++i) {
    const DWORD n = GetFullPathNameW(W(path), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return {};
    if (n < buf.size()) return UString(reinterpret_cast<const char16_t*>(buf.data()), n);
    buf.resize(n + 1);
  }
  return {};
}

bool EqualIgnoringCase(UStringView a, UStringView b) {
  if (a.size() > 0x7FFFFFFF || b.size() > 0x7FFFFFFF) return false;
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

// Volume serial number plus file index identify a file whatever name reached it, so two hard links
// compare equal. Both handles stay open during the comparison. If either path cannot be opened or
// queried, for instance an output not yet written, the full paths are compared as text instead.
bool SameFile(const UString& a, const UString& b) {
  const QueryHandle ha(a), hb(b);
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (ha.valid() && hb.valid() && GetFileInformationByHandle(ha.get(), &ia) && GetFileInformationByHandle(hb.get(), &ib))
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
  const UString fa = FullPath(a), fb = FullPath(b);
  return !fa.empty() && EqualIgnoringCase(fa, fb);
}

bool IsInsideFolder(const UString& path, const UString& folder) {
  const UString file = FinalPath(path);
  UString dir = FinalPath(folder.empty() ? UString(u".") : folder);
  if (file.empty() || dir.empty()) return false;
  // The closing backslash makes the prefix end at a folder boundary: without it "C:\output\a.pdf"
  // would count as inside "C:\out". The size test below then excludes the folder itself.
  if (dir.back() != u'\\') dir.push_back(u'\\');
  return file.size() > dir.size() && EqualIgnoringCase(UStringView(file).substr(0, dir.size()), dir);
}

bool IsReadOnlyFile(const UString& path) {
  const DWORD attrs = GetFileAttributesW(W(path));
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

// Creates the file empty and leaves it on disk, so the name is reserved when it is returned; the
// caller has to move or remove it.
UString CreateUniqueFile(const UString& path) {
  static std::atomic<uint32_t> counter{0};
  const uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() << 12);
  for (int attempt = 0; attempt < 64; ++attempt) {
    char tag[16];
    // The multiplier is odd, so different counter values give different products modulo 2^32, and
    // the attempts of one call do not repeat a tag until the counter wraps. The seed keeps
    // processes apart, since each starts its counter at zero.
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(seed + 0x9E3779B9u * ++counter));
    const UString name = path + u"." + FromAscii(tag) + u".zs-tmp";
    // CREATE_NEW fails if the name exists, which makes check and creation one step. Only that
    // collision is worth another name; other errors end the loop and throw.
    const HANDLE h = CreateFileW(W(name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return name;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
  }
  throw EElPlatformError(u"Cannot create a temporary file beside " + path);
}

bool GetFileStamp(const UString& path, TFileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Joins two 32-bit halves: high 1 and low 5 give 4294967301. Widening before the shift keeps the
  // high half from being lost. The stamp is left untouched when the function returns false.
  stamp.size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  stamp.modified = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime);
  stamp.identity[0] = (uint64_t{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime;
  stamp.identity[1] = 0;
  return true;
}

UString ProcessTag() { return u"p" + FromAscii(std::to_string(GetCurrentProcessId())); }

UString NativeRelativePath(const UString& path) { return path; }

}  // namespace zs::platform
