// The canonical writer: a node (a whole document, an element subtree or any other node) written in one of the
// canonical forms, as UTF-8 octets or text, without copying the tree and without recursion.
#pragma once

#include <functional>
#include <vector>

#include "common/Bytes.h"
#include "xml/SBXMLNodes.h"

namespace zs {

// Leaves a node out of the output together with its subtree (the enveloped-signature transform's road).
using TElXMLNodeExcluder = std::function<bool(const TElXMLDOMNode& node)>;

struct TElXMLCanonicalOptions {
  TElXMLCanonicalizationMethod Method = xcmCanon;
  // Exclusive methods: the InclusiveNamespaces prefix list ("#default" for the default namespace).
  UString InclusivePrefixList;
  // Context of namespaces and xml: attributes for an element subtree: its parent when null. Ignored for documents.
  const TElXMLDOMNode* ReferenceNode = nullptr;
  bool ReferenceNodeGiven = false;  // true: ReferenceNode is meant as given, even when null (no context at all)
  TElXMLNodeExcluder Exclude;       // optional
};

// True for the methods that write a canonical form (1, 2, 3, 4, 6, 7).
bool IsCanonicalMethod(TElXMLCanonicalizationMethod method);
bool IsExclusiveMethod(TElXMLCanonicalizationMethod method);
bool MethodWithComments(TElXMLCanonicalizationMethod method);
// The prefixes of an InclusiveNamespaces prefix list, split at XML whitespace, empty entries dropped ("#default"
// stands for the default namespace; duplicates are the caller's to drop).
std::vector<UString> InclusivePrefixTokens(const UString& list);

// Writes `node` canonically; the UTF-8 octets go to `sink` in pieces. For xcmNone and xcmMinCanon the node is
// written plainly (UTF-8). Raises EElXMLError for an entity reference that cannot be replaced and when the entity
// replacement limit is passed.
void CanonicalizeNode(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options, const TElXMLByteSink& sink);
ByteArray CanonicalizeNodeToBytes(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options);
UString CanonicalizeNodeToText(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options);

// A node list written node by node, as the transform chain's last step writes it: elements by the subtree rule with
// their reference node (an element whose reference is a document and that is not alone gets no context), text
// directly under a document skipped, comments and processing instructions directly under a document with the
// document-level line feeds.
void CanonicalizeNodeList(const std::vector<const TElXMLDOMNode*>& nodes,
                          const std::vector<const TElXMLDOMNode*>& referenceNodes,
                          TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                          const TElXMLNodeExcluder& exclude, const TElXMLByteSink& sink);

}  // namespace zs
