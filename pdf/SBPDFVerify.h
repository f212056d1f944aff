// Verification of a signed PDF file: every signature field with the revision it signs, the CMS (or the RFC 3161
// token of a document time stamp) inside, the certification's object digests, and what each update after a
// signature changed, judged against the certification's permission level and the fields' locks. The revocation
// data of the document's /DSS goes into the run's context first.
//
// The file is read in place and in chunks (the digest of the signed ranges never holds them whole); the newest
// revision and each signed one are opened as documents of their own over the same file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validation/FileVerifier.h"

namespace zs {

class TElPDFDocument;
class TStream;

// Signature fields examined in one file (a hostile file cannot make the verifier run without bound).
constexpr size_t kPDFMaxVerifiedSignatures = 256;
// Chunk in which the signed byte ranges are read for their digest.
constexpr size_t kPDFVerifyChunkSize = 1 << 16;
// Entries of the /DSS arrays taken into the context.
constexpr size_t kPDFMaxDSSEntries = 1024;
// Bytes read from the /DSS streams in all (certificates, OCSP responses and CRLs); the rest is left out and noted.
constexpr int64_t kPDFMaxDSSBytes = 64ll << 20;
// Changed objects listed one by one in a report line (the rest are counted).
constexpr size_t kPDFMaxListedChanges = 8;

namespace validation {

// The PDF verifier of the command line's table.
TElVerificationReport VerifyPDFFile(TElValidationContext& ctx, const std::string& path,
                                    const TElVerifyOptions& options);

}  // namespace validation
}  // namespace zs
