/*
 * Finds which PDF objects differ between a signed revision and the newest one, and decides whether
 * those differences are permitted. CollectPDFChanges walks both cross-reference tables and
 * compares values with SamePDFValue, giving a sorted list of changes. JudgePDFUpdates sends that
 * list through Classify, groups the object numbers by class and tests the classes against the
 * certification level. The names of filled fields that Classify gathers are then checked against
 * the signature's field lock. References are compared by number and not followed, so an edit
 * inside a referenced object is found at that object's own table entry.
 */
#include "pdf/SBPDFChanges.h"

#include <algorithm>
#include <map>
#include <set>

#include "pdf/SBPDF.h"

namespace zs {

// Two null pointers are equal; a null pointer and a value are not. Depth starts at 0, so with the
// limit of 64 a value at depth 64 is still compared and one at depth 65 gives false, which errs
// towards reporting a change. Reading a stream's data can throw.
bool SamePDFValue(TElPDFObject* a, TElPDFObject* b, int depth) {
  if (a == nullptr || b == nullptr) return a == b;
  if (depth > kPDFMaxCompareDepth) return false;
  if (a->Kind() != b->Kind()) return false;
  switch (a->Kind()) {
    case TPDFObjectKind::Null: return true;
    case TPDFObjectKind::Boolean:
      return static_cast<TElPDFBoolean*>(a)->Bool() == static_cast<TElPDFBoolean*>(b)->Bool();
    case TPDFObjectKind::Real: {
      auto* x = static_cast<TElPDFReal*>(a);
      auto* y = static_cast<TElPDFReal*>(b);
      // Integers are compared as 64-bit values because doubles lose digits above 2^53:
      // 9007199254740992 and 9007199254740993 would be equal as doubles.
      return x->IsInt() && y->IsInt() ? x->IntValue() == y->IntValue() : x->RealValue() == y->RealValue();
    }
    case TPDFObjectKind::String: return static_cast<TElPDFString*>(a)->Str() == static_cast<TElPDFString*>(b)->Str();
    case TPDFObjectKind::Name: return static_cast<TElPDFName*>(a)->Name() == static_cast<TElPDFName*>(b)->Name();
    // Not following references also keeps cyclic structures from looping the comparison.
    case TPDFObjectKind::Ref: {
      auto* x = static_cast<TElPDFRef*>(a);
      auto* y = static_cast<TElPDFRef*>(b);
      return x->ObjN() == y->ObjN() && x->GenN() == y->GenN();
    }
    case TPDFObjectKind::Array: {
      auto* x = static_cast<TElPDFArray*>(a);
      auto* y = static_cast<TElPDFArray*>(b);
      if (x->Count() != y->Count()) return false;
      for (size_t i = 0; i < x->Count(); ++i)
        if (!SamePDFValue(x->getItems(i), y->getItems(i), depth + 1)) return false;
      return true;
    }
    case TPDFObjectKind::Dictionary: {
      auto* x = static_cast<TElPDFDictionary*>(a);
      auto* y = static_cast<TElPDFDictionary*>(b);
      // The key sets are compared first, so a key present on one side alone is a difference. A
      // repeated key collapses to one element of the set, and GetItemByName then supplies its
      // first value.
      std::set<TPDFBytes> keys;
      for (size_t i = 0; i < x->Count(); ++i) keys.insert(x->NameAt(i));
      std::set<TPDFBytes> other;
      for (size_t i = 0; i < y->Count(); ++i) other.insert(y->NameAt(i));
      if (keys != other) return false;
      for (const TPDFBytes& k : keys)
        if (!SamePDFValue(x->GetItemByName(k), y->GetItemByName(k), depth + 1)) return false;
      return true;
    }
    case TPDFObjectKind::Stream: {
      auto* x = static_cast<TElPDFStream*>(a);
      auto* y = static_cast<TElPDFStream*>(b);
      if (!SamePDFValue(x->Dict(), y->Dict(), depth + 1)) return false;
      if (x->StreamSize() != y->StreamSize()) return false;
      return x->Stream() == y->Stream();
    }
    default: return false;
  }
}

namespace {

TElPDFObject* ValueOf(TElPDFFile& file, int32_t objN) {
  TElPDFIndirect* ind = file.FindObj(objN);
  return ind ? ind->Object() : nullptr;
}

}  // namespace

// Works in two passes: the newest table gives added, changed and freed objects, then the signed
// table gives those the newest no longer lists. A number is handled by one pass or the other, so
// it is reported at most once. The Before and After pointers are borrowed from the two documents
// and must not outlive them.
std::vector<TElPDFObjectChange> CollectPDFChanges(TElPDFDocument& signedRevision, TElPDFDocument& newest) {
  std::vector<TElPDFObjectChange> changes;
  TElPDFFile& before = signedRevision.PDFFile();
  TElPDFFile& after = newest.PDFFile();
  size_t compared = 0;
  auto add = [&](int32_t objN, TElPDFObjectChangeKind kind) {
    TElPDFObjectChange c;
    c.ObjN = objN;
    c.Kind = kind;
    // A value that cannot be read leaves its pointer null, but the change is still recorded.
    try {
      if (kind != TElPDFObjectChangeKind::Added) c.Before = ValueOf(before, objN);
      if (kind != TElPDFObjectChangeKind::Removed) c.After = ValueOf(after, objN);
    } catch (const EElEngineError&) {
    }
    changes.push_back(c);
  };
  for (const auto& [objN, entry] : after.XRefs().Entries()) {
    const TElPDFXrefEntry* old = before.GetXRefEntry(objN);
    const bool oldInUse = old && old->InUse();
    if (!entry.InUse()) {
      if (oldInUse) add(objN, TElPDFObjectChangeKind::Removed);
      continue;
    }
    if (!oldInUse) {
      add(objN, TElPDFObjectChangeKind::Added);
      continue;
    }
    // An entry that still points at the same place in the signed bytes is the signed object itself.
    if (entry.FEntryType == TPDFXrefEntryType::etGeneric && old->FEntryType == TPDFXrefEntryType::etGeneric &&
        entry.Offset == old->Offset && entry.GenN == old->GenN)
      continue;
    // Counts the objects that got past the shortcut above. Up to 1048576 of them are compared;
    // after that an object is reported as changed without a comparison, so the limit cannot hide a
    // change.
    if (++compared > kPDFMaxComparedObjects) {
      add(objN, TElPDFObjectChangeKind::Changed);
      continue;
    }
    bool same = false;
    try {
      same = SamePDFValue(ValueOf(before, objN), ValueOf(after, objN));
    } catch (const EElEngineError&) {
      same = false;
    }
    if (!same) add(objN, TElPDFObjectChangeKind::Changed);
  }
  // Objects the newest table no longer lists at all.
  for (const auto& [objN, entry] : before.XRefs().Entries())
    if (entry.InUse() && !after.GetXRefEntry(objN)) add(objN, TElPDFObjectChangeKind::Removed);
  // The second pass appends its removals after the results of the first, so the list has to be
  // sorted to come out in ascending order.
  std::sort(changes.begin(), changes.end(),
            [](const TElPDFObjectChange& a, const TElPDFObjectChange& b) { return a.ObjN < b.ObjN; });
  return changes;
}

}  // namespace zs

