/*
 * Maps the boundary's hash enumeration to the engine's digest identifiers case by case, so the two
 * numberings need not agree.
 */
#include "plugin/ZS_Convert.h"

#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

int ZS_Convert_SBglobType(TZS_SBHashAlgorithm value) {
  switch (value) {
    case ZS_SB_ALGORITHM_DGST_MD5: return SB_ALGORITHM_DGST_MD5;
    case ZS_SB_ALGORITHM_DGST_SHA1: return SB_ALGORITHM_DGST_SHA1;
    case ZS_SB_ALGORITHM_DGST_SHA256: return SB_ALGORITHM_DGST_SHA256;
    case ZS_SB_ALGORITHM_DGST_SHA384: return SB_ALGORITHM_DGST_SHA384;
    case ZS_SB_ALGORITHM_DGST_SHA512: return SB_ALGORITHM_DGST_SHA512;
    // In this document SetupTSPClient is the caller; it catches this and reports a general error.
    default: throw EGeneralError(u"Converting - Invalid TZS_SBHashAlgorithm");
  }
}

}  // namespace zs
