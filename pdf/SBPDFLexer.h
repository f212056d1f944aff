// The PDF lexer and object parser. The parser reads one object at a position of a source and keeps, for every
// object, the exact text around it (After, Between, Before) and where its text lies in the source; stream data
// is never read here, only located.
//
// Adding a signature: nothing here is called directly; TElPDFFile parses objects when references are followed.
// Tests and tools may parse a text with TElPDFParser over a TElPDFMemorySource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdf/SBPDFCore.h"

namespace zs {

// Character classes, one flag byte per character value.
enum : uint8_t {
  kPDFWhitespace = 1,
  kPDFEndOfLine = 2,
  kPDFDelimiter = 4,
  kPDFNameEscape = 8,
  kPDFDecimal = 16,
  kPDFOctal = 32,
  kPDFHex = 64,
};
uint8_t PDFCharClass(uint8_t c);
inline bool PDFIsWhite(int c) { return c >= 0 && (PDFCharClass(static_cast<uint8_t>(c)) & kPDFWhitespace); }
inline bool PDFIsDelimiter(int c) { return c >= 0 && (PDFCharClass(static_cast<uint8_t>(c)) & kPDFDelimiter); }
inline bool PDFIsRegular(int c) { return c >= 0 && !(PDFCharClass(static_cast<uint8_t>(c)) & (kPDFWhitespace | kPDFDelimiter)); }

// Parser limits: what hostile input can make the reader do is bounded by these, never by numbers in the file.
constexpr int kMaxNestingDepth = 512;             // arrays and dictionaries inside each other
constexpr size_t kMaxTokenLength = 64u << 20;     // one string, name or number text
constexpr int64_t kEndstreamSearchWindow = 1000;  // around the end that /Length names
constexpr int kMaxLoadDepth = 24;                 // objects loaded while loading another (/Length, object streams)
constexpr size_t kMaxKeptWhitespace = 4096;       // whitespace kept as an object's surrounding text
constexpr size_t kMaxKeptComment = 4096;          // bytes of a comment kept (the rest is skipped)
constexpr size_t kMaxObjectItems = 1000000;       // values in one object, nested ones included

enum class TPDFTokenType : uint8_t {
  EndOfFile, Integer, Real, Name, LiteralString, HexString, ArrayStart, ArrayEnd, DictStart, DictEnd,
  BraceOpen, BraceClose, Comment, Keyword
};

struct TPDFToken {
  TPDFTokenType type = TPDFTokenType::EndOfFile;
  int64_t start = 0;   // offset of the first byte of the token
  int64_t end = 0;     // offset after its last byte
  std::string text;    // the raw text (for strings: delimiters included)
  int64_t intValue = 0;
  bool intOverflow = false;
};

// Tokens of a source from a position on. Raw texts are kept; decoding happens in the objects.
class TElPDFLexer {
 public:
  TElPDFLexer(TElPDFSource& source, int64_t position, int64_t limit = -1);
  int64_t Position() const { return pos_; }
  void SetPosition(int64_t pos) { pos_ = pos; }
  int64_t Limit() const { return limit_; }
  int Peek(int64_t ahead = 0);
  int Get();
  // Whitespace from here on, returned as text (comments are tokens, not whitespace).
  std::string SkipWhite();
  TPDFToken Next();
  TElPDFSource& Source() { return source_; }

 private:
  void ReadLiteralString(TPDFToken& token);
  TElPDFSource& source_;
  int64_t pos_;
  int64_t limit_;
};

// One object at a position. `file` resolves indirect /Length values and owns what is made.
class TElPDFParser {
 public:
  TElPDFParser(TElPDFFile& file, TElPDFSource& source, int64_t position, int64_t limit = -1);

  // The next value (comments skipped); the text after it becomes its After. Null at the end of the data.
  std::unique_ptr<TElPDFObject> ParseValue();
  // "N G obj" value ["stream" ... "endstream"] "endobj" at the current position; the indirect object's value
  // is filled in and its source range recorded. `expectN`/`expectG` < 0 accept any numbers.
  std::unique_ptr<TElPDFIndirect> ParseIndirect(int32_t expectN = -1, int32_t expectG = -1);
  // The value of an object inside an object stream (no "obj" around it).
  std::unique_ptr<TElPDFObject> ParseBareValue();
  // Reads the value of one top-level token sequence: a value, or the keywords "xref", "trailer", "startxref".
  TPDFToken PeekToken();
  TElPDFLexer& Lexer() { return lexer_; }

 private:
  std::unique_ptr<TElPDFObject> ParseAt(TPDFToken token, int depth);
  std::unique_ptr<TElPDFObject> MakeScalar(const TPDFToken& token);
  void ParseStreamData(TElPDFStream& stream, int64_t dataStart);
  TElPDFFile& file_;
  TElPDFLexer lexer_;
  size_t items_ = 0;  // values made for the current object (bounded by kMaxObjectItems)
};

}  // namespace zs
