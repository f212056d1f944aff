#include "platform/MemoryAdvice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace zs::platform {

void PrefaultForWriting(void* data, size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  // The whole pages inside the range (madvise takes page-aligned ranges; the partial pages at the ends fault as
  // usual). Older kernels answer EINVAL: the pages then fault one by one.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data, (void)size;
#endif
}

}  // namespace zs::platform
