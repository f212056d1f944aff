// The node classes of the XML document model. A document owns its nodes: a node in the tree belongs to its parent,
// a node outside the tree to the std::unique_ptr that the creating call returned; removing a node hands it back as a
// std::unique_ptr, and dropping that releases it. Tree operations take a node by rvalue std::unique_ptr and move from
// it only when they succeed, so a refused insertion leaves the node with its caller. A node must not outlive its
// document (names are held in the document's name pool).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "xml/SBXMLDefs.h"

namespace zs {

class TElXMLDOMDocument;
class TElXMLDOMElement;
class TElXMLDOMAttr;

class TElXMLDOMNode {
 public:
  TElXMLDOMNode(const TElXMLDOMNode&) = delete;
  TElXMLDOMNode& operator=(const TElXMLDOMNode&) = delete;
  // Releases the subtree without recursion, so a tree of any depth can be released.
  virtual ~TElXMLDOMNode();

  // A node made by a new-expression comes from the heap; the parser takes its nodes from the document's node pool.
  // Either kind is released by delete (a std::unique_ptr, RemoveChild's result dropped) the same way: the
  // destroying delete gives the memory back to where it came from.
  static void* operator new(size_t size) { return ::operator new(size); }
  static void* operator new(size_t size, TElXMLDOMDocument& pool);
  static void operator delete(void* memory) noexcept { ::operator delete(memory); }  // a constructor raised
  static void operator delete(void* memory, TElXMLDOMDocument& pool) noexcept;       // likewise, pooled
  static void operator delete(TElXMLDOMNode* node, std::destroying_delete_t) noexcept;

  virtual TElXMLNodeType GetNodeType() const = 0;
  virtual const UString& GetLocalName() const;
  virtual UString GetNodeName() const;
  virtual const UString& GetPrefix() const;
  virtual const UString& GetNamespaceURI() const;
  virtual bool GetLoaded() const { return true; }
  virtual UString GetNodeValue() const;
  virtual void SetNodeValue(const UString& value);
  virtual bool HasAttributes() const { return false; }
  virtual bool isSupported(const UString& feature, const UString& version) const;

  TElXMLDOMDocument* GetOwnerDocument() const { return ownerDocument_; }
  TElXMLDOMNode* GetParentNode() const { return parent_; }
  // An attribute read as one run of text keeps the run without its text node until a caller asks for its
  // children: then the node is made (once) and stays, so the children are the same nodes on every call.
  TElXMLDOMNode* GetFirstChild() const {
    if (inlineChild_) MaterializeChild();
    return firstChild_;
  }
  TElXMLDOMNode* GetLastChild() const {
    if (inlineChild_) MaterializeChild();
    return lastChild_;
  }
  TElXMLDOMNode* GetPreviousSibling() const { return previousSibling_; }
  TElXMLDOMNode* GetNextSibling() const { return nextSibling_; }
  bool HasChildNodes() const { return firstChild_ != nullptr || inlineChild_; }
  std::vector<TElXMLDOMNode*> GetChildNodes() const;
  // Index among the siblings (counted on request: the tree keeps no indexes that inserting would have to renumber).
  size_t GetRelativeIndex() const;
  // Where the node was read from: byte offset and length in the input (-1 and 0 for nodes made by the program).
  int64_t GetPosInStream() const { return posInStream_; }
  int64_t GetLenInStream() const { return lenInStream_; }
  void SetStreamRange(int64_t pos, int64_t len) {
    posInStream_ = pos;
    // Kept in 32 bits (a node of 4 GiB or more reports 4 GiB - 1): the room is the pool's mark.
    lenInStream_ = len < 0 ? 0 : len > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(len);
  }

