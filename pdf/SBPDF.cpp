/*
 * Reads a PDF into lists of pages, signatures, empty signature fields, requirements and
 * attachments, and writes queued signatures when it is closed. Open puts the bytes in a working
 * stream, loads the object table and runs ReadDocument, which reads pages before signatures
 * because a field's page is looked up in the page list. The lists hold plain pointers into objects
 * owned by pdfFile_, so they are emptied or re-bound whenever that file is loaded again.
 * AddSignature merely queues; Close(true) prepares, saves and signs the queue one at a time,
 * parsing the result again between two of them, and then copies the working stream back.
 */
#include "pdf/SBPDF.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "crypto/SBRandom.h"
#include "pdf/SBPDFLexer.h"
#include "pdf/SBPDFSecurityHandler.h"
#include "platform/DocumentFile.h"

namespace zs {

namespace {

UString Num(int64_t v) { return FromAscii(std::to_string(v)); }

// The exception class matters as well as the text: ReadLinearization lets this class through to
// the caller of Open, while it takes other engine errors to mean that the file is not linearized.
[[noreturn]] void DocError(const char16_t* message) { throw EElPDFDocumentError(message, SB_PDF_ERROR_DOCUMENT); }

// Page trees and field trees deeper than this are treated as damaged rather than followed.
constexpr size_t kMaxTreeNodes = 10'000'000;
// Bounds the climb through /Parent in ReadPages. If no /MediaBox turns up within 256 steps, the
// node reached has none to give and the page gets the default box.
constexpr int kMaxInheritanceDepth = 256;

// False when the entry is not a name, so a caller can test an optional entry in one step. The
// case-blind form is used for /FT, where "Sig", "sig" and "SIG" all count as a signature field;
// /Type is compared exactly.
bool NameIs(TElPDFObject* o, std::string_view name, bool anyCase) {
  TElPDFName* n = PDFAsName(o);
  if (!n) return false;
  if (!anyCase) return n->Name() == name;
  if (n->Name().size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(n->Name()[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// Four direct numbers, or false.
bool ReadBox(TElPDFObject* o, double out[4]) {
  TElPDFArray* a = PDFAsArray(o);
  if (!a || a->Count() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    TElPDFObject* item = a->getItems(i);
    // The kind of the item itself is tested and no reference is followed, so [0 0 612 5 0 R] is
    // refused although object 5 may hold a number.
    if (item->Kind() != TPDFObjectKind::Real) return false;
    out[i] = static_cast<TElPDFReal*>(item)->RealValue();
  }
  return true;
}

// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3. The cast needs a finite value of moderate size, which ReadPageBox checks before it calls
// this.
int64_t RoundHalfUp(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

// Page boxes: every coordinate within this, so that a width or height (rounded) fits the 32-bit page size.
constexpr double kMaxPageCoordinate = 1.0e9;
// What a page whose box cannot be represented is given instead: US Letter, the usual default of readers.
constexpr double kDefaultBox[4] = {0, 0, 612, 792};

// A box of four finite numbers within the limits and not empty, its corners put in order (ISO 32000-1, 7.9.5:
// any two diagonally opposite corners); false for anything else.
bool ReadPageBox(TElPDFObject* o, double out[4]) {
  // Read into a local array, so out stays untouched when a number is missing, not finite or too
  // large. A box refused at the end for being empty has already been written to out, which is why
  // ReadPages copies the default box over it.
  double b[4];
  if (!ReadBox(o, b)) return false;
  for (double v : b)
    if (!std::isfinite(v) || std::fabs(v) > kMaxPageCoordinate) return false;
  out[0] = std::min(b[0], b[2]);
  out[1] = std::min(b[1], b[3]);
  out[2] = std::max(b[0], b[2]);
  out[3] = std::max(b[1], b[3]);
  // Emptiness is judged on the rounded edges, because the page size is computed from them. Edges 0
  // and 0.4 both round to 0 and the box is refused; 0.4 and 0.6 round to 0 and 1 and it passes
  // with a width of 1.
  return RoundHalfUp(out[2]) > RoundHalfUp(out[0]) && RoundHalfUp(out[3]) > RoundHalfUp(out[1]);
}

// "D:YYYYMMDDHHmmSS+HH'mm" to a day count since 1899-12-30 (0 when unreadable).
double ParsePDFDate(const TPDFBytes& text) {
  std::string s = text;
  if (s.rfind("D:", 0) == 0) s = s.substr(2);
  // Reads one fixed-width field. Text that ends before the field is complete gives the fallback, a
  // character that is not a digit gives -1, and the caller turns a -1 into an unreadable date. So
  // "D:202403" is read as 1 March 2024, 00:00:00, while "D:2024x3" gives 0.
  auto num = [&](size_t at, size_t len, int fallback) -> int {
    if (s.size() < at + len) return fallback;
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int year = num(0, 4, -1);
  int month = num(4, 2, 1), day = num(6, 2, 1);
  const int hour = num(8, 2, 0), minute = num(10, 2, 0), second = num(12, 2, 0);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  if (month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
  // Days from civil (Howard Hinnant's algorithm), shifted to 1899-12-30.
  const int y = year - (month <= 2);
  // An era is 400 years, or 146097 days. The year is counted from March, so January and February
  // belong to the year before and a leap day falls at the end. For January 2000, y is 1999, era is
  // 4 and yoe is 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives 306. The factor 153/5 spreads
  // the 30 and 31 day months without a table.
  const unsigned doy = (153 * static_cast<unsigned>(month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days1970 = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, and the time of day becomes the
  // fraction. "D:20000101120000" has days1970 = 10957 and gives 36526.5.
  double result = static_cast<double>(days1970 + 25569) + (hour * 3600 + minute * 60 + second) / 86400.0;
  // With a zone the result is moved to UTC: "+02'00" means local time is ahead, so 120/1440 of a
  // day is taken off. The sign is at index 14, the hours at 15 and the minutes at 18, after the
  // apostrophe. Without a sign there, or with an offset that cannot be read, the time stays as
  // written.
  if (s.size() > 14 && (s[14] == '+' || s[14] == '-')) {
    const int oh = num(15, 2, 0);
    const int om = s.size() >= 20 ? num(18, 2, 0) : 0;
    if (oh >= 0 && om >= 0) {
      const double offset = (oh * 60 + om) / 1440.0;
      result += s[14] == '+' ? -offset : offset;
    }
  }
  return result;
}

}  // namespace

TElPDFIndirect* TElPDFPageInfo::PageRef() const {
  return HasPageRef() && FFile ? FFile->FindObj(FPageObjN, FPageGenN) : nullptr;
}

// A page with its own object is looked up again on each call, since ReadPages or Release may have
// dropped the parsed dictionary. A page written directly inside its parent has no number to look
// up, so it keeps the pointer set by ReadPages. The call also fills FPageObj again, and other
// methods read a null there as "released, had no annotations".
TElPDFDictionary* TElPDFPageInfo::PageObj() {
  if (HasPageRef()) {
    TElPDFIndirect* ind = PageRef();
    FPageObj = ind ? PDFAsDictionary(ind->Object()) : nullptr;
  }
  return FPageObj;
}

void TElPDFPageInfo::Release() {
  TElPDFIndirect* ind = HasPageRef() && FFile ? PageRef() : nullptr;
  // A changed object is kept, because its edits exist only in memory until the next save and
  // parsing it again would bring back the old content.
  if (!ind || ind->Changed()) return;
  FPageObj = nullptr;
  FFile->Release(ind);
}

TElPDFDocument::TElPDFDocument(void* owner) : owner_(owner), pdfFile_(std::make_unique<TElPDFFile>()) {}

// Closes without saving, so queued signatures are dropped unless Close(true) ran before.
// Exceptions stop here because one that left a destructor would end the program.
TElPDFDocument::~TElPDFDocument() {
  try {
    Close(false);
  } catch (...) {
  }
}

// The lists go before the file is replaced, because page infos, signatures and attachments point
// into objects owned by the old pdfFile_.
void TElPDFDocument::Reset() {
  signatures_.clear();
  emptySigFields_.clear();
  usedSignatureNames_.clear();
  documentRequirements_.clear();
  attachedFiles_.clear();
  pageInfos_.clear();
  lastObjectNum_ = 0;
  linearized_ = encrypted_ = opened_ = signatureUpdatePerformed_ = mdpPrepared_ = updateRequested_ = false;
  pdfFile_ = std::make_unique<TElPDFFile>();
}

TElPDFPageInfo& TElPDFDocument::PageInfo(int index) {
  if (index < 0 || index >= PageCount()) throw EElPDFDocumentError(u"Index out of bounds (" + Num(index) + u")");
  return pageInfos_[static_cast<size_t>(index)];
}

TElPDFSignature* TElPDFDocument::Signatures(int index) {
  if (index < 0 || index >= SignatureCount())
    throw EElPDFDocumentError(u"Index out of bounds (" + Num(index) + u")", SB_PDF_ERROR_DOCUMENT);
  return signatures_[static_cast<size_t>(index)].get();
}

// The callback may supply the working stream: the caller's own stream for work in place, another
// stream, or none, in which case a temporary file is created. On failure the document is left
// closed with its streams detached, so a later Close does nothing.
void TElPDFDocument::Open(TStream& stream) {
  if (opened_) Close(false);
  Reset();
  realStream_ = &stream;
  realStart_ = stream.Position();
  TStream* work = nullptr;
  bool freeIt = false;
  if (OnCreateTemporaryStream) OnCreateTemporaryStream(*this, work, freeIt);
  // Working in place needs the PDF to begin at position 0 of the stream. When the caller's stream
  // is offered but the PDF starts further on, the offer is dropped and a temporary file is used.
  if (work == &stream && realStart_ == 0) {
    tempStream_ = &stream;  // in place: the caller's stream is the working copy
  } else {
    if (work == &stream) work = nullptr;
    if (!work) {
      ownedTempStream_ = platform::CreateTemporaryFileStream(temporaryFolder_);
      work = ownedTempStream_.get();
    } else if (freeIt) {
      // Ownership is taken just when the callback asked for it through freeIt; otherwise the
      // stream is borrowed and must live until Close.
      ownedTempStream_.reset(work);
    }
    tempStream_ = work;
    tempStream_->SetPosition(0);
    // The copy begins where the stream stood when Open was called, and Close writes the result
    // back from the same position, so bytes in front of the PDF keep their place.
    stream.SetPosition(realStart_);
    tempStream_->CopyFrom(stream, 0);
  }
  try {
    pdfFile_->SetStream(tempStream_);
    pdfFile_->OnProgress = OnProgress;
    pdfFile_->Load();
    try {
      ReadDocument();
    } catch (const EElPDFParseError& e) {
      // A table that points at the wrong places shows only when an object is reached: the table is rebuilt by
      // scanning, and the file will be rewritten before it is signed.
      if (e.ErrorCode() != SB_PDF_ERROR_XREF || pdfFile_->XRefRebuilt()) throw;
      // The failed pass may have filled some of the lists, and their pointers lead into objects of
      // the table about to be replaced. The second ReadDocument is outside the inner try, so an
      // error there ends Open and there is no third attempt.
      pageInfos_.clear();
      signatures_.clear();
      emptySigFields_.clear();
      usedSignatureNames_.clear();
      documentRequirements_.clear();
      attachedFiles_.clear();
      pdfFile_->LoadByScanning();
      ReadDocument();
    }
    pdfFile_->OnProgress = nullptr;
  } catch (...) {
    // The file lets go of the stream before the temporary one is destroyed, so pdfFile_ is not
    // left with a pointer to a dead stream.
    pdfFile_->SetStream(nullptr);
    ownedTempStream_.reset();
    tempStream_ = nullptr;
    realStream_ = nullptr;
    throw;
  }
  opened_ = true;
}

// Runs inside Open's error handling, possibly twice. For an encrypted document the pages and
// requirements are still read, but attachments and signatures are left out, and one that also has
// object streams is refused.
void TElPDFDocument::ReadDocument() {
  {
    encrypted_ = pdfFile_->Encrypted();
    if (encrypted_ && pdfFile_->ContainsObjectStreams())
      throw EElPDFSecurityHandlerError(u"Security handler not found", SB_PDF_ERROR_SECURITY);
    ReadLinearization();
    // Sets the base for new object numbers: the larger of /Size - 1 and the highest number the
    // file knows. With /Size 120 and an object 125 present the result is 125, so AllocateObject
    // goes on with 126 and does not reuse a taken number. The clamp keeps a negative or huge /Size
    // within the permitted range.
    lastObjectNum_ = std::max<int32_t>(static_cast<int32_t>(std::clamp<int64_t>(
                                           PDFIntOr(pdfFile_->Trailer()->GetItemByName("Size"), 0) - 1, 0, kMaxObjectNumber)),
                                       pdfFile_->GetLastObjectNum());
    ReadPages();
    ReadRequirements();
    if (!encrypted_) ReadAttachedFiles();
    if (!encrypted_) ReadSignatures();
  }
}

void TElPDFDocument::ReadRequirements() {
  TElPDFDictionary* catalog = pdfFile_->Catalog();
  if (!catalog) return;
  try {
    TElPDFObject* entry = catalog->GetItemByName("Requirements");
    if (!entry) return;
    // A single requirement dictionary in place of the array is read as one.
    TElPDFArray* list = PDFAsArray(entry);
    const size_t count = list ? list->Count() : 1;
    for (size_t i = 0; i < count; ++i) {
      // One try for each requirement, so a damaged item costs a note and the rest of the list is
      // still read. The outer try covers the entry itself; neither failure stops Open.
      try {
        TElPDFDictionary* d = PDFAsDictionary(list ? list->getItems(i) : entry);
        TElPDFName* type = d ? PDFAsName(d->GetItemByName("S")) : nullptr;
        if (!type) continue;
        TElPDFDocumentRequirement r;
        r.Type = type->Name();
        TElPDFObject* v = PDFResolve(d->GetItemByName("V"));
        if (TElPDFName* n = PDFAsName(v)) r.Version = n->Name();
        else if (TElPDFString* str = PDFAsString(v)) r.Version = str->Str();
        documentRequirements_.push_back(std::move(r));
      } catch (const EElPDFError&) {
        pdfFile_->Note("a document requirement cannot be read");
      }
    }
  } catch (const EElPDFError&) {
    pdfFile_->Note("the document requirements cannot be read");
  }
}

void TElPDFDocument::ReadAttachedFiles() {
  TElPDFDictionary* catalog = pdfFile_->Catalog();
  if (!catalog) return;
  TElPDFDictionary* tree = nullptr;
  try {
    TElPDFDictionary* names = PDFAsDictionary(catalog->GetItemByName("Names"));
    tree = names ? PDFAsDictionary(names->GetItemByName("EmbeddedFiles")) : nullptr;
  } catch (const EElPDFError&) {
    pdfFile_->Note("the embedded files cannot be read");
  }
  if (!tree) return;
  auto text = [](TElPDFDictionary& d, const char* key) {
    TElPDFString* s = PDFAsString(d.GetItemByName(key));
    return s ? PDFTextToUString(s->Str()) : UString();
  };
  // The name tree in order: a node's /Names pairs, then its /Kids; a node reached twice (a cycle) is read once.
  std::set<const TElPDFDictionary*> seen;
  std::vector<TElPDFDictionary*> todo{tree};
  size_t visited = 0;
  // Each step takes one node from the back of the list, and the count ends the walk on a tree of
  // absurd size with what was found so far.
  while (!todo.empty() && ++visited < kMaxTreeNodes) {
    TElPDFDictionary* node = todo.back();
    todo.pop_back();
    if (!seen.insert(node).second) continue;
    try {
      if (TElPDFArray* pairs = PDFAsArray(node->GetItemByName("Names"))) {
        // Names and file specifications alternate, so the step is two and i + 1 must exist: with
        // five entries the pairs 0,1 and 2,3 are read and the fifth entry is ignored.
        for (size_t i = 0; i + 1 < pairs->Count(); i += 2) {
          try {
            TElPDFString* key = PDFAsString(pairs->getItems(i));
            TElPDFDictionary* spec = PDFAsDictionary(pairs->getItems(i + 1));
            if (!key || !spec) continue;
            TElPDFAttachedFile file;
            file.Name = PDFTextToUString(key->Str());
            file.FileName = text(*spec, "UF");
            // /UF is the Unicode file name and is preferred; the older /F is used when /UF is
            // missing or empty.
            if (file.FileName.empty()) file.FileName = text(*spec, "F");
            file.Description = text(*spec, "Desc");
            if (TElPDFDictionary* ef = PDFAsDictionary(spec->GetItemByName("EF")))
              if (TElPDFStream* data = PDFAsStream(ef->GetItemByName("F")))
                if (TElPDFDictionary* params = PDFAsDictionary(data->Dict()->GetItemByName("Params")))
                  file.Size = PDFIntOr(params->GetItemByName("Size"), -1);
            // A borrowed pointer into the parsed objects, valid until the file is replaced,
            // rebuilt or loaded again.
            file.FileSpec = spec;
            attachedFiles_.push_back(std::move(file));
          } catch (const EElPDFError&) {
            pdfFile_->Note("an embedded file cannot be read");
          }
        }
      }
      // Kids are pushed from last to first because the walk takes from the back: [A B C] is pushed
      // as C, B, A and so visited as A, B, C.
      if (TElPDFArray* kids = PDFAsArray(node->GetItemByName("Kids")))
        for (size_t i = kids->Count(); i-- > 0;)
          if (TElPDFDictionary* kid = PDFAsDictionary(kids->getItems(i))) todo.push_back(kid);
    } catch (const EElPDFError&) {
      pdfFile_->Note("a node of the embedded files cannot be read");
    }
  }
}

void TElPDFDocument::ReadLinearization() {
  try {
    // The linearization dictionary has to be the first object, so at most the first 65536 bytes
    // are looked at. Comments are skipped first, since the %PDF header line is one to the lexer.
    TElPDFParser parser(*pdfFile_, pdfFile_->Source(), 0, std::min<int64_t>(pdfFile_->Source().Size(), 1 << 16));
    while (parser.PeekToken().type == TPDFTokenType::Comment) parser.Lexer().Next();
    std::unique_ptr<TElPDFIndirect> first = parser.ParseIndirect();
    TElPDFDictionary* d = PDFAsDictionary(first->Object());
    if (!d || !d->GetItemByName("Linearized")) return;
    // The version may be written as 1 or as 1.0; any other value counts as not linearized.
    if (PDFIntOr(d->GetItemByName("Linearized"), 0) != 1 &&
        !(PDFAsNumber(d->GetItemByName("Linearized")) && PDFAsNumber(d->GetItemByName("Linearized"))->RealValue() == 1))
      return;
    // From here the file claims to be linearized, so a key that is missing, not an integer or
    // negative (-1 stands for missing) is an error that ends Open.
    for (const char* key : {"L", "O", "E", "N", "T"})
      if (PDFIntOr(d->GetItemByName(key), -1) < 0) DocError(u"Invalid linearization dictionary");
    if (!PDFAsArray(d->GetItemByName("H"))) DocError(u"Invalid linearization dictionary");
    linearized_ = true;
  } catch (const EElPDFDocumentError&) {
    // This handler must come before the general one, which would otherwise swallow the error for
    // an incomplete dictionary and open the file as not linearized.
    throw;
  } catch (const EElEngineError&) {
    // The first object is not an indirect dictionary: not linearized.
  }
}

// Fills pageInfos_ in reading order. Nodes are parsed as they are met and mostly released again,
// so the walk identifies them by object number and looks them up anew instead of holding their
// addresses.
void TElPDFDocument::ReadPages() {
  TElPDFDictionary* catalog = pdfFile_->Catalog();
  if (!catalog) throw EElPDFDocumentError(u"Invalid document (Bad document catalog)", SB_PDF_ERROR_DOCUMENT);
  TElPDFObject* pagesEntry = catalog->GetItemByName("Pages");
  // Depth-first over the tree with an explicit stack; a node met again (a /Kids cycle) is skipped.
  struct Node {
    TElPDFObject* entry;  // a direct dictionary or the catalog's entry (null for an indirect node)
    int32_t objN = -1;    // else the indirect node a reference named, by number: the walk releases what it read
    int32_t genN = 0;
  };
  std::vector<Node> stack;
  if (pagesEntry) stack.push_back({pagesEntry});
  std::set<const TElPDFObject*> seen;
  // Indirect nodes met, one bit per object number (a tree of 10^6 nodes: 125 kB, not a tree of sets).
  std::vector<bool> seenNumbers;
  // True the first time a number is seen. The bit list grows to at least double its size: with 600
  // bits, object 1000 makes it 1200, so rising numbers do not cause a resize each time. The number
  // must not be negative, which holds for the indirect nodes passed here.
  auto firstSight = [&seenNumbers](int32_t objN) {
    const auto n = static_cast<size_t>(objN);
    if (n >= seenNumbers.size()) seenNumbers.resize(std::max(n + 1, seenNumbers.size() * 2), false);
    if (seenNumbers[n]) return false;
    seenNumbers[n] = true;
    return true;
  };
  std::vector<std::pair<int32_t, int32_t>> treeNodes;
  const TElPDFIndirect* catalogObj = nullptr;
  if (auto* root = dynamic_cast<TElPDFRef*>(pdfFile_->Trailer()->GetItemByName("Root"))) catalogObj = root->Indirect();
  size_t visited = 0;
  while (!stack.empty()) {
    Node node = stack.back();
    stack.pop_back();
    // Beyond the limit the walk stops without an error, and the pages found until then are the
    // document's pages.
    if (++visited > kMaxTreeNodes) break;
    TElPDFIndirect* ind = node.objN >= 0 ? pdfFile_->FindObj(node.objN, node.genN) : nullptr;
    if (node.objN >= 0 && !ind) continue;
    if (!ind && node.entry->Kind() == TPDFObjectKind::Ref) ind = static_cast<TElPDFRef*>(node.entry)->Indirect();
    TElPDFDictionary* dict = ind ? PDFAsDictionary(ind->Object()) : PDFAsDictionary(node.entry);
    if (!dict) continue;
    // Indirect nodes are known by number (a released page's address may be reused), direct ones by address.
    if (ind ? !firstSight(ind->ObjN()) : !seen.insert(dict).second) continue;
    TElPDFObject* type = dict->GetItemByName("Type");
    // A node without /Type is taken as an inner node and its /Kids are followed. A node whose
    // /Type is something other than /Pages is recorded as a page.
    if (!type || NameIs(type, "Pages", false)) {
      if (ind) treeNodes.emplace_back(ind->ObjN(), ind->GenN());
      // Kids named by reference are stacked as their indirect objects, so that a node whose kids are all
      // references is released at once: the /Kids arrays of a large tree are not all held until the end. (A
      // page that inherits from the node parses it once more.)
      bool directKids = false;
      if (TElPDFArray* kids = PDFAsArray(dict->GetItemByName("Kids")))
        for (size_t i = kids->Count(); i-- > 0;) {
          TElPDFObject* kid = kids->getItems(i);
          if (kid->Kind() == TPDFObjectKind::Ref) {
            if (TElPDFIndirect* k = static_cast<TElPDFRef*>(kid)->Indirect())
              stack.push_back({nullptr, k->ObjN(), k->GenN()});
          } else if (kid->Kind() == TPDFObjectKind::Dictionary) {
            // A direct kid lives inside this node's own object and the stack now points into it,
            // so directKids keeps the node from being released just below.
            stack.push_back({kid});
            directKids = true;
          }
        }
      if (ind && !directKids && ind != catalogObj && !ind->Changed()) pdfFile_->Release(ind);
      continue;
    }
    TElPDFPageInfo page;
    TElPDFPageInfo* info = &page;
    info->FFile = pdfFile_.get();
    if (ind) {
      info->FPageObjN = ind->ObjN();
      info->FPageGenN = ind->GenN();
    }
    info->FPageObj = dict;
    // Boxes and rotation from the page or its nearest ancestor with a /MediaBox.
    TElPDFDictionary* source = dict;
    // Remembers the dictionaries climbed through, so a /Parent loop ends the climb instead of
    // running to the depth limit.
    std::set<const TElPDFDictionary*> chain{dict};
    for (int depth = 0; source && !source->GetItemByName("MediaBox") && depth < kMaxInheritanceDepth; ++depth) {
      TElPDFDictionary* parent = PDFAsDictionary(source->GetItemByName("Parent"));
      if (!parent || !chain.insert(parent).second) break;
      TElPDFObject* ptype = parent->GetItemByName("Type");
      // A parent with a /Type that is neither /Page nor /Pages is not part of the page tree, and
      // nothing is inherited from it.
      if (ptype && !NameIs(ptype, "Page", false) && !NameIs(ptype, "Pages", false)) break;
      source = parent;
    }
    if (source) {
      double box[4];
      TElPDFObject* media = source->GetItemByName("MediaBox");
      const bool mediaOk = ReadPageBox(media, box);
      if (!mediaOk) {
        pdfFile_->Note("page " + std::to_string(pageInfos_.size() + 1) +
                       (media ? ": the media box cannot be represented" : ": no media box") +
                       "; the default box 612 x 792 is used");
        std::copy(std::begin(kDefaultBox), std::end(kDefaultBox), box);
      }
      {
        info->FMediaLLX = box[0];
        info->FMediaLLY = box[1];
        info->FMediaURX = box[2];
        info->FMediaURY = box[3];
        // Each edge is rounded before subtracting, as in ReadPageBox's test, so the size is at
        // least 1. Edges 0.5 and 612.4 become 1 and 612, a width of 611, although the plain
        // difference 611.9 would round to 612. With coordinates up to 1e9 the largest size is 2e9,
        // which still fits 32 bits.
        info->FWidth = static_cast<int32_t>(RoundHalfUp(box[2]) - RoundHalfUp(box[0]));
        info->FHeight = static_cast<int32_t>(RoundHalfUp(box[3]) - RoundHalfUp(box[1]));
        // The remainder keeps the sign: 450 becomes 90, and -90 stays -90.
        info->FRotate = static_cast<int32_t>(PDFIntOr(source->GetItemByName("Rotate"), 0) % 360);
      }
      TElPDFObject* crop = source->GetItemByName("CropBox");
      if (crop && !ReadPageBox(crop, box))
        pdfFile_->Note("page " + std::to_string(pageInfos_.size() + 1) + ": the crop box cannot be represented; not used");
      else if (crop) {
        info->FCropLLX = box[0];
        info->FCropLLY = box[1];
        info->FCropURX = box[2];
        info->FCropURY = box[3];
      }
    }
    // What the walk parsed and nothing needs any more is released, so memory does not grow with the number of
    // pages: a page without annotations (its boxes are kept; PageObj() parses it again when it is needed), and
    // at the end the inner nodes of the tree. Objects that changed or that hold the catalog stay.
    if (ind && ind != catalogObj && !ind->Changed() && !dict->GetItemByName("Annots")) {
      info->FPageObj = nullptr;
      pdfFile_->Release(ind);
    }
    pageInfos_.push_back(page);
  }
  stack.clear();
  // Pages that inherited a box parsed their ancestors again after the walk had released them, and
  // nodes with direct kids were held on purpose. Once the stack is empty nothing here needs
  // either, so they are released in this second pass.
  for (const auto& [n, g] : treeNodes) {
    TElPDFIndirect* node = pdfFile_->Root().Find(n, g);
    if (node && node != catalogObj && !node->Changed()) pdfFile_->Release(node);
  }
}

// Fills s from a signature's value dictionary. False means a required entry is missing or of the
// wrong type; s may then be partly filled, and the callers throw it away.
bool TElPDFDocument::ReadSignatureDictionary(TElPDFDictionary& d, TElPDFSignature& s) {
  TElPDFName* filter = PDFAsName(d.GetItemByName("Filter"));
  TElPDFString* contents = PDFAsString(d.GetItemByName("Contents"));
  TElPDFArray* byteRange = PDFAsArray(d.GetItemByName("ByteRange"));
  if (!filter || !contents || !byteRange) return false;
  s.FFilter = filter->Name();
  if (TElPDFName* sub = PDFAsName(d.GetItemByName("SubFilter"))) s.FSubFilter = sub->Name();
  // This format keeps the certificate in /Cert and not inside the signature value, so without a
  // string or array there the signature cannot be used.
  if (s.FSubFilter == "adbe.x509.rsa_sha1") {
    TElPDFObject* cert = PDFResolve(d.GetItemByName("Cert"));
    if (!cert || (cert->Kind() != TPDFObjectKind::String && cert->Kind() != TPDFObjectKind::Array)) return false;
  }
  // /ByteRange holds pairs of offset and length: [0 840 960 240] becomes (0, 840) and (960, 240),
  // leaving out the 120 bytes from 840 that the signature value occupies. A last number without a
  // partner is ignored.
  for (size_t i = 0; i + 1 < byteRange->Count(); i += 2)
    s.FByteRanges.emplace_back(PDFIntOr(byteRange->getItems(i), 0), PDFIntOr(byteRange->getItems(i + 1), 0));
  s.FSignatureType = TSBPDFSignatureType::stDocument;
  if (TElPDFArray* refs = PDFAsArray(d.GetItemByName("Reference"))) {
    // Stays true while each reference that can be read is a FieldMDP one. An empty array starts as
    // false.
    bool onlyFieldMDP = refs->Count() > 0;
    for (size_t i = 0; i < refs->Count(); ++i) {
      TElPDFDictionary* r = PDFAsDictionary(refs->getItems(i));
      if (!r) continue;
      auto entry = std::make_unique<TElPDFSigRefEntry>();
      TElPDFName* tm = PDFAsName(r->GetItemByName("TransformMethod"));
      const std::string m = tm ? tm->Name() : std::string();
      entry->FTransformMethod = m == "DocMDP"     ? TSBPDFTransformMethod::tmDocMDP
                                : m == "UR"       ? TSBPDFTransformMethod::tmUR
                                : m == "UR3"      ? TSBPDFTransformMethod::tmUR3
                                : m == "FieldMDP" ? TSBPDFTransformMethod::tmFieldMDP
                                : m == "Identity" ? TSBPDFTransformMethod::tmIdentity
                                                  : TSBPDFTransformMethod::tmUnknown;
      if (entry->FTransformMethod != TSBPDFTransformMethod::tmFieldMDP) onlyFieldMDP = false;
      entry->FProperties = PDFAsDictionary(r->GetItemByName("TransformParams"));
      s.FSigRefEntries.push_back(std::move(entry));
    }
    if (!s.FSigRefEntries.empty()) {
      // The first reference decides the type; later ones are kept in the list and affect it only
      // through onlyFieldMDP.
      switch (s.FSigRefEntries.front()->FTransformMethod) {
        case TSBPDFTransformMethod::tmDocMDP:
        case TSBPDFTransformMethod::tmFieldMDP: s.FSignatureType = TSBPDFSignatureType::stMDP; break;
        case TSBPDFTransformMethod::tmUR:
        case TSBPDFTransformMethod::tmUR3: s.FSignatureType = TSBPDFSignatureType::stUsageRights; break;
        case TSBPDFTransformMethod::tmIdentity: s.FSignatureType = TSBPDFSignatureType::stObject; break;
        default: s.FSignatureType = TSBPDFSignatureType::stUnknown;
      }
      // FieldMDP alone locks form fields and does not certify the document, so the stMDP just
      // chosen is put back to an ordinary document signature. The lock action is taken from the
      // first reference.
      if (onlyFieldMDP) {
        s.FSignatureType = TSBPDFSignatureType::stDocument;
        s.FExplicitElementSignature = true;
        if (TElPDFDictionary* params = s.FSigRefEntries.front()->FProperties) {
          TElPDFName* action = PDFAsName(params->GetItemByName("Action"));
          const std::string a = action ? action->Name() : std::string();
          s.FLockAction = a == "All" ? TSBPDFFieldMDPAction::fmaAll
                          : a == "Include" ? TSBPDFFieldMDPAction::fmaInclude
                          : a == "Exclude" ? TSBPDFFieldMDPAction::fmaExclude
                                           : TSBPDFFieldMDPAction::fmaUnknown;
        }
      }
    }
  }
  if (TElPDFString* m = PDFAsString(d.GetItemByName("M"))) s.FSigningTime = ParsePDFDate(m->Str());
  auto text = [&](const char* key, UString& target) {
    if (TElPDFString* v = PDFAsString(d.GetItemByName(key))) target = PDFTextToUString(v->Str());
  };
  text("Name", s.FAuthorName);
  text("Location", s.FLocation);
  text("Reason", s.FReason);
  text("ContactInfo", s.FContactInfo);
  // The key is configurable, and the value is kept as raw bytes without the text decoding used for
  // the entries above.
  if (TElPDFString* v = PDFAsString(d.GetItemByName(ToUtf8(signatureCustomDataName_)))) {
    const TPDFBytes& b = v->Str();
    s.FCustomData.assign(b.begin(), b.end());
  }
  s.FObject = &d;
  // Marks the signature as already present in the file. Close signs the ones without this mark, so
  // it also prevents signing this one again.
  s.FCalculated = true;
  return true;
}

void TElPDFDocument::ReadSignatureField(TElPDFDictionary& field, TElPDFIndirect* fieldObj) {
  const UString name = PDFAsString(field.GetItemByName("T")) ? PDFTextToUString(PDFAsString(field.GetItemByName("T"))->Str())
                                                             : UString();
  // Names of empty fields are recorded too, so that NextSignatureName does not give a new field a
  // name already in the form.
  if (!name.empty() && std::find(usedSignatureNames_.begin(), usedSignatureNames_.end(), name) == usedSignatureNames_.end())
    usedSignatureNames_.push_back(name);
  TElPDFObject* v = field.GetItemByName("V");
  if (!v) {
    TElPDFEmptySigField empty;
    empty.Name = name;
    if (TElPDFString* tm = PDFAsString(field.GetItemByName("TM"))) empty.MappingName = PDFTextToUString(tm->Str());
    if (TElPDFString* tu = PDFAsString(field.GetItemByName("TU"))) empty.AlternateName = PDFTextToUString(tu->Str());
    empty.Field = &field;
    ReadBox(field.GetItemByName("Rect"), empty.Rect);
    empty.Page = PageIndexOf(field.GetItemByName("P"));
    emptySigFields_.push_back(empty);
    return;
  }
  // A signature value must be an object of its own, because its number is stored in FSigObjN
  // below; a direct dictionary is passed over.
  if (v->Kind() != TPDFObjectKind::Ref) return;
  TElPDFDictionary* sigDict = PDFAsDictionary(v);
  if (!sigDict) return;
  // Two fields may refer to one signature value. The first field met keeps it and the second adds
  // nothing.
  for (const auto& s : signatures_)
    if (s->FObject == sigDict) return;
  auto sig = std::make_unique<TElPDFSignature>(this);
  sig->FSignatureName = name;
  sig->FField = &field;
  // 0 stands for a field without an object number. ReloadAfterWrite cannot find such a field again
  // and leaves its pointers alone.
  sig->FFieldObjN = fieldObj ? fieldObj->ObjN() : 0;
  sig->FSigObjN = static_cast<TElPDFRef*>(v)->ObjN();
  try {
    if (!ReadSignatureDictionary(*sigDict, *sig)) return;
  } catch (const EElPDFError&) {
    return;  // a signature dictionary that cannot be read is skipped
  }
  double rect[4];
  if (ReadBox(field.GetItemByName("Rect"), rect)) {
    auto& w = sig->WidgetProps();
    // The rectangle may name any two opposite corners. [300 700 100 650] gives offset 100, 650,
    // width 200 and height 50. Automatic size and position are switched off so that the stored
    // values count.
    w.AutoSize = w.AutoPos = false;
    w.OffsetX = std::min(rect[0], rect[2]);
    w.OffsetY = std::min(rect[1], rect[3]);
    w.Width = std::fabs(rect[2] - rect[0]);
    w.Height = std::fabs(rect[3] - rect[1]);
    const int page = PageIndexOf(field.GetItemByName("P"));
    if (page >= 0) sig->SetPage(page);
  }
  signatures_.push_back(std::move(sig));
}

int TElPDFDocument::PageIndexOf(TElPDFObject* page) {
  if (!page) return -1;
  if (page->Kind() == TPDFObjectKind::Ref) {
    // The number is tried first because a released page has a null FPageObj and cannot be found by
    // address. The address search below serves pages written directly in the tree.
    const auto* ref = static_cast<TElPDFRef*>(page);
    for (size_t i = 0; i < pageInfos_.size(); ++i)
      if (pageInfos_[i].HasPageRef() && pageInfos_[i].FPageObjN == ref->ObjN()) return static_cast<int>(i);
  }
  TElPDFDictionary* d = nullptr;
  try {
    d = PDFAsDictionary(page);
  } catch (const EElPDFError&) {
    return -1;
  }
  for (size_t i = 0; i < pageInfos_.size(); ++i)
    if (pageInfos_[i].FPageObj == d) return static_cast<int>(i);
  return -1;
}

void TElPDFDocument::ReadSignatures() {
  TElPDFDictionary* catalog = pdfFile_->Catalog();
  if (!catalog) return;
  // Usage rights: /Perms /UR3.
  try {
    if (TElPDFDictionary* perms = PDFAsDictionary(catalog->GetItemByName("Perms")))
      if (TElPDFDictionary* ur3 = PDFAsDictionary(perms->GetItemByName("UR3"))) {
        auto sig = std::make_unique<TElPDFSignature>(this);
        uint32_t r = 0;
        SBRndGenerate(&r, sizeof r);
        // A usage rights signature hangs on the catalog and has no form field to take a name from,
        // so it gets a random number of up to nine digits.
        sig->FSignatureName = u"UsageRightsSignature-" + Num(r % 1000000000u);
        if (ReadSignatureDictionary(*ur3, *sig)) {
          // Set after reading, so the place where the signature was found outweighs whatever type
          // its references suggested.
          sig->FSignatureType = TSBPDFSignatureType::stUsageRights;
          signatures_.push_back(std::move(sig));
        }
      }
  } catch (const EElPDFError&) {
  }
  // Candidates: the AcroForm's fields, then the pages' annotations; trees expanded through /Kids.
  std::vector<TElPDFObject*> stack;
  if (TElPDFDictionary* acroForm = AcroForm())
    if (TElPDFArray* fields = PDFAsArray(acroForm->GetItemByName("Fields")))
      for (size_t i = fields->Count(); i-- > 0;) stack.push_back(fields->getItems(i));
  std::vector<TElPDFObject*> pageCandidates;
  // Some files have signature widgets on a page that the form's /Fields does not list; this finds
  // them. Annotations with /Kids are taken as well, since a signature field may lie below them.
  if (extractSignaturesFromPages_) {
    for (auto& info : pageInfos_) {
      TElPDFArray* annots = nullptr;
      if (!info.FPageObj) continue;  // released above: it has no annotations
      try {
        annots = PDFAsArray(info.FPageObj->GetItemByName("Annots"));
      } catch (const EElPDFError&) {
      }
      if (!annots) continue;
      for (size_t i = 0; i < annots->Count(); ++i) {
        TElPDFDictionary* a = nullptr;
        try {
          a = PDFAsDictionary(annots->getItems(i));
        } catch (const EElPDFError&) {
        }
        if (a && (a->GetItemByName("Kids") || NameIs(a->GetItemByName("FT"), "sig", true)))
          pageCandidates.push_back(annots->getItems(i));
      }
    }
  }
  // The set and the counter serve both walks, so a field listed in the form and again on a page is
  // read once, and the limit applies to the two together.
  std::set<const TElPDFDictionary*> seen;
  size_t visited = 0;
  auto walk = [&](std::vector<TElPDFObject*>& todo) {
    while (!todo.empty() && ++visited < kMaxTreeNodes) {
      TElPDFObject* entry = todo.back();
      todo.pop_back();
      TElPDFDictionary* field = nullptr;
      try {
        // An entry that cannot be read costs just itself and the walk goes on with the next.
        field = PDFAsDictionary(entry);
      } catch (const EElPDFError&) {
        continue;
      }
      if (!field || !seen.insert(field).second) continue;
      try {
        if (NameIs(field->GetItemByName("FT"), "sig", true))
          ReadSignatureField(*field, entry->Kind() == TPDFObjectKind::Ref ? static_cast<TElPDFRef*>(entry)->Indirect() : nullptr);
        if (TElPDFArray* kids = PDFAsArray(field->GetItemByName("Kids")))
          for (size_t i = kids->Count(); i-- > 0;) todo.push_back(kids->getItems(i));
      } catch (const EElPDFError&) {
      }
    }
  };
  walk(stack);
  // The walk takes from the back, so the list is turned round to visit annotations in page order.
  // They come after the form's fields, which therefore come first in the signature list.
  std::reverse(pageCandidates.begin(), pageCandidates.end());
  walk(pageCandidates);
}

TElPDFDictionary* TElPDFDocument::Catalog() { return pdfFile_->Catalog(); }

TElPDFDictionary* TElPDFDocument::AcroForm() {
  TElPDFDictionary* catalog = Catalog();
  return catalog ? PDFAsDictionary(catalog->GetItemByName("AcroForm")) : nullptr;
}

// Nothing is written yet: the new entry waits without FCalculated until Close(true) signs it. The
// returned index is valid for Signatures().
int TElPDFDocument::AddSignature() {
  if (encrypted_) DocError(u"Cannot sign encrypted document");
  if (signatureUpdatePerformed_) DocError(u"Cannot modify document after signature update");
  signatures_.push_back(std::make_unique<TElPDFSignature>(this));
  return SignatureCount() - 1;
}

// Gives the object the next free number, generation 0, and marks it to be written at the next
// save. After object 41 the new one is 42 and the trailer's /Size becomes 43, one above the
// highest number. The file owns the result and the caller gets a plain pointer.
TElPDFIndirect* TElPDFDocument::AllocateObject(std::unique_ptr<TElPDFObject> object) {
  if (object->After().empty()) object->SetAfter(pdfFile_->NewLine());
  const int32_t n = lastObjectNum_ + 1;
  if (n > kMaxObjectNumber) throw EElPDFDocumentError(u"Invalid object or generation number", SB_PDF_ERROR_DOCUMENT);
  auto ind = pdfFile_->New<TElPDFIndirect>(n, 0);
  ind->SetObject(std::move(object));
  TElPDFIndirect* raw = pdfFile_->Add(std::move(ind));
  raw->XrefAdd();
  pdfFile_->Trailer()->AddInt("Size", n + 1);
  lastObjectNum_ = n;
  return raw;
}

std::unique_ptr<TElPDFRef> TElPDFDocument::MakeRef(int32_t objN, int32_t genN) {
  return pdfFile_->New<TElPDFRef>(objN, genN);
}

// --- field preparation ---------------------------------------------------------------------------------------

namespace {

// Marks the indirect object that holds `object` changed (direct objects change with their holder).
void MarkOwner(TElPDFObject* object) {
  if (!object) return;
  if (TElPDFIndirect* owner = object->Owner()) owner->XrefAdd();
}

// The value behind an entry, following one reference; marks that object changed.
TElPDFObject* FollowAndMark(TElPDFObject* entry) {
  if (entry && entry->Kind() == TPDFObjectKind::Ref) {
    TElPDFIndirect* ind = static_cast<TElPDFRef*>(entry)->Indirect();
    if (!ind) return nullptr;
    TElPDFObject* v = ind->Object();
    if (v) ind->XrefAdd();
    return v;
  }
  return entry;
}

// The value of `key` in `owner` when it is of `kind`, directly or through a reference (that object is then marked
// changed). Null when the entry is missing or refers to a missing object (the entry is then removed); any other
// value raises "Invalid AcroForm entry".
TElPDFObject* FormEntry(TElPDFDictionary& owner, const char* key, TPDFObjectKind kind) {
  TElPDFObject* entry = owner.GetItemByName(key);
  if (!entry) return nullptr;
  if (entry->Kind() == TPDFObjectKind::Ref) {
    TElPDFObject* v = FollowAndMark(entry);
    if (!v) {
      owner.RemoveItemByName(key);
      return nullptr;
    }
    entry = v;
  }
  if (entry->Kind() != kind) DocError(u"Invalid AcroForm entry");
  return entry;
}

}  // namespace

TElPDFDictionary& TElPDFDocument::PrepareAcroForm() {
  TElPDFFile& file = *pdfFile_;
  TElPDFObject* rootEntry = file.Trailer()->GetItemByName("Root");
  // The catalog must be reached through a reference, because changes to it are recorded by marking
  // its indirect object.
  TElPDFDictionary* catalog = rootEntry && rootEntry->Kind() == TPDFObjectKind::Ref ? PDFAsDictionary(rootEntry) : nullptr;
  if (!catalog || catalog->Kind() != TPDFObjectKind::Dictionary) DocError(u"Invalid ROOT entry");
  // The catalog is written only when it changes: a new AcroForm, or one that lives in the catalog itself. An
  // indirect AcroForm changes on its own (FormEntry marks it).
  TElPDFObject* formEntry = catalog->GetItemByName("AcroForm");
  // Worked out before FormEntry runs, since that call removes an entry whose target is missing and
  // formEntry would then point to nothing.
  const bool directForm = formEntry && formEntry->Kind() == TPDFObjectKind::Dictionary;
  auto* acroForm = static_cast<TElPDFDictionary*>(FormEntry(*catalog, "AcroForm", TPDFObjectKind::Dictionary));
  if (!acroForm) {
    TElPDFIndirect* ind = AllocateObject(file.New<TElPDFDictionary>());
    acroForm = static_cast<TElPDFDictionary*>(ind->Object());
    catalog->SetItemByName("AcroForm", MakeRef(*ind));
    static_cast<TElPDFRef*>(rootEntry)->Indirect()->XrefAdd();
  } else if (directForm) {
    static_cast<TElPDFRef*>(rootEntry)->Indirect()->XrefAdd();
  }
  // Form text needs a default appearance. The one added selects Helv in automatic size (0) and
  // black (0 g); a /DA that is not a string is removed first.
  if (!PDFAsString(acroForm->GetItemByName("DA"))) {
    acroForm->RemoveItemByName("DA");
    acroForm->AddString("DA", "/Helv 0 Tf 0 g ");
  }
  return *acroForm;
}

TElPDFArray& TElPDFDocument::PrepareFields(TElPDFDictionary& acroForm) {
  auto* fields = static_cast<TElPDFArray*>(FormEntry(acroForm, "Fields", TPDFObjectKind::Array));
  if (!fields) {
    TElPDFIndirect* ind = AllocateObject(pdfFile_->New<TElPDFArray>());
    fields = static_cast<TElPDFArray*>(ind->Object());
    acroForm.SetItemByName("Fields", MakeRef(*ind));
  }
  fields->SetBetween(" ");
  TElPDFObject* flags = acroForm.GetItemByName("SigFlags");
  if (flags && flags->Kind() != TPDFObjectKind::Real) DocError(u"Invalid AcroForm entry");
  // The value 3 sets two bits: 1 says that the document has signatures, 2 says that it may be
  // changed only by appending, so that a reader does not rewrite bytes a signature covers.
  acroForm.AddInt("SigFlags", 3);
  return *fields;
}

void TElPDFDocument::AddAcrobatResources(TElPDFDictionary& acroForm) {
  // Resources already present are left as they are. Otherwise the fonts Helv and ZaDb are defined,
  // Helv being the name that the default /DA uses.
  if (PDFAsDictionary(acroForm.GetItemByName("DR"))) return;
  TElPDFFile& file = *pdfFile_;
  auto encoding = file.New<TElPDFDictionary>();
  encoding->AddName("Type", "Encoding");
  encoding->Add("Differences", file.New<TElPDFArray>())->SetAfter(file.NewLine());
  TElPDFIndirect* enc = AllocateObject(std::move(encoding));
  auto helv = file.New<TElPDFDictionary>();
  helv->AddName("Subtype", "Type1");
  helv->AddName("Name", "Helv");
  helv->AddName("BaseFont", "Helvetica");
  helv->AddName("Type", "Font");
  helv->Add("Encoding", MakeRef(*enc));
  TElPDFIndirect* helvObj = AllocateObject(std::move(helv));
  auto zadb = file.New<TElPDFDictionary>();
  zadb->AddName("Subtype", "Type1");
  zadb->AddName("Name", "ZaDb");
  zadb->AddName("BaseFont", "ZapfDingbats");
  zadb->AddName("Type", "Font");
  TElPDFIndirect* zadbObj = AllocateObject(std::move(zadb));
  auto dr = file.New<TElPDFDictionary>();
  auto font = file.New<TElPDFDictionary>();
  font->Add("Helv", MakeRef(*helvObj));
  font->Add("ZaDb", MakeRef(*zadbObj));
  dr->Add("Font", std::move(font));
  auto encodings = file.New<TElPDFDictionary>();
  encodings->Add("PDFDocEncoding", MakeRef(*enc));
  dr->Add("Encoding", std::move(encodings));
  acroForm.RemoveItemByName("DR");
  acroForm.Add("DR", std::move(dr));
}

// Takes the lowest free number and records it at once. With Signature1 and Signature3 in use, the
// first call gives Signature2 and the next Signature4.
UString TElPDFDocument::NextSignatureName() {
  for (int64_t i = 1;; ++i) {
    UString name = u"Signature" + Num(i);
    if (std::find(usedSignatureNames_.begin(), usedSignatureNames_.end(), name) == usedSignatureNames_.end()) {
      usedSignatureNames_.push_back(name);
      return name;
    }
  }
}

// Returns an array the caller may change, with its holder already marked for writing. The holder
// is the array's own object if the page refers to one that is not shared, and otherwise the page.
// A missing entry, or one that is no array, is replaced by a new array.
TElPDFArray& TElPDFDocument::PageAnnots(int page, bool ownCopy) {
  TElPDFPageInfo& info = PageInfo(page);
  TElPDFDictionary* pageDict = info.PageObj();
  if (!pageDict) DocError(u"Invalid document (Bad document catalog)");
  TElPDFObject* entry = pageDict->GetItemByName("Annots");
  if (entry && entry->Kind() == TPDFObjectKind::Ref) {
    if (TElPDFArray* target = PDFAsArray(entry)) {
      if (!ownCopy) {
        // The page's own annotation array object changes; the page, which an earlier signature covers, stays.
        MarkOwner(target);
        return *target;
      }
      // An array shared with other pages: this page gets a direct copy, the others keep theirs untouched.
      MarkOwner(pageDict);
      auto* annots = static_cast<TElPDFArray*>(pageDict->SetItemByName("Annots", target->CreateCopy()));
      annots->SetAfter(pdfFile_->NewLine());
      return *annots;
    }
  }
  MarkOwner(pageDict);
  if (entry && entry->Kind() == TPDFObjectKind::Array) return *static_cast<TElPDFArray*>(entry);
  if (entry) pageDict->RemoveItemByName("Annots");
  auto* annots = static_cast<TElPDFArray*>(pageDict->Add("Annots", pdfFile_->New<TElPDFArray>()));
  annots->SetAfter(pdfFile_->NewLine());
  return *annots;
}

bool TElPDFDocument::AnnotsSharedWithAnotherPage(int page) {
  TElPDFDictionary* pageDict = PageInfo(page).PageObj();
  TElPDFObject* entry = pageDict ? pageDict->GetItemByName("Annots") : nullptr;
  if (!entry || entry->Kind() != TPDFObjectKind::Ref) return false;
  // Sharing is recognised by object number: two pages whose /Annots refer to the same number show
  // the same annotations, and adding to that array would put the widget on both.
  const int32_t shared = static_cast<TElPDFRef*>(entry)->ObjN();
  for (int other = 0; other < PageCount(); ++other) {
    if (other == page) continue;
    TElPDFPageInfo& info = PageInfo(other);
    // A released page had no annotations when it was read.
    if (info.HasPageRef() && !info.FPageObj) continue;
    // The test above has to come before this call, because PageObj() parses a released page again
    // and fills FPageObj, which would hide that it had been released.
    TElPDFDictionary* od = info.PageObj();
    TElPDFObject* oe = od ? od->GetItemByName("Annots") : nullptr;
    if (oe && oe->Kind() == TPDFObjectKind::Ref && static_cast<TElPDFRef*>(oe)->ObjN() == shared) return true;
  }
  return false;
}

void TElPDFDocument::AddAnnotationToPage(int page, const TElPDFIndirect& annot) {
  TElPDFArray& annots = PageAnnots(page, AnnotsSharedWithAnotherPage(page));
  // A dangling reference in the array is removed first.
  for (size_t i = annots.Count(); i-- > 0;) {
    // The loop runs from the end so that removing an item does not shift those still to be
    // checked.
    TElPDFObject* item = annots.getItems(i);
    if (item->Kind() == TPDFObjectKind::Ref && !static_cast<TElPDFRef*>(item)->Indirect()) annots.Remove(i);
  }
  annots.SetBetween(" ");
  auto ref = MakeRef(annot);
  ref->SetAfter("");
  annots.Add(std::move(ref));
}

// Builds the form entries for one queued signature in memory; the caller saves afterwards. The
// form and its field list come first, then the field object, its name and lock, the widget and the
// page annotations, and last the signature dictionary, which an empty field does not get.
void TElPDFDocument::PrepareField(TElPDFSignature& signature) {
  TElPDFFile& file = *pdfFile_;
  file.SetNewLine("\r\n");
  MDPUniquenessCheck(signature);
  TElPDFDictionary& acroForm = PrepareAcroForm();
  TElPDFArray& fields = PrepareFields(acroForm);
  if (assemblyOptions_ & aoAcrobatFriendlyAcroForm) AddAcrobatResources(acroForm);
  TElPDFIndirect* fieldObj = AllocateObject(file.New<TElPDFDictionary>());
  auto* field = static_cast<TElPDFDictionary*>(fieldObj->Object());
  {
    auto ref = MakeRef(*fieldObj);
    ref->SetAfter("");
    fields.Add(std::move(ref));
  }
  signature.FObject = field;
  signature.FField = field;
  signature.FFieldObjN = fieldObj->ObjN();
  if (!signature.FEmptyField) {
    if (!signature.FHandler)
      throw EElPDFSignatureError(u"Security handler is not assigned", SB_PDF_ERROR_SIGNATURE);
    if (!signature.FHandler->CanSign())
      throw EElPDFSecurityHandlerError(u"Security handler not intended for signing", SB_PDF_ERROR_SECURITY);
    // Attached before the signature dictionary is built at the end, and only after the handler has
    // been found present and able to sign.
    signature.FHandler->AttachFile(&file);
  }
  if (!signature.FPreserveFieldInfo) {
    field->AddName("FT", "Sig");
    if (signature.FSignatureName.empty()) signature.FSignatureName = NextSignatureName();
    else if (std::find(usedSignatureNames_.begin(), usedSignatureNames_.end(), signature.FSignatureName) == usedSignatureNames_.end())
      usedSignatureNames_.push_back(signature.FSignatureName);
    for (auto& f : signature.FLockFields)
      if (f.empty()) {
        // An empty name in the lock list stands for this signature's own field. It is filled in
        // here because the name may have been generated just above, and before AddLock uses the
        // list. Only the first empty entry is replaced.
        f = signature.FSignatureName;
        break;
      }
    field->AddString("T", UStringToPDFText(signature.FSignatureName), true,
                     signature.FUseHexEncoding ? TPDFStringEncoding::seHexadecimal : TPDFStringEncoding::seBinary);
  }
  if (signature.FSignatureType == TSBPDFSignatureType::stMDP || signature.FLockAction != TSBPDFFieldMDPAction::fmaUnknown)
    AddLock(signature, *field);
  int page = signature.Page();
  // The page is forced into range: in a document of three pages -1 becomes 0 and 9 becomes 2.
  // Without any pages it ends at -1, and the widget and annotation steps are skipped.
  if (page < 0) page = 0;
  if (page >= PageCount()) page = PageCount() - 1;
  std::vector<int> pages;
  const auto& marks = signature.WidgetProps().PagesToPlaceOn;
  for (size_t i = 0; i < marks.size() && static_cast<int>(i) < PageCount(); ++i)
    if (marks[i]) pages.push_back(static_cast<int>(i));
  // Marked pages take precedence, and without a usable mark the signature's own page is used. One
  // field object serves them all: each chosen page's annotations refer to the same widget.
  if (pages.empty() && page >= 0) pages.push_back(page);
  if (page >= 0) {
    PrepareWidget(signature, *field, *fieldObj, page);
    const bool addAnnot = !signature.FInvisible || (signature.FOptions & psoAddAnnotationForInvisibleSignature);
    // Only a widget that goes on a page changes the page's annotations; an invisible signature leaves every
    // page as it was (an earlier signature covers them).
    if (addAnnot)
      for (int p : pages) AddAnnotationToPage(p, *fieldObj);
  }
  if (!signature.FEmptyField) BuildSignatureDictionary(signature, *field);
}

// --- closing -------------------------------------------------------------------------------------------------

int PDFFilePageCount(const UString& fileName) {
  // Read where it lies, closed without saving: nothing is written, no working copy made.
  TFileStream stream(fileName, TFileMode::Read);
  // Declared after the stream, so it is destroyed first and does not outlive the stream it works
  // on.
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& work, bool& freeIt) {
    work = &stream;
    freeIt = false;
  };
  doc.Open(stream);
  const int pages = doc.PageCount();
  doc.Close(false);
  return pages;
}

void TElPDFDocument::ReloadAfterWrite() {
  // The written file is parsed again and the document's lists re-bound to the new objects.
  std::vector<std::unique_ptr<TElPDFSignature>> keep = std::move(signatures_);
  signatures_.clear();
  emptySigFields_.clear();
  usedSignatureNames_.clear();
  pageInfos_.clear();
  // The bytes behind the source have just changed through saving, so what it holds from before
  // must go before the file is parsed again.
  pdfFile_->Source().Invalidate();
  pdfFile_->Load();
  lastObjectNum_ = std::max<int32_t>(static_cast<int32_t>(std::clamp<int64_t>(
                                         PDFIntOr(pdfFile_->Trailer()->GetItemByName("Size"), 0) - 1, 0, kMaxObjectNumber)),
                                     pdfFile_->GetLastObjectNum());
  ReadPages();
  ReadSignatures();
  std::vector<std::unique_ptr<TElPDFSignature>> reloaded = std::move(signatures_);
  signatures_.clear();
  for (auto& s : keep) {
    // Signatures still waiting have no objects in the file yet, so they are carried over as they
    // are.
    if (s->FCalculated && s->FFieldObjN != 0) {
      bool found = false;
      for (auto& r : reloaded)
        if (r && r->FFieldObjN == s->FFieldObjN) {
          s->FField = r->FField;
          s->FObject = r->FObject;
          found = true;
        }
      // An empty field written a moment ago has no /V and so is not among the signatures read
      // anew. It is looked up by number, and the field stands for both pointers, as PrepareField
      // set them.
      if (!found) {
        TElPDFIndirect* ind = pdfFile_->FindObj(s->FFieldObjN);
        if (!ind) throw EElPDFDocumentError(u"Failed to reload a signature", SB_PDF_ERROR_DOCUMENT);
        s->FField = PDFAsDictionary(ind->Object());
        if (!s->FField) throw EElPDFDocumentError(u"Failed to reload a signature", SB_PDF_ERROR_DOCUMENT);
        s->FObject = s->FField;
      }
      // These pointed into objects from before the reload and must not be followed any more.
      s->FContentsObj = nullptr;
      s->FByteRangeObj = nullptr;
    }
    signatures_.push_back(std::move(s));
  }
}

// Writes the whole file afresh with a single cross-reference table, which is why /Prev, the link
// to an older one, is removed. Appending is then switched on again for the signatures. Bytes move
// here, so Close calls it only when no existing signature covers them.
void TElPDFDocument::RewriteDamaged() {
  pdfFile_->Trailer()->RemoveItemByName("Prev");
  pdfFile_->SetAssembleType(TPDFAssembleType::atReassemble);
  pdfFile_->Save();
  pdfFile_->SetAssembleType(TPDFAssembleType::atAppendChanges);
  ReloadAfterWrite();
}

void TElPDFDocument::Close(bool save) {
  if (!opened_) return;
  // Cleans up on every way out, also when signing throws. The file is detached before the
  // temporary stream is destroyed.
  struct Finish {
    TElPDFDocument& d;
    ~Finish() {
      d.pdfFile_->OnProgress = nullptr;
      d.pdfFile_->SetStream(nullptr);
      d.ownedTempStream_.reset();
      d.tempStream_ = nullptr;
      d.realStream_ = nullptr;
      d.opened_ = false;
    }
  } finish{*this};
  if (!save) return;
  TElPDFFile& file = *pdfFile_;
  file.OnProgress = OnProgress;
  bool anyCalculated = false, anyNew = false;
  for (const auto& s : signatures_) (s->FCalculated ? anyCalculated : anyNew) = true;
  // Without signatures the whole file may be rewritten. With any, changes are appended, so that
  // the bytes an earlier signature covers stay where they are.
  if (signatures_.empty()) {
    file.SetAssembleType(TPDFAssembleType::atReassemble);
    file.Save();
  } else {
    file.SetAssembleType(TPDFAssembleType::atAppendChanges);
    // What the document allows is judged on the document as it was given, before a damaged one is rewritten.
    for (const auto& s : signatures_)
      if (!s->FCalculated) CheckChangesAllowed(*s);
    // A certifying signature has to be the document's first, so the catalog is prepared for it
    // only when the first entry in the list is new and of that type.
    if (anyNew && !signatures_.front()->FCalculated && signatures_.front()->FSignatureType == TSBPDFSignatureType::stMDP)
      MDPPrepareCatalog(*signatures_.front());
    if (file.PromptReassemble() && !anyCalculated) RewriteDamaged();
    for (size_t i = 0; i < signatures_.size(); ++i) {
      TElPDFSignature& sig = *signatures_[i];
      if (sig.FCalculated) continue;
      PrepareField(sig);
      if (OnBeforeSign) OnBeforeSign(*this, sig);
      file.Save();
      // Comes after Save because the signature is computed over the saved bytes, so the file must
      // be laid out before the actual value can be put in.
      if (!sig.FEmptyField) InsertActualSignatureInformation();
      sig.FCalculated = true;
      bool more = false;
      for (size_t k = i + 1; k < signatures_.size(); ++k)
        if (!signatures_[k]->FCalculated) more = true;
      // The next signature is built on the file as this one left it. With three new signatures
      // there are two reloads, and none after the last.
      if (more) ReloadAfterWrite();
    }
    // Changes made without a new signature are saved only on request; otherwise the working copy
    // goes back as it is.
    if (!anyNew && updateRequested_) {
      file.SetNewLine("\r\n");
      file.Save();
    }
  }
  if (!realStream_) throw EElPDFError(u"Assertion failure", SB_PDF_ERROR_INTERNAL);
  // The caller's stream is written only now, after saving and signing have succeeded, so an
  // earlier failure leaves it as it was. When working in place there is nothing to copy.
  if (tempStream_ != realStream_) {
    const int64_t size = tempStream_->Size();
    realStream_->SetPosition(realStart_);
    tempStream_->SetPosition(0);
    realStream_->CopyFrom(*tempStream_, size);
    // A shorter result would leave old bytes at the end. With start 100, size 5000 and a stream of
    // 6000 bytes, the stream is cut to 5100.
    if (realStream_->Size() > realStart_ + size) realStream_->SetSize(realStart_ + size);
  }
}

}  // namespace zs
