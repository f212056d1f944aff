/*
 * Maps a whole existing document into memory for reading. MapDocumentFile opens the file, creates
 * a mapping and a view, and hands the view to a Win32MappedFile, which unmaps it when destroyed.
 * Failures throw EElPlatformError with the path in the message.
 */
#include <windows.h>

#include "common/ElErrors.h"
#include "platform/MappedFile.h"

namespace zs::platform {

namespace {

// Treats both null and INVALID_HANDLE_VALUE as no handle, because CreateFileMappingW fails with
// the former and CreateFileW with the latter.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

class Win32MappedFile : public MappedFile {
 public:
  Win32MappedFile(const void* view, size_t size) : view_(view), size_(size) {}
  ~Win32MappedFile() override {
    if (view_) UnmapViewOfFile(view_);
  }
  const uint8_t* Data() const override { return static_cast<const uint8_t*>(view_); }
  size_t Size() const override { return size_; }

 private:
  const void* view_;
  size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> MapDocumentFile(const UString& path) {
  // Windows refuses write access to a file with the read-only attribute; say so explicitly, so the document is
  // refused the same way where the file system would let an administrator through.
  const DWORD attrs = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    throw EElPlatformError(u"File is read-only: " + path);
  // Write access is requested although the view is read-only, so a document that cannot be written
  // is refused here. FILE_SHARE_DELETE is left out, so others cannot delete or rename the file
  // while this handle is open.
  const Handle file(CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file.valid()) throw EElPlatformError(u"Cannot open file " + path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) throw EElPlatformError(u"Cannot open file " + path);
  if (static_cast<uint64_t>(size.QuadPart) > SIZE_MAX) throw EElPlatformError(u"File is too large: " + path);
  // Windows cannot map an empty file, so it gets a null view of size 0; Data() is then null.
  if (size.QuadPart == 0) return std::make_unique<Win32MappedFile>(nullptr, 0);
  const Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) throw EElPlatformError(u"Cannot map file " + path);
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) throw EElPlatformError(u"Cannot map file " + path);
  // Both handles close on return, but the view keeps the mapping alive until it is unmapped.
  return std::make_unique<Win32MappedFile>(view, static_cast<size_t>(size.QuadPart));
}

}  // namespace zs::platform
