// A document mapped into memory read-only, so that signing a large file needs no copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/UString.h"

namespace zs::platform {

class MappedFile {
 public:
  virtual ~MappedFile() = default;
  virtual const uint8_t* Data() const = 0;  // null for an empty file
  virtual size_t Size() const = 0;
};

// Opens an existing file the way the signing job opens its document: for reading and writing, sharing both with
// others, so a file the user may not write (a read-only file) is refused; then maps it read-only. Raises
// EElPlatformError when the file cannot be opened or mapped.
std::unique_ptr<MappedFile> MapDocumentFile(const UString& path);

}  // namespace zs::platform
