// The node API over the compact document store: TElXMLNodeRef and TElXMLAttrRef are values (a store and an id),
// copied freely and compared by identity; they own nothing. A node made by a Create call lives in the store from the
// start, unlinked until a tree operation links it; a removed node stays in the store, unlinked, and can be linked
// again. A reference must not outlive its store.
//
// The operations keep the meaning of the node classes of SBXMLNodes.h (names, errors, prefix resolution on
// insertion, text setting), so a caller moves from one to the other by type names alone: `->` works on a reference
// as on a pointer, and a reference compares with nullptr.
//
// Cheap (a record or two): the type, names, parent, first child, next sibling, the raw data, attribute lookup by name
// (a walk of the element's few attributes), creating nodes, appending a child that the caller knows to be last.
// Walks: previous sibling, last child, appending (finds the last child), inserting, removing, namespace lookups (the
// ancestors' declarations). Decodes on each call (returns a new string): GetData, GetValue, GetTextContent.
#pragma once

#include <cstddef>
#include <vector>

#include "xml/SBXMLTree.h"

namespace zs {

class TElXMLAttrRef;

class TElXMLNodeRef {
 public:
  using NodeId = TElXMLTree::NodeId;

  TElXMLNodeRef() = default;
  TElXMLNodeRef(std::nullptr_t) {}
  TElXMLNodeRef(TElXMLTree* tree, NodeId id) : tree_(id == TElXMLTree::kNoNode ? nullptr : tree), id_(tree_ ? id : 0) {}
  // The document node of `tree`.
  static TElXMLNodeRef DocumentOf(TElXMLTree& tree) { return TElXMLNodeRef(&tree, TElXMLTree::kDocumentNode); }

  explicit operator bool() const { return tree_ != nullptr; }
  bool operator==(const TElXMLNodeRef& o) const { return tree_ == o.tree_ && id_ == o.id_; }
  bool operator==(std::nullptr_t) const { return tree_ == nullptr; }
  const TElXMLNodeRef* operator->() const { return this; }
  // As `->`: code written against node pointers (`*element` passed on) reads the same over references.
  const TElXMLNodeRef& operator*() const { return *this; }
  TElXMLTree* Tree() const { return tree_; }
  NodeId Id() const { return id_; }

  TElXMLNodeType GetNodeType() const { return tree_->Type(id_); }
  bool IsElement() const { return tree_ != nullptr && GetNodeType() == TElXMLNodeType::Element; }
  // Elements: their names; other nodes: empty.
  const UString& GetLocalName() const;
  const UString& GetPrefix() const;
  const UString& GetNamespaceURI() const;
  // The qualified name of an element; "#text", "#comment", "#CDATA-section", "#document", "#document-fragment";
  // a reference's name; an instruction's target; the document type's name.
  UString GetNodeName() const;
  UString GetTagName() const { return GetNodeName(); }
  void SetPrefix(const UString& prefix) const;
  void SetNamespaceURI(const UString& uri) const;

  TElXMLNodeRef GetOwnerDocument() const { return TElXMLNodeRef(tree_, TElXMLTree::kDocumentNode); }
  TElXMLNodeRef GetParentNode() const { return Ref(tree_->Parent(id_)); }
  TElXMLNodeRef GetFirstChild() const { return Ref(tree_->FirstChild(id_)); }
  TElXMLNodeRef GetNextSibling() const { return Ref(tree_->NextSibling(id_)); }
  TElXMLNodeRef GetLastChild() const { return Ref(tree_->LastChild(id_)); }
  TElXMLNodeRef GetPreviousSibling() const { return Ref(tree_->PreviousSibling(id_)); }
  bool HasChildNodes() const { return tree_->FirstChild(id_) != TElXMLTree::kNoNode; }
  std::vector<TElXMLNodeRef> GetChildNodes() const;
  size_t GetRelativeIndex() const;
  // Byte offset and length in the original input; -1 and 0 for a node made by the program.
  int64_t GetPosInStream() const;
  int64_t GetLenInStream() const;

  // Text, CDATA and comments: the data (line ends normalised as the document was read). Instructions: the data
  // after the target. References: the replacement (as GetTextContent). Other nodes: empty.
  UString GetData() const;
  // Sets the data of text, CDATA, comments (and an instruction's whole content).
  void SetData(const UString& data) const;
  UString GetNodeValue() const;
  // Concatenated character data of the subtree, references replaced (predefined, numeric, internal entities; an
  // unknown one as "&name;").
  UString GetTextContent() const;

