/*
 * Loads a PDF's cross-reference data, hands out its indirect objects and saves changes. Load
 * follows the sections from the end of the file back through Prev; if that fails it scans the
 * whole file, and if it only met damage it merges a scan into the table. FindObj then creates
 * holders that know just a location, and LoadObject parses the value. Save either appends the
 * objects listed in touched_ or rewrites the file. The entries (xrefs_), the holders (root_) and
 * the newest trailer (trailer_) are shared by all these steps.
 */
#include "pdf/SBPDFFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "pdf/SBPDFLexer.h"

namespace zs {

namespace {

UString Num(int64_t v) { return FromAscii(std::to_string(v)); }

std::string IntText(int64_t v) { return std::to_string(v); }

// The width is a minimum filled with zeros: 1234 with width 10 gives 0000001234.
std::string Pad(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

[[noreturn]] void XRefError(const char16_t* message) { throw EElPDFParseError(message, SB_PDF_ERROR_XREF); }

// Most cross-reference sections followed before the chain counts as damaged.
constexpr int kMaxXRefSections = 100000;
// Decompressed object streams kept for reading.
constexpr size_t kObjStmCacheSize = 8;
// Checked against both the encoded and the decoded size of one object stream, and also used to
// limit the decoded bytes the cache holds together. The shift gives 67,108,864 bytes.
constexpr int64_t kMaxObjectStreamSize = 64ll << 20;
// Widest field of a cross-reference stream row: 8 bytes, as the update writes for offsets past 4 GB.
constexpr int64_t kMaxXRefFieldWidth = 8;
// A rewrite keeps the object numbers while the highest is at most twice the number of objects plus this.
constexpr int64_t kDenseSlack = 64;

// Objects read from an object stream do not point back at its decompressed data (which the cache may drop):
// they are rendered from their values when written.
void Detach(TElPDFObject& object, int depth = 0) {
  // The node is detached before its depth is checked, and the check then stops the descent, which
  // bounds the recursion. Streams are not descended into, because LoadCompressed refuses them
  // before it calls this.
  object.SetSource(nullptr, object.OrigOffset(), object.SourceSize());
  object.SetChanged();
  if (depth > kMaxNestingDepth) return;
  if (auto* a = dynamic_cast<TElPDFArray*>(&object)) {
    for (size_t i = 0; i < a->Count(); ++i) Detach(*a->getItems(i), depth + 1);
  } else if (auto* d = dynamic_cast<TElPDFDictionary*>(&object)) {
    for (size_t i = 0; i < d->Count(); ++i) Detach(*d->ValueAt(i), depth + 1);
  }
}

}  // namespace

// One decoded object stream. Object i starts at first plus its offset and ends where object i + 1
// starts, or at the end of the data for the last one. With first 20 and offsets 0 and 15, object 0
// takes bytes 20 to 34.
struct TElPDFFile::ObjStmCache {
  int32_t objN = 0;
  int64_t first = 0;
  std::vector<std::pair<int32_t, int64_t>> index;  // object number, offset relative to /First
  std::unique_ptr<TElPDFMemorySource> data;
};

TElPDFFile::TElPDFFile() = default;
TElPDFFile::~TElPDFFile() = default;

// Swaps the byte source only. Tables from an earlier load stay until Load or LoadByScanning clears
// them, and after a null stream Source() throws.
void TElPDFFile::SetStream(TStream* stream) {
  stream_ = stream;
  source_ = stream ? std::make_unique<TElPDFStreamSource>(*stream) : nullptr;
}

TElPDFSource& TElPDFFile::Source() {
  if (!source_) throw EElPDFError(u"Internal error", SB_PDF_ERROR_INTERNAL);
  return *source_;
}

// Sets the whitespace written around an object. Arrays, dictionaries and indirect objects get a
// line break in front, a stream also around its dictionary, and simple values get it behind.
// WriteXRefStream replaces it with single spaces for its number arrays.
void TElPDFFile::InitNew(TElPDFObject& object) {
  switch (object.Kind()) {
    case TPDFObjectKind::Array:
      static_cast<TElPDFArray&>(object).SetBefore(newLine_);
      break;
    case TPDFObjectKind::Dictionary:
      static_cast<TElPDFDictionary&>(object).SetBefore(newLine_);
      break;
    case TPDFObjectKind::Stream: {
      auto& s = static_cast<TElPDFStream&>(object);
      s.SetBefore(newLine_);
      s.SetCR2(newLine_);
      s.Dict()->SetBefore(newLine_);
      s.Dict()->SetAfter(newLine_);
      break;
    }
    case TPDFObjectKind::Indirect:
      static_cast<TElPDFIndirect&>(object).SetBefore(newLine_);
      break;
    default:
      object.SetAfter(newLine_);
      object.SetBetween(newLine_);
  }
}

// Returns to the state before loading but keeps the stream and its source. Pending changes in
// touched_ are lost, and pointers obtained from FindObj must not be used afterwards, since root_
// owns those objects.
void TElPDFFile::Clear(bool destroyOwnedObjects) {
  root_.Clear();
  xrefs_.Clear();
  trailer_.reset();
  touched_.clear();
  objStmCache_.clear();
  hybridStreams_.clear();
  notes_.clear();
  version_ = 0;
  lastXrefPos_ = 0;
  promptReassemble_ = xrefRebuilt_ = xrefStreamsUsed_ = hybrid_ = containsObjectStreams_ = false;
  loadDepth_ = 0;
  if (source_) source_->Invalidate();
}

// Notes after the hundredth are dropped, so a badly damaged file cannot make the list grow without
// limit.
void TElPDFFile::Note(std::string text) {
  if (notes_.size() < 100) notes_.push_back(std::move(text));
}

// The hook cancels by returning false, which leaves the running operation through an exception.
// Without a hook nothing is cancelled.
void TElPDFFile::Progress(int percent) {
  if (OnProgress && !OnProgress(percent))
    throw EElPDFError(u"Operation was interrupted by user", SB_PDF_ERROR_INTERRUPTED);
}

TElPDFIndirect* TElPDFFile::Add(std::unique_ptr<TElPDFIndirect> object) { return root_.Add(std::move(object)); }

// A negative generation matches any. A holder in root_ decides alone, before the table is asked.
// If object 5 is stored with generation 2, a reference to 5 0 is unknown in a table read normally
// but known in a rebuilt one.
bool TElPDFFile::Knows(int32_t objN, int32_t genN) const {
  if (TElPDFIndirect* found = root_.Find(objN, -1)) {
    if (genN < 0 || found->GenN() == genN) return true;
    // As below: in a rebuilt table the object read from the file answers a reference with another generation.
    const bool fromFile = found->fileOffset_ >= 0 || found->compressed_;
    return xrefRebuilt_ && fromFile;
  }
  const std::optional<TElPDFXrefEntry> e = xrefs_.Find(objN);
  if (!e || !e->InUse()) return false;
  // Compressed objects have generation 0 by definition; their entry holds an index where others
  // hold a generation.
  const int32_t gen = e->FEntryType == TPDFXrefEntryType::etObjStream ? 0 : e->GenN;
  // A rebuilt table knows the generation the object was found with; a reference with another one still finds it
  // there, as damaged files often disagree with themselves.
  return genN < 0 || gen == genN || xrefRebuilt_;
}

// Creates the holder on the first request and returns the same one afterwards, until it is
// released or the tables are cleared. Nothing is parsed here, so a wrong offset shows up only when
// the value is loaded. The result belongs to root_.
TElPDFIndirect* TElPDFFile::FindObj(int32_t objN, int32_t genN) {
  if (!Knows(objN, genN)) return nullptr;
  // The generation is not compared again: Knows has accepted it, and in a rebuilt table the stored
  // one may differ from genN.
  if (TElPDFIndirect* found = root_.Find(objN, -1)) return found;
  const std::optional<TElPDFXrefEntry> e = xrefs_.Find(objN);
  const int32_t gen = e->FEntryType == TPDFXrefEntryType::etObjStream ? 0 : e->GenN;
  auto ind = std::make_unique<TElPDFIndirect>(this, objN, gen);
  if (e->FEntryType == TPDFXrefEntryType::etObjStream)
    ind->SetCompressedLocation(e->FStreamObj, e->FStreamIndex);
  else
    ind->SetLocation(e->Offset);
  return root_.Add(std::move(ind));
}

// Frees a holder only if it can be read again from the file: it must be unchanged, have a location
// there, not be listed in touched_ and not be the catalog. The caller must treat the pointer as
// dead after this call.
void TElPDFFile::Release(TElPDFIndirect* indirect) {
  if (!indirect || indirect->Changed() || (indirect->fileOffset_ < 0 && !indirect->compressed_)) return;
  // A holder that is not the one registered under its number, such as one that has been replaced,
  // must not cause the registered one to be removed.
  if (root_.Find(indirect->ObjN(), -1) != indirect) return;
  for (const auto& t : touched_)
    if (t.ObjN == indirect->ObjN()) return;
  if (trailer_)
    if (auto* root = dynamic_cast<TElPDFRef*>(trailer_->GetItemByName("Root")))
      if (root->ObjN() == indirect->ObjN()) return;
  root_.Remove(indirect->ObjN());
}

TElPDFDictionary* TElPDFFile::Catalog() {
  return trailer_ ? PDFAsDictionary(trailer_->GetItemByName("Root")) : nullptr;
}

// Objects added since loading are only in root_, so both containers count. With 12 as the highest
// table entry and a new object 15 the result is 15. Free entries count too, because Put raises the
// highest number for them as well.
int32_t TElPDFFile::GetLastObjectNum() const {
  int32_t last = xrefs_.HighestObjN();
  if (!root_.Objects().empty()) last = std::max(last, root_.Objects().rbegin()->first);
  return last;
}

int32_t TElPDFFile::TrailerSize() const {
  // A hostile /Size says nothing beyond the highest object number a file may have.
  const int64_t size = trailer_ ? PDFIntOr(trailer_->GetItemByName("Size"), 0) : 0;
  // The upper limit is one more than the highest number, because /Size is the highest object
  // number plus one.
  return static_cast<int32_t>(std::clamp<int64_t>(size, 0, int64_t{kMaxObjectNumber} + 1));
}

bool TElPDFFile::Encrypted() const { return trailer_ && trailer_->GetItemByName("Encrypt") != nullptr; }

TPDFXRefKind TElPDFFile::XRefKind() const {
  if (xrefRebuilt_) return TPDFXRefKind::xkRebuilt;
  if (xrefStreamsUsed_) return TPDFXRefKind::xkStream;
  if (hybrid_) return TPDFXRefKind::xkHybrid;
  return TPDFXRefKind::xkTable;
}

// Keeps one entry per object number; a later call replaces the generation and the state of an
// earlier one. The Offset field is no file position here: 1 asks SaveAppend to write the object
// and 0 asks it to mark the object free.
void TElPDFFile::Touch(int32_t objN, int32_t genN, bool inUse) {
  for (auto& t : touched_) {
    if (t.ObjN == objN) {
      t.GenN = genN;
      t.Offset = inUse ? 1 : 0;
      return;
    }
  }
  touched_.push_back({objN, genN, inUse ? 1 : 0});
}

// --- loading -------------------------------------------------------------------------------------------------

void TElPDFFile::ReadHeader() {
  TElPDFLexer lexer(Source(), 0, std::min<int64_t>(Source().Size(), 4096));
  TPDFToken first = lexer.Next();
  // The token text lacks the percent sign, so the version starts after its first four characters.
  // Setting promptReassemble_ makes Load merge a scan of the file even if the cross-reference
  // chain reads well.
  if (first.type != TPDFTokenType::Comment || first.text.rfind("PDF-", 0) != 0) {
    promptReassemble_ = true;
    Note("no %PDF- header at the start");
    version_ = 0;
  } else {
    const std::string v = first.text.substr(4);
    int major = 0, minor = 0;
    char dot = 0;
    if (std::sscanf(v.c_str(), "%d%c%d", &major, &dot, &minor) == 3 && dot == '.' && major >= 0 && major < 10 &&
        minor >= 0 && minor < 100) {
      // A one-digit minor version is multiplied by ten: 1.7 becomes 170, 2.0 becomes 200, and 1.17
      // becomes 117. SaveReassemble reverses this when it writes the header.
      version_ = major * 100 + (minor < 10 ? minor * 10 : minor);
    } else {
      promptReassemble_ = true;
      version_ = 0;
    }
  }
  TPDFToken second = lexer.Next();
  // Counts as binary only with at least four bytes, where every byte other than a line end is 128
  // or higher.
  bool binary = second.type == TPDFTokenType::Comment && second.text.size() >= 4;
  if (binary)
    for (unsigned char c : second.text)
      if (c < 128 && c != '\r' && c != '\n') binary = false;
  // Without the binary comment the file is still whole: it is noted, not rewritten (a rewrite would cost the
  // earlier revisions and every byte of the user's document).
  if (!binary) Note("no binary comment after the header");
}

// lastPosition is the number of bytes to search, counted from the end of the file. The result is
// the absolute offset of the last marker line, or -1 if there is none.
int64_t TElPDFFile::SearchForEOFOffset(int64_t lastPosition) {
  const int64_t size = Source().Size();
  const int64_t start = std::max<int64_t>(0, size - lastPosition);
  const std::string tail = Source().ReadString(start, static_cast<size_t>(size - start));
  // Lines from the end backwards.
  size_t end = tail.size();
  while (end > 0) {
    size_t begin = end;
    while (begin > 0 && tail[begin - 1] != '\r' && tail[begin - 1] != '\n') --begin;
    std::string line = tail.substr(begin, end - begin);
    while (!line.empty() && PDFIsWhite(static_cast<uint8_t>(line.back()))) line.pop_back();
    // Cut-off markers are accepted too, so a file that lost its last few bytes can still be read
    // through its table.
    if (line == "%%EOF" || line == "%%EO" || line == "%%") return start + static_cast<int64_t>(begin);
    // Must come before the subtraction below, which would wrap around for an unsigned zero.
    if (begin == 0) break;
    // Steps over one line-end byte. For CR LF the next round sees an empty line between the two
    // bytes, which matches no marker and is passed.
    end = begin - 1;
  }
  return -1;
}

// Reads subsections from just behind the xref keyword and stops in front of the word trailer,
// which ReadSection consumes. Damage to an entry's layout throws and so ends the chain; a wrong
// line end or number only sets promptReassemble_.
void TElPDFFile::ReadTable(TElPDFParser& parser, int& subsections) {
  TElPDFLexer& lx = parser.Lexer();
  TElPDFSource& src = lx.Source();
  while (true) {
    lx.SkipWhite();
    const int64_t at = lx.Position();
    if (src.ReadString(at, 7) == "trailer") return;
    TPDFToken first = lx.Next();
    TPDFToken count = lx.Next();
    if (first.type != TPDFTokenType::Integer || count.type != TPDFTokenType::Integer || first.intValue < 0 ||
        count.intValue < 0 || first.intOverflow || count.intOverflow)
      XRefError(u"Bad cross-reference entry");
    ++subsections;
    lx.SkipWhite();
    for (int64_t i = 0; i < count.intValue; ++i) {
      const int64_t pos = lx.Position();
      const std::string e = src.ReadString(pos, 18);
      // An entry such as "0000001234 00000 n" has fixed columns: the offset in 0 to 9, the
      // generation in 11 to 15 and the kind in 17. Checking the digits first means the conversions
      // below cannot fail, and a short read at the end of the file is caught by the size.
      bool ok = e.size() == 18 && e[10] == ' ' && e[16] == ' ';
      for (int k = 0; ok && k < 10; ++k) ok = e[k] >= '0' && e[k] <= '9';
      for (int k = 11; ok && k < 16; ++k) ok = e[k] >= '0' && e[k] <= '9';
      if (!ok) XRefError(u"Bad cross-reference entry");
      lx.SetPosition(pos + 18);
      std::string eol;
      while (PDFIsWhite(lx.Peek()) && eol.size() < 3) eol.push_back(static_cast<char>(lx.Get()));
      // An entry is 20 bytes: its two-byte end is SP CR, SP LF or CR LF (ISO 32000-1, 7.5.4). Any other end is
      // read as well, but it makes the file's table damage (entries of another length put offsets in doubt).
      if (eol != "\r\n" && eol != " \n" && eol != " \r" && !promptReassemble_) {
        promptReassemble_ = true;
        Note("cross-reference entries are not 20 bytes long");
      }
      // Compares by subtraction, so that a huge first number cannot overflow when i is added. The
      // entry's bytes have been consumed by now, so skipping it leaves the lexer at the next
      // entry.
      if (first.intValue > kMaxObjectNumber || i > kMaxObjectNumber - first.intValue) {
        // A number no file may use: the entry is damage, and the objects it hid are found by the scan.
        if (!promptReassemble_) Note("cross-reference entry for an object number out of range");
        promptReassemble_ = true;
        continue;
      }
      const int64_t objN = first.intValue + i;
      const int64_t offset = std::stoll(e.substr(0, 10));
      const int32_t gen = std::stoi(e.substr(11, 5));
      if (e[17] == 'n')
        xrefs_.AddXRef(static_cast<int32_t>(objN), gen, offset);
      else if (e[17] == 'f')
        xrefs_.AddXRef(static_cast<int32_t>(objN), gen, 0);
    }
  }
}

// A negative streamObjN means the stream was named by a hybrid file's XRefStm. Only then may its
// rows replace entries, and only free ones. In the other case existing entries stay, since they
// come from newer sections.
void TElPDFFile::ReadXRefStream(TElPDFStream& stream, int32_t streamObjN) {
  TElPDFDictionary& d = *stream.Dict();
  TElPDFObject* filter = PDFResolve(d.GetItemByName("Filter"));
  if (filter && !PDFIsName(filter, "FlateDecode"))
    throw EElPDFError(u"Unsupported encoding filter", SB_PDF_ERROR_STREAM);
  const ByteArray& data = stream.DecompressedStream();
  TElPDFArray* w = PDFAsArray(d.GetItemByName("W"));
  if (!w || w->Count() != 3) XRefError(u"Invalid W entry in a cross-reference stream");
  int widths[3];
  for (int k = 0; k < 3; ++k) {
    TElPDFReal* n = PDFAsNumber(w->getItems(k));
    if (!n || !n->IsInt()) XRefError(u"Invalid W entry in a cross-reference stream");
    if (n->IntValue() < 0 || n->IntValue() > kMaxXRefFieldWidth)
      throw EElPDFParseError(u"Unsupported field size: " + Num(n->IntValue()), SB_PDF_ERROR_XREF);
    widths[k] = static_cast<int>(n->IntValue());
  }
  const size_t row = static_cast<size_t>(widths[0] + widths[1] + widths[2]);
  if (row == 0) XRefError(u"Invalid W entry in a cross-reference stream");
  // Each pair is a first number and a count: an Index of [0 1 7 3] covers objects 0, 7, 8 and 9.
  // Without Index the rows run from 0 up to Size.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (TElPDFArray* index = PDFAsArray(d.GetItemByName("Index"))) {
    if (index->Count() % 2 != 0) XRefError(u"Invalid index");
    for (size_t k = 0; k < index->Count(); k += 2) {
      const int64_t a = PDFIntOr(index->getItems(k), -1), b = PDFIntOr(index->getItems(k + 1), -1);
      if (a < 0 || b < 0) XRefError(u"Invalid index");
      ranges.emplace_back(a, b);
    }
  } else {
    const int64_t size = PDFIntOr(d.GetItemByName("Size"), -1);
    if (size < 0) XRefError(u"Invalid index");
    ranges.emplace_back(0, size);
  }
  size_t pos = 0;
  // Reads a big-endian number, so the bytes 01 0A give 266, and moves pos forward. It does not
  // check the data's end; the row check in the loop must come first. A field of width 0 takes no
  // bytes and yields its default.
  auto field = [&](int width, int64_t fallback) -> int64_t {
    if (width == 0) return fallback;
    uint64_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | data[pos++];
    // An eight-byte field can exceed the signed range; capping it keeps the result from turning
    // negative.
    return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
  };
  for (const auto& [start, count] : ranges) {
    for (int64_t i = 0; i < count; ++i) {
      // This check also bounds the loop: an exaggerated count fails as soon as the real data is
      // used up.
      if (pos + row > data.size()) XRefError(u"Invalid cross-reference stream data");
      const int64_t type = field(widths[0], 1), f2 = field(widths[1], 0), f3 = field(widths[2], 0);
      // Rows for numbers out of range are skipped only after their fields are read, which keeps
      // pos at the start of the next row.
      if (start > kMaxObjectNumber || i > kMaxObjectNumber - start) continue;
      const int64_t objN = start + i;
      const auto n = static_cast<int32_t>(objN);
      const std::optional<TElPDFXrefEntry> old = xrefs_.Find(n);
      // In a hybrid file the table's free entry gives way to the stream's.
      const bool overwrite = streamObjN < 0 && old && !old->InUse();
      // For a free row only the generation is kept. Row types other than 0, 1 and 2 add nothing,
      // and their numbers stay unknown unless another section lists them.
      if (type == 0) {
        xrefs_.AddXRef(n, static_cast<int32_t>(std::min<int64_t>(f3, 65535)), int64_t{0}, false, false);
      } else if (type == 1) {
        xrefs_.AddXRef(n, static_cast<int32_t>(std::min<int64_t>(f3, 65535)), f2, false, overwrite);
      } else if (type == 2) {
        if (f2 > kMaxObjectNumber) continue;
        xrefs_.AddXRefInStream(n, static_cast<int32_t>(f2), static_cast<int32_t>(std::min<int64_t>(f3, INT32_MAX)),
                               false, overwrite);
        containsObjectStreams_ = true;
      }
    }
  }
}

// Reads one section with its trailer and returns the position of the previous section, or -1
// without Prev. A number at the offset means a cross-reference stream, the word xref means a
// table, and anything else is an error.
int64_t TElPDFFile::ReadSection(int64_t offset, bool& isStream) {
  if (offset <= 0 || offset >= Source().Size()) XRefError(u"Invalid cross-reference offset");
  TElPDFParser parser(*this, Source(), offset);
  TPDFToken t = parser.PeekToken();
  std::unique_ptr<TElPDFDictionary> trailer;
  if (t.type == TPDFTokenType::Integer) {
    isStream = true;
    std::unique_ptr<TElPDFIndirect> ind = parser.ParseIndirect();
    auto* stream = dynamic_cast<TElPDFStream*>(ind->value_.get());
    if (!stream || !PDFIsName(stream->Dict()->GetItemByName("Type"), "XRef"))
      XRefError(u"Invalid cross-reference stream");
    ReadXRefStream(*stream, ind->ObjN());
    // The copy is needed because the stream and its dictionary are destroyed with ind at the end
    // of this block.
    trailer.reset(static_cast<TElPDFDictionary*>(stream->Dict()->CreateCopy().release()));
  } else if (t.type == TPDFTokenType::Keyword && t.text == "xref") {
    isStream = false;
    parser.Lexer().Next();
    int subsections = 0;
    ReadTable(parser, subsections);
    parser.Lexer().Next();  // "trailer"
    std::unique_ptr<TElPDFObject> dict = parser.ParseValue();
    if (!dict || dict->Kind() != TPDFObjectKind::Dictionary) throw EElPDFError(u"Bad document trailer");
    trailer.reset(static_cast<TElPDFDictionary*>(dict.release()));
    // Readers take several subsections in the oldest table as they come: noted, not damage.
    if (subsections > 1 && !trailer->GetItemByName("Prev"))
      Note("the oldest cross-reference table has several subsections");
    // Hybrid file: the table's trailer names a cross-reference stream with the compressed objects.
    if (TElPDFObject* xs = trailer->GetItemByName("XRefStm")) {
      const int64_t at = PDFIntOr(xs, -1);
      if (at > 0 && at < Source().Size()) {
        // The stream is read straight after its table and before Prev is followed, so its entries
        // take precedence over those of older sections.
        hybrid_ = true;
        TElPDFParser sp(*this, Source(), at);
        std::unique_ptr<TElPDFIndirect> ind = sp.ParseIndirect();
        if (auto* stream = dynamic_cast<TElPDFStream*>(ind->value_.get())) ReadXRefStream(*stream, -1);
      }
    }
  } else {
    XRefError(u"Invalid cross-reference offset");
  }
  int64_t prev = -1;
  if (TElPDFObject* p = trailer->GetItemByName("Prev")) {
    TElPDFReal* n = dynamic_cast<TElPDFReal*>(p);
    // The cast does not follow references, so a Prev given as an indirect reference is refused
    // here as well.
    if (!n || !n->IsInt()) XRefError(u"Invalid Prev entry");
    prev = n->IntValue();
  }
  // Sections arrive newest first, so the first trailer is the one that counts; older ones serve
  // only for their Prev.
  if (!trailer_) trailer_ = std::move(trailer);
  return prev;
}

// Returns false, with a note of the reason, if the chain cannot be followed to its end. The tables
// may then be partly filled, so the caller must clear them before it uses another way of loading.
bool TElPDFFile::ReadXRefChain() {
  const int64_t eof = SearchForEOFOffset(1024);
  if (eof < 0) {
    Note("no %%EOF in the last 1024 bytes");
    return false;
  }
  // The last non-empty line before "%%EOF" holds the offset.
  const int64_t from = std::max<int64_t>(0, eof - 1024);
  const std::string before = Source().ReadString(from, static_cast<size_t>(eof - from));
  size_t end = before.size();
  while (end > 0 && PDFIsWhite(static_cast<uint8_t>(before[end - 1]))) --end;
  size_t begin = end;
  while (begin > 0 && before[begin - 1] != '\r' && before[begin - 1] != '\n') --begin;
  std::string line = before.substr(begin, end - begin);
  const size_t space = line.find_last_of(' ');
  // Accepts the offset on the same line as the keyword: "startxref 1234" is reduced to "1234".
  if (line.find("startxref") != std::string::npos && space != std::string::npos) line = line.substr(space + 1);
  // Eighteen digits fit in 64 bits, so the conversion below cannot overflow.
  if (line.empty() || line.size() > 18 || line.find_first_not_of("0123456789") != std::string::npos) {
    Note("no startxref offset before %%EOF");
    return false;
  }
  lastXrefPos_ = std::stoll(line);
  std::set<int64_t> visited;
  int64_t offset = lastXrefPos_;
  bool first = true, firstIsStream = false;
  try {
    // The -1 of a section without Prev ends the loop. A Prev of 0 does not: it reaches
    // ReadSection, which refuses it.
    while (offset >= 0) {
      // A section seen before means that the Prev entries form a circle, which would otherwise be
      // followed until the section limit is reached.
      if (!visited.insert(offset).second) XRefError(u"Cycle previous cross-reference");
      if (visited.size() > static_cast<size_t>(kMaxXRefSections)) XRefError(u"Invalid cross-reference offset");
      bool isStream = false;
      const int64_t prev = ReadSection(offset, isStream);
      if (first) {
        firstIsStream = isStream;
        xrefStreamsUsed_ = isStream;
        first = false;
      } else if (isStream != firstIsStream) {
        throw EElPDFError(u"Unsupported document version", SB_PDF_ERROR_XREF);
      }
      offset = prev;
    }
  } catch (const EElPDFError& e) {
    Note("cross-reference chain: " + ToUtf8(e.Message()));
    return false;
  } catch (const EElStreamError& e) {
    Note("cross-reference chain: " + ToUtf8(e.Message()));
    return false;
  }
  if (xrefs_.Count() == 0) {
    Note("no cross-reference entries");
    return false;
  }
  return true;
}

// Called for each object the scan finds. A cross-reference stream with a Root supplies a trailer,
// the last one in the file staying; an object stream supplies entries for the objects inside it.
void TElPDFFile::RebuildFromObject(int64_t offset, int32_t objN, int32_t genN) {
  // Only objects whose beginning names an object stream or a cross-reference stream are parsed here.
  const std::string head = Source().ReadString(offset, 512);
  const bool objStm = head.find("/ObjStm") != std::string::npos;
  const bool xrefStm = head.find("/XRef") != std::string::npos;
  if (!objStm && !xrefStm) return;
  try {
    TElPDFParser parser(*this, Source(), offset);
    std::unique_ptr<TElPDFIndirect> ind = parser.ParseIndirect();
    auto* stream = dynamic_cast<TElPDFStream*>(ind->value_.get());
    if (!stream) return;
    TElPDFDictionary* d = stream->Dict();
    if (PDFIsName(d->GetItemByName("Type"), "XRef") && d->GetItemByName("Root")) {
      trailer_.reset(static_cast<TElPDFDictionary*>(d->CreateCopy().release()));
    } else if (PDFIsName(d->GetItemByName("Type"), "ObjStm")) {
      const int64_t n = PDFIntOr(d->GetItemByName("N"), -1), first = PDFIntOr(d->GetItemByName("First"), -1);
      if (n <= 0 || first < 0) return;
      const ByteArray& data = stream->DecompressedStream();
      // Only the bytes before /First are given to the lexer, so the number pairs cannot run on
      // into the objects themselves.
      TElPDFMemorySource header(std::string(data.begin(), data.begin() + std::min<size_t>(data.size(), first)));
      TElPDFLexer lx(header, 0);
      for (int64_t i = 0; i < n; ++i) {
        TPDFToken a = lx.Next(), b = lx.Next();
        if (a.type != TPDFTokenType::Integer || b.type != TPDFTokenType::Integer) break;
        // A bad number is skipped while i still advances, because i is the object's index in the
        // stream and the later ones must keep theirs.
        if (a.intValue <= 0 || a.intValue > kMaxObjectNumber) continue;
        if (!xrefs_.Find(static_cast<int32_t>(a.intValue)))
          xrefs_.AddXRefInStream(static_cast<int32_t>(a.intValue), objN, static_cast<int32_t>(i));
        containsObjectStreams_ = true;
      }
    }
  } catch (const EElEngineError&) {
    // A damaged stream found by the scan adds nothing.
  }
}

// Looks for the word obj and reads backwards from it for the two numbers. For "7 0 obj" the search
// hits position 4, and q moves back over blank, 0, blank and 7 to position 0, the offset to store.
// Without a trailers list only positions are collected, and no stream is opened.
void TElPDFFile::ScanObjects(TElPDFXRefs& into, std::vector<int64_t>* trailers) {
  TElPDFSource& src = Source();
  const int64_t size = src.Size();
  constexpr int64_t kChunk = 1 << 20, kOverlap = 64;
  // Only the last few trailers are kept: the newest one with a /Root is wanted.
  constexpr size_t kTrailersKept = 16;
  int lastPercent = -1;
  for (int64_t at = 0; at < size; at += kChunk) {
    const int percent = static_cast<int>(at * 100 / std::max<int64_t>(size, 1));
    if (percent != lastPercent) Progress(lastPercent = percent);
    // The extra 64 bytes let a keyword that starts near the end of a chunk be read whole. A hit
    // belongs to the chunk it starts in, because p must stay below limit, so the overlap does not
    // count it twice.
    const std::string w = src.ReadString(at, static_cast<size_t>(std::min(kChunk + kOverlap, size - at)));
    const size_t limit = static_cast<size_t>(std::min<int64_t>(kChunk, static_cast<int64_t>(w.size())));
    for (size_t p = w.find("obj"); p != std::string::npos && p < limit; p = w.find("obj", p + 3)) {
      // Rejects longer words such as "objects". The obj inside endobj fails at the next step, as
      // no whitespace stands in front of it.
      if (p + 3 < w.size() && PDFIsRegular(static_cast<uint8_t>(w[p + 3]))) continue;
      // Back over whitespace, a generation, whitespace, an object number.
      size_t q = p;
      auto backWhite = [&] {
        size_t n = 0;
        while (q > 0 && PDFIsWhite(static_cast<uint8_t>(w[q - 1]))) --q, ++n;
        return n;
      };
      auto backDigits = [&] {
        // At most ten digits are taken, so the conversions below stay within 64 bits. A longer
        // number still has a digit in front of it and is rejected by the check on the preceding
        // character.
        size_t n = 0;
        while (q > 0 && w[q - 1] >= '0' && w[q - 1] <= '9' && n < 10) --q, ++n;
        return n;
      };
      if (!backWhite()) continue;
      const size_t genEnd = q;
      if (!backDigits()) continue;
      const size_t genStart = q;
      if (!backWhite()) continue;
      const size_t numEnd = q;
      if (!backDigits()) continue;
      if (q > 0 && PDFIsRegular(static_cast<uint8_t>(w[q - 1]))) continue;
      const int64_t objN = std::stoll(w.substr(q, numEnd - q));
      const int64_t genN = std::stoll(w.substr(genStart, genEnd - genStart));
      if (objN <= 0 || objN > kMaxObjectNumber || genN > 65535) continue;
      // Later definitions replace earlier ones; an object stream registers what it holds where nothing else did.
      const int64_t offset = at + static_cast<int64_t>(q);
      into.AddXRef(static_cast<int32_t>(objN), static_cast<int32_t>(genN), offset, false, true);
      if (trailers) RebuildFromObject(offset, static_cast<int32_t>(objN), static_cast<int32_t>(genN));
    }
    if (!trailers) continue;
    for (size_t p = w.find("trailer"); p != std::string::npos && p < limit; p = w.find("trailer", p + 7)) {
      trailers->push_back(at + static_cast<int64_t>(p));
      if (trailers->size() > kTrailersKept) trailers->erase(trailers->begin());
    }
  }
}

// Builds entries and trailer from the bytes of the file alone, discarding what was read before. If
// no catalog is found trailer_ stays null, which Load and LoadByScanning turn into an error.
void TElPDFFile::Rebuild() {
  xrefs_.Clear();
  root_.Clear();
  trailer_.reset();
  objStmCache_.clear();
  TElPDFSource& src = Source();
  std::vector<int64_t> trailers;
  ScanObjects(xrefs_, &trailers);
  // The positions are in file order, so the last trailer with a Root stays. It also replaces one
  // that the scan took from a cross-reference stream. Adding 7 skips the keyword itself.
  for (int64_t at : trailers) {
    try {
      TElPDFParser parser(*this, src, at + 7);
      std::unique_ptr<TElPDFObject> dict = parser.ParseValue();
      if (dict && dict->Kind() == TPDFObjectKind::Dictionary &&
          static_cast<TElPDFDictionary*>(dict.get())->GetItemByName("Root"))
        trailer_.reset(static_cast<TElPDFDictionary*>(dict.release()));
    } catch (const EElEngineError&) {
    }
  }
  if (!trailer_ || !dynamic_cast<TElPDFRef*>(trailer_->GetItemByName("Root"))) {
    // No usable trailer: the last object that reads as a catalog becomes the root.
    trailer_.reset();
    xrefs_.ForEach(
        [&](int32_t n, const TElPDFXrefEntry&) {
          // Returning false ends the walk at the first match. An object that cannot be parsed is
          // passed over, and one that is no catalog is unloaded so that the search does not keep
          // the whole file in memory.
          try {
            TElPDFIndirect* ind = FindObj(n);
            TElPDFDictionary* d = ind ? PDFAsDictionary(ind->Object()) : nullptr;
            if (d && PDFIsName(d->GetItemByName("Type"), "Catalog")) {
              trailer_ = New<TElPDFDictionary>();
              trailer_->Add("Root", New<TElPDFRef>(ind->ObjN(), ind->GenN()));
              return false;
            }
            if (ind) ind->Unload();
          } catch (const EElEngineError&) {
          }
          return true;
        },
        true);
    // Drops the holders made while searching. The new trailer is not affected, since its Root
    // holds only the two numbers.
    root_.Clear();
  }
  if (trailer_) {
    // Both keys point to old sections whose entries have been replaced by the scan.
    trailer_->RemoveItemByName("Prev");
    trailer_->RemoveItemByName("XRefStm");
    trailer_->AddInt("Size", GetLastObjectNum() + 1);
  }
  xrefRebuilt_ = true;
  promptReassemble_ = true;
  // LoadByScanning reads the chain first, which may have set these two flags for data that is now
  // gone.
  xrefStreamsUsed_ = false;
  hybrid_ = false;
}

// Checks that the bytes at offset read as this object's number, a generation and obj. The
// generation is not compared, and the lexer sees no more than 64 bytes.
bool TElPDFFile::HoldsObject(int64_t offset, int32_t objN) {
  if (offset <= 0 || offset >= Source().Size()) return false;
  TElPDFLexer lx(Source(), offset, std::min<int64_t>(Source().Size(), offset + 64));
  const TPDFToken n = lx.Next(), g = lx.Next(), kw = lx.Next();
  return n.type == TPDFTokenType::Integer && !n.intOverflow && n.intValue == objN &&
         g.type == TPDFTokenType::Integer && kw.type == TPDFTokenType::Keyword && kw.text == "obj";
}

void TElPDFFile::MergeScan() {
  // A damaged file whose table could still be read is rewritten from the table and the scan together: every
  // object the scan finds is kept, and an entry that points where its object is not gives way to the place
  // where the scan found it. Free entries stay free: the file itself deleted those objects.
  TElPDFXRefs found;
  ScanObjects(found, nullptr);
  size_t added = 0, moved = 0;
  found.ForEach([&](int32_t n, const TElPDFXrefEntry& e) {
    const std::optional<TElPDFXrefEntry> old = xrefs_.Find(n);
    if (!old) {
      xrefs_.AddXRef(n, e.GenN, e.Offset);
      ++added;
    } else if (old->FEntryType == TPDFXrefEntryType::etGeneric && old->InUse() && !HoldsObject(old->Offset, n)) {
      xrefs_.AddXRef(n, e.GenN, e.Offset, false, true);
      // A holder created while the sections were read would still carry the wrong offset; FindObj
      // makes a new one from the corrected entry.
      root_.Remove(n);
      ++moved;
    }
    return true;
  });
  if (added || moved)
    Note("the scan of the file added " + std::to_string(added) + " and moved " + std::to_string(moved) +
         " cross-reference entries");
}

// The order matters: both ReadHeader and ReadXRefChain can set promptReassemble_, which is tested
// only after them. A file that can be read in no way ends in an exception, not in an empty
// document.
void TElPDFFile::Load() {
  if (!stream_) throw EElPDFError(u"Internal error", SB_PDF_ERROR_INTERNAL);
  Clear();
  Progress(0);
  ReadHeader();
  if (!ReadXRefChain()) {
    // A chain that broke off may have left entries and a trailer from its first sections.
    xrefs_.Clear();
    trailer_.reset();
    Rebuild();
  } else if (promptReassemble_) {
    MergeScan();
  }
  // Root has to be an indirect reference; a catalog written directly into the trailer is not
  // accepted.
  if (!trailer_ || !dynamic_cast<TElPDFRef*>(trailer_->GetItemByName("Root")))
    throw EElPDFError(u"Bad document trailer", SB_PDF_ERROR_STRUCTURE);
  Progress(100);
}

// Scans even if the chain reads well, so the chain's result is ignored. Rebuild discards its
// entries and trailer; the position of the newest section and the notes remain.
void TElPDFFile::LoadByScanning() {
  if (!stream_) throw EElPDFError(u"Internal error", SB_PDF_ERROR_INTERNAL);
  Clear();
  Progress(0);
  ReadHeader();
  ReadXRefChain();  // the newest trailer and the offsets still say something even when objects are misplaced
  const int64_t lastXref = lastXrefPos_;
  Rebuild();
  lastXrefPos_ = lastXref;
  if (!trailer_ || !dynamic_cast<TElPDFRef*>(trailer_->GetItemByName("Root")))
    throw EElPDFError(u"Bad document trailer", SB_PDF_ERROR_STRUCTURE);
  Progress(100);
}

// --- objects in object streams -------------------------------------------------------------------------------

TElPDFFile::ObjStmCache& TElPDFFile::ObjectStream(int32_t streamObjN) {
  for (size_t i = 0; i < objStmCache_.size(); ++i) {
    if (objStmCache_[i]->objN == streamObjN) {
      // Moves the hit to the front and keeps the order of the others: with A, B, C and C wanted
      // the result is C, A, B.
      std::rotate(objStmCache_.begin(), objStmCache_.begin() + static_cast<std::ptrdiff_t>(i),
                  objStmCache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return *objStmCache_.front();
    }
  }
  const std::optional<TElPDFXrefEntry> e = xrefs_.Find(streamObjN);
  // The container must be an ordinary object. Allowing one inside another object stream could make
  // this method and LoadCompressed call each other without end.
  if (!e || e->FEntryType != TPDFXrefEntryType::etGeneric || !e->InUse())
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  TElPDFIndirect* ind = FindObj(streamObjN);
  TElPDFStream* stream = ind ? dynamic_cast<TElPDFStream*>(ind->Object()) : nullptr;
  if (!stream || !PDFIsName(stream->Dict()->GetItemByName("Type"), "ObjStm"))
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  TElPDFReal* n = PDFAsNumber(stream->Dict()->GetItemByName("N"));
  TElPDFReal* first = PDFAsNumber(stream->Dict()->GetItemByName("First"));
  if (!n || !n->IsInt() || !first || !first->IsInt() || n->IntValue() < 0 || first->IntValue() < 0)
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  // The encoded size is checked before decoding, and the decoded size again below, as a small
  // stream can expand to a very large one.
  if (stream->StreamSize() > kMaxObjectStreamSize)
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  auto cache = std::make_unique<ObjStmCache>();
  cache->objN = streamObjN;
  cache->first = first->IntValue();
  const ByteArray& data = stream->DecompressedStream();
  if (static_cast<int64_t>(data.size()) > kMaxObjectStreamSize)
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  cache->data = std::make_unique<TElPDFMemorySource>(std::string(data.begin(), data.end()));
  // The header: N pairs of integers before /First. N itself only bounds the loop; the pairs come from the data.
  TElPDFLexer lx(*cache->data, 0, std::min<int64_t>(cache->first, cache->data->Size()));
  for (int64_t i = 0; i < n->IntValue(); ++i) {
    TPDFToken a = lx.Next(), b = lx.Next();
    if (a.type != TPDFTokenType::Integer || b.type != TPDFTokenType::Integer || a.intValue < 0 || b.intValue < 0 ||
        a.intOverflow || b.intOverflow)
      break;
    // Offsets past the data are no offsets: /First plus one of them must stay within the decoded stream.
    if (b.intValue > cache->data->Size() - cache->first) break;
    cache->index.emplace_back(static_cast<int32_t>(std::min<int64_t>(a.intValue, INT32_MAX)), b.intValue);
  }
  // Must follow the last use of n, first and data, which belong to the stream object. The cache
  // has its own copy of the bytes.
  ind->Unload();  // the stream's data is decoded; its object need not stay parsed
  objStmCache_.insert(objStmCache_.begin(), std::move(cache));
  // A few object streams stay decoded, together not much more than one of the largest allowed.
  int64_t held = 0;
  // Walks from the newest entry and cuts the list at the first one over a limit. With 40 MB in
  // front and 30 MB behind it, the second goes. The front entry is not dropped whatever its size,
  // because it is the one returned.
  for (size_t i = 0; i < objStmCache_.size(); ++i) {
    held += objStmCache_[i]->data->Size();
    if (i > 0 && (i >= kObjStmCacheSize || held > kMaxObjectStreamSize)) {
      objStmCache_.resize(i);
      break;
    }
  }
  return *objStmCache_.front();
}

// Parses one object out of its decoded object stream. The returned value is not yet attached to
// the holder.
std::unique_ptr<TElPDFObject> TElPDFFile::LoadCompressed(TElPDFIndirect& indirect) {
  ObjStmCache& cache = ObjectStream(indirect.StreamObjNumber());
  const int32_t index = indirect.StreamObjIndex();
  // The stream's own header must list this object number at the index the table gave; otherwise
  // another object's value would be returned.
  if (index < 0 || static_cast<size_t>(index) >= cache.index.size() || cache.index[index].first != indirect.ObjN())
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  const int64_t at = cache.first + cache.index[index].second;
  const int64_t end = static_cast<size_t>(index) + 1 < cache.index.size()
                          ? cache.first + cache.index[index + 1].second
                          : cache.data->Size();
  // Offsets need not ascend. If this object starts at 120 and the next at 100, the end is raised
  // to 120, the range is empty and the value becomes null.
  TElPDFParser parser(*this, *cache.data, at, std::max(at, std::min(end, cache.data->Size())));
  std::unique_ptr<TElPDFObject> value = parser.ParseBareValue();
  if (!value) value = std::make_unique<TElPDFNull>(this);
  if (value->Kind() == TPDFObjectKind::Stream)
    throw EElPDFParseError(u"Invalid object stream", SB_PDF_ERROR_STRUCTURE);
  Detach(*value);
  value->SetAfter(newLine_);
  value->SetOffset(0);
  return value;
}

// Has two ways to deliver. A compressed object's value is returned for the caller to attach; an
// ordinary object is moved into the holder here and null is returned, so null does not mean
// failure.
std::unique_ptr<TElPDFObject> TElPDFFile::LoadObject(TElPDFIndirect& indirect) {
  if (loadLog_) loadLog_->push_back(&indirect);
  if (indirect.Compressed()) {
    std::unique_ptr<TElPDFObject> value = LoadCompressed(indirect);
    indirect.before_ = newLine_;
    return value;
  }
  TElPDFParser parser(*this, Source(), indirect.FileOffset());
  std::unique_ptr<TElPDFIndirect> parsed;
  try {
    // A rebuilt table accepts any generation in the file, in line with Knows. The object number
    // must match in both cases.
    parsed = parser.ParseIndirect(indirect.ObjN(), xrefRebuilt_ ? -1 : indirect.GenN());
  } catch (const EElPDFParseError& e) {
    // Recognises this one error by its text, so the wording in the parser and here must stay the
    // same. A second parser then reads the two tokens really found there for the message.
    if (e.Message() != u"Indirect object expected") throw;
    TElPDFParser probe(*this, Source(), indirect.FileOffset());
    TPDFToken a = probe.Lexer().Next(), b = probe.Lexer().Next();
    throw EElPDFParseError(u"Indirect object expected (Possible error in Xref table: indirect expected " +
                               Num(indirect.ObjN()) + u":" + Num(indirect.GenN()) + u", got " +
                               FromAscii(a.text.substr(0, 12)) + u":" + FromAscii(b.text.substr(0, 12)) + u")",
                           SB_PDF_ERROR_XREF);
  }
  indirect.before_ = parsed->before_;
  indirect.SetSource(parsed->Source(), parsed->OrigOffset(), parsed->SourceSize());
  indirect.changed_ = parsed->changed_;
  indirect.value_ = std::move(parsed->value_);
  // The value still names the temporary object as its parent, and that object is destroyed when
  // this method returns.
  indirect.value_->SetParent(&indirect);
  return nullptr;
}

// --- saving --------------------------------------------------------------------------------------------------

int64_t TElPDFFile::WriteXRefTable(TElPDFOutput& out, std::vector<WrittenEntry> entries, bool finish,
                                   bool reassembled) {
  const int64_t start = out.Position();
  out.Write("xref\r\n");
  std::sort(entries.begin(), entries.end(), [](const WrittenEntry& a, const WrittenEntry& b) { return a.objN < b.objN; });
  auto entryText = [](const WrittenEntry& e) {
    // Ten digits, a space, five digits, a space, one letter and CR LF make the 20 bytes that an
    // entry must have.
    return e.offset > 0 ? Pad(e.offset, 10) + " " + Pad(e.genN, 5) + " n\r\n" : "0000000000 " + Pad(e.genN, 5) + " f\r\n";
  };
  // Here one subsection runs from 0 to the highest number, and numbers without an entry are
  // written as free.
  if (reassembled) {
    const int32_t last = entries.empty() ? 0 : entries.back().objN;
    out.Write("0 " + IntText(last + 1) + "\r\n");
    out.Write("0000000000 65535 f\r\n");
    size_t k = 0;
    for (int32_t n = 1; n <= last; ++n) {
      if (k < entries.size() && entries[k].objN == n)
        out.Write(entryText(entries[k++]));
      else
        out.Write("0000000000 65535 f\r\n");
    }
  } else {
    size_t i = 0;
    // Each run of consecutive numbers becomes a subsection: 4, 5 and 9 give "4 2" and "9 1". A run
    // that starts at 1 is extended to include object 0, so 1 to 3 give "0 4" with the free entry
    // first.
    while (i < entries.size()) {
      size_t j = i + 1;
      while (j < entries.size() && entries[j].objN == entries[j - 1].objN + 1) ++j;
      int32_t first = entries[i].objN;
      int64_t count = static_cast<int64_t>(j - i);
      const bool fromOne = first == 1;
      if (fromOne) {
        first = 0;
        ++count;
      }
      out.Write(IntText(first) + " " + IntText(count) + "\r\n");
      if (fromOne) out.Write("0000000000 65535 f\r\n");
      for (size_t k = i; k < j; ++k) out.Write(entryText(entries[k]));
      i = j;
    }
    // A table without entries still needs a subsection line; the last table of a hybrid update is
    // written this way.
    if (entries.empty()) out.Write("0 0\r\n");
  }
  out.Write("trailer\r\n");
  trailer_->Write(out, true);
  out.Write("\r\n");
  if (finish) out.Write("startxref\r\n" + IntText(start) + "\r\n%%EOF\r\n");
  return start;
}

int64_t TElPDFFile::WriteXRefStream(TElPDFOutput& out, std::vector<WrittenEntry> entries, bool finish,
                                    int32_t& streamObjN) {
  // Takes a number above both the known objects and what the trailer claims: with 20 as the
  // highest object and a Size of 25 the stream becomes object 25.
  streamObjN = std::max<int32_t>(GetLastObjectNum(), TrailerSize() - 1) + 1;
  const int64_t start = out.Position();
  // The stream lists itself as well, so its position must be taken before any of it is written.
  entries.push_back({streamObjN, 0, start});
  std::sort(entries.begin(), entries.end(), [](const WrittenEntry& a, const WrittenEntry& b) { return a.objN < b.objN; });
  // Offsets past 4 GB need a wider field than the usual four bytes.
  int offsetWidth = 4;
  for (const auto& e : entries)
    if (e.offset > 0xFFFFFFFFll) offsetWidth = 8;
  ByteArray rows;
  for (const auto& e : entries) {
    // A row is the type, the offset with its highest byte first and one more byte. Offset 0x1234
    // at width 4 gives 01 00 00 12 34 00. For free entries the last byte is the generation, capped
    // at 255.
    rows.push_back(e.offset > 0 ? 1 : 0);
    for (int k = offsetWidth - 1; k >= 0; --k) rows.push_back(static_cast<uint8_t>(e.offset >> (8 * k)));
    rows.push_back(static_cast<uint8_t>(e.offset > 0 ? 0 : std::min<int32_t>(e.genN, 255)));
  }
  auto stream = New<TElPDFStream>();
  TElPDFDictionary& d = *stream->Dict();
  for (size_t i = 0; i < trailer_->Count(); ++i) {
    const TPDFBytes& name = trailer_->NameAt(i);
    // These keys describe a section's own layout and encoding and would be wrong for the new
    // stream. The others, such as Root and Prev, are copied, because trailer_ keeps its own values
    // for later use.
    if (name == "Size" || name == "Index" || name == "W" || name == "Length" || name == "DecodeParms" ||
        name == "Filter" || name == "Type" || name == "XRefStm")
      continue;
    auto copy = trailer_->ValueAt(i)->CreateCopy();
    if (copy->After().empty() && copy->Kind() != TPDFObjectKind::Dictionary && copy->Kind() != TPDFObjectKind::Array)
      copy->SetAfter(newLine_);
    d.Add(name, std::move(copy));
  }
  auto numbers = [&](std::initializer_list<int64_t> init, const std::vector<int64_t>& more) {
    auto a = New<TElPDFArray>();
    a->SetBefore("");
    a->SetBetween(" ");
    for (int64_t v : init) {
      auto n = New<TElPDFReal>();
      n->SetIntValue(v);
      n->SetAfter("");
      a->Add(std::move(n));
    }
    for (int64_t v : more) {
      auto n = New<TElPDFReal>();
      n->SetIntValue(v);
      n->SetAfter("");
      a->Add(std::move(n));
    }
    a->SetAfter(newLine_);
    return a;
  };
  // Every object gets a pair of its own, even in a run: 4, 5 and 9 give [4 1 5 1 9 1].
  std::vector<int64_t> index;
  for (const auto& e : entries) {
    index.push_back(e.objN);
    index.push_back(1);
  }
  d.Add("Index", numbers({}, index));
  d.Add("W", numbers({1, offsetWidth, 1}, {}));
  d.AddName("Type", "XRef", false);
  d.AddInt("Size", streamObjN + 1, false);
  stream->SetStream(std::move(rows));
  // This holder is local and is not entered in root_ or xrefs_. The caller has to raise the
  // trailer's Size past its number, or the next save would pick the same number again.
  TElPDFIndirect ind(this, streamObjN, 0);
  ind.SetBefore(newLine_);
  ind.SetObject(std::move(stream));
  ind.Object()->SetAfter(newLine_);
  ind.Write(out, true);
  out.Write(newLine_);
  if (finish) out.Write("startxref" + newLine_ + IntText(start) + newLine_ + "%%EOF" + newLine_ + "\r\n");
  return start;
}

// Adds a revision behind the existing bytes, which stay as they are. Only objects registered
// through Touch are written; a change made without it is not saved.
void TElPDFFile::SaveAppend() {
  Progress(0);
  stream_->Seek(0, TSeekOrigin::End);
  TElPDFOutput out(*stream_, source_.get());
  const int last = out.LastByte();
  // Keeps the new data from continuing the last line of the old file, which is normally its %%EOF
  // marker.
  if (last != '\r' && last != '\n') out.Write("\r");
  out.Write(newLine_);
  std::vector<WrittenEntry> written;
  for (const TElPDFTouchedEntry& t : touched_) {
    TElPDFIndirect* ind = FindObj(t.ObjN, t.GenN);
    if (!ind) throw EElPDFError(u"Invalid object or generation number", SB_PDF_ERROR_STRUCTURE);
    if (t.Offset == 0) {
      // Freeing raises the generation for a later reuse of the number, from 0 to 1 for example,
      // and stops at 65535.
      written.push_back({t.ObjN, std::min(t.GenN + 1, 65535), 0});
      continue;
    }
    const int64_t at = out.Position();
    ind->Write(out, true);
    if (ind->After().empty()) out.Write(newLine_);
    written.push_back({t.ObjN, t.GenN, at});
  }
  auto prev = New<TElPDFReal>();
  prev->SetIntValue(lastXrefPos_);
  trailer_->SetItemByName("Prev", std::move(prev));
  // Size is only ever raised here, so numbers that the old trailer had reserved stay reserved.
  const int32_t size = std::max<int32_t>(GetLastObjectNum() + 1, TrailerSize());
  if (PDFIntOr(trailer_->GetItemByName("Size"), -1) < size) trailer_->AddInt("Size", size);
  int64_t newXref = 0;
  if (xrefStreamsUsed_) {
    int32_t streamObjN = 0;
    newXref = WriteXRefStream(out, written, true, streamObjN);
    trailer_->AddInt("Size", streamObjN + 1);
  } else if (hybrid_ || PDFAsNumber(trailer_->GetItemByName("XRefStm"))) {
    // The old value names an earlier stream. It must be gone before the first table is written,
    // since that table's trailer would repeat it.
    trailer_->RemoveItemByName("XRefStm");
    int32_t streamObjN = 0;
    const int64_t x = WriteXRefStream(out, written, false, streamObjN);
    trailer_->AddInt("Size", streamObjN + 1);
    std::vector<WrittenEntry> withStream = written;
    // Readers that know only tables see the stream's number as free.
    withStream.push_back({streamObjN, 65535, 0});
    const int64_t t = WriteXRefTable(out, withStream, false, false);
    trailer_->AddInt("XRefStm", x);
    auto prevT = New<TElPDFReal>();
    prevT->SetIntValue(t);
    trailer_->SetItemByName("Prev", std::move(prevT));
    newXref = WriteXRefTable(out, {}, true, false);
  } else {
    newXref = WriteXRefTable(out, written, true, false);
  }
  out.Flush();
  // The next append in the same session uses this as its Prev.
  lastXrefPos_ = newXref;
  touched_.clear();
  source_->Invalidate();
  Progress(100);
}

// Writes every readable object into a new file with one table. All positions recorded are relative
// to base, where the new file starts: with base 5000 an object written at 5120 is listed at 120.
void TElPDFFile::SaveReassemble() {
  Progress(0);
  // The new file is written after the end of the old one, then moved to the start and the stream cut: the
  // objects are copied from the old bytes while they are still there, and no second copy of the file is made.
  const int64_t oldEnd = stream_->Seek(0, TSeekOrigin::End);
  std::vector<WrittenEntry> written;
  {
    TElPDFOutput out(*stream_, source_.get());
    const int64_t base = out.Position();
    int major = version_ / 100, minor = version_ % 100;
    // Reverses the scaling of ReadHeader: 170 leaves 70 and so 7, while 117 leaves 17 as it is.
    if (minor % 10 == 0) minor /= 10;
    if (version_ == 0) {
      major = 1;
      minor = xrefStreamsUsed_ ? 5 : 4;
    }
    out.Write("%PDF-" + IntText(major) + "." + IntText(minor) + newLine_);
    out.Write("%\xE2\xE3\xCF\xD3" + newLine_);
    // Every object the cross-reference data knows, in number order; objects from object streams are written as
    // ordinary objects, so the object streams and old cross-reference streams themselves are left out.
    std::vector<int32_t> numbers;
    xrefs_.ForEach([&](int32_t n, const TElPDFXrefEntry& e) {
      if (e.InUse()) numbers.push_back(n);
      return true;
    });
    // Objects created since loading have no table entry and would otherwise be lost.
    for (const auto& [n, ind] : root_.Objects())
      if (!xrefs_.Find(n)) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // A rewritten file carries no signature, so nothing outside it refers to its object numbers: sparse ones
    // (a damaged file may use one object numbered in the millions) are given densely, so that the table and
    // the memory of whoever reads the file follow the objects, not the highest number. A reference to a number
    // that holds no object goes to one number kept free.
    const int32_t highest = numbers.empty() ? 0 : numbers.back();
    // With 10 objects the limit is 2 * 10 + 64 = 84: a highest number of 84 is kept, and 85 leads
    // to renumbering.
    const bool renumber = static_cast<int64_t>(highest) > 2 * static_cast<int64_t>(numbers.size()) + kDenseSlack;
    const int32_t freeNumber = static_cast<int32_t>(numbers.size()) + 1;
    // The new number is the position in the sorted list plus one. For 3, 700 and 9000 the object
    // 700 becomes 2, and a reference to the absent object 5 becomes 4, the free number.
    auto newNumber = [&](int32_t old) -> int32_t {
      const auto it = std::lower_bound(numbers.begin(), numbers.end(), old);
      return it != numbers.end() && *it == old ? static_cast<int32_t>(it - numbers.begin()) + 1 : freeNumber;
    };
    std::function<void(TElPDFObject&, int)> renumberRefs = [&](TElPDFObject& o, int depth) {
      if (depth > kMaxNestingDepth) return;
      if (o.Kind() == TPDFObjectKind::Ref) {
        auto& r = static_cast<TElPDFRef&>(o);
        const int32_t m = newNumber(r.ObjN());
        r.SetNumbers(m, m == freeNumber ? 0 : r.GenN());
      } else if (auto* a = dynamic_cast<TElPDFArray*>(&o)) {
        for (size_t i = 0; i < a->Count(); ++i) renumberRefs(*a->getItems(i), depth + 1);
      } else if (auto* d = dynamic_cast<TElPDFDictionary*>(&o)) {
        for (size_t i = 0; i < d->Count(); ++i) renumberRefs(*d->ValueAt(i), depth + 1);
      } else if (auto* st = dynamic_cast<TElPDFStream*>(&o)) {
        // A stream's data is not searched; references are looked for in its dictionary alone.
        renumberRefs(*st->Dict(), depth + 1);
      }
    };
    if (renumber) Note("objects renumbered densely in the rewrite");
    size_t done = 0;
    for (int32_t n : numbers) {
      if (++done % 1000 == 0) Progress(static_cast<int>(done * 99 / numbers.size()));
      TElPDFIndirect* ind = FindObj(n);
      if (!ind) continue;
      TElPDFObject* value = nullptr;
      try {
        value = ind->Object();
      } catch (const EElPDFError& e) {
        Note("object " + std::to_string(n) + " left out: " + ToUtf8(e.Message()));
        continue;
      }
      if (auto* s = dynamic_cast<TElPDFStream*>(value)) {
        TElPDFObject* type = s->Dict()->GetItemByName("Type");
        if (PDFIsName(type, "ObjStm") || PDFIsName(type, "XRef")) continue;
      }
      const int64_t at = out.Position();
      if (renumber) {
        // The old bytes of this object are read no more once it is written: the file is parsed anew after.
        renumberRefs(*value, 0);
        ind->objN_ = newNumber(n);
        // Marks the object as changed so that it is written from its values with the new numbers
        // and not copied from the old bytes.
        ind->changed_ = true;
      }
      ind->Write(out, true);
      if (ind->After().empty()) out.Write(newLine_);
      written.push_back({ind->ObjN(), ind->GenN(), at - base});
      if (renumber) {
        // root_ still files the holder under its old number. The value is dropped because its
        // references have been renumbered, and a second pass over them would give wrong numbers.
        ind->objN_ = n;
        ind->value_.reset();
      } else {
        ind->Unload();
      }
    }
    // These keys belong to the old sections. The rest of the trailer is kept, and its references
    // are renumbered like those of the objects.
    for (const char* key : {"Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms"})
      trailer_->RemoveItemByName(key);
    if (renumber) renumberRefs(*trailer_, 0);
    int32_t sizeAfter = written.empty() ? 0 : std::max_element(written.begin(), written.end(), [](auto& a, auto& b) { return a.objN < b.objN; })->objN;
    if (renumber) sizeAfter = std::max(sizeAfter, freeNumber);  // the number dangling references go to stays unused
    trailer_->AddInt("Size", sizeAfter + 1);
    // The table's offsets are those of the moved file.
    const int64_t xrefAt = out.Position() - base;
    out.Write("xref\r\n");
    std::sort(written.begin(), written.end(), [](const WrittenEntry& a, const WrittenEntry& b) { return a.objN < b.objN; });
    const int32_t last = std::max<int32_t>(written.empty() ? 0 : written.back().objN, sizeAfter);
    out.Write("0 " + IntText(last + 1) + "\r\n0000000000 65535 f\r\n");
    // Both sequences ascend, so k moves forward only on a match. Numbers without a written object,
    // including the one for dangling references, get a free entry.
    size_t k = 0;
    for (int32_t n = 1; n <= last; ++n) {
      if (k < written.size() && written[k].objN == n) {
        out.Write(Pad(written[k].offset, 10) + " " + Pad(written[k].genN, 5) + " n\r\n");
        ++k;
      } else {
        out.Write("0000000000 65535 f\r\n");
      }
    }
    out.Write("trailer\r\n");
    trailer_->Write(out, true);
    out.Write("\r\nstartxref\r\n" + IntText(xrefAt) + "\r\n%%EOF\r\n");
    // The buffered bytes must be in the stream before its new end is measured below.
    out.Flush();
  }
  const int64_t newEnd = stream_->Seek(0, TSeekOrigin::End);
  // Move [oldEnd, newEnd) to the start; front to back is safe as the target lies before the source.
  std::vector<uint8_t> chunk(1 << 16);
  for (int64_t done = 0; done < newEnd - oldEnd;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), newEnd - oldEnd - done));
    stream_->SetPosition(oldEnd + done);
    stream_->ReadBuffer(chunk.data(), want);
    stream_->SetPosition(done);
    stream_->Write(chunk.data(), want);
    done += static_cast<int64_t>(want);
  }
  // Cuts off what is left behind the moved file.
  stream_->SetSize(newEnd - oldEnd);
  // The entries and holders still carry positions in the old file, so the file has to be loaded
  // again before more objects are read.
  source_->Invalidate();
  Progress(100);
}

