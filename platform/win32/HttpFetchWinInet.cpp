// The revocation road over WinInet: http and https, redirects followed by WinInet between those two schemes only.
#include <windows.h>
#include <wininet.h>

#include <string>

#include "platform/HttpFetch.h"

namespace zs::platform {

namespace {

// Owns one WinInet handle, with null meaning none. Move assignment closes the handle held before,
// which lets the redirect loop reuse the same two variables for every hop.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) InternetCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (h_ != nullptr) InternetCloseHandle(h_);
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Widens byte by byte, which is right only for ASCII input.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
std::string WinErr(const char* what) { return std::string(what) + " failed (WinErr=" + std::to_string(GetLastError()) + ")"; }

}  // namespace

// Sends a GET, or a POST when postBody is given, and follows redirects itself until a 200 answer
// arrives. Failures return an empty array with error filled in; a 200 answer without a body is
// also empty but leaves error empty, so callers must look at error to tell them apart.
ByteArray FetchHttp(const std::string& url, const ByteArray* postBody, const std::string& contentType,
                    size_t maxBytes, std::string& error) {
  error.clear();
  if (!IsHttpUrl(url)) {
    error = "not an http or https URL";
    return {};
  }
  Handle internet(InternetOpenW(L"ZelvarSigner/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) {
    error = WinErr("InternetOpen");
    return {};
  }
  DWORD connectMs = static_cast<DWORD>(kRevocationConnectTimeoutSeconds * 1000);
  DWORD totalMs = static_cast<DWORD>(kRevocationTotalTimeoutSeconds * 1000);
  // Set on the session handle before any connection is opened, so the handles derived from it
  // inherit the limits. They bound single operations; the loop that reads the body adds a limit
  // over its reads.
  InternetSetOptionW(internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
  InternetSetOptionW(internet.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &totalMs, sizeof totalMs);
  InternetSetOptionW(internet.get(), INTERNET_OPTION_SEND_TIMEOUT, &totalMs, sizeof totalMs);

  // Redirects are followed here, not by WinInet: at most kMaxRevocationRedirects, to http and https only.
  std::wstring wurl = Wide(url);
  // The request's connection stays open as long as the request: closing it would close the request too.
  Handle connection, request;
  for (long redirects = 0;; ++redirects) {
    // Fresh buffers for every hop, so nothing of the previous URL remains. A part that does not
    // fit its buffer makes the cracking fail rather than being cut short.
    wchar_t host[256] = {}, path[2048] = {}, extra[2048] = {};
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 2048;
    if (!InternetCrackUrlW(wurl.c_str(), 0, 0, &parts)) {
      error = WinErr("InternetCrackUrl");
      return {};
    }
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!https && parts.nScheme != INTERNET_SCHEME_HTTP) {
      error = "redirected to a URL that is not http or https";
      return {};
    }
    // Closes the previous hop's request before the assignment below closes the connection it
    // belongs to.
    request = Handle();
    connection = Handle(
        InternetConnectW(internet.get(), host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
      error = WinErr("InternetConnect");
      return {};
    }
    // The secure flag is chosen anew for every hop, since a redirect may switch between http and
    // https. NO_AUTO_REDIRECT is what lets the 3xx answers reach the status check below.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                        INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT | (https ? INTERNET_FLAG_SECURE : 0);
    const std::wstring object = std::wstring(path) + extra;
    request = Handle(HttpOpenRequestW(connection.get(), postBody ? L"POST" : L"GET", object.c_str(), nullptr,
                                      nullptr, nullptr, flags, 0));
    if (!request) {
      error = WinErr("HttpOpenRequest");
      return {};
    }
    BOOL sent;
    if (postBody) {
      const std::wstring headers = L"Content-Type: " + Wide(contentType) + L"\r\n";
      sent = HttpSendRequestW(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                              const_cast<uint8_t*>(postBody->data()), static_cast<DWORD>(postBody->size()));
    } else {
      sent = HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0);
    }
    if (!sent) {
      error = WinErr("HttpSendRequest");
      return {};
    }
    DWORD status = 0, size = sizeof status;
    if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
      error = WinErr("HttpQueryInfo");
      return {};
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      // The counter is 0 for the first request, so with a limit of 2 the answers to requests 0 and
      // 1 may redirect and a redirect from request 2 is refused.
      if (redirects >= kMaxRevocationRedirects) {
        error = "too many redirects (at most " + std::to_string(kMaxRevocationRedirects) + ")";
        return {};
      }
      wchar_t location[2048] = {};
      // HttpQueryInfoW takes this size in bytes, whereas InternetCombineUrlW below takes its size
      // in characters.
      DWORD locationSize = sizeof location;
      if (!HttpQueryInfoW(request.get(), HTTP_QUERY_LOCATION, location, &locationSize, nullptr)) {
        error = WinErr("HttpQueryInfo(Location)");
        return {};
      }
      wchar_t combined[4096] = {};
      DWORD combinedChars = 4096;
      // Location may be relative: "/crl/a.crl" is resolved against the URL just requested. That is
      // why wurl is replaced on every hop, as the next Location has to be resolved against the new
      // address.
      if (!InternetCombineUrlW(wurl.c_str(), location, combined, &combinedChars, ICU_NO_ENCODE)) {
        error = WinErr("InternetCombineUrl");
        return {};
      }
      const std::wstring next(combined, combinedChars);
      std::string ascii(next.begin(), next.end());
      if (!IsHttpUrl(ascii)) {
        error = "redirected to a URL that is not http or https";
        return {};
      }
      wurl = next;
      continue;
    }
    // Only 200 is accepted; other success codes such as 204 are reported as errors too.
    if (status != 200) {
      error = "HTTP status " + std::to_string(status);
      return {};
    }
    break;
  }
  ByteArray body;
  // The clock starts after the headers have arrived, so it covers the body alone.
  const DWORD startTick = GetTickCount();
  uint8_t buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request.get(), buf, sizeof buf, &got)) {
      error = WinErr("InternetReadFile");
      return {};
    }
    if (got == 0) break;
    // Compares with the room left instead of adding, so the sum cannot overflow; body never
    // exceeds maxBytes, so the subtraction cannot wrap. With a limit of 10000 and 8192 bytes
    // stored, a piece of 1809 is refused and one of 1808 still fits.
    if (got > maxBytes - body.size()) {
      error = "answer larger than " + std::to_string(maxBytes) + " bytes";
      return {};
    }
    body.insert(body.end(), buf, buf + got);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The test runs between reads, so it does not cut short a read that is waiting.
    if (GetTickCount() - startTick > totalMs) {
      error = "time-out";
      return {};
    }
  }
  return body;
}

}  // namespace zs::platform
