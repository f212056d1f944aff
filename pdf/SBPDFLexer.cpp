/*
 * Reads PDF syntax from a byte source in two layers: the lexer cuts it into tokens, and the parser
 * builds objects from them by recursive descent. Both work at one position, the lexer's, which the
 * parser saves and restores when it has to look ahead. ParseIndirect handles "N G obj" with its
 * value and hands stream bodies to ParseStreamData, which only records where the data lies.
 * Objects keep their source range, with the offset counted from the parent once they are attached
 * to one. Damage that can be bridged is repaired and the object marked as changed, or a note left
 * on the file; the rest is thrown.
 */
#include "pdf/SBPDFLexer.h"

#include <cstdlib>
#include <cstring>

#include "pdf/SBPDFFile.h"

namespace zs {

namespace {

// One byte can carry several class bits: '7' is decimal, hexadecimal and octal at once, and CR and
// LF are both whitespace and line end. Hence the tables are filled with |=.
struct CharTable {
  uint8_t t[256] = {};
  CharTable() {
    for (int c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kPDFWhitespace;
    t[0x0A] |= kPDFEndOfLine;
    t[0x0D] |= kPDFEndOfLine;
    for (char c : std::string("%()/<>[]{}")) t[static_cast<uint8_t>(c)] |= kPDFDelimiter;
    t[static_cast<uint8_t>('#')] |= kPDFNameEscape;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kPDFDecimal | kPDFHex;
    for (int c = '0'; c <= '7'; ++c) t[c] |= kPDFOctal;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kPDFHex;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kPDFHex;
  }
};
// Filled by a constructor at program start, so static initialisers in other source files must not
// rely on PDFCharClass.
const CharTable kTable;

[[noreturn]] void ParseError(const char16_t* message) { throw EElPDFParseError(message, SB_PDF_ERROR_PARSE); }

// Only valid for hexadecimal digits. Setting bit 0x20 folds the case: 'C' becomes 'c', 2 after
// 'a', and gives 12.
int HexValue(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

uint8_t PDFCharClass(uint8_t c) { return kTable.t[c]; }

// A negative limit means the end of the source. The size is taken once, here, so bytes appended to
// the source later are not seen by this lexer.
TElPDFLexer::TElPDFLexer(TElPDFSource& source, int64_t position, int64_t limit)
    : source_(source), pos_(position), limit_(limit < 0 ? source.Size() : limit) {}

int TElPDFLexer::Peek(int64_t ahead) {
  const int64_t at = pos_ + ahead;
  return at < limit_ ? source_.ByteAt(at) : -1;
}

// The position stays put at the limit, so loops that read until -1 end there and repeated calls
// keep giving -1.
int TElPDFLexer::Get() {
  const int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

std::string TElPDFLexer::SkipWhite() {
  // Runs of whitespace are skipped whole but kept only up to a limit: the text only matters when an object is
  // rendered anew, and a file of nothing but blanks must not become a string of its size.
  std::string white;
  while (PDFIsWhite(Peek())) {
    const int c = Get();
    if (white.size() < kMaxKeptWhitespace) white.push_back(static_cast<char>(c));
  }
  return white;
}

// Keeps the string raw, with its parentheses and backslashes. A backslash takes the next byte with
// it, so "\)" does not change the depth, while plain nested pairs must balance. The repair below
// is tried only once the string has closed somewhere; if the data ends first, it is an error.
void TElPDFLexer::ReadLiteralString(TPDFToken& token) {
  std::string& text = token.text;
  text = "(";
  ++pos_;
  int depth = 1;
  while (depth > 0) {
    const int c = Get();
    if (c < 0 || text.size() > kMaxTokenLength) ParseError(u"Illegal string");
    text.push_back(static_cast<char>(c));
    if (c == '\\') {
      const int e = Get();
      if (e < 0) ParseError(u"Illegal string");
      text.push_back(static_cast<char>(e));
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  // A string left unclosed swallows the end of its dictionary and object: end it at its first line end instead
  // and supply the missing parentheses.
  const size_t dictEnd = text.find(">>");
  if (dictEnd != std::string::npos && text.find("endobj", dictEnd) != std::string::npos) {
    const size_t eol = text.find_first_of("\r\n");
    if (eol != std::string::npos && eol < dictEnd) {
      std::string cut = text.substr(0, eol);
      int open = 0;
      for (size_t i = 0; i < cut.size(); ++i) {
        if (cut[i] == '\\') {
          ++i;
        } else if (cut[i] == '(') {
          ++open;
        } else if (cut[i] == ')') {
          --open;
        }
      }
      // text still matches the file byte for byte, so an index in it is also a distance from
      // token.start. For "(abc", a line end and then the swallowed ">>" and "endobj", eol is 4:
      // the token becomes "(abc)" and reading resumes at the line end, so the dictionary can close
      // normally.
      pos_ = token.start + static_cast<int64_t>(eol);
      text = cut + std::string(open > 0 ? open : 1, ')');
    }
  }
}

// Token text is raw: escapes in names and strings are left for later steps. start and end enclose
// exactly the bytes consumed after leading whitespace, and the parser derives source ranges from
// them. At the limit the token is EndOfFile, not an error.
TPDFToken TElPDFLexer::Next() {
  SkipWhite();
  TPDFToken token;
  token.start = pos_;
  const int c = Peek();
  if (c < 0) {
    token.type = TPDFTokenType::EndOfFile;
    token.end = pos_;
    return token;
  }
  switch (c) {
    case '%': {
      token.type = TPDFTokenType::Comment;
      ++pos_;
      while (true) {
        const int d = Peek();
        if (d < 0 || d == '\r' || d == '\n') break;
        const int e = Get();
        if (token.text.size() < kMaxKeptComment) token.text.push_back(static_cast<char>(e));
      }
      break;
    }
    case '/': {
      token.type = TPDFTokenType::Name;
      // The slash stays in the text, which is why MakeScalar starts decoding at index 1. A slash
      // alone is a valid, empty name.
      token.text.push_back(static_cast<char>(Get()));
      while (PDFIsRegular(Peek())) {
        if (token.text.size() > kMaxTokenLength) ParseError(u"Bad object");
        token.text.push_back(static_cast<char>(Get()));
      }
      break;
    }
    case '(':
      token.type = TPDFTokenType::LiteralString;
      ReadLiteralString(token);
      break;
    case '<':
      if (Peek(1) == '<') {
        token.type = TPDFTokenType::DictStart;
        pos_ += 2;
        token.text = "<<";
      } else {
        token.type = TPDFTokenType::HexString;
        token.text.push_back(static_cast<char>(Get()));
        while (true) {
          const int d = Get();
          if (d < 0 || token.text.size() > kMaxTokenLength) ParseError(u"Illegal string");
          token.text.push_back(static_cast<char>(d));
          if (d == '>') break;
        }
      }
      break;
    case '>':
      if (Peek(1) != '>') ParseError(u"Unexpected character");
      token.type = TPDFTokenType::DictEnd;
      pos_ += 2;
      token.text = ">>";
      break;
    case '[': token.type = TPDFTokenType::ArrayStart; token.text = "["; ++pos_; break;
    case ']': token.type = TPDFTokenType::ArrayEnd; token.text = "]"; ++pos_; break;
    case '{': token.type = TPDFTokenType::BraceOpen; token.text = "{"; ++pos_; break;
    case '}': token.type = TPDFTokenType::BraceClose; token.text = "}"; ++pos_; break;
    case ')': ParseError(u"Unexpected character");
    default: {
      while (PDFIsRegular(Peek())) {
        if (token.text.size() > kMaxTokenLength) ParseError(u"Bad object");
        token.text.push_back(static_cast<char>(Get()));
      }
      // A number: optional sign, digits with at most one period.
      const std::string& t = token.text;
      // The delimiters have their own cases above, so the run holds at least one byte and t[0]
      // exists. "-.5" ends up as a real, "12-3" as a keyword.
      size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
      bool digits = false, period = false, number = i < t.size();
      for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9') {
          digits = true;
        } else if (t[i] == '.' && !period) {
          period = true;
        } else {
          number = false;
          break;
        }
      }
      if (number && digits) {
        token.type = period ? TPDFTokenType::Real : TPDFTokenType::Integer;
        if (!period) {
          // Only values whose magnitude fits a signed 64-bit integer are integers (so that negating one is
          // defined); anything longer is marked as overflowing and read as a real by the object layer, where
          // every use that needs an integer refuses it.
          const bool negative = t[0] == '-';
          constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
          uint64_t v = 0;
          for (size_t k = (t[0] == '+' || t[0] == '-') ? 1 : 0; k < t.size(); ++k) {
            const uint64_t d = static_cast<uint64_t>(t[k] - '0');
            // Tests before multiplying, so v never wraps. At v = 922337203685477580 a next digit 7
            // still fits, giving INT64_MAX, but for 8 the bound drops to 922337203685477579 and
            // the number overflows. The lowest 64-bit value, whose magnitude is one more than
            // INT64_MAX, is refused as well.
            if (v > (kMax - d) / 10) {
              token.intOverflow = true;
              v = 0;
              break;
            }
            v = v * 10 + d;
          }
          token.intValue = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        }
      } else {
        token.type = TPDFTokenType::Keyword;
      }
    }
  }
  token.end = pos_;
  return token;
}

// --- parser --------------------------------------------------------------------------------------------------

TElPDFParser::TElPDFParser(TElPDFFile& file, TElPDFSource& source, int64_t position, int64_t limit)
    : file_(file), lexer_(source, position, limit) {}

TPDFToken TElPDFParser::PeekToken() {
  const int64_t at = lexer_.Position();
  TPDFToken t = lexer_.Next();
  lexer_.SetPosition(at);
  return t;
}

// Skips leading comments and returns null when nothing but those and whitespace is left. The item
// count starts afresh for each value, so the size bound applies per top-level object. The result
// has no parent, and its source offset stays absolute.
std::unique_ptr<TElPDFObject> TElPDFParser::ParseValue() {
  while (true) {
    TPDFToken t = lexer_.Next();
    if (t.type == TPDFTokenType::EndOfFile) return nullptr;
    if (t.type == TPDFTokenType::Comment) continue;
    items_ = 0;
    std::unique_ptr<TElPDFObject> value = ParseAt(std::move(t), 0);
    value->after_ = lexer_.SkipWhite();
    return value;
  }
}

std::unique_ptr<TElPDFObject> TElPDFParser::ParseBareValue() { return ParseValue(); }

// Builds an object without children from one token. ParseError does not return, so `out` is set
// whenever the code after the switch is reached. "R" and "obj" arrive here only when they stand
// where a value should begin.
std::unique_ptr<TElPDFObject> TElPDFParser::MakeScalar(const TPDFToken& t) {
  TElPDFSource* src = &lexer_.Source();
  std::unique_ptr<TElPDFObject> out;
  switch (t.type) {
    case TPDFTokenType::Integer:
    case TPDFTokenType::Real: {
      auto n = std::make_unique<TElPDFReal>(&file_);
      if (t.type == TPDFTokenType::Integer && !t.intOverflow) {
        n->int_ = t.intValue;
        n->real_ = static_cast<double>(t.intValue);
        n->isInt_ = true;
      } else {
        // A period alone (".") or a sign alone reads as 0, as readers commonly do.
        n->real_ = std::strtod(t.text.c_str(), nullptr);
        n->isInt_ = false;
        n->int_ = 0;
      }
      out = std::move(n);
      break;
    }
    case TPDFTokenType::Name: {
      auto n = std::make_unique<TElPDFName>(&file_);
      const std::string& raw = t.text;
      for (size_t i = 1; i < raw.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(raw[i]);
        // Two hexadecimal digits must follow within the name, otherwise '#' is kept as it stands.
        // In "/A#20B" the '#' is at index 2, the digits 2 and 0 give 32, a space, and i moves on
        // to 'B': the name is "A B".
        if (c == '#' && i + 2 < raw.size() + 0 && (PDFCharClass(raw[i + 1]) & kPDFHex) &&
            (PDFCharClass(raw[i + 2]) & kPDFHex)) {
          n->name_.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
          i += 2;
        } else {
          n->name_.push_back(static_cast<char>(c));
        }
      }
      out = std::move(n);
      break;
    }
    case TPDFTokenType::LiteralString:
    case TPDFTokenType::HexString: {
      auto s = std::make_unique<TElPDFString>(&file_);
      s->encoding_ = t.type == TPDFTokenType::HexString ? TPDFStringEncoding::seHexadecimal
                                                        : TPDFStringEncoding::seBinary;
      // Only the raw token is stored, in data_ below; value_ stays empty until the string is
      // decoded.
      s->decoded_ = false;
      s->value_.clear();
      out = std::move(s);
      break;
    }
    case TPDFTokenType::Comment: {
      out = std::make_unique<TElPDFComment>(&file_, t.text.substr(0));
      break;
    }
    case TPDFTokenType::Keyword:
      if (t.text == "true" || t.text == "false") {
        out = std::make_unique<TElPDFBoolean>(&file_, t.text == "true");
      } else if (t.text == "null") {
        out = std::make_unique<TElPDFNull>(&file_);
      } else if (t.text == "R") {
        ParseError(u"Invalid reference");
      } else if (t.text == "obj") {
        ParseError(u"Invalid indirect object");
      } else {
        ParseError(u"Bad object");
      }
      break;
    default:
      ParseError(u"Bad object");
  }
  // The offset set here is absolute. Whoever attaches the object to a parent must turn it into a
  // relative one with MakeRelative, and do so once.
  out->data_ = t.text;
  out->SetSource(src, t.start, t.end - t.start);
  // A string the reader had to close itself differs from its bytes in the file: it counts as changed.
  out->changed_ = static_cast<int64_t>(t.text.size()) != t.end - t.start;
  return out;
}

namespace {
// An item at 105 in an array starting at 100 gets offset 5. Its own children are already relative
// to it and need no change, so each level is adjusted only as it is attached.
void MakeRelative(TElPDFObject& child, int64_t parentStart) { child.SetOffset(child.OrigOffset() - parentStart); }
}  // namespace

// Takes a token already read and returns with the lexer just behind the value. depth bounds the
// recursion, so deep nesting raises an error before the stack runs out; items_ counts values over
// the whole object, across all levels. A reference counts as one item.
std::unique_ptr<TElPDFObject> TElPDFParser::ParseAt(TPDFToken t, int depth) {
  if (depth > kMaxNestingDepth) throw EElPDFParseError(u"Objects nested too deeply", SB_PDF_ERROR_PARSE);
  if (++items_ > kMaxObjectItems) throw EElPDFParseError(u"Object too large", SB_PDF_ERROR_PARSE);
  TElPDFSource* src = &lexer_.Source();
  switch (t.type) {
    case TPDFTokenType::ArrayStart: {
      auto a = std::make_unique<TElPDFArray>(&file_);
      a->before_ = lexer_.SkipWhite();
      while (true) {
        TPDFToken e = lexer_.Next();
        if (e.type == TPDFTokenType::ArrayEnd) {
          a->SetSource(src, t.start, e.end - t.start);
          break;
        }
        if (e.type == TPDFTokenType::EndOfFile) ParseError(u"Unexpected EOF");
        if (e.type == TPDFTokenType::Comment) {
          lexer_.SkipWhite();
          continue;
        }
        std::unique_ptr<TElPDFObject> item = ParseAt(std::move(e), depth + 1);
        item->after_ = lexer_.SkipWhite();
        MakeRelative(*item, t.start);
        item->parent_ = a.get();
        a->items_.push_back(std::move(item));
      }
      a->changed_ = false;
      return a;
    }
    case TPDFTokenType::DictStart: {
      auto d = std::make_unique<TElPDFDictionary>(&file_);
      d->before_ = lexer_.SkipWhite();
      while (true) {
        TPDFToken k = lexer_.Next();
        if (k.type == TPDFTokenType::DictEnd) {
          d->SetSource(src, t.start, k.end - t.start);
          break;
        }
        if (k.type == TPDFTokenType::EndOfFile) ParseError(u"Unexpected EOF");
        if (k.type == TPDFTokenType::Comment) {
          lexer_.SkipWhite();
          continue;
        }
        if (k.type != TPDFTokenType::Name) ParseError(u"Bad object");
        std::unique_ptr<TElPDFObject> keyObj = MakeScalar(k);
        // The key is kept decoded and without its slash, so names written with and without '#'
        // escapes compare equal. The key object itself is dropped.
        TPDFBytes key = static_cast<TElPDFName*>(keyObj.get())->name_;
        TPDFToken v = lexer_.Next();
        while (v.type == TPDFTokenType::Comment) v = lexer_.Next();
        if (v.type == TPDFTokenType::DictEnd) {
          // A key without a value: the value is null (and the dictionary is written anew when changed).
          auto n = std::make_unique<TElPDFNull>(&file_);
          n->data_ = "null";
          n->changed_ = false;
          n->parent_ = d.get();
          d->items_.emplace_back(std::move(key), std::move(n));
          d->SetSource(src, t.start, v.end - t.start);
          break;
        }
        if (v.type == TPDFTokenType::EndOfFile) ParseError(u"Unexpected EOF");
        std::unique_ptr<TElPDFObject> value = ParseAt(std::move(v), depth + 1);
        value->after_ = lexer_.SkipWhite();
        MakeRelative(*value, t.start);
        value->parent_ = d.get();
        // Pairs are appended in file order without a check for duplicates, so a repeated key is
        // held twice.
        d->items_.emplace_back(std::move(key), std::move(value));
      }
      d->changed_ = false;
      return d;
    }
    case TPDFTokenType::Integer: {
      // "N G R": two integers and R make a reference.
      if (!t.intOverflow && t.intValue >= 0) {
        // The position just behind the first integer. In "[12 0 7]" the look ahead from 12 finds 7
        // instead of R and comes back here, so 12 is returned alone and 0 is read again as the
        // next item. In "[12 0 R]" the three tokens become one reference.
        const int64_t back = lexer_.Position();
        TPDFToken g = lexer_.Next();
        if (g.type == TPDFTokenType::Integer && !g.intOverflow && g.intValue >= 0 && g.intValue <= 65535) {
          TPDFToken r = lexer_.Next();
          if (r.type == TPDFTokenType::Keyword && r.text == "R") {
            // A number too large for 32 bits is held at INT32_MAX, so the text still parses as a
            // reference instead of wrapping to another object's number.
            const int32_t objN = t.intValue > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t.intValue);
            auto ref = std::make_unique<TElPDFRef>(&file_, objN, static_cast<int32_t>(g.intValue));
            ref->data_ = src->ReadString(t.start, static_cast<size_t>(r.end - t.start));
            ref->SetSource(src, t.start, r.end - t.start);
            ref->changed_ = false;
            return ref;
          }
        }
        lexer_.SetPosition(back);
      }
      return MakeScalar(t);
    }
    default:
      return MakeScalar(t);
  }
}

// Fixes the end of the data and leaves the lexer behind "endstream". /Length is believed only if
// "endstream" follows that many bytes, with at most 64 bytes of whitespace between; a missing,
// negative or wrong length leads to a search. A direct /Length that is not an integer is an error.
void TElPDFParser::ParseStreamData(TElPDFStream& stream, int64_t dataStart) {
  TElPDFSource& src = lexer_.Source();
  const int64_t fileEnd = lexer_.Limit();
  int64_t length = -1;
  TElPDFObject* lengthObj = stream.dict_->GetItemByName("Length");
  if (lengthObj) {
    if (lengthObj->Kind() == TPDFObjectKind::Ref) {
      try {
        TElPDFReal* n = PDFAsNumber(lengthObj);
        if (n && n->IsInt()) length = n->IntValue();
      } catch (const EElPDFError&) {
        length = -1;  // an indirect /Length that cannot be read: search for "endstream"
      }
    } else if (lengthObj->Kind() == TPDFObjectKind::Real && static_cast<TElPDFReal*>(lengthObj)->IsInt()) {
      length = static_cast<TElPDFReal*>(lengthObj)->IntValue();
    } else {
      ParseError(u"Illegal stream dictionary");
    }
  }
  auto endstreamAt = [&](int64_t pos, std::string* cr2) -> bool {
    // Whitespace, then "endstream".
    int64_t p = pos;
    std::string white;
    while (p < fileEnd && PDFIsWhite(src.ByteAt(p)) && white.size() < 64) white.push_back(static_cast<char>(src.ByteAt(p++)));
    if (src.ReadString(p, 9) != "endstream") return false;
    if (cr2) *cr2 = white;
    return true;
  };
  // A /Length beyond the end of the data is no length at all: every sum below then stays within the file.
  const bool pastEnd = length > fileEnd - dataStart;
  // pastEnd was found by subtraction, because dataStart + length could overflow for a huge
  // /Length. It is remembered only to choose the error if the search fails too.
  if (pastEnd) length = -1;
  std::string cr2;
  int64_t dataEnd = -1;
  if (length >= 0 && endstreamAt(dataStart + length, &cr2)) {
    dataEnd = dataStart + length;
  } else {
    // Search "endstream" near the end that /Length names, then anywhere after the data start.
    auto search = [&](int64_t from, int64_t to) -> int64_t {
      from = std::max(from, dataStart);
      to = std::min(to, fileEnd);
      std::string window;
      // Windows of 65536 bytes advance by 65520, so they overlap by 16, more than the 9 letters
      // searched for. A word starting 65532 bytes in is cut by the first window and found whole at
      // index 12 of the second.
      for (int64_t at = from; at < to; at += 65536 - 16) {
        window = src.ReadString(at, static_cast<size_t>(std::min<int64_t>(65536, to - at)));
        const size_t hit = window.find("endstream");
        if (hit != std::string::npos) return at + static_cast<int64_t>(hit);
        if (static_cast<int64_t>(window.size()) < 65536) break;
      }
      return -1;
    };
    int64_t hit = -1;
    // Looking near the stated end first matters because the data may itself contain the word
    // "endstream"; a search from the start would stop at that one.
    if (length >= 0) hit = search(dataStart + length - kEndstreamSearchWindow, dataStart + length + kEndstreamSearchWindow);
    if (hit < 0) hit = search(dataStart, fileEnd);
    if (hit < 0) {
      if (pastEnd) ParseError(u"Unexpected EOF");
      throw EElPDFParseError(u"Invalid stream data", SB_PDF_ERROR_STREAM);
    }
    // The line end before "endstream" belongs to the text after the data.
    int64_t end = hit;
    // At most one line end is taken off. With data from 100, CR at 208, LF at 209 and "endstream"
    // at 210, the data ends at 208, its size is 108 and cr2 holds two bytes; the lexer then moves
    // to 208 + 2 + 9 = 219.
    if (end > dataStart && src.ByteAt(end - 1) == '\n') --end;
    if (end > dataStart && src.ByteAt(end - 1) == '\r') --end;
    dataEnd = end;
    cr2 = src.ReadString(end, static_cast<size_t>(hit - end));
    file_.Note("stream data length corrected at offset " + std::to_string(dataStart));
  }
  stream.streamOffset_ = dataStart;
  stream.streamSize_ = dataEnd - dataStart;
  // A plain pointer: the source must outlive the stream object, whose bytes have not been read
  // yet.
  stream.streamSource_ = &src;
  stream.streamLoaded_ = false;
  stream.cr2_ = cr2;
  stream.endData_ = dataEnd;
  lexer_.SetPosition(dataEnd + static_cast<int64_t>(cr2.size()) + 9);
}

// Reads "N G obj", a value, optional stream data and "endobj". A negative expectN accepts any
// object, a negative expectG any generation. When a number is expected, a missing header or a
// mismatch carries the cross-reference error code, which sets a wrong offset apart from damage
// inside the object.
std::unique_ptr<TElPDFIndirect> TElPDFParser::ParseIndirect(int32_t expectN, int32_t expectG) {
  TElPDFSource* src = &lexer_.Source();
  TPDFToken n = lexer_.Next();
  while (n.type == TPDFTokenType::Comment) n = lexer_.Next();
  TPDFToken g = lexer_.Next();
  TPDFToken kw = lexer_.Next();
  if (n.type != TPDFTokenType::Integer || g.type != TPDFTokenType::Integer || kw.type != TPDFTokenType::Keyword ||
      kw.text != "obj" || n.intOverflow || g.intOverflow || n.intValue < 0 || n.intValue > INT32_MAX ||
      g.intValue < 0 || g.intValue > 65535) {
    if (expectN >= 0)
      throw EElPDFParseError(u"Indirect object expected", SB_PDF_ERROR_XREF);
    ParseError(u"Invalid indirect object");
  }
  if (expectN >= 0 && (n.intValue != expectN || (expectG >= 0 && g.intValue != expectG)))
    throw EElPDFParseError(u"Indirect object expected", SB_PDF_ERROR_XREF);
  auto ind = std::make_unique<TElPDFIndirect>(&file_, static_cast<int32_t>(n.intValue), static_cast<int32_t>(g.intValue));
  const int64_t start = n.start;
  // ParseAt is called directly below, not through ParseValue, so the count has to be reset here.
  items_ = 0;
  ind->before_ = lexer_.SkipWhite();
  TPDFToken v = lexer_.Next();
  while (v.type == TPDFTokenType::Comment) {
    lexer_.SkipWhite();
    v = lexer_.Next();
  }
  std::unique_ptr<TElPDFObject> value;
  bool closed = true;
  if (v.type == TPDFTokenType::Keyword && (v.text == "endobj" || v.text == "enbobj")) {
    value = std::make_unique<TElPDFNull>(&file_);  // an empty object reads as null
    ind->value_ = std::move(value);
    ind->value_->parent_ = ind.get();
    ind->SetSource(src, start, v.end - start);
    // Marked as changed because the null just made has no text of its own in the file.
    ind->changed_ = true;
    ind->fileOffset_ = start;
    return ind;
  }
  if (v.type == TPDFTokenType::EndOfFile) ParseError(u"Unexpected EOF");
  value = ParseAt(std::move(v), 0);
  std::string white = lexer_.SkipWhite();
  if (value->Kind() == TPDFObjectKind::Dictionary) {
    // If the next word is not "stream", it is most likely "endobj"; going back lets the check
    // further down read it again.
    const int64_t at = lexer_.Position();
    TPDFToken s = lexer_.Next();
    if (s.type == TPDFTokenType::Keyword && s.text == "stream") {
      auto stream = std::make_unique<TElPDFStream>(&file_);
      stream->dict_.reset(static_cast<TElPDFDictionary*>(value.release()));
      stream->dict_->parent_ = stream.get();
      stream->dict_->after_ = white;
      const int64_t dictStart = stream->dict_->OrigOffset();
      // Stream and dictionary begin at the same byte. The dictionary's absolute start is saved for
      // the stream first, then its own offset becomes 0, relative to its new parent.
      stream->dict_->SetOffset(0);
      // "stream", spaces, then CR, LF or CR LF.
      std::string before;
      while (lexer_.Peek() == ' ') before.push_back(static_cast<char>(lexer_.Get()));
      if (lexer_.Peek() == '\r') before.push_back(static_cast<char>(lexer_.Get()));
      if (lexer_.Peek() == '\n') before.push_back(static_cast<char>(lexer_.Get()));
      stream->before_ = before;
      ParseStreamData(*stream, lexer_.Position());
      stream->SetSource(src, dictStart, lexer_.Position() - dictStart);
      stream->changed_ = false;
      value = std::move(stream);
      white = lexer_.SkipWhite();
    } else {
      lexer_.SetPosition(at);
    }
  }
  value->after_ = white;
  TPDFToken e = lexer_.Next();
  int64_t end = e.end;
  if (!(e.type == TPDFTokenType::Keyword && (e.text == "endobj" || e.text == "enbobj"))) {
    // No "endobj": the object ends with its value; it is written anew (with "endobj") if it is ever written.
    closed = false;
    // Needs the value's absolute offset, so it must come before MakeRelative. For "5 0 obj 12" at
    // 0, the value lies at 8 with 2 bytes and the object ends at 10. The lexer goes back there, so
    // a following object can still be read, and the whitespace no longer belongs to this one.
    end = value->OrigOffset() + value->SourceSize();
    lexer_.SetPosition(end);
    value->after_.clear();
  }
  MakeRelative(*value, start);
  value->parent_ = ind.get();
  ind->value_ = std::move(value);
  ind->SetSource(src, start, end - start);
  ind->fileOffset_ = start;
  ind->changed_ = !closed;
  if (!closed) file_.Note("object " + std::to_string(ind->objN_) + " has no endobj");
  return ind;
}

}  // namespace zs
