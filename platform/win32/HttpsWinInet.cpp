// The HTTPS roads on Windows, over WinInet. The time-stamp POST walks the road the product has always walked
// (the calls, flags, headers and texts below are what callers and support staff know); the form POST of the
// account query uses the same interface with automatic redirects.
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "platform/Https.h"

namespace zs::platform {

namespace {

// Buffers of the URL parts, in characters with the terminator.
constexpr DWORD kSchemeBufferChars = 31;
constexpr DWORD kHostBufferChars = 255;
constexpr DWORD kPathBufferChars = 1023;
constexpr DWORD kExtraBufferChars = 2048;
constexpr INTERNET_PORT kHttpsPort = 443;
constexpr DWORD kStatusTextChars = 256;
constexpr DWORD kContentTypeChars = 256;

constexpr wchar_t kUserAgent[] = L"ZelvarSigner/1.0";
constexpr wchar_t kTspHeaders[] =
    L"Content-Type: application/timestamp-query\r\nAccept: application/timestamp-reply\r\n";
static_assert(sizeof kTspHeaders / sizeof kTspHeaders[0] - 1 == 80, "the header block is 80 characters");
// RELOAD | NO_CACHE_WRITE | SECURE | NO_COOKIES: TLS whatever the URL's scheme, nothing cached or remembered.
constexpr DWORD kTspRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_COOKIES;
static_assert(kTspRequestFlags == 0x84880000u);
constexpr DWORD kFormRequestFlags = kTspRequestFlags | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
constexpr DWORD kRedirectUrlChars = 4096;

const wchar_t* W(const UString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
UString U(const wchar_t* s, size_t n) { return UString(reinterpret_cast<const char16_t*>(s), n); }
UString Decimal(uint64_t value) { return FromAscii(std::to_string(value)); }
UString WinErr(DWORD code) { return u"(WinErr=" + Decimal(code) + u")"; }

// A WinInet handle, closed when it goes. Declared in the order of opening, the handles of one exchange close in
// reverse (request, connection, internet) on every path.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~InternetHandle() {
    if (h_ != nullptr) InternetCloseHandle(h_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// A copy of a secret for the wide-character interface; wiped when it goes.
class SecretWide {
 public:
  explicit SecretWide(const UString& s) : value_(s) {}
  ~SecretWide() { SecureZero(value_.data(), value_.size() * sizeof(char16_t)); }
  SecretWide(const SecretWide&) = delete;
  SecretWide& operator=(const SecretWide&) = delete;
  const wchar_t* c_str() const { return W(value_); }
  DWORD size() const { return static_cast<DWORD>(value_.size()); }

 private:
  UString value_;
};

struct CrackedUrl {
  wchar_t scheme[kSchemeBufferChars] = {};
  wchar_t host[kHostBufferChars] = {};
  wchar_t path[kPathBufferChars] = {};
  wchar_t extra[kExtraBufferChars] = {};
  URL_COMPONENTSW parts = {};
};

// Scheme, host and path only: user name, password and extra information (the query string) are not asked for,
// so they are not sent. With `withExtra` the query string is kept (the portal's address is used whole).
bool Crack(const UString& url, CrackedUrl& out, bool withExtra) {
  out.parts.dwStructSize = sizeof out.parts;
  out.parts.lpszScheme = out.scheme;
  out.parts.dwSchemeLength = kSchemeBufferChars;
  out.parts.lpszHostName = out.host;
  out.parts.dwHostNameLength = kHostBufferChars;
  out.parts.lpszUrlPath = out.path;
  out.parts.dwUrlPathLength = kPathBufferChars;
  if (withExtra) {
    out.parts.lpszExtraInfo = out.extra;
    out.parts.dwExtraInfoLength = kExtraBufferChars;
  }
  return InternetCrackUrlW(W(url), 0, 0, &out.parts) != FALSE;
}

enum class ReadResult { Complete, TooLarge, TooSlow };

// Reads a response body in kHttpsReadChunk pieces until a read returns nothing or fails (what was read stays),
// within `limit` bytes and `seconds` for the whole loop: WinInet bounds each read, this bounds their sum.
ReadResult ReadBody(HINTERNET request, size_t limit, long seconds, ByteArray& body) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000u;
  std::vector<uint8_t> chunk(kHttpsReadChunk);
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read) || read == 0)
      return ReadResult::Complete;
    if (read > limit - body.size()) return ReadResult::TooLarge;
    body.insert(body.end(), chunk.begin(), chunk.begin() + read);
    if (GetTickCount64() > deadline) return ReadResult::TooSlow;
  }
}

