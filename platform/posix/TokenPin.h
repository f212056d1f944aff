// The PIN of a token (smart card, PKCS#11 module) that NSS asks for when the library signs with a key on it, and
// the NSS password callback that hands it over. The PIN comes from ZELVAR_PIN, else from the file that
// ZELVAR_PIN_FILE names (zelvarsign's --pin-file sets it), else from a prompt on the controlling terminal; never
// from a command line. A card locks after a few wrong PINs, so each token gets one try per process.
#pragma once

#include <string>

struct PK11SlotInfoStr;

namespace zs::platform {

// What one login attempt learned: the callback fills it in.
struct TokenLogin {
  std::string tokenName;   // UTF-8, as the token names itself
  bool asked = false;      // the callback was asked (once: a second call is NSS retrying after a wrong PIN)
  bool pinGiven = false;   // a PIN was found and handed to NSS
  std::string problem;     // why no PIN could be given (an unreadable PIN file)
};

enum class TokenLoginResult { LoggedIn, NoPin, WrongPin, Locked, Failed };

// Logs into the token of `slot` unless it needs no login or is already logged in. A token whose PIN was refused
// earlier in this process is not tried again (WrongPin at once). `login` carries the details for the message.
TokenLoginResult LogIntoToken(PK11SlotInfoStr* slot, TokenLogin& login, int& nssError);

// The PIN from ZELVAR_PIN or the file ZELVAR_PIN_FILE names. False when neither gives one; `problem` says why
// when a named file cannot be used (then no prompt is shown either: the user meant the file).
bool PinFromEnvironment(std::string& pin, std::string& problem);

}  // namespace zs::platform
