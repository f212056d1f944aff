// Tree operations, attributes, prefix resolution, text setting and copying of the node classes.
#include "xml/SBXMLNodes.h"

#include <unordered_map>

#include "xml/SBXMLDocument.h"
#include "xml/SBXMLNamespaceScope.h"

// Nodes are freed by their class's destroying operator delete, which hands pooled memory back to the document and
// heap memory to ::operator delete. GCC does not pair that with the class's operator new and warns at every
// defaulted destructor; ASan checks the real pairing in the sanitizer and fuzz builds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace zs {

namespace {

// Keeps the node tree consistent while nodes are linked, detached, copied, read and freed through
// their parent, sibling and child pointers. Checked insertion validates first, links the node,
// then matches the prefixes of an inserted element's subtree to the declarations now in scope.
// Element and attribute names are interned in the owner document, so a copy for another document
// must be built with that document as owner. An attribute may hold its value as a plain string
// until a real text child is needed, and code that touches children must handle both forms.
// Freeing, copying and prefix resolution walk iteratively, so a deep tree does not exhaust the
// stack.
const UString kEmpty;

UString OperationText(const char* op) { return FromAscii(op); }

// Covers both spellings of a declaration: "xmlns:p" has the prefix xmlns, while a bare "xmlns" has
// no prefix and xmlns as its local name.
bool IsXmlnsName(const UString& prefix, const UString& local) {
  return prefix == u"xmlns" || (prefix.empty() && local == u"xmlns");
}

}  // namespace

// ---- TElXMLDOMNode -------------------------------------------------------------------------------------------

void* TElXMLDOMNode::operator new(size_t size, TElXMLDOMDocument& pool) {
  // The request is rounded up to a size class: 100 bytes give (100 + 7) / 8 = 13, a piece of 104
  // bytes. A node class must stay within kMaxPiece, because ClassOf answers 0 beyond it and
  // Allocate must not be called with 0.
  return pool.Pool().Allocate(TElXMLNodePool::ClassOf(size));
}

void TElXMLDOMNode::operator delete(void*, TElXMLDOMDocument&) noexcept {
  // A node constructor raised (out of memory): the piece, whose size is not known here, stays in the pool's blocks
  // until the document goes.
}

// As a destroying delete, this runs before the destructor and has to call it itself. That leaves
// time to read the fields that say how to free the memory. The destructor call is virtual or exact
// only through the node's class, so nodes are deleted through this base operator.
void TElXMLDOMNode::operator delete(TElXMLDOMNode* node, std::destroying_delete_t) noexcept {
  // Read before the node is gone: where its memory came from.
  const uint8_t cls = node->poolClass_;
  // The owner is used again after the destructor, so the document and its pool must outlive each
  // pooled node.
  TElXMLDOMDocument* const document = node->ownerDocument_;
  node->~TElXMLDOMNode();
  if (cls == 0)
    ::operator delete(static_cast<void*>(node));
  else
    document->Pool().Release(node, cls);
}

// Children are owned through plain pointers, so nothing else would free them. When a parent was
// flattened by RemoveAllChildren its child pointers are already null, and this call finds nothing
// to do.
TElXMLDOMNode::~TElXMLDOMNode() { RemoveAllChildren(); }

void TElXMLDOMNode::RemoveAllChildren() {
  inlineChild_ = false;  // an attribute's inline value is gone with the children (its text goes with the attribute)
  // Flatten the subtree into one sibling chain while deleting, so no destructor recurses.
  TElXMLDOMNode* cur = firstChild_;
  // The links are cleared before the first delete, so this node never points at freed children.
  firstChild_ = lastChild_ = nullptr;
  while (cur != nullptr) {
    if (cur->firstChild_ != nullptr) {
      // The children are spliced in ahead of the rest of the chain. For A(a1, a2) followed by B,
      // a2 is linked to B, A is deleted and the walk goes on with a1, a2, B. Only the forward
      // links are kept up, as nothing here reads the backward ones.
      cur->lastChild_->nextSibling_ = cur->nextSibling_;
      TElXMLDOMNode* next = cur->firstChild_;
      // Without this the destructor of cur would free the children that have just been moved into
      // the chain.
      cur->firstChild_ = cur->lastChild_ = nullptr;
      delete cur;
      cur = next;
    } else {
      TElXMLDOMNode* next = cur->nextSibling_;
      delete cur;
      cur = next;
    }
  }
}

// These defaults serve node kinds without a name or namespace. The ones returning a reference need
// an object that outlives the call, hence the shared constant instead of a temporary.
const UString& TElXMLDOMNode::GetLocalName() const { return kEmpty; }
UString TElXMLDOMNode::GetNodeName() const { return UString(); }
const UString& TElXMLDOMNode::GetPrefix() const { return kEmpty; }
const UString& TElXMLDOMNode::GetNamespaceURI() const { return kEmpty; }
UString TElXMLDOMNode::GetNodeValue() const { return UString(); }
// Node kinds that do not override this ignore the new value silently; no error is raised.
void TElXMLDOMNode::SetNodeValue(const UString&) {}
bool TElXMLDOMNode::isSupported(const UString& feature, const UString& version) const {
  return (feature == u"XML" || feature == u"xml") && (version.empty() || version == u"1.0" || version == u"2.0");
}

