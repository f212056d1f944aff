// Terminal output for the CLI: the library speaks the host's ANSI code page, the terminal its own encoding.
#pragma once

#include <string>
#include <string_view>

namespace zs::cli {

// Converts a text in the host's ANSI code page (as the exports return it) to the terminal's encoding.
std::string AnsiToTerminal(std::string_view ansi);

}  // namespace zs::cli
