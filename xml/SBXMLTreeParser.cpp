// The loader reads UTF-8 bytes where the DOM parser reads UTF-16 units from a decoding window. Every decision of the
// DOM parser is made here on the same characters in the same order, so that the same input gives the same tree or
// the same error: markup is ASCII, so a byte compare is a unit compare; where the DOM parser counts units (the
// length of a name, of a number) the count is of units too. The first character that cannot be read ends the text;
// as in the DOM parser, its error is raised only when the parse reaches it (looking ahead past it sees the end).
#include "xml/SBXMLTreeParser.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "xml/SBXMLDocument.h"
#include "xml/SBXMLEntityExpander.h"
#include "xml/SBXMLParser.h"
#include "xml/SBXMLTreeNameTable.h"
#include "xml/SBXMLTreeSource.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zs {

namespace {

using NodeId = TElXMLTree::NodeId;
using NameId = TElXMLTree::NameId;
using Node = TElXMLTree::Node;
using xmltree::ByteKeyTable;
using xmltree::SameBytes;

// The DOM reader's window: it reads its stream 64 KiB at a time, and a name is measured (against
// kXMLMaxNameLength) each time it reaches the end of what was decoded. Where the error of a too long name is
// raised depends on those ends, so they are followed here.
constexpr int64_t kDomReadChunk = 64 * 1024;
constexpr int64_t kDomFirstWindowEnd = 2 * kDomReadChunk;  // the first read only detects the charset
// The DOM reader reads a character reference's digits up to this many units ('$' of a hexadecimal one included).
constexpr size_t kMaxReferenceDigits = 32;

// Classes of ASCII bytes (bytes 0x80 and above are decoded where it matters: names).
enum : uint8_t {
  kNameStart = 1,
  kNameChar = 2,
  kSpace = 4,
  kTextStop = 8,      // '<', '&', CR, NUL: the end of a text run or a CR to note
  kDquoteStop = 16,   // '"', '&', '<', TAB, LF, CR, NUL
  kSquoteStop = 32,   // '\'', '&', '<', TAB, LF, CR, NUL
  kNonAscii = 64,
};

struct ByteTable {
  uint8_t cls[256] = {};
  ByteTable() {
    for (int c = 0; c < 128; ++c) {
      if (XMLIsNameStart(static_cast<char16_t>(c))) cls[c] |= kNameStart;
      if (XMLIsNameChar(static_cast<char16_t>(c))) cls[c] |= kNameChar;
    }
    for (int c = 128; c < 256; ++c) cls[c] = kNonAscii;
    for (unsigned char c : {' ', '\t', '\n', '\r'}) cls[c] |= kSpace;
    for (unsigned char c : {'<', '&', '\r', '\0'}) cls[c] |= kTextStop;
    for (unsigned char c : {'"', '&', '<', '\t', '\n', '\r', '\0'}) cls[c] |= kDquoteStop;
    for (unsigned char c : {'\'', '&', '<', '\t', '\n', '\r', '\0'}) cls[c] |= kSquoteStop;
  }
};
const ByteTable& Bytes() {
  static const ByteTable table;
  return table;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsVersionChar(char c) { return IsLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '_' || c == ':'; }
bool IsEncodingChar(char c) { return IsLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '_'; }

size_t Utf8Length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The code point of the (valid) UTF-8 sequence at `p`.
uint32_t DecodeAt(const unsigned char* p) {
  if (p[0] < 0x80) return p[0];
  if (p[0] < 0xE0) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (p[0] < 0xF0) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// UTF-16 of valid UTF-8 text, line ends normalised when asked (what the DOM reader's window holds).
UString Utf16Of(std::string_view s, bool normalize) {
  UString out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    if (*p < 0x80) {
      if (*p == '\r' && normalize) {
        out.push_back(u'\n');
        ++p;
        if (p < e && *p == '\n') ++p;
        continue;
      }
      out.push_back(*p++);
      continue;
    }
    const uint32_t c = DecodeAt(p);
    p += Utf8Length(*p);
    AppendCodePoint(out, c);
  }
  return out;
}

// Skips, sixteen bytes at a time while sixteen remain before `end`, bytes that are none of `a`, `b`, `c` and not
// below 0x20; the caller's byte loop decides at what remains.
inline const char* SkipPlainBytes(const char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), low = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(_mm_max_epu8(v, low), low)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  (void)end, (void)a, (void)b, (void)c;
#endif
  return p;
}

// A stream of the text from the document type declaration on, for the DOM parser's reading of it; when the text
// ends at an unreadable character, one byte that UTF-8 cannot hold stands for it, so that the DOM parser meets the
// error where it would have.
class TextTailStream : public TStream {
 public:
  TextTailStream(const char* data, size_t size, bool unreadableEnd)
      : data_(data), size_(size), total_(size + (unreadableEnd ? 1 : 0)) {}
  size_t Read(void* buffer, size_t count) override {
    size_t n = 0;
    auto* out = static_cast<char*>(buffer);
    while (n < count && pos_ < total_) {
      out[n++] = pos_ < size_ ? data_[pos_] : '\xFF';
      ++pos_;
    }
    return n;
  }
  void Write(const void*, size_t) override { throw EElStreamError(u"Stream is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Begin     ? 0
                         : origin == TSeekOrigin::Current ? static_cast<int64_t>(pos_)
                                                          : static_cast<int64_t>(total_);
    pos_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(pos_);
  }
  int64_t Size() override { return static_cast<int64_t>(total_); }

 private:
  const char* data_;
  size_t size_;
  size_t total_;
  size_t pos_ = 0;
};

class TreeLoader {
 public:
  TreeLoader(TElXMLTree& tree, TElXMLTreeInput& input, bool normalize)
      : tree_(tree), input_(input), normalize_(normalize), table_(Bytes().cls) {
    checks_.budget = &budget_;
    emptyStr_ = tree_.InternString(u"");
    xmlnsStr_ = tree_.InternString(u"xmlns");
    xmlnsNs_ = tree_.InternString(kXMLNSNamespace);
    xmlNs_ = tree_.InternString(kXMLNamespace);
    emptySlot_ = SlotOf(emptyStr_);
    xmlSlot_ = SlotOf(tree_.InternString(u"xml"));
  }

