#include "platform/posix/TokenPin.h"

#include <fcntl.h>
#include <nss.h>
#include <pk11pub.h>
#include <secerr.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

namespace zs::platform {

namespace {

// A PIN longer than this is no PIN a card takes (PKCS#11 tokens allow far less); a longer line is refused rather
// than cut, so a wrong file does not count as a wrong PIN attempt.
constexpr size_t kMaxPinLength = 256;

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void StripLineEnd(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// Reads a line from the controlling terminal without echo. False when the process has no terminal (a service, a
// desktop host): then there is nobody to ask.
bool PromptOnTerminal(const std::string& tokenName, std::string& pin) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string prompt = "PIN of token \"" + tokenName + "\": ";
  if (::write(fd, prompt.data(), prompt.size()) < 0) {
    ::close(fd);
    return false;
  }
  termios old{};
  const bool haveTermios = ::tcgetattr(fd, &old) == 0;
  if (haveTermios) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  pin.clear();
  char c = 0;
  bool ok = false;
  while (pin.size() <= kMaxPinLength) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    pin.push_back(c);
  }
  if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &old);
  [[maybe_unused]] const ssize_t echoed = ::write(fd, "\n", 1);
  ::close(fd);
  if (!ok || pin.size() > kMaxPinLength) Wipe(pin);
  return ok && !pin.empty();
}

// NSS's password callback. It answers only requests that carry our TokenLogin (the listing passes none, so it
// can never log in), and only once per request: NSS calls again with retry set after a wrong PIN, and a second
// try would bring a card closer to locking.
char* PasswordCallback(PK11SlotInfo*, PRBool, void* arg) {
  if (arg == nullptr) return nullptr;
  auto* login = static_cast<TokenLogin*>(arg);
  if (login->asked) return nullptr;
  login->asked = true;
  std::string pin;
  if (!PinFromEnvironment(pin, login->problem)) {
    if (!login->problem.empty() || !PromptOnTerminal(login->tokenName, pin)) return nullptr;
  }
  char* copy = PORT_Strdup(pin.c_str());  // NSS wipes and frees it
  Wipe(pin);
  login->pinGiven = copy != nullptr;
  return copy;
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Tokens whose PIN was refused in this process, by name and serial number.
std::set<std::string>& RefusedTokens() {
  static std::set<std::string> tokens;
  return tokens;
}

std::string TokenKey(PK11SlotInfo* slot) {
  std::string key = PK11_GetTokenName(slot);
  CK_TOKEN_INFO info{};
  if (PK11_GetTokenInfo(slot, &info) == SECSuccess)
    key.append("\n").append(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
  return key;
}

}  // namespace

bool PinFromEnvironment(std::string& pin, std::string& problem) {
  pin.clear();
  if (const char* env = std::getenv("ZELVAR_PIN"); env && *env) {
    pin = env;
    return true;
  }
  const char* file = std::getenv("ZELVAR_PIN_FILE");
  if (!file || !*file) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "cannot read the PIN file";
    return false;
  }
  std::getline(in, pin);
  StripLineEnd(pin);
  if (in.bad() || pin.empty() || pin.size() > kMaxPinLength) {
    Wipe(pin);
    problem = "the PIN file holds no usable PIN";
    return false;
  }
  return true;
}

TokenLoginResult LogIntoToken(PK11SlotInfo* slot, TokenLogin& login, int& nssError) {
  nssError = 0;
  login.tokenName = PK11_GetTokenName(slot);
  if (!PK11_NeedLogin(slot) || PK11_IsLoggedIn(slot, nullptr)) return TokenLoginResult::LoggedIn;
  const std::string key = TokenKey(slot);
  std::lock_guard guard(Lock());
  if (RefusedTokens().count(key) != 0) return TokenLoginResult::WrongPin;
  // NSS has one password callback per process; a request that is not ours gets no PIN from it.
  PK11_SetPasswordFunc(&PasswordCallback);
  if (PK11_Authenticate(slot, PR_TRUE, &login) == SECSuccess && PK11_IsLoggedIn(slot, nullptr))
    return TokenLoginResult::LoggedIn;
  nssError = PORT_GetError();
  if (!login.pinGiven) return TokenLoginResult::NoPin;
  if (nssError == SEC_ERROR_BAD_PASSWORD) {
    RefusedTokens().insert(key);
    return TokenLoginResult::WrongPin;
  }
  // A locked PIN (or any other refusal after a PIN was given) also ends the tries of this process.
  RefusedTokens().insert(key);
  if (nssError == SEC_ERROR_LOCKED_PASSWORD) return TokenLoginResult::Locked;
  return TokenLoginResult::Failed;
}

}  // namespace zs::platform
