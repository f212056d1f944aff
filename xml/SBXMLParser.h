// The XML parser: reads a document into a TElXMLDOMDocument without recursion (an explicit stack of open elements),
// keeping references as nodes and the internal subset raw. It reads nothing but its stream.
#pragma once

#include "xml/SBXMLDocument.h"
#include "xml/SBXMLInput.h"
#include "xml/SBXMLNamespaceScope.h"

namespace zs {

class TElXMLParser {
 public:
  TElXMLParser(TElXMLDOMDocument& document, TStream& stream, const UString& defaultEncoding, bool normalizeNEL);
  void Parse();

 private:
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
};

// Character classes of the parser (a table built once per process).
bool XMLIsNameStart(char16_t c);
bool XMLIsNameChar(char16_t c);
inline bool XMLIsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace zs