UString QueryText(HINTERNET request, DWORD info, DWORD chars) {
  std::vector<wchar_t> buf(chars, L'\0');
  DWORD bytes = chars * sizeof(wchar_t);
  if (!HttpQueryInfoW(request, info, buf.data(), &bytes, nullptr)) return {};
  return U(buf.data(), bytes / sizeof(wchar_t));
}

// WinInet's own text for one of its error codes, when it has one.
UString ErrorMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST ? FORMAT_MESSAGE_FROM_HMODULE
                                                                                  : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n = FormatMessageW(flags, GetModuleHandleW(L"wininet.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  UString out = n != 0 && text != nullptr ? U(text, n) : UString();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n' || out.back() == u' ')) out.pop_back();
  return out;
}

[[noreturn]] void RaiseConnectionError(const char16_t* step, DWORD code) {
  UString message = UString(step) + u" failed " + WinErr(code);
  if (const UString text = ErrorMessage(code); !text.empty()) message += u": " + text;
  throw EElHTTPConnectionError(message, static_cast<int>(code));
}

}  // namespace

bool SplitTspUrl(const UString& url, TspUrlParts& parts, uint32_t& errorCode) {
  parts = {};
  errorCode = 0;
  CrackedUrl cracked;
  if (!Crack(url, cracked, false)) {
    errorCode = GetLastError();
    return false;
  }
  parts.scheme = U(cracked.scheme, cracked.parts.dwSchemeLength);
  parts.host = U(cracked.host, cracked.parts.dwHostNameLength);
  parts.path = U(cracked.path, cracked.parts.dwUrlPathLength);
  // Without a buffer for the extra information the parser leaves the query string and fragment in the path; they
  // are not part of what the road sends.
  if (const size_t extra = parts.path.find_first_of(u"?#"); extra != UString::npos) parts.path.resize(extra);
  parts.port = cracked.parts.nPort != 0 ? cracked.parts.nPort : kHttpsPort;
  return true;
}

