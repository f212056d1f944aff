// The checks every format's verifier shares: a certificate path to a trust anchor with the revocation of each
// certificate, a CMS SignedData over content the caller digests, and an RFC 3161 time-stamp token. Each fills a
// part of the verification report and sets its verdict; none raises for bad input (a malformed structure is an
// INVALID verdict with its reason).
#pragma once

#include <functional>
#include <vector>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "validation/ValidationContext.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

// The digest (SB_ALGORITHM_DGST_*) of the content a signature covers, computed by the caller in chunks (the file
// beside a .p7s, a PDF's /ByteRange). Raises EElHashFunctionUnsupportedError for an algorithm it cannot do.
using TElDigestFunction = std::function<ByteArray(int hashAlgorithm)>;

enum class TElCertificatePurpose {
  Signing,       // keyUsage digitalSignature or nonRepudiation
  Timestamping,  // extendedKeyUsage id-kp-timeStamping (RFC 3161 2.3)
};

// Bounds of path building: a hostile set of certificates cannot make it search without end.
inline constexpr size_t kMaxPathLength = 10;            // certificates from signer to anchor
inline constexpr size_t kMaxPathCandidates = 256;       // certificates considered for one path
inline constexpr size_t kMaxPathBuildingSteps = 2048;   // issuer candidates tried in all

// Builds and checks the path of `signer` (RFC 5280 6): candidates from `carried` (the signature's own
// certificates), the context's extra certificates and trust anchors; the anchor is always one of the context's
// anchors, never a certificate the signature brings along. Validity is checked at `trustedTime`, then the
// revocation of each certificate below the anchor. Fills `report` and returns its verdict.
TElVerdict CheckCertificatePath(TElValidationContext& ctx, const TElX509Certificate& signer,
                                const std::vector<TElCertificatePtr>& carried, double trustedTime,
                                TElCertificatePurpose purpose, TElPathReport& report);

// Verifies an RFC 3161 token (a CMS ContentInfo over a TSTInfo): its signature, that the imprint is the digest of
// what it covers (`coveredDigest` computes that with the imprint's algorithm) and the TSA's path at the token's
// time. Fills `report` (Covers is the caller's) and returns its verdict.
TElVerdict VerifyTimestampToken(TElValidationContext& ctx, const ByteArray& tokenDer,
                                const TElDigestFunction& coveredDigest, TElTimestampReport& report);

// Verifies every SignerInfo of a CMS SignedData (a ContentInfo, DER): the content digest against messageDigest
// (`contentDigest` gives the digest of the detached content; the encapsulated content when there is one), the
// signature value, the signed attributes (contentType, signingTime, signingCertificate(V2) when present), the
// id-aa-signatureTimeStampToken unsigned attribute over the signature value, then the signer's path at the time
// stamp's time (else now) with revocation. The revocation data the SignedData carries is added to `ctx`.
// One report per SignerInfo; a structure that does not load gives one INVALID report. `covers` is copied into
// each report's Covers. `externalTimestamp`: a time stamp verified by the caller over the whole signature (the
// detached road's .tsr); it is listed with the signer's time stamps and, when VALID, dates the signature too.
std::vector<TElSignatureReport> VerifyCMSSignedData(TElValidationContext& ctx, const ByteArray& cmsDer,
                                                    const TElDigestFunction& contentDigest,
                                                    const std::string& covers,
                                                    const TElTimestampReport* externalTimestamp = nullptr);

// The validation data a CMS SignedData (a ContentInfo, DER) carries, added to `ctx`: its certificates as extra
// path candidates and its revocation-info choices (and adbe-revocationInfoArchival) as carried revocation data.
// For tokens beside the signature that belong to it (the detached road's .tsr over the whole .p7s, which a
// long-term .p7s carries the TSA's data for). A structure that does not load adds nothing.
void AddCarriedValidationData(TElValidationContext& ctx, const ByteArray& cmsDer);

}  // namespace zs::validation
