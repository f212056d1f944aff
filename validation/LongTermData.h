// The validation data a long-term signature carries (CAdES B-LT): every certificate of a signer's path up to its
// trust anchor, and for each certificate below the anchor revocation data that settles its status on its own,
// an OCSP response when the responder gives one, the CRLs otherwise. Collected on the signing side with the same
// path rules and revocation clients the verifier uses, so that what is collected is what an offline verifier
// can judge from the file alone.
#pragma once

#include <string>
#include <vector>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "validation/ValidationContext.h"

namespace zs::validation {

// Bound of one issuer certificate fetched from a caIssuers address.
inline constexpr size_t kMaxIssuerCertificateBytes = 64u << 10;

struct TElLongTermData {
  std::vector<ByteArray> Certificates;   // DER, each once
  std::vector<ByteArray> OCSPResponses;  // DER OCSPResponse, each once
  std::vector<ByteArray> CRLs;           // DER CertificateList, each once
};

// Adds to `out` the path of `target` (candidates: `candidates`, the context's extra certificates and its anchors,
// then what the caIssuers addresses serve; the path ends at one of the context's anchors) and the revocation data of each certificate below the anchor.
// Raises EElValidationError naming the certificate (and the addresses asked) when no path reaches an anchor, when
// a certificate's status cannot be settled (no address, every responder and CRL server failed or did not know
// it), or when a certificate is revoked: a long-term signature is only made complete.
void CollectLongTermData(TElValidationContext& ctx, const TElX509Certificate& target,
                         const std::vector<TElCertificatePtr>& candidates, TElLongTermData& out);

}  // namespace zs::validation
