/*
 * Moves a memory block between holders, emptying the source so that the two never release the same
 * block.
 */
#include "platform/PageMemory.h"

#include <utility>

namespace zs::platform {

TPageMemory::TPageMemory(TPageMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

TPageMemory& TPageMemory::operator=(TPageMemory&& other) noexcept {
  if (this != &other) {
    // Must come before the exchanges: they overwrite the only record of the old block.
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

TPageMemory::~TPageMemory() { Release(); }

}  // namespace zs::platform
