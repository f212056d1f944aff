/*
 * Computes the digests over a PDF's object tree by which a certification (DocMDP) or a set of
 * locked form fields (FieldMDP) can be compared later. Feed turns an object into tagged bytes;
 * dictionaries, arrays, streams and pages are hashed apart and the finished digest goes into their
 * parent's hash. The recursion shares the list of objects in progress, two caches keyed by object
 * address and a depth counter, so both entry points clear this state on entry and on exit. DocMDP
 * flattens the page tree first, then digests page by page and releases what it loaded, dropping
 * the caches with it.
 */
#include "pdf/SBPDFMDPDigest.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <unordered_set>

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDFCore.h"
#include "pdf/SBPDFFile.h"
#include "pdf/SBPDFSignature.h"

namespace zs {

namespace {

// ---- The object model as the digest sees it -------------------------------------------------------------------
enum class K { Null, Number, Boolean, Name, String, Dictionary, Array, Stream, Other };

using Object = const TElPDFObject*;

// Null passes through, so lookups can be chained without a check at each step.
Object Resolve(Object o) { return o ? PDFResolve(const_cast<TElPDFObject*>(o)) : nullptr; }
bool IsReference(Object o) { return o && o->Kind() == TPDFObjectKind::Ref; }
// The object must not be null. A reference has no case here and ends as Other, so callers resolve
// first.
K KindOf(Object o) {
  switch (o->Kind()) {
    case TPDFObjectKind::Null: return K::Null;
    case TPDFObjectKind::Real: return K::Number;
    case TPDFObjectKind::Boolean: return K::Boolean;
    case TPDFObjectKind::Name: return K::Name;
    case TPDFObjectKind::String: return K::String;
    case TPDFObjectKind::Dictionary: return K::Dictionary;
    case TPDFObjectKind::Array: return K::Array;
    case TPDFObjectKind::Stream: return K::Stream;
    default: return K::Other;
  }
}
bool NumberTextIsInt(Object o) {
  // The text as read decides ("2" is an integer, "2.0" is not); a new number: its own kind.
  TPDFBytes text = const_cast<TElPDFObject*>(o)->GetData();
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Empty text or a lone sign is no integer: "-12" gives true, while "+" and "4." give false.
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}
// The caller has checked that the object is a number; the cast itself tests nothing.
double NumberValue(Object o) {
  const auto* r = static_cast<const TElPDFReal*>(o);
  return r->IsInt() ? static_cast<double>(r->IntValue()) : r->RealValue();
}
bool BoolValue(Object o) { return static_cast<const TElPDFBoolean*>(o)->Bool(); }
ByteArray NameBytes(Object o) {
  const TPDFBytes& n = static_cast<const TElPDFName*>(o)->Name();
  return ByteArray(n.begin(), n.end());
}
ByteArray StringBytes(Object o) {
  const TPDFBytes& s = const_cast<TElPDFString*>(static_cast<const TElPDFString*>(o))->Str();
  return ByteArray(s.begin(), s.end());
}
// References are not followed: a reference gives null just as a missing object does, and so does a
// stream, which has its own kind.
const TElPDFDictionary* AsDictionary(Object o) {
  return o && o->Kind() == TPDFObjectKind::Dictionary ? static_cast<const TElPDFDictionary*>(o) : nullptr;
}
size_t ArrayCount(Object a) { return static_cast<const TElPDFArray*>(a)->Count(); }
Object ArrayItem(Object a, size_t i) { return static_cast<const TElPDFArray*>(a)->getItems(i); }
// Names are copied, values stay unresolved pointers in the order of the dictionary; sorting and
// dropping duplicates is left to FeedDictionary.
std::vector<std::pair<ByteArray, Object>> Entries(const TElPDFDictionary* d) {
  std::vector<std::pair<ByteArray, Object>> out;
  for (size_t i = 0; i < d->Count(); ++i) {
    const TPDFBytes& n = d->NameAt(i);
    out.emplace_back(ByteArray(n.begin(), n.end()), d->ValueAt(i));
  }
  return out;
}
// The raw entry, possibly still a reference. A null dictionary gives null, which lets paths such
// as catalog, /Names, /EmbeddedFiles be walked without checks in between.
Object Get(const TElPDFDictionary* d, std::string_view key) { return d ? d->GetItemByName(key) : nullptr; }
const TElPDFDictionary* StreamDictionary(Object s) { return static_cast<const TElPDFStream*>(s)->Dict(); }
// The stored data is read from the file in chunks when it was never loaded: a large content stream is not held.
constexpr size_t kStreamChunk = 64 * 1024;
// FeedStream writes this length ahead of the data, so it is taken without loading a stream that
// still lies in the file.
int64_t StreamStoredSize(Object s) {
  auto* st = const_cast<TElPDFStream*>(static_cast<const TElPDFStream*>(s));
  return st->StreamLoaded() ? static_cast<int64_t>(st->Stream().size()) : st->StreamSize();
}
// Hands the stored bytes to the sink in order, in one call for data in memory, else in pieces:
// 150000 bytes arrive as 65536, 65536 and 18928. The sink must therefore not take a call for the
// whole stream.
void ReadStreamStored(Object s, const std::function<void(const uint8_t*, size_t)>& sink) {
  auto* st = const_cast<TElPDFStream*>(static_cast<const TElPDFStream*>(s));
  if (st->StreamLoaded() || st->StreamOffset() < 0) {
    const ByteArray data = st->Stream();
    sink(data.data(), data.size());
    return;
  }
  TElPDFSource& source = st->File()->Source();
  std::vector<uint8_t> chunk(kStreamChunk);
  int64_t at = st->StreamOffset(), left = st->StreamSize();
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    const size_t got = source.ReadAt(at, chunk.data(), want);
    // A short read just continues from where it stopped, but one that brings nothing would loop
    // forever, so it ends the digest with an error.
    if (got == 0) throw EElPDFError(u"Invalid stream data", SB_PDF_ERROR_STREAM);
    sink(chunk.data(), got);
    at += static_cast<int64_t>(got);
    left -= static_cast<int64_t>(got);
  }
}
const TElPDFDictionary* Trailer(TElPDFFile& f) { return f.Trailer(); }
// ------------------------------------------------------------------------------------------------------------------

constexpr uint8_t kNull = 0x00, kInt = 0x01, kReal = 0x02, kBool = 0x03, kName = 0x04, kString = 0x05, kDict = 0x06,
                  kArray = 0x07, kStream = 0x08;
// Stands after the type byte, where a dictionary or array has its entry count, and ends the
// descent when an object is met inside itself.
constexpr uint8_t kCycleMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr size_t kMaxParentWalk = 1024;  // /Parent chains longer than this (or looping) end the walk
constexpr size_t kMDPKeptTreeNodes = 16;  // page tree nodes kept parsed between the pages of a certification

[[noreturn]] void InvalidDocument(const char16_t* what) {
  throw EElPDFDocumentError(UString(u"Invalid document (") + what + u")", SB_PDF_ERROR_DOCUMENT);
}

// Big-endian whatever the machine's byte order, so that digests agree between platforms: 6 becomes
// 00 00 00 06.
ByteArray BE32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Follows references; an absent entry or one of another kind simply does not match.
bool NameIs(Object o, std::string_view name) {
  o = Resolve(o);
  if (o == nullptr || KindOf(o) != K::Name) return false;
  const ByteArray b = NameBytes(o);
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()) == name;
}

