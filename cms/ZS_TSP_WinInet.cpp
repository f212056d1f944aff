#include "cms/ZS_TSP_WinInet.h"

#include "platform/Https.h"

namespace zs {

namespace {

// The platform's copy of the settings holds the passwords too: wiped when the exchange is over.
struct WipedSettings {
  platform::TspPostSettings s;
  ~WipedSettings() {
    SecureZero(s.password.data(), s.password.size() * sizeof(char16_t));
    SecureZero(s.proxyPassword.data(), s.proxyPassword.size() * sizeof(char16_t));
  }
};

}  // namespace

ByteArray PostTSPRequest(const TZS_TSPConnection& connection, const ByteArray& request, UString& errorText) {
  errorText.clear();
  WipedSettings settings;
  settings.s.url = connection.URL;
  settings.s.user = connection.Username;
  settings.s.password = connection.Password;
  settings.s.proxyHost = connection.ProxyHost;
  settings.s.proxyPort = connection.ProxyPort;
  settings.s.proxyUser = connection.ProxyUser;
  settings.s.proxyPassword = connection.ProxyPwd;
  try {
    return platform::PostTimestampQuery(settings.s, request, errorText);
  } catch (const std::exception& e) {
    // Only resource exhaustion gets here; the client sees a failed exchange like any other.
    errorText = ExceptionTypeName(e) + u" - " + ExceptionMessage(e);
    return {};
  }
}

}  // namespace zs