// SaveAppend clears touched_ itself. A rewrite ignores that list, as it writes all objects, so it
// is cleared here. If saving throws before that point, the pending changes stay registered.
void TElPDFFile::Save() {
  if (!stream_ || !trailer_) throw EElPDFError(u"Internal error", SB_PDF_ERROR_INTERNAL);
  if (assembleType_ == TPDFAssembleType::atReassemble) {
    SaveReassemble();
    touched_.clear();
  } else {
    SaveAppend();
  }
}

// --- cross-reference containers ------------------------------------------------------------------------------

TElPDFXrefEntry TElPDFXRefs::Entry(int32_t objN, const Slot& slot) {
  // Unpacks a slot, whose two numbers depend on its type: container number and index for a
  // compressed object, offset and generation for the others.
  TElPDFXrefEntry e;
  e.ObjN = objN;
  if (slot.type == kInStream) {
    e.FEntryType = TPDFXrefEntryType::etObjStream;
    e.FStreamObj = static_cast<int32_t>(slot.a);
    e.FStreamIndex = slot.b;
  } else {
    e.Offset = slot.a;
    e.GenN = slot.b;
  }
  return e;
}

void TElPDFXRefs::Clear() {
  blocks_.clear();
  // Clearing alone would keep the memory of the block list.
  blocks_.shrink_to_fit();
  count_ = 0;
  highest_ = 0;
}

