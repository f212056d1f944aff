// The system ANSI code page (CP_ACP) on Windows.
#include <windows.h>

#include <climits>

#include "platform/Platform.h"

namespace zs::platform {

// The first call, given no buffer, returns the byte count and the second fills a string of that
// size. With an explicit length no terminator is counted, and embedded nulls survive. Empty input,
// input longer than an int can count and a failed conversion all give an empty string.
std::string Utf16ToAnsi(UStringView text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const auto* src = reinterpret_cast<const wchar_t*>(text.data());
  const int n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Measures, then converts, like Utf16ToAnsi, as a double-byte code page can turn two bytes into
// one character.
UString AnsiToUtf16(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return UString(reinterpret_cast<const char16_t*>(out.data()), out.size());
}

}  // namespace zs::platform
