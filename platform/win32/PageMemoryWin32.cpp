#include <new>

#include "platform/PageMemory.h"

namespace zs::platform {

// Windows commits heap memory as it is touched (a large block is mapped by the heap on its own), and a 32-bit
// process has no huge pages to ask for: the heap it is.
TPageMemory::TPageMemory(size_t size) : data_(::operator new(size == 0 ? 1 : size)), size_(size) {}

void TPageMemory::Release() noexcept {
  if (data_ == nullptr) return;
  ::operator delete(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace zs::platform
