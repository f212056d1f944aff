// The HTTPS roads on POSIX, over libcurl. They keep the contract of the Windows road (TLS whatever the scheme, the
// same headers, status rules and texts) and add what WinInet brings on its own there: a trust store (the system's,
// or SSL_CERT_FILE / SSL_CERT_DIR as OpenSSL reads them) and time-outs.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>

#include "platform/Https.h"
#include "platform/posix/CurlBodySink.h"
#include "platform/posix/CurlLibrary.h"

namespace zs::platform {

namespace {

// The buffers of the Windows road: a part must fit with its terminator.
constexpr size_t kSchemeBufferChars = 31;
constexpr size_t kHostBufferChars = 255;
constexpr size_t kPathBufferChars = 1023;
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
constexpr uint16_t kFtpPort = 21;
constexpr uint16_t kGopherPort = 70;

constexpr char kUserAgent[] = "ZelvarSigner/1.0";
constexpr char kContentTypeHeader[] = "Content-Type: application/timestamp-query";
constexpr char kAcceptHeader[] = "Accept: application/timestamp-reply";

// The transport's own texts; the callers rely on the last two.
constexpr char16_t kCannotSplitUrl[] = u"Nelze rozlozit URL: ";
constexpr char16_t kOpenFailed[] = u"InternetOpen selhal (WinErr=";
constexpr char16_t kRequestFailed[] = u"HttpOpenRequest selhal (WinErr=";
constexpr char16_t kSendFailed[] = u"HttpSendRequest selhal (WinErr=";
constexpr char16_t kReplyTooLarge[] = u"TSP server vratil prilis velkou odpoved";
constexpr char16_t kHttpStatus[] = u"TSP server vratil HTTP ";
constexpr char16_t kEmptyReply[] = u"TSP server vratil prazdnou odpoved";

// A secret converted for libcurl; wiped when it goes.
class SecretUtf8 {
 public:
  explicit SecretUtf8(UStringView text) : value_(ToUtf8(text)) {}
  ~SecretUtf8() { SecureZero(value_.data(), value_.size()); }
  SecretUtf8(const SecretUtf8&) = delete;
  SecretUtf8& operator=(const SecretUtf8&) = delete;
  const char* c_str() const { return value_.c_str(); }

 private:
  std::string value_;
};

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool Append(HeaderList& list, const char* line) {
  curl_slist* head = Curl().slist_append(list.get(), line);
  if (head == nullptr) return false;  // the list is unchanged
  (void)list.release();
  list.reset(head);
  return true;
}

// A handle, once LoadCurl has succeeded.
EasyHandle NewEasy() { return EasyHandle(Curl().easy_init()); }

UString Decimal(uint64_t value) { return FromAscii(std::to_string(value)); }

bool AsciiEqualNoCase(UStringView a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t c = a[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

bool IsSchemeChar(char16_t c, bool first) {
  const bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return alpha;
  return alpha || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

uint16_t DefaultPort(UStringView scheme) {
  if (scheme.empty() || AsciiEqualNoCase(scheme, "https")) return kHttpsPort;
  if (AsciiEqualNoCase(scheme, "http")) return kHttpPort;
  if (AsciiEqualNoCase(scheme, "ftp")) return kFtpPort;
  if (AsciiEqualNoCase(scheme, "gopher")) return kGopherPort;
  return 0;
}

// The URL path as libcurl wants it: bytes outside printable ASCII percent-encoded, the rest as written.
std::string EncodePath(UStringView path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : ToUtf8(path)) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The trust store: the system's (libcurl's built-in bundle and folder) unless the environment names others, as
// OpenSSL's own default paths honour SSL_CERT_FILE and SSL_CERT_DIR. libcurl does not read them by itself.
void SetTrust(CURL* h) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    Curl().easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
    Curl().easy_setopt(h, CURLOPT_CAPATH, dir);
}

// What both roads set: verified TLS 1.2 or later, no signals (the host's threads are not ours), HTTP/1.1,
// time-outs, HTTPS only (for the request and for any redirect).
CURLcode SetCommon(CURL* h, long connectTimeout, long totalTimeout) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = Curl().easy_setopt(h, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_CONNECTTIMEOUT, connectTimeout);
  set(CURLOPT_TIMEOUT, totalTimeout);
  set(CURLOPT_USERAGENT, kUserAgent);
  if (rc == CURLE_OK) SetTrust(h);
  return rc;
}

// Keeps the status line of the last answer ("HTTP/1.1 404 Not Found"): after redirects and authentication rounds
// the last one is the answer that counts.
struct StatusLineSink {
  std::string line;

