// The engine's algorithm constants; kept as a header of its own for the code that only needs the numbers.
#pragma once

#include "crypto/SBAlgorithmIdentifier.h"
