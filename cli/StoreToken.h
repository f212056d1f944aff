// Smart cards and tokens on Linux: before a signing command hands a store certificate to the library, the PIN of
// its token is checked here, so that a missing or wrong PIN is reported in plain words (the library's signing
// roads only say that signing failed) and the card gets exactly one try.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "zelvarsigner.h"

namespace zs::cli {

// A signing that cannot start (the token's PIN is wrong, missing, or the token is gone): main reports it with exit
// status 1.
class SigningRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PIN sources for the library: `pinFile` (--pin-file) is handed on as ZELVAR_PIN_FILE (the file's name, never
// the PIN). Then, when the store certificate named by `field` lives on a token that needs a PIN, logs into it and
// keeps the login (and the store) open for the rest of the run, so the library signs without asking again.
// Raises SigningRefused when the login fails, UsageError when the PIN file cannot be read. Does nothing on Windows,
// where the card's own provider asks for its PIN.
void PrepareStoreSigning(const TSysCertCharArr& field, const std::optional<std::string>& pinFile);
// Closes what PrepareStoreSigning kept open. main calls it when the command is done: left to the exit handlers,
// NSS would shut the token's module down after the module's own statics are gone.
void EndStoreSigning();

}  // namespace zs::cli
