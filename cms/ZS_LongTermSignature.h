// CAdES B-LT (ETSI EN 319 122-1): a finished CAdES B-T signature completed with the validation data of the
// signer's and the signature time stamp's TSA's paths: the certificates up to the trust anchors in the
// SignedData's certificates, their revocation data in its revocation-info choices (RFC 5652 10.2.1: CRLs as
// CertificateList, OCSP responses as OtherRevocationInfoFormat id-ri-ocsp-response). The SignerInfos are copied
// octet for octet, so the signature and its time stamp stay what they were.
#pragma once

#include <vector>

#include "common/Bytes.h"
#include "validation/LongTermData.h"
#include "validation/ValidationContext.h"

namespace zs {

// Bounds of the completion: the input is the signer's own small output, but it is parsed as any DER.
inline constexpr size_t kMaxLongTermSignatureBytes = 16u << 20;

// `signature`: a DER ContentInfo with a SignedData (definite lengths) whose SignerInfos may carry an
// id-aa-signatureTimeStampToken. `candidates`: certificates that may complete the paths (the signer's storage).
// Returns the completed ContentInfo. Raises EElValidationError with the certificate and the addresses named when
// a path or a revocation status cannot be had, and for a structure it cannot read.
ByteArray AddLongTermValidationData(validation::TElValidationContext& ctx, const ByteArray& signature,
                                    const std::vector<validation::TElCertificatePtr>& candidates);

// The same validation data collected into `data` (added to what it holds, each item once) without rewriting the
// signature: for the PDF document security store, where the signature stays as it is and the data goes beside it.
// `signature` may also be a time-stamp token (a SignedData whose signer is the TSA). Raises as above.
void CollectSignatureLongTermData(validation::TElValidationContext& ctx, const ByteArray& signature,
                                  const std::vector<validation::TElCertificatePtr>& candidates,
                                  validation::TElLongTermData& data);

}  // namespace zs