// An own entry, references followed; null when absent or dangling.
Object Own(const TElPDFDictionary* d, std::string_view key) { return d ? Resolve(Get(d, key)) : nullptr; }

// An inherited entry: the dictionary's own or that of the nearest ancestor through /Parent.
Object Inherited(const TElPDFDictionary* d, std::string_view key, const TElPDFDictionary** from = nullptr) {
  for (size_t steps = 0; d != nullptr && steps < kMaxParentWalk; ++steps) {
    // An own entry whose reference leads nowhere counts as absent, so the walk goes on to the
    // parent. `from` is set on success only and tells the caller whether the value is the
    // dictionary's own.
    if (Object v = Own(d, key)) {
      if (from) *from = d;
      return v;
    }
    d = AsDictionary(Resolve(Get(d, "Parent")));
  }
  return nullptr;
}

}  // namespace

class TElPDFMDPDigest::Hash {
 public:
  explicit Hash(int algorithm) : f_(algorithm) {}
  void Update(const void* p, size_t n) { f_.Update(p, n); }
  void Update(const ByteArray& b) { f_.Update(b.data(), b.size()); }
  void Byte(uint8_t b) { f_.Update(&b, 1); }
  void U32(uint32_t v) { Update(BE32(v)); }
  ByteArray Finish() { return f_.Finish(); }

 private:
  TElHashFunction f_;
};

// The check belongs here because NewHash and DigestSize take whatever is not MD5 for SHA-1.
TElPDFMDPDigest::TElPDFMDPDigest(TElPDFFile& file, TSBPDFDigestMethod method) : file_(file), method_(method) {
  if (method != TSBPDFDigestMethod::dmMD5 && method != TSBPDFDigestMethod::dmSHA1) throw EElPDFSecurityHandlerError(u"Unsupported digest algorithm", SB_PDF_ERROR_SECURITY);
}

TElPDFMDPDigest::~TElPDFMDPDigest() = default;

std::unique_ptr<TElPDFMDPDigest::Hash> TElPDFMDPDigest::NewHash() const {
  return std::make_unique<Hash>(method_ == TSBPDFDigestMethod::dmMD5 ? SB_ALGORITHM_DGST_MD5 : SB_ALGORITHM_DGST_SHA1);
}

// The digest of no input at all, which fills the fixed places of the document digest that have no
// content.
ByteArray TElPDFMDPDigest::EmptyDigest() const { return NewHash()->Finish(); }
size_t TElPDFMDPDigest::DigestSize() const { return method_ == TSBPDFDigestMethod::dmMD5 ? 16 : 20; }