// ---- Judgement -------------------------------------------------------------------------------------------------

namespace zs {

namespace {

// What one changed object is, for the permission levels.
enum class TChangeClass : uint8_t { Signature, Timestamp, DSS, Support, FormFill, Annotation, Other };

const char* ClassText(TChangeClass c) {
  switch (c) {
    case TChangeClass::Signature: return "signature fields, their widgets and signatures";
    case TChangeClass::Timestamp: return "document time stamps";
    case TChangeClass::DSS: return "document security store (revocation data)";
    case TChangeClass::Support: return "new appearance streams and resources";
    case TChangeClass::FormFill: return "form filling";
    case TChangeClass::Annotation: return "annotations";
    default: return "other changes";
  }
}

// /Type is optional in a signature dictionary, so a /Filter is accepted in its place.
bool IsSigDict(TElPDFDictionary* d) {
  return d && d->GetItemByName("ByteRange") && d->GetItemByName("Contents") &&
         (PDFIsName(d->GetItemByName("Type"), "Sig") || PDFIsName(d->GetItemByName("Type"), "DocTimeStamp") ||
          d->GetItemByName("Filter"));
}
bool IsDocTimestamp(TElPDFDictionary* d) {
  if (!d) return false;
  TElPDFName* sub = PDFAsName(d->GetItemByName("SubFilter"));
  return PDFIsName(d->GetItemByName("Type"), "DocTimeStamp") || (sub && sub->Name() == "ETSI.RFC3161");
}

// The field type of a field or widget, inherited through /Parent (bounded).
std::string FieldType(TElPDFDictionary* d) {
  // The nearest /FT wins. The limit of 32 levels ends the walk when /Parent entries form a loop;
  // an empty string means no type was found.
  for (int i = 0; d && i < 32; ++i) {
    if (TElPDFName* ft = PDFAsName(d->GetItemByName("FT"))) return ft->Name();
    d = PDFAsDictionary(d->GetItemByName("Parent"));
  }
  return {};
}
// Builds the full name from the leaf upwards by putting the parent's /T in front: City under
// Address gives Address.City. A level without /T, such as a widget that is merely a kid of its
// field, adds nothing.
std::string FieldName(TElPDFDictionary* d) {
  std::string name;
  for (int i = 0; d && i < 32; ++i) {
    if (TElPDFString* t = PDFAsString(d->GetItemByName("T"))) name = name.empty() ? t->Str() : t->Str() + "." + name;
    d = PDFAsDictionary(d->GetItemByName("Parent"));
  }
  return name;
}
bool IsWidget(TElPDFDictionary* d) { return d && PDFIsName(d->GetItemByName("Subtype"), "Widget"); }
bool IsField(TElPDFDictionary* d) { return d && (d->GetItemByName("FT") || d->GetItemByName("T") || IsWidget(d)); }
bool IsAnnotation(TElPDFDictionary* d) {
  return d && !IsWidget(d) && (PDFIsName(d->GetItemByName("Type"), "Annot") || (d->GetItemByName("Subtype") && d->GetItemByName("Rect")));
}

// Keys whose values differ between two dictionaries.
std::set<TPDFBytes> ChangedKeys(TElPDFDictionary* a, TElPDFDictionary* b) {
  // A null dictionary acts as an empty one, so all keys of the other are returned. A key holding 8
  // 0 R on both sides is not listed even when object 8 was rewritten.
  std::set<TPDFBytes> keys, out;
  for (size_t i = 0; a && i < a->Count(); ++i) keys.insert(a->NameAt(i));
  for (size_t i = 0; b && i < b->Count(); ++i) keys.insert(b->NameAt(i));
  for (const TPDFBytes& k : keys)
    if (!SamePDFValue(a ? a->GetItemByName(k) : nullptr, b ? b->GetItemByName(k) : nullptr)) out.insert(k);
  return out;
}
// An empty set passes. With V and AP changed, the list V, AP, AS passes; a further change of T
// makes it fail.
bool OnlyKeys(const std::set<TPDFBytes>& changed, std::initializer_list<const char*> allowed) {
  for (const TPDFBytes& k : changed)
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; })) return false;
  return true;
}

