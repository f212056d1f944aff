#include "xml/SBXMLNodePool.h"

// Under AddressSanitizer a piece that is not handed out is poisoned, so a node used after its release is still
// reported as it would be on the heap.
#if defined(__SANITIZE_ADDRESS__)
#define ZS_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZS_POOL_ASAN 1
#endif
#endif
#ifdef ZS_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define ZS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZS_POISON(p, n) ((void)(p), (void)(n))
#define ZS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zs {

TElXMLNodePool::~TElXMLNodePool() {
  for (auto& block : blocks_) ZS_UNPOISON(block.get(), kBlockSize);
}

void* TElXMLNodePool::Allocate(uint8_t cls) {
  const size_t size = size_t{cls} * kGranule;
  if (FreePiece* p = free_[cls]; p != nullptr) {
    ZS_UNPOISON(p, size);
    free_[cls] = p->next;
    return p;
  }
  if (left_ < size) {
    // The rest of the current block is left unused: it is smaller than the piece asked for.
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
    cur_ = blocks_.back().get();
    left_ = kBlockSize;
    ZS_POISON(cur_, kBlockSize);
  }
  void* p = cur_;
  ZS_UNPOISON(p, size);
  cur_ += size;
  left_ -= size;
  return p;
}

void TElXMLNodePool::Release(void* piece, uint8_t cls) noexcept {
  auto* p = static_cast<FreePiece*>(piece);
  p->next = free_[cls];
  free_[cls] = p;
  ZS_POISON(p, size_t{cls} * kGranule);
}

}  // namespace zs