  // Tree operations. The node must belong to this node's document ("Node.AppendChild" as EXMLDOMWrongDocument),
  // must not have a parent ("Node.AppendChild -> cannot reuse node"), must not be this node or one of its ancestors
  // ("Node.AppendChild -> cycled appending"); a document or document fragment cannot be inserted
  // (EXMLDOMNotSupported). Returns the inserted node. Elements resolve their prefixes against the declarations now
  // in scope (see TElXMLDOMElement::ResolvePrefixes).
  template <class T>
  T* AppendChild(std::unique_ptr<T>&& child) {
    static_assert(std::is_base_of_v<TElXMLDOMNode, T>);
    InsertChecked(child.get(), nullptr, false);
    return child.release();
  }
  template <class T>
  T* InsertBefore(std::unique_ptr<T>&& child, TElXMLDOMNode* refChild) {
    static_assert(std::is_base_of_v<TElXMLDOMNode, T>);
    InsertChecked(child.get(), refChild, true);
    return child.release();
  }
  // Inserts `newChild` before `oldChild`, then removes `oldChild` and returns it (dropping it releases it).
  template <class T>
  std::unique_ptr<TElXMLDOMNode> ReplaceChild(std::unique_ptr<T>&& newChild, TElXMLDOMNode* oldChild) {
    CheckIsChild(oldChild, "Node.ReplaceChild");
    InsertBefore(std::move(newChild), oldChild);
    return RemoveChild(oldChild);
  }
  // Unlinks a child and hands it back; dropping the result releases it.
  std::unique_ptr<TElXMLDOMNode> RemoveChild(TElXMLDOMNode* child);
  // Removes and releases every child.
  void RemoveAllChildren();

  // A copy of this node (with its subtree when `deep`), owned by `owner` (this node's document when null). Copies
  // without recursion.
  std::unique_ptr<TElXMLDOMNode> CloneNode(bool deep, TElXMLDOMDocument* owner = nullptr) const;

  // The node written in a canonical form (or plainly for xcmNone and xcmMinCanon), as text. Elements have the
  // variant with the exclusive prefix list and the reference node.
  UString GetOuterXMLCanonical(TElXMLCanonicalizationMethod method) const;
  UString GetOuterXMLCanonical(TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList) const;
  // The node written plainly (the xcmNone writer), as text.
  UString GetOuterXML() const;

  // Concatenated character data of the subtree, references replaced (predefined, numeric, internal entities).
  UString GetTextContent() const;

 protected:
  explicit TElXMLDOMNode(TElXMLDOMDocument* owner) : ownerDocument_(owner) {}
  // A shallow copy (an element with its attributes) owned by `owner`.
  virtual std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const = 0;
  // Which kinds of child this node takes; a refused kind raises EXMLDOMHierarchyError.
  virtual bool AcceptsChild(TElXMLNodeType type) const { return false; }
  // Links at the end without checks (the parser's and the copier's road: they build trees they know to be sound).
  // The node becomes owned by this one.
  void LinkChild(TElXMLDOMNode* child);
  bool HasInlineChild() const { return inlineChild_; }
  void SetInlineChild(bool inlineChild) { inlineChild_ = inlineChild; }

 private:
  friend class TElXMLDOMDocument;
  friend class TElXMLParser;
  friend class TElXMLTreeToDOM;  // builds a DOM from the compact tree as the parser builds one
  void InsertChecked(TElXMLDOMNode* child, TElXMLDOMNode* refChild, bool before);
  // Makes the text node of an attribute's inline value (see GetFirstChild).
  void MaterializeChild() const;
  void CheckIsChild(const TElXMLDOMNode* child, const char* operation) const;

  TElXMLDOMDocument* ownerDocument_;
  TElXMLDOMNode* parent_ = nullptr;
  TElXMLDOMNode* firstChild_ = nullptr;
  TElXMLDOMNode* lastChild_ = nullptr;
  TElXMLDOMNode* previousSibling_ = nullptr;
  TElXMLDOMNode* nextSibling_ = nullptr;
  int64_t posInStream_ = -1;
  uint32_t lenInStream_ = 0;
  // The node pool's size class of this node's memory; 0 for a node from the heap. Set only by the parser, which
  // allocates from the pool.
  uint8_t poolClass_ = 0;
  // Set on an attribute whose value is held as text without its child node (TElXMLDOMAttr::inlineValue_).
  bool inlineChild_ = false;
};

// Text, CDATA sections and comments.
class TElXMLDOMCharacterData : public TElXMLDOMNode {
 public:
  const UString& GetData() const { return data_; }
  void SetData(UString data) { data_ = std::move(data); }
  UString& MutableData() { return data_; }
  UString GetNodeValue() const override { return data_; }
  void SetNodeValue(const UString& value) override { data_ = value; }

