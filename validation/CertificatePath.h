// Internal pieces of the path checks that the revocation and signature checks share.
#pragma once

#include <string>

#include "certificates/SBRDN.h"
#include "certificates/SBX509.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

// "CN=Jiří Žlutý, O=Zeměměřický úřad, C=CZ" (UTF-8, most specific first, as RFC 4514 orders it).
std::string NameText(const TElRelativeDistinguishedName& name);
// Subject, issuer, serial and validity of a certificate for the report.
TElCertificateStatus DescribeCertificate(const TElX509Certificate& cert);
// `issuer`'s subject is `cert`'s issuer (exact encoding, else attribute by attribute), and the key identifiers
// agree where both are present.
bool IssuerNameMatches(const TElX509Certificate& cert, const TElX509Certificate& issuer);
bool IsSelfIssued(const TElX509Certificate& cert);
// The certificate carries the extended key usage (dotted OID).
bool HasExtendedKeyUsage(const TElX509Certificate& cert, const char* dottedOid);

inline constexpr char kOidKpTimeStamping[] = "1.3.6.1.5.5.7.3.8";
inline constexpr char kOidKpOCSPSigning[] = "1.3.6.1.5.5.7.3.9";

}  // namespace zs::validation
