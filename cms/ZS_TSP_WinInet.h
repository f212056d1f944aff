// The transport of the system's time-stamp client: one HTTPS POST of an RFC 3161 request to the authority.
#pragma once

#include <cstdint>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs {

// Where and how the request goes: the authority's URL with its credentials and an optional explicit proxy. The
// time-stamp client carries these as its fields and hands them over for each exchange.
struct TZS_TSPConnection {
  UString URL;
  UString Username;  // server credentials, empty = none
  UString Password;
  UString ProxyHost;  // empty = the system's proxy configuration
  uint16_t ProxyPort = 0;
  UString ProxyUser;  // proxy credentials, empty = none
  UString ProxyPwd;
};

// Posts `request` (a complete DER TimeStampReq) and returns the response body. On any failure the reply is empty
// and `errorText` holds what went wrong, in the transport's Czech texts (for example "TSP server vratil HTTP 404"
// or "TSP server vratil prazdnou odpoved"); on success `errorText` is empty. Never raises for a network failure,
// and never names a credential in `errorText`.
ByteArray PostTSPRequest(const TZS_TSPConnection& connection, const ByteArray& request, UString& errorText);

}  // namespace zs
