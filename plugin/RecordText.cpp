/*
 * Converts between the fixed-size char fields of the boundary records and UTF-16 text.
 */
#include <algorithm>

#include "platform/Platform.h"
#include "plugin/ZSigner_types.h"

namespace zs {

UString ReadTextField(const char* field, size_t fieldSize) {
  const char* end = static_cast<const char*>(std::memchr(field, '\0', fieldSize));
  // A field filled to its last byte has no terminator, so its whole size counts.
  const size_t len = end ? static_cast<size_t>(end - field) : fieldSize;
  return platform::AnsiToUtf16(std::string_view(field, len));
}

void WriteTextField(char* field, size_t fieldSize, UStringView text) {
  if (fieldSize == 0) return;
  const std::string ansi = platform::Utf16ToAnsi(text);
  // One byte stays reserved for the terminator: an 8-byte field takes at most 7.
  const size_t len = std::min(ansi.size(), fieldSize - 1);
  std::memcpy(field, ansi.data(), len);
  field[len] = '\0';
}

}  // namespace zs
