/*
 * Decides whether what was added to a PDF after an earlier revision is something that revision's
 * signatures permit. CheckPDFUpdate loads the file twice, cut at the earlier end and whole.
 * ClassifyPDFUpdate compares the two cross-reference tables and gives each added, relocated or
 * removed object a kind, while PDFUpdatePermissionsOf reads the level and the field locks from the
 * earlier revision alone, so that an update does not set its own rules. JudgePDFUpdate then
 * matches kinds against permissions. What no rule recognises becomes ckOther, which is refused at
 * every level once a signature exists.
 */
#include "pdf/SBPDFUpdateRules.h"

#include <algorithm>
#include <map>
#include <set>

#include "pdf/SBPDFErrors.h"
#include "pdf/SBPDFFile.h"

namespace zs {

namespace {

using K = TPDFUpdateChangeKind;

// Bounds of the comparison: nesting, the /Parent chain of a field, the objects walked from the catalog.
constexpr int kMaxCompareDepth = 64;
// A /Parent chain that loops back on itself ends after this many steps.
constexpr int kMaxParentChain = 64;
// The walks count each entry taken off their stack, null and repeated ones too, so this bounds the
// work done and not the number of objects found.
constexpr size_t kMaxWalk = 200'000;
// Stream data compared byte for byte up to this size; larger streams of the same size written again count as
// changed (a signer never rewrites them).
constexpr int64_t kMaxStreamCompare = 16ll << 20;

// Same value (not the same text): numbers by value, dictionaries without regard to key order, references by number.
bool SameValue(TElPDFObject* a, TElPDFObject* b, int depth = 0) {
  // Two missing values are equal, a missing and a present one are not. The dictionary case relies
  // on this when y lacks one of x's keys.
  if (a == nullptr || b == nullptr) return a == b;
  // Too deep counts as different, so a value that was not compared in full is reported as changed.
  if (depth > kMaxCompareDepth) return false;
  if (a->Kind() != b->Kind()) return false;
  switch (a->Kind()) {
    case TPDFObjectKind::Null: return true;
    case TPDFObjectKind::Boolean: return static_cast<TElPDFBoolean*>(a)->Bool() == static_cast<TElPDFBoolean*>(b)->Bool();
    case TPDFObjectKind::Real: return static_cast<TElPDFReal*>(a)->RealValue() == static_cast<TElPDFReal*>(b)->RealValue();
    case TPDFObjectKind::String: return static_cast<TElPDFString*>(a)->Str() == static_cast<TElPDFString*>(b)->Str();
    case TPDFObjectKind::Name: return static_cast<TElPDFName*>(a)->Name() == static_cast<TElPDFName*>(b)->Name();
    // The target is not followed: it is an object with a number of its own and is compared under
    // that. Following it would also run in circles through pairs such as /Parent and /Kids.
    case TPDFObjectKind::Ref: {
      auto* ra = static_cast<TElPDFRef*>(a);
      auto* rb = static_cast<TElPDFRef*>(b);
      return ra->ObjN() == rb->ObjN() && ra->GenN() == rb->GenN();
    }
    case TPDFObjectKind::Array: {
      auto* x = static_cast<TElPDFArray*>(a);
      auto* y = static_cast<TElPDFArray*>(b);
      if (x->Count() != y->Count()) return false;
      for (size_t i = 0; i < x->Count(); ++i)
        if (!SameValue(x->getItems(i), y->getItems(i), depth + 1)) return false;
      return true;
    }
    case TPDFObjectKind::Dictionary: {
      auto* x = static_cast<TElPDFDictionary*>(a);
      auto* y = static_cast<TElPDFDictionary*>(b);
      if (x->Count() != y->Count()) return false;
      for (size_t i = 0; i < x->Count(); ++i)
        if (!SameValue(x->ValueAt(i), y->GetItemByName(x->NameAt(i)), depth + 1)) return false;
      return true;
    }
    case TPDFObjectKind::Stream: {
      auto* x = static_cast<TElPDFStream*>(a);
      auto* y = static_cast<TElPDFStream*>(b);
      if (!SameValue(x->Dict(), y->Dict(), depth + 1)) return false;
      // Sizes come first, so the data is fetched only when both streams have the same length and
      // stay within the bound.
      if (x->StreamSize() != y->StreamSize() || x->StreamSize() > kMaxStreamCompare) return false;
      return x->Stream() == y->Stream();
    }
    default: return false;
  }
}

// The keys whose values differ between two dictionaries (missing on one side included).
std::vector<TPDFBytes> ChangedKeys(TElPDFDictionary* before, TElPDFDictionary* after) {
  std::vector<TPDFBytes> keys;
  if (before == nullptr || after == nullptr) return keys;
  // Before /A 1 /B 2 and after /A 1 /B 3 /C 4 give B and C in this loop; a key found only in
  // `before` is added by the second one.
  for (size_t i = 0; i < after->Count(); ++i)
    if (!SameValue(before->GetItemByName(after->NameAt(i)), after->ValueAt(i))) keys.push_back(after->NameAt(i));
  for (size_t i = 0; i < before->Count(); ++i)
    if (!after->GetItemByName(before->NameAt(i))) keys.push_back(before->NameAt(i));
  return keys;
}

// Used for messages: Annots and Rotate become "/Annots /Rotate", an empty list an empty string.
std::string KeyList(const std::vector<TPDFBytes>& keys) {
  std::string out;
  for (const TPDFBytes& k : keys) out += (out.empty() ? "/" : " /") + k;
  return out;
}

// 0 stands for "not a reference". ClassifyPDFUpdate skips number 0, so comparing an object's
// number with this result cannot match by accident when an entry is direct or missing.
int32_t RefNum(TElPDFObject* o) { return o && o->Kind() == TPDFObjectKind::Ref ? static_cast<TElPDFRef*>(o)->ObjN() : 0; }

TElPDFObject* Value(TElPDFFile& file, int32_t objN) {
  TElPDFIndirect* ind = file.FindObj(objN);
  return ind ? ind->Object() : nullptr;
}

// A stream yields its dictionary, so streams and plain dictionaries can be judged by the same
// keys. A reference is not followed and gives null.
TElPDFDictionary* DictOf(TElPDFObject* o) {
  if (o && o->Kind() == TPDFObjectKind::Stream) return static_cast<TElPDFStream*>(o)->Dict();
  return o && o->Kind() == TPDFObjectKind::Dictionary ? static_cast<TElPDFDictionary*>(o) : nullptr;
}

// An entry of a field, inherited through /Parent.
TElPDFObject* Inherited(TElPDFDictionary* field, std::string_view key) {
  // The field itself is asked first, then its parents, so the nearest value wins.
  for (int i = 0; field && i < kMaxParentChain; ++i) {
    if (TElPDFObject* v = field->GetItemByName(key)) return v;
    field = PDFAsDictionary(field->GetItemByName("Parent"));
  }
  return nullptr;
}

// Built from the leaf upwards with each partial name put in front: /T (city) below /T (address)
// gives "address.city". A node without /T, such as a widget that only draws its field, adds
// neither a name nor a dot.
TPDFBytes FullFieldName(TElPDFDictionary* field) {
  TPDFBytes name;
  for (int i = 0; field && i < kMaxParentChain; ++i) {
    if (TElPDFString* t = PDFAsString(field->GetItemByName("T"))) name = name.empty() ? t->Str() : t->Str() + "." + name;
    field = PDFAsDictionary(field->GetItemByName("Parent"));
  }
  return name;
}

// /Type is optional in a signature dictionary, so /ByteRange, /Contents and /Filter together are
// accepted in its place.
bool IsSignatureValue(TElPDFDictionary* d) {
  return d && (PDFIsName(d->GetItemByName("Type"), "Sig") || PDFIsName(d->GetItemByName("Type"), "DocTimeStamp") ||
               (d->GetItemByName("ByteRange") && d->GetItemByName("Contents") && d->GetItemByName("Filter")));
}

// Either mark is enough, since a time stamp may lack the /Type and be known by its /SubFilter
// alone.
bool IsDocTimeStampValue(TElPDFDictionary* d) {
  return d && (PDFIsName(d->GetItemByName("Type"), "DocTimeStamp") ||
               PDFIsName(d->GetItemByName("SubFilter"), "ETSI.RFC3161"));
}

// Fonts, descriptors and encodings may be plain dictionaries; forms, images and font programs
// count only as streams. /BBox alone admits a form that names neither its type nor its subtype.
bool IsAppearanceOrFont(TElPDFDictionary* d, bool isStream) {
  if (!d) return false;
  TElPDFName* type = PDFAsName(d->GetItemByName("Type"));
  TElPDFName* subtype = PDFAsName(d->GetItemByName("Subtype"));
  const std::string t = type ? type->Name() : std::string(), s = subtype ? subtype->Name() : std::string();
  if (t == "Font" || t == "FontDescriptor" || t == "Encoding") return true;
  if (isStream && (t == "XObject" || s == "Form" || s == "Image" || d->GetItemByName("BBox"))) return true;
  // Font programs: /Length1..3 or the compact font subtypes.
  if (isStream && (d->GetItemByName("Length1") || s == "Type1C" || s == "CIDFontType0C" || s == "OpenType")) return true;
  return false;
}

// Objects reachable from `start` (references followed, bounded), by number.
std::set<int32_t> Reachable(TElPDFFile& file, TElPDFObject* start) {
  // Only references are checked against `seen`, because a cycle in a PDF has to pass through one.
  // If `start` is a reference its own number is in the result; if it is direct, only the objects
  // below it are.
  std::set<int32_t> seen;
  std::vector<TElPDFObject*> todo{start};
  size_t steps = 0;
  while (!todo.empty() && ++steps < kMaxWalk) {
    TElPDFObject* o = todo.back();
    todo.pop_back();
    if (!o) continue;
    switch (o->Kind()) {
      case TPDFObjectKind::Ref: {
        const int32_t n = static_cast<TElPDFRef*>(o)->ObjN();
        if (seen.insert(n).second) todo.push_back(Value(file, n));
        break;
      }
      case TPDFObjectKind::Array: {
        auto* a = static_cast<TElPDFArray*>(o);
        for (size_t i = 0; i < a->Count(); ++i) todo.push_back(a->getItems(i));
        break;
      }
      case TPDFObjectKind::Dictionary: {
        auto* d = static_cast<TElPDFDictionary*>(o);
        for (size_t i = 0; i < d->Count(); ++i) todo.push_back(d->ValueAt(i));
        break;
      }
      // Only a stream's dictionary can hold references; its data is not searched.
      case TPDFObjectKind::Stream: todo.push_back(static_cast<TElPDFStream*>(o)->Dict()); break;
      default: break;
    }
  }
  return seen;
}

// The references an object's value holds directly (not followed).
void DirectRefs(TElPDFObject* o, std::vector<int32_t>& out, int depth = 0) {
  // References nested deeper than the limit are left out, and a new object that only they point to
  // then stays ckOther.
  if (!o || depth > kMaxCompareDepth) return;
  switch (o->Kind()) {
    case TPDFObjectKind::Ref: out.push_back(static_cast<TElPDFRef*>(o)->ObjN()); break;
    case TPDFObjectKind::Array: {
      auto* a = static_cast<TElPDFArray*>(o);
      for (size_t i = 0; i < a->Count(); ++i) DirectRefs(a->getItems(i), out, depth + 1);
      break;
    }
    case TPDFObjectKind::Dictionary: {
      auto* d = static_cast<TElPDFDictionary*>(o);
      for (size_t i = 0; i < d->Count(); ++i) DirectRefs(d->ValueAt(i), out, depth + 1);
      break;
    }
    case TPDFObjectKind::Stream: DirectRefs(static_cast<TElPDFStream*>(o)->Dict(), out, depth + 1); break;
    default: break;
  }
}

// Page objects and indirect /Annots arrays of a revision, walking the page tree (bounded, cycles skipped).
struct PageRoles {
  // The leaves of the tree. A page written directly inside /Kids has no number and is not listed.
  std::set<int32_t> pages;
  // A direct /Annots array is part of its page and shows up there as a changed key, so only
  // indirect ones are kept here.
  std::set<int32_t> annotArrays;
  // The nodes above the pages, the root of the tree included when it is indirect.
  std::set<int32_t> treeNodes;
};

PageRoles PagesOf(TElPDFFile& file) {
  PageRoles roles;
  TElPDFDictionary* catalog = file.Catalog();
  if (!catalog) return roles;
  std::vector<TElPDFObject*> todo{catalog->GetItemByName("Pages")};
  std::set<int32_t> seen;
  size_t steps = 0;
  while (!todo.empty() && ++steps < kMaxWalk) {
    TElPDFObject* entry = todo.back();
    todo.pop_back();
    const int32_t n = RefNum(entry);
    // A direct node has number 0 and cannot be remembered; the step limit still covers it.
    if (n && !seen.insert(n).second) continue;
    TElPDFDictionary* node = PDFAsDictionary(entry);
    if (!node) continue;
    // /Kids makes a tree node unless /Type says Page. Every other dictionary counts as a page,
    // even one without a /Type.
    if (TElPDFArray* kids = PDFAsArray(node->GetItemByName("Kids"));
        kids && !PDFIsName(node->GetItemByName("Type"), "Page")) {
      if (n) roles.treeNodes.insert(n);
      for (size_t i = 0; i < kids->Count(); ++i) todo.push_back(kids->getItems(i));
      continue;
    }
    if (n) roles.pages.insert(n);
    if (const int32_t a = RefNum(node->GetItemByName("Annots"))) roles.annotArrays.insert(a);
  }
  return roles;
}

bool SameLocation(const TElPDFXrefEntry& a, const TElPDFXrefEntry& b) {
  if (a.FEntryType != b.FEntryType || a.GenN != b.GenN) return false;
  if (a.FEntryType == TPDFXrefEntryType::etObjStream) return a.FStreamObj == b.FStreamObj && a.FStreamIndex == b.FStreamIndex;
  // The earlier revision is a prefix of the whole file, so for a plain entry the same offset means
  // the same bytes, and the object need not be read.
  return a.Offset == b.Offset;
}

// The first rule that fits decides, so the order of the tests matters. The place an object holds
// in the later revision (catalog, information, form, page tree) is looked at before the tests for
// signatures, fields, annotations and fonts, which go by the object's own keys. The old value is
// null for an added object.
TPDFObjectChange Classify(TElPDFFile& before, TElPDFFile& after, int32_t objN, bool added, const PageRoles& pagesAfter,
                          const std::set<int32_t>& dss) {
  TPDFObjectChange c;
  c.ObjN = objN;
  c.Added = added;
  TElPDFObject* now = Value(after, objN);
  TElPDFObject* old = added ? nullptr : Value(before, objN);
  // An update may write an object again without altering it; equal values give it a kind of its
  // own that every level accepts.
  if (!added && SameValue(old, now)) {
    c.Kind = K::ckRewrittenUnchanged;
    return c;
  }
  TElPDFDictionary* d = DictOf(now);
  const bool isStream = now && now->Kind() == TPDFObjectKind::Stream;
  // Returns a copy of c, so a rule can end in one statement; a FieldName set earlier is kept.
  auto other = [&](std::string detail) {
    c.Kind = K::ckOther;
    c.Detail = std::move(detail);
    return c;
  };
  if (d && (PDFIsName(d->GetItemByName("Type"), "XRef") || PDFIsName(d->GetItemByName("Type"), "ObjStm")) && isStream) {
    c.Kind = K::ckStructure;
    return c;
  }
  const int32_t catalogN = RefNum(after.Trailer()->GetItemByName("Root"));
  TElPDFDictionary* catalog = after.Catalog();
  if (objN == catalogN) {
    std::vector<TPDFBytes> keys = ChangedKeys(DictOf(old), d);
    // Changes to /AcroForm and /DSS, alone or together, are one catalog change. /Perms among them
    // turns the whole into ckPerms, and any further key makes it ckOther.
    bool perms = false, others = false;
    for (const TPDFBytes& k : keys) {
      if (k == "Perms") perms = true;
      else if (k != "AcroForm" && k != "DSS") others = true;
    }
    // For an added object there is no old dictionary and the key list is empty, so without this
    // test a new catalog would come out as ckCatalog.
    if (added) return other("a new catalog");
    if (others) return other("catalog " + KeyList(keys));
    c.Kind = perms ? K::ckPerms : K::ckCatalog;
    c.Detail = "catalog " + KeyList(keys);
    return c;
  }
  if (objN == RefNum(after.Trailer()->GetItemByName("Info"))) {
    c.Kind = K::ckDocumentInfo;
    return c;
  }
  if (catalog) {
    const int32_t acroFormN = RefNum(catalog->GetItemByName("AcroForm"));
    TElPDFDictionary* acroForm = PDFAsDictionary(catalog->GetItemByName("AcroForm"));
    // The /Fields array may be an object by itself and is then treated like the form dictionary
    // that refers to it.
    if (objN == acroFormN || (acroForm && objN == RefNum(acroForm->GetItemByName("Fields")))) {
      c.Kind = K::ckAcroForm;
      return c;
    }
    if (const int32_t permsN = RefNum(catalog->GetItemByName("Perms")); permsN && objN == permsN) {
      c.Kind = K::ckPerms;
      return c;
    }
  }
  if (dss.count(objN)) {
    c.Kind = K::ckDSS;
    return c;
  }
  if (pagesAfter.pages.count(objN)) {
    if (added) return other("a new page");
    std::vector<TPDFBytes> keys = ChangedKeys(DictOf(old), d);
    // /Annots has to be the only difference: a page whose /Contents changed as well is refused
    // with a detail such as "page /Annots /Contents".
    if (keys.size() == 1 && keys[0] == "Annots") {
      c.Kind = K::ckPageAnnots;
      return c;
    }
    return other("page " + KeyList(keys));
  }
  if (pagesAfter.annotArrays.count(objN)) {
    c.Kind = K::ckPageAnnots;
    return c;
  }
  // These nodes determine which pages exist, their order and the attributes they inherit, so
  // neither a new nor a changed one is accepted.
  if (pagesAfter.treeNodes.count(objN)) return other("page tree");
  // The rules below read keys, which arrays, numbers and missing values lack. The exact text "a
  // new object" also serves as a mark: ClassifyPDFUpdate may still give such an object the kind of
  // one that refers to it, and it compares the wording.
  if (!d) return other(added ? "a new object" : "an object's value");
  // A signature dictionary is accepted only as an addition; one that existed and now differs is
  // refused whichever key changed.
  if (IsSignatureValue(d) && !isStream) {
    if (!added) return other("a signature dictionary");
    c.Kind = IsDocTimeStampValue(d) ? K::ckDocTimeStamp : K::ckSignatureField;
    return c;
  }
  // /FT may sit on a parent, so a kid that carries only /Parent and its widget entries is still
  // recognised as part of a signature field.
  TElPDFName* ft = PDFAsName(Inherited(d, "FT"));
  const bool widget = PDFIsName(d->GetItemByName("Subtype"), "Widget");
  if (ft && ft->Name() == "Sig") {
    c.FieldName = FullFieldName(d);
    TElPDFDictionary* value = PDFAsDictionary(Inherited(d, "V"));
    const bool stamp = IsDocTimeStampValue(value);
    if (added) {
      // The time stamp is tested first because it is the one of these three kinds that level 1
      // allows. A widget without /T of its own belongs to a field described elsewhere; a field
      // merged with its widget has /T and counts as a field.
      c.Kind = stamp ? K::ckDocTimeStamp : (widget && !d->GetItemByName("T")) ? K::ckSignatureWidget : K::ckSignatureField;
      return c;
    }
    // An existing signature field: signing it when it was empty is a signature; anything else changes a
    // signature the earlier revision holds (a widget that goes on a page only gains /P or an appearance).
    TElPDFDictionary* oldDict = DictOf(old);
    // Going from no /V to a signature is signing. A /V that is replaced or removed, and an
    // unsigned field that changes but stays unsigned, both fall through to the refusal.
    if (oldDict && !Inherited(oldDict, "V") && value) {
      c.Kind = stamp ? K::ckDocTimeStamp : K::ckSignatureField;
      return c;
    }
    return other("signature field " + KeyList(ChangedKeys(oldDict, d)));
  }
  // A node that groups fields may leave /FT to its kids; /T together with /Kids identifies it.
  if (ft || (d->GetItemByName("T") && d->GetItemByName("Kids"))) {
    c.FieldName = FullFieldName(d);
    if (added) return other("a new form field");
    c.Kind = K::ckFormFill;
    return c;
  }
  // /Type is optional in an annotation, so /Subtype with /Rect is enough. Widgets of form fields
  // do not get this far, as their /FT was found above.
  if (d->GetItemByName("Subtype") && !isStream && (d->GetItemByName("Rect") || PDFIsName(d->GetItemByName("Type"), "Annot"))) {
    c.Kind = K::ckAnnotation;
    return c;
  }
  if (IsAppearanceOrFont(d, isStream)) {
    // New appearances and fonts come with new stamps, but changing an existing one could alter
    // what the signed pages show.
    if (!added) return other("an existing appearance or font");
    c.Kind = K::ckAppearance;
    return c;
  }
  if (PDFIsName(d->GetItemByName("Type"), "TransformParams") || PDFIsName(d->GetItemByName("Type"), "SigRef")) {
    if (!added) return other("an existing signature reference");
    c.Kind = K::ckSignatureField;
    return c;
  }
  return other(added ? "a new object" : "an object's value");
}

// Level 0 means no restriction was found, 1 to 3 are the /P values of a certification. A page's
// changed /Annots passes at 0, 2 and 3, and at 1 only with carriesLtv; an annotation passes at 0
// and 3 but not at 2. A kind without a case is refused by the last line.
bool LevelAllows(K kind, int level, bool carriesLtv) {
  switch (kind) {
    case K::ckStructure:
    case K::ckRewrittenUnchanged:
    case K::ckDSS:
    case K::ckDocTimeStamp: return true;
    case K::ckSignatureField:
    case K::ckSignatureWidget:
    case K::ckFormFill:
    case K::ckDocumentInfo: return level != 1;
    case K::ckPageAnnots:
    case K::ckAcroForm:
    case K::ckCatalog:
    // A document time stamp has to be hooked into the form, a page and perhaps the catalog, so at
    // level 1 these carriers pass along with it.
    case K::ckAppearance: return level != 1 || carriesLtv;
    case K::ckAnnotation: return level == 0 || level == 3;
    case K::ckPerms:
    case K::ckOther: return false;
  }
  return false;
}

}  // namespace

const char* PDFUpdateChangeKindName(TPDFUpdateChangeKind kind) {
  switch (kind) {
    case K::ckSignatureField: return "signature field";
    case K::ckSignatureWidget: return "signature widget";
    case K::ckFormFill: return "form filling";
    case K::ckAnnotation: return "annotation";
    case K::ckPageAnnots: return "page annotations";
    case K::ckAcroForm: return "AcroForm";
    case K::ckCatalog: return "catalog /AcroForm or /DSS";
    case K::ckPerms: return "catalog /Perms";
    case K::ckAppearance: return "appearance or font";
    case K::ckDSS: return "document security store";
    case K::ckDocTimeStamp: return "document time stamp";
    case K::ckDocumentInfo: return "document information";
    case K::ckStructure: return "cross-reference or object stream";
    case K::ckRewrittenUnchanged: return "rewritten unchanged";
    case K::ckOther: return "other";
  }
  return "other";
}

bool TPDFFieldLock::Locks(const TPDFBytes& fieldName) const {
  // With "a" in Fields, "a" and "a.b" match but "ab" does not, because the character right after
  // the prefix has to be a dot. With no Fields at all, flInclude locks nothing and flExclude locks
  // everything.
  auto named = [&] {
    for (const TPDFBytes& f : Fields)
      // A lock on a field covers its descendants ("a" locks "a.b").
      if (fieldName == f || (fieldName.size() > f.size() && fieldName.compare(0, f.size(), f) == 0 && fieldName[f.size()] == '.'))
        return true;
    return false;
  };
  switch (Action) {
    case TPDFFieldLockAction::flAll: return true;
    case TPDFFieldLockAction::flInclude: return named();
    case TPDFFieldLockAction::flExclude: return !named();
  }
  // An action outside the three above locks the field, the stricter reading.
  return true;
}

TPDFUpdateVerdict JudgePDFUpdate(const std::vector<TPDFObjectChange>& changes, const TPDFUpdatePermissions& permissions) {
  TPDFUpdateVerdict verdict;
  // Without a signature in the earlier revision there is nothing to protect, and the verdict keeps
  // its initial state.
  if (permissions.Signatures <= 0) return verdict;
  const int level = permissions.DocMDP;
  bool ltv = false, newField = false;
  for (const auto& c : changes) {
    if (c.Kind == K::ckDSS || c.Kind == K::ckDocTimeStamp) ltv = true;
    if (c.Kind == K::ckSignatureField || c.Kind == K::ckSignatureWidget) newField = true;
  }
  // This needs a pass of its own, since whether one change is allowed can depend on the others. At
  // level 1, a DSS with its catalog change passes; if the same update also adds a signature field,
  // newField cancels the exception and the catalog change is refused too.
  const bool carriesLtv = ltv && !newField;
  for (const auto& c : changes) {
    std::string why;
    if (!LevelAllows(c.Kind, level, carriesLtv)) {
      // The order picks the message: at level 1 even a changed /Perms is reported as "allows no
      // changes".
      if (level == 1) why = "the document's certification allows no changes";
      else if (c.Kind == K::ckPerms) why = "a certification must be the document's first signature";
      else if (level == 2 && c.Kind == K::ckAnnotation) why = "the document's certification allows form filling and signing only";
      else why = "not allowed after a signature";
    } else if (!c.Added && !c.FieldName.empty() && (c.Kind == K::ckFormFill || c.Kind == K::ckSignatureField)) {
      // Only a change that the level lets through gets here, so an object has one reason at most,
      // taken from the first lock that matches.
      for (const auto& lock : permissions.Locks)
        if (lock.Locks(c.FieldName)) {
          why = "the field \"" + c.FieldName + "\" is locked by an earlier signature";
          break;
        }
    }
    if (why.empty()) continue;
    verdict.Allowed = false;
    // A finished line reads: object 12 (form filling): the field "a.b" is locked by an earlier
    // signature.
    std::string line = "object " + std::to_string(c.ObjN) + " (" + PDFUpdateChangeKindName(c.Kind);
    if (!c.Detail.empty()) line += ": " + c.Detail;
    verdict.Violations.push_back(line + "): " + why);
  }
  return verdict;
}

std::vector<TPDFObjectChange> ClassifyPDFUpdate(TElPDFFile& before, TElPDFFile& after) {
  std::vector<TPDFObjectChange> changes;
  std::vector<std::pair<int32_t, bool>> candidates;  // number, added
  const TElPDFXRefs& oldEntries = before.XRefs();
  after.XRefs().ForEach([&](int32_t n, const TElPDFXrefEntry& entry) {
    // Free entries are not objects. A number that was free before and is in use now therefore
    // counts as added, not as changed.
    if (!entry.InUse() || n == 0) return true;
    const std::optional<TElPDFXrefEntry> old = oldEntries.Find(n);
    const bool existed = old && old->InUse();
    if (!existed) candidates.emplace_back(n, true);
    else if (!SameLocation(*old, entry)) candidates.emplace_back(n, false);
    return true;
  });
  const TElPDFXRefs& newEntries = after.XRefs();
  // An object that was freed or dropped has no used entry in the later table, so the loop above
  // cannot see it and the old table has to be walked as well.
  oldEntries.ForEach([&](int32_t n, const TElPDFXrefEntry& entry) {
    if (!entry.InUse() || n == 0) return true;
    const std::optional<TElPDFXrefEntry> now = newEntries.Find(n);
    if (!now || !now->InUse()) {
      TPDFObjectChange c;
      c.ObjN = n;
      c.Kind = K::ckOther;
      c.Detail = "object removed";
      changes.push_back(c);
    }
    return true;
  });
  // Removed objects are already described in full, so the walks over the page tree and the DSS are
  // skipped when nothing was added or relocated.
  if (candidates.empty()) return changes;
  const PageRoles pagesAfter = PagesOf(after);
  std::set<int32_t> dss;
  if (TElPDFDictionary* catalog = after.Catalog())
    if (TElPDFObject* entry = catalog->GetItemByName("DSS")) dss = Reachable(after, entry);
  std::map<int32_t, size_t> index;
  for (const auto& [n, added] : candidates) {
    // `changes` may already start with removed objects, so positions differ from those in
    // `candidates`. One entry is added below whether Classify returns or throws, which keeps this
    // position right; nothing may be inserted or erased in front of it later.
    index[n] = changes.size();
    try {
      changes.push_back(Classify(before, after, n, added, pagesAfter, dss));
    } catch (const EElPDFError&) {
      TPDFObjectChange c;
      c.ObjN = n;
      c.Added = added;
      c.Detail = "an object that cannot be read";
      changes.push_back(c);
    }
  }
  // A new object that a new or changed object of an allowed kind refers to belongs to it (the /Lock or seed value
  // of a new field, the certificates of a DSS, the /MK of a widget): it takes that kind, passed down the chain.
  bool moved = true;
  // Suppose a new field 22 refers to 21 and 21 to 20. If the candidates come as 20, 21, 22, the
  // first pass settles 21, the second 20, and a third moves nothing and ends the loop. An object
  // not reached within 16 passes stays ckOther and is refused.
  for (int pass = 0; moved && pass < 16; ++pass) {
    moved = false;
    for (const auto& [n, added] : candidates) {
      TPDFObjectChange& holder = changes[index[n]];
      // These kinds say nothing about the objects they refer to. `holder` is a reference into
      // `changes`, so a kind received earlier in the same pass is already passed on here.
      if (holder.Kind == K::ckOther || holder.Kind == K::ckStructure || holder.Kind == K::ckRewrittenUnchanged) continue;
      std::vector<int32_t> refs;
      try {
        DirectRefs(Value(after, n), refs);
      } catch (const EElPDFError&) {
        continue;
      }
      for (int32_t r : refs) {
        auto it = index.find(r);
        if (it == index.end()) continue;
        TPDFObjectChange& target = changes[it->second];
        // Only additions that no rule recognised are open to this. A changed object, or an
        // addition refused for a specific reason such as "a new page", keeps its result.
        if (!target.Added || target.Kind != K::ckOther || target.Detail != "a new object") continue;
        // The catalog, the form and the /Annots arrays refer to objects of many sorts, so a
        // reference from them does not tell what the target is for.
        const K inherited = holder.Kind == K::ckCatalog || holder.Kind == K::ckAcroForm || holder.Kind == K::ckPageAnnots
                                ? K::ckOther
                                : holder.Kind;
        if (inherited == K::ckOther) continue;
        target.Kind = inherited;
        target.Detail.clear();
        moved = true;
      }
    }
  }
  return changes;
}

// The level is taken from /Perms /DocMDP if the catalog has it, otherwise from a signature's own
// DocMDP reference, and a lock with /P may lower it. Signatures counts the signed fields; at 0
// JudgePDFUpdate applies none of the rest.
TPDFUpdatePermissions PDFUpdatePermissionsOf(TElPDFFile& file) {
  TPDFUpdatePermissions p;
  TElPDFDictionary* catalog = file.Catalog();
  if (!catalog) return p;
  // /P 3 gives 3, a missing /P or missing parameters give the default 2, and /P 7 gives 1. 0 says
  // that the signature has no DocMDP reference at all.
  auto docMDPLevel = [](TElPDFDictionary* sig) -> int {
    TElPDFArray* refs = sig ? PDFAsArray(sig->GetItemByName("Reference")) : nullptr;
    for (size_t i = 0; refs && i < refs->Count(); ++i) {
      TElPDFDictionary* r = PDFAsDictionary(refs->getItems(i));
      if (!r || !PDFIsName(r->GetItemByName("TransformMethod"), "DocMDP")) continue;
      TElPDFDictionary* params = PDFAsDictionary(r->GetItemByName("TransformParams"));
      const int64_t level = params ? PDFIntOr(params->GetItemByName("P"), 2) : 2;
      return level >= 1 && level <= 3 ? static_cast<int>(level) : 1;  // an unknown level is read as the strictest
    }
    return 0;
  };
  // Serves both a field's /Lock and the parameters of a FieldMDP reference, which share /Action
  // and /Fields. A missing or unknown action locks all fields. With /P 2 a level of 3 drops to 2
  // and a 1 stays; level 0 means "none yet", which std::min would keep, so there /P is taken as it
  // is.
  auto readLock = [&](TElPDFDictionary* params) {
    if (!params) return;
    TPDFFieldLock lock;
    TElPDFName* action = PDFAsName(params->GetItemByName("Action"));
    const std::string a = action ? action->Name() : std::string("All");
    lock.Action = a == "Include" ? TPDFFieldLockAction::flInclude
                  : a == "Exclude" ? TPDFFieldLockAction::flExclude
                                   : TPDFFieldLockAction::flAll;
    if (TElPDFArray* fields = PDFAsArray(params->GetItemByName("Fields")))
      for (size_t i = 0; i < fields->Count(); ++i)
        if (TElPDFString* s = PDFAsString(fields->getItems(i))) lock.Fields.push_back(s->Str());
    p.Locks.push_back(std::move(lock));
    // ISO 32000-2: a /Lock with /P narrows what the document allows, like a certification.
    if (const int64_t level = PDFIntOr(params->GetItemByName("P"), 0); level >= 1 && level <= 3)
      p.DocMDP = p.DocMDP == 0 ? static_cast<int>(level) : std::min(p.DocMDP, static_cast<int>(level));
  };
  if (TElPDFDictionary* perms = PDFAsDictionary(catalog->GetItemByName("Perms")))
    p.DocMDP = docMDPLevel(PDFAsDictionary(perms->GetItemByName("DocMDP")));
  // The signed signature fields (field tree walked with a stack, bounded, a node met again skipped).
  TElPDFDictionary* acroForm = PDFAsDictionary(catalog->GetItemByName("AcroForm"));
  TElPDFArray* fields = acroForm ? PDFAsArray(acroForm->GetItemByName("Fields")) : nullptr;
  std::vector<TElPDFObject*> todo;
  for (size_t i = 0; fields && i < fields->Count(); ++i) todo.push_back(fields->getItems(i));
  std::set<const TElPDFDictionary*> seen;
  size_t steps = 0;
  while (!todo.empty() && ++steps < kMaxWalk) {
    TElPDFDictionary* field = nullptr;
    try {
      field = PDFAsDictionary(todo.back());
    } catch (const EElPDFError&) {
    }
    // Done after the handler so that an entry that cannot be read leaves the stack too; `field` is
    // then null and the entry is skipped.
    todo.pop_back();
    if (!field || !seen.insert(field).second) continue;
    if (TElPDFArray* kids = PDFAsArray(field->GetItemByName("Kids")))
      for (size_t i = 0; i < kids->Count(); ++i) todo.push_back(kids->getItems(i));
    if (!PDFIsName(Inherited(field, "FT"), "Sig")) continue;
    // /FT is looked up through the parents but /V only on the node itself, so the widget kids of a
    // signed field do not count its signature again.
    TElPDFDictionary* sig = PDFAsDictionary(field->GetItemByName("V"));
    if (!sig) continue;
    ++p.Signatures;
    // A document time stamp counts as a signature but does not supply a certification level.
    if (p.DocMDP == 0 && !IsDocTimeStampValue(sig)) p.DocMDP = docMDPLevel(sig);
    if (TElPDFArray* refs = PDFAsArray(sig->GetItemByName("Reference")))
      for (size_t i = 0; i < refs->Count(); ++i)
        if (TElPDFDictionary* r = PDFAsDictionary(refs->getItems(i)); r && PDFIsName(r->GetItemByName("TransformMethod"), "FieldMDP"))
          readLock(PDFAsDictionary(r->GetItemByName("TransformParams")));
    // The same lock may be recorded twice, here and through FieldMDP above. That does no harm, as
    // one matching lock is enough.
    readLock(PDFAsDictionary(field->GetItemByName("Lock")));
  }
  return p;
}

// Both files read the same underlying stream. `earlier` is declared before `before` and so
// outlives it, which keeps the pointer given to SetStream valid. Errors while loading either
// revision are not caught here and reach the caller.
TPDFUpdateReport CheckPDFUpdate(TStream& stream, int64_t beforeEnd) {
  TPDFRevisionStream earlier(stream, beforeEnd);
  TElPDFFile before;
  before.SetStream(&earlier);
  before.Load();
  TElPDFFile after;
  after.SetStream(&stream);
  after.Load();
  TPDFUpdateReport report;
  report.Changes = ClassifyPDFUpdate(before, after);
  report.Permissions = PDFUpdatePermissionsOf(before);
  report.Verdict = JudgePDFUpdate(report.Changes, report.Permissions);
  return report;
}

// In a view of 100 bytes at position 90, a request for 20 returns 10 and the next one 0. The view
// keeps its own position and sets it on the whole stream for each read, because the other file
// moves that stream in between.
size_t TPDFRevisionStream::Read(void* buffer, size_t count) {
  if (pos_ >= size_) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - pos_));
  whole_.SetPosition(pos_);
  const size_t got = whole_.Read(buffer, n);
  pos_ += static_cast<int64_t>(got);
  return got;
}

// From the end of a 100-byte view, -10 leads to 90. A target past the end is accepted and the next
// Read returns 0; a negative one throws and leaves the position as it was.
int64_t TPDFRevisionStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? pos_ : size_;
  const int64_t target = base + offset;
  if (target < 0) throw EElStreamError(u"Invalid stream position");
  pos_ = target;
  return pos_;
}

}  // namespace zs