  void Run() {
    tree_.XMLVersion.clear();
    tree_.OriginalEncoding.clear();
    tree_.StandAlone = -1;
    tree_.HadBOM = input_.hadBOM;
    tree_.SetNormalizeLineEnds(normalize_);
    Rebase(input_.start);
    ParseDeclaration();
    const size_t at = static_cast<size_t>(p_ - base_);
    FinishTreeInput(input_, tree_);
    Rebase(at);
    ParseDocumentContent();
  }

 private:
  // ---- the cursor -------------------------------------------------------------------------------------------
  void Rebase(size_t offset) {
    base_ = tree_.Text().data();
    end_ = base_ + input_.end;
    p_ = base_ + offset;
    // The text's terminating zero is the last byte that may be read.
    readable_ = base_ + tree_.Text().size() + 1;
  }
  uint32_t Off(const char* p) const { return static_cast<uint32_t>(p - base_); }
  // The parse has reached the end of the readable text: the unreadable character's error, if there is one.
  void Touch() const {
    if (input_.error) throw EElXMLEncodingError(*input_.error);
  }
  bool AtEnd() const {
    if (p_ < end_) return false;
    Touch();
    return true;
  }
  // The current character (0 at the end), bounded: before the text is cut at its end (the declaration).
  char CurB() const {
    if (p_ < end_) return *p_;
    Touch();
    return 0;
  }
  char PeekB(size_t k) const {
    if (p_ >= end_) Touch();
    return static_cast<size_t>(end_ - p_) > k ? p_[k] : 0;
  }
  int64_t Pos(const char* p) const {
    if (p >= end_) Touch();
    return tree_.SourcePosition(Off(p));
  }
  [[noreturn]] void FailAt(int64_t position, const UString& message) const { throw EXMLDOMSyntax(position, message); }
  [[noreturn]] void Fail(const UString& message) const { FailAt(Pos(p_), message); }
  // After the text is cut, the character at the end is the string's zero: loops stop there and then touch it.
  void SkipWhitespace() {
    while (table_[static_cast<unsigned char>(*p_)] & kSpace) ++p_;
    if (*p_ == 0) Touch();
  }
  // After a node's last character: where the DOM parser reads its position (raising there at the end).
  void TouchIfEnd() const {
    if (*p_ == 0) Touch();
  }
  bool MatchAscii(const char* s) {
    const char* q = p_;
    for (; *s != 0; ++s, ++q)
      if (*q != *s) return false;
    p_ = q;
    return true;
  }

  // ---- names ------------------------------------------------------------------------------------------------
  // Reads a name (false, nothing read, when the current character cannot start one).
  bool ReadName(std::string_view& name) {
    const char* s = p_;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == 0) Touch();
    const char* q = p_;
    if (table_[c] & kNameStart) {
      ++q;
    } else if (c >= 0x80) {
      const size_t len = Utf8Length(c);
      if (len < 4 && !XMLIsNameStart(static_cast<char16_t>(DecodeAt(reinterpret_cast<const unsigned char*>(q)))))
        return false;
      q += len;
    } else {
      return false;
    }
    for (;;) {
      while (table_[static_cast<unsigned char>(*q)] & kNameChar) ++q;
      const unsigned char b = static_cast<unsigned char>(*q);
      if (b < 0x80) break;
      const size_t len = Utf8Length(b);
      if (len < 4 && !XMLIsNameChar(static_cast<char16_t>(DecodeAt(reinterpret_cast<const unsigned char*>(q)))))
        break;
      q += len;
    }
    p_ = q;
    if (*p_ == 0) Touch();
    // A name has no more UTF-16 units than UTF-8 bytes: only a long one is counted.
    if (static_cast<size_t>(q - s) > kXMLMaxNameLength && Units(s, q) > kXMLMaxNameLength) NameTooLong(s, q);
    name = std::string_view(s, static_cast<size_t>(q - s));
    return true;
  }
  static size_t Units(const char* s, const char* e) {
    size_t units = 0;
    for (const char* c = s; c < e;) {
      const size_t len = Utf8Length(static_cast<unsigned char>(*c));
      units += len == 4 ? 2 : 1;
      c += len;
    }
    return units;
  }

