#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/MemoryAdvice.h"
#include "platform/PageMemory.h"

namespace zs::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From this size on a range is mapped on its own, at a huge-page boundary: a heap block of a few megabytes starts
// anywhere, and only the aligned 2 MB pieces inside it could be huge pages.
constexpr size_t kMapFrom = size_t{4} << 20;

}  // namespace

TPageMemory::TPageMemory(size_t size) : size_(size) {
  if (size < kMapFrom) {
    data_ = ::operator new(size == 0 ? 1 : size);
    PrefaultForWriting(data_, size);
    return;
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - kHugePage - page) throw std::bad_alloc();
  const size_t length = (size + page - 1) & ~(page - 1);
  void* const m = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  // Keep the aligned range only: the pieces before and after it go back at once.
  const auto base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (base + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > base) munmap(m, aligned - base);
  const uintptr_t tail = base + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  data_ = reinterpret_cast<void*>(aligned);
  mapped_ = length;
  // In huge pages each 2 MB comes with one fault as it is first written, so the unused end of a block costs
  // nothing; without them (a kernel that has none refuses the advice), the range is backed in one call instead
  // of one fault per 4 KB page.
  bool huge = false;
#ifdef MADV_HUGEPAGE
  huge = madvise(data_, length, MADV_HUGEPAGE) == 0;
#endif
  if (!huge) PrefaultForWriting(data_, length);
}

void TPageMemory::Release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ != 0)
    munmap(data_, mapped_);
  else
    ::operator delete(data_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace zs::platform
