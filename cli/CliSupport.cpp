/*
 * Turns command lines into the values the zelvarsign commands work with, and the library's
 * failures into terminal output. Parse sorts the arguments into options and positionals, which the
 * commands query afterwards. ReadSecret tries file, environment and prompt in that order and stops
 * at the first that applies. SetField and ReportFailure carry text between the terminal and
 * fixed-size ANSI records, in opposite directions.
 */
#include "cli/CliSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "cli/Console.h"
#include "common/UString.h"
#include "platform/Platform.h"

namespace zs::cli {

bool Options::Parse(const Args& args, const std::vector<std::string>& withValue,
                    const std::vector<std::string>& flags) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only two dashes make an option; "-x" is kept as a positional argument.
    if (a.rfind("--", 0) != 0) {
      positional_.push_back(a);
      continue;
    }
    const std::string name = a.substr(2);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      values_[name] = "";
    } else if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zelvarsign: option --%s needs a value\n", name.c_str());
        return false;
      }
      // The next argument is taken whatever it looks like: "--out --x" stores "--x" under out. A
      // repeated option keeps its last value.
      values_[name] = args[++i];
    } else {
      std::fprintf(stderr, "zelvarsign: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

std::optional<std::string> Options::Get(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

namespace {

std::string PromptWithoutEcho(const char* prompt) {
#if defined(_WIN32)
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(in, &mode) != 0;
  if (!console) return {};
  std::fprintf(stderr, "%s", prompt);
  SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
  std::string line;
  std::getline(std::cin, line);
  SetConsoleMode(in, mode);
#else
  // With redirected input nothing is asked and the secret is empty, so a script is not held up by
  // a prompt.
  if (!isatty(STDIN_FILENO)) return {};
  std::fprintf(stderr, "%s", prompt);
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH also drops what was typed before this point. The saved settings must go back after
  // the read, or the terminal would stay without echo.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  std::getline(std::cin, line);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
#endif
  std::fprintf(stderr, "\n");
  return line;
}

void StripLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

}  // namespace

std::string ReadSecret(const std::optional<std::string>& file, const char* envName, const char* prompt) {
  if (file) {
    std::ifstream f(*file, std::ios::binary);
    std::string line;
    if (!f) throw UsageError("cannot read the password file " + *file);
    std::getline(f, line);  // an empty file is an empty secret
    // An empty file sets only eofbit and failbit in getline, so bad() singles out a real read
    // error.
    if (f.bad()) throw UsageError("cannot read the password file " + *file);
    StripLineEnd(line);
    return line;
  }
  if (envName != nullptr) {
    // A variable that is set but empty counts as the secret: no prompt follows.
    if (const char* env = std::getenv(envName)) return env;
  }
  return PromptWithoutEcho(prompt);
}

void SetField(char* field, size_t fieldSize, const std::string& terminalText) {
#if defined(_WIN32)
  const std::string ansi = terminalText;  // the Windows command line arrives in the ANSI code page
#else
  const std::string ansi = platform::Utf16ToAnsi(FromUtf8(terminalText));
#endif
  // One byte is kept for the terminator, so a 101-byte field takes at most 100. fieldSize must be
  // at least 1, or the subtraction wraps.
  const size_t n = std::min(ansi.size(), fieldSize - 1);
  std::memcpy(field, ansi.data(), n);
  field[n] = '\0';
}

int ReportFailure(const TResultInfo& result) {
  // The search stops at the field's end, so a text that fills it without a zero byte is printed
  // whole.
  const void* end = std::memchr(result.ResultString, 0, sizeof result.ResultString);
  const size_t len = end ? static_cast<const char*>(end) - result.ResultString : sizeof result.ResultString;
  std::fprintf(stderr, "%d: %s\n", result.ResultID,
               AnsiToTerminal(std::string_view(result.ResultString, len)).c_str());
  return 1;
}

void SetLibraryEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

}  // namespace zs::cli