  // Where the DOM parser finds a name too long: at the first end of its window (or the name's end) where the
  // units read pass the limit.
  [[noreturn]] void NameTooLong(const char* s, const char* e) const {
    // Input offsets followed character by character (the text's map is searched once).
    const bool exact = dynamic_cast<const TElXMLUTF8Codec*>(input_.codec.get()) == nullptr &&
                       dynamic_cast<const TElXMLUnicodeCodec*>(input_.codec.get()) == nullptr &&
                       dynamic_cast<const TElXML8BitCodec*>(input_.codec.get()) == nullptr;
    const bool utf16 = dynamic_cast<const TElXMLUnicodeCodec*>(input_.codec.get()) != nullptr;
    const bool single = dynamic_cast<const TElXML8BitCodec*>(input_.codec.get()) != nullptr;
    int64_t in = tree_.SourcePosition(Off(s));
    auto width = [&](const char* c, size_t len) -> int64_t {
      if (exact) return tree_.SourcePosition(Off(c + len)) - tree_.SourcePosition(Off(c));
      if (utf16) return len == 4 ? 4 : 2;
      return single ? 1 : static_cast<int64_t>(len);
    };
    int64_t windowEnd = firstWindowEnd_;
    size_t units = 0;
    for (const char* c = s; c < e;) {
      const size_t len = Utf8Length(static_cast<unsigned char>(*c));
      const int64_t next = in + width(c, len);
      if (next > windowEnd) {
        // This character starts the next window (the first one's window holds it).
        if (c != s && units > kXMLMaxNameLength) FailAt(in, u"TElXMLDOMDocument: name too long");
        while (next > windowEnd) windowEnd += kDomReadChunk;
      }
      units += len == 4 ? 2 : 1;
      c += len;
      in = next;
    }
    FailAt(Pos(e), u"TElXMLDOMDocument: name too long");
  }

  // A qualified name as read, split as the DOM parser splits it (a colon first or last belongs to the local name).
  struct QName {
    const UString* prefix;
    const UString* local;
    uint32_t prefixSlot;
    uint32_t localSlot;
    bool xmlnsName;  // exactly "xmlns": as an attribute, the default namespace declaration
    bool declaration;  // as an attribute, a namespace declaration ("xmlns" or prefix "xmlns")
    const UString* elementNs = nullptr;
    NameId elementId = 0;
    const UString* attrNs = nullptr;
    NameId attrId = 0;
  };
  uint32_t QNameOf(std::string_view bytes) {
    return qnameIndex_.Get(bytes, [&](std::string_view b) {
      const UString q = Utf16Of(b, false);
      const size_t colon = q.find(u':');
      const bool split = colon != UString::npos && colon != 0 && colon + 1 != q.size();
      QName n;
      n.prefix = split ? tree_.InternString(UStringView(q).substr(0, colon)) : emptyStr_;
      n.local = tree_.InternString(split ? UStringView(q).substr(colon + 1) : UStringView(q));
      n.prefixSlot = SlotOf(n.prefix);
      n.localSlot = SlotOf(n.local);
      n.xmlnsName = !split && q == u"xmlns";
      n.declaration = n.xmlnsName || n.prefix == xmlnsStr_;
      qnames_.push_back(n);
      return static_cast<uint32_t>(qnames_.size() - 1);
    });
  }
  UString QNameText(uint32_t q) const {
    const QName& n = qnames_[q];
    return n.prefix->empty() ? *n.local : *n.prefix + u":" + *n.local;
  }

  // ---- namespaces: a stack of bindings per prefix (prefixes numbered as they are met) ---------------------------
  uint32_t SlotOf(const UString* prefix) {
    auto it = slots_.find(prefix);
    if (it != slots_.end()) return it->second;
    const auto slot = static_cast<uint32_t>(bindings_.size());
    bindings_.emplace_back();
    slots_.emplace(prefix, slot);
    return slot;
  }
  void Declare(uint32_t slot, const UString* uri) {
    bindings_[slot].push_back(uri);
    declared_.push_back(slot);
  }
  void PopScope(size_t mark) {
    while (declared_.size() > mark) {
      bindings_[declared_.back()].pop_back();
      declared_.pop_back();
    }
  }
  const UString* Resolve(uint32_t slot) const {
    if (!bindings_[slot].empty()) return bindings_[slot].back();
    return slot == xmlSlot_ ? xmlNs_ : emptyStr_;
  }

  // ---- the tree -----------------------------------------------------------------------------------------------
  NodeId Add(TElXMLNodeType type, const char* s, const char* e, uint8_t flags, NodeId parent, NodeId& last) {
    const NodeId id = tree_.NewNode(type);
    Node& n = tree_.Mutable(id);
    n.start = Off(s);
    n.length = static_cast<uint32_t>(e - s);
    n.flags = flags;
    tree_.AppendChild(parent, id, last);  // `last` known: appending walks nothing
    last = id;
    return id;
  }

