// Hints to the system about memory the engine is about to fill.
#pragma once

#include <cstddef>

namespace zs::platform {

// Asks the system to back [data, data + size) with memory now, in one call, instead of one page fault per page as
// it is first written: a large part of the time of reading a large document into fresh memory. Only a hint:
// nothing happens where the system has no such call or refuses (the pages then come as they are written).
void PrefaultForWriting(void* data, size_t size) noexcept;

}  // namespace zs::platform
