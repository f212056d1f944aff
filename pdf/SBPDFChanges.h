// What the updates after a signature changed: the objects added, changed and removed between the revision a
// signature signs and the newest revision, and the judgement of those changes against the certification's
// permission level (/P of the DocMDP transform) and the signature fields' locks (FieldMDP).
//
// An object counts as changed only when its value differs: writers that save a document again often rewrite
// objects with the same value, which changes nothing that was signed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zs {

class TElPDFDocument;
class TElPDFObject;
class TElPDFSignature;

// Objects compared between two revisions (each is read from both files; the rest is counted as changed).
constexpr size_t kPDFMaxComparedObjects = 1u << 20;
// Nesting followed when two values are compared; deeper values count as different.
constexpr int kPDFMaxCompareDepth = 64;
// Changed objects listed one by one in a report line (the rest are counted).
constexpr size_t kPDFMaxListedChanges = 8;

enum class TElPDFObjectChangeKind : uint8_t { Added, Changed, Removed };

struct TElPDFObjectChange {
  int32_t ObjN = 0;
  TElPDFObjectChangeKind Kind = TElPDFObjectChangeKind::Changed;
  TElPDFObject* Before = nullptr;  // the value in the signed revision (null when added)
  TElPDFObject* After = nullptr;   // the value in the newest revision (null when removed)
};

// The objects whose value differs between `signedRevision` and `newest` (ascending object numbers). Values that
// cannot be read count as changed.
std::vector<TElPDFObjectChange> CollectPDFChanges(TElPDFDocument& signedRevision, TElPDFDocument& newest);

// True when two values are the same (references by number; dictionaries without regard to key order; streams by
// their dictionary and stored data).
bool SamePDFValue(TElPDFObject* a, TElPDFObject* b, int depth = 0);

// The judgement of the updates after one signature.
struct TElPDFUpdateJudgement {
  std::vector<std::string> Lines;       // what changed, one line per class of change (for the report)
  std::vector<std::string> Violations;  // what is not allowed (the signature is INVALID when any)
};

// Judges the updates between `signedRevision` (the revision `signature` signs) and `newest`. `certificationP`: the
// /P of the certification in force for these updates (1..3), 0 when the document is not certified.
TElPDFUpdateJudgement JudgePDFUpdates(TElPDFDocument& signedRevision, TElPDFDocument& newest,
                                      TElPDFSignature& signature, int64_t certificationP);

}  // namespace zs
