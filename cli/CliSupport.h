// Shared pieces of the zelvarsign commands: options, secrets, and the texts that go into and out of the records.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelvarsigner.h"

namespace zs::cli {

using Args = std::vector<std::string>;

// "--name value" options and positional arguments. Flags named in `flags` take no value.
class Options {
 public:
  // Returns false (with a message on stderr) for an unknown option or a missing value.
  bool Parse(const Args& args, const std::vector<std::string>& withValue, const std::vector<std::string>& flags);
  std::optional<std::string> Get(const std::string& name) const;
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// A command line that cannot be carried out as given (an unreadable secret file): main reports it with exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A secret (password, PIN) from a file (first line, without its line end), else from the environment variable, else
// from a prompt on the terminal without echo. Never from the command line. Empty when none is available. A named
// file that cannot be read raises UsageError: signing with an empty password instead would hide the mistake.
std::string ReadSecret(const std::optional<std::string>& file, const char* envName, const char* prompt);

// A text of the command line (the terminal's encoding) into a record field (the host's ANSI code page, cut and
// zero-terminated as the host writes it).
void SetField(char* field, size_t fieldSize, const std::string& terminalText);
template <size_t N>
void SetField(char (&field)[N], const std::string& terminalText) {
  SetField(field, N, terminalText);
}

// Hands a setting the exports' records have no field for (--profile, --pss, --tsa of sign-xml) to the library,
// which reads it with getenv: the C runtime's copy of the environment, not the process's.
void SetLibraryEnvironment(const char* name, const char* value);

// Prints a failed result (code and Czech message) on stderr; returns the exit status 1.
int ReportFailure(const TResultInfo& result);

}  // namespace zs::cli