  // ---- the declaration ----------------------------------------------------------------------------------------
  void SkipWhitespaceB() {
    while (IsSpace(CurB())) ++p_;
  }
  bool MatchB(const char* s, size_t len) {
    if (p_ >= end_) Touch();
    if (static_cast<size_t>(end_ - p_) < len || std::memcmp(p_, s, len) != 0) return false;
    p_ += len;
    return true;
  }
  UString ReadDeclValue(bool encoding) {
    SkipWhitespaceB();
    if (CurB() != '=') Fail(u"ParseStartUp: \"=\" expected");
    ++p_;
    SkipWhitespaceB();
    const char q = CurB();
    if (q != '"' && q != '\'') Fail(u"ParseStartUp: quote expected");
    ++p_;
    UString v;
    if (encoding && !IsLetter(CurB())) Fail(u"ParseStartUp: expected letter (A-Z,a-z)");
    while (encoding ? IsEncodingChar(CurB()) : IsVersionChar(CurB())) v.push_back(static_cast<char16_t>(*p_++));
    if (CurB() != q) Fail(u"ParseStartUp: quote expected");
    ++p_;
    return v;
  }
  void ParseDeclaration() {
    if (!(PeekB(0) == '<' && PeekB(1) == '?' && PeekB(2) == 'x' && PeekB(3) == 'm' && PeekB(4) == 'l' &&
          IsSpace(PeekB(5))))
      return;
    p_ += 5;
    SkipWhitespaceB();
    if (!MatchB("version", 7)) Fail(u"ParseStartUp: \"version\" expected");
    tree_.XMLVersion = ReadDeclValue(false);
    SkipWhitespaceB();
    UString encoding;
    if (MatchB("encoding", 8)) {
      encoding = ReadDeclValue(true);
      tree_.OriginalEncoding = encoding;
      SkipWhitespaceB();
    }
    if (MatchB("standalone", 10)) {
      SkipWhitespaceB();
      if (CurB() != '=') Fail(u"ParseStartUp: \"=\" expected");
      ++p_;
      SkipWhitespaceB();
      const char q = CurB();
      if (q != '"' && q != '\'') Fail(u"ParseStartUp: quote expected");
      ++p_;
      if (MatchB("yes", 3))
        tree_.StandAlone = 1;
      else if (MatchB("no", 2))
        tree_.StandAlone = 0;
      else
        Fail(u"\"yes\" or \"no\" expected");
      if (CurB() != q) Fail(u"\"yes\" or \"no\" expected");
      ++p_;
      SkipWhitespaceB();
    }
    if (!MatchB("?>", 2)) Fail(u"ParseStartUp: \"?>\" expected");
    if (!encoding.empty() && !XMLEqualsIgnoringAsciiCase(encoding, input_.codec->Name())) {
      std::unique_ptr<TElXMLCodec> declared = CreateXMLCodec(encoding);
      // A UTF-16 input is known to be UTF-16 from its first bytes; a byte-oriented one cannot turn into UTF-16.
      const bool fromUtf16 = !input_.codec->ByteOriented();
      const bool toUtf16 = !declared->ByteOriented();
      const bool same = declared->Name() == input_.codec->Name();
      if (!fromUtf16 && !toUtf16 && !same) {
        const int64_t inputAt = Pos(p_);  // raises there, as the DOM reader's switch does
        const size_t at = static_cast<size_t>(p_ - base_);
        // The DOM reader has read its stream up to a chunk end beyond this point; its next read ends a chunk later.
        const int64_t readEnd = std::max<int64_t>(kDomFirstWindowEnd, (inputAt / kDomReadChunk + 1) * kDomReadChunk);
        firstWindowEnd_ = readEnd + kDomReadChunk;
        SwitchTreeInput(input_, at, std::move(declared), tree_);
        Rebase(at);
      }
    }
  }

  // ---- document content ---------------------------------------------------------------------------------------
  void ParseDocumentContent() {
    bool haveDoctype = false;
    const NodeId doc = TElXMLTree::kDocumentNode;
    for (;;) {
      const char c = *p_;
      if (c == 0) {
        Touch();
        break;
      }
      if (table_[static_cast<unsigned char>(c)] & kSpace) {
        const char* s = p_;
        uint8_t flags = 0;
        while (table_[static_cast<unsigned char>(*p_)] & kSpace) {
          if (*p_ == '\r') flags = TElXMLTree::kHasCR;
          ++p_;
        }
        TouchIfEnd();
        Add(TElXMLNodeType::Text, s, p_, flags, doc, docLast_);
        continue;
      }
      if (c != '<') Fail(u"TElXMLDOMDocument: element expected");
      const char c1 = p_[1];
      if (c1 == '?') {
        ParsePI(doc, docLast_, true);
      } else if (c1 == '!') {
        if (p_[2] == '-' && p_[3] == '-') {
          ParseComment(doc, docLast_, u"TElXMLDOMDocument: parsing error");
        } else if (MatchAscii("<!DOCTYPE")) {
          if (haveDoctype) FailAt(Pos(p_) - 9, u"TElXMLDOMDocument: duplicate DTD");
          haveDoctype = true;
          ParseDoctype();
        } else {
          Fail(u"TElXMLDOMDocument: parsing error");
        }
      } else {
        ParseElementTree(doc, docLast_);
      }
    }
  }

