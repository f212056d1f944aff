// The engine's text type: UTF-16, as the host's texts are once they are inside the library.
#pragma once

#include <string>
#include <string_view>

namespace zs {

using UString = std::u16string;
using UStringView = std::u16string_view;

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; nothing throws except on allocation failure.
UString FromUtf8(std::string_view utf8);
std::string ToUtf8(UStringView utf16);
// Appends the UTF-8 form of one code point (at most U+10FFFF; the caller has replaced what it does not write).
void AppendUtf8CodePoint(std::string& out, char32_t codePoint);
// Texts known to be ASCII (class names, numbers, constant keys).
UString FromAscii(std::string_view ascii);

}  // namespace zs
