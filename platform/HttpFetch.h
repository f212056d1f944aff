// The plain-http (and https) road of the revocation clients: OCSP requests and CRL downloads, which responders and
// CRL servers mostly serve over plain http (the answers are signed, so the channel need not be). This road is used
// for nothing else: the time-stamp and portal connections stay on the HTTPS-only roads of platform/Https.h.
#pragma once

#include <cstddef>
#include <string>

#include "common/Bytes.h"

namespace zs::platform {

// A responder that does not answer within these is treated as giving no answer: verification goes on without it.
inline constexpr long kRevocationConnectTimeoutSeconds = 10;
inline constexpr long kRevocationTotalTimeoutSeconds = 30;
// Redirects followed, http and https targets only.
inline constexpr long kMaxRevocationRedirects = 5;

// True for an absolute http:// or https:// URL with a host (the only ones the road accepts).
bool IsHttpUrl(const std::string& url);

// GET (`postBody` null) or POST of `*postBody` with `contentType` to an http or https URL. Returns the body of a
// 200 answer; on any failure (another scheme, connection, time-out, status, an answer over `maxBytes`, too many
// redirects) an empty array and a reason in `error`.
ByteArray FetchHttp(const std::string& url, const ByteArray* postBody, const std::string& contentType,
                    size_t maxBytes, std::string& error);

}  // namespace zs::platform
