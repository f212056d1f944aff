/*
 * Builds a DOM tree from an XML stream by moving one cursor, in_, through it. Parse chooses a
 * codec from the first bytes, reads the declaration, which may switch the codec, and then picks a
 * method from the next few characters; the method consumes its construct and links the node to its
 * parent. Namespace prefixes live in scope_, names pass through the shared buffer scratch_, and
 * checks_ carries finished entity checks and their budget. The static functions build short-lived
 * parsers that run the same methods over a lone doctype or over an entity's replacement text, with
 * the caller's checks or budget.
 */
#include "xml/SBXMLParser.h"

#include <array>
#include <string>
#include <unordered_set>
#include <utility>

namespace zs {

namespace {

// Character classes: name-start and name characters after the XML 1.0 name productions, whitespace.
enum : uint8_t { kNameStart = 1, kNameChar = 2 };

// One byte of class bits for every UTF-16 code unit, so that classifying a character is a single
// array read with no range tests.
struct CharTable {
  std::array<uint8_t, 65536> cls{};
  CharTable() {
    // Both ends of a range are included. The counter is 32 bits wide, so the loop would end even
    // for a range reaching 0xFFFF, where a 16-bit counter would wrap to 0 and never stop.
    auto set = [&](uint32_t from, uint32_t to, uint8_t bits) {
      for (uint32_t c = from; c <= to; ++c) cls[c] |= bits;
    };
    // Every name-start character also gets the name-character bit. ReadName depends on this: after
    // testing the first character it scans the whole name, the first character included, with the
    // name-character test alone.
    const uint8_t both = kNameStart | kNameChar;
    set(u'A', u'Z', both);
    set(u'a', u'z', both);
    set(u'_', u'_', both);
    set(u':', u':', both);
    set(0xC0, 0xD6, both);
    set(0xD8, 0xF6, both);
    set(0xF8, 0x2FF, both);
    set(0x370, 0x37D, both);
    set(0x37F, 0x1FFF, both);
    set(0x200C, 0x200D, both);
    set(0x2070, 0x218F, both);
    set(0x2C00, 0x2FEF, both);
    set(0x3001, 0xD7FF, both);
    set(0xF900, 0xFDCF, both);
    set(0xFDF0, 0xFFFD, both);
    // Characters beyond the BMP arrive as surrogate pairs; both halves count as name characters.
    set(0xD800, 0xDFFF, both);
    set(u'0', u'9', kNameChar);
    set(u'-', u'-', kNameChar);
    set(u'.', u'.', kNameChar);
    set(0xB7, 0xB7, kNameChar);
    set(0x300, 0x36F, kNameChar);
    set(0x203F, 0x2040, kNameChar);
  }
};

// A function-local static is built once, on first use, and C++ makes that initialisation safe
// between threads. The table is constant afterwards.
const CharTable& Table() {
  static const CharTable table;
  return table;
}

// Accepts one character more than IsEncodingChar, the colon.
bool IsVersionChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_' || c == u':';
}
bool IsEncodingChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_';
}
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Replaces character references (and, when `entities` is given, the predefined and declared internal entities,
// once, without expanding what they bring) in a literal of the internal subset.
UString ExpandLiteral(const UString& raw, const TElXMLDOMDocumentType* entities, bool& badCharacter) {
  // When the flag comes back true the returned text stops at the bad reference, so the caller has
  // to test the flag before using the result.
  badCharacter = false;
  UString out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'&') {
      out.push_back(raw[i]);
      continue;
    }
    const size_t semi = raw.find(u';', i);
    // An ampersand with no semicolon anywhere after it starts no reference; the rest of the
    // literal is copied as it stands.
    if (semi == UString::npos) {
      out.append(raw, i, UString::npos);
      break;
    }
    const UString name = raw.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == u'#') {
      // Only a lower-case x marks a hexadecimal reference. In "&#X41;" the X fails the decimal
      // digit test, and the text is copied unchanged.
      const bool hex = name.size() > 1 && name[1] == u'x';
      uint32_t v = 0;
      // At least one digit is needed, so "&#;" and "&#x;" count as malformed and are kept
      // literally.
      bool ok = name.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
        const char16_t c = name[k];
        if (hex ? !IsHex(c) : !(c >= u'0' && c <= u'9')) ok = false;
        // Setting bit 0x20 folds A-F onto a-f: 'A' is 0x41, becomes 0x61, and gives 10. For a
        // character that is no digit the result is meaningless, but ok is already false and v is
        // not used.
        const uint32_t d = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
        v = v * (hex ? 16 : 10) + d;
        // Pins an excessive value just above the Unicode range. Times 16 it still fits in 32 bits,
        // and it can't fall back into range, so a long row of digits never wraps round to a valid
        // character.
        if (v > 0x10FFFF) v = 0x110000;
      }
      if (!ok) {
        out.append(raw, i, semi - i + 1);
      } else if (!XMLIsChar(v)) {
        badCharacter = true;  // &#0; or beyond U+10FFFF: a well-formedness error, refused by the caller
        return out;
      } else if (v > 0xFFFF) {
        // Splits a code point above the BMP into a surrogate pair. For U+1F600 the offset is
        // 0xF600; its upper bits give 0x3D and so 0xD83D, its lower ten bits give 0x200 and so
        // 0xDE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(v));
      }
      // Continues after the semicolon, so the character just written is not scanned again:
      // "&#38;lt;" becomes "&lt;" and not "<".
      i = semi;
      continue;
    }
    if (entities != nullptr) {
      if (name == u"amp") out.push_back(u'&');
      else if (name == u"lt") out.push_back(u'<');
      else if (name == u"gt") out.push_back(u'>');
      else if (name == u"quot") out.push_back(u'"');
      else if (name == u"apos") out.push_back(u'\'');
      else if (const TElXMLDOMEntity* e = entities->FindEntity(name); e != nullptr && !e->IsExternal)
        out += e->Value;
      else
        out.append(raw, i, semi - i + 1);
    } else {
      // Without a declaration table, named references stay as written. An entity value keeps its
      // "&lt;" or "&other;" until the value itself is parsed.
      out.append(raw, i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

// Where a qualified name splits into prefix and local name; npos for a name without a usable prefix (a colon first
// or last is part of the local name, so the name is written back as it was read).
size_t PrefixColon(const UString& qname) {
  // The first colon decides: "a:b:c" has prefix "a" and local name "b:c", while ":a" and "a:" have
  // no prefix and are local names as a whole.
  const size_t colon = qname.find(u':');
  if (colon == 0 || colon == UString::npos || colon + 1 == qname.size()) return UString::npos;
  return colon;
}

}  // namespace

// Folds only A-Z; other characters must match exactly. ParseDeclaration uses it to compare a
// declared charset name with that of the codec in use.
bool XMLEqualsIgnoringAsciiCase(const UString& a, const UString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A char16_t can't exceed 65535, so the index needs no bounds check. The same holds for
// XMLIsNameChar.
bool XMLIsNameStart(char16_t c) { return (Table().cls[c] & kNameStart) != 0; }
bool XMLIsNameChar(char16_t c) { return (Table().cls[c] & kNameChar) != 0; }

template <class T, class... A>
T* TElXMLParser::NewNode(A&&... args) {
  // Checked for each node type at compile time: a type whose size has no pool class stops the
  // build rather than failing at run time.
  static_assert(TElXMLNodePool::ClassOf(sizeof(T)) != 0, "a node class the pool does not take");
  // The document is an argument of the allocation, so the memory comes from an operator new that
  // knows which document the node belongs to.
  T* node = new (doc_) T(std::forward<A>(args)...);
  // Recorded after construction, and from the same sizeof(T) as the assertion above, so the stored
  // class always matches the node's real type.
  node->poolClass_ = TElXMLNodePool::ClassOf(sizeof(T));
  return node;
}

// An empty default encoding means UTF-8. The xmlns prefix, its namespace and the empty name are
// interned once here, which lets later code recognise them by comparing pointers instead of text.
TElXMLParser::TElXMLParser(TElXMLDOMDocument& document, TStream& stream, const UString& defaultEncoding,
                           bool normalizeNEL)
    : doc_(document),
      in_(stream, normalizeNEL),
      defaultEncoding_(defaultEncoding.empty() ? UString(u"utf-8") : defaultEncoding),
      scope_(document),
      xmlnsPrefix_(document.InternName(u"xmlns")),
      xmlnsNamespace_(document.InternName(kXMLNSNamespace)),
      empty_(document.InternName(u"")) {
  // The parser's own checks draw on its own budget. The static functions point checks_ at another
  // set, so that a nested parser counts against the same total as the one that started it.
  ownChecks_.budget = &ownBudget_;
  Table();
}

// Always throws, and so does Fail. Code after a call to either relies on not being reached; for
// example, ReadUntilClose uses its window without a further test.
void TElXMLParser::FailAt(int64_t position, const UString& message) { throw EXMLDOMSyntax(position, message); }
void TElXMLParser::Fail(const UString& message) { FailAt(in_.Position(), message); }

void TElXMLParser::SkipWhitespace() {
  while (XMLIsSpace(in_.Cur())) in_.Advance();
}

// Returns false with an empty name and nothing consumed when the cursor is not on a name-start
// character. On true the cursor stands on the first character that can't belong to the name.
bool TElXMLParser::ReadName(UString& name) {
  name.clear();
  if (!XMLIsNameStart(in_.Cur())) return false;
  // A window may end in the middle of a name, so the scan goes on with the next window until some
  // character stops it or no input is left.
  for (;;) {
    size_t avail;
    const char16_t* w = in_.Window(avail);
    if (avail == 0) break;
    size_t i = 0;
    while (i < avail && XMLIsNameChar(w[i])) ++i;
    name.append(w, i);
    in_.Advance(i);
    // Tested after each window is appended, so a name can pass the limit by at most one window's
    // length before it is refused.
    if (name.size() > kXMLMaxNameLength) Fail(u"TElXMLDOMDocument: name too long");
    if (i < avail) break;
  }
  return true;
}

// Resets what an earlier parse left in the document, then works in a fixed order: no character can
// be read before a codec is chosen, and content must not be read before the declaration has had
// its chance to change that codec.
void TElXMLParser::Parse() {
  doc_.RemoveAllChildren();
  doc_.FXMLVersion.clear();
  doc_.FOriginalEncoding.clear();
  // -1 stands for no standalone declaration; ParseDeclaration sets 1 for "yes" and 0 for "no".
  doc_.FStandAlone = -1;
  DetectEncoding();
  ParseDeclaration();
  ParseDocumentContent();
}

void TElXMLParser::DetectEncoding() {
  // The first four bytes decide; the stream is read again from its start (or after the byte-order mark).
  uint8_t b[4] = {0, 0, 0, 0};
  {
    // Peek through a temporary Latin-1 decoding of the first bytes: each unit is one byte.
    in_.Start(std::make_unique<TElXML8BitCodec>(u"iso-8859-1"), 0, false);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(in_.Peek(static_cast<size_t>(i)));
  }
  std::unique_ptr<TElXMLCodec> codec;
  int64_t skip = 0;
  // FF FE 00 00 is also the UTF-32 little-endian mark, so a two-byte mark followed by two zero
  // bytes is not taken for UTF-16. Such input falls through to the caller's default encoding.
  if (b[0] == 0xFE && b[1] == 0xFF && (b[2] != 0 || b[3] != 0)) {
    codec = std::make_unique<TElXMLUnicodeCodec>(true);
    skip = 2;
  } else if (b[0] == 0xFF && b[1] == 0xFE && (b[2] != 0 || b[3] != 0)) {
    codec = std::make_unique<TElXMLUnicodeCodec>(false);
    skip = 2;
  } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    codec = std::make_unique<TElXMLUTF8Codec>();
    skip = 3;
  } else if (b[0] == 0x00 && b[1] == 0x3C) {
    // No mark, but 00 3C is '<' in big-endian UTF-16, and 3C 00 below is the little-endian form.
    // These bytes are content, so skip stays 0.
    codec = std::make_unique<TElXMLUnicodeCodec>(true);
  } else if (b[0] == 0x3C && b[1] == 0x00) {
    codec = std::make_unique<TElXMLUnicodeCodec>(false);
  } else if (b[0] == 0x2B && b[1] == 0x41 && b[2] == 0x44 && b[3] == 0x77) {
    // The four bytes are "+ADw", the way UTF-7 writes '<'.
    codec = std::make_unique<TElXMLUTF7Codec>();
  } else if (b[0] == 0x3C && b[1] == 0x3F && b[2] == 0x78 && b[3] == 0x6D) {
    // "<?xm" in an ASCII-compatible form (XML 1.0 Appendix F): the declaration names the charset, UTF-8 when it
    // names none, whatever the caller's default is (that default is for inputs that carry neither mark nor
    // declaration).
    codec = std::make_unique<TElXMLUTF8Codec>();
  } else {
    codec = CreateXMLCodec(defaultEncoding_);
  }
  // Starts the input afresh with the chosen codec. Only the bytes of a byte-order mark are passed
  // over, so the declaration and all content are still to be read.
  in_.Start(std::move(codec), skip);
}

void TElXMLParser::ParseDeclaration() {
  // Peeks only, so input without a declaration is left untouched. The whitespace after "<?xml" is
  // required, which leaves "<?xml-stylesheet" to be read later as a processing instruction.
  if (!(in_.Peek(0) == u'<' && in_.Peek(1) == u'?' && in_.Peek(2) == u'x' && in_.Peek(3) == u'm' &&
        in_.Peek(4) == u'l' && XMLIsSpace(in_.Peek(5))))
    return;
  in_.Advance(5);
  // Reads '=' and a quoted value, with whitespace allowed around the '='. An encoding name must
  // begin with a letter; a version may be made of any of its permitted characters, or of none.
  auto readValue = [&](bool encoding) -> UString {
    SkipWhitespace();
    if (in_.Cur() != u'=') Fail(u"ParseStartUp: \"=\" expected");
    in_.Advance();
    SkipWhitespace();
    const char16_t q = in_.Cur();
    if (q != u'"' && q != u'\'') Fail(u"ParseStartUp: quote expected");
    in_.Advance();
    UString v;
    if (encoding && !IsLetter(in_.Cur())) Fail(u"ParseStartUp: expected letter (A-Z,a-z)");
    while (encoding ? IsEncodingChar(in_.Cur()) : IsVersionChar(in_.Cur())) {
      v.push_back(in_.Cur());
      in_.Advance();
    }
    // The scan stops at the first character outside the permitted set. Unless that is the quote
    // that opened the value, the value is refused, so "1.0' is an error.
    if (in_.Cur() != q) Fail(u"ParseStartUp: quote expected");
    in_.Advance();
    return v;
  };
  SkipWhitespace();
  // The version is mandatory and comes first, then the optional encoding, then the optional
  // standalone. Anything out of this order is left over and fails at the test for "?>".
  if (!in_.Match(u"version", 7)) Fail(u"ParseStartUp: \"version\" expected");
  doc_.FXMLVersion = readValue(false);
  SkipWhitespace();
  UString encoding;
  if (in_.Match(u"encoding", 8)) {
    encoding = readValue(true);
    doc_.FOriginalEncoding = encoding;
    SkipWhitespace();
  }
  if (in_.Match(u"standalone", 10)) {
    SkipWhitespace();
    if (in_.Cur() != u'=') Fail(u"ParseStartUp: \"=\" expected");
    in_.Advance();
    SkipWhitespace();
    const char16_t q = in_.Cur();
    if (q != u'"' && q != u'\'') Fail(u"ParseStartUp: quote expected");
    in_.Advance();
    if (in_.Match(u"yes", 3))
      doc_.FStandAlone = 1;
    else if (in_.Match(u"no", 2))
      doc_.FStandAlone = 0;
    else
      Fail(u"\"yes\" or \"no\" expected");
    if (in_.Cur() != q) Fail(u"\"yes\" or \"no\" expected");
    in_.Advance();
    SkipWhitespace();
  }
  if (!in_.Match(u"?>", 2)) Fail(u"ParseStartUp: \"?>\" expected");
  // Done only after "?>" has been consumed, so a new codec decodes what follows the declaration.
  // Input read as UTF-8 that declares windows-1251 may switch here; a missing encoding, or the
  // current codec's own name in any letter case, changes nothing.
  if (!encoding.empty() && !XMLEqualsIgnoringAsciiCase(encoding, in_.Codec().Name())) {
    std::unique_ptr<TElXMLCodec> declared = CreateXMLCodec(encoding);
    // A UTF-16 input is known to be UTF-16 from its first bytes; a byte-oriented one cannot turn into UTF-16.
    const bool fromUtf16 = !in_.Codec().ByteOriented();
    const bool toUtf16 = !declared->ByteOriented();
    // Asked again of the codec itself, since a declared alias can differ in spelling and still
    // lead to a codec with the current name.
    const bool same = declared->Name() == in_.Codec().Name();
    if (!fromUtf16 && !toUtf16 && !same) in_.SwitchCodec(std::move(declared));
  }
}

// Reads the top level until the end of the stream. Whitespace between nodes is kept as text nodes,
// while other loose text and references are refused here.
void TElXMLParser::ParseDocumentContent() {
  bool haveDoctype = false;
  for (;;) {
    const char16_t c = in_.Cur();
    // A zero character alone is not the end of the stream. One that stands in the input passes
    // this test and is refused by the '<' check below.
    if (c == 0 && in_.AtEnd()) break;
    if (XMLIsSpace(c)) {
      const int64_t start = in_.Position();
      UString ws;
      while (XMLIsSpace(in_.Cur())) {
        ws.push_back(in_.Cur());
        in_.Advance();
      }
      // Read before the node is made, because reading the position may raise and the node is still
      // unowned until LinkChild.
      const int64_t end = in_.Position();
      auto* t = NewNode<TElXMLDOMText>(&doc_, std::move(ws));
      t->SetStreamRange(start, end - start);
      doc_.LinkChild(t);
      continue;
    }
    if (c != u'<') Fail(u"TElXMLDOMDocument: element expected");
    const char16_t c1 = in_.Peek(1);
    if (c1 == u'?') {
      ParsePI(doc_, true);
    } else if (c1 == u'!') {
      if (in_.Peek(2) == u'-' && in_.Peek(3) == u'-') {
        // ParseComment is entered with the cursor still on '<', for it skips the opening itself.
        // ParseDoctype is entered after Match has consumed "<!DOCTYPE".
        ParseComment(doc_, u"TElXMLDOMDocument: parsing error");
      } else if (in_.Match(u"<!DOCTYPE", 9)) {
        // Match has moved nine characters on, so the position is taken back to point at the start
        // of the second doctype.
        if (haveDoctype) FailAt(in_.Position() - 9, u"TElXMLDOMDocument: duplicate DTD");
        haveDoctype = true;
        ParseDoctype();
      } else {
        Fail(u"TElXMLDOMDocument: parsing error");
      }
    } else {
      ParseElementTree(doc_);
    }
  }
}

// The node's text is everything between "<?" and "?>", the target name included. The flag topLevel
// selects the error text and turns on the check for a misplaced XML declaration.
void TElXMLParser::ParsePI(TElXMLDOMNode& parent, bool topLevel) {
  const int64_t start = in_.Position();
  in_.Advance(2);
  // Parse has already consumed a declaration at the very start, so one met here comes too late.
  // Whitespace or '?' must follow the name, so longer targets such as "xml-stylesheet" pass.
  if (topLevel && in_.Peek(0) == u'x' && in_.Peek(1) == u'm' && in_.Peek(2) == u'l' &&
      (XMLIsSpace(in_.Peek(3)) || in_.Peek(3) == u'?'))
    Fail(u"you can't use \"<?xml\" here");
  UString content;
  for (;;) {
    size_t avail;
    const char16_t* w = in_.Window(avail);
    if (avail == 0)
      Fail(topLevel ? u"TElXMLDOMDocument: parsing error" : u"TElXMLDOMElement: premature end of stream");
    size_t i = 0;
    while (i < avail && w[i] != u'?') ++i;
    content.append(w, i);
    in_.Advance(i);
    if (i < avail) {
      if (in_.Peek(1) == u'>') {
        in_.Advance(2);
        break;
      }
      content.push_back(u'?');
      in_.Advance();
    }
  }
  const int64_t end = in_.Position();  // before the node exists: reading the position may raise
  auto* pi = NewNode<TElXMLDOMProcessingInstruction>(&doc_, std::move(content));
  pi->SetStreamRange(start, end - start);
  parent.LinkChild(pi);
}

// Collects text up to the mark written twice and then '>': "-->" for comments, "]]>" for CDATA.
// The terminator is consumed but not returned, and running out of input raises the caller's
// message.
UString TElXMLParser::ReadUntilClose(char16_t mark, const char16_t* endOfStreamMessage) {
  UString text;
  for (;;) {
    size_t avail;
    const char16_t* w = in_.Window(avail);
    if (avail == 0) Fail(endOfStreamMessage);
    size_t i = 0;
    while (i < avail && w[i] != mark) ++i;
    text.append(w, i);
    in_.Advance(i);
    if (i < avail) {
      // Peeks through the input rather than reading on in w, because the terminator may continue
      // beyond the end of the current window.
      if (in_.Peek(1) == mark && in_.Peek(2) == u'>') {
        in_.Advance(3);
        return text;
      }
      // Steps over one mark only, so overlapping candidates are still found: in "]]]>" the first
      // bracket is kept as text and the other two close the section.
      text.push_back(mark);
      in_.Advance();
    }
  }
}

void TElXMLParser::ParseComment(TElXMLDOMNode& parent, const char16_t* context) {
  const int64_t start = in_.Position();
  // Skips "<!--", which the caller has already verified.
  in_.Advance(4);
  UString text = ReadUntilClose(u'-', context);
  const int64_t end = in_.Position();  // before the node exists: reading the position may raise
  auto* c = NewNode<TElXMLDOMComment>(&doc_, std::move(text));
  c->SetStreamRange(start, end - start);
  parent.LinkChild(c);
}

void TElXMLParser::ParseCDATA(TElXMLDOMNode& parent) {
  const int64_t start = in_.Position();
  // Skips the nine characters of "<![CDATA[", which the caller has verified one by one.
  in_.Advance(9);
  UString text = ReadUntilClose(u']', u"TElXMLDOMElement: premature end of stream");
  const int64_t end = in_.Position();  // before the node exists: reading the position may raise
  auto* c = NewNode<TElXMLDOMCDATASection>(&doc_, std::move(text));
  c->SetStreamRange(start, end - start);
  parent.LinkChild(c);
}

// Collects a run up to the next '<', '&', zero character or end of input, and leaves that
// character for the caller's loop. The callers enter only when the current character is none of
// these, so each call consumes something and their loops advance.
void TElXMLParser::ParseText(TElXMLDOMNode& parent) {
  const int64_t start = in_.Position();
  UString text;
  for (;;) {
    size_t avail;
    const char16_t* w = in_.Window(avail);
    if (avail == 0) break;
    size_t i = 0;
    while (i < avail && w[i] != u'<' && w[i] != u'&' && w[i] != 0) ++i;
    text.append(w, i);
    in_.Advance(i);
    if (i < avail) break;
  }
  const int64_t end = in_.Position();  // before the node exists: reading the position may raise
  auto* t = NewNode<TElXMLDOMText>(&doc_, std::move(text));
  t->SetStreamRange(start, end - start);
  parent.LinkChild(t);
}

// The node's name records the form of the reference: "&#65;" gives "65", "&#x41;" gives "$41" and
// "&amp;" gives "amp". No XML name starts with a digit or '$', so the three can't be confused.
void TElXMLParser::ParseReference(TElXMLDOMNode& parent, const char16_t* endOfStream) {
  const int64_t start = in_.Position();
  in_.Advance();  // '&'
  UString name;
  if (in_.Cur() == u'#') {
    in_.Advance();
    const bool hex = in_.Cur() == u'x';
    if (hex) {
      in_.Advance();
      name.push_back(u'$');
    }
    while (hex ? IsHex(in_.Cur()) : (in_.Cur() >= u'0' && in_.Cur() <= u'9')) {
      name.push_back(in_.Cur());
      in_.Advance();
      // Bounds the digits kept for one reference; the '$' of a hexadecimal one counts towards the
      // 32.
      if (name.size() > 32) Fail(u"TElXMLDOMEntityReference: ';' expected");
    }
    if (name.empty() || name == u"$") Fail(u"TElXMLDOMEntityReference: entity is empty");
  } else if (!ReadName(name)) {
    if (in_.AtEnd()) Fail(endOfStream);
    Fail(u"TElXMLDOMEntityReference: entity name expected");
  }
  if (in_.Cur() != u';') {
    if (in_.AtEnd()) Fail(endOfStream);
    Fail(u"TElXMLDOMEntityReference: ';' expected");
  }
  in_.Advance();
  // The kind of parent decides how an entity is checked, since an attribute value may not contain
  // all that element content may.
  const bool inAttribute = parent.GetNodeType() == TElXMLNodeType::Attribute;
  if (name[0] == u'$' || (name[0] >= u'0' && name[0] <= u'9')) {
    // &#0;, a surrogate or a code point beyond U+10FFFF is no character of XML.
    const bool hex = name[0] == u'$';
    // The value is computed only to be tested, and the node keeps the digits as text. As in
    // ExpandLiteral, it is pinned above the Unicode range so that it can't wrap.
    uint32_t v = 0;
    for (size_t k = hex ? 1 : 0; k < name.size(); ++k) {
      const char16_t c = name[k];
      v = v * (hex ? 16 : 10) + (c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
      if (v > 0x10FFFF) v = 0x110000;
    }
    if (!XMLIsChar(v)) FailAt(start, u"TElXMLDOMEntityReference: invalid character reference");
  } else if (XMLPredefinedEntity(name) == 0) {
    // Runs before the node is made, so a refused entity leaves no node behind. Predefined names
    // need no declaration and skip the check.
    CheckEntity(name, inAttribute, start);
  }
  const int64_t end = in_.Position();  // before the node exists: reading the position may raise
  auto* r = NewNode<TElXMLDOMEntityReference>(&doc_, std::move(name));
  r->SetStreamRange(start, end - start);
  parent.LinkChild(r);
}

void TElXMLParser::ParseAttribute(TElXMLDOMElement& element) {
  const int64_t start = in_.Position();
  // An alias of the shared buffer. Prefix and local name are interned from it below, before the
  // value is read, so nothing depends on it once another name overwrites it.
  UString& qname = scratch_;
  // The result can be ignored because ParseStartTag calls this method only on a name-start
  // character.
  ReadName(qname);
  SkipWhitespace();
  if (in_.Cur() != u'=') {
    if (in_.AtEnd()) Fail(u"TElXMLDOMAttr: premature end of stream");
    Fail(u"TElXMLDOMAttr: missing '='");
  }
  in_.Advance();
  SkipWhitespace();
  const char16_t q = in_.Cur();
  if (q != u'"' && q != u'\'') {
    if (in_.AtEnd()) Fail(u"TElXMLDOMAttr: premature end of stream");
    Fail(u"TElXMLDOMAttr: quotes expected");
  }
  in_.Advance();
  const size_t colon = PrefixColon(qname);
  const UStringView qv(qname);
  const UString* prefix = colon == UString::npos ? empty_ : doc_.InternName(qv.substr(0, colon));
  const UString* local = doc_.InternName(colon == UString::npos ? qv : qv.substr(colon + 1));
  // A plain xmlns is stored as prefix "xmlns" with an empty local name. Both kinds of namespace
  // declaration can then be found by comparing the prefix pointer, and the empty local name serves
  // as the prefix being declared.
  if (colon == UString::npos && *local == u"xmlns") {
    prefix = xmlnsPrefix_;
    local = empty_;
  }
  // Owned here until AppendAttribute takes it, so a syntax error inside the value doesn't leak the
  // attribute.
  std::unique_ptr<TElXMLDOMAttr> attr(NewNode<TElXMLDOMAttr>(&doc_, prefix, local, empty_));
  attr->Quote = q;
  // Each turn reads one run of text and then either the closing quote or one reference. The value
  // "a&lt;b" gives the text "a", the reference "lt" and the text "b".
  for (;;) {
    const int64_t runStart = in_.Position();
    UString text;
    bool closed = false;
    for (;;) {
      size_t avail;
      const char16_t* w = in_.Window(avail);
      if (avail == 0) Fail(u"TElXMLDOMAttr: premature end of stream");
      size_t i = 0;
      while (i < avail && w[i] != q && w[i] != u'&' && w[i] != u'<') ++i;
      text.append(w, i);
      in_.Advance(i);
      if (i < avail) {
        if (w[i] == u'<') Fail(u"TElXMLDOMAttr: '<' is not allowed in an attribute value");
        // The other kind of quote is ordinary text, so only the one that opened the value closes
        // it. When the stop was an ampersand, closed stays false and a reference follows.
        closed = w[i] == q;
        break;
      }
    }
    if (!text.empty() && closed && !attr->HasChildNodes()) {
      // The whole value is one run of text: held inline, its node made only when asked for.
      const int64_t end = in_.Position();
      // The offset is relative to the start of the attribute. In single-byte input, id="x1" at
      // position 100 has its text at 104, so the offset is 4 and the length 2.
      attr->SetInlineValue(std::move(text), runStart - start, end - runStart);
    } else if (!text.empty()) {
      // A run next to a reference needs a node of its own to keep its place among the attribute's
      // children. An empty run makes none, so an empty value leaves the attribute with neither
      // child nor inline text.
      const int64_t end = in_.Position();
      auto* t = NewNode<TElXMLDOMText>(&doc_, std::move(text));
      t->SetStreamRange(runStart, end - runStart);
      attr->LinkChild(t);
    }
    if (closed) {
      in_.Advance();
      break;
    }
    ParseReference(*attr, u"TElXMLDOMAttr: premature end of stream");
  }
  // The range runs from the first character of the name through the closing quote.
  attr->SetStreamRange(start, in_.Position() - start);
  element.AppendAttribute(std::move(attr));
}

// Reads a tag through its '>' and reports in empty whether it ended in "/>". It leaves one
// namespace level pushed on scope_, which the caller must pop when the element ends.
TElXMLDOMElement* TElXMLParser::ParseStartTag(TElXMLDOMNode& parent, bool& empty) {
  const int64_t start = in_.Position();
  in_.Advance();  // '<'
  UString& qname = scratch_;
  if (!ReadName(qname)) {
    if (in_.AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
    Fail(u"TElXMLDOMElement: name expected");
  }
  const size_t colon = PrefixColon(qname);
  const UStringView qv(qname);
  const UString* prefix = colon == UString::npos ? empty_ : doc_.InternName(qv.substr(0, colon));
  const UString* local = doc_.InternName(colon == UString::npos ? qv : qv.substr(colon + 1));
  std::unique_ptr<TElXMLDOMElement> element(NewNode<TElXMLDOMElement>(&doc_, prefix, local, empty_));
  // Only the start is known yet. ParseElementTree fills in the length once the element is
  // complete.
  element->SetStreamRange(start, 0);
  TElXMLDOMElement* e = element.get();
  // Linked before its attributes are read: from here on the tree owns the element, even if a later
  // error stops the parse.
  parent.LinkChild(element.release());
  for (;;) {
    SkipWhitespace();
    const char16_t c = in_.Cur();
    if (c == u'/') {
      in_.Advance();
      // The '>' must follow the slash directly; whitespace between them is refused.
      if (in_.Cur() != u'>') {
        if (in_.AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
        Fail(u"TElXMLDOMElement: \">\" expected");
      }
      in_.Advance();
      empty = true;
      break;
    }
    if (c == u'>') {
      in_.Advance();
      empty = false;
      break;
    }
    if (c == 0 && in_.AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
    if (!XMLIsNameStart(c)) Fail(u"TElXMLDOMElement: name expected");
    ParseAttribute(*e);
  }
  // Namespaces: the element's declarations, then its own and its attributes' prefixes.
  scope_.PushElement();
  // All declarations are taken in before any prefix is resolved, because a tag may use a prefix
  // ahead of its declaration, as in <p:a p:x="1" xmlns:p="u">.
  for (const auto& a : e->GetAttributes())
    if (a->prefix_ == xmlnsPrefix_) {
      a->namespaceURI_ = xmlnsNamespace_;
      scope_.Declare(a->localName_, doc_.InternName(a->GetValue()));
    }
  // An element without a prefix looks up the empty one, and so gets the default namespace if one
  // is in scope.
  e->namespaceURI_ = scope_.Resolve(e->prefix_);
  // An attribute without a prefix keeps the empty namespace it was made with, since the default
  // namespace doesn't apply to attributes.
  for (const auto& a : e->GetAttributes())
    if (a->prefix_ != xmlnsPrefix_ && !a->prefix_->empty()) a->namespaceURI_ = scope_.Resolve(a->prefix_);
  // Has to follow the resolution above, for it compares namespaces as well as names. A single
  // attribute can't have a duplicate.
  if (e->GetAttributes().Count() > 1) CheckDuplicateAttributes(*e);
  return e;
}

// Reads one element with everything inside it. Open elements are kept on an explicit stack instead
// of by recursion, so deep nesting takes heap memory and not call stack.
void TElXMLParser::ParseElementTree(TElXMLDOMNode& parent) {
  struct Open {
    TElXMLDOMElement* element;
  };
  // Holds the elements whose end tag is still to come, innermost last. Each has exactly one level
  // on scope_, so the two must be popped together.
  std::vector<Open> stack;
  bool empty = false;
  TElXMLDOMElement* root = ParseStartTag(parent, empty);
  if (empty) {
    scope_.PopElement();
    // The length is the present position less the start that ParseStartTag stored, so it covers
    // the whole tag.
    root->SetStreamRange(root->GetPosInStream(), in_.Position() - root->GetPosInStream());
    return;
  }
  stack.push_back({root});
  while (!stack.empty()) {
    TElXMLDOMElement* cur = stack.back().element;
    const char16_t c = in_.Cur();
    if (c == u'<') {
      const char16_t c1 = in_.Peek(1);
      if (c1 == u'/') {
        const int64_t tagPos = in_.Position();
        in_.Advance(2);
        UString& name = scratch_;
        // A missing name needs no test of its own: it leaves the buffer empty, which can't equal
        // an element's name.
        ReadName(name);
        // Compared without building the start tag's qualified name.
        const UString& p = cur->GetPrefix();
        const UString& l = cur->GetLocalName();
        // For "p:item" the size must be 1 + 1 + 4 = 6, with the prefix at 0, the colon at 1 and
        // the local name from 2. Testing the size first keeps the index of the colon within the
        // name.
        const bool same = p.empty() ? UStringView(name) == UStringView(l)
                                    : name.size() == p.size() + 1 + l.size() && name.compare(0, p.size(), p) == 0 &&
                                          name[p.size()] == u':' && name.compare(p.size() + 1, l.size(), l) == 0;
        if (!same)
          FailAt(tagPos, u"TElXMLDOMElement: closing tag name mismatch: [" + cur->GetNodeName() + u"] vs [" + name +
                             u"]");
        SkipWhitespace();
        if (in_.Cur() != u'>') {
          if (in_.AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
          Fail(u"TElXMLDOMElement: \">\" expected");
        }
        in_.Advance();
        cur->SetStreamRange(cur->GetPosInStream(), in_.Position() - cur->GetPosInStream());
        // Ends the reach of the prefixes declared on this element. What follows is resolved with
        // the parent's declarations again.
        scope_.PopElement();
        stack.pop_back();
      } else if (c1 == u'?') {
        ParsePI(*cur, false);
      } else if (c1 == u'!') {
        if (in_.Peek(2) == u'-' && in_.Peek(3) == u'-')
          ParseComment(*cur, u"TElXMLDOMElement: premature end of stream");
        else if (in_.Peek(2) == u'[' && in_.Peek(3) == u'C' && in_.Peek(4) == u'D' && in_.Peek(5) == u'A' &&
                 in_.Peek(6) == u'T' && in_.Peek(7) == u'A' && in_.Peek(8) == u'[')
          ParseCDATA(*cur);
        else
          Fail(u"TElXMLDOMElement: parsing error");
      } else {
        bool childEmpty = false;
        // Anything else after '<' is taken as a start tag, and ParseStartTag refuses it if no name
        // follows.
        TElXMLDOMElement* child = ParseStartTag(*cur, childEmpty);
        if (childEmpty) {
          scope_.PopElement();
          child->SetStreamRange(child->GetPosInStream(), in_.Position() - child->GetPosInStream());
        } else {
          // The child becomes the current element, and the following content goes to it until its
          // end tag is met.
          stack.push_back({child});
        }
      }
    } else if (c == u'&') {
      ParseReference(*cur, u"TElXMLDOMElement: premature end of stream");
    } else if (c == 0) {
      // A zero character is an error either way; the end of the stream only gets a message of its
      // own, since elements are still open.
      if (in_.AtEnd()) Fail(u"TElXMLDOMElement: premature end of stream");
      Fail(u"TElXMLDOMElement: parsing error");
    } else {
      ParseText(*cur);
    }
  }
}

void TElXMLParser::CheckDuplicateAttributes(const TElXMLDOMElement& element) {
  // An attribute name twice, or two prefixes of one namespace with the same local name: the value a reader sees
  // would depend on the reader. Names are interned, so pairs of pointers compare them.
  struct PairHash {
    // Hashes the addresses and not the characters, which is valid because equal names share one
    // interned string.
    size_t operator()(const std::pair<const UString*, const UString*>& p) const noexcept {
      return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  // The first set holds prefix and local name as written, the second holds namespace and local
  // name.
  std::unordered_set<std::pair<const UString*, const UString*>, PairHash> names, expanded;
  for (const auto& a : element.GetAttributes()) {
    bool twice = !names.emplace(a->prefix_, a->localName_).second;
    // With xmlns:a="u" and xmlns:b="u", the attributes a:x and b:x differ as written but both give
    // ("u", "x"), so the second is refused. Declarations and attributes without a namespace are
    // left out of this test.
    if (!twice && a->prefix_ != xmlnsPrefix_ && !a->prefix_->empty() && !a->namespaceURI_->empty())
      twice = !expanded.emplace(a->namespaceURI_, a->localName_).second;
    if (!twice && a->prefix_->empty()) expanded.emplace(empty_, a->localName_);
    if (twice) FailAt(a->GetPosInStream(), u"TElXMLDOMElement: duplicate attribute [" + a->GetNodeName() + u"]");
  }
}

// Proves that a declared entity's replacement text can be used where it is referenced, without
// adding anything to the document. References inside that text come back to this method through
// the nested parse, with the same checks and budget.
void TElXMLParser::CheckEntity(const UString& name, bool inAttribute, int64_t referencePosition) {
  const TElXMLDOMDocumentType* dt = doc_.GetDocType();
  const TElXMLDOMEntity* e = dt ? dt->FindEntity(name) : nullptr;
  if (e == nullptr || e->IsExternal) {
    // In the document an unknown or external entity is refused where it would be written (the plain writer
    // writes the reference as read); inside a replacement text it is an error of the entity.
    if (!fragment_) return;
    FailAt(referencePosition, e == nullptr ? u"Entity not declared: " + name : u"External entity is not read: " + name);
  }
  // Content and attribute uses are remembered apart, because a text holding elements can be right
  // in content and wrong in an attribute value.
  std::unordered_set<UString>& done = inAttribute ? checks_->attribute : checks_->content;
  // An entity that has passed is not checked again for the same use, so many references to it cost
  // one check.
  if (done.count(name) != 0) return;
  TElXMLEntityBudget& budget = *checks_->budget;
  try {
    if (inAttribute) {
      // Attribute text is charged to the budget by its length before it is scanned.
      budget.Count(e->Value.size());
      budget.Enter(e->GetName());
      CheckAttributeText(e->Value, dt, budget);
      budget.Leave();
    } else {
      budget.Enter(e->GetName());
      // A temporary parent for the nested parse; its nodes go away with it at the end of the
      // block.
      TElXMLDOMDocumentFragment fragment(&doc_);
      ParseEntityContent(doc_, e->Value, fragment, {}, *checks_);
      budget.Leave();
    }
  } catch (const EXMLDOMSyntax& x) {
    // Inside a replacement text the error passes on unchanged. Only the outermost level adds the
    // entity's name and the position of the reference, which means something in the document where
    // a position in the replacement text would not.
    if (fragment_) throw;
    FailAt(referencePosition, u"TElXMLDOMEntityReference: entity " + name + u": " + x.Reason());
  } catch (const EElXMLError& x) {
    if (fragment_) throw;
    FailAt(referencePosition, u"TElXMLDOMEntityReference: entity " + name + u": " + x.Message());
  }
  // Reached only when the check succeeded, since both handlers throw.
  done.insert(name);
}

// Reads one doctype from a stream of its own, links it to the document and returns the position
// just after its '>'. The input is taken as UTF-8 from the first byte, with no detection of the
// encoding.
int64_t TElXMLParser::ParseDoctypeDeclaration(TElXMLDOMDocument& document, TStream& stream, bool normalizeNEL,
                                              EntityChecks& checks) {
  TElXMLParser parser(document, stream, u"utf-8", normalizeNEL);
  parser.checks_ = &checks;
  parser.in_.Start(std::make_unique<TElXMLUTF8Codec>(), 0);
  if (!parser.in_.Match(u"<!DOCTYPE", 9)) parser.Fail(u"TElXMLDOMDocument: parsing error");
  parser.ParseDoctype();
  return parser.in_.Position();
}

void TElXMLParser::CheckDocumentEntity(TElXMLDOMDocument& document, EntityChecks& checks, const UString& name,
                                       bool inAttribute, int64_t referencePosition) {
  // The parser needs a stream to be built, but CheckEntity works from the stored entity values, so
  // an empty one is enough.
  TReadOnlyMemoryStream none(nullptr, 0);
  TElXMLParser parser(document, none, u"utf-8", false);
  parser.checks_ = &checks;
  parser.CheckEntity(name, inAttribute, referencePosition);
}

void TElXMLParser::ParseEntityContent(TElXMLDOMDocument& document, const UString& text, TElXMLDOMNode& parent,
                                      const std::vector<std::pair<const UString*, const UString*>>& bindings,
                                      TElXMLEntityBudget& budget) {
  // Fresh checks for each call: which entities have passed is forgotten afterwards, while the
  // caller's budget goes on counting.
  EntityChecks checks;
  checks.budget = &budget;
  ParseEntityContent(document, text, parent, bindings, checks);
}

void TElXMLParser::ParseEntityContent(TElXMLDOMDocument& document, const UString& text, TElXMLDOMNode& parent,
                                      const std::vector<std::pair<const UString*, const UString*>>& bindings,
                                      EntityChecks& checks) {
  std::string bytes;
  // The parser reads bytes, so the UTF-16 text is encoded as UTF-8 first. The stream reads from
  // this buffer, which therefore has to outlive the parser, as the order of declarations here
  // ensures.
  TElXMLUTF8Codec().Encode(text.data(), text.size(), bytes);
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TElXMLParser parser(document, stream, u"utf-8", false);
  parser.checks_ = &checks;
  // Makes undeclared and external entities errors in CheckEntity and lets errors pass upwards
  // without further wrapping.
  parser.fragment_ = true;
  parser.ParseFragment(parent, bindings);
}

// Reads element content with no enclosing element: text, references and any number of elements
// side by side, all linked to the given parent.
void TElXMLParser::ParseFragment(TElXMLDOMNode& parent,
                                 const std::vector<std::pair<const UString*, const UString*>>& bindings) {
  in_.Start(std::make_unique<TElXMLUTF8Codec>(), 0, false);
  // One level for the prefixes the caller supplies, so that names in the text resolve as at the
  // place of reference. It is not popped, because the parser is used for this one text only.
  scope_.PushElement();
  for (const auto& [prefix, uri] : bindings) scope_.Declare(prefix, uri);
  for (;;) {
    const char16_t c = in_.Cur();
    if (c == 0 && in_.AtEnd()) break;
    if (c == u'<') {
      const char16_t c1 = in_.Peek(1);
      if (c1 == u'/') {
        // ParseElementTree consumes the end tags of the elements it opens, so one seen here
        // belongs to none of them. An entity thus can't close an element that began outside it.
        Fail(u"TElXMLDOMElement: end tag without its start tag");
      } else if (c1 == u'?') {
        ParsePI(parent, false);
      } else if (c1 == u'!') {
        if (in_.Peek(2) == u'-' && in_.Peek(3) == u'-')
          ParseComment(parent, u"TElXMLDOMElement: premature end of stream");
        else if (in_.Peek(2) == u'[' && in_.Peek(3) == u'C' && in_.Peek(4) == u'D' && in_.Peek(5) == u'A' &&
                 in_.Peek(6) == u'T' && in_.Peek(7) == u'A' && in_.Peek(8) == u'[')
          ParseCDATA(parent);
        else
          Fail(u"TElXMLDOMElement: parsing error");
      } else {
        ParseElementTree(parent);
      }
    } else if (c == u'&') {
      ParseReference(parent, u"TElXMLDOMElement: premature end of stream");
    } else if (c == 0) {
      Fail(u"TElXMLDOMElement: parsing error");
    } else {
      ParseText(parent);
    }
  }
}

void TElXMLParser::ParseDoctype() {
  // Both callers have already consumed the nine characters of "<!DOCTYPE", and the range should
  // include them.
  const int64_t start = in_.Position() - 9;
  auto premature = [&]() { Fail(u"TElXMLDOMDocumentType: premature end of stream"); };
  auto invalid = [&]() { Fail(u"TElXMLDOMDocumentType: invalid DTD node"); };
  // The conditional only chooses the message. Both lambdas throw, so parsing never continues past
  // it.
  if (!XMLIsSpace(in_.Cur())) in_.AtEnd() ? premature() : invalid();
  SkipWhitespace();
  UString name;
  if (!ReadName(name)) in_.AtEnd() ? premature() : invalid();
  // Owned here until the last line, so a broken doctype is freed and never becomes part of the
  // document.
  auto doctype = std::make_unique<TElXMLDOMDocumentType>(&doc_, name);
  auto literal = [&]() -> UString {
    SkipWhitespace();
    const char16_t q = in_.Cur();
    if (q != u'"' && q != u'\'') in_.AtEnd() ? premature() : invalid();
    in_.Advance();
    UString v;
    // Within the quotes every character is taken as it is, including '>' and the other kind of
    // quote; only the end of the stream breaks it off.
    while (in_.Cur() != q) {
      if (in_.AtEnd()) premature();
      v.push_back(in_.Cur());
      in_.Advance();
    }
    in_.Advance();
    return v;
  };
  SkipWhitespace();
  if (in_.Match(u"SYSTEM", 6)) {
    doctype->SystemId = literal();
  } else if (in_.Match(u"PUBLIC", 6)) {
    doctype->PublicId = literal();
    // A public identifier has to be followed by a system identifier here, unlike in a notation
    // declaration.
    doctype->SystemId = literal();
  }
  SkipWhitespace();
  if (in_.Cur() == u'[') {
    in_.Advance();
    // Tells an empty subset "[]" from no subset at all, which the text alone could not.
    doctype->HasInternalSubset = true;
    ParseInternalSubset(*doctype);
    SkipWhitespace();
  }
  if (in_.Cur() != u'>') in_.AtEnd() ? premature() : invalid();
  in_.Advance();
  doctype->SetStreamRange(start, in_.Position() - start);
  doc_.LinkChild(doctype.release());
}

void TElXMLParser::ParseInternalSubset(TElXMLDOMDocumentType& dt) {
  // Everything read here is also kept raw, so the subset is written back as it came.
  UString& raw = dt.InternalSubset;
  auto premature = [&]() { Fail(u"TElXMLDOMDocumentType: premature end of stream"); };
  auto invalid = [&]() { Fail(u"TElXMLDOMDocumentType: invalid DTD node"); };
  // Consumes one character and copies it to raw. Whatever belongs to the subset must be read
  // through this or one of the helpers below; a direct Advance would drop characters from the
  // saved text.
  auto get = [&]() -> char16_t {
    const char16_t c = in_.Cur();
    if (c == 0 && in_.AtEnd()) premature();
    raw.push_back(c);
    in_.Advance();
    return c;
  };
  // Compares everything before consuming anything. A failed match leaves cursor and raw text
  // untouched, which is what lets the declarations below be tried one after another.
  auto match = [&](const char16_t* s, size_t len) {
    for (size_t i = 0; i < len; ++i)
      if (in_.Peek(i) != s[i]) return false;
    for (size_t i = 0; i < len; ++i) get();
    return true;
  };
  auto skipWs = [&]() -> bool {
    bool any = false;
    while (XMLIsSpace(in_.Cur())) {
      get();
      any = true;
    }
    return any;
  };
  auto name = [&]() -> UString {
    UString n;
    if (!XMLIsNameStart(in_.Cur())) in_.AtEnd() ? premature() : invalid();
    // Does not call ReadName, because that would move the cursor without copying the name to raw.
    while (XMLIsNameChar(in_.Cur())) {
      n.push_back(get());
      if (n.size() > kXMLMaxNameLength) invalid();
    }
    return n;
  };
  auto literal = [&]() -> UString {
    const char16_t q = in_.Cur();
    if (q != u'"' && q != u'\'') in_.AtEnd() ? premature() : invalid();
    get();
    UString v;
    for (;;) {
      size_t avail;
      const char16_t* w = in_.Window(avail);
      if (avail == 0) premature();
      size_t i = 0;
      while (i < avail && w[i] != q) ++i;
      v.append(w, i);
      // The run goes to both the value and the raw text. The quotes are left out of the value but
      // reach raw through get.
      raw.append(w, i);
      in_.Advance(i);
      if (i < avail) break;
    }
    get();
    return v;
  };
  // Ends because each failed match consumes one character and get raises at the end of the stream.
  // The terminator itself is consumed and kept in raw.
  auto skipTo = [&](const char16_t* end, size_t len) {
    while (!match(end, len)) get();
  };
  for (;;) {
    skipWs();
    const char16_t c = in_.Cur();
    if (c == 0 && in_.AtEnd()) premature();
    // Seen only between declarations. A bracket inside a literal, comment or conditional section
    // has been consumed by the branch that reads it.
    if (c == u']') {
      in_.Advance();  // the closing bracket is not part of the subset
      return;
    }
    // A parameter entity reference is checked for its form and kept in the raw text, but not
    // expanded.
    if (c == u'%') {
      get();
      name();
      if (in_.Cur() != u';') invalid();
      get();
    } else if (match(u"<!--", 4)) {
      skipTo(u"-->", 3);
    } else if (match(u"<?", 2)) {
      skipTo(u"?>", 2);
    } else if (match(u"<![", 3)) {
      // A conditional section is passed over up to the first "]]>"; its declarations take no
      // effect here.
      skipTo(u"]]>", 3);
    } else if (match(u"<!ENTITY", 8)) {
      if (!skipWs()) invalid();
      bool parameter = false;
      // The percent sign makes this a parameter entity, as in <!ENTITY % name "...">.
      if (in_.Cur() == u'%') {
        get();
        parameter = true;
        skipWs();
      }
      auto entity = std::make_unique<TElXMLDOMEntity>(&doc_, name());
      entity->IsParameter = parameter;
      skipWs();
      if (in_.Cur() == u'"' || in_.Cur() == u'\'') {
        bool bad = false;
        // Character references are replaced now and named ones are kept: "&#65;&b;" is stored as
        // "A&b;", so b may be declared later.
        entity->Value = ExpandLiteral(literal(), nullptr, bad);
        if (bad) Fail(u"TElXMLDOMDocumentType: invalid character reference");
      } else if (match(u"SYSTEM", 6)) {
        skipWs();
        entity->IsExternal = true;
        entity->SystemId = literal();
      } else if (match(u"PUBLIC", 6)) {
        skipWs();
        entity->IsExternal = true;
        entity->PublicId = literal();
        skipWs();
        entity->SystemId = literal();
      } else {
        invalid();
      }
      skipWs();
      if (match(u"NDATA", 5)) {
        skipWs();
        entity->NotationName = name();
        skipWs();
      }
      if (in_.Cur() != u'>') in_.AtEnd() ? premature() : invalid();
      get();
      // Tested before adding, so the table never holds more than the limit.
      if (dt.Entities().size() >= kXMLMaxEntityDeclarations)
        Fail(u"TElXMLDOMDocumentType: too many entity declarations");
      dt.AddEntity(std::move(entity));
    } else if (match(u"<!ATTLIST", 9)) {
      if (!skipWs()) invalid();
      const UString element = name();
      // One declaration may describe several attributes of the element, or none; only '>' ends it.
      for (;;) {
        skipWs();
        if (in_.Cur() == u'>') {
          get();
          break;
        }
        const UString attr = name();
        if (!skipWs()) invalid();
        // The attribute type: a name, or an enumeration, or NOTATION with one. Every type but CDATA is
        // tokenized: its values are normalized further.
        bool tokenized = true;
        if (in_.Cur() == u'(') {
          // An enumeration is skipped as a whole, since only the fact that it is tokenized is
          // used.
          skipTo(u")", 1);
        } else {
          const UString type = name();
          tokenized = type != u"CDATA";
          if (type == u"NOTATION") {
            skipWs();
            if (in_.Cur() != u'(') invalid();
            skipTo(u")", 1);
          }
        }
        skipWs();
        bool hasDefault = true;
        if (in_.Cur() == u'#') {
          get();
          const UString kw = name();
          // These two keywords stand without a value. After FIXED, or with no keyword at all, a
          // literal must follow.
          if (kw == u"REQUIRED" || kw == u"IMPLIED") {
            hasDefault = false;
          } else if (kw == u"FIXED") {
            skipWs();
          } else {
            invalid();
          }
        }
        // Recorded even without a default, because the type also governs how values written in the
        // document are normalized.
        dt.AddAttributeType(element, attr, tokenized);
        if (hasDefault) {
          // The default value normalized as an attribute value in the document would be (entities declared
          // before it expanded fully, whitespace characters as spaces, tokenized types collapsed).
          const int64_t at = in_.Position();
          const UString rawValue = literal();
          UString value;
          try {
            // The doctype is passed explicitly since it isn't linked to the document yet. It holds
            // just the entities declared so far, so a default can't use a later one.
            AppendNormalizedAttributeText(value, rawValue, &dt, *checks_->budget);
          } catch (const EXMLDOMSyntax&) {
            // Passed on as it is, for it already carries a position; the other errors are given
            // the position of the literal below.
            throw;
          } catch (const EElXMLError& e) {
            FailAt(at, u"TElXMLDOMDocumentType: " + e.Message());
          }
          // Comes after expansion, so that spaces brought in by entities are collapsed too.
          if (tokenized) CollapseTokenizedValue(value);
          dt.AddDefaultAttribute({element, attr, value});
        }
      }
    } else if (match(u"<!ELEMENT", 9)) {
      // The content model isn't interpreted; it survives only in the raw text.
      skipTo(u">", 1);
    } else if (match(u"<!NOTATION", 10)) {
      if (!skipWs()) invalid();
      auto notation = std::make_unique<TElXMLDOMNotation>(&doc_, name());
      skipWs();
      if (match(u"SYSTEM", 6)) {
        skipWs();
        notation->SystemId = literal();
      } else if (match(u"PUBLIC", 6)) {
        skipWs();
        notation->PublicId = literal();
        skipWs();
        // A notation may have a public identifier alone, so the second literal is read only if a
        // quote follows.
        if (in_.Cur() == u'"' || in_.Cur() == u'\'') notation->SystemId = literal();
      } else {
        invalid();
      }
      skipWs();
      if (in_.Cur() != u'>') in_.AtEnd() ? premature() : invalid();
      get();
      dt.AddNotation(std::move(notation));
    } else {
      // Loose text and unknown declarations are refused rather than skipped.
      invalid();
    }
  }
}

}  // namespace zs
