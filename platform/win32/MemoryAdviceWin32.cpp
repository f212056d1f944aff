#include "platform/MemoryAdvice.h"

namespace zs::platform {

// Windows commits heap memory as it is touched and offers no prefault of private memory for writing that helps a
// heap block: the pages come as they are written.
void PrefaultForWriting(void*, size_t) noexcept {}

}  // namespace zs::platform