  // References: the name ("amp", a declared name, the decimal digits, "$" and the hexadecimal digits).
  UString GetName() const;
  bool IsCharacterReference() const;
  // The code point of a character reference (0x110000 and above when out of range); -1 for a named reference.
  int64_t CodePoint() const;
  // What the reference stands for; false for an unknown entity.
  bool Resolve(UString& out) const;
  // Instructions: the target, and the whole content ("target data" as written).
  UString GetTarget() const;
  UString GetContent() const;

  // --- Elements ---
  bool HasAttributes() const { return IsElement() && tree_->FirstAttr(id_) != TElXMLTree::kNoAttr; }
  std::vector<TElXMLAttrRef> GetAttributes() const;
  size_t AttributeCount() const { return IsElement() ? tree_->AttrCount(id_) : 0; }
  // By qualified name ("xmlns" and "xmlns:" find the default declaration).
  TElXMLAttrRef GetAttributeNode(const UString& qualifiedName) const;
  TElXMLAttrRef GetAttributeNodeNS(const UString& namespaceURI, const UString& localName) const;
  UString GetAttribute(const UString& qualifiedName) const;
  bool HasAttribute(const UString& qualifiedName) const;
  // An unprefixed name sets the attribute of that name without a namespace (or adds it at the end); a prefixed
  // name goes through SetAttributeNS with the namespace in scope for the prefix; "xmlns"/"xmlns:p" set declarations.
  TElXMLAttrRef SetAttribute(const UString& qualifiedName, const UString& value) const;
  // Sets (or adds at the end) the attribute of that namespace and local name, then resolves the prefixes of the
  // element's subtree again.
  TElXMLAttrRef SetAttributeNS(const UString& namespaceURI, const UString& qualifiedName, const UString& value) const;
  bool RemoveAttribute(const UString& qualifiedName) const;
  // The namespace `prefix` resolves to here (own and ancestors' declarations; "xml" always); empty when undeclared.
  UString GetCurrentNSURI(const UString& prefix) const;
  bool LookupNamespace(const UString& prefix, UString& uri) const;
  // Resolves the prefixes of this element's subtree against the declarations in scope (done on insertion).
  void ResolvePrefixes() const;
  // Replaces the content by `text`, where "<", "&" and character 0 become references ("lt", "amp", "0") and the
  // runs between become text nodes; AppendText keeps the current content.
  void SetText(const UString& text) const;
  void AppendText(const UString& text) const;
  bool GetExclCanon() const { return (tree_->At(id_).flags & TElXMLTree::kExclCanon) != 0; }
  void SetExclCanon(bool on) const { SetFlag(TElXMLTree::kExclCanon, on); }
  bool GetDisablePrefixUpdate() const { return (tree_->At(id_).flags & TElXMLTree::kDisablePrefixUpdate) != 0; }
  void SetDisablePrefixUpdate(bool on) const { SetFlag(TElXMLTree::kDisablePrefixUpdate, on); }

  // --- Tree operations ---
  // The child must be of this store ("Node.AppendChild" as EXMLDOMWrongDocument), without a parent ("... ->
  // cannot reuse node"), not this node or an ancestor ("... -> cycled appending"), of a kind this node takes
  // ("... -> wrong node type"); a document or fragment is refused (EXMLDOMNotSupported). Inserted elements resolve
  // their prefixes. Returns the child.
  TElXMLNodeRef AppendChild(TElXMLNodeRef child) const;
  TElXMLNodeRef InsertBefore(TElXMLNodeRef child, TElXMLNodeRef refChild) const;
  // Inserts `newChild` before `oldChild`, unlinks `oldChild` and returns it.
  TElXMLNodeRef ReplaceChild(TElXMLNodeRef newChild, TElXMLNodeRef oldChild) const;
  // Unlinks a child and returns it.
  TElXMLNodeRef RemoveChild(TElXMLNodeRef child) const;
  void RemoveAllChildren() const;
  // A copy (with the subtree when `deep`) in `target` (this node's store when null), unlinked.
  TElXMLNodeRef CloneNode(bool deep, TElXMLTree* target = nullptr) const;

