// The system's trust anchors for signature verification, as DER certificates: on Windows the current user's and
// the local machine's "Root" stores through CryptoAPI; on Linux the certificates the NSS database trusts as CAs
// (ZELVAR_NSSDB, else ~/.pki/nssdb) and the system bundle /etc/ssl/certs/ca-certificates.crt.
#pragma once

#include <vector>

#include "common/Bytes.h"

namespace zs::platform {

// Never raises; a store or bundle that cannot be read adds nothing.
std::vector<ByteArray> SystemTrustAnchors();

}  // namespace zs::platform