// The result is a snapshot of non-owning pointers: later insertions do not show up in it, and a
// child deleted meanwhile leaves a dangling entry.
std::vector<TElXMLDOMNode*> TElXMLDOMNode::GetChildNodes() const {
  std::vector<TElXMLDOMNode*> out;
  for (TElXMLDOMNode* c = GetFirstChild(); c != nullptr; c = c->nextSibling_) out.push_back(c);
  return out;
}

// Counts backwards over the siblings, so the cost grows with the position. A first child and a
// detached node both give 0.
size_t TElXMLDOMNode::GetRelativeIndex() const {
  size_t i = 0;
  for (const TElXMLDOMNode* p = previousSibling_; p != nullptr; p = p->previousSibling_) ++i;
  return i;
}

void TElXMLDOMNode::CheckIsChild(const TElXMLDOMNode* child, const char* operation) const {
  if (child == nullptr || child->parent_ != this)
    throw EXMLDOMHierarchyError(OperationText(operation) + u" -> node is not a child");
}

// The checks come before any sibling link is changed, so a refused insertion leaves the child
// chain as it was. An inline attribute value may already have become a real text node by then,
// which does not alter the value.
void TElXMLDOMNode::InsertChecked(TElXMLDOMNode* child, TElXMLDOMNode* refChild, bool before) {
  const char* op = before ? "Node.InsertBefore" : "Node.AppendChild";
  if (inlineChild_) MaterializeChild();  // a value held inline becomes the first child before another is added
  if (child == nullptr) throw EXMLDOMError(OperationText(op) + u" w/ null node");
  if (child->GetNodeType() == TElXMLNodeType::Document) throw EXMLDOMNotSupported(OperationText(op) + u" w/ Document");
  if (child->GetNodeType() == TElXMLNodeType::DocumentFragment)
    throw EXMLDOMNotSupported(OperationText(op) + u" w/ DocumentFragments");
  if (child->ownerDocument_ != ownerDocument_) throw EXMLDOMWrongDocument(OperationText(op));
  // A node must be detached with RemoveChild before it can be placed elsewhere; it is never moved
  // implicitly. This also rules out a node being its own reference node, since the reference must
  // have this parent.
  if (child->parent_ != nullptr) throw EXMLDOMHierarchyError(OperationText(op) + u" -> cannot reuse node");
  // The child has no parent at this point, so a cycle is possible only if it is this node or the
  // root of the tree this node sits in. Climbing the parents finds both cases.
  for (const TElXMLDOMNode* a = this; a != nullptr; a = a->parent_)
    if (a == child) throw EXMLDOMHierarchyError(OperationText(op) + u" -> cycled appending");
  if (!AcceptsChild(child->GetNodeType())) throw EXMLDOMHierarchyError(OperationText(op) + u" -> wrong node type");
  if (before && refChild != nullptr && refChild->parent_ != this)
    throw EXMLDOMHierarchyError(OperationText(op) + u" -> reference node is not a child");
  // Inserting before null means appending, as in the DOM.
  if (!before || refChild == nullptr) {
    LinkChild(child);
  } else {
    child->parent_ = this;
    child->nextSibling_ = refChild;
    child->previousSibling_ = refChild->previousSibling_;
    if (refChild->previousSibling_ != nullptr)
      refChild->previousSibling_->nextSibling_ = child;
    else
      firstChild_ = child;
    // This comes last because the lines above still need the old previous sibling of refChild.
    // With A, C and a new B before C, B first takes A from C, A is linked to B, and only then does
    // C point back to B.
    refChild->previousSibling_ = child;
  }
  // Done after linking, because the meaning of a prefix depends on declarations found on the new
  // ancestors.
  if (child->GetNodeType() == TElXMLNodeType::Element) static_cast<TElXMLDOMElement*>(child)->ResolvePrefixes();
}

// The unchecked append: the caller vouches that the child is detached, belongs to the same
// document and is of a kind this node accepts. From here on the parent owns it. Prefixes are not
// resolved, which suits copies and text nodes.
void TElXMLDOMNode::LinkChild(TElXMLDOMNode* child) {
  if (inlineChild_) MaterializeChild();
  child->parent_ = this;
  child->previousSibling_ = lastChild_;
  child->nextSibling_ = nullptr;
  if (lastChild_ != nullptr)
    lastChild_->nextSibling_ = child;
  else
    firstChild_ = child;
  lastChild_ = child;
}

// Ownership passes to the caller, and dropping the result deletes the node with its subtree. The
// removed node keeps its owner document, so it can be inserted again there.
std::unique_ptr<TElXMLDOMNode> TElXMLDOMNode::RemoveChild(TElXMLDOMNode* child) {
  CheckIsChild(child, "Node.RemoveChild");
  if (child->previousSibling_ != nullptr)
    child->previousSibling_->nextSibling_ = child->nextSibling_;
  else
    firstChild_ = child->nextSibling_;
  if (child->nextSibling_ != nullptr)
    child->nextSibling_->previousSibling_ = child->previousSibling_;
  else
    lastChild_ = child->previousSibling_;
  // Clearing the links is what lets InsertChecked accept the node again, as it refuses one that
  // still has a parent.
  child->parent_ = child->previousSibling_ = child->nextSibling_ = nullptr;
  return std::unique_ptr<TElXMLDOMNode>(child);
}

