// The memory of a document's parsed nodes. A large document has millions of small nodes: taking each from the
// general heap costs a header per node, a call per allocation and, on release, a free per node that the heap then
// merges again. The pool hands out node-sized pieces of large blocks instead, keeps released pieces for reuse (one
// list per size), and gives the blocks back when the document goes. It belongs to one document and is not shared
// between threads, as the document itself is not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zs {

class TElXMLNodePool {
 public:
  // Pieces are multiples of kGranule bytes; larger requests than kMaxPiece are not taken (the caller uses the heap).
  static constexpr size_t kGranule = 8;
  static constexpr size_t kMaxPiece = 255 * kGranule;
  static constexpr size_t kBlockSize = 256 * 1024;

  TElXMLNodePool() = default;
  ~TElXMLNodePool();
  TElXMLNodePool(const TElXMLNodePool&) = delete;
  TElXMLNodePool& operator=(const TElXMLNodePool&) = delete;

  // The size class of a request: 1..255, or 0 when the pool does not take it.
  static constexpr uint8_t ClassOf(size_t size) {
    return size == 0 || size > kMaxPiece ? 0 : static_cast<uint8_t>((size + kGranule - 1) / kGranule);
  }
  // A piece of class `cls` (not 0); raises std::bad_alloc like the heap.
  void* Allocate(uint8_t cls);
  // Takes back a piece of class `cls` for reuse.
  void Release(void* piece, uint8_t cls) noexcept;

 private:
  struct FreePiece {
    FreePiece* next;
  };
  std::array<FreePiece*, 256> free_{};
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cur_ = nullptr;
  size_t left_ = 0;
};

}  // namespace zs