 protected:
  TElXMLDOMCharacterData(TElXMLDOMDocument* owner, UString data) : TElXMLDOMNode(owner), data_(std::move(data)) {}

 private:
  UString data_;
};

class TElXMLDOMText : public TElXMLDOMCharacterData {
 public:
  TElXMLDOMText(TElXMLDOMDocument* owner, UString data) : TElXMLDOMCharacterData(owner, std::move(data)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Text; }
  UString GetNodeName() const override { return u"#text"; }

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
};

class TElXMLDOMCDATASection : public TElXMLDOMCharacterData {
 public:
  TElXMLDOMCDATASection(TElXMLDOMDocument* owner, UString data) : TElXMLDOMCharacterData(owner, std::move(data)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::CDATASection; }
  UString GetNodeName() const override { return u"#CDATA-section"; }

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
};

class TElXMLDOMComment : public TElXMLDOMCharacterData {
 public:
  TElXMLDOMComment(TElXMLDOMDocument* owner, UString data) : TElXMLDOMCharacterData(owner, std::move(data)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Comment; }
  UString GetNodeName() const override { return u"#comment"; }

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
};

// An entity or character reference, kept as a node. The name is the entity's name ("amp", "lt", a declared name),
// the decimal digits of a decimal character reference, or "$" and the hexadecimal digits of a hexadecimal one.
class TElXMLDOMEntityReference : public TElXMLDOMNode {
 public:
  TElXMLDOMEntityReference(TElXMLDOMDocument* owner, UString name) : TElXMLDOMNode(owner), name_(std::move(name)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::EntityReference; }
  UString GetNodeName() const override { return name_; }
  UString GetNodeValue() const override { return name_; }
  const UString& GetName() const { return name_; }
  bool IsCharacterReference() const { return !name_.empty() && (name_[0] == u'$' || (name_[0] >= u'0' && name_[0] <= u'9')); }
  // The code point of a character reference (0x110000 and above when out of range); -1 for a named reference.
  int64_t CodePoint() const;
  // What the reference stands for: the character of a character reference, the predefined entity's character, or
  // `declared` when the document type declares an internal entity of that name. False for an unknown entity.
  bool Resolve(UString& out) const;

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;

 private:
  UString name_;
};

// A processing instruction: its content is everything between "<?" and "?>", target included.
class TElXMLDOMProcessingInstruction : public TElXMLDOMNode {
 public:
  TElXMLDOMProcessingInstruction(TElXMLDOMDocument* owner, UString content)
      : TElXMLDOMNode(owner), content_(std::move(content)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::ProcessingInstruction; }
  UString GetNodeName() const override { return GetTarget(); }
  UString GetNodeValue() const override { return GetData(); }
  UString GetTarget() const;
  UString GetData() const;
  const UString& GetContent() const { return content_; }
  void SetContent(UString content) { content_ = std::move(content); }

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;

 private:
  UString content_;
};

// An entity declared in the document type. Internal entities have a replacement text (character references
// already replaced, other references kept as written); external ones a system (and public) id and maybe a notation.
class TElXMLDOMEntity : public TElXMLDOMNode {
 public:
  TElXMLDOMEntity(TElXMLDOMDocument* owner, UString name) : TElXMLDOMNode(owner), name_(std::move(name)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Entity; }
  UString GetNodeName() const override { return name_; }
  UString GetNodeValue() const override { return Value; }
  const UString& GetName() const { return name_; }
  bool IsParameter = false;
  bool IsExternal = false;
  UString Value;  // replacement text of an internal entity
  UString PublicId, SystemId, NotationName;

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;