// A null owner means the copy stays in the same document. The root of the copy has no parent, and
// a shallow copy of an element still carries its attributes because CloneSelf copies them.
std::unique_ptr<TElXMLDOMNode> TElXMLDOMNode::CloneNode(bool deep, TElXMLDOMDocument* owner) const {
  if (GetNodeType() == TElXMLNodeType::Document) return static_cast<const TElXMLDOMDocument*>(this)->Clone();
  if (owner == nullptr) owner = ownerDocument_;
  std::unique_ptr<TElXMLDOMNode> root = CloneSelf(owner);
  if (!deep) return root;
  if (inlineChild_) {
    // An attribute's value held inline is copied the same way (it is the attribute's only child).
    const auto& a = static_cast<const TElXMLDOMAttr&>(*this);
    static_cast<TElXMLDOMAttr&>(*root).SetInlineValue(a.inlineValue_, a.inlineOffset_, a.inlineLength_);
    return root;
  }
  // Copy the subtree level by level with an explicit walk: source and copy move together.
  const TElXMLDOMNode* src = firstChild_;
  TElXMLDOMNode* dstParent = root.get();
  while (src != nullptr) {
    std::unique_ptr<TElXMLDOMNode> copy = src->CloneSelf(owner);
    TElXMLDOMNode* c = copy.release();
    // Linked at once, so the growing copy is owned by root and is freed with it if a later
    // allocation raises.
    dstParent->LinkChild(c);
    if (src->firstChild_ != nullptr) {
      src = src->firstChild_;
      dstParent = c;
      continue;
    }
    // Climbs from a last child until a next sibling exists. The invariant is that dstParent is the
    // copy of src's parent, so both step up together. For this(A(x), B), after x is copied src
    // goes up to A and dstParent to the root copy, then B is copied there.
    while (src != nullptr && src->nextSibling_ == nullptr) {
      src = src->parent_;
      dstParent = dstParent->parent_;
      // The siblings of the starting node are not part of the copy, so reaching it ends the walk.
      if (src == this) {
        src = nullptr;
        break;
      }
    }
    if (src != nullptr) src = src->nextSibling_;
  }
  return root;
}

UString TElXMLDOMNode::GetTextContent() const {
  if (inlineChild_) return static_cast<const TElXMLDOMAttr*>(this)->inlineValue_;
  UString out;
  const TElXMLDOMNode* n = firstChild_;
  if (n == nullptr) {
    if (auto* cd = dynamic_cast<const TElXMLDOMCharacterData*>(this)) {
      // A comment asked directly gives empty text here, and the walk below skips comments as well,
      // so comment text never enters the content.
      if (GetNodeType() != TElXMLNodeType::Comment) return cd->GetData();
    }
    if (GetNodeType() == TElXMLNodeType::EntityReference) {
      UString r;
      static_cast<const TElXMLDOMEntityReference*>(this)->Resolve(r);
      return r;
    }
    return out;
  }
  // Visits the descendants in document order and joins text, CDATA and references. Elements add
  // nothing themselves; their children are reached by the descent after the switch.
  while (n != nullptr) {
    switch (n->GetNodeType()) {
      case TElXMLNodeType::Text:
      case TElXMLNodeType::CDATASection:
        out += static_cast<const TElXMLDOMCharacterData*>(n)->GetData();
        break;
      case TElXMLNodeType::EntityReference: {
        UString r;
        if (static_cast<const TElXMLDOMEntityReference*>(n)->Resolve(r))
          out += r;
        else
          out += u"&" + static_cast<const TElXMLDOMEntityReference*>(n)->GetName() + u";";
        break;
      }
      default:
        break;
    }
    if (n->firstChild_ != nullptr) {
      n = n->firstChild_;
      continue;
    }
    while (n != nullptr && n->nextSibling_ == nullptr) {
      n = n->parent_;
      if (n == this) n = nullptr;
    }
    if (n != nullptr) n = n->nextSibling_;
  }
  return out;
}

// ---- character data, references, instructions -----------------------------------------------------------------

std::unique_ptr<TElXMLDOMNode> TElXMLDOMText::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMText>(owner, GetData());
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}
std::unique_ptr<TElXMLDOMNode> TElXMLDOMCDATASection::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMCDATASection>(owner, GetData());
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}
std::unique_ptr<TElXMLDOMNode> TElXMLDOMComment::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMComment>(owner, GetData());
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}
std::unique_ptr<TElXMLDOMNode> TElXMLDOMEntityReference::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMEntityReference>(owner, name_);
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}

// Answers -1 for a named reference and 0x110000, one past the last code point, for a bad digit or
// a value out of range. A leading "$" marks hexadecimal: "$41" gives 4 * 16 + 1 = 65, the same as
// "65".
int64_t TElXMLDOMEntityReference::CodePoint() const {
  if (!IsCharacterReference()) return -1;
  const bool hex = name_[0] == u'$';
  int64_t v = 0;
  for (size_t i = hex ? 1 : 0; i < name_.size(); ++i) {
    const char16_t c = name_[i];
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return 0x110000;
    v = v * (hex ? 16 : 10) + d;
    // Checked after each digit, so a very long number stops early and cannot overflow the 64-bit
    // value.
    if (v > 0x10FFFF) return 0x110000;
  }
  return v;
}