// The elements of an array (references by number, other values by position) that one side has and the other not.
std::vector<TElPDFObject*> AddedElements(TElPDFArray* before, TElPDFArray* after) {
  // Looks for an equal value anywhere in the other array, so order and repetition do not count:
  // from [5 0 R 7 0 R] to [7 0 R 5 0 R 9 0 R] the result is 9 0 R alone. With a null before, all
  // elements of after are added. Swapping the arguments gives the removed elements.
  std::vector<TElPDFObject*> added;
  if (!after) return added;
  for (size_t i = 0; i < after->Count(); ++i) {
    TElPDFObject* e = after->getItems(i);
    bool found = false;
    for (size_t j = 0; before && j < before->Count() && !found; ++j) found = SamePDFValue(before->getItems(j), e);
    if (!found) added.push_back(e);
  }
  return added;
}

// A changed /Annots array of a page: the class of what it gained and lost.
TChangeClass AnnotsChange(TElPDFArray* before, TElPDFArray* after) {
  // Support is the result for an array that was merely reordered. The numeric order of
  // TChangeClass serves as the scale here, so moving an enumerator changes the outcome. Signature
  // ranks below Support and does not raise the result; Annotation and Other do.
  TChangeClass worst = TChangeClass::Support;
  auto judge = [&](const std::vector<TElPDFObject*>& elements) {
    for (TElPDFObject* e : elements) {
      TElPDFDictionary* d = nullptr;
      try {
        d = PDFAsDictionary(e);
      } catch (const EElEngineError&) {
      }
      // An element that cannot be read leaves d null and is classed Other, the strictest class.
      TChangeClass c = TChangeClass::Other;
      if (IsWidget(d)) c = FieldType(d) == "Sig" ? TChangeClass::Signature : TChangeClass::Other;
      else if (IsAnnotation(d)) c = TChangeClass::Annotation;
      if (static_cast<int>(c) > static_cast<int>(worst)) worst = c;
    }
  };
  judge(AddedElements(before, after));
  judge(AddedElements(after, before));  // removed ones (resolved in the newest file: still there, or null)
  return worst;
}