 private:
  UString name_;
};

class TElXMLDOMNotation : public TElXMLDOMNode {
 public:
  TElXMLDOMNotation(TElXMLDOMDocument* owner, UString name) : TElXMLDOMNode(owner), name_(std::move(name)) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Notation; }
  UString GetNodeName() const override { return name_; }
  UString PublicId, SystemId;

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;

 private:
  UString name_;
};

// A default attribute value declared by an ATTLIST of the document type.
struct TElXMLDefaultAttribute {
  UString ElementName;  // qualified name of the element
  UString Name;         // qualified name of the attribute
  UString Value;        // the declared value, references replaced
};

// The document type declaration. The internal subset is kept raw (and written back unchanged) and read for
// entities, notations and default attributes; external subsets are never read.
class TElXMLDOMDocumentType : public TElXMLDOMNode {
 public:
  TElXMLDOMDocumentType(TElXMLDOMDocument* owner, UString name);
  ~TElXMLDOMDocumentType() override;
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::DocumentType; }
  UString GetNodeName() const override { return name_; }
  const UString& GetName() const { return name_; }
  UString PublicId, SystemId;
  bool HasInternalSubset = false;
  UString InternalSubset;

  const std::vector<std::unique_ptr<TElXMLDOMEntity>>& Entities() const { return entities_; }
  const std::vector<std::unique_ptr<TElXMLDOMNotation>>& Notations() const { return notations_; }
  const std::vector<TElXMLDefaultAttribute>& DefaultAttributes() const { return defaults_; }
  // The general entity of that name (the first declaration wins, as in XML), or null.
  const TElXMLDOMEntity* FindEntity(const UString& name) const;
  // The default attributes declared for an element name, in declaration order (the first declaration of an
  // attribute wins).
  std::vector<const TElXMLDefaultAttribute*> DefaultAttributesOf(const UString& elementName) const;

  void AddEntity(std::unique_ptr<TElXMLDOMEntity> entity);
  void AddNotation(std::unique_ptr<TElXMLDOMNotation> notation);
  void AddDefaultAttribute(TElXMLDefaultAttribute attribute);
  // The declared type of an attribute: "tokenized" for every type but CDATA (NMTOKEN(S), ID, IDREF(S), ENTITY,
  // ENTITIES, NOTATION, enumerations), whose values are normalized further. The first declaration binds.
  void AddAttributeType(const UString& elementName, const UString& attributeName, bool tokenized);
  bool IsTokenizedAttribute(const UString& elementName, const UString& attributeName) const;
  bool HasTokenizedAttributes() const { return tokenizedCount_ > 0; }

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;

 private:
  UString name_;
  std::vector<std::unique_ptr<TElXMLDOMEntity>> entities_;
  std::vector<std::unique_ptr<TElXMLDOMNotation>> notations_;
  std::vector<TElXMLDefaultAttribute> defaults_;
  std::vector<std::pair<UString, bool>> attributeTypes_;  // key: element name, NUL, attribute name
  size_t tokenizedCount_ = 0;
  struct Index;
  std::unique_ptr<Index> index_;  // name lookups, built as declarations arrive
};

class TElXMLDOMDocumentFragment : public TElXMLDOMNode {
 public:
  explicit TElXMLDOMDocumentFragment(TElXMLDOMDocument* owner) : TElXMLDOMNode(owner) {}
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::DocumentFragment; }
  UString GetNodeName() const override { return u"#document-fragment"; }

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
  bool AcceptsChild(TElXMLNodeType type) const override;
};