ByteArray PostTimestampQuery(const TspPostSettings& settings, const ByteArray& request, UString& errorText) {
  errorText.clear();
  TspUrlParts url;
  uint32_t urlError = 0;
  if (!SplitTspUrl(settings.url, url, urlError)) {
    errorText = u"Nelze rozlozit URL: " + settings.url + u" " + WinErr(urlError);
    return {};
  }

  const bool explicitProxy = !settings.proxyHost.empty();
  const UString proxy = explicitProxy ? settings.proxyHost + u":" + Decimal(settings.proxyPort) : UString();
  const InternetHandle internet(InternetOpenW(kUserAgent,
                                              explicitProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                                              explicitProxy ? W(proxy) : nullptr, nullptr, 0));
  if (!internet) {
    const DWORD error = GetLastError();
    errorText = u"InternetOpen selhal " + WinErr(error);
    return {};
  }
  const SecretWide user(settings.user), password(settings.password);
  const InternetHandle connection(InternetConnectW(internet.get(), W(url.host), url.port, user.c_str(),
                                                   password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) {
    const DWORD error = GetLastError();
    errorText = u"InternetConnect selhal: " + url.host + u" " + WinErr(error);
    return {};
  }
  const InternetHandle httpRequest(
      HttpOpenRequestW(connection.get(), L"POST", W(url.path), nullptr, nullptr, nullptr, kTspRequestFlags, 0));
  if (!httpRequest) {
    const DWORD error = GetLastError();
    errorText = u"HttpOpenRequest selhal " + WinErr(error);
    return {};
  }
  if (!settings.proxyUser.empty()) {
    const SecretWide proxyUser(settings.proxyUser), proxyPassword(settings.proxyPassword);
    InternetSetOptionW(httpRequest.get(), INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(proxyUser.c_str()),
                       proxyUser.size());
    InternetSetOptionW(httpRequest.get(), INTERNET_OPTION_PROXY_PASSWORD,
                       const_cast<wchar_t*>(proxyPassword.c_str()), proxyPassword.size());
  }
  if (!HttpSendRequestW(httpRequest.get(), kTspHeaders, static_cast<DWORD>(wcslen(kTspHeaders)),
                        const_cast<uint8_t*>(request.data()), static_cast<DWORD>(request.size()))) {
    const DWORD error = GetLastError();
    errorText = u"HttpSendRequest selhal " + WinErr(error);
    return {};
  }
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (HttpQueryInfoW(httpRequest.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                     nullptr) &&
      status != HTTP_STATUS_OK) {
    errorText = u"TSP server vratil HTTP " + Decimal(status);
    return {};
  }
  ByteArray body;
  switch (ReadBody(httpRequest.get(), kMaxTspReplyBytes, settings.totalTimeoutSeconds, body)) {
    case ReadResult::Complete: break;
    case ReadResult::TooLarge: errorText = u"TSP server vratil prilis velkou odpoved"; return {};
    case ReadResult::TooSlow: errorText = u"TSP server neodpovedel vcas"; return {};
  }
  if (body.empty()) {
    errorText = u"TSP server vratil prazdnou odpoved";
    return {};
  }
  return body;
}

HttpsAnswer PostHttpsForm(const UString& url, std::string_view contentType, const ByteArray& body,
                          long totalTimeoutSeconds) {
  const InternetHandle internet(InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) RaiseConnectionError(u"InternetOpen", GetLastError());
  const UString formHeaders = u"Content-Type: " + FromUtf8(contentType) + u"\r\n";
  // Redirects are followed here rather than by WinInet, which repeats a POST after 307 without its body: 301, 302
  // and 303 continue with a GET as browsers do, 307 and 308 repeat the POST with the form. Every hop must be HTTPS.
  UString target = url;
  bool post = true;
  for (long hop = 0;; ++hop) {
    CrackedUrl cracked;
    if (!Crack(target, cracked, true)) RaiseConnectionError(u"InternetCrackUrl", GetLastError());
    // The form carries credentials: HTTPS or nothing.
    if (cracked.parts.nScheme != INTERNET_SCHEME_HTTPS)
      throw EElHTTPConnectionError(u"Only an HTTPS address is allowed", ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    const UString host = U(cracked.host, cracked.parts.dwHostNameLength);
    const UString object =
        U(cracked.path, cracked.parts.dwUrlPathLength) + U(cracked.extra, cracked.parts.dwExtraInfoLength);
    const InternetHandle connection(InternetConnectW(internet.get(), W(host), cracked.parts.nPort, nullptr, nullptr,
                                                     INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) RaiseConnectionError(u"InternetConnect", GetLastError());
    const InternetHandle request(HttpOpenRequestW(connection.get(), post ? L"POST" : L"GET", W(object), nullptr,
                                                  nullptr, nullptr, kFormRequestFlags, 0));
    if (!request) RaiseConnectionError(u"HttpOpenRequest", GetLastError());
    const BOOL sent = post ? HttpSendRequestW(request.get(), W(formHeaders), static_cast<DWORD>(formHeaders.size()),
                                              const_cast<uint8_t*>(body.data()), static_cast<DWORD>(body.size()))
                           : HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0);
    if (!sent) RaiseConnectionError(u"HttpSendRequest", GetLastError());

    HttpsAnswer answer;
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                        nullptr))
      RaiseConnectionError(u"HttpQueryInfo", GetLastError());
    answer.status = static_cast<long>(status);
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const UString location = redirect ? QueryText(request.get(), HTTP_QUERY_LOCATION, kRedirectUrlChars) : UString();
    if (redirect && !location.empty()) {
      if (hop >= kMaxFormRedirects)
        throw EElHTTPConnectionError(u"More than " + Decimal(kMaxFormRedirects) + u" redirects",
                                     ERROR_HTTP_REDIRECT_FAILED);
      std::vector<wchar_t> combined(kRedirectUrlChars, L'\0');
      DWORD chars = kRedirectUrlChars;
      if (!InternetCombineUrlW(W(target), W(location), combined.data(), &chars, ICU_NO_ENCODE))
        RaiseConnectionError(u"InternetCombineUrl", GetLastError());
      target = U(combined.data(), chars);
      post = post && (status == 307 || status == 308);
      continue;
    }
    if (status < 200 || status > 299) {
      UString version = QueryText(request.get(), HTTP_QUERY_VERSION, kStatusTextChars);
      UString reason = QueryText(request.get(), HTTP_QUERY_STATUS_TEXT, kStatusTextChars);
      if (version.empty()) version = u"HTTP/1.1";
      if (reason.empty()) reason = FromAscii(StandardReasonPhrase(answer.status));
      UString line = version + u" " + Decimal(status);
      if (!reason.empty()) line += u" " + reason;
      throw EElHTTPStatusError(line, static_cast<int>(status));
    }
    answer.contentType = ToUtf8(QueryText(request.get(), HTTP_QUERY_CONTENT_TYPE, kContentTypeChars));
    switch (ReadBody(request.get(), kMaxFormAnswerBytes, totalTimeoutSeconds, answer.body)) {
      case ReadResult::Complete: break;
      case ReadResult::TooLarge:
        throw EElHTTPConnectionError(u"The answer is larger than " + Decimal(kMaxFormAnswerBytes) + u" bytes",
                                     ERROR_INSUFFICIENT_BUFFER);
      case ReadResult::TooSlow: throw EElHTTPConnectionError(u"The answer took too long", ERROR_INTERNET_TIMEOUT);
    }
    return answer;
  }
}

}  // namespace zs::platform
