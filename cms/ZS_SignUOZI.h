// The surveyor's (UOZI) delivery: the host's list file becomes a protocol text in which every listed file that
// exists carries its SHA-512 digest, and the protocol gets a detached signature.
#pragma once

#include "zelvarsigner.h"

namespace zs {

// The whole road of ZSigner_SignUOZI; writes `resultInfo` and returns true exactly when it ends with 10000.
bool SignUOZI(const TSignProcParams& params, TResultInfo& resultInfo);

}  // namespace zs
