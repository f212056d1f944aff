// Revocation of one certificate: OCSP (RFC 6960) and CRLs (RFC 5280), from what the file carries, the --crl
// files, or fetched from the addresses the certificate names. The fetch functions are also the signing side's
// road to collect revocation data for long-term signatures.
#pragma once

#include <string>
#include <vector>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "validation/ValidationContext.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

// Bounds of the revocation clients.
inline constexpr size_t kMaxCRLBytes = 10u << 20;          // one CRL
inline constexpr size_t kMaxOCSPResponseBytes = 1u << 20;  // one OCSP response
inline constexpr size_t kMaxRevocationURLsPerCertificate = 4;  // addresses tried per kind
inline constexpr size_t kMaxOCSPGetRequestLength = 255;    // longer requests are POSTed (RFC 6960 A.1)

// The http and https addresses a certificate names: AIA id-ad-ocsp, and the CRL distribution points' full names.
std::vector<std::string> OCSPURLsOf(const TElX509Certificate& cert);
std::vector<std::string> CRLURLsOf(const TElX509Certificate& cert);

// Revocation data fetched for `cert` issued by `issuer`: the DER OCSPResponse (successful, signed and for this
// certificate) and the DER CRLs (parsed and issued by `issuer`) from the certificate's own addresses. Failures
// are in `errors`; nothing is fetched with ctx.Offline.
struct TElFetchedRevocationData {
  std::vector<ByteArray> OCSPResponses;
  std::vector<ByteArray> CRLs;
  std::vector<std::string> Errors;
};
TElFetchedRevocationData FetchRevocationData(TElValidationContext& ctx, const TElX509Certificate& cert,
                                             const TElX509Certificate& issuer);

// The revocation status of `cert` at `checkTime` (carried data first, then OCSP, then CRLs); fills Revocation,
// RevocationSource, RevocationTime and Reasons of `status`.
void CheckRevocation(TElValidationContext& ctx, const TElX509Certificate& cert, const TElX509Certificate& issuer,
                     double checkTime, TElCertificateStatus& status);

}  // namespace zs::validation
