// Single-byte charsets by name, for the XML codecs: the platform says which character each byte stands for. POSIX
// asks iconv; Windows asks MultiByteToWideChar for the code page that the name table gives.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zs::platform {

struct SingleByteCharset {
  std::string name;                      // the name as the charset writes it into a declaration
  std::array<char16_t, 256> toUnicode{};  // the character of each byte
  std::array<bool, 256> defined{};        // false for a byte the charset leaves undefined
};

// The single-byte charset of that name (compared without case), or nothing when the platform does not know it or
// it is not a single-byte charset.
std::optional<SingleByteCharset> FindSingleByteCharset(std::string_view name);

// The Windows code page of a charset name (the ISO-8859 family, windows-125x, KOI8-R/U, IBM852 and the other DOS
// code pages, US-ASCII and their usual aliases), 0 when the table has none. Shared by both backends, so that a name
// means the same charset everywhere.
unsigned CharsetCodePage(std::string_view name);
// The table's first name for a code page ("windows-1250", "iso-8859-2"), empty when the table has none.
std::string CanonicalCharsetName(unsigned codePage);

}  // namespace zs::platform