// The high bits of the number choose a block and the low bits a slot in it. A block is allocated
// when its first entry arrives, so widely spaced numbers do not cost a full table. This needs
// kBlock to be the power of two that kBlockBits gives.
void TElPDFXRefs::Put(const TElPDFXrefEntry& entry, bool raiseIfExists, bool overwriteIfExists) {
  if (entry.ObjN < 0 || entry.ObjN > kMaxObjectNumber) return;  // the readers never pass one
  const auto blockIndex = static_cast<size_t>(entry.ObjN >> kBlockBits);
  if (blocks_.size() <= blockIndex) blocks_.resize(blockIndex + 1);
  std::vector<Slot>& block = blocks_[blockIndex];
  if (block.empty()) block.assign(static_cast<size_t>(kBlock), Slot{0, 0, kAbsent});
  Slot& slot = block[static_cast<size_t>(entry.ObjN & (kBlock - 1))];
  if (slot.type != kAbsent) {
    if (raiseIfExists)
      throw EElPDFError(u"Object [" + Num(entry.ObjN) + u", " + Num(entry.GenN) + u"] already exists",
                        SB_PDF_ERROR_XREF);
    // Sections are read newest first, so the entry already present is the newer one and stays
    // unless the caller asks otherwise.
    if (!overwriteIfExists) return;
  } else {
    ++count_;
    highest_ = std::max(highest_, entry.ObjN);
  }
  if (entry.FEntryType == TPDFXrefEntryType::etObjStream)
    slot = Slot{entry.FStreamObj, entry.FStreamIndex, kInStream};
  else
    slot = Slot{entry.Offset, entry.GenN, kGeneric};
}