// Cache keys are object addresses and mean nothing once the objects are released. The guard list
// needs clearing too: its push and pop are plain calls, so an exception in between leaves entries
// behind.
void TElPDFMDPDigest::ClearState() {
  guard_.clear();
  cache_.clear();
  streamCache_.clear();
  depth_ = 0;
}

namespace {
// Keeps the nesting of the digest bounded: a structure deeper than kMDPMaxDepth is refused.
struct DepthGuard {
  size_t& depth;
  explicit DepthGuard(size_t& d) : depth(d) {
    if (++depth > kMDPMaxDepth) {
      // The destructor does not run when the constructor throws, so the count is taken back here.
      --depth;
      InvalidDocument(u"Nesting too deep");
    }
  }
  ~DepthGuard() { --depth; }
};
}  // namespace

// Appends the object's encoding to h; a missing or dangling object adds nothing. Dictionaries and
// pages digested before come from the cache. `strip` concerns a string passed directly and is not
// handed down to strings inside containers.
void TElPDFMDPDigest::Feed(Hash& h, Object o, bool strip) {
  o = Resolve(o);
  if (o == nullptr) return;
  if (auto c = cache_.find(o); c != cache_.end()) {
    h.Update(c->second);
    return;
  }
  DepthGuard depth(depth_);
  switch (KindOf(o)) {
    case K::Null: h.Byte(kNull); return;
    case K::Number: {
      h.Byte(NumberTextIsInt(o) ? kInt : kReal);
      // Halves round up: "2.5" becomes 3 and is written 02 00 00 00 03, "-2.5" becomes -2.
      // Clamping comes before the cast because converting a double outside the 32-bit range is
      // undefined; 3000000000 is written as 2147483647.
      const double rounded = std::floor(NumberValue(o) + 0.5);
      const double clamped = std::max(-2147483648.0, std::min(2147483647.0, rounded));
      h.U32(static_cast<uint32_t>(static_cast<int32_t>(clamped)));
      return;
    }
    case K::Boolean: h.Byte(kBool); h.Byte(BoolValue(o) ? 1 : 0); return;
    // The length in front keeps neighbouring values apart: /Page is written 04 00 00 00 04 and
    // then its four letters.
    case K::Name: {
      const ByteArray b = NameBytes(o);
      h.Byte(kName);
      h.U32(uint32_t(b.size()));
      h.Update(b);
      return;
    }
    case K::String: {
      ByteArray b = StringBytes(o);
      if (strip)
        b.erase(std::remove_if(b.begin(), b.end(), [](uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }),
                b.end());
      // An empty string digests like an absent one, and with `strip` so does a string of nothing
      // but blanks. With `strip`, "A B" is written as the two bytes "AB".
      if (b.empty()) return;
      h.Byte(kString);
      h.U32(uint32_t(b.size()));
      h.Update(b);
      return;
    }
    case K::Dictionary: {
      const TElPDFDictionary* d = AsDictionary(o);
      // A page reached from elsewhere, such as a link's destination, is digested by FeedPage's
      // chosen entries; taken as a plain dictionary it would pull in /Parent and through it the
      // whole page tree.
      if (NameIs(Get(d, "Type"), "Page")) {
        FeedPage(h, d);
        return;
      }
      FeedDictionary(h, d);
      return;
    }
    case K::Array: FeedArray(h, o); return;
    case K::Stream: FeedStream(h, o); return;
    case K::Other: return;
  }
}

// The parent receives one digest of fixed size, made of the type byte, the entry count and an
// inner digest over the keys and values.
void TElPDFMDPDigest::FeedDictionary(Hash& h, const TElPDFDictionary* d) {
  Object self = d;
  auto outer = NewHash();
  outer->Byte(kDict);
  if (std::find(guard_.begin(), guard_.end(), self) != guard_.end()) {
    outer->Update(kCycleMarker, 4);
    h.Update(outer->Finish());  // a cycle's marker is no digest of the dictionary: not cached
    return;
  }
  guard_.push_back(self);
  std::vector<std::pair<ByteArray, Object>> entries = Entries(d);
  // Sorting makes the digest independent of the order in the file. The sort is stable and unique
  // keeps the first of equals, so of repeated keys the first one counts: /B 1 /A 2 /B 3 becomes /A
  // 2 /B 1 with a count of 2.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  outer->U32(uint32_t(entries.size()));
  auto inner = NewHash();
  for (const auto& [key, value] : entries) {
    inner->Byte(kName);
    inner->U32(uint32_t(key.size()));
    inner->Update(key);
    // The key is already written, so an entry whose value adds nothing, such as an empty string,
    // still leaves its trace.
    Feed(*inner, value);
  }
  outer->Update(inner->Finish());
  guard_.pop_back();
  ByteArray digest = outer->Finish();
  h.Update(digest);
  cache_[self] = std::move(digest);
}

