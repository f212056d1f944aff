#include "platform/AddressSpace.h"

#include <windows.h>

namespace zs::platform {

bool LimitAddressSpace(size_t megabytes) {
  // Reserve every free region, largest pieces first, then give back enough of the largest reservations: what the
  // heap may use afterwards is about `megabytes`, in a few large regions as a real, nearly full process has them.
  constexpr size_t kMaxRegions = 4096;
  static void* regions[kMaxRegions];
  static size_t sizes[kMaxRegions];
  size_t count = 0;
  for (size_t chunk = size_t{1} << 30; chunk >= 64 * 1024 && count < kMaxRegions;) {
    void* p = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS);
    if (p == nullptr) {
      chunk /= 2;
      continue;
    }
    regions[count] = p;
    sizes[count] = chunk;
    ++count;
  }
  if (count == 0) return false;
  size_t freed = 0;
  const size_t wanted = megabytes * 1024 * 1024;
  // The regions were taken largest first.
  for (size_t i = 0; i < count && freed < wanted; ++i) {
    if (freed + sizes[i] > wanted + wanted / 4 && sizes[i] > 64 * 1024) continue;  // too large: a smaller one next
    VirtualFree(regions[i], 0, MEM_RELEASE);
    freed += sizes[i];
  }
  return true;
}

}  // namespace zs::platform
