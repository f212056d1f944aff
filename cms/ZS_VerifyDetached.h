// Verification of a detached signature as the detached road makes it: DOC.p7s beside DOC (or the content named
// with --content), and DOC.p7s.tsr, whose token must be over the bytes of the whole .p7s file.
#pragma once

#include <string>

#include "validation/FileVerifier.h"

namespace zs {

// A .p7s larger than this is no detached signature of ours (which holds a few certificates and tokens); an
// enveloping one with its content inside is not read into memory either.
inline constexpr size_t kMaxDetachedSignatureBytes = 16u << 20;
inline constexpr size_t kMaxTimestampTokenBytes = 1u << 20;

validation::TElVerificationReport VerifyDetachedFile(validation::TElValidationContext& ctx, const std::string& path,
                                                     const validation::TElVerifyOptions& options);

// The detached signature `signaturePath` over `contentPath`, with `signaturePath`.tsr (or `extraTsrPath` when that
// exists) as the time stamp over the whole signature file. The UOZI verifier uses it for the protocol.
validation::TElVerificationReport VerifyDetachedSignature(validation::TElValidationContext& ctx,
                                                          const std::string& signaturePath,
                                                          const std::string& contentPath,
                                                          const std::string& extraTsrPath = {});

// SHA digest of a file, read in chunks.
ByteArray DigestFile(int hashAlgorithm, const std::string& path);

}  // namespace zs