// The order of the tests matters: signature dictionaries and security store entries are recognised
// before the kind of change is looked at, and the catalog before the rules for other changed
// dictionaries. A changed object that no rule recognises ends as Other, which JudgePDFUpdates
// permits at no level.
TChangeClass Classify(const TElPDFObjectChange& change, TElPDFDocument& newest, int32_t catalogObjN,
                      std::vector<std::string>& fieldsFilled) {
  TElPDFObject* after = change.After;
  TElPDFObject* before = change.Before;
  TElPDFDictionary* a = nullptr;
  TElPDFDictionary* b = nullptr;
  try {
    a = PDFAsDictionary(after);
    b = PDFAsDictionary(before);
  } catch (const EElEngineError&) {
  }
  // The newest value is preferred; the signed one stands in when the object was removed or its new
  // value is no dictionary. PDFAsDictionary returns a stream's dictionary, so streams take part in
  // these tests too.
  TElPDFDictionary* d = a ? a : b;
  if (d && IsSigDict(d)) return IsDocTimestamp(d) ? TChangeClass::Timestamp : TChangeClass::Signature;
  if (d && (PDFIsName(d->GetItemByName("Type"), "DSS") || PDFIsName(d->GetItemByName("Type"), "VRI")))
    return TChangeClass::DSS;
  if (change.ObjN == catalogObjN && a && b) {
    const std::set<TPDFBytes> keys = ChangedKeys(b, a);
    if (OnlyKeys(keys, {"DSS", "Extensions"})) return TChangeClass::DSS;
    if (OnlyKeys(keys, {"DSS", "Extensions", "AcroForm"})) {
      // A direct /AcroForm: signature fields added to /Fields, or its flags and resources.
      const std::set<TPDFBytes> form = ChangedKeys(PDFAsDictionary(b->GetItemByName("AcroForm")),
                                                    PDFAsDictionary(a->GetItemByName("AcroForm")));
      if (OnlyKeys(form, {"Fields", "SigFlags", "DR", "DA", "NeedAppearances"})) return TChangeClass::Signature;
    }
    return TChangeClass::Other;
  }
  if (change.Kind == TElPDFObjectChangeKind::Added) {
    // The type may be inherited from a parent. A new field of another type is Other, because
    // FormFill covers changes to existing fields.
    if (d && (IsWidget(d) || IsField(d)))
      return FieldType(d) == "Sig" ? TChangeClass::Signature : TChangeClass::Other;
    if (d && IsAnnotation(d)) return TChangeClass::Annotation;
    if (d && PDFIsName(d->GetItemByName("Type"), "Catalog")) return TChangeClass::Other;
    if (d && PDFIsName(d->GetItemByName("Type"), "Page")) return TChangeClass::Other;
    // Streams, fonts, resource and parameter dictionaries: they matter only through a changed object that
    // refers to them, and that object is judged on its own.
    return TChangeClass::Support;
  }
  if (change.Kind == TElPDFObjectChangeKind::Removed) {
    if (b && IsAnnotation(b)) return TChangeClass::Annotation;
    return TChangeClass::Other;
  }
  if (!a || !b) return TChangeClass::Other;  // a changed stream or scalar: page content, fonts, metadata
  const std::set<TPDFBytes> keys = ChangedKeys(b, a);
  if (PDFIsName(a->GetItemByName("Type"), "Page")) {
    if (OnlyKeys(keys, {"Annots"})) {
      TElPDFArray* oldAnnots = nullptr;
      TElPDFArray* newAnnots = nullptr;
      try {
        oldAnnots = PDFAsArray(b->GetItemByName("Annots"));
        newAnnots = PDFAsArray(a->GetItemByName("Annots"));
      } catch (const EElEngineError&) {
        return TChangeClass::Other;
      }
      return AnnotsChange(oldAnnots, newAnnots);
    }
    return TChangeClass::Other;
  }
  if (IsField(a) || IsWidget(a)) {
    // A new /V is accepted when the signed version had none. If the field already held a
    // signature, a changed /V fails both lists and ends as Other, while a redrawn appearance still
    // passes the second list.
    if (FieldType(a) == "Sig") {
      // An empty signature field signed: its value, appearance and flags.
      if (OnlyKeys(keys, {"V", "AP", "AS", "F", "Lock", "SV", "MK", "DA"}) && !b->GetItemByName("V"))
        return TChangeClass::Signature;
      if (OnlyKeys(keys, {"AP", "AS", "MK"})) return TChangeClass::Signature;
      return TChangeClass::Other;
    }
    if (OnlyKeys(keys, {"V", "AS", "AP", "MK", "DV"}) && !keys.count("DV")) {
      // An appearance change alone is not recorded, so it does not count against a field lock. /AS
      // counts because check boxes and radio buttons show their state there.
      if (keys.count("V") || keys.count("AS")) fieldsFilled.push_back(FieldName(a));
      return TChangeClass::FormFill;
    }
    return TChangeClass::Other;
  }
  if (IsAnnotation(a)) return TChangeClass::Annotation;
  // The AcroForm as an object of its own.
  if (a->GetItemByName("Fields") && OnlyKeys(keys, {"Fields", "SigFlags", "DR", "DA", "NeedAppearances"})) {
    TElPDFArray* oldFields = nullptr;
    TElPDFArray* newFields = nullptr;
    try {
      oldFields = PDFAsArray(b->GetItemByName("Fields"));
      newFields = PDFAsArray(a->GetItemByName("Fields"));
    } catch (const EElEngineError&) {
      return TChangeClass::Other;
    }
    // One new entry of another type, or one that cannot be read, makes the whole form change
    // Other.
    for (TElPDFObject* e : AddedElements(oldFields, newFields)) {
      TElPDFDictionary* f = nullptr;
      try {
        f = PDFAsDictionary(e);
      } catch (const EElEngineError&) {
      }
      if (!f || FieldType(f) != "Sig") return TChangeClass::Other;
    }
    if (!AddedElements(newFields, oldFields).empty()) return TChangeClass::Other;  // fields removed
    return TChangeClass::Signature;
  }
  // An /Annots array of its own, referred to by a page.
  (void)newest;
  return TChangeClass::Other;
}

