#include "xml/SBXMLNodePool.h"

namespace zs {

void* TElXMLNodePool::Allocate(uint8_t cls) {
  if (FreePiece* p = free_[cls]; p != nullptr) {
    free_[cls] = p->next;
    return p;
  }
  const size_t size = size_t{cls} * kGranule;
  if (left_ < size) {
    // The rest of the current block is left unused: it is smaller than the piece asked for.
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
    cur_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  void* p = cur_;
  cur_ += size;
  left_ -= size;
  return p;
}

void TElXMLNodePool::Release(void* piece, uint8_t cls) noexcept {
  auto* p = static_cast<FreePiece*>(piece);
  p->next = free_[cls];
  free_[cls] = p;
}

}  // namespace zs
