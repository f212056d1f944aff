// Verification of a surveyor's (UOZI) delivery: the protocol's detached signature and time stamp, then every
// listed file's SHA-512 against the file beside the protocol; missing, changed and unlisted files by name.
#pragma once

#include <string>

#include "validation/FileVerifier.h"

namespace zs {

// A protocol longer than this is no delivery list (it names files, one per line).
inline constexpr size_t kMaxUOZIProtocolBytes = 16u << 20;
inline constexpr size_t kMaxUOZIListedFiles = 100000;
// Unlisted files reported by name; more are counted.
inline constexpr size_t kMaxUOZIUnlistedNamed = 100;

validation::TElVerificationReport VerifyUOZIFile(validation::TElValidationContext& ctx, const std::string& path,
                                                 const validation::TElVerifyOptions& options);

}  // namespace zs