  // The declaration is read by the DOM parser's own code from its first byte on. (Its reader's windows begin
  // there, so only a document type name beyond kXMLMaxNameLength could be refused a window away from where the
  // DOM parser, whose windows begin at the input's start, refuses it.)
  void ParseDoctype() {
    const char* s = p_ - 9;
    if (!owner_) owner_ = std::make_shared<TElXMLDOMDocument>();
    TextTailStream stream(s, static_cast<size_t>(end_ - s), input_.error != nullptr);
    int64_t used = 0;
    try {
      used = TElXMLParser::ParseDoctypeDeclaration(*owner_, stream, normalize_, checks_);
    } catch (const EXMLDOMSyntax& e) {
      FailAt(tree_.SourcePosition(static_cast<uint32_t>(Off(s) + e.Position())), e.Reason());
    } catch (const EElXMLEncodingError&) {
      Touch();  // only the byte that stands for the unreadable character can be refused
      throw;
    }
    p_ = s + used;
    TElXMLDOMDocumentType* dt = owner_->GetDocType();
    const NodeId id = Add(TElXMLNodeType::DocumentType, s, p_, 0, TElXMLTree::kDocumentNode, docLast_);
    tree_.Mutable(id).name = tree_.InternName(u"", dt->GetName(), u"");
    tree_.SetDocType(owner_, dt);
    doctype_ = dt;
  }

  // "<?" ... "?>"; the DOM parser refuses "<?xml" and a whitespace at the top.
  void ParsePI(NodeId parent, NodeId& last, bool topLevel) {
    const char* s = p_;
    p_ += 2;
    if (topLevel) {
      TouchIfEnd();
      if (p_[0] == 'x' && p_[1] == 'm' && p_[2] == 'l' && (IsSpace(p_[3]) || p_[3] == '?'))
        Fail(u"you can't use \"<?xml\" here");
    }
    uint8_t flags = 0;
    for (;;) {
      const char c = *p_;
      if (c == 0) {
        Touch();
        Fail(topLevel ? u"TElXMLDOMDocument: parsing error" : u"TElXMLDOMElement: premature end of stream");
      }
      if (c == '?' && p_[1] == '>') {
        p_ += 2;
        break;
      }
      if (c == '\r') flags = TElXMLTree::kHasCR;
      ++p_;
    }
    TouchIfEnd();
    Add(TElXMLNodeType::ProcessingInstruction, s, p_, flags, parent, last);
  }

  // Up to the first `mark` `mark` '>' (consumed): a comment's "-->", a CDATA section's "]]>".
  uint8_t ReadUntilClose(char mark, const char16_t* endOfStream) {
    uint8_t flags = 0;
    for (;;) {
      const char c = *p_;
      if (c == 0) {
        Touch();
        Fail(endOfStream);
      }
      if (c == mark && p_[1] == mark && p_[2] == '>') {
        p_ += 3;
        return flags;
      }
      if (c == '\r') flags = TElXMLTree::kHasCR;
      ++p_;
    }
  }
  void ParseComment(NodeId parent, NodeId& last, const char16_t* context) {
    const char* s = p_;
    p_ += 4;
    const uint8_t flags = ReadUntilClose('-', context);
    TouchIfEnd();
    Add(TElXMLNodeType::Comment, s, p_, flags, parent, last);
  }
  void ParseCDATA(NodeId parent, NodeId& last) {
    const char* s = p_;
    p_ += 9;
    const uint8_t flags = ReadUntilClose(']', u"TElXMLDOMElement: premature end of stream");
    TouchIfEnd();
    Add(TElXMLNodeType::CDATASection, s, p_, flags, parent, last);
  }

  void ParseText(NodeId parent, NodeId& last) {
    const char* s = p_;
    uint8_t flags = 0;
    for (;;) {
      p_ = SkipPlainBytes(p_, readable_, '<', '&', '<');
      while (!(table_[static_cast<unsigned char>(*p_)] & kTextStop)) ++p_;
      if (*p_ != '\r') break;
      flags = TElXMLTree::kHasCR;
      ++p_;
    }
    TouchIfEnd();
    Add(TElXMLNodeType::Text, s, p_, flags, parent, last);
  }

