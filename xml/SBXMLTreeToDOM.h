// The DOM of a compact tree: the node objects the DOM parser would have made from the same input (kinds, names,
// namespaces, attribute values held inline or as children as the parser holds them, references, positions in the
// input, document properties, the document type declaration). The oracle of the tree's loader: both roads read one
// input and must give the same document.
#pragma once

#include "xml/SBXMLDocument.h"
#include "xml/SBXMLTree.h"

namespace zs {

// Replaces the content of `document` by the tree's document (the document type declaration is copied).
void TreeToDOM(const TElXMLTree& tree, TElXMLDOMDocument& document);

}  // namespace zs