// Built like a dictionary, but items keep their order, since it has meaning, and the count
// includes items that add nothing. [1 2] gives the type byte, 00 00 00 02 and the inner digest of
// both numbers. Arrays are not cached and are walked again when referenced again.
void TElPDFMDPDigest::FeedArray(Hash& h, Object a) {
  auto outer = NewHash();
  outer->Byte(kArray);
  if (std::find(guard_.begin(), guard_.end(), a) != guard_.end()) {
    outer->Update(kCycleMarker, 4);
    h.Update(outer->Finish());
    return;
  }
  guard_.push_back(a);
  const size_t n = ArrayCount(a);
  outer->U32(uint32_t(n));
  auto inner = NewHash();
  for (size_t i = 0; i < n; ++i) Feed(*inner, ArrayItem(a, i));
  outer->Update(inner->Finish());
  guard_.pop_back();
  h.Update(outer->Finish());
}

// Digests the stored bytes, filters not undone, together with four entries of the stream's
// dictionary. /Resources follows outside that digest; other entries have no influence.
void TElPDFMDPDigest::FeedStream(Hash& h, Object s) {
  const TElPDFDictionary* d = StreamDictionary(s);
  if (auto c = streamCache_.find(s); c != streamCache_.end()) {
    h.Update(c->second);
  } else if (std::find(guard_.begin(), guard_.end(), s) == guard_.end()) {
    guard_.push_back(s);
    auto outer = NewHash();
    outer->Byte(kStream);
    // Listed in byte order, the order FeedDictionary's sort would give. Changing it changes the
    // digest.
    static const char* const kKeys[] = {"F", "FFilter", "Filter", "Length"};
    // Counts raw entries, and the loop below tests the same way, so the count agrees with the keys
    // written even where a reference leads nowhere.
    uint32_t present = 0;
    for (const char* k : kKeys) present += Get(d, k) != nullptr ? 1 : 0;
    outer->U32(present);
    auto inner = NewHash();
    for (const char* k : kKeys) {
      if (Get(d, k) == nullptr) continue;
      inner->Byte(kName);
      inner->U32(uint32_t(std::char_traits<char>::length(k)));
      inner->Update(k, std::char_traits<char>::length(k));
      Feed(*inner, Get(d, k));
    }
    outer->Update(inner->Finish());
    outer->U32(uint32_t(StreamStoredSize(s)));
    ReadStreamStored(s, [&](const uint8_t* p, size_t n) { outer->Update(p, n); });
    guard_.pop_back();
    ByteArray digest = outer->Finish();
    h.Update(digest);
    streamCache_[s] = std::move(digest);  // the data is read once however often the stream is referenced
  } else {
    // A stream reached again from inside its own digest: the marker, as for a dictionary.
    auto marker = NewHash();
    marker->Byte(kStream);
    marker->Update(kCycleMarker, 4);
    h.Update(marker->Finish());
  }
  // Runs for a cached stream as well, since the cached digest does not cover it. A form whose
  // resources name the form again ends at the resource dictionary, which is then in the guard
  // list.
  if (Object resources = Get(d, "Resources")) Feed(h, resources);
}

void TElPDFMDPDigest::FeedPage(Hash& h, const TElPDFDictionary* page) {
  Object self = page;
  // DocMDP calls this directly, without passing Feed's lookup, so the cache is asked here too.
  if (auto c = cache_.find(self); c != cache_.end()) {
    h.Update(c->second);
    return;
  }
  if (std::find(guard_.begin(), guard_.end(), self) != guard_.end()) {
    // The page reached again while its own digest is computed (an entry refers to the page itself): the
    // marker, as for any dictionary met again.
    auto marker = NewHash();
    marker->Byte(kDict);
    marker->Update(kCycleMarker, 4);
    h.Update(marker->Finish());
    return;
  }
  guard_.push_back(self);
  // The parts are written without their names, so their fixed order identifies them, and absent
  // contents, resources and rotation are marked by a null byte.
  auto p = NewHash();
  Feed(*p, Inherited(page, "MediaBox"));
  // Without a crop box the media box is fed a second time, so a page without one digests like a
  // page whose crop box equals its media box.
  if (Object crop = Inherited(page, "CropBox"))
    Feed(*p, crop);
  else
    Feed(*p, Inherited(page, "MediaBox"));
  const TElPDFDictionary* from = nullptr;
  if (Object res = Inherited(page, "Resources", &from)) {
    // Resources that come from an ancestor are represented by zeros of the digest's length, 16 or
    // 20 bytes; their content is not read here.
    if (from != page)
      p->Update(ByteArray(DigestSize(), 0));
    else
      Feed(*p, res);
  } else {
    p->Byte(kNull);
  }
  if (Object contents = Own(page, "Contents"))
    Feed(*p, contents);
  else
    p->Byte(kNull);
  if (Object rotate = Inherited(page, "Rotate"))
    Feed(*p, rotate);
  else
    p->Byte(kNull);
  // Nothing follows this part within the page's digest, so its absence needs no placeholder.
  if (Object aa = Own(page, "AA")) Feed(*p, aa);
  guard_.pop_back();
  ByteArray digest = p->Finish();
  h.Update(digest);
  cache_[self] = std::move(digest);
}