  // A reference ('&' current): checked as the DOM parser checks it; its name's id returned (a node is made by the
  // caller in content; in an attribute value the reference stays in the value).
  NameId ReadReference(bool inAttribute) {
    const char* s = p_;
    const char16_t* endOfStream =
        inAttribute ? u"TElXMLDOMAttr: premature end of stream" : u"TElXMLDOMElement: premature end of stream";
    ++p_;
    bool number = false, hex = false;
    std::string_view name;
    if (*p_ == '#') {
      number = true;
      ++p_;
      hex = *p_ == 'x';
      size_t units = 0;
      if (hex) {
        ++p_;
        units = 1;
      }
      const char* digits = p_;
      while (hex ? IsHex(*p_) : IsDigit(*p_)) {
        ++p_;
        if (++units > kMaxReferenceDigits) Fail(u"TElXMLDOMEntityReference: ';' expected");
      }
      if (p_ == digits) Fail(u"TElXMLDOMEntityReference: entity is empty");
      name = std::string_view(digits, static_cast<size_t>(p_ - digits));
    } else if (!ReadName(name)) {
      if (AtEnd()) Fail(endOfStream);
      Fail(u"TElXMLDOMEntityReference: entity name expected");
    }
    if (*p_ != ';') {
      if (AtEnd()) Fail(endOfStream);
      Fail(u"TElXMLDOMEntityReference: ';' expected");
    }
    ++p_;
    if (number) {
      // &#0;, a surrogate or a code point beyond U+10FFFF is no character of XML.
      uint32_t v = 0;
      for (const char d : name) {
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(IsDigit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
        if (v > 0x10FFFF) v = 0x110000;
      }
      if (!XMLIsChar(v)) FailAt(Pos(s), u"TElXMLDOMEntityReference: invalid character reference");
    } else if (doctype_ != nullptr) {
      CheckEntity(name, inAttribute, s);
    }
    TouchIfEnd();
    // The reference's name as the node API gives it: "amp", "65", "$41" (keyed by the bytes between '&' and ';').
    const std::string_view raw(s + 1, static_cast<size_t>(p_ - 1 - (s + 1)));
    return refNames_.Get(raw, [&](std::string_view r) {
      UString n = Utf16Of(r, false);
      if (number) n = hex ? u"$" + n.substr(2) : n.substr(1);
      return tree_.InternName(u"", n, u"");
    });
  }

  void CheckEntity(std::string_view nameBytes, bool inAttribute, const char* s) {
    const UString name = Utf16Of(nameBytes, false);
    if (XMLPredefinedEntity(name) != 0) return;
    const TElXMLDOMEntity* e = doctype_->FindEntity(name);
    if (e == nullptr || e->IsExternal) return;
    if ((inAttribute ? checks_.attribute : checks_.content).count(name) != 0) return;
    TElXMLParser::CheckDocumentEntity(*owner_, checks_, name, inAttribute, Pos(s));
  }

  // ---- elements -----------------------------------------------------------------------------------------------
  struct PendingAttr {
    uint32_t qname;
    uint32_t start;
    uint32_t valueStart;
    uint32_t valueLength;
    uint8_t flags;
    bool expanded;  // compared by namespace and local name too (prefixed, not a declaration, in a namespace)
    const UString* ns;
    NameId name;
  };

  void ParseAttribute() {
    const char* s = p_;
    std::string_view name;
    ReadName(name);
    SkipWhitespace();
    if (*p_ != '=') {
      if (AtEnd()) Fail(u"TElXMLDOMAttr: premature end of stream");
      Fail(u"TElXMLDOMAttr: missing '='");
    }
    ++p_;
    SkipWhitespace();
    const char q = *p_;
    if (q != '"' && q != '\'') {
      if (AtEnd()) Fail(u"TElXMLDOMAttr: premature end of stream");
      Fail(u"TElXMLDOMAttr: quotes expected");
    }
    ++p_;
    const char* v = p_;
    const uint8_t stop = q == '"' ? kDquoteStop : kSquoteStop;
    uint8_t flags = q == '\'' ? TElXMLTree::kAttrQuoteApos : 0;
    for (;;) {
      p_ = SkipPlainBytes(p_, readable_, q, '&', '<');
      while (!(table_[static_cast<unsigned char>(*p_)] & stop)) ++p_;
      const char c = *p_;
      if (c == q) break;
      if (c == 0) {
        Touch();
        Fail(u"TElXMLDOMAttr: premature end of stream");
      }
      if (c == '<') Fail(u"TElXMLDOMAttr: '<' is not allowed in an attribute value");
      if (c == '&') {
        flags |= TElXMLTree::kAttrHasReference;
        ReadReference(true);
        continue;
      }
      flags |= TElXMLTree::kAttrHasWhitespace;
      ++p_;
    }
    const char* ve = p_;
    ++p_;
    TouchIfEnd();
    const uint32_t qname = QNameOf(name);
    if (qnames_[qname].declaration) declarations_ = true;
    attrs_.push_back({qname, Off(s), Off(v), static_cast<uint32_t>(ve - v), flags, false, nullptr, 0});
  }

  // The value of a namespace declaration as the DOM gives it (GetValue): references replaced once (predefined,
  // numeric, declared internal entities as their replacement text), unknown ones kept as written.
  const UString* DeclarationValue(const PendingAttr& a) {
    const std::string_view raw(base_ + a.valueStart, a.valueLength);
    if (!(a.flags & TElXMLTree::kAttrHasReference)) {
      return declValues_.Get(raw, [&](std::string_view r) { return tree_.InternString(Utf16Of(r, normalize_)); });
    }
    UString out;
    size_t i = 0;
    while (i < raw.size()) {
      const size_t amp = raw.find('&', i);
      if (amp == std::string_view::npos) {
        out += Utf16Of(raw.substr(i), normalize_);
        break;
      }
      out += Utf16Of(raw.substr(i, amp - i), normalize_);
      const size_t semi = raw.find(';', amp);
      const UString name = Utf16Of(raw.substr(amp + 1, semi - amp - 1), false);
      i = semi + 1;
      if (name[0] == u'#') {
        const bool hex = name.size() > 1 && name[1] == u'x';
        uint32_t v = 0;
        for (size_t k = hex ? 2 : 1; k < name.size(); ++k) {
          const char16_t d = name[k];
          v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d <= u'9' ? d - u'0' : (d | 0x20) - u'a' + 10);
        }
        AppendCodePoint(out, v);
      } else if (const char16_t p = XMLPredefinedEntity(name)) {
        out.push_back(p);
      } else if (const TElXMLDOMEntity* e = doctype_ ? doctype_->FindEntity(name) : nullptr;
                 e != nullptr && !e->IsExternal) {
        out += e->Value;
      } else {
        out += u"&" + name + u";";
      }
    }
    return tree_.InternString(out);
  }

