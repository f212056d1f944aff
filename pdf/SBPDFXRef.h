// Cross-reference data: entries as read from the sections of a file, and the file's object table sorted by number.
//
// Adding a signature: the document allocates new object numbers above the highest one known here
// (TElPDFDocument::AllocateObject); the writer lists the changed objects in a new section.
#pragma once

#include <cstdint>
#include <map>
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

class TElPDFXRefs {
 public:
  // A duplicate raises "Object [%d, %d] already exists" with `raiseIfExists`, replaces with `overwriteIfExists`,
  // and otherwise keeps the first entry (the newer section is read first).
  void AddXRef(int32_t objN, int32_t genN, int64_t offset, bool raiseIfExists = false, bool overwriteIfExists = false);
  void AddXRefInStream(int32_t objN, int32_t streamObj, int32_t streamIndex, bool raiseIfExists = false,
                       bool overwriteIfExists = false);
  const TElPDFXrefEntry* Find(int32_t objN) const;
  size_t Count() const { return entries_.size(); }
  int32_t HighestObjN() const { return entries_.empty() ? 0 : entries_.rbegin()->first; }
  void Clear() { entries_.clear(); }
  const std::map<int32_t, TElPDFXrefEntry>& Entries() const { return entries_; }

 private:
  void Put(const TElPDFXrefEntry& entry, bool raiseIfExists, bool overwriteIfExists);
  std::map<int32_t, TElPDFXrefEntry> entries_;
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
