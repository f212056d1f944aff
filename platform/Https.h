// The library's two HTTPS roads, behind one interface: the POST of an RFC 3161 request to a time-stamp authority,
// and the form POST of the account query to the provider's portal. Windows runs them through WinInet, POSIX
// through libcurl; both verify the server's certificate chain and host name before a byte of the request leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/UString.h"

namespace zs::platform {

// Bounds of both roads. A time-stamp reply is a few kilobytes and a portal answer a short text: anything near
// these limits is not a server we want to keep listening to.
inline constexpr size_t kMaxTspReplyBytes = 8u << 20;
inline constexpr size_t kMaxFormAnswerBytes = 1u << 20;
inline constexpr size_t kHttpsReadChunk = 4096;
inline constexpr long kMaxFormRedirects = 10;
// Redirects the time-stamp road follows (WinInet follows them on its own); HTTPS targets only.
inline constexpr long kMaxTspRedirects = 10;
// Generous enough for a slow TSA on a bad line, short enough that a dead one never holds a signing forever.
inline constexpr long kDefaultConnectTimeoutSeconds = 30;
inline constexpr long kDefaultTotalTimeoutSeconds = 120;

// What the time-stamp road takes from a URL. Splitting follows the Windows URL parser (InternetCrackUrlW) with the
// buffers of the transport: a scheme of at most 30 characters, a host name of at most 254 and a path of at most
// 1022. User name, password, query string and fragment are not taken, so they are never sent.
struct TspUrlParts {
  UString scheme;
  UString host;
  // The explicit port, else the scheme's default as the Windows parser knows it (http 80, https 443, ftp 21,
  // gopher 70); 443 when neither gives one. Whatever the scheme, the exchange runs over TLS.
  uint16_t port = 0;
  UString path;
};

// False when the URL cannot be split; `errorCode` is then the platform's code (a Windows error, a curl code).
bool SplitTspUrl(const UString& url, TspUrlParts& parts, uint32_t& errorCode);

struct TspPostSettings {
  UString url;
  UString user;      // server credentials (HTTP authentication), empty = none
  UString password;
  UString proxyHost;  // empty = the system's proxy configuration
  uint16_t proxyPort = 0;
  UString proxyUser;  // proxy credentials, empty = none
  UString proxyPassword;
  // libcurl only: WinInet keeps its own time-outs on the connection and the road bounds its read loop with the
  // total time.
  long connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
  long totalTimeoutSeconds = kDefaultTotalTimeoutSeconds;
};

// One HTTPS POST of `request` (a DER TimeStampReq) with the user agent "ZelvarSigner/1.0" and the headers
// "Content-Type: application/timestamp-query" and "Accept: application/timestamp-reply". Returns the response body
// of a 200 answer; on any failure an empty array and, in `errorText`, one of the transport's Czech texts (the ones
// the caller may rely on: "TSP server vratil HTTP <status>" and "TSP server vratil prazdnou odpoved"). No
// credential ever appears in `errorText`. Redirects are followed as WinInet follows them (307 and 308 repeat the
// POST, the others continue with a GET), at most kMaxTspRedirects of them and only to HTTPS addresses; a redirect
// to any other scheme, or one too many, fails the exchange. Server credentials go to the first host only.
ByteArray PostTimestampQuery(const TspPostSettings& settings, const ByteArray& request, UString& errorText);

// The form road raises these; the account query shows class name and message to the user.
// A connection, TLS or transport failure; the code is the platform's (Windows error, curl code).
ZS_DECLARE_ENGINE_ERROR(EElHTTPConnectionError, EElEngineError);
// An answer with a status other than 2xx after all redirects; the message is the status line
// ("HTTP/1.1 404 Not Found"), the code the status.
ZS_DECLARE_ENGINE_ERROR(EElHTTPStatusError, EElEngineError);

struct HttpsAnswer {
  long status = 0;
  std::string contentType;  // the Content-Type header of the answer, empty when it has none
  ByteArray body;
};

// POSTs `body` with the given Content-Type to an HTTPS URL (any other scheme is refused before anything is sent),
// following at most kMaxFormRedirects redirects, HTTPS only. Raises EElHTTPStatusError for a non-2xx answer and
// EElHTTPConnectionError for everything else that goes wrong.
HttpsAnswer PostHttpsForm(const UString& url, std::string_view contentType, const ByteArray& body,
                          long totalTimeoutSeconds = kDefaultTotalTimeoutSeconds);

// The reason phrase of common statuses, for answers that come without one ("Not Found" for 404); empty otherwise.
inline std::string_view StandardReasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace zs::platform
