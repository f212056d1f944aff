// What the engine needs from the operating system, behind one interface. The Windows backend calls the real
// Windows APIs; the POSIX backend gives the same results on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/UString.h"

namespace zs::platform {

// Full path of the library module itself (not of the host executable that loaded it).
UString ModulePath();

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
};

// The file version of the module file at `path`, read from its version resource (Windows) or version record
// (POSIX). Empty when the file has none or cannot be read.
std::optional<FileVersion> ReadFileVersion(const UString& path);

// Conversion between the system ANSI code page and UTF-16. Characters the code page cannot represent become '?'.
std::string Utf16ToAnsi(UStringView text);
UString AnsiToUtf16(std::string_view text);

}  // namespace zs::platform
