/*
 * Implements node and attribute handles, each a store pointer with an id, so copies of a handle
 * act on the same record. Parsed data stays in the document's text; data the program sets is
 * appended to the extra buffer, and a flag on the record tells readers which of the two to decode.
 * Insertion checks the child, links it and then runs ResolvePrefixes, because the namespaces in
 * scope depend on the ancestors. Adding or removing an attribute builds a new run of records, so
 * attribute handles taken earlier still address the old run.
 */
#include "xml/SBXMLTreeNode.h"

#include <algorithm>
#include <cstring>

#include "xml/SBXMLNodes.h"
#include "xml/SBXMLTreeData.h"

namespace zs {

namespace {

// Returned by reference for nodes that have no name, so it has to outlive the calls that hand it
// out.
const UString kEmpty;

using NodeId = TElXMLTree::NodeId;
using AttrId = TElXMLTree::AttrId;
constexpr NodeId kNone = TElXMLTree::kNoNode;

UString OperationText(const char* op) { return FromAscii(op); }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Covers both spellings of a declaration: "xmlns:p" splits into prefix "xmlns" and local "p",
// while plain "xmlns" splits into an empty prefix and local "xmlns".
bool IsXmlnsName(const UString& prefix, const UString& local) {
  return prefix == u"xmlns" || (prefix.empty() && local == u"xmlns");
}

void SplitQName(const UString& qname, UString& prefix, UString& local) {
  // The first colon divides the name, so "a:b:c" gives prefix "a" and local "b:c". A name without
  // a colon is all local, and "p:" leaves the local part empty, which callers have to check.
  const size_t colon = qname.find(u':');
  prefix = colon == UString::npos ? UString() : qname.substr(0, colon);
  local = colon == UString::npos ? qname : qname.substr(colon + 1);
}

bool AcceptsChild(TElXMLNodeType parent, TElXMLNodeType type) {
  // A document takes neither CDATA sections nor entity references, though an element and a
  // fragment do. Types without a case here, such as text or comments, take no children at all.
  switch (parent) {
    case TElXMLNodeType::Document:
      return type == TElXMLNodeType::Element || type == TElXMLNodeType::Text || type == TElXMLNodeType::Comment ||
             type == TElXMLNodeType::ProcessingInstruction || type == TElXMLNodeType::DocumentType;
    case TElXMLNodeType::Element:
    case TElXMLNodeType::DocumentFragment:
      return type == TElXMLNodeType::Element || type == TElXMLNodeType::Text || type == TElXMLNodeType::Comment ||
             type == TElXMLNodeType::ProcessingInstruction || type == TElXMLNodeType::CDATASection ||
             type == TElXMLNodeType::EntityReference;
    default:
      return false;
  }
}

// The store's name triple of a node with another prefix or namespace.
TElXMLTree::NameId Renamed(TElXMLTree& tree, TElXMLTree::NameId name, const UString* prefix, const UString* ns) {
  // Names are interned, so a node is renamed by giving it the id of another triple and not by
  // editing the triple, which other nodes may share. A null `prefix` or `ns` keeps that part.
  const TElXMLTree::Name& n = tree.NameOf(name);
  return tree.InternName(prefix ? *prefix : *n.prefix, *n.local, ns ? *ns : *n.ns);
}

// Namespace declarations in scope during a walk, by the store's interned strings (equal strings, equal pointers).
class Scope {
 public:
  // The strings compared most are interned up front. Lookups below compare pointers, so each
  // prefix or URI passed in must be an interned string of this same store; an equal string held
  // elsewhere would not match.
  explicit Scope(TElXMLTree& tree)
      : tree_(tree), empty_(tree.InternString(u"")), xml_(tree.InternString(u"xml")),
        xmlNs_(tree.InternString(kXMLNamespace)) {}
  // A frame is the index in decls_ where an element's declarations begin. Pop cuts the list back
  // to that index, so each Push needs one Pop, even for an element that declares nothing.
  void Push() { frames_.push_back(decls_.size()); }
  void Pop() {
    decls_.resize(frames_.back());
    frames_.pop_back();
  }
  void DeclareAttributes(NodeId element) {
    for (AttrId a = tree_.FirstAttr(element); a != TElXMLTree::kNoAttr; a = tree_.NextAttr(a)) {
      const TElXMLAttrRef attr(&tree_, element, a);
      if (attr.IsNamespaceDeclaration())
        decls_.push_back({&attr.DeclaredPrefix(), tree_.InternString(attr.GetValue())});
    }
  }
  // Declarations of the element ancestors of `node` (and of `node` when it is an element), outermost first.
  void PushAncestorsOf(NodeId node) {
    // Walking up meets the innermost element first, so the chain is collected and then declared in
    // reverse. Lookup reads from the end of the list and relies on inner declarations coming last.
    std::vector<NodeId> chain;
    for (NodeId n = node; n != kNone && tree_.Type(n) == TElXMLNodeType::Element; n = tree_.Parent(n))
      chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Push();
      DeclareAttributes(*it);
    }
  }
  const UString* Lookup(const UString* prefix) const {
    // The latest declaration wins. A match may be the interned empty string, from xmlns="", which
    // differs from null: null means the prefix is not declared. "xml" is bound without a
    // declaration.
    for (auto it = decls_.rbegin(); it != decls_.rend(); ++it)
      if (it->prefix == prefix) return it->uri;
    return prefix == xml_ ? xmlNs_ : nullptr;
  }
  const UString* Resolve(const UString* prefix) const {
    const UString* uri = Lookup(prefix);
    return uri ? uri : empty_;
  }
  // The prefix of the nearest declaration (latest element; within it, first in attribute order) that binds `uri`
  // and is still the binding in scope for its prefix.
  const UString* PrefixFor(const UString* uri, bool allowDefault) const {
    // Frames are read from the innermost outwards, each from its start to the start of the next. A
    // hit must still be visible: with a=X outside and a=Y inside, searching for X finds the outer
    // "a", but Lookup gives Y for it, so it is passed over.
    size_t end = decls_.size();
    for (size_t f = frames_.size(); f-- > 0;) {
      for (size_t i = frames_[f]; i < end; ++i) {
        const Decl& d = decls_[i];
        if (d.uri != uri || (!allowDefault && d.prefix->empty())) continue;
        if (Lookup(d.prefix) == uri) return d.prefix;
      }
      end = frames_[f];
    }
    return nullptr;
  }
  const UString* Empty() const { return empty_; }

