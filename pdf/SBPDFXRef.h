// Cross-reference data: entries as read from the sections of a file, and the file's object table sorted by number.
//
// Adding a signature: the document allocates new object numbers above the highest one known here
// (TElPDFDocument::AllocateObject); the writer lists the changed objects in a new section.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "pdf/SBPDFCore.h"

namespace zs {

enum class TPDFXrefEntryType : uint8_t { etGeneric, etObjStream };

struct TElPDFXrefEntry {
  int32_t ObjN = 0;
  int32_t GenN = 0;
  int64_t Offset = 0;  // in the file; 0 = free
  TPDFXrefEntryType FEntryType = TPDFXrefEntryType::etGeneric;
  int32_t FStreamObj = 0;
  int32_t FStreamIndex = 0;
  bool InUse() const { return FEntryType == TPDFXrefEntryType::etObjStream || Offset != 0; }
};

// Highest object number accepted from a file (the limit of the PDF format's common implementations): numbers
// beyond it cannot make the reader or a rewritten cross-reference table grow without end.
constexpr int32_t kMaxObjectNumber = 8388607;

// The entries by object number in one flat table: blocks of kBlock slots, each allocated when a number in it is
// first used, so that memory follows the objects (16 bytes each) and not the highest number a file names, and a
// lookup is an index, not a search. A file of 10^6 objects holds 16 MB here.
class TElPDFXRefs {
 public:
  // A duplicate raises "Object [%d, %d] already exists" with `raiseIfExists`, replaces with `overwriteIfExists`,
  // and otherwise keeps the first entry (the newer section is read first).
  void AddXRef(int32_t objN, int32_t genN, int64_t offset, bool raiseIfExists = false, bool overwriteIfExists = false);
  void AddXRefInStream(int32_t objN, int32_t streamObj, int32_t streamIndex, bool raiseIfExists = false,
                       bool overwriteIfExists = false);
  std::optional<TElPDFXrefEntry> Find(int32_t objN) const;
  size_t Count() const { return count_; }
  int32_t HighestObjN() const { return highest_; }
  void Clear();
  // Calls `visit(objN, entry)` for every entry in ascending (or, with `descending`, descending) number order;
  // `visit` returns false to stop.
  template <typename F>
  void ForEach(F&& visit, bool descending = false) const {
    if (count_ == 0) return;
    const int64_t top = highest_;
    for (int64_t k = 0; k <= top; ++k) {
      const int64_t n = descending ? top - k : k;
      const std::vector<Slot>& block = blocks_[static_cast<size_t>(n >> kBlockBits)];
      if (block.empty()) {  // skip the rest of an absent block
        k += descending ? (n & (kBlock - 1)) : (kBlock - 1 - (n & (kBlock - 1)));
        continue;
      }
      const Slot& slot = block[static_cast<size_t>(n & (kBlock - 1))];
      if (slot.type == kAbsent) continue;
      if (!visit(static_cast<int32_t>(n), Entry(static_cast<int32_t>(n), slot))) return;
    }
  }

 private:
  static constexpr int kBlockBits = 12;
  static constexpr int64_t kBlock = int64_t{1} << kBlockBits;
  static constexpr uint32_t kAbsent = 0, kGeneric = 1, kInStream = 2;
  struct Slot {
    int64_t a;   // offset (generic) or the object stream's number
    int32_t b;   // generation (generic) or the index in the object stream
    uint32_t type;
  };
  static TElPDFXrefEntry Entry(int32_t objN, const Slot& slot);
  void Put(const TElPDFXrefEntry& entry, bool raiseIfExists, bool overwriteIfExists);
  std::vector<std::vector<Slot>> blocks_;
  size_t count_ = 0;
  int32_t highest_ = 0;
};

// The file's object table: indirect objects sorted by object number.
class TElPDFRefSortedArray {
 public:
  TElPDFIndirect* Find(int32_t objN, int32_t genN = -1) const;
  TElPDFIndirect* Add(std::unique_ptr<TElPDFIndirect> object);
  void Remove(int32_t objN) { objects_.erase(objN); }
  size_t Count() const { return objects_.size(); }
  void Clear() { objects_.clear(); }
  const std::map<int32_t, std::unique_ptr<TElPDFIndirect>>& Objects() const { return objects_; }

 private:
  std::map<int32_t, std::unique_ptr<TElPDFIndirect>> objects_;
};

}  // namespace zs
