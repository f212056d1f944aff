// Converters from the boundary enumerations to the engine's values. A byte outside the range is never clamped.
#pragma once

#include "zelvarsigner.h"

namespace zs {

// TZS_SBHashAlgorithm to an SB_ALGORITHM_DGST_* identifier; raises EGeneralError
// "Converting - Invalid TZS_SBHashAlgorithm" for a byte outside 0..4.
int ZS_Convert_SBglobType(TZS_SBHashAlgorithm value);

}  // namespace zs