  // Reads a start tag ('<' current) into a new element of `parent`; pushes its namespace scope.
  NodeId ParseStartTag(NodeId parent, NodeId& last, bool& empty, uint32_t& qname, std::string_view& name,
                       size_t& scopeMark) {
    const char* s = p_;
    ++p_;
    if (!ReadName(name)) {
      if (AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
      Fail(u"TElXMLDOMElement: name expected");
    }
    qname = QNameOf(name);
    attrs_.clear();
    declarations_ = false;
    for (;;) {
      SkipWhitespace();
      const char c = *p_;
      if (c == '/') {
        ++p_;
        if (*p_ != '>') {
          if (AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
          Fail(u"TElXMLDOMElement: \">\" expected");
        }
        ++p_;
        empty = true;
        break;
      }
      if (c == '>') {
        ++p_;
        empty = false;
        break;
      }
      if (c == 0 && AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
      if (!NameStartsHere()) Fail(u"TElXMLDOMElement: name expected");
      ParseAttribute();
    }
    // Namespaces: the element's declarations, then its own and its attributes' prefixes.
    scopeMark = declared_.size();
    if (declarations_) {
      for (PendingAttr& a : attrs_) {
        const QName& n = qnames_[a.qname];
        if (n.xmlnsName)
          Declare(emptySlot_, DeclarationValue(a));
        else if (n.declaration)
          Declare(n.localSlot, DeclarationValue(a));
      }
    }
    QName& en = qnames_[qname];
    const UString* ns = Resolve(en.prefixSlot);
    if (en.elementNs != ns || en.elementId == 0) {
      en.elementNs = ns;
      en.elementId = tree_.InternName(*en.prefix, *en.local, *ns);
    }
    const NodeId id = Add(TElXMLNodeType::Element, s, s, 0, parent, last);
    tree_.Mutable(id).name = en.elementId;
    if (!attrs_.empty()) {
      for (PendingAttr& a : attrs_) {
        QName& n = qnames_[a.qname];
        a.ns = n.declaration ? xmlnsNs_ : n.prefix == emptyStr_ ? emptyStr_ : Resolve(n.prefixSlot);
        a.expanded = !n.declaration && n.prefix != emptyStr_ && a.ns != emptyStr_;
        if (n.attrNs != a.ns || n.attrId == 0) {
          n.attrNs = a.ns;
          n.attrId = n.xmlnsName ? tree_.InternName(u"xmlns", u"", *a.ns)
                                 : tree_.InternName(*n.prefix, *n.local, *a.ns);
        }
        a.name = n.attrId;
      }
      if (attrs_.size() > 1) CheckDuplicateAttributes();
      const TElXMLTree::AttrId first = tree_.NewAttrs(static_cast<uint32_t>(attrs_.size()));
      for (size_t k = 0; k < attrs_.size(); ++k) {
        const PendingAttr& a = attrs_[k];
        TElXMLTree::Attr& r = tree_.MutableAttr(first + static_cast<uint32_t>(k));
        r.name = a.name;
        r.start = a.start;
        r.valueStart = a.valueStart;
        r.valueLength = a.valueLength;
        r.flags |= a.flags;
      }
      tree_.Mutable(id).aux = first;
    }
    return id;
  }

  bool NameStartsHere() const {
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (table_[c] & kNameStart) return true;
    if (c < 0x80) return false;
    if (Utf8Length(c) == 4) return true;
    return XMLIsNameStart(static_cast<char16_t>(DecodeAt(reinterpret_cast<const unsigned char*>(p_))));
  }

  void CheckDuplicateAttributes() {
    // An attribute name twice, or two prefixes of one namespace with the same local name (names are interned, so
    // pointers compare them); the first attribute that repeats one is named.
    const size_t n = attrs_.size();
    auto fail = [&](const PendingAttr& a) {
      FailAt(tree_.SourcePosition(a.start), u"TElXMLDOMElement: duplicate attribute [" +
                                                (qnames_[a.qname].xmlnsName ? UString(u"xmlns:") : QNameText(a.qname)) +
                                                u"]");
    };
    if (n <= 16) {
      for (size_t i = 1; i < n; ++i) {
        const PendingAttr& a = attrs_[i];
        for (size_t j = 0; j < i; ++j) {
          const PendingAttr& b = attrs_[j];
          if (b.qname == a.qname) fail(a);
          if (a.expanded && b.expanded && b.ns == a.ns && qnames_[b.qname].local == qnames_[a.qname].local) fail(a);
        }
      }
      return;
    }
    struct PairHash {
      size_t operator()(const std::pair<const void*, const void*>& p) const noexcept {
        return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
      }
    };
    std::unordered_set<uint32_t> names;
    std::unordered_set<std::pair<const void*, const void*>, PairHash> expanded;
    for (const PendingAttr& a : attrs_) {
      bool twice = !names.insert(a.qname).second;
      if (!twice && a.expanded) twice = !expanded.emplace(a.ns, qnames_[a.qname].local).second;
      if (twice) fail(a);
    }
  }

  struct Open {
    NodeId id;
    NodeId last;
    uint32_t qname;
    uint32_t nameStart;
    uint32_t nameLength;
    size_t scopeMark;
  };

  void ParseElementTree(NodeId parent, NodeId& parentLast) {
    bool empty = false;
    uint32_t qname = 0;
    size_t mark = 0;
    std::string_view name0;
    const char* s = p_;
    const NodeId root = ParseStartTag(parent, parentLast, empty, qname, name0, mark);
    if (empty) {
      PopScope(mark);
      TouchIfEnd();
      tree_.Mutable(root).length = static_cast<uint32_t>(p_ - s);
      return;
    }
    stack_.clear();
    stack_.push_back({root, TElXMLTree::kNoNode, qname, Off(s + 1), static_cast<uint32_t>(name0.size()), mark});
    while (!stack_.empty()) {
      const size_t top = stack_.size() - 1;
      const char c = *p_;
      if (c == '<') {
        const char c1 = p_[1];
        if (c1 == '/') {
          const char* tag = p_;
          p_ += 2;
          std::string_view name;
          ReadName(name);
          const Open& cur = stack_[top];
          if (name.size() != cur.nameLength || !SameBytes(name.data(), base_ + cur.nameStart, cur.nameLength))
            FailAt(Pos(tag), u"TElXMLDOMElement: closing tag name mismatch: [" + QNameText(cur.qname) + u"] vs [" +
                                 Utf16Of(name, false) + u"]");
          SkipWhitespace();
          if (*p_ != '>') {
            if (AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
            Fail(u"TElXMLDOMElement: \">\" expected");
          }
          ++p_;
          TouchIfEnd();
          Node& n = tree_.Mutable(cur.id);
          n.length = Off(p_) - n.start;
          PopScope(cur.scopeMark);
          stack_.pop_back();
        } else if (c1 == '?') {
          ParsePI(stack_[top].id, stack_[top].last, false);
        } else if (c1 == '!') {
          if (p_[2] == '-' && p_[3] == '-')
            ParseComment(stack_[top].id, stack_[top].last, u"TElXMLDOMElement: premature end of stream");
          else if (p_[2] == '[' && p_[3] == 'C' && p_[4] == 'D' && p_[5] == 'A' && p_[6] == 'T' && p_[7] == 'A' &&
                   p_[8] == '[')
            ParseCDATA(stack_[top].id, stack_[top].last);
          else
            Fail(u"TElXMLDOMElement: parsing error");
        } else {
          const char* cs = p_;
          bool childEmpty = false;
          uint32_t cq = 0;
          size_t cmark = 0;
          std::string_view cname;
          const NodeId child = ParseStartTag(stack_[top].id, stack_[top].last, childEmpty, cq, cname, cmark);
          if (childEmpty) {
            PopScope(cmark);
            TouchIfEnd();
            tree_.Mutable(child).length = static_cast<uint32_t>(p_ - cs);
          } else {
            stack_.push_back({child, TElXMLTree::kNoNode, cq, Off(cs + 1), static_cast<uint32_t>(cname.size()), cmark});
          }
        }
      } else if (c == '&') {
        const char* s0 = p_;
        const NameId name = ReadReference(false);
        const NodeId r = Add(TElXMLNodeType::EntityReference, s0, p_, 0, stack_[top].id, stack_[top].last);
        tree_.Mutable(r).name = name;
      } else if (c == 0) {
        if (AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
        Fail(u"TElXMLDOMElement: parsing error");
      } else {
        ParseText(stack_[top].id, stack_[top].last);
      }
    }
  }

  TElXMLTree& tree_;
  TElXMLTreeInput& input_;
  const bool normalize_;
  const uint8_t* table_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  const char* p_ = nullptr;
  const char* readable_ = nullptr;
  int64_t firstWindowEnd_ = kDomFirstWindowEnd;
  NodeId docLast_ = TElXMLTree::kNoNode;

  const UString* emptyStr_;
  const UString* xmlnsStr_;
  const UString* xmlnsNs_;
  const UString* xmlNs_;
  uint32_t emptySlot_ = 0, xmlSlot_ = 0;
  std::unordered_map<const UString*, uint32_t> slots_;
  std::vector<std::vector<const UString*>> bindings_;
  std::vector<uint32_t> declared_;

  std::vector<QName> qnames_;
  ByteKeyTable<uint32_t> qnameIndex_;
  ByteKeyTable<NameId> refNames_;
  ByteKeyTable<const UString*> declValues_;
  std::vector<PendingAttr> attrs_;
  bool declarations_ = false;  // the start tag being read declares namespaces
  std::vector<Open> stack_;

  // The document type declaration and entity checks go through the DOM parser's own code, on a document object
  // that holds the declaration for the tree.
  std::shared_ptr<TElXMLDOMDocument> owner_;
  const TElXMLDOMDocumentType* doctype_ = nullptr;
  TElXMLEntityBudget budget_;
  TElXMLParser::EntityChecks checks_;
};

}  // namespace

void LoadTree(TStream& stream, const UString& defaultEncoding, bool normalizeNEL, TElXMLTree& tree) {
  TElXMLTreeInput input = ReadTreeInput(stream, defaultEncoding, tree);
  TreeLoader loader(tree, input, normalizeNEL);
  loader.Run();
}

}  // namespace zs
