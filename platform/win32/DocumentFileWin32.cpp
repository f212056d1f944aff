/*
 * Provides a seekable stream over a Win32 file handle, for an existing document or for a scratch
 * file that vanishes when closed. The two functions at the end open the handle and pass it to the
 * stream, which owns it and closes it on destruction. Reads, writes, seeks and resizing share the
 * handle's one file pointer, so their order matters. Failure to open throws EElPlatformError,
 * later failures EElStreamError.
 */
#include <windows.h>

#include <algorithm>

#include "common/ElErrors.h"
#include "platform/DocumentFile.h"

namespace zs::platform {

namespace {

class Win32FileStream : public TStream {
 public:
  explicit Win32FileStream(HANDLE h) : h_(h) {}
  ~Win32FileStream() override { CloseHandle(h_); }
  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      DWORD got = 0;
      // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
      // takes three calls.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      if (!ReadFile(h_, static_cast<char*>(buffer) + done, want, &got, nullptr)) throw EElStreamError(u"Cannot read file");
      // Success with zero bytes means end of file, so a result below count is not an error.
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  void Write(const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      // A write that succeeds but stores nothing counts as failure, or the loop would never end.
      if (!WriteFile(h_, static_cast<const char*>(buffer) + done, want, &put, nullptr) || put == 0)
        throw EElStreamError(u"Cannot write to file");
      done += put;
    }
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    LARGE_INTEGER to{}, pos{};
    to.QuadPart = offset;
    const DWORD method = origin == TSeekOrigin::Begin ? FILE_BEGIN : origin == TSeekOrigin::Current ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(h_, to, &pos, method)) throw EElStreamError(u"Cannot seek in file");
    return pos.QuadPart;
  }
  int64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) throw EElStreamError(u"Cannot read file");
    return size.QuadPart;
  }
  void SetSize(int64_t size) override {
    const int64_t pos = Position();
    SetPosition(size);
    // SetEndOfFile cuts or extends at the file pointer, hence the move to size first. The old
    // position is then restored, limited to the new end, before any throw: from 100, size 40
    // leaves 40 and size 200 leaves 100.
    const bool ok = SetEndOfFile(h_) != 0;
    SetPosition(pos < size ? pos : size);
    if (!ok) throw EElStreamError(u"Cannot write to file");
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<TStream> OpenDocumentStream(const UString& path) {
  const auto* name = reinterpret_cast<const wchar_t*>(path.c_str());
  const DWORD attrs = GetFileAttributesW(name);
  // A missing file passes this test and is reported by CreateFileW below.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    throw EElPlatformError(u"File is read-only: " + path);
  // Reading and writing, others may only read: a file another process holds open for writing is refused.
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EElPlatformError(u"Cannot open file " + path);
  auto stream = std::make_unique<Win32FileStream>(h);
  // Times the system would update through this handle stay as they are.
  FILETIME keep;
  keep.dwLowDateTime = 0xFFFFFFFF;
  keep.dwHighDateTime = 0xFFFFFFFF;
  SetFileTime(h, nullptr, &keep, &keep);
  return stream;
}

std::unique_ptr<TStream> CreateTemporaryFileStream(const UString& folder) {
  wchar_t dir[MAX_PATH + 1] = {};
  if (folder.empty()) {
    if (GetTempPathW(MAX_PATH, dir) == 0) throw EElPlatformError(u"Cannot create a temporary file");
  } else {
    const size_t n = std::min<size_t>(folder.size(), MAX_PATH);
    for (size_t i = 0; i < n; ++i) dir[i] = static_cast<wchar_t>(folder[i]);
  }
  wchar_t name[MAX_PATH + 16] = {};
  // With 0 as the number, the system picks an unused name and creates the empty file, which
  // CREATE_ALWAYS then reopens.
  if (GetTempFileNameW(dir, L"zsp", 0, name) == 0)
    throw EElPlatformError(u"Cannot create a temporary file in " + UString(reinterpret_cast<const char16_t*>(dir)));
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Without an open handle delete-on-close cannot act, so the file just created is removed here.
    DeleteFileW(name);
    throw EElPlatformError(u"Cannot create a temporary file in " + UString(reinterpret_cast<const char16_t*>(dir)));
  }
  return std::make_unique<Win32FileStream>(h);
}

}  // namespace zs::platform