// The fields a FieldMDP lock names (/Action /All: every field).
struct TLock {
  bool Present = false;
  std::string Action;
  std::vector<std::string> Fields;
  // Names are compared exactly. With Exclude and the list Date, Total is locked and Date is not;
  // with Include it is the other way round. An action other than these three locks nothing.
  bool Locks(const std::string& field) const {
    if (!Present) return false;
    const bool listed = std::find(Fields.begin(), Fields.end(), field) != Fields.end();
    return Action == "All" || (Action == "Include" && listed) || (Action == "Exclude" && !listed);
  }
};

// FieldMDP entries among the signature's references take precedence; the field's /Lock is read
// when they supplied no action. If several entries have one, the last action stays and their field
// lists add up. An error ends the reading with what was gathered so far.
TLock LockOf(TElPDFSignature& signature) {
  TLock lock;
  auto read = [&](TElPDFDictionary* params) {
    if (!params) return;
    TElPDFName* action = PDFAsName(params->GetItemByName("Action"));
    if (!action) return;
    lock.Present = true;
    lock.Action = action->Name();
    if (TElPDFArray* fields = PDFAsArray(params->GetItemByName("Fields")))
      for (size_t i = 0; i < fields->Count(); ++i)
        if (TElPDFString* s = PDFAsString(fields->getItems(i))) lock.Fields.push_back(s->Str());
  };
  try {
    for (const auto& e : signature.FSigRefEntries)
      if (e->FTransformMethod == TSBPDFTransformMethod::tmFieldMDP) read(e->FProperties);
    if (!lock.Present && signature.FField) read(PDFAsDictionary(signature.FField->GetItemByName("Lock")));
  } catch (const EElEngineError&) {
  }
  return lock;
}

}  // namespace

