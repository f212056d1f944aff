// The OCSP client (RFC 6960): the request for one certificate, and the reading and checking of a response.
#pragma once

#include <string>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

// An OCSPRequest for `cert` issued by `issuer` (CertID with SHA-1, as every responder understands), with the
// nonce extension when `nonce` is not empty.
ByteArray BuildOCSPRequest(const TElX509Certificate& cert, const TElX509Certificate& issuer, const ByteArray& nonce);

struct TElOCSPResult {
  bool Usable = false;  // a successful, correctly signed response about this certificate
  TElRevocationStatus Status = TElRevocationStatus::Unknown;
  double ProducedAt = 0, ThisUpdate = 0, NextUpdate = 0, RevocationTime = 0;
  std::string Problem;  // why it is not usable
};

// Reads an OCSPResponse (or a bare BasicOCSPResponse, as the PDF DSS and CMS revocation choices may hold) and
// checks it for `cert` issued by `issuer`: status successful, a SingleResponse for the certificate, the signature
// by the issuer or by a responder certificate the issuer issued for OCSP signing (valid when the response was
// produced), the nonce when one was sent (`nonce` not empty) and the response names one. Freshness is the
// caller's. Never raises.
TElOCSPResult CheckOCSPResponse(const ByteArray& response, const TElX509Certificate& cert,
                                const TElX509Certificate& issuer, const ByteArray& nonce);

}  // namespace zs::validation