namespace {
// The decoded /T of the outermost field in the annotation's /Parent chain that has a non-empty one.
ByteArray SortName(const TElPDFDictionary* annot) {
  ByteArray name;
  const TElPDFDictionary* d = annot;
  for (size_t steps = 0; d != nullptr && steps < kMaxParentWalk; ++steps) {
    Object t = Own(d, "T");
    if (t != nullptr && KindOf(t) == K::String) {
      ByteArray b = StringBytes(t);
      // A name found further up replaces the one below: a widget "city" under a field "address"
      // sorts as "address".
      if (!b.empty()) name = std::move(b);
    }
    d = AsDictionary(Resolve(Get(d, "Parent")));
  }
  return name;
}
}  // namespace

void TElPDFMDPDigest::FeedAnnotations(Hash& h, const TElPDFDictionary* page) {
  Object annots = Own(page, "Annots");
  // A page without the entry adds nothing, while an entry that is there but leads to no array, a
  // dangling reference included, is refused below.
  if (Get(page, "Annots") == nullptr) return;
  if (annots == nullptr || KindOf(annots) != K::Array) InvalidDocument(u"Invalid annotation");
  struct Item {
    const TElPDFDictionary* d;
    ByteArray name, nm;
    bool hasNM;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < ArrayCount(annots); ++i) {
    const TElPDFDictionary* d = AsDictionary(Resolve(ArrayItem(annots, i)));
    if (d == nullptr) InvalidDocument(u"Invalid annotation");
    Object nm = Own(d, "NM");
    const bool hasNM = nm != nullptr && KindOf(nm) == K::String;
    items.push_back({d, SortName(d), hasNM ? StringBytes(nm) : ByteArray{}, hasNM});
  }
  // Orders by field name, then puts annotations with /NM before those without, then compares /NM.
  // Moving annotations within the array thus changes nothing unless two are equal in all of these;
  // those keep the array's order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.hasNM != b.hasNM) return a.hasNM;
    return a.nm < b.nm;
  });
  for (const Item& it : items) {
    // Widgets stand for form fields and are digested in either mode; other annotations count only
    // when the caller of DocMDP asked for them.
    if (NameIs(Get(it.d, "Subtype"), "Widget"))
      FeedField(h, it.d);
    else if (hashAnnots_)
      FeedAnnotation(h, it.d);
  }
}

namespace {
// A direct number's integer value (0 when absent or not a direct number).
int64_t DirectInt(Object raw) {
  // A reference gives 0 even when it leads to a number.
  if (raw == nullptr || IsReference(raw) || KindOf(raw) != K::Number) return 0;
  return static_cast<int64_t>(std::floor(NumberValue(raw) + 0.5));
}
// Unlike Inherited, this stops at the nearest entry present, resolved or not, so that DirectInt
// can tell a reference from a direct number.
Object InheritedRaw(const TElPDFDictionary* d, std::string_view key) {
  for (size_t steps = 0; d != nullptr && steps < kMaxParentWalk; ++steps) {
    if (Object v = Get(d, key)) return v;
    d = AsDictionary(Resolve(Get(d, "Parent")));
  }
  return nullptr;
}
}  // namespace

// Digests what defines a field rather than what is filled in: name, type, default value, action,
// flags and lock. An ordinary text value does not enter, so filling in such a field leaves the
// digest as it was.
void TElPDFMDPDigest::FeedField(Hash& h, const TElPDFDictionary* field) {
  DepthGuard depth(depth_);
  auto f = NewHash();
  if (Object t = Inherited(field, "T"); t && KindOf(t) == K::String) Feed(*f, t);
  if (Object ft = Inherited(field, "FT"); ft && KindOf(ft) == K::Name) Feed(*f, ft);
  if (Object dv = Inherited(field, "DV"))
    Feed(*f, dv);
  else
    f->Byte(kNull);
  // The value counts just where the field has no /Lock and its own /V is a dictionary with /P
  // equal to 1.
  if (Get(field, "Lock") == nullptr) {
    const TElPDFDictionary* ownV = AsDictionary(Own(field, "V"));
    Object p = ownV ? Own(ownV, "P") : nullptr;
    if (p != nullptr && KindOf(p) == K::Number && NumberValue(p) == 1) {
      Object value = Inherited(field, "V");
      if (value == nullptr) value = Inherited(field, "AS");
      if (value != nullptr)
        Feed(*f, value);
      else
        f->Byte(kNull);
    }
  }
  if (const TElPDFDictionary* a = AsDictionary(Inherited(field, "A"))) FeedAction(*f, a);
  f->Byte(kInt);
  // The lowest bit, read-only in a field's flags, is masked out, so switching it does not change
  // the digest: 3 and 2 both give 2.
  f->U32(uint32_t(DirectInt(InheritedRaw(field, "Ff")) & ~int64_t{1}));
  f->Byte(kInt);
  // Taken from the widget itself, not inherited, and cut to the low seven bits: 132 gives 4.
  f->U32(uint32_t(DirectInt(Get(field, "F")) & 127));
  if (Object lock = Own(field, "Lock"); lock && AsDictionary(lock)) Feed(*f, lock);
  h.Update(f->Finish());
}

