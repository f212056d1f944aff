// The compact tree's loader: reads a document into a TElXMLTree in the language of the DOM parser (TElXMLParser):
// the same documents accepted, the same refused with the same error (class, message, byte position), and the same
// tree (node kinds, names and namespaces, references kept as nodes, text runs, source ranges, document
// properties). The whole input becomes the tree's UTF-8 text (a UTF-8 input as read, another charset converted
// once); the markup is then parsed in place into node and attribute records, so that the loaded tree costs its
// records and the text, no heap object per node.
#pragma once

#include "common/Stream.h"
#include "xml/SBXMLTree.h"

namespace zs {

// Reads `stream` from its position to its end into `tree` (a fresh one). `defaultEncoding` names the charset of an
// input that neither a byte-order mark nor its first bytes identify ("utf-8" when empty); `normalizeNEL` makes
// decoding read CR LF and a lone CR as LF. Raises what TElXMLDOMDocument::LoadFromStream raises for the same input
// (EXMLDOMSyntax, EElXMLEncodingError), and EElXMLError for an input beyond what one tree holds (4 GiB of text).
// After an error the tree holds an unspecified part of the document and is only fit to be released.
void LoadTree(TStream& stream, const UString& defaultEncoding, bool normalizeNEL, TElXMLTree& tree);

}  // namespace zs