// Returns false only for a named entity that is undeclared or external, and then leaves out empty.
// The value of a declared entity is returned as stored, without expanding references inside it.
bool TElXMLDOMEntityReference::Resolve(UString& out) const {
  out.clear();
  if (IsCharacterReference()) {
    const int64_t cp = CodePoint();
    // Catches the out-of-range marker from CodePoint; such a reference counts as resolved and
    // yields a question mark.
    if (cp > 0x10FFFF) {
      out = u"?";
    } else if (cp > 0xFFFF) {
      // Values above 0xFFFF need a surrogate pair in UTF-16. For 0x1F600 the rest is 0xF600: its
      // top bits 0x3D give 0xD83D, and its low ten bits 0x200 give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    return true;
  }
  // The five predefined names are tested first, so they work without a document type and a
  // declaration cannot change them here.
  if (name_ == u"amp") out = u"&";
  else if (name_ == u"lt") out = u"<";
  else if (name_ == u"gt") out = u">";
  else if (name_ == u"quot") out = u"\"";
  else if (name_ == u"apos") out = u"'";
  else {
    const TElXMLDOMDocumentType* dt = GetOwnerDocument() ? GetOwnerDocument()->GetDocType() : nullptr;
    const TElXMLDOMEntity* e = dt ? dt->FindEntity(name_) : nullptr;
    if (e == nullptr || e->IsExternal) return false;
    out = e->Value;
  }
  return true;
}

// Target and data are kept together in one string and split on demand. The target runs to the
// first white space, or to the end if there is none.
UString TElXMLDOMProcessingInstruction::GetTarget() const {
  size_t i = 0;
  while (i < content_.size() && content_[i] != u' ' && content_[i] != u'\t' && content_[i] != u'\n' &&
         content_[i] != u'\r')
    ++i;
  return content_.substr(0, i);
}

// Skips the target and the white space after it, so "a  b c" gives "b c". Later white space is
// kept, and an instruction with only a target gives an empty string.
UString TElXMLDOMProcessingInstruction::GetData() const {
  size_t i = GetTarget().size();
  while (i < content_.size() && (content_[i] == u' ' || content_[i] == u'\t' || content_[i] == u'\n' ||
                                 content_[i] == u'\r'))
    ++i;
  return content_.substr(i);
}

std::unique_ptr<TElXMLDOMNode> TElXMLDOMProcessingInstruction::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMProcessingInstruction>(owner, content_);
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}

std::unique_ptr<TElXMLDOMNode> TElXMLDOMEntity::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMEntity>(owner, name_);
  n->IsParameter = IsParameter;
  n->IsExternal = IsExternal;
  n->Value = Value;
  n->PublicId = PublicId;
  n->SystemId = SystemId;
  n->NotationName = NotationName;
  return n;
}

std::unique_ptr<TElXMLDOMNode> TElXMLDOMNotation::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMNotation>(owner, name_);
  n->PublicId = PublicId;
  n->SystemId = SystemId;
  return n;
}

// ---- document type ---------------------------------------------------------------------------------------------

struct TElXMLDOMDocumentType::Index {
  // Lookup tables over the lists that the document type owns. The entity pointers stay valid
  // because each entity is held by its own unique_ptr; default attributes are held by value, so
  // their positions are stored instead of addresses that a growing vector would change.
  std::unordered_map<UString, const TElXMLDOMEntity*> entities;
  std::unordered_map<UString, std::vector<size_t>> defaultsByElement;
  std::unordered_map<UString, bool> attributeTypes;
};

namespace {
// The separating NUL cannot occur in an XML name, so the pairs ("ab", "c") and ("a", "bc") get
// different keys.
UString AttributeTypeKey(const UString& elementName, const UString& attributeName) {
  UString key = elementName;
  key.push_back(u'\0');
  key += attributeName;
  return key;
}
}  // namespace

void TElXMLDOMDocumentType::AddAttributeType(const UString& elementName, const UString& attributeName,
                                             bool tokenized) {
  UString key = AttributeTypeKey(elementName, attributeName);
  if (!index_->attributeTypes.emplace(key, tokenized).second) return;  // the first declaration binds
  // The map answers lookups, while this list keeps declaration order and is what CloneSelf
  // replays.
  attributeTypes_.emplace_back(std::move(key), tokenized);
  if (tokenized) ++tokenizedCount_;
}

bool TElXMLDOMDocumentType::IsTokenizedAttribute(const UString& elementName, const UString& attributeName) const {
  // Saves building a key for each attribute when no tokenized type was declared. An attribute with
  // no declaration is reported as not tokenized.
  if (tokenizedCount_ == 0) return false;
  auto it = index_->attributeTypes.find(AttributeTypeKey(elementName, attributeName));
  return it != index_->attributeTypes.end() && it->second;
}

TElXMLDOMDocumentType::TElXMLDOMDocumentType(TElXMLDOMDocument* owner, UString name)
    : TElXMLDOMNode(owner), name_(std::move(name)), index_(std::make_unique<Index>()) {}