void TElPDFMDPDigest::FeedAnnotation(Hash& h, const TElPDFDictionary* annot) {
  DepthGuard depth(depth_);
  Object self = annot;
  // An entry such as /AP or /Dest may lead back to this annotation; being in the guard list, it
  // then gives the cycle marker instead of a descent without end.
  guard_.push_back(self);
  auto a = NewHash();
  FeedEntry(*a, annot, "T");
  if (Get(annot, "F") != nullptr)
    FeedEntry(*a, annot, "F");
  else
    a->Update(ByteArray{kInt, 0, 0, 0, 0});
  if (const TElPDFDictionary* act = AsDictionary(Own(annot, "A"))) FeedAction(*a, act);
  if (const TElPDFDictionary* aa = AsDictionary(Own(annot, "AA"))) FeedAction(*a, aa);
  for (const char* k : {"Dest", "QuadPoints", "Inklist", "Name", "FS", "Sound", "AP"}) FeedEntry(*a, annot, k);
  guard_.pop_back();
  h.Update(a->Finish());
}

void TElPDFMDPDigest::FeedAction(Hash& h, const TElPDFDictionary* action) {
  DepthGuard depth(depth_);
  auto a = NewHash();
  // Values go in without their keys and absent ones leave no mark, so this order is part of the
  // digest.
  for (const char* k : {"S", "D", "F", "NewWindow", "O", "P", "B", "Base", "Sound", "Vol", "Annot", "T", "H", "N",
                        "JS", "URI"})
    FeedEntry(*a, action, k);
  h.Update(a->Finish());
}

void TElPDFMDPDigest::FeedEntry(Hash& h, const TElPDFDictionary* d, const char* key, bool strip) {
  if (Object v = Get(d, key)) Feed(h, v, strip);
}

// Walks the name tree of embedded files and digests its pairs sorted by name. A document without
// the tree gives the digest of no input.
ByteArray TElPDFMDPDigest::EmbeddedFilesDigest() {
  auto e = NewHash();
  const TElPDFDictionary* catalog = AsDictionary(Resolve(Get(Trailer(file_), "Root")));
  const TElPDFDictionary* names = AsDictionary(Own(catalog, "Names"));
  const TElPDFDictionary* files = AsDictionary(Own(names, "EmbeddedFiles"));
  if (files == nullptr) return e->Finish();
  std::vector<std::pair<Object, Object>> pairs;
  std::unordered_set<const TElPDFDictionary*> seen;
  std::vector<const TElPDFDictionary*> stack{files};
  while (!stack.empty()) {  // pre-order: a node, then its /Kids in order
    const TElPDFDictionary* node = stack.back();
    stack.pop_back();
    if (!seen.insert(node).second) continue;  // a /Kids cycle is walked once
    if (Object arr = Own(node, "Names"); arr && KindOf(arr) == K::Array) {
      // A key without a value at the end of the array is left out: three items give one pair.
      for (size_t i = 0; i + 1 < ArrayCount(arr); i += 2) {
        Object key = Resolve(ArrayItem(arr, i));
        if (key != nullptr && KindOf(key) == K::String) pairs.emplace_back(key, ArrayItem(arr, i + 1));
      }
    }
    if (Object kids = Own(node, "Kids"); kids && KindOf(kids) == K::Array) {
      // Pushed backwards because the stack returns the last one first; the first kid is then
      // visited next.
      for (size_t i = ArrayCount(kids); i-- > 0;)
        if (const TElPDFDictionary* k = AsDictionary(Resolve(ArrayItem(kids, i)))) stack.push_back(k);
    }
  }
  // Compares decoded text, so the shape of the tree and the encoding of a key do not affect the
  // order. Equal names keep the order of the walk.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    const ByteArray ka = StringBytes(a.first), kb = StringBytes(b.first);
    return PDFTextToUString(TPDFBytes(ka.begin(), ka.end())) < PDFTextToUString(TPDFBytes(kb.begin(), kb.end()));
  });
  for (const auto& [key, value] : pairs) {
    const TElPDFDictionary* d = AsDictionary(Resolve(value));
    if (d == nullptr) continue;
    auto pair = NewHash();
    Feed(*pair, key);
    FeedDictionary(*pair, d);
    e->Update(pair->Finish());
  }
  return e->Finish();
}

