// The XML parser: reads a document into a TElXMLDOMDocument without recursion (an explicit stack of open elements),
// keeping references as nodes and the internal subset raw. It reads nothing but its stream.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "xml/SBXMLDocument.h"
#include "xml/SBXMLEntityExpander.h"
#include "xml/SBXMLInput.h"
#include "xml/SBXMLNamespaceScope.h"

namespace zs {

class TElXMLParser {
 public:
  TElXMLParser(TElXMLDOMDocument& document, TStream& stream, const UString& defaultEncoding, bool normalizeNEL);
  void Parse();

  // Reads an internal entity's replacement text as content into `parent` (a fragment of `document` that the caller
  // owns), with `bindings` (prefix, namespace) in scope, as the content in the reference's place would be read.
  // Line ends are kept as they are (they were normalized when the declaration was read). Nested references are
  // checked the same way, with `budget` guarding recursion. Raises EXMLDOMSyntax (positions inside the text) or
  // EElXMLError.
  static void ParseEntityContent(TElXMLDOMDocument& document, const UString& text, TElXMLDOMNode& parent,
                                 const std::vector<std::pair<const UString*, const UString*>>& bindings,
                                 TElXMLEntityBudget& budget);

  // What a parse has checked of the document's entities (shared with the parsers of replacement texts, and kept
  // by a reader that reads the rest of the document itself).
  struct EntityChecks {
    TElXMLEntityBudget* budget = nullptr;
    std::unordered_set<UString> content;    // well-formed as content
    std::unordered_set<UString> attribute;  // expand fully in attribute values
  };
  // For a reader of the document's other markup (the compact tree's loader): reads one document type declaration
  // from `stream` (UTF-8 that starts with "<!DOCTYPE") into `document` as its child, exactly as Parse reads one,
  // with its default values counted on `checks`. Returns the stream offset after the declaration. Positions of
  // its errors are offsets in `stream`.
  static int64_t ParseDoctypeDeclaration(TElXMLDOMDocument& document, TStream& stream, bool normalizeNEL,
                                         EntityChecks& checks);
  // The check Parse makes of a named reference in the document (outside replacement texts), against the document
  // type that `document` holds; errors name `referencePosition`.
  static void CheckDocumentEntity(TElXMLDOMDocument& document, EntityChecks& checks, const UString& name,
                                  bool inAttribute, int64_t referencePosition);

 private:
  static void ParseEntityContent(TElXMLDOMDocument& document, const UString& text, TElXMLDOMNode& parent,
                                 const std::vector<std::pair<const UString*, const UString*>>& bindings,
                                 EntityChecks& checks);
  void ParseFragment(TElXMLDOMNode& parent, const std::vector<std::pair<const UString*, const UString*>>& bindings);
  // A named reference met in content or in an attribute value: its entity's replacement text is checked once.
  void CheckEntity(const UString& name, bool inAttribute, int64_t referencePosition);
  void CheckDuplicateAttributes(const TElXMLDOMElement& element);
  [[noreturn]] void Fail(const UString& message);
  [[noreturn]] void FailAt(int64_t position, const UString& message);
  void DetectEncoding();
  void ParseDeclaration();
  void ParseDocumentContent();
  void ParseElementTree(TElXMLDOMNode& parent);
  // Reads a start tag ('<' consumed by nobody yet); returns the element and whether it was an empty-element tag.
  TElXMLDOMElement* ParseStartTag(TElXMLDOMNode& parent, bool& empty);
  void ParseAttribute(TElXMLDOMElement& element);
  void ParseReference(TElXMLDOMNode& parent, const char16_t* context);
  void ParseText(TElXMLDOMNode& parent);
  // The text up to a closing "--" + ">" or "]]" + ">" (mark twice, then '>'), which is consumed too.
  UString ReadUntilClose(char16_t mark, const char16_t* endOfStreamMessage);
  void ParseComment(TElXMLDOMNode& parent, const char16_t* context);
  void ParseCDATA(TElXMLDOMNode& parent);
  void ParsePI(TElXMLDOMNode& parent, bool topLevel);
  void ParseDoctype();
  void ParseInternalSubset(TElXMLDOMDocumentType& doctype);
  // Reads a name (returns false, consuming nothing, when the current character cannot start one).
  bool ReadName(UString& name);
  void SkipWhitespace();
  // A node of the document from its node pool (the parser's nodes are most of a large document's memory).
  template <class T, class... A>
  T* NewNode(A&&... args);

  TElXMLDOMDocument& doc_;
  TElXMLInput in_;
  UString defaultEncoding_;
  TElXMLNamespaceScope scope_;
  const UString* xmlnsPrefix_;
  const UString* xmlnsNamespace_;
  const UString* empty_;
  UString scratch_;  // the name being read (kept, so reading names allocates nothing)
  TElXMLEntityBudget ownBudget_;
  EntityChecks ownChecks_;
  EntityChecks* checks_ = &ownChecks_;
  bool fragment_ = false;  // reading a replacement text
};

// Character classes of the parser (a table built once per process).
bool XMLIsNameStart(char16_t c);
bool XMLIsNameChar(char16_t c);
// ASCII letters compared without case (charset names of the XML declaration).
bool XMLEqualsIgnoringAsciiCase(const UString& a, const UString& b);
inline bool XMLIsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace zs