// Defined here, where Index is a complete type, as unique_ptr needs that to delete it.
TElXMLDOMDocumentType::~TElXMLDOMDocumentType() = default;

const TElXMLDOMEntity* TElXMLDOMDocumentType::FindEntity(const UString& name) const {
  auto it = index_->entities.find(name);
  return it == index_->entities.end() ? nullptr : it->second;
}

// Results come in declaration order. The pointers lead into the defaults_ vector, so adding
// another default attribute may invalidate them.
std::vector<const TElXMLDefaultAttribute*> TElXMLDOMDocumentType::DefaultAttributesOf(
    const UString& elementName) const {
  std::vector<const TElXMLDefaultAttribute*> out;
  auto it = index_->defaultsByElement.find(elementName);
  if (it != index_->defaultsByElement.end())
    for (size_t i : it->second) out.push_back(&defaults_[i]);
  return out;
}

void TElXMLDOMDocumentType::AddEntity(std::unique_ptr<TElXMLDOMEntity> entity) {
  // emplace does not replace an existing entry, so the first declaration of a name wins, as XML
  // requires. A repeated entity is still kept in the list. Parameter entities are left out of the
  // index, so a general reference never finds one.
  if (!entity->IsParameter) index_->entities.emplace(entity->GetName(), entity.get());
  entities_.push_back(std::move(entity));
}

void TElXMLDOMDocumentType::AddNotation(std::unique_ptr<TElXMLDOMNotation> notation) {
  notations_.push_back(std::move(notation));
}

void TElXMLDOMDocumentType::AddDefaultAttribute(TElXMLDefaultAttribute attribute) {
  auto& list = index_->defaultsByElement[attribute.ElementName];
  for (size_t i : list)
    if (defaults_[i].Name == attribute.Name) return;  // the first declaration of an attribute binds
  list.push_back(defaults_.size());
  defaults_.push_back(std::move(attribute));
}

// Rebuilds through the Add methods instead of copying the index, whose pointers would otherwise
// lead to the entities of the source. Replaying the lists in order keeps the same first
// declarations binding.
std::unique_ptr<TElXMLDOMNode> TElXMLDOMDocumentType::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMDocumentType>(owner, name_);
  n->PublicId = PublicId;
  n->SystemId = SystemId;
  n->HasInternalSubset = HasInternalSubset;
  n->InternalSubset = InternalSubset;
  for (const auto& e : entities_)
    n->AddEntity(std::unique_ptr<TElXMLDOMEntity>(static_cast<TElXMLDOMEntity*>(e->CloneNode(false, owner).release())));
  for (const auto& nt : notations_)
    n->AddNotation(
        std::unique_ptr<TElXMLDOMNotation>(static_cast<TElXMLDOMNotation*>(nt->CloneNode(false, owner).release())));
  for (const auto& d : defaults_) n->AddDefaultAttribute(d);
  for (const auto& [key, tokenized] : attributeTypes_) {
    // Splits the key at its first NUL, undoing AttributeTypeKey.
    const size_t nul = key.find(u'\0');
    n->AddAttributeType(key.substr(0, nul), key.substr(nul + 1), tokenized);
  }
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}

std::unique_ptr<TElXMLDOMNode> TElXMLDOMDocumentFragment::CloneSelf(TElXMLDOMDocument* owner) const {
  return std::make_unique<TElXMLDOMDocumentFragment>(owner);
}

bool TElXMLDOMDocumentFragment::AcceptsChild(TElXMLNodeType type) const {
  return type == TElXMLNodeType::Element || type == TElXMLNodeType::Text || type == TElXMLNodeType::Comment ||
         type == TElXMLNodeType::ProcessingInstruction || type == TElXMLNodeType::CDATASection ||
         type == TElXMLNodeType::EntityReference;
}

// ---- attributes ------------------------------------------------------------------------------------------------

TElXMLDOMAttr::TElXMLDOMAttr(TElXMLDOMDocument* owner, const UString& prefix, const UString& localName,
                             const UString& namespaceURI)
    : TElXMLDOMNode(owner),
      declaration_(prefix == u"xmlns"),
      prefix_(owner->InternName(prefix)),
      localName_(owner->InternName(localName)),
      namespaceURI_(owner->InternName(namespaceURI)) {}

UString TElXMLDOMAttr::GetNodeName() const {
  if (prefix_->empty()) return *localName_;
  return *prefix_ + u":" + *localName_;
}

// Replaces whichever form the value had. Removing the children also drops the inline flag, which
// must happen before LinkChild, or the old value would be turned into a child. An empty value
// leaves the attribute without children.
void TElXMLDOMAttr::SetNodeValue(const UString& value) {
  RemoveAllChildren();
  inlineValue_ = UString();
  if (!value.empty()) LinkChild(new TElXMLDOMText(GetOwnerDocument(), value));
  Specified = true;
  Quote = u'"';
}

void TElXMLDOMAttr::SetPrefix(const UString& prefix) {
  prefix_ = GetOwnerDocument()->InternName(prefix);
  // The declaration flag is derived from the prefix and has to change with it, since namespace
  // lookup relies on it.
  declaration_ = prefix == u"xmlns";
}
void TElXMLDOMAttr::SetNamespaceURI(const UString& uri) { namespaceURI_ = GetOwnerDocument()->InternName(uri); }


