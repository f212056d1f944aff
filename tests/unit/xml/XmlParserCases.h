// The documents of the parser's tests that more than one test reads: the syntax errors with their messages and
// byte positions (the DOM parser's table, and the oracle of the compact tree's loader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zs::test {

// One malformed document with the one refusal expected for it. The place and the text are kept in
// separate fields, so a parser that stops for the right reason at the wrong byte can still be told
// apart.
struct ErrorCase {
  // Letters and digits only in every row, which is what googletest accepts in the name of a
  // parameterized test; the labels of DecodingCase contain spaces and signs and would not do
  // there.
  const char* name;
  std::string input;
  // Zero-based offset into input, of the place the error is tied to. That may be the offending
  // byte ("  x<a/>" gives 2, the x), the start of a construct (a repeated attribute gives the
  // first byte of its second name) or the end of the input ("<a><b>text" is 10 bytes long and
  // gives 10).
  int64_t position;
  // Carries no position. An error found inside an entity's text is nested: the entity's name comes
  // first, then the inner reason.
  const char* message;
};

// The table is built on the first call and lives until the program ends, so it can also be read
// while other static objects are being initialized. Being inline, the function shares one table
// among all sources that include it.
inline const std::vector<ErrorCase>& ParserErrorCases() {
  // When adding a row, count the bytes of the input after C++ escapes are resolved: \" is one
  // byte. The position need not be where the bad text stands: in CharRefInEntityValue the
  // reference starts at 25, but the error is given at 30, the ">" that closes the declaration.
  static const std::vector<ErrorCase> cases{

        ErrorCase{"DeclQuote", "<?xml version=1.0?><a/>", 14, "ParseStartUp: quote expected"},
        ErrorCase{"DeclEquals", "<?xml version \"1.0\"?><a/>", 14, "ParseStartUp: \"=\" expected"},
        ErrorCase{"DeclEncodingLetter", "<?xml version=\"1.0\" encoding=\"8bit\"?><a/>", 30,
                  "ParseStartUp: expected letter (A-Z,a-z)"},
        ErrorCase{"DeclStandalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", 32,
                  "\"yes\" or \"no\" expected"},
        ErrorCase{"DuplicateDTD", "<!DOCTYPE a><!DOCTYPE a><a/>", 12, "TElXMLDOMDocument: duplicate DTD"},
        ErrorCase{"ElementExpected", "  x<a/>", 2, "TElXMLDOMDocument: element expected"},
        ErrorCase{"TopLevelBang", "<!FOO><a/>", 0, "TElXMLDOMDocument: parsing error"},
        ErrorCase{"XmlPIHere", "<a/><?xml version=\"1.0\"?>", 6, "you can't use \"<?xml\" here"},
        ErrorCase{"NameExpected", "<a><1/></a>", 4, "TElXMLDOMElement: name expected"},
        ErrorCase{"AttrStartsBadly", "<a =\"1\"/>", 3, "TElXMLDOMElement: name expected"},
        ErrorCase{"PrematureEnd", "<a><b>text", 10, "TElXMLDOMElement: premature end of stream"},
        ErrorCase{"PrematureEndInTag", "<a", 2, "TElXMLDOMElement: premature end of stream"},
        ErrorCase{"Mismatch", "<a><b></c></a>", 6, "TElXMLDOMElement: closing tag name mismatch: [b] vs [c]"},
        ErrorCase{"EndTagGt", "<a></a x>", 7, "TElXMLDOMElement: \">\" expected"},
        ErrorCase{"EmptyTagGt", "<a/ >", 3, "TElXMLDOMElement: \">\" expected"},
        ErrorCase{"BangInContent", "<a><!x></a>", 3, "TElXMLDOMElement: parsing error"},
        ErrorCase{"MissingEquals", "<a b\"1\"/>", 4, "TElXMLDOMAttr: missing '='"},
        ErrorCase{"Quotes", "<a b=1/>", 5, "TElXMLDOMAttr: quotes expected"},
        ErrorCase{"AttrEnd", "<a b=\"1", 7, "TElXMLDOMAttr: premature end of stream"},
        ErrorCase{"EmptyNumber", "<a>&#;</a>", 5, "TElXMLDOMEntityReference: entity is empty"},
        ErrorCase{"EmptyHex", "<a>&#x;</a>", 6, "TElXMLDOMEntityReference: entity is empty"},
        ErrorCase{"EntityName", "<a>& b</a>", 4, "TElXMLDOMEntityReference: entity name expected"},
        ErrorCase{"DoctypeEnd", "<!DOCTYPE a [<!ENTITY e \"x\">", 28, "TElXMLDOMDocumentType: premature end of stream"},
        ErrorCase{"DoctypeNode", "<!DOCTYPE a [<!BOGUS>]><a/>", 13, "TElXMLDOMDocumentType: invalid DTD node"},
        // Well-formedness errors of XML 1.0 that other parsers refuse outright: the signature would cover a text
        // that differs from what they read.
        ErrorCase{"DuplicateAttribute", "<a x='1' y='2' x='3'/>", 15, "TElXMLDOMElement: duplicate attribute [x]"},
        ErrorCase{"DuplicateExpandedName", "<a xmlns:p='urn:u' xmlns:q='urn:u' p:x='1' q:x='2'/>", 43,
                  "TElXMLDOMElement: duplicate attribute [q:x]"},
        ErrorCase{"DuplicateDeclaration", "<a xmlns:p='urn:1' xmlns:p='urn:2'/>", 19,
                  "TElXMLDOMElement: duplicate attribute [xmlns:p]"},
        ErrorCase{"LtInAttribute", "<a x='1<2'/>", 7, "TElXMLDOMAttr: '<' is not allowed in an attribute value"},
        ErrorCase{"CharRefZero", "<a>&#0;</a>", 3, "TElXMLDOMEntityReference: invalid character reference"},
        ErrorCase{"CharRefBeyondUnicode", "<a>&#x110000;</a>", 3,
                  "TElXMLDOMEntityReference: invalid character reference"},
        ErrorCase{"CharRefSurrogate", "<a x='&#xD800;'/>", 6, "TElXMLDOMEntityReference: invalid character reference"},
        ErrorCase{"CharRefControl", "<a>&#1;</a>", 3, "TElXMLDOMEntityReference: invalid character reference"},
        ErrorCase{"CharRefInEntityValue", "<!DOCTYPE a [<!ENTITY e \"&#0;\">]><a/>", 30,
                  "TElXMLDOMDocumentType: invalid character reference"},
        // Entities: checked where they are referred to, with the reference's position.
        ErrorCase{"RecursiveEntity", "<!DOCTYPE a [<!ENTITY r \"x&r;\">]><a>&r;</a>", 36,
                  "TElXMLDOMEntityReference: entity r: Recursive entity reference: r"},
        ErrorCase{"MutuallyRecursive", "<!DOCTYPE a [<!ENTITY p \"&q;\"><!ENTITY q \"<b>&p;</b>\">]><a x='1'>&p;</a>", 65,
                  "TElXMLDOMEntityReference: entity p: Recursive entity reference: p"},
        ErrorCase{"RecursiveInAttribute", "<!DOCTYPE a [<!ENTITY r \"x&r;\">]><a v='&r;'/>", 39,
                  "TElXMLDOMEntityReference: entity r: Recursive entity reference: r"},
        ErrorCase{"EntityNotWellFormed", "<!DOCTYPE a [<!ENTITY m \"<b>\">]><a>&m;</a>", 35,
                  "TElXMLDOMEntityReference: entity m: TElXMLDOMElement: premature end of stream"},
        ErrorCase{"EntityWithLtInAttribute", "<!DOCTYPE a [<!ENTITY l \"1<2\">]><a x='&l;'/>", 38,
                  "TElXMLDOMEntityReference: entity l: '<' in an attribute value"},
        ErrorCase{"UndeclaredInsideEntity", "<!DOCTYPE a [<!ENTITY m \"&none;\">]><a>&m;</a>", 38,
                  "TElXMLDOMEntityReference: entity m: Entity not declared: none"},
        ErrorCase{"DefaultWithLt", "<!DOCTYPE a [<!ATTLIST a x CDATA \"1&lt;2<\">]><a/>", 33,
                  "TElXMLDOMDocumentType: '<' in an attribute value"},
        // Offsets are of bytes, not characters: "é" takes two.
        ErrorCase{"ByteOffsets", "<a>\xc3\xa9\xc3\xa9</b>", 7, "TElXMLDOMElement: closing tag name mismatch: [a] vs [b]"}};
  return cases;
}

