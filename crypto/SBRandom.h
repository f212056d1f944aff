// The process-wide random generator: one source of unpredictable bytes (salts, nonces, PSS salts) for the whole
// engine, behind its own lock so that concurrent callers never share a half-updated state.
#pragma once

#include <cstddef>

#include "common/Bytes.h"

namespace zs {

// Fills `buffer` with `size` random octets from libgcrypt's strong random pool.
void SBRndGenerate(void* buffer, size_t size);
ByteArray SBRndBytes(size_t size);

}  // namespace zs