// An attribute: its value is its children (text and entity-reference nodes). A namespace declaration has the prefix
// "xmlns" and the declared prefix as local name; "xmlns" itself has the prefix "xmlns" and an empty local name.
class TElXMLDOMAttr : public TElXMLDOMNode {
 public:
  TElXMLDOMAttr(TElXMLDOMDocument* owner, const UString& prefix, const UString& localName,
                const UString& namespaceURI);
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Attribute; }
  const UString& GetLocalName() const override { return *localName_; }
  const UString& GetPrefix() const override { return *prefix_; }
  const UString& GetNamespaceURI() const override { return *namespaceURI_; }
  // Qualified name; the default namespace declaration is named "xmlns:".
  UString GetNodeName() const override;
  UString GetName() const { return GetNodeName(); }
  // The value with its references replaced.
  UString GetNodeValue() const override { return GetTextContent(); }
  // The value when it is held as one run of text without a child node (so writers need not make the node); null
  // when the value is held as children.
  const UString* InlineValue() const { return HasInlineChild() ? &inlineValue_ : nullptr; }
  UString GetValue() const { return GetTextContent(); }
  // Makes `value` the only child (a text node), marks the attribute as set by the program, quotes it with '"'.
  void SetNodeValue(const UString& value) override;
  void SetValue(const UString& value) { SetNodeValue(value); }
  void SetPrefix(const UString& prefix);
  void SetNamespaceURI(const UString& uri);

  bool IsNamespaceDeclaration() const { return declaration_; }
  // The prefix a declaration declares (empty for the default namespace).
  const UString& DeclaredPrefix() const { return *localName_; }
  TElXMLDOMElement* GetOwnerElement() const { return ownerElement_; }

  char16_t Quote = u'"';   // the input's quote character, '"' for attributes made by the program
  bool Specified = false;  // the value was set by the program

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
  bool AcceptsChild(TElXMLNodeType type) const override;

 private:
  friend class TElXMLDOMNode;
  friend class TElXMLDOMElement;
  friend class TElXMLDOMNamedNodeMap;
  friend class TElXMLParser;
  friend class TElXMLTreeToDOM;
  // Names already in the owner's pool (the parser's road).
  TElXMLDOMAttr(TElXMLDOMDocument* owner, const UString* prefix, const UString* localName, const UString* uri)
      : TElXMLDOMNode(owner), declaration_(*prefix == u"xmlns"), prefix_(prefix), localName_(localName),
        namespaceURI_(uri) {}
  bool declaration_ = false;  // prefix "xmlns" (next to the other flags, so the node stays small)
  uint32_t inlineOffset_ = 0;  // where the inline value was read: bytes after the attribute's position, and length
  const UString* prefix_;
  const UString* localName_;
  const UString* namespaceURI_;
  TElXMLDOMElement* ownerElement_ = nullptr;
  uint32_t inlineLength_ = 0;
  // A value read as one run of text, held here instead of in a text child; its node is made when a caller asks for
  // the attribute's children (the parser's road: most attributes of a large document are never asked).
  UString inlineValue_;
  void SetInlineValue(UString value, int64_t offset, int64_t length);
  void MaterializeValue();
};

// The attributes of an element, in document order. The map owns them.
class TElXMLDOMNamedNodeMap {
 public:
  size_t GetLength() const { return items_.size(); }
  size_t Count() const { return items_.size(); }
  TElXMLDOMAttr* Item(size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
  // By qualified name ("xmlns:" for the default declaration; "xmlns" finds it too).
  TElXMLDOMAttr* GetNamedItem(const UString& qualifiedName) const;
  TElXMLDOMAttr* GetNamedItemNS(const UString& namespaceURI, const UString& localName) const;
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  friend class TElXMLDOMElement;
  std::vector<std::unique_ptr<TElXMLDOMAttr>> items_;
};

class TElXMLDOMElement : public TElXMLDOMNode {
 public:
  TElXMLDOMElement(TElXMLDOMDocument* owner, const UString& prefix, const UString& localName,
                   const UString& namespaceURI);
  ~TElXMLDOMElement() override;
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Element; }
  const UString& GetLocalName() const override { return *localName_; }
  const UString& GetPrefix() const override { return *prefix_; }
  const UString& GetNamespaceURI() const override { return *namespaceURI_; }
  // The qualified name: prefix ":" local name, or the local name alone.
  UString GetNodeName() const override;
  UString GetTagName() const { return GetNodeName(); }
  void SetPrefix(const UString& prefix);
  void SetNamespaceURI(const UString& uri);
  bool HasAttributes() const override { return attributes_.Count() != 0; }