// Joins parts in a fixed sequence: catalog entries, document information, an empty digest, the
// pages with their annotations, another empty digest, embedded files and a last empty digest. A
// verifier must build the same sequence with the same `hashAnnots`.
ByteArray TElPDFMDPDigest::DocMDP(bool hashAnnots) {
  // Clears the state when an exception leaves the function as well, so that a later call does not
  // meet addresses of released objects.
  struct Reset {
    TElPDFMDPDigest& d;
    ~Reset() { d.ClearState(); }
  } reset{*this};
  ClearState();
  hashAnnots_ = hashAnnots;
  const TElPDFDictionary* trailer = Trailer(file_);
  const TElPDFDictionary* catalog = AsDictionary(Resolve(Get(trailer, "Root")));
  if (catalog == nullptr) InvalidDocument(u"Bad document catalog");
  auto outer = NewHash();

  auto first = NewHash();
  FeedEntry(*first, catalog, "AA");
  FeedEntry(*first, catalog, "Legal");
  // The encoding Feed gives the name /DocMDP, written out: type byte, length 6, letters. It goes
  // in whether or not the document holds such a name.
  static const uint8_t kDocMDPName[] = {0x04, 0, 0, 0, 6, 'D', 'o', 'c', 'M', 'D', 'P'};
  first->Update(kDocMDPName, sizeof kDocMDPName);
  outer->Update(first->Finish());

  if (Object infoRaw = Get(trailer, "Info")) {
    const TElPDFDictionary* info = AsDictionary(Resolve(infoRaw));
    if (info == nullptr) InvalidDocument(u"Bad information dictionary");
    auto i = NewHash();
    // Blanks are stripped, so a different spacing in a title does not count. A dictionary with
    // none of these entries gives the same digest as a missing one.
    for (const char* k : {"Title", "Author", "Keywords", "Subject"}) FeedEntry(*i, info, k, true);
    outer->Update(i->Finish());
  } else {
    outer->Update(EmptyDigest());
  }
  outer->Update(EmptyDigest());

  // The page tree flattened: /Pages nodes replaced by their /Kids until none is left; a node without /Type stays
  // as a page. A tree that leads back to a node being expanded, or to a missing object, is refused.
  // Pages and nodes are kept by the numbers of their indirect objects where they have one, and parsed again one
  // at a time: what a page's digest loads is released after it (the digests cached by object address go with
  // it), and a node whose kids are all references is released once they are stacked, so that memory does not
  // grow with the number of pages. A node with direct kids stays parsed while the tree is flattened.
  struct Entry {
    const TElPDFDictionary* direct;  // a node that is no indirect object's whole value
    int32_t objN;                    // else that indirect object (the entry's own, or the end of its chain)
    int32_t genN;
  };
  auto byNumber = [](int32_t objN, int32_t genN) { return Entry{nullptr, objN, genN}; };
  // The node of an entry; `owner` is the indirect object whose whole value it is (null for a direct node).
  auto nodeOf = [this](const Entry& e, TElPDFIndirect*& owner, bool& missing) -> const TElPDFDictionary* {
    owner = nullptr;
    missing = false;
    if (e.direct) return e.direct;
    TElPDFIndirect* ind = file_.FindObj(e.objN, e.genN);
    Object value = ind ? ind->Object() : nullptr;
    Object resolved = value ? Resolve(value) : nullptr;
    missing = resolved == nullptr;
    // An object's value may itself be a reference: if object 5 holds just "7 0 R", the owner found
    // here is object 7.
    if (resolved) owner = dynamic_cast<TElPDFIndirect*>(resolved->Parent());
    return resolved ? AsDictionary(resolved) : nullptr;
  };
  std::vector<Entry> pages;
  if (const TElPDFDictionary* root = AsDictionary(Own(catalog, "Pages"))) {
    std::unordered_set<const TElPDFDictionary*> expanded;  // direct nodes
    std::unordered_set<int32_t> expandedNumbers;           // nodes that are an indirect object's value
    std::vector<Entry> stack{{root, 0, 0}};
    if (auto* rootOwner = dynamic_cast<TElPDFIndirect*>(root->Parent())) stack[0] = byNumber(rootOwner->ObjN(), rootOwner->GenN());
    size_t visited = 0;
    while (!stack.empty()) {
      if (++visited > kMDPMaxPageTreeNodes) InvalidDocument(u"Invalid page tree");
      const Entry entry = stack.back();
      stack.pop_back();
      // Asked before nodeOf, which may load the object: what was parsed before this walk may be in
      // use elsewhere and must not be released by it.
      TElPDFIndirect* before = entry.direct ? nullptr : file_.Root().Find(entry.objN, -1);
      const bool wasLoaded = before && before->Loaded();
      TElPDFIndirect* owner = nullptr;
      bool missing = false;
      const TElPDFDictionary* node = nodeOf(entry, owner, missing);
      if (missing) InvalidDocument(u"Invalid page tree");
      if (node == nullptr) continue;  // a kid that is no dictionary is passed over
      // False at the end of a reference chain, because `wasLoaded` speaks of the entry's own
      // object and not of the one the chain leads to.
      const bool own = owner && owner->ObjN() == entry.objN && !entry.direct;
      if (!NameIs(Get(node, "Type"), "Pages")) {
        if (owner) {
          pages.push_back(byNumber(owner->ObjN(), owner->GenN()));
          if (own && !wasLoaded) file_.Release(owner);
        } else {
          pages.push_back({node, 0, 0});
        }
        continue;
      }
      // Numbers identify indirect nodes, since a released node's address may be used again; direct
      // nodes stay parsed, so their address will do. A second visit is refused even without a
      // loop, as when two parents share a node.
      if (owner ? !expandedNumbers.insert(owner->ObjN()).second : !expanded.insert(node).second)
        InvalidDocument(u"Invalid page tree");
      Object kids = Own(node, "Kids");
      if (kids == nullptr || KindOf(kids) != K::Array) continue;
      bool directKids = false;
      // Backwards again, so that pages come off the stack in document order.
      for (size_t i = ArrayCount(kids); i-- > 0;) {
        Object raw = ArrayItem(kids, i);
        if (IsReference(raw)) {
          const auto* ref = static_cast<const TElPDFRef*>(raw);
          if (!file_.Knows(ref->ObjN(), ref->GenN())) InvalidDocument(u"Invalid page tree");
          stack.push_back(byNumber(ref->ObjN(), ref->GenN()));
        } else if (const TElPDFDictionary* d = AsDictionary(raw)) {
          stack.push_back({d, 0, 0});
          directKids = true;
        }
      }
      // Entries of direct kids point into this node, so releasing it would leave them dangling.
      if (own && !wasLoaded && !directKids) file_.Release(owner);
    }
  }
  // The tree nodes a page inherits from are shared by its neighbours: the last few stay parsed, so that a node of
  // many kids is not parsed again for every page below it.
  std::deque<std::pair<int32_t, int32_t>> keptNodes;
  auto releaseNumber = [this](const std::pair<int32_t, int32_t>& n) { file_.Release(file_.Root().Find(n.first, n.second)); };
  for (const Entry& e : pages) {
    // Other objects first loaded for this page are released after it; the cached digests go too, as a released
    // object's address may be taken by the next one parsed.
    std::vector<TElPDFIndirect*> loaded;
    // The log is a local vector; an exception must detach it from the file before the vector is
    // gone. Being declared after it, this object is destroyed first.
    struct Log {
      TElPDFFile& f;
      ~Log() { f.SetLoadLog(nullptr); }
    } log{file_};
    file_.SetLoadLog(&loaded);
    TElPDFIndirect* owner = nullptr;
    bool missing = false;
    const TElPDFDictionary* page = nodeOf(e, owner, missing);
    if (page == nullptr) InvalidDocument(u"Invalid page tree");
    FeedPage(*outer, page);
    FeedAnnotations(*outer, page);
    // Logging ends before the loop below, whose /Type lookup may load objects and would otherwise
    // extend the vector being walked.
    file_.SetLoadLog(nullptr);
    // If nothing was loaded, nothing is released, and the cached digests remain good for the next
    // page.
    if (!loaded.empty()) {
      cache_.clear();
      streamCache_.clear();
      for (TElPDFIndirect* ind : loaded) {
        if (ind->Loaded() && NameIs(Get(AsDictionary(ind->Object()), "Type"), "Pages")) {
          keptNodes.emplace_back(ind->ObjN(), ind->GenN());
          continue;
        }
        file_.Release(ind);
      }
      // The oldest go first: a seventeenth node pushes out the first one kept.
      while (keptNodes.size() > kMDPKeptTreeNodes) {
        releaseNumber(keptNodes.front());
        keptNodes.pop_front();
      }
    }
  }
  for (const auto& n : keptNodes) releaseNumber(n);
  outer->Update(EmptyDigest());
  outer->Update(EmbeddedFilesDigest());
  outer->Update(EmptyDigest());
  return outer->Finish();
}