// Copies names and flags but not the value. CloneNode adds that when deep, from the inline string
// or the children.
std::unique_ptr<TElXMLDOMNode> TElXMLDOMAttr::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMAttr>(owner, *prefix_, *localName_, *namespaceURI_);
  n->Quote = Quote;
  n->Specified = Specified;
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  return n;
}

void TElXMLDOMNode::MaterializeChild() const {
  // Only attributes hold a value inline; the tree is changed under a reader's const view, as a cache would be.
  const_cast<TElXMLDOMAttr*>(static_cast<const TElXMLDOMAttr*>(this))->MaterializeValue();
}

void TElXMLDOMAttr::SetInlineValue(UString value, int64_t offset, int64_t length) {
  // Offset and length are stored in 32 bits. Negative input becomes 0 and larger input the
  // maximum, so 5000000000 is held as 4294967295 and does not wrap.
  auto clamp = [](int64_t v) { return v < 0 ? 0u : v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v); };
  inlineValue_ = std::move(value);
  inlineOffset_ = clamp(offset);
  inlineLength_ = clamp(length);
  SetInlineChild(true);
}

void TElXMLDOMAttr::MaterializeValue() {
  auto text = std::make_unique<TElXMLDOMText>(GetOwnerDocument(), UString());
  // Swapping hands the string over without copying it and leaves the inline value empty.
  text->MutableData().swap(inlineValue_);
  // The stored offset is relative to the attribute: a position of 100 with an offset of 6 puts the
  // text at 106. A negative position means none is known, and the text then gets no range.
  if (GetPosInStream() >= 0) text->SetStreamRange(GetPosInStream() + inlineOffset_, inlineLength_);
  // Must precede LinkChild, which materializes when the flag is set and would call back into this
  // method without end.
  SetInlineChild(false);
  LinkChild(text.release());
}

bool TElXMLDOMAttr::AcceptsChild(TElXMLNodeType type) const {
  return type == TElXMLNodeType::Text || type == TElXMLNodeType::EntityReference;
}

// Matches the prefix as written, not the namespace it stands for. The name is split at the first
// colon, and views avoid allocating strings for the search.
TElXMLDOMAttr* TElXMLDOMNamedNodeMap::GetNamedItem(const UString& qualifiedName) const {
  const size_t colon = qualifiedName.find(u':');
  const UStringView prefix = colon == UString::npos ? UStringView() : UStringView(qualifiedName).substr(0, colon);
  const UStringView local = colon == UString::npos ? UStringView(qualifiedName)
                                                   : UStringView(qualifiedName).substr(colon + 1);
  for (const auto& a : items_) {
    if (a->GetPrefix() == prefix && a->GetLocalName() == local) return a.get();
    // "xmlns" names the default declaration, which is held as prefix "xmlns" with an empty local name.
    if (colon == UString::npos && local == u"xmlns" && a->GetPrefix() == u"xmlns" && a->GetLocalName().empty())
      return a.get();
  }
  return nullptr;
}

TElXMLDOMAttr* TElXMLDOMNamedNodeMap::GetNamedItemNS(const UString& namespaceURI, const UString& localName) const {
  for (const auto& a : items_)
    if (a->GetNamespaceURI() == namespaceURI && a->GetLocalName() == localName) return a.get();
  return nullptr;
}

// ---- elements --------------------------------------------------------------------------------------------------

TElXMLDOMElement::TElXMLDOMElement(TElXMLDOMDocument* owner, const UString& prefix, const UString& localName,
                                   const UString& namespaceURI)
    : TElXMLDOMNode(owner),
      prefix_(owner->InternName(prefix)),
      localName_(owner->InternName(localName)),
      namespaceURI_(owner->InternName(namespaceURI)) {}

TElXMLDOMElement::~TElXMLDOMElement() = default;

UString TElXMLDOMElement::GetNodeName() const {
  if (prefix_->empty()) return *localName_;
  return *prefix_ + u":" + *localName_;
}

void TElXMLDOMElement::SetPrefix(const UString& prefix) { prefix_ = GetOwnerDocument()->InternName(prefix); }
void TElXMLDOMElement::SetNamespaceURI(const UString& uri) { namespaceURI_ = GetOwnerDocument()->InternName(uri); }

bool TElXMLDOMElement::AcceptsChild(TElXMLNodeType type) const {
  return type == TElXMLNodeType::Element || type == TElXMLNodeType::Text || type == TElXMLNodeType::Comment ||
         type == TElXMLNodeType::ProcessingInstruction || type == TElXMLNodeType::CDATASection ||
         type == TElXMLNodeType::EntityReference;
}

UString TElXMLDOMElement::GetAttribute(const UString& qualifiedName) const {
  const TElXMLDOMAttr* a = attributes_.GetNamedItem(qualifiedName);
  return a ? a->GetValue() : UString();
}

TElXMLDOMAttr* TElXMLDOMElement::GetAttributeNode(const UString& qualifiedName) const {
  return attributes_.GetNamedItem(qualifiedName);
}

TElXMLDOMAttr* TElXMLDOMElement::GetAttributeNodeNS(const UString& namespaceURI, const UString& localName) const {
  return attributes_.GetNamedItemNS(namespaceURI, localName);
}

