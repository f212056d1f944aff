/*
 * Joins the store's parser and writers to their callers: each function forwards its arguments to
 * one of them. The writers deliver bytes to a sink, which is a stream when a document is saved and
 * a string when a node's text is wanted.
 */
#include "xml/SBXMLTreeIO.h"

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLTreeParser.h"
#include "xml/SBXMLTreeWriter.h"

namespace zs {

void LoadXMLTree(TStream& stream, const UString& defaultEncoding, bool normalizeNEL, TElXMLTree& tree) {
  LoadTree(stream, defaultEncoding, normalizeNEL, tree);
}

void SaveXMLTree(const TElXMLTree& tree, TStream& stream, TElXMLCanonicalizationMethod method,
                 const UString& charset, bool writeBOM) {
  SaveTree(tree, method, charset, [&](const uint8_t* data, size_t size) { stream.Write(data, size); }, writeBOM);
}

void CanonicalizeXMLTreeNode(const TElXMLTree& tree, TElXMLTree::NodeId node, const TElXMLTreeCanonicalOptions& options,
                             const TElXMLByteSink& sink) {
  CanonicalizeTree(tree, node, options, sink);
}

void CanonicalizeXMLTreeNodeList(const TElXMLTree& tree, const std::vector<TElXMLTree::NodeId>& nodes,
                                 const std::vector<TElXMLTree::NodeId>& referenceNodes,
                                 TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                                 const TElXMLTreeExcluder& exclude, const TElXMLByteSink& sink) {
  CanonicalizeTreeNodeList(tree, nodes, referenceNodes, method, inclusivePrefixList, exclude, sink);
}

UString PlainXMLOfTreeNode(const TElXMLTree& tree, TElXMLTree::NodeId node, bool contentOnly) {
  std::string utf8;
  TElXMLTreeWriteOptions options;
  options.ContentOnly = contentOnly;
  // The sink is called piece by piece, and a piece need not end at a character's last byte. The
  // bytes are therefore gathered first and converted once, after the writer has returned.
  WriteTree(tree, node, options, [&](const uint8_t* data, size_t size) {
    utf8.append(reinterpret_cast<const char*>(data), size);
  });
  return FromUtf8(utf8);
}

}  // namespace zs