TElPDFUpdateJudgement JudgePDFUpdates(TElPDFDocument& signedRevision, TElPDFDocument& newest,
                                      TElPDFSignature& signature, int64_t certificationP) {
  TElPDFUpdateJudgement out;
  const std::vector<TElPDFObjectChange> changes = CollectPDFChanges(signedRevision, newest);
  int32_t catalogObjN = 0;
  if (TElPDFRef* root = dynamic_cast<TElPDFRef*>(newest.PDFFile().Trailer()->GetItemByName("Root")))
    catalogObjN = root->ObjN();
  // The catalog must keep its object number, since Classify compares the old and new catalog as
  // one object. If the newest trailer has no /Root reference, catalogObjN stays 0 and a signed
  // root such as 1 0 R is reported here.
  if (TElPDFRef* oldRoot = dynamic_cast<TElPDFRef*>(signedRevision.PDFFile().Trailer()->GetItemByName("Root")))
    if (oldRoot->ObjN() != catalogObjN) out.Violations.push_back("the document catalog was replaced after signing");
  std::map<TChangeClass, std::vector<int32_t>> byClass;
  std::vector<std::string> filled;
  // This also fills the list of field names, so it must run before the lock check below. The map
  // is ordered by TChangeClass, which fixes the order of the report lines.
  for (const TElPDFObjectChange& c : changes) byClass[Classify(c, newest, catalogObjN, filled)].push_back(c.ObjN);
  if (changes.empty()) out.Lines.push_back("updates after this signature change no signed object");
  for (const auto& [cls, objects] : byClass) {
    std::string line = std::string("changed after signing: ") + ClassText(cls) + " (" +
                       std::to_string(objects.size()) + (objects.size() == 1 ? " object: " : " objects: ");
    for (size_t i = 0; i < objects.size() && i < kPDFMaxListedChanges; ++i)
      line += (i ? ", " : "") + std::to_string(objects[i]);
    if (objects.size() > kPDFMaxListedChanges) line += ", ...";
    line += ")";
    out.Lines.push_back(line);
    bool allowed = true;
    // Level 0 permits everything but Other. Level 1 leaves Timestamp, DSS and Support; level 2
    // adds Signature and FormFill; level 3 adds Annotation.
    switch (cls) {
      case TChangeClass::Timestamp:
      case TChangeClass::DSS:
      case TChangeClass::Support: allowed = true; break;
      case TChangeClass::Signature: allowed = certificationP != 1; break;
      case TChangeClass::FormFill: allowed = certificationP != 1; break;
      case TChangeClass::Annotation: allowed = certificationP == 0 || certificationP == 3; break;
      case TChangeClass::Other: allowed = false; break;
    }
    if (!allowed)
      out.Violations.push_back(std::string(ClassText(cls)) + " after signing are not allowed" +
                               (certificationP ? " by the certification (/P " + std::to_string(certificationP) + ")"
                                               : std::string()));
  }
  // The lock applies whatever the level: filling a locked field is a violation even when FormFill
  // itself was allowed.
  const TLock lock = LockOf(signature);
  for (const std::string& f : filled)
    if (lock.Locks(f)) out.Violations.push_back("field " + f + " is locked by this signature but was changed after it");
  return out;
}

}  // namespace zs