 private:
  struct Decl {
    const UString* prefix;
    const UString* uri;
  };
  TElXMLTree& tree_;
  const UString* empty_;
  const UString* xml_;
  const UString* xmlNs_;
  std::vector<Decl> decls_;
  std::vector<size_t> frames_;
};

// The UTF-16 of one code point; "?" for one out of range, as the reference nodes give it.
void AppendCodePoint(UString& out, int64_t cp) {
  // Above U+FFFF a surrogate pair is made. For U+1F600 the remainder is 0xF600; its upper bits are
  // 0x3D and its lower ten 0x200, giving D83D DE00.
  if (cp > 0x10FFFF || cp < 0) {
    out.push_back(u'?');
  } else if (cp > 0xFFFF) {
    out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Reads the node API's form of a character reference: "$1F" is 1*16+15 = 31 and "65" is 6*10+5 =
// 65. A wrong digit gives 0x110000, which AppendCodePoint turns into "?". Testing the range after
// each digit also keeps a long row of digits from overflowing `v`.
int64_t CodePointOfName(const UString& name) {
  const bool hex = !name.empty() && name[0] == u'$';
  int64_t v = 0;
  for (size_t i = hex ? 1 : 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return 0x110000;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return 0x110000;
  }
  return v;
}

// An XML name can start with neither "$" nor a digit, so no entity name is mistaken for a
// character reference.
bool IsCharacterReferenceName(const UString& name) {
  return !name.empty() && (name[0] == u'$' || (name[0] >= u'0' && name[0] <= u'9'));
}

// What a reference of that name stands for (see TElXMLNodeRef::Resolve).
bool ResolveName(const TElXMLTree& tree, const UString& name, UString& out) {
  // Cleared first, so a false return leaves an empty string and not the caller's old text.
  out.clear();
  if (IsCharacterReferenceName(name)) {
    AppendCodePoint(out, CodePointOfName(name));
    return true;
  }
  if (name == u"amp") out = u"&";
  else if (name == u"lt") out = u"<";
  else if (name == u"gt") out = u">";
  else if (name == u"quot") out = u"\"";
  else if (name == u"apos") out = u"'";
  else {
    const TElXMLDOMDocumentType* dt = tree.DocType();
    // The document type is asked only after the five predefined names, so a declaration cannot
    // change what those mean. An undeclared or external entity gives false, and the caller decides
    // what to show for it. The declared value is handed out as it stands.
    const TElXMLDOMEntity* e = dt ? dt->FindEntity(name) : nullptr;
    if (e == nullptr || e->IsExternal) return false;
    out = e->Value;
  }
  return true;
}

}  // namespace

// ---- names and data ---------------------------------------------------------------------------------------------

const UString& TElXMLNodeRef::GetLocalName() const {
  // Only elements have their name triple read here. Other node types keep their name, if they have
  // one, in their data; GetNodeName covers those.
  return IsElement() ? *tree_->NameOf(tree_->At(id_).name).local : kEmpty;
}
const UString& TElXMLNodeRef::GetPrefix() const {
  return IsElement() ? *tree_->NameOf(tree_->At(id_).name).prefix : kEmpty;
}
const UString& TElXMLNodeRef::GetNamespaceURI() const {
  return IsElement() ? *tree_->NameOf(tree_->At(id_).name).ns : kEmpty;
}

UString TElXMLNodeRef::GetNodeName() const {
  switch (GetNodeType()) {
    case TElXMLNodeType::Element: {
      const TElXMLTree::Name& n = tree_->NameOf(tree_->At(id_).name);
      return n.prefix->empty() ? *n.local : *n.prefix + u":" + *n.local;
    }
    case TElXMLNodeType::Text: return u"#text";
    case TElXMLNodeType::CDATASection: return u"#CDATA-section";
    case TElXMLNodeType::Comment: return u"#comment";
    case TElXMLNodeType::Document: return u"#document";
    case TElXMLNodeType::DocumentFragment: return u"#document-fragment";
    case TElXMLNodeType::EntityReference: return GetName();
    case TElXMLNodeType::ProcessingInstruction: return GetTarget();
    case TElXMLNodeType::DocumentType: return tree_->DocType() ? tree_->DocType()->GetName() : UString();
    default: return UString();
  }
}

void TElXMLNodeRef::SetPrefix(const UString& prefix) const {
  // Only this node's record changes. Neither this nor SetNamespaceURI adds a declaration or looks
  // at the scope, and a later ResolvePrefixes over the node may choose another prefix.
  TElXMLTree::Node& n = tree_->Mutable(id_);
  n.name = Renamed(*tree_, n.name, tree_->InternString(prefix), nullptr);
}

void TElXMLNodeRef::SetNamespaceURI(const UString& uri) const {
  TElXMLTree::Node& n = tree_->Mutable(id_);
  n.name = Renamed(*tree_, n.name, nullptr, tree_->InternString(uri));
}

std::vector<TElXMLNodeRef> TElXMLNodeRef::GetChildNodes() const {
  std::vector<TElXMLNodeRef> out;
  for (NodeId c = tree_->FirstChild(id_); c != kNone; c = tree_->NextSibling(c)) out.emplace_back(tree_, c);
  return out;
}

// Counts siblings from the first child, so the cost grows with the position; calling it for each
// child in a loop is quadratic. An unlinked node gives 0, the same as a first child.
size_t TElXMLNodeRef::GetRelativeIndex() const {
  const NodeId parent = tree_->Parent(id_);
  if (parent == kNone) return 0;
  size_t i = 0;
  for (NodeId c = tree_->FirstChild(parent); c != kNone && c != id_; c = tree_->NextSibling(c)) ++i;
  return i;
}

int64_t TElXMLNodeRef::GetPosInStream() const {
  const TElXMLTree::Node& n = tree_->At(id_);
  // Once the data is in the extra buffer, `start` is an offset into that buffer and says nothing
  // about the input, so it must not reach SourcePosition.
  if (n.start == TElXMLTree::kNoPos || (n.flags & TElXMLTree::kDataInExtra)) return -1;
  return tree_->SourcePosition(n.start);
}

int64_t TElXMLNodeRef::GetLenInStream() const {
  const TElXMLTree::Node& n = tree_->At(id_);
  if (n.start == TElXMLTree::kNoPos || (n.flags & TElXMLTree::kDataInExtra)) return 0;
  // Both ends are mapped to the input and subtracted, because a length in the store's text need
  // not equal the length in the input.
  return tree_->SourcePosition(n.start + n.length) - tree_->SourcePosition(n.start);
}

UString TElXMLNodeRef::GetContent() const {
  // TreeNodeData may return a view of `scratch`, so the conversion to a string has to happen while
  // it is alive.
  std::string scratch;
  return FromUtf8(TreeNodeData(*tree_, id_, scratch));
}

UString TElXMLNodeRef::GetTarget() const {
  if (GetNodeType() != TElXMLNodeType::ProcessingInstruction) return UString();
  // A processing instruction holds target and data in one string. For "t  a b" the target is "t",
  // and GetData skips the white space after it and returns "a b".
  const UString content = GetContent();
  size_t i = 0;
  while (i < content.size() && !IsSpace(content[i])) ++i;
  return content.substr(0, i);
}

UString TElXMLNodeRef::GetData() const {
  switch (GetNodeType()) {
    case TElXMLNodeType::Text:
    case TElXMLNodeType::CDATASection:
    case TElXMLNodeType::Comment:
      return GetContent();
    case TElXMLNodeType::ProcessingInstruction: {
      const UString content = GetContent();
      size_t i = GetTarget().size();
      while (i < content.size() && IsSpace(content[i])) ++i;
      return content.substr(i);
    }
    default:
      return UString();
  }
}

UString TElXMLNodeRef::GetNodeValue() const {
  switch (GetNodeType()) {
    case TElXMLNodeType::Text:
    case TElXMLNodeType::CDATASection:
    case TElXMLNodeType::Comment:
    case TElXMLNodeType::ProcessingInstruction:
      return GetData();
    case TElXMLNodeType::EntityReference:
      // The value of a reference is its name, not the text it stands for; Resolve and
      // GetTextContent give that text.
      return GetName();
    default:
      return UString();
  }
}

void TElXMLNodeRef::SetData(const UString& data) const {
  const TElXMLNodeType type = GetNodeType();
  if (type != TElXMLNodeType::Text && type != TElXMLNodeType::CDATASection && type != TElXMLNodeType::Comment &&
      type != TElXMLNodeType::ProcessingInstruction)
    return;
  const std::string bytes = ToUtf8(data);
  // The record is pointed at newly appended bytes and the old ones are not overwritten. A clone in
  // the same store may share them, so its data stays as it was.
  const uint32_t offset = tree_->AppendExtra(bytes);
  TElXMLTree::Node& n = tree_->Mutable(id_);
  // The carriage return mark described the old text. Data flagged as in the extra buffer is read
  // without line end normalisation, so a CR the program sets is kept.
  n.flags = static_cast<uint8_t>((n.flags & ~TElXMLTree::kHasCR) | TElXMLTree::kDataInExtra);
  n.start = offset;
  n.length = static_cast<uint32_t>(bytes.size());
}

UString TElXMLNodeRef::GetName() const {
  if (GetNodeType() != TElXMLNodeType::EntityReference) return UString();
  const TElXMLTree::Node& n = tree_->At(id_);
  // Data in the extra buffer already has the node API's form, such as "$1F", while parsed text has
  // the raw form "#x1F" and needs translating.
  if (n.flags & TElXMLTree::kDataInExtra) return FromUtf8(tree_->RawData(id_));
  return TreeReferenceName(tree_->RawData(id_));
}

bool TElXMLNodeRef::IsCharacterReference() const { return IsCharacterReferenceName(GetName()); }

int64_t TElXMLNodeRef::CodePoint() const {
  const UString name = GetName();
  return IsCharacterReferenceName(name) ? CodePointOfName(name) : -1;
}

bool TElXMLNodeRef::Resolve(UString& out) const { return ResolveName(*tree_, GetName(), out); }

UString TElXMLNodeRef::GetTextContent() const {
  const TElXMLNodeType type = GetNodeType();
  // A node without children answers for itself. Comments and processing instructions give an empty
  // string, and so does a reference that cannot be resolved, since Resolve has cleared `r`.
  if (tree_->FirstChild(id_) == kNone) {
    if (type == TElXMLNodeType::Text || type == TElXMLNodeType::CDATASection) return GetData();
    if (type == TElXMLNodeType::EntityReference) {
      UString r;
      Resolve(r);
      return r;
    }
    return UString();
  }
  UString out;
  for (NodeId n = tree_->FirstChild(id_); n != kNone; n = tree_->NextInSubtree(n, id_)) {
    const TElXMLNodeRef node(tree_, n);
    switch (tree_->Type(n)) {
      case TElXMLNodeType::Text:
      case TElXMLNodeType::CDATASection:
        out += node.GetData();
        break;
      case TElXMLNodeType::EntityReference: {
        // Inside a subtree an unresolved reference is kept visible as "&name;", unlike the
        // childless case above. Comments and processing instructions add nothing, but the walk
        // still enters elements to reach their text.
        UString r;
        if (node.Resolve(r)) out += r;
        else out += u"&" + node.GetName() + u";";
        break;
      }
      default:
        break;
    }
  }
  return out;
}

void TElXMLNodeRef::SetFlag(uint8_t flag, bool on) const {
  // `flag` is a mask, and bits outside it are preserved. Flags share the byte with those that say
  // where the data lies, so passing one of these would change how the node is read.
  TElXMLTree::Node& n = tree_->Mutable(id_);
  n.flags = static_cast<uint8_t>(on ? (n.flags | flag) : (n.flags & ~flag));
}

// ---- attributes -------------------------------------------------------------------------------------------------

UString TElXMLAttrRef::GetNodeName() const {
  const UString& prefix = GetPrefix();
  return prefix.empty() ? GetLocalName() : prefix + u":" + GetLocalName();
}

UString TElXMLAttrRef::GetValue() const {
  std::string value;
  TreeAttrTextContent(*tree_, id_, value);
  return FromUtf8(value);
}

void TElXMLAttrRef::SetValue(const UString& value) const {
  const std::string bytes = ToUtf8(value);
  const uint32_t offset = tree_->AppendExtra(bytes);
  TElXMLTree::Attr& a = tree_->MutableAttr(id_);
  a.valueStart = offset;
  a.valueLength = static_cast<uint32_t>(bytes.size());
  // The end-of-run mark must survive, or iteration would run past the element's last attribute.
  // The reference flag is dropped, so an "&" in the new value is plain text and is not expanded on
  // reading.
  a.flags = static_cast<uint8_t>((a.flags & TElXMLTree::kAttrLast) | TElXMLTree::kAttrInExtra |
                                 TElXMLTree::kAttrSpecified);
}

int64_t TElXMLAttrRef::GetPosInStream() const {
  const TElXMLTree::Attr& a = tree_->AttrAt(id_);
  return a.start == TElXMLTree::kNoPos ? -1 : tree_->SourcePosition(a.start);
}

int64_t TElXMLAttrRef::GetLenInStream() const {
  const TElXMLTree::Attr& a = tree_->AttrAt(id_);
  if (a.start == TElXMLTree::kNoPos) return 0;
  return tree_->SourcePosition(a.valueStart + a.valueLength + 1) - tree_->SourcePosition(a.start);
}

std::vector<TElXMLAttrRef> TElXMLNodeRef::GetAttributes() const {
  std::vector<TElXMLAttrRef> out;
  if (!IsElement()) return out;
  for (AttrId a = tree_->FirstAttr(id_); a != TElXMLTree::kNoAttr; a = tree_->NextAttr(a))
    out.emplace_back(tree_, id_, a);
  return out;
}

TElXMLAttrRef TElXMLNodeRef::GetAttributeNode(const UString& qualifiedName) const {
  if (!IsElement()) return nullptr;
  // Matching is by prefix and local name as written; the namespace plays no part. Use
  // GetAttributeNodeNS where a document may bind the same URI to another prefix.
  const size_t colon = qualifiedName.find(u':');
  const UStringView prefix = colon == UString::npos ? UStringView() : UStringView(qualifiedName).substr(0, colon);
  const UStringView local =
      colon == UString::npos ? UStringView(qualifiedName) : UStringView(qualifiedName).substr(colon + 1);
  for (AttrId id = tree_->FirstAttr(id_); id != TElXMLTree::kNoAttr; id = tree_->NextAttr(id)) {
    const TElXMLAttrRef a(tree_, id_, id);
    if (a.GetPrefix() == prefix && a.GetLocalName() == local) return a;
    // "xmlns" names the default declaration, which is held as prefix "xmlns" with an empty local name.
    if (colon == UString::npos && local == u"xmlns" && a.GetPrefix() == u"xmlns" && a.GetLocalName().empty())
      return a;
  }
  return nullptr;
}

TElXMLAttrRef TElXMLNodeRef::GetAttributeNodeNS(const UString& namespaceURI, const UString& localName) const {
  if (!IsElement()) return nullptr;
  for (AttrId id = tree_->FirstAttr(id_); id != TElXMLTree::kNoAttr; id = tree_->NextAttr(id)) {
    const TElXMLAttrRef a(tree_, id_, id);
    if (a.GetNamespaceURI() == namespaceURI && a.GetLocalName() == localName) return a;
  }
  return nullptr;
}

UString TElXMLNodeRef::GetAttribute(const UString& qualifiedName) const {
  const TElXMLAttrRef a = GetAttributeNode(qualifiedName);
  // A missing attribute and one with an empty value both give an empty string; HasAttribute tells
  // them apart.
  return a ? a.GetValue() : UString();
}

bool TElXMLNodeRef::HasAttribute(const UString& qualifiedName) const {
  return static_cast<bool>(GetAttributeNode(qualifiedName));
}

namespace {

// The element's attributes as a new run with one more record at the end (the old run's records stay unused:
// attributes are added by the program to a few elements, never to millions). Returns the new attribute.
TElXMLAttrRef AppendAttribute(TElXMLTree& tree, NodeId element, const UString& prefix, const UString& local,
                              const UString& ns) {
  // An element's attributes lie in consecutive records, so one cannot be added in place. With two
  // attributes, three new records are taken: the old ones are copied to first and first+1, and the
  // new one goes to first+2.
  const uint32_t count = tree.AttrCount(element);
  const AttrId first = tree.NewAttrs(count + 1);
  AttrId from = tree.FirstAttr(element);
  for (uint32_t k = 0; k < count; ++k, from = tree.NextAttr(from)) {
    TElXMLTree::Attr copy = tree.AttrAt(from);
    // Only the last record of a run may carry the end mark. Left on a copied record, it would hide
    // the attribute added after it.
    copy.flags = static_cast<uint8_t>(copy.flags & ~TElXMLTree::kAttrLast);
    tree.MutableAttr(first + k) = copy;
  }
  TElXMLTree::Attr& added = tree.MutableAttr(first + count);
  added.name = tree.InternName(prefix, local, ns);
  added.flags = TElXMLTree::kAttrLast | TElXMLTree::kAttrInExtra;
  added.valueStart = 0;
  added.valueLength = 0;
  // The element switches over once the new run is complete. Handles to the old run stay readable,
  // but writing through them no longer changes the element.
  tree.SetAttrs(element, first);
  return TElXMLAttrRef(&tree, element, first + count);
}

}  // namespace

TElXMLAttrRef TElXMLNodeRef::SetAttribute(const UString& qualifiedName, const UString& value) const {
  const size_t colon = qualifiedName.find(u':');
  // A prefixed name takes the namespace its prefix has in scope here, which is empty when the
  // prefix is undeclared. Names with the prefix "xmlns" are kept out, because they are
  // declarations and are stored differently.
  if (colon != UString::npos && qualifiedName.compare(0, colon, u"xmlns") != 0)
    return SetAttributeNS(GetCurrentNSURI(qualifiedName.substr(0, colon)), qualifiedName, value);
  if (colon != UString::npos || qualifiedName == u"xmlns") {
    // A namespace declaration.
    TElXMLAttrRef a = GetAttributeNode(qualifiedName);
    if (!a) {
      const UString local = colon == UString::npos ? UString() : qualifiedName.substr(colon + 1);
      a = AppendAttribute(*tree_, id_, u"xmlns", local, kXMLNSNamespace);
    }
    // Setting a declaration does not rename anything. Names in the subtree are compared with it
    // the next time ResolvePrefixes walks over them.
    a.SetValue(value);
    return a;
  }
  for (const TElXMLAttrRef& a : GetAttributes())
    if (a.GetPrefix().empty() && a.GetLocalName() == qualifiedName && a.GetNamespaceURI().empty()) {
      a.SetValue(value);
      return a;
    }
  const TElXMLAttrRef a = AppendAttribute(*tree_, id_, u"", qualifiedName, u"");
  a.SetValue(value);
  return a;
}

TElXMLAttrRef TElXMLNodeRef::SetAttributeNS(const UString& namespaceURI, const UString& qualifiedName,
                                            const UString& value) const {
  UString prefix, local;
  SplitQName(qualifiedName, prefix, local);
  // Refuses an empty name and one such as "p:", where nothing follows the colon.
  if (local.empty() && prefix != u"xmlns") throw EXMLDOMError(u"SetAttributeNS w/ empty attribute name");
  if (IsXmlnsName(prefix, local)) return SetAttribute(qualifiedName, value);
  TElXMLAttrRef a = GetAttributeNodeNS(namespaceURI, local);
  if (!a) {
    a = AppendAttribute(*tree_, id_, prefix, local, namespaceURI);
  } else {
    TElXMLTree::Attr& rec = tree_->MutableAttr(a.Id());
    // An attribute is identified by namespace and local name, so a different prefix in the call
    // renames the existing one in its place instead of adding a duplicate.
    rec.name = Renamed(*tree_, rec.name, tree_->InternString(prefix), nullptr);
  }
  a.SetValue(value);
  // May replace the prefix just given. If "q:id" is set for urn:x while only "p" is bound to that
  // URI, the attribute becomes "p:id". Records are renamed in place, so `a` remains valid.
  ResolvePrefixes();
  return a;
}

bool TElXMLNodeRef::RemoveAttribute(const UString& qualifiedName) const {
  const TElXMLAttrRef gone = GetAttributeNode(qualifiedName);
  if (!gone) return false;
  const uint32_t count = tree_->AttrCount(id_);
  // A run has at least one record to carry the end mark, so removing the sole attribute sets "no
  // attributes" instead of an empty run.
  if (count == 1) {
    tree_->SetAttrs(id_, TElXMLTree::kNoAttr);
    return true;
  }
  const AttrId first = tree_->NewAttrs(count - 1);
  AttrId to = first;
  for (AttrId from = tree_->FirstAttr(id_); from != TElXMLTree::kNoAttr; from = tree_->NextAttr(from)) {
    if (from == gone.Id()) continue;
    TElXMLTree::Attr copy = tree_->AttrAt(from);
    // The end mark is set afresh, since the removed attribute may have been the one that had it.
    // With three attributes, two are kept, and the last lands at first + 3 - 2 = first + 1.
    copy.flags = static_cast<uint8_t>((copy.flags & ~TElXMLTree::kAttrLast) |
                                      (to == first + count - 2 ? TElXMLTree::kAttrLast : 0));
    tree_->MutableAttr(to++) = copy;
  }
  tree_->SetAttrs(id_, first);
  return true;
}

bool TElXMLNodeRef::LookupNamespace(const UString& prefix, UString& uri) const {
  // The search goes outwards from this node, so the nearest declaration wins, and it ends at the
  // first node that is not an element. With xmlns="" the result is true and an empty URI. On false
  // `uri` is left untouched.
  for (NodeId n = id_; n != kNone && tree_->Type(n) == TElXMLNodeType::Element; n = tree_->Parent(n))
    for (AttrId id = tree_->FirstAttr(n); id != TElXMLTree::kNoAttr; id = tree_->NextAttr(id)) {
      const TElXMLAttrRef a(tree_, n, id);
      if (a.IsNamespaceDeclaration() && a.DeclaredPrefix() == prefix) {
        uri = a.GetValue();
        return true;
      }
    }
  if (prefix == u"xml") {
    uri = kXMLNamespace;
    return true;
  }
  return false;
}

UString TElXMLNodeRef::GetCurrentNSURI(const UString& prefix) const {
  UString uri;
  // An undeclared prefix and one bound to the empty URI look the same here; call LookupNamespace
  // where the difference matters.
  LookupNamespace(prefix, uri);
  return uri;
}

void TElXMLNodeRef::ResolvePrefixes() const {
  if (!IsElement()) return;
  TElXMLTree& tree = *tree_;
  Scope scope(tree);
  // Declarations above the subtree are loaded first and stay for the whole walk. The walk's own
  // pushes and pops balance above them.
  if (tree.Parent(id_) != kNone) scope.PushAncestorsOf(tree.Parent(id_));
  const UString* empty = scope.Empty();
  // Pre-order walk of the element subtree with the scope following it.
  NodeId n = id_;
  while (n != kNone) {
    bool descended = false;
    if (tree.Type(n) == TElXMLNodeType::Element) {
      scope.Push();
      // An element's own declarations apply to its own name and attributes, so they enter the
      // scope before either is looked at.
      scope.DeclareAttributes(n);
      TElXMLTree::Node& e = tree.Mutable(n);
      const TElXMLTree::Name& name = tree.NameOf(e.name);
      const UString* prefix = name.prefix;
      const UString* ns = name.ns;
      if (!ns->empty()) {
        // An element with a namespace keeps it, and only its prefix may give way. When the prefix
        // is not bound to that URI, the default declaration is preferred and then the nearest
        // prefix that is. If none is, the name stays as it is. kDisablePrefixUpdate exempts the
        // element.
        if (!(e.flags & TElXMLTree::kDisablePrefixUpdate) && scope.Lookup(prefix) != ns) {
          if (scope.Lookup(empty) == ns) e.name = Renamed(tree, e.name, empty, nullptr);
          else if (const UString* p = scope.PrefixFor(ns, false)) e.name = Renamed(tree, e.name, p, nullptr);
        }
      } else {
        // Without a namespace it is the prefix that decides. An element created as "p:item" with
        // no namespace and placed under xmlns:p="urn:x" gets "urn:x" here; with an undeclared
        // prefix it stays without one.
        e.name = Renamed(tree, e.name, nullptr, scope.Resolve(prefix));
      }
      for (AttrId id = tree.FirstAttr(n); id != TElXMLTree::kNoAttr; id = tree.NextAttr(id)) {
        TElXMLTree::Attr& a = tree.MutableAttr(id);
        const TElXMLTree::Name& an = tree.NameOf(a.name);
        if (*an.prefix == u"xmlns") continue;
        // In XML a default declaration does not apply to attributes, so an unprefixed one resolves
        // to no namespace. PrefixFor is called without the default for the same reason.
        const UString* resolved = an.prefix->empty() ? empty : scope.Resolve(an.prefix);
        if (an.ns->empty() || an.ns == resolved) a.name = Renamed(tree, a.name, nullptr, resolved);
        else if (const UString* p = scope.PrefixFor(an.ns, false)) a.name = Renamed(tree, a.name, p, nullptr);
      }
      if (tree.FirstChild(n) != kNone) {
        n = tree.FirstChild(n);
        descended = true;
      } else {
        // An element without children is finished here, so its frame closes at once. One with
        // children keeps its frame open until the climb below returns to it.
        scope.Pop();
      }
    }
    if (descended) continue;
    if (n == id_) break;
    // Next node: the sibling, or climb (closing the elements left) until a sibling exists.
    while (n != id_ && tree.NextSibling(n) == kNone) {
      n = tree.Parent(n);
      if (tree.Type(n) == TElXMLNodeType::Element) scope.Pop();
    }
    if (n == id_) break;
    n = tree.NextSibling(n);
  }
}

void TElXMLNodeRef::AppendText(const UString& text) const {
  NodeId last = tree_->LastChild(id_);
  auto link = [&](TElXMLNodeRef node) {
    // Passing the last child along spares the store from searching for it at each append.
    // CheckInsert is not run, as these nodes are new and childless.
    tree_->AppendChild(id_, node.Id(), last != kNone ? last : kNone);
    last = node.Id();
  };
  size_t start = 0;
  // The loop runs one step past the end so that the final run of text is added too. "a<b" becomes
  // text "a", reference "lt" and text "b"; "a&&b" gets two references in a row with no empty text
  // node between them.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const char16_t c = end ? 0 : text[i];
    if (!end && c != u'<' && c != u'&' && c != 0) continue;
    if (i > start) link(NewDataNode(TElXMLNodeType::Text, text.substr(start, i - start)));
    // A NUL becomes the character reference "0". GetTextContent resolves all three names again, so
    // the text reads back as it was given.
    if (!end) link(NewDataNode(TElXMLNodeType::EntityReference, c == u'<' ? u"lt" : c == u'&' ? u"amp" : u"0"));
    start = i + 1;
  }
}

void TElXMLNodeRef::SetText(const UString& text) const {
  RemoveAllChildren();
  AppendText(text);
}

// ---- tree operations --------------------------------------------------------------------------------------------

void TElXMLNodeRef::CheckInsert(TElXMLNodeRef child, TElXMLNodeRef refChild, const char* op) const {
  if (!child) throw EXMLDOMError(OperationText(op) + u" w/ null node");
  const TElXMLNodeType type = child.GetNodeType();
  if (type == TElXMLNodeType::Document) throw EXMLDOMNotSupported(OperationText(op) + u" w/ Document");
  if (type == TElXMLNodeType::DocumentFragment) throw EXMLDOMNotSupported(OperationText(op) + u" w/ DocumentFragments");
  if (child.tree_ != tree_) throw EXMLDOMWrongDocument(OperationText(op));
  // A node has to be removed from its old place first; inserting does not move it.
  if (tree_->IsLinked(child.id_)) throw EXMLDOMHierarchyError(OperationText(op) + u" -> cannot reuse node");
  // The child is unlinked at this point but may still be the top of the tree this node is in, or
  // this node itself. Linking it would close a loop that the walks over parents and children never
  // leave.
  for (NodeId a = id_; a != kNone; a = tree_->Parent(a))
    if (a == child.id_) throw EXMLDOMHierarchyError(OperationText(op) + u" -> cycled appending");
  if (!AcceptsChild(GetNodeType(), type)) throw EXMLDOMHierarchyError(OperationText(op) + u" -> wrong node type");
  if (refChild && tree_->Parent(refChild.id_) != id_)
    throw EXMLDOMHierarchyError(OperationText(op) + u" -> reference node is not a child");
}

TElXMLNodeRef TElXMLNodeRef::AppendChild(TElXMLNodeRef child) const {
  CheckInsert(child, nullptr, "Node.AppendChild");
  tree_->AppendChild(id_, child.id_);
  // Must follow the linking, because the scope is gathered through the parent links. Other node
  // types have no prefixes to settle.
  if (child.IsElement()) child.ResolvePrefixes();
  return child;
}

TElXMLNodeRef TElXMLNodeRef::InsertBefore(TElXMLNodeRef child, TElXMLNodeRef refChild) const {
  CheckInsert(child, refChild, "Node.InsertBefore");
  tree_->InsertBefore(id_, child.id_, refChild ? refChild.id_ : kNone);
  if (child.IsElement()) child.ResolvePrefixes();
  return child;
}

TElXMLNodeRef TElXMLNodeRef::ReplaceChild(TElXMLNodeRef newChild, TElXMLNodeRef oldChild) const {
  if (!oldChild || oldChild.tree_ != tree_ || tree_->Parent(oldChild.id_) != id_)
    throw EXMLDOMHierarchyError(u"Node.ReplaceChild -> node is not a child");
  // The new child goes in before the old one is taken out, so if CheckInsert refuses it, the old
  // child is still in place. Replacing a node with itself is refused, since it is already linked.
  InsertBefore(newChild, oldChild);
  return RemoveChild(oldChild);
}

TElXMLNodeRef TElXMLNodeRef::RemoveChild(TElXMLNodeRef child) const {
  if (!child || child.tree_ != tree_ || tree_->Parent(child.id_) != id_)
    throw EXMLDOMHierarchyError(u"Node.RemoveChild -> node is not a child");
  // The node is only unlinked: it keeps its data, and the returned handle can be inserted again in
  // the same store.
  tree_->Unlink(child.id_);
  return child;
}

void TElXMLNodeRef::RemoveAllChildren() const { tree_->UnlinkChildren(id_); }

TElXMLNodeRef TElXMLNodeRef::CloneNode(bool deep, TElXMLTree* target) const {
  TElXMLTree& dst = target ? *target : *tree_;
  const bool sameTree = &dst == tree_;
  // One record copied: data and names stay where they are in the same store, and move into the target's extra
  // buffer and name table otherwise.
  auto copyOne = [&](NodeId from) {
    // Copied by value, so whatever NewNode does to the records of the same store, the source
    // values used below stay as they were.
    const TElXMLTree::Node src = tree_->At(from);
    const NodeId to = dst.NewNode(src.type);
    TElXMLTree::Node rec = src;
    // The copy must not inherit the source's sibling, child or attribute links. AppendChild and
    // SetAttrs give it its own.
    rec.next = kNone;
    rec.links = 0;
    // Offsets and name ids mean something only in their own store. Within one store the copy can
    // share the data, because SetData points a record at new bytes and leaves the shared ones
    // alone.
    if (!sameTree) {
      const TElXMLTree::Name& name = tree_->NameOf(src.name);
      rec.name = dst.InternName(*name.prefix, *name.local, *name.ns);
      if (src.start != TElXMLTree::kNoPos) {
        // Program data is the data as the node API reads it: line ends normalised, and a parsed reference's raw
        // name ("#x1F") as the node API's name.
        std::string scratch;
        const std::string bytes = src.type == TElXMLNodeType::EntityReference &&
                                          !(src.flags & TElXMLTree::kDataInExtra)
                                      ? ToUtf8(TreeReferenceName(tree_->RawData(from)))
                                      : std::string(TreeNodeData(*tree_, from, scratch));
        rec.start = dst.AppendExtra(bytes);
        rec.length = static_cast<uint32_t>(bytes.size());
        rec.flags = static_cast<uint8_t>((rec.flags & ~TElXMLTree::kHasCR) | TElXMLTree::kDataInExtra);
      }
    }
    dst.Mutable(to) = rec;
    if (src.type == TElXMLNodeType::Element) {
      const uint32_t count = tree_->AttrCount(from);
      const AttrId first = dst.NewAttrs(count);
      AttrId a = tree_->FirstAttr(from);
      for (uint32_t k = 0; k < count; ++k, a = tree_->NextAttr(a)) {
        TElXMLTree::Attr copy = tree_->AttrAt(a);
        if (!sameTree) {
          const TElXMLTree::Name& name = tree_->NameOf(copy.name);
          copy.name = dst.InternName(*name.prefix, *name.local, *name.ns);
          // The value as the program's: its decoded form, so the target needs neither the source text nor its
          // document type to read it.
          const std::string bytes = ToUtf8(TElXMLAttrRef(tree_, from, a).GetValue());
          copy.valueStart = dst.AppendExtra(bytes);
          copy.valueLength = static_cast<uint32_t>(bytes.size());
          // A position in the source's input has no meaning in the target, so GetPosInStream
          // answers -1 for the copy.
          copy.start = TElXMLTree::kNoPos;
          // Only the two listed flags are carried over. The reference flag must not be, since the
          // value is already decoded: "a&amp;lt;" is stored as "a&lt;" and would be expanded a
          // second time into "a<".
          copy.flags = static_cast<uint8_t>((copy.flags & (TElXMLTree::kAttrSpecified | TElXMLTree::kAttrQuoteApos)) |
                                            TElXMLTree::kAttrInExtra);
        }
        copy.flags = static_cast<uint8_t>((copy.flags & ~TElXMLTree::kAttrLast) |
                                          (k + 1 == count ? TElXMLTree::kAttrLast : 0));
        dst.MutableAttr(first + k) = copy;
      }
      dst.SetAttrs(to, count ? first : TElXMLTree::kNoAttr);
    }
    return to;
  };
  // A document is copied as a store (its text, document type and properties), not as a node.
  if (GetNodeType() == TElXMLNodeType::Document) throw EXMLDOMNotSupported(u"Node.CloneNode w/ Document");
  const NodeId root = copyOne(id_);
  if (!deep) return TElXMLNodeRef(&dst, root);
  // Copy the subtree with an explicit walk: source and copy move together; `last` is each copied parent's last
  // child, so appending walks nothing.
  std::vector<std::pair<NodeId, NodeId>> open;  // (copied parent, its last copied child)
  // The stack's top is the parent that receives the next copy. For a root with children a and c,
  // where a holds b, it grows by a's copy while b is added and shrinks again before c is appended
  // after a.
  open.emplace_back(root, kNone);
  NodeId src = tree_->FirstChild(id_);
  while (src != kNone) {
    const NodeId c = copyOne(src);
    dst.AppendChild(open.back().first, c, open.back().second);
    open.back().second = c;
    if (tree_->FirstChild(src) != kNone) {
      open.emplace_back(c, kNone);
      src = tree_->FirstChild(src);
      continue;
    }
    // Leaving a parent pops its entry, keeping the stack level with `src`. Reaching the cloned
    // node ends the walk, as its own siblings do not belong to the copy.
    while (src != kNone && tree_->NextSibling(src) == kNone) {
      src = tree_->Parent(src);
      open.pop_back();
      if (src == id_) {
        src = kNone;
        break;
      }
    }
    if (src != kNone) src = tree_->NextSibling(src);
  }
  return TElXMLNodeRef(&dst, root);
}

// ---- factory ----------------------------------------------------------------------------------------------------

TElXMLNodeRef TElXMLNodeRef::NewDataNode(TElXMLNodeType type, const UString& data) const {
  const NodeId id = tree_->NewNode(type);
  const std::string bytes = ToUtf8(data);
  const uint32_t offset = tree_->AppendExtra(bytes);
  TElXMLTree::Node& rec = tree_->Mutable(id);
  rec.start = offset;
  rec.length = static_cast<uint32_t>(bytes.size());
  // The in-extra flag is what makes readers take `start` as an offset into the extra buffer;
  // without it they would read the document's text instead.
  rec.flags = TElXMLTree::kDataInExtra;
  return TElXMLNodeRef(tree_, id);
}

TElXMLNodeRef TElXMLNodeRef::CreateElement(const UString& name) const {
  if (name.empty()) throw EXMLDOMError(u"CreateElement w/ empty tag name");
  UString prefix, local;
  SplitQName(name, prefix, local);
  const NodeId id = tree_->NewNode(TElXMLNodeType::Element);
  // The namespace stays empty even for a prefixed name. It is filled in by ResolvePrefixes once
  // the element is inserted where the prefix is declared.
  tree_->Mutable(id).name = tree_->InternName(prefix, local, u"");
  return TElXMLNodeRef(tree_, id);
}

TElXMLNodeRef TElXMLNodeRef::CreateElementNS(const UString& namespaceURI, const UString& qualifiedName) const {
  UString prefix, local;
  SplitQName(qualifiedName, prefix, local);
  if (local.empty()) throw EXMLDOMError(u"CreateElementNS w/ empty tag name");
  const NodeId id = tree_->NewNode(TElXMLNodeType::Element);
  tree_->Mutable(id).name = tree_->InternName(prefix, local, namespaceURI);
  return TElXMLNodeRef(tree_, id);
}

TElXMLNodeRef TElXMLNodeRef::CreateTextNode(const UString& data) const {
  return NewDataNode(TElXMLNodeType::Text, data);
}
TElXMLNodeRef TElXMLNodeRef::CreateComment(const UString& data) const {
  return NewDataNode(TElXMLNodeType::Comment, data);
}
TElXMLNodeRef TElXMLNodeRef::CreateCDATASection(const UString& data) const {
  return NewDataNode(TElXMLNodeType::CDATASection, data);
}

TElXMLNodeRef TElXMLNodeRef::CreateProcessingInstruction(const UString& target, const UString& data) const {
  if (target.empty()) throw EXMLDOMError(u"CreateProcessingInstruction w/ empty target");
  // Stored in the single-string form that GetTarget and GetData split again: target "t" with data
  // "a b" becomes "t a b". Without data no trailing space is added.
  return NewDataNode(TElXMLNodeType::ProcessingInstruction, data.empty() ? target : target + u" " + data);
}

TElXMLNodeRef TElXMLNodeRef::CreateEntityReference(const UString& name) const {
  if (name.empty()) throw EXMLDOMError(u"CreateEntityReference w/ empty name");
  // The name is expected in the node API's form: "amp", "65" or "$1F", without the ampersand and
  // semicolon. GetName gives it back unchanged.
  return NewDataNode(TElXMLNodeType::EntityReference, name);
}

TElXMLNodeRef TElXMLNodeRef::CreateDocumentFragment() const {
  return TElXMLNodeRef(tree_, tree_->NewNode(TElXMLNodeType::DocumentFragment));
}

}  // namespace zs
