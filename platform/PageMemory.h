// Memory for a large table of records that the engine fills in order (the XML tree's blocks): taken from the
// system without being cleared by the program (the system hands out cleared pages). Large ranges come in huge pages
// where the system makes them on request, which makes backing them several times cheaper than in 4 KB pages; other
// ranges are backed in one call rather than one page fault per page. The contents start indeterminate for the
// program: a user writes a record before it reads it.
#pragma once

#include <cstddef>

namespace zs::platform {

class TPageMemory {
 public:
  TPageMemory() = default;
  // Throws std::bad_alloc when the system has no room.
  explicit TPageMemory(size_t size);
  ~TPageMemory();
  TPageMemory(TPageMemory&& other) noexcept;
  TPageMemory& operator=(TPageMemory&& other) noexcept;
  TPageMemory(const TPageMemory&) = delete;
  TPageMemory& operator=(const TPageMemory&) = delete;

  void* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void Release() noexcept;
  void* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped for it directly (0: from the heap)
};

}  // namespace zs::platform
