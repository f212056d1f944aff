// An XML document held in the compact store: loading (the store's parser), saving (its writers), the node factory
// and the document properties. The nodes are TElXMLNodeRef values into the store.
#pragma once

#include <memory>

#include "common/Bytes.h"
#include "common/Stream.h"
#include "xml/SBXMLTreeNode.h"

namespace zs {

class TElXMLDocument {
 public:
  TElXMLDocument();
  TElXMLDocument(const TElXMLDocument&) = delete;
  TElXMLDocument& operator=(const TElXMLDocument&) = delete;

  // Reads the document (its current content is released first). `defaultEncoding` names the charset of an input
  // that neither a byte-order mark nor its first bytes identify ("utf-8" when empty); `normalizeNEL` reads CR LF and
  // a lone CR as LF. Raises EXMLDOMSyntax or EElXMLEncodingError. Nothing outside the stream is read.
  void LoadFromStream(TStream& stream, const UString& defaultEncoding = UString(), bool normalizeNEL = true);
  void LoadFromFile(const UString& fileName, const UString& defaultEncoding = UString(), bool normalizeNEL = true);
  void LoadFromBuffer(const ByteArray& data, const UString& defaultEncoding = UString(), bool normalizeNEL = true);

  // Writes the document with `method` in `charset` (UTF-8 when empty): xcmNone as it is (what was loaded comes out
  // as it went in), the canonical methods their form. Raises the stream's error or the writer's.
  void SaveToStream(TStream& stream, TElXMLCanonicalizationMethod method = xcmNone, const UString& charset = UString());
  // Under a working file in the same folder, moved into place only when complete; a failed save leaves no file
  // behind and an existing file untouched.
  void SaveToFile(const UString& fileName, TElXMLCanonicalizationMethod method = xcmNone,
                  const UString& charset = UString());
  ByteArray SaveToBuffer(TElXMLCanonicalizationMethod method = xcmNone, const UString& charset = UString());

  TElXMLTree& Tree() { return *tree_; }
  const TElXMLTree& Tree() const { return *tree_; }
  // The document node, and its first element child (null when there is none).
  TElXMLNodeRef Node() const { return TElXMLNodeRef::DocumentOf(*tree_); }
  // The document where a node is expected (the models write into a document given as its node).
  operator TElXMLNodeRef() const { return Node(); }
  TElXMLNodeRef GetDocumentElement() const { return Node().GetDocumentElement(); }
  TElXMLNodeRef DocumentElement() const { return GetDocumentElement(); }
  const TElXMLDOMDocumentType* GetDocType() const { return tree_->DocType(); }
  // A copy of the whole document with its properties.
  std::unique_ptr<TElXMLDocument> Clone() const;

  // Node factory (unlinked nodes of this document).
  TElXMLNodeRef CreateElement(const UString& name) const { return Node().CreateElement(name); }
  TElXMLNodeRef CreateElementNS(const UString& ns, const UString& qname) const { return Node().CreateElementNS(ns, qname); }
  TElXMLNodeRef CreateTextNode(const UString& data) const { return Node().CreateTextNode(data); }
  TElXMLNodeRef CreateComment(const UString& data) const { return Node().CreateComment(data); }
  TElXMLNodeRef CreateCDATASection(const UString& data) const { return Node().CreateCDATASection(data); }
  TElXMLNodeRef CreateProcessingInstruction(const UString& target, const UString& data) const {
    return Node().CreateProcessingInstruction(target, data);
  }
  TElXMLNodeRef CreateEntityReference(const UString& name) const { return Node().CreateEntityReference(name); }
  TElXMLNodeRef CreateDocumentFragment() const { return Node().CreateDocumentFragment(); }
  TElXMLNodeRef AppendChild(TElXMLNodeRef child) const { return Node().AppendChild(child); }

  // Document properties (the store's): the version is empty after a document without an XML declaration.
  UString& FXMLVersion() { return tree_->XMLVersion; }
  const UString& FOriginalEncoding() const { return tree_->OriginalEncoding; }
  int FStandAlone() const { return tree_->StandAlone; }
  bool FWriteBOM = true;

 private:
  std::unique_ptr<TElXMLTree> tree_;
};

}  // namespace zs
