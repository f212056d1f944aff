// The compact tree loader's table of names keyed by their bytes in the document's text (qualified names,
// reference names, namespace values): a repeated name is found without being decoded again.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace zs::xmltree {

// True when the `n` bytes at `a` and `b` are equal (short names compared by words).
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    // Words, the last one overlapping its predecessor.
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, z, w;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&z, a + n - 4, 4);
    std::memcpy(&w, b + n - 4, 4);
    return x == y && z == w;
  }
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A table of names keyed by their bytes in the text: a repeated name costs a compare with the last name of its
// cache slot, or a hash of a few bytes and a compare.
template <class Value>
class ByteKeyTable {
 public:
  ByteKeyTable() : slots_(kInitialSlots, 0) {}
  // The value of `key`, made by `make(key)` the first time.
  template <class Make>
  const Value& Get(std::string_view key, Make&& make) {
    const size_t n = key.size();
    const auto* u = reinterpret_cast<const unsigned char*>(key.data());
    Recent& r = recent_[n == 0 ? 0 : (n * 131 + u[0] * 31 + u[n - 1] * 7 + u[n / 2]) & (kRecent - 1)];
    if (r.entry != 0 && r.size == n && SameBytes(r.bytes, key.data(), n)) return entries_[r.entry - 1].value;
    const uint32_t e = Find(key, make);
    r = {key.data(), n, e + 1};
    return entries_[e].value;
  }

 private:
  template <class Make>
  uint32_t Find(std::string_view key, Make&& make) {
    size_t mask = slots_.size() - 1;
    size_t i = Hash(key) & mask;
    for (;; i = (i + 1) & mask) {
      const uint32_t s = slots_[i];
      if (s == 0) break;
      if (entries_[s - 1].key == key) return s - 1;
    }
    entries_.push_back({key, make(key)});
    const auto e = static_cast<uint32_t>(entries_.size() - 1);
    if (entries_.size() * 2 > slots_.size())
      Grow();
    else
      slots_[i] = e + 1;
    return e;
  }
  static constexpr size_t kInitialSlots = 256;
  static constexpr size_t kRecent = 512;
  struct Entry {
    std::string_view key;
    Value value;
  };
  struct Recent {
    const char* bytes = nullptr;
    size_t size = 0;
    uint32_t entry = 0;  // index + 1; 0: empty
  };
  static size_t Hash(std::string_view k) {
    uint64_t a = 0, b = 0;
    const size_t n = k.size();
    std::memcpy(&a, k.data(), n < 8 ? n : 8);
    if (n > 8) std::memcpy(&b, k.data() + n - (n < 16 ? n - 8 : 8), n < 16 ? n - 8 : 8);
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (n * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ull >> 16);
  }
  void Grow() {
    slots_.assign(slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t k = 0; k < entries_.size(); ++k) {
      size_t i = Hash(entries_[k].key) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(k + 1);
    }
  }
  std::vector<uint32_t> slots_;
  std::vector<Entry> entries_;
  Recent recent_[kRecent];
};

}  // namespace zs::xmltree
