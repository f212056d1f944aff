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
  if (end <= begin) return;
#ifdef MADV_HUGEPAGE
  // A large range in huge pages where the system makes them on request: one fault and one zeroing per 2 MB, not
  // per 4 KB (the document's text is as large as the file).
  if (end - begin >= (uintptr_t{4} << 20)) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data, (void)size;
#endif
}

}  // namespace zs::platform
