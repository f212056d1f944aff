// Reading a document into the compact store and writing a store's nodes: the parser and the writers of the store,
// behind the functions the document class and the signature code call.
#pragma once

#include <functional>
#include <vector>

#include "common/Bytes.h"
#include "common/Stream.h"
#include "xml/SBXMLTree.h"
#include "xml/SBXMLTreeCanonicalizer.h"

namespace zs {

// Reads a document from `stream` into `tree` (a new store). `defaultEncoding` names the charset of an input that
// neither a byte-order mark nor its first bytes identify ("utf-8" when empty); `normalizeNEL` reads CR LF and a lone
// CR as LF. Accepts and refuses what the node classes' parser does, with the same errors (EXMLDOMSyntax with the
// byte offset in the input, EElXMLEncodingError). Nothing outside the stream is read.
void LoadXMLTree(TStream& stream, const UString& defaultEncoding, bool normalizeNEL, TElXMLTree& tree);

// Writes the whole document: xcmNone and xcmMinCanon plainly in `charset` (UTF-8 when empty), with the byte-order
// mark when `writeBOM` and the XML declaration as the document has it; the canonical methods in UTF-8 (or UTF-16 when
// asked; Canonical XML 1.1 in another charset raises "Canonical form must be encoded in UTF-8"). A charset that lacks
// a character: in text and values a character reference, elsewhere EElXMLEncodingError before any byte is written.
void SaveXMLTree(const TElXMLTree& tree, TStream& stream, TElXMLCanonicalizationMethod method,
                 const UString& charset, bool writeBOM);

// The canonical writer's options and its excluder (TElXMLTreeCanonicalOptions, TElXMLTreeExcluder: the excluder is
// asked with the store a node belongs to, which is the document's or that of an entity's replacement text).
// Writes `node` (a document, an element subtree or any other node) canonically as UTF-8 octets to `sink`, in
// pieces; xcmNone and xcmMinCanon write it plainly (UTF-8, no declaration).
void CanonicalizeXMLTreeNode(const TElXMLTree& tree, TElXMLTree::NodeId node, const TElXMLTreeCanonicalOptions& options,
                             const TElXMLByteSink& sink);
// A node list written node by node, as a transform chain's last step writes it (see CanonicalizeNodeList).
void CanonicalizeXMLTreeNodeList(const TElXMLTree& tree, const std::vector<TElXMLTree::NodeId>& nodes,
                                 const std::vector<TElXMLTree::NodeId>& referenceNodes,
                                 TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                                 const TElXMLTreeExcluder& exclude, const TElXMLByteSink& sink);
// The node written plainly as text (an element's content alone when `contentOnly`): GetOuterXML / GetInnerXML.
UString PlainXMLOfTreeNode(const TElXMLTree& tree, TElXMLTree::NodeId node, bool contentOnly);

}  // namespace zs
