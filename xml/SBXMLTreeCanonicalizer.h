// The canonical writer over the compact store: a document, an element subtree or any other node in one of the
// canonical forms, as UTF-8 octets, byte for byte what the node-object canonical writer writes for the same
// document. One walk over the records (no copy of the tree, no recursion but for entity replacement texts) with two
// namespace scopes: the declarations in force and the declarations already written by output ancestors.
#pragma once

#include <functional>
#include <vector>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLTree.h"
#include "xml/SBXMLTreeOutput.h"

namespace zs {

// Leaves a node out of the output together with its subtree (the enveloped-signature transform's road). The tree
// is the one the node belongs to: the document's, or that of an entity's replacement text being written.
using TElXMLTreeExcluder = std::function<bool(const TElXMLTree& tree, TElXMLTree::NodeId node)>;

struct TElXMLTreeCanonicalOptions {
  TElXMLCanonicalizationMethod Method = xcmCanon;
  // Exclusive methods: the InclusiveNamespaces prefix list ("#default" for the default namespace).
  UString InclusivePrefixList;
  // Context of namespaces and xml: attributes for an element subtree: its parent when not given.
  TElXMLTree::NodeId ReferenceNode = TElXMLTree::kNoNode;
  bool ReferenceNodeGiven = false;  // true: ReferenceNode is meant as given, even when kNoNode (no context)
  TElXMLTreeExcluder Exclude;       // optional
};

// Writes `node` canonically (xcmNone and xcmMinCanon: plainly, in UTF-8). Raises EElXMLError for an entity reference
// that cannot be replaced and when the entity replacement limit is passed.
void CanonicalizeTree(const TElXMLTree& tree, TElXMLTree::NodeId node, const TElXMLTreeCanonicalOptions& options,
                      const TElXMLByteSink& sink);
void CanonicalizeTree(const TElXMLTree& tree, TElXMLTree::NodeId node, const TElXMLTreeCanonicalOptions& options,
                      TElXMLTreeOutput& out);

// A node list written node by node, as the transform chain's last step writes it: elements by the subtree rule with
// their reference node (an element whose reference is a document and that is not alone gets no context), text
// directly under a document skipped, comments and processing instructions directly under a document with the
// document-level line feeds.
void CanonicalizeTreeNodeList(const TElXMLTree& tree, const std::vector<TElXMLTree::NodeId>& nodes,
                              const std::vector<TElXMLTree::NodeId>& referenceNodes,
                              TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                              const TElXMLTreeExcluder& exclude, const TElXMLByteSink& sink);

}  // namespace zs