  // --- Node factory (in this node's store; unlinked) ---
  TElXMLNodeRef CreateElement(const UString& name) const;
  // Splits the qualified name at its first ':'; an empty local name raises "CreateElementNS w/ empty tag name".
  TElXMLNodeRef CreateElementNS(const UString& namespaceURI, const UString& qualifiedName) const;
  TElXMLNodeRef CreateTextNode(const UString& data) const;
  TElXMLNodeRef CreateComment(const UString& data) const;
  TElXMLNodeRef CreateCDATASection(const UString& data) const;
  // Empty target: "CreateProcessingInstruction w/ empty target".
  TElXMLNodeRef CreateProcessingInstruction(const UString& target, const UString& data) const;
  // Empty name: "CreateEntityReference w/ empty name".
  TElXMLNodeRef CreateEntityReference(const UString& name) const;
  TElXMLNodeRef CreateDocumentFragment() const;
  // The first element child of the document.
  TElXMLNodeRef GetDocumentElement() const { return Ref(tree_->DocumentElement()); }

 private:
  TElXMLNodeRef Ref(NodeId id) const { return TElXMLNodeRef(tree_, id); }
  void SetFlag(uint8_t flag, bool on) const;
  void CheckInsert(TElXMLNodeRef child, TElXMLNodeRef refChild, const char* operation) const;
  TElXMLNodeRef NewDataNode(TElXMLNodeType type, const UString& data) const;

  TElXMLTree* tree_ = nullptr;
  NodeId id_ = 0;
};

class TElXMLAttrRef {
 public:
  using AttrId = TElXMLTree::AttrId;
  using NodeId = TElXMLTree::NodeId;

  TElXMLAttrRef() = default;
  TElXMLAttrRef(std::nullptr_t) {}
  TElXMLAttrRef(TElXMLTree* tree, NodeId element, AttrId id)
      : tree_(id == TElXMLTree::kNoAttr ? nullptr : tree), element_(element), id_(id) {}

  explicit operator bool() const { return tree_ != nullptr; }
  bool operator==(const TElXMLAttrRef& o) const { return tree_ == o.tree_ && id_ == o.id_; }
  bool operator==(std::nullptr_t) const { return tree_ == nullptr; }
  const TElXMLAttrRef* operator->() const { return this; }
  AttrId Id() const { return id_; }

  const UString& GetLocalName() const { return *tree_->NameOf(tree_->AttrAt(id_).name).local; }
  const UString& GetPrefix() const { return *tree_->NameOf(tree_->AttrAt(id_).name).prefix; }
  const UString& GetNamespaceURI() const { return *tree_->NameOf(tree_->AttrAt(id_).name).ns; }
  // The qualified name; the default namespace declaration is "xmlns:".
  UString GetNodeName() const;
  UString GetName() const { return GetNodeName(); }
  // The value, references replaced, line ends normalised as read (attribute-value normalization is the canonical
  // writer's).
  UString GetValue() const;
  UString GetNodeValue() const { return GetValue(); }
  // Sets the value as the program's (written with '"' and escaped canonically).
  void SetValue(const UString& value) const;
  void SetNodeValue(const UString& value) const { SetValue(value); }
  bool IsNamespaceDeclaration() const { return GetPrefix() == u"xmlns"; }
  // The prefix a declaration declares (empty for the default namespace).
  const UString& DeclaredPrefix() const { return GetLocalName(); }
  TElXMLNodeRef GetOwnerElement() const { return TElXMLNodeRef(tree_, element_); }
  char16_t Quote() const { return (tree_->AttrAt(id_).flags & TElXMLTree::kAttrQuoteApos) ? u'\'' : u'"'; }
  bool Specified() const { return (tree_->AttrAt(id_).flags & TElXMLTree::kAttrSpecified) != 0; }
  int64_t GetPosInStream() const;
  int64_t GetLenInStream() const;

 private:
  friend class TElXMLNodeRef;
  TElXMLTree* tree_ = nullptr;
  NodeId element_ = 0;
  AttrId id_ = TElXMLTree::kNoAttr;
};

// The first element of `root`'s subtree (root itself first, then its descendants in document order) for which
// `match(element)` holds; walks the store's records without recursion.
template <class Match>
TElXMLNodeRef FindElementInSubtree(TElXMLNodeRef root, Match match) {
  TElXMLTree& tree = *root.Tree();
  for (TElXMLTree::NodeId id = root.Id(); id != TElXMLTree::kNoNode; id = tree.NextInSubtree(id, root.Id())) {
    if (tree.Type(id) != TElXMLNodeType::Element) continue;
    const TElXMLNodeRef e(&tree, id);
    if (match(e)) return e;
  }
  return nullptr;
}

}  // namespace zs