void TElPDFXRefs::AddXRef(int32_t objN, int32_t genN, int64_t offset, bool raiseIfExists, bool overwriteIfExists) {
  TElPDFXrefEntry e;
  e.ObjN = objN;
  e.GenN = genN;
  e.Offset = offset;
  Put(e, raiseIfExists, overwriteIfExists);
}

void TElPDFXRefs::AddXRefInStream(int32_t objN, int32_t streamObj, int32_t streamIndex, bool raiseIfExists,
                                  bool overwriteIfExists) {
  TElPDFXrefEntry e;
  e.ObjN = objN;
  e.GenN = 0;
  e.FEntryType = TPDFXrefEntryType::etObjStream;
  e.FStreamObj = streamObj;
  e.FStreamIndex = streamIndex;
  Put(e, raiseIfExists, overwriteIfExists);
}

// Empty means that no section mentions the number; a free object is returned as an entry that is
// not in use. The result is a copy, so a change to it does not reach the table.
std::optional<TElPDFXrefEntry> TElPDFXRefs::Find(int32_t objN) const {
  if (objN < 0) return std::nullopt;
  const auto blockIndex = static_cast<size_t>(objN >> kBlockBits);
  if (blockIndex >= blocks_.size() || blocks_[blockIndex].empty()) return std::nullopt;
  const Slot& slot = blocks_[blockIndex][static_cast<size_t>(objN & (kBlock - 1))];
  if (slot.type == kAbsent) return std::nullopt;
  return Entry(objN, slot);
}

// A negative generation matches any; otherwise a different one gives null.
TElPDFIndirect* TElPDFRefSortedArray::Find(int32_t objN, int32_t genN) const {
  auto it = objects_.find(objN);
  if (it == objects_.end()) return nullptr;
  if (genN >= 0 && it->second->GenN() != genN) return nullptr;
  return it->second.get();
}

// Takes ownership and replaces a holder already stored under the number, which destroys it;
// pointers to the old one must no longer be in use.
TElPDFIndirect* TElPDFRefSortedArray::Add(std::unique_ptr<TElPDFIndirect> object) {
  const int32_t n = object->ObjN();
  auto& slot = objects_[n];
  slot = std::move(object);
  return slot.get();
}

}  // namespace zs