// Digests the named fields in the order of `fields`, not of the document; a name given twice
// counts twice and one without a match adds nothing. An empty result, unlike a digest, means there
// was no usable field list.
ByteArray TElPDFMDPDigest::FieldMDP(const std::vector<ByteArray>& fields) {
  struct Reset {
    TElPDFMDPDigest& d;
    ~Reset() { d.ClearState(); }
  } reset{*this};
  ClearState();
  const TElPDFDictionary* catalog = AsDictionary(Resolve(Get(Trailer(file_), "Root")));
  Object formRaw = catalog ? Get(catalog, "AcroForm") : nullptr;
  // A form dictionary written directly in the catalog is treated like none, and the result is
  // empty.
  const TElPDFDictionary* form = formRaw && IsReference(formRaw) ? AsDictionary(Resolve(formRaw)) : nullptr;
  Object list = form ? Own(form, "Fields") : nullptr;
  if (list == nullptr || KindOf(list) != K::Array) return {};
  auto outer = NewHash();
  for (const ByteArray& name : fields) {
    for (size_t i = 0; i < ArrayCount(list); ++i) {
      Object raw = ArrayItem(list, i);
      if (!IsReference(raw)) continue;
      const TElPDFDictionary* field = AsDictionary(Resolve(raw));
      Object t = field ? Own(field, "T") : nullptr;
      // Compares the raw bytes of /T, and just for the entries of /Fields itself: kids are not
      // searched, so a dotted name like "address.city" is not split into its parts.
      if (t != nullptr && KindOf(t) == K::String && StringBytes(t) == name) FeedField(*outer, field);
    }
  }
  outer->Update(EmptyDigest());
  return outer->Finish();
}

}  // namespace zs
