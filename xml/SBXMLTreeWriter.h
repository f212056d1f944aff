// The plain writer over the compact store (xcmNone, xcmMinCanon): the tree as it is, with references, quote
// characters, the internal subset, comments and instructions as they were read, byte for byte what the node-object
// writer writes for the same document. Reads the records and the raw UTF-8 slices directly, escapes in one pass
// over the bytes, and writes in large pieces; never recurses and never changes the tree (declarations that an
// element's namespace use needs are written, not added).
#pragma once

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLTree.h"
#include "xml/SBXMLTreeOutput.h"

namespace zs {

struct TElXMLTreeWriteOptions {
  // Write an element's children alone (the inner text of an element).
  bool ContentOnly = false;
  // A charset that lacks characters: such a character in text or an attribute value is written as a character
  // reference; in a name, comment, processing instruction, CDATA section, reference or the document type it raises
  // EElXMLEncodingError naming the character and the charset. Null: every character is written as it is.
  const TElXMLCodec* Charset = nullptr;
};

// Writes `node` (a document or fragment writes its children) as UTF-8 to `out`.
void WriteTree(const TElXMLTree& tree, TElXMLTree::NodeId node, const TElXMLTreeWriteOptions& options,
               TElXMLTreeOutput& out);
void WriteTree(const TElXMLTree& tree, TElXMLTree::NodeId node, const TElXMLTreeWriteOptions& options,
               const TElXMLByteSink& sink);

// The document's XML declaration as the plain writer writes it for an output codec named `codecName`.
std::string TreePlainDeclaration(const TElXMLTree& tree, const UString& codecName);

// The whole document as TElXMLDOMDocument::SaveToStream writes it: `method` (plain or canonical) in `charset` (UTF-8
// when empty), with the charset's byte-order mark when `writeBOM` and the declaration for the plain methods. Raises
// EElXMLEncodingError for an unknown charset or an unwritable character (before the sink gets a byte), EElXMLError
// "Canonical form must be encoded in UTF-8" for Canonical XML 1.1 in a charset other than UTF-8 and UTF-16.
void SaveTree(const TElXMLTree& tree, TElXMLCanonicalizationMethod method, const UString& charset,
              const TElXMLByteSink& sink, bool writeBOM = true);

}  // namespace zs
