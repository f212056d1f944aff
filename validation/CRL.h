// CRLs (RFC 5280 5): reading one, checking that the certificate's issuer signed it, and looking a serial number up
// in it. The revoked list is walked in place, so a large CRL costs its bytes and no more.
#pragma once

#include <string>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

struct TElCRLResult {
  bool Usable = false;  // a complete CRL of `issuer`, correctly signed
  bool Delta = false;   // a delta CRL: ignored (and said so)
  TElRevocationStatus Status = TElRevocationStatus::Unknown;  // Good when the serial is not listed
  double ThisUpdate = 0, NextUpdate = 0, RevocationTime = 0;
  std::string Problem;
};

// Checks the CRL `der` for `cert` issued by `issuer`. Never raises.
TElCRLResult CheckCRL(const ByteArray& der, const TElX509Certificate& cert, const TElX509Certificate& issuer);

}  // namespace zs::validation