  const TElXMLDOMNamedNodeMap& GetAttributes() const { return attributes_; }
  // The value of the attribute of that qualified name; empty when absent.
  UString GetAttribute(const UString& qualifiedName) const;
  TElXMLDOMAttr* GetAttributeNode(const UString& qualifiedName) const;
  TElXMLDOMAttr* GetAttributeNodeNS(const UString& namespaceURI, const UString& localName) const;
  bool HasAttribute(const UString& qualifiedName) const { return GetAttributeNode(qualifiedName) != nullptr; }
  // An unprefixed name sets the attribute of that name that has no namespace (or adds it at the end); a prefixed
  // name goes through SetAttributeNS with the namespace in scope for the prefix.
  TElXMLDOMAttr* SetAttribute(const UString& qualifiedName, const UString& value);
  // Sets (or adds at the end) the attribute of that namespace and local name; then the element and its subtree
  // resolve their prefixes again.
  TElXMLDOMAttr* SetAttributeNS(const UString& namespaceURI, const UString& qualifiedName, const UString& value);
  // Adds an attribute node at the end (the parser's and the copier's road: no lookup, no prefix resolution).
  TElXMLDOMAttr* AppendAttribute(std::unique_ptr<TElXMLDOMAttr> attribute);
  // Removes and releases the attribute; false when there was none.
  bool RemoveAttribute(const UString& qualifiedName);
  bool RemoveAttributeNode(TElXMLDOMAttr* attribute);

  // The namespace that `prefix` resolves to here (the element's, then its ancestors' declarations; "xml" always has
  // its reserved namespace; "" is the default namespace). Empty when undeclared.
  UString GetCurrentNSURI(const UString& prefix) const;
  // True when `prefix` is declared on this element or an ancestor (with `uri` the value in scope).
  bool LookupNamespace(const UString& prefix, UString& uri) const;
  // Resolves the prefixes of this element and its subtree against the declarations in scope (done by AppendChild
  // and InsertBefore for inserted elements and by SetAttributeNS).
  void ResolvePrefixes();

  // The content written plainly, as text.
  UString GetInnerXML() const;
  // The canonical form of this element with `referenceNode` as the context of namespaces and xml: attributes (the
  // parent when null).
  UString GetOuterXMLCanonical(TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                               const TElXMLDOMNode* referenceNode) const;
  using TElXMLDOMNode::GetOuterXMLCanonical;

  // The text setting of the signature models: replaces the content by `text`, where every "<", "&" and character 0
  // becomes an entity-reference node ("lt", "amp", "0") and the runs between become text nodes.
  void SetText(const UString& text);
  // The same without removing the current content.
  void AppendText(const UString& text);

  bool ExclCanon = false;            // marked for exclusive canonicalization
  bool DisablePrefixUpdate = false;  // keep the prefix when the element is inserted

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
  bool AcceptsChild(TElXMLNodeType type) const override;

 private:
  friend class TElXMLParser;
  TElXMLDOMElement(TElXMLDOMDocument* owner, const UString* prefix, const UString* localName, const UString* uri)
      : TElXMLDOMNode(owner), prefix_(prefix), localName_(localName), namespaceURI_(uri) {}
  void ResolveOwnPrefixes();
  const UString* prefix_;
  const UString* localName_;
  const UString* namespaceURI_;
  TElXMLDOMNamedNodeMap attributes_;
};

// The first element of `root`'s subtree (the element itself first, then its descendants in document order) for
// which `match(element)` holds; iterative, so deep documents cannot exhaust the stack.
template <class Match>
TElXMLDOMElement* FindElementInSubtree(TElXMLDOMElement& root, Match match) {
  TElXMLDOMNode* node = &root;
  while (node != nullptr) {
    if (node->GetNodeType() == TElXMLNodeType::Element && match(static_cast<TElXMLDOMElement&>(*node)))
      return static_cast<TElXMLDOMElement*>(node);
    if (node->GetFirstChild() != nullptr) {
      node = node->GetFirstChild();
      continue;
    }
    while (node != nullptr && node != &root && node->GetNextSibling() == nullptr) node = node->GetParentNode();
    if (node == nullptr || node == &root) break;
    node = node->GetNextSibling();
  }
  return nullptr;
}

}  // namespace zs
