// Converts a node-object tree (as the parser loads it, or as a program changed it) into the compact store, so that
// the store's writers can be compared with the node-object writers on the same document, and so that a replacement
// text read by the node-object parser can be written by the store's canonical writer.
#pragma once

#include "xml/SBXMLTree.h"

namespace zs {

class TElXMLDOMDocument;
class TElXMLDOMNode;

// Fills `tree` (a new, empty store) with `document`: every node becomes a record laid out as the loader lays out a
// parsed node (its data between its markup in a text of the tree's own making), nodes made by the program (no
// source position) and values set by the program go to the program's buffer. Attribute values read from the input
// become literals again (text runs and "&name;" references); names are interned; the document type is copied into a
// document of its own that the tree shares; the document properties come along. The text holds data as the node
// objects hold it (line ends already normalised when they were loaded so): the tree does not normalise again.
void DOMToTree(const TElXMLDOMDocument& document, TElXMLTree& tree);

// Fills `tree` (new, empty) with a document fragment holding copies of `parent`'s children; returns the fragment's
// id. The document type is not copied (the caller resolves references through its own).
TElXMLTree::NodeId DOMChildrenToTree(const TElXMLDOMNode& parent, TElXMLTree& tree);

}  // namespace zs