// UTF-16 code units as bytes, little- or big-endian.
inline std::string Utf16Bytes(const std::u16string& s, bool be) {
  // No byte order mark is put in front; the result holds only the units of s.
  std::string out;
  // Goes by code units, not characters, so a surrogate passes through unchecked, paired or not.
  for (char16_t c : s) {
    // Shifting keeps the result independent of the host's byte order: "<" is 0x003C, so hi is 0x00
    // and lo is 0x3C.
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    // The braces make a string of these two chars; with parentheses the first would be taken as a
    // repeat count.
    out += be ? std::string{hi, lo} : std::string{lo, hi};
  }
  // Twice as many bytes as s has units. ASCII text gives a zero in every pair, so the length must
  // travel with the bytes.
  return out;
}

struct DecodingCase {
  const char* name;
  // Some rows contain NUL bytes. Their literals need an explicit length, as in the 10 bytes of
  // "<a>x\0y</a>", or the string would end at the NUL.
  std::string input;
  // A zero-based byte offset in UTF-16 input too: "<a>" takes 6 bytes there, so the surrogate
  // after it is at 6. A bad sequence of several bytes is reported at its first byte.
  int position;  // of "Invalid character at position: N"
};

inline const std::vector<DecodingCase>& DecodingErrorCases() {
  // Three kinds of input: bytes that are not UTF-8, characters that decode but are not allowed in
  // XML (EF BF BE is U+FFFE), and unpaired surrogates. F4 90 80 80 would decode to 0x110000, one
  // past the last code point. The UTF-16 rows are little-endian without a byte order mark, so the
  // bytes 00 D8 are the unit 0xD800.
  static const std::vector<DecodingCase> cases{
      {"bad byte", "<a>ok\xff</a>", 5},
      {"F5 lead byte", "<a>\xf5\x80\x80\x80</a>", 3},
      {"beyond U+10FFFF", "<a>\xf4\x90\x80\x80</a>", 3},
      {"NUL in text", std::string("<a>x\0y</a>", 10), 4},
      {"NUL in an attribute", std::string("<a x='1\0'/>", 11), 7},
      {"control character", "<a>\x01</a>", 3},
      {"U+FFFE", "<a>\xef\xbf\xbe</a>", 3},
      {"lone high surrogate", Utf16Bytes(u"<a>", false) + std::string("\x00\xd8", 2) + Utf16Bytes(u"x</a>", false), 6},
      {"lone low surrogate", Utf16Bytes(u"<a>", false) + std::string("\x00\xdc", 2) + Utf16Bytes(u"</a>", false), 6},
      {"high surrogate at the end", Utf16Bytes(u"<a/>", false) + std::string("\x00\xd8", 2), 8},
  };
  return cases;
}

}  // namespace zs::test