// Does not look for an attribute of the same name, so callers that must avoid duplicates search
// first. The returned pointer survives growth of the list, because only the owning pointers move.
TElXMLDOMAttr* TElXMLDOMElement::AppendAttribute(std::unique_ptr<TElXMLDOMAttr> attribute) {
  if (attribute->GetOwnerDocument() != GetOwnerDocument()) throw EXMLDOMWrongDocument(u"Element.SetAttributeNode");
  attribute->ownerElement_ = this;
  if (attributes_.items_.empty()) attributes_.items_.reserve(4);  // most elements have a few: one allocation
  attributes_.items_.push_back(std::move(attribute));
  return attributes_.items_.back().get();
}

TElXMLDOMAttr* TElXMLDOMElement::SetAttribute(const UString& qualifiedName, const UString& value) {
  const size_t colon = qualifiedName.find(u':');
  // A prefixed name other than a declaration is looked up in the scope of this element and then
  // handled by namespace. For "p:a" the URI bound to p is passed on with the full name.
  if (colon != UString::npos && qualifiedName.compare(0, colon, u"xmlns") != 0)
    return SetAttributeNS(GetCurrentNSURI(qualifiedName.substr(0, colon)), qualifiedName, value);
  if (colon != UString::npos || qualifiedName == u"xmlns") {
    // A namespace declaration.
    TElXMLDOMAttr* a = attributes_.GetNamedItem(qualifiedName);
    if (a == nullptr) {
      // The default declaration is stored with an empty local name, the form GetNamedItem expects
      // when asked for "xmlns".
      const UString local = colon == UString::npos ? UString() : qualifiedName.substr(colon + 1);
      a = AppendAttribute(std::make_unique<TElXMLDOMAttr>(GetOwnerDocument(), u"xmlns", local, kXMLNSNamespace));
    }
    a->SetValue(value);
    return a;
  }
  for (const auto& a : attributes_)
    if (a->GetPrefix().empty() && a->GetLocalName() == qualifiedName && a->GetNamespaceURI().empty()) {
      a->SetValue(value);
      return a.get();
    }
  TElXMLDOMAttr* a = AppendAttribute(std::make_unique<TElXMLDOMAttr>(GetOwnerDocument(), u"", qualifiedName, u""));
  a->SetValue(value);
  return a;
}

TElXMLDOMAttr* TElXMLDOMElement::SetAttributeNS(const UString& namespaceURI, const UString& qualifiedName,
                                                const UString& value) {
  const size_t colon = qualifiedName.find(u':');
  const UString prefix = colon == UString::npos ? UString() : qualifiedName.substr(0, colon);
  const UString local = colon == UString::npos ? qualifiedName : qualifiedName.substr(colon + 1);
  if (local.empty() && prefix != u"xmlns") throw EXMLDOMError(u"SetAttributeNS w/ empty attribute name");
  // Declarations go back to SetAttribute, which treats them before it would call this method, so
  // the two do not loop.
  if (IsXmlnsName(prefix, local)) return SetAttribute(qualifiedName, value);
  TElXMLDOMAttr* a = attributes_.GetNamedItemNS(namespaceURI, local);
  if (a == nullptr)
    a = AppendAttribute(std::make_unique<TElXMLDOMAttr>(GetOwnerDocument(), prefix, local, namespaceURI));
  else
    a->SetPrefix(prefix);
  a->SetValue(value);
  // A new attribute may use a prefix that is not bound to its namespace here, so prefixes are
  // matched again over the whole subtree. On a large element this makes each call costly.
  ResolvePrefixes();
  return a;
}

bool TElXMLDOMElement::RemoveAttribute(const UString& qualifiedName) {
  return RemoveAttributeNode(attributes_.GetNamedItem(qualifiedName));
}

// Erasing deletes the attribute, so pointers to it are dead afterwards. Null matches no entry and
// gives false, which is how RemoveAttribute reports an unknown name.
bool TElXMLDOMElement::RemoveAttributeNode(TElXMLDOMAttr* attribute) {
  auto& items = attributes_.items_;
  for (auto it = items.begin(); it != items.end(); ++it)
    if (it->get() == attribute) {
      items.erase(it);
      return true;
    }
  return false;
}

// Searches from this element outwards, so the nearest declaration wins, and stops at the first
// ancestor that is not an element. On failure uri is left unchanged; GetCurrentNSURI counts on
// this to return an empty string for an unbound prefix.
bool TElXMLDOMElement::LookupNamespace(const UString& prefix, UString& uri) const {
  for (const TElXMLDOMNode* n = this; n != nullptr; n = n->GetParentNode()) {
    if (n->GetNodeType() != TElXMLNodeType::Element) break;
    for (const auto& a : static_cast<const TElXMLDOMElement*>(n)->attributes_)
      if (a->IsNamespaceDeclaration() && a->DeclaredPrefix() == prefix) {
        uri = a->GetValue();
        return true;
      }
  }
  // The xml prefix is bound by definition and needs no declaration, so it is tried after the
  // ancestors.
  if (prefix == u"xml") {
    uri = kXMLNamespace;
    return true;
  }
  return false;
}

