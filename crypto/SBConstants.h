// The engine's algorithm identifiers (numeric constants shared by the hash, MAC and signature layers).
#pragma once

namespace zs {

constexpr int SB_ALGORITHM_DGST_SHA1 = 0x7101;    // 28929
constexpr int SB_ALGORITHM_DGST_MD5 = 0x7102;     // 28930
constexpr int SB_ALGORITHM_DGST_SHA256 = 0x7104;  // 28932
constexpr int SB_ALGORITHM_DGST_SHA384 = 0x7105;  // 28933
constexpr int SB_ALGORITHM_DGST_SHA512 = 0x7106;  // 28934

}  // namespace zs
