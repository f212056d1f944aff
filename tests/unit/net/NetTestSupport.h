// The local test servers (tests/servers) as the transport tests see them: their ports and what they recorded, read
// from the state folder that ZS_SERVERS names. A test that needs a server skips when it is not running, so a
// filtered run without ctest's set-up still works.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/Fixtures.h"

namespace zs::test::net {

// Credentials the servers expect (tests/servers/*.py).
inline constexpr char kTsaUser[] = "tsa-uzivatel";
inline constexpr char kTsaPassword[] = "tsa-heslo-1";
inline constexpr char kProxyUser[] = "proxy-uzivatel";
inline constexpr char kProxyPassword[] = "proxy-heslo-1";
inline constexpr char kPortalUser[] = "zelvar-ucet";
inline constexpr char16_t kPortalPassword[] = u"\u017Delva-1";  // "Želva-1"

inline std::string ServerDir() {
  const char* dir = std::getenv("ZS_SERVERS");
  return dir != nullptr ? dir : "";
}

inline std::string ReadText(const std::string& path) {
  const ByteArray b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

inline bool CanConnect(uint16_t port) {
#if defined(_WIN32)
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
#else
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
#if defined(_WIN32)
  closesocket(s);
#else
  close(s);
#endif
  return ok;
}

// The port of a running server, or nothing.
inline std::optional<uint16_t> ServerPort(const std::string& name) {
  const std::string dir = ServerDir();
  if (dir.empty()) return std::nullopt;
  const std::string text = ReadText(dir + "/" + name + ".port");
  const long port = std::strtol(text.c_str(), nullptr, 10);
  if (port <= 0 || port > 65535 || !CanConnect(static_cast<uint16_t>(port))) return std::nullopt;
#if !defined(_WIN32)
  // The servers' trust bundle, as ctest sets it for the whole run; also for a filtered run by hand in a shell
  // whose SSL_CERT_FILE names the system's bundle.
  if (const char* fixtures = std::getenv("ZS_FIXTURES"))
    setenv("SSL_CERT_FILE", (std::string(fixtures) + "/tsa-trust.pem").c_str(), 1);
#endif
  return static_cast<uint16_t>(port);
}

// What a server saw last: the request line and "Header: value" lines (credentials only as user name and whether
// they matched), and the body.
inline std::string LastRequest(const std::string& name) { return ReadText(ServerDir() + "/" + name + ".last"); }
inline ByteArray LastBody(const std::string& name) { return ReadFileBytes(ServerDir() + "/" + name + ".last.body"); }
inline long RequestCount(const std::string& name) {
  return std::strtol(ReadText(ServerDir() + "/" + name + ".count").c_str(), nullptr, 10);
}

inline std::string Url(uint16_t port, const std::string& path, const std::string& scheme = "https") {
  return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace zs::test::net

// Binds `var` to the port of server `name`, or skips the test.
#define ZS_REQUIRE_SERVER(var, name)                                                                 \
  const auto var##_found = ::zs::test::net::ServerPort(name);                                         \
  if (!var##_found) GTEST_SKIP() << "test server '" << (name) << "' is not running (ZS_SERVERS)"; \
  const uint16_t var = *var##_found