UString TElXMLDOMElement::GetCurrentNSURI(const UString& prefix) const {
  UString uri;
  LookupNamespace(prefix, uri);
  return uri;
}

void TElXMLDOMElement::ResolveOwnPrefixes() {}

// Makes prefixes and namespaces agree throughout the subtree. A node with no namespace takes the
// one its prefix is bound to; a node with one keeps it, and its prefix is changed if that prefix
// now means something else. Names are interned by the document, so equal strings share one address
// and pointers are compared.
void TElXMLDOMElement::ResolvePrefixes() {
  TElXMLDOMDocument& doc = *GetOwnerDocument();
  TElXMLNamespaceScope scope(doc);
  // Loads the declarations already in force outside the subtree; a detached element starts without
  // any.
  if (GetParentNode() != nullptr) scope.PushAncestorsOf(GetParentNode());
  const UString* empty = doc.InternName(u"");
  // Pre-order walk of the element subtree with the scope following it.
  TElXMLDOMNode* n = this;
  while (n != nullptr) {
    bool descended = false;
    if (n->GetNodeType() == TElXMLNodeType::Element) {
      auto* e = static_cast<TElXMLDOMElement*>(n);
      scope.PushElement();
      // The element's own declarations come first, as they apply to its own name and attributes
      // too.
      DeclareAttributes(*e, scope);
      if (!e->namespaceURI_->empty()) {
        if (!e->DisablePrefixUpdate && scope.Lookup(e->prefix_) != e->namespaceURI_) {
          // Prefers to drop the prefix when the default namespace already fits. An element p:x in
          // namespace N, placed where p is unbound and the default is N, becomes x. If no prefix
          // is found for the namespace either, the old one stays.
          if (scope.Lookup(empty) == e->namespaceURI_)
            e->prefix_ = empty;
          else if (const UString* p = scope.PrefixFor(e->namespaceURI_, false))
            e->prefix_ = p;
        }
      } else {
        e->namespaceURI_ = scope.Resolve(e->prefix_);
      }
      for (const auto& a : e->attributes_) {
        if (a->IsNamespaceDeclaration()) continue;
        // The default namespace does not apply to attributes, so an unprefixed one is not looked
        // up in the scope.
        const UString* resolved = a->prefix_->empty() ? empty : scope.Resolve(a->prefix_);
        if (a->namespaceURI_->empty() || a->namespaceURI_ == resolved) {
          a->namespaceURI_ = resolved;
        } else if (const UString* p = scope.PrefixFor(a->namespaceURI_, false)) {
          a->prefix_ = p;
        }
      }
      if (e->GetFirstChild() != nullptr) {
        n = e->GetFirstChild();
        descended = true;
      } else {
        // A childless element is closed at once. One with children stays open until the climb
        // below returns to it, so each push gets exactly one pop.
        scope.PopElement();
      }
    }
    if (descended) continue;
    if (n == this) break;
    // Next node: the sibling, or climb (closing the elements left) until a sibling exists.
    while (n != this && n->GetNextSibling() == nullptr) {
      n = n->GetParentNode();
      if (n->GetNodeType() == TElXMLNodeType::Element) scope.PopElement();
    }
    if (n == this) break;
    n = n->GetNextSibling();
  }
}

// Markup characters and NUL cannot stand in a text node, so each becomes a reference between runs
// of plain text. "a<b" gives the text "a", a reference lt and the text "b"; empty input adds no
// nodes.
void TElXMLDOMElement::AppendText(const UString& text) {
  TElXMLDOMDocument* doc = GetOwnerDocument();
  size_t start = 0;
  // Runs one step past the last character so that the final run is written too. The end flag tells
  // that step from a real NUL in the text, since c is 0 in both cases.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const char16_t c = end ? 0 : text[i];
    if (!end && c != u'<' && c != u'&' && c != 0) continue;
    if (i > start) LinkChild(new TElXMLDOMText(doc, text.substr(start, i - start)));
    if (!end) LinkChild(new TElXMLDOMEntityReference(doc, c == u'<' ? u"lt" : c == u'&' ? u"amp" : u"0"));
    start = i + 1;
  }
}

void TElXMLDOMElement::SetText(const UString& text) {
  RemoveAllChildren();
  AppendText(text);
}

std::unique_ptr<TElXMLDOMNode> TElXMLDOMElement::CloneSelf(TElXMLDOMDocument* owner) const {
  auto n = std::make_unique<TElXMLDOMElement>(owner, *prefix_, *localName_, *namespaceURI_);
  n->ExclCanon = ExclCanon;
  n->DisablePrefixUpdate = DisablePrefixUpdate;
  n->SetStreamRange(GetPosInStream(), GetLenInStream());
  n->attributes_.items_.reserve(attributes_.items_.size());
  for (const auto& a : attributes_.items_) {
    // Attributes are cloned deep even when the element is not, since their values live in the
    // inline string or in children. They must be made for the new owner, or AppendAttribute would
    // refuse them.
    auto copy = std::unique_ptr<TElXMLDOMAttr>(static_cast<TElXMLDOMAttr*>(a->CloneNode(true, owner).release()));
    n->AppendAttribute(std::move(copy));
  }
  return n;
}

}  // namespace zs