  static size_t Header(char* ptr, size_t size, size_t count, void* user) {
    auto* self = static_cast<StatusLineSink*>(user);
    const size_t n = size * count;
    const std::string_view header(ptr, n);
    if (header.substr(0, 5) == "HTTP/") {
      std::string_view s = header;
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
      self->line.assign(s);
    }
    return n;
  }
};

}  // namespace

bool SplitTspUrl(const UString& url, TspUrlParts& parts, uint32_t& errorCode) {
  parts = {};
  errorCode = 0;
  UStringView rest(url);
  // A scheme is letters, digits and "+-." before "://"; a URL without one is taken as an HTTPS address.
  if (const size_t colon = rest.find(u"://"); colon != UStringView::npos && colon > 0) {
    bool scheme = true;
    for (size_t i = 0; i < colon && scheme; ++i) scheme = IsSchemeChar(rest[i], i == 0);
    if (scheme) {
      parts.scheme = UString(rest.substr(0, colon));
      rest.remove_prefix(colon + 3);
    }
  }
  const size_t authorityEnd = std::min(rest.find_first_of(u"/?#"), rest.size());
  UStringView authority = rest.substr(0, authorityEnd);
  UStringView tail = rest.substr(authorityEnd);
  // User name and password in the URL are not taken: they would go out in no header we control.
  if (const size_t at = authority.rfind(u'@'); at != UStringView::npos) authority.remove_prefix(at + 1);
  UStringView host = authority;
  UStringView portText;
  if (!authority.empty() && authority.front() == u'[') {
    const size_t close = authority.find(u']');
    if (close == UStringView::npos) {
      errorCode = CURLE_URL_MALFORMAT;
      return false;
    }
    host = authority.substr(0, close + 1);
    UStringView after = authority.substr(close + 1);
    if (!after.empty() && after.front() != u':') {
      errorCode = CURLE_URL_MALFORMAT;
      return false;
    }
    if (!after.empty()) portText = after.substr(1);
  } else if (const size_t colon = authority.rfind(u':'); colon != UStringView::npos) {
    host = authority.substr(0, colon);
    portText = authority.substr(colon + 1);
  }
  uint32_t port = 0;
  for (const char16_t c : portText) {
    if (c < u'0' || c > u'9' || port > 65535) {
      errorCode = CURLE_URL_MALFORMAT;
      return false;
    }
    port = port * 10 + static_cast<uint32_t>(c - u'0');
  }
  // A host name has no blanks, control characters or delimiters of other URL parts.
  const bool badHost = std::any_of(host.begin(), host.end(), [](char16_t c) {
    return c <= u' ' || c == 0x7F || UStringView(u"\"<>\\^`{|}").find(c) != UStringView::npos;
  });
  if (port > 65535 || host.empty() || badHost) {
    errorCode = CURLE_URL_MALFORMAT;
    return false;
  }
  const UStringView path = tail.substr(0, std::min(tail.find_first_of(u"?#"), tail.size()));
  if (parts.scheme.size() >= kSchemeBufferChars || host.size() >= kHostBufferChars ||
      path.size() >= kPathBufferChars) {
    errorCode = CURLE_URL_MALFORMAT;
    return false;
  }
  parts.host = UString(host);
  parts.path = UString(path);
  parts.port = port != 0 ? static_cast<uint16_t>(port) : DefaultPort(parts.scheme);
  if (parts.port == 0) parts.port = kHttpsPort;
  return true;
}

ByteArray PostTimestampQuery(const TspPostSettings& settings, const ByteArray& request, UString& errorText) {
  errorText.clear();
  TspUrlParts url;
  uint32_t urlError = 0;
  if (!SplitTspUrl(settings.url, url, urlError)) {
    errorText = kCannotSplitUrl + settings.url + u" (WinErr=" + Decimal(urlError) + u")";
    return {};
  }
  std::string why;
  if (LoadCurl(why) == nullptr) {
    errorText = kOpenFailed + Decimal(CURLE_FAILED_INIT) + u")";
    return {};
  }
  // Everything the transfer points at lives longer than the handle, which goes first.
  HeaderList headers;
  // "Expect:" keeps libcurl from announcing the body with 100-continue, which WinInet does not do either.
  for (const char* line : {kContentTypeHeader, kAcceptHeader, "Expect:"}) {
    if (!Append(headers, line)) {
      errorText = kRequestFailed + Decimal(CURLE_OUT_OF_MEMORY) + u")";
      return {};
    }
  }
  CurlBodySink body{{}, kMaxTspReplyBytes, false};
  EasyHandle easy = NewEasy();
  if (!easy) {
    errorText = kOpenFailed + Decimal(CURLE_FAILED_INIT) + u")";
    return {};
  }
  CURL* h = easy.get();
  // TLS whatever the scheme: the scheme chose the port and nothing else.
  const std::string target =
      "https://" + ToUtf8(url.host) + ":" + std::to_string(url.port) + (url.path.empty() ? "/" : EncodePath(url.path));
  const SecretUtf8 user(settings.user), password(settings.password);
  const SecretUtf8 proxyUser(settings.proxyUser), proxyPassword(settings.proxyPassword);
  const std::string proxy = ToUtf8(settings.proxyHost) + ":" + std::to_string(settings.proxyPort);

  CURLcode rc = SetCommon(h, settings.connectTimeoutSeconds, settings.totalTimeoutSeconds);
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = Curl().easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.data()));
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &CurlBodySink::Write);
  set(CURLOPT_WRITEDATA, &body);
  // WinInet follows a TSA's redirects: so does this road, HTTPS only (SetCommon) and a bounded number of them.
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxTspRedirects);
  if (!settings.user.empty()) {
    set(CURLOPT_USERNAME, user.c_str());
    set(CURLOPT_PASSWORD, password.c_str());
    set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  }
  if (!settings.proxyHost.empty()) {
    // An explicit proxy: HTTPS goes through its CONNECT tunnel, so the proxy sees host and port only.
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    // No host is exempt from an explicit proxy, whatever no_proxy in the environment says.
    set(CURLOPT_NOPROXY, "");
    if (!settings.proxyUser.empty()) {
      set(CURLOPT_PROXYUSERNAME, proxyUser.c_str());
      set(CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
      set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
  }
  if (rc != CURLE_OK) {
    errorText = kRequestFailed + Decimal(rc) + u")";
    return {};
  }

  rc = Curl().easy_perform(h);
  if (body.overflow) {
    errorText = kReplyTooLarge;
    return {};
  }
  if (rc != CURLE_OK) {
    // A proxy that refused the tunnel answered with a status of its own, as WinInet reports it.
    long connectCode = 0;
    if (Curl().easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK && connectCode >= 300) {
      errorText = kHttpStatus + Decimal(static_cast<uint64_t>(connectCode));
      return {};
    }
    errorText = kSendFailed + Decimal(rc) + u")";
    return {};
  }
  long status = 0;
  if (Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 200) {
    errorText = kHttpStatus + FromAscii(std::to_string(status));
    return {};
  }
  if (body.data.empty()) {
    errorText = kEmptyReply;
    return {};
  }
  return std::move(body.data);
}

HttpsAnswer PostHttpsForm(const UString& url, std::string_view contentType, const ByteArray& body,
                          long totalTimeoutSeconds) {
  std::string why;
  if (LoadCurl(why) == nullptr) throw EElHTTPConnectionError(u"The HTTP client could not be set up", CURLE_FAILED_INIT);
  // Everything the transfer points at lives longer than the handle, which goes first.
  const std::string contentTypeHeader = "Content-Type: " + std::string(contentType);
  HeaderList headers;
  for (const char* line : {contentTypeHeader.c_str(), "Expect:"})
    if (!Append(headers, line)) throw std::bad_alloc();
  CurlBodySink answer{{}, kMaxFormAnswerBytes, false};
  StatusLineSink statusLine;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  EasyHandle easy = NewEasy();
  if (!easy) throw EElHTTPConnectionError(u"The HTTP client could not be set up", CURLE_FAILED_INIT);
  CURL* h = easy.get();
  const std::string target = ToUtf8(url);

  CURLcode rc = SetCommon(h, kDefaultConnectTimeoutSeconds, totalTimeoutSeconds);
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = Curl().easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_HTTPHEADER, headers.get());
  // Redirects as a browser follows them: 301/302/303 continue with a GET, 307/308 repeat the POST.
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxFormRedirects);
  set(CURLOPT_WRITEFUNCTION, &CurlBodySink::Write);
  set(CURLOPT_WRITEDATA, &answer);
  set(CURLOPT_HEADERFUNCTION, &StatusLineSink::Header);
  set(CURLOPT_HEADERDATA, &statusLine);
  if (rc == CURLE_OK) rc = Curl().easy_perform(h);
  if (answer.overflow)
    throw EElHTTPConnectionError(u"The answer is larger than " + Decimal(kMaxFormAnswerBytes) + u" bytes",
                                 CURLE_WRITE_ERROR);
  if (rc != CURLE_OK) {
    UString message = FromUtf8(Curl().easy_strerror(rc));
    if (errorBuffer[0] != '\0') message += u" (" + FromUtf8(errorBuffer) + u")";
    throw EElHTTPConnectionError(message, rc);
  }
  HttpsAnswer result;
  Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  if (result.status < 200 || result.status > 299) {
    // The status line as the server sent it; one without a reason phrase gets the standard one.
    std::string line = statusLine.line.empty() ? "HTTP/1.1 " + std::to_string(result.status) : statusLine.line;
    const size_t codeAt = line.find(' ');
    if (codeAt == std::string::npos || line.find(' ', codeAt + 1) == std::string::npos) {
      const std::string_view reason = StandardReasonPhrase(result.status);
      if (!reason.empty()) line += " " + std::string(reason);
    }
    throw EElHTTPStatusError(FromUtf8(line), static_cast<int>(result.status));
  }
  const char* type = nullptr;
  if (Curl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) result.contentType = type;
  result.body = std::move(answer.data);
  return result;
}

}  // namespace zs::platform
