// The node API over the compact store: the refusals and results of the node classes it stands in for (the same
// edit scripts run on both and must leave the same trees), data decoding, copying between stores.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xml/SBXMLDocument.h"
#include "xml/SBXMLTreeNode.h"

namespace zs {
namespace {

template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ToUtf8(e.Message());
  }
  return "(no error)";
}

// A plain outline of a subtree: qualified names, {namespace} where there is one, attributes with their values,
// text in quotes, references as &name;.
std::string Outline(TElXMLNodeRef n) {
  std::string out;
  switch (n.GetNodeType()) {
    case TElXMLNodeType::Element: {
      out += "<" + ToUtf8(n.GetNodeName());
      if (!n.GetNamespaceURI().empty()) out += "{" + ToUtf8(n.GetNamespaceURI()) + "}";
      for (const TElXMLAttrRef& a : n.GetAttributes()) {
        out += " " + ToUtf8(a.GetName());
        if (!a.GetNamespaceURI().empty() && !a.IsNamespaceDeclaration()) out += "{" + ToUtf8(a.GetNamespaceURI()) + "}";
        out += "=" + ToUtf8(a.GetValue());
      }
      out += ">";
      for (TElXMLNodeRef c = n.GetFirstChild(); c; c = c.GetNextSibling()) out += Outline(c);
      out += "</>";
      break;
    }
    case TElXMLNodeType::Text: out += "'" + ToUtf8(n.GetData()) + "'"; break;
    case TElXMLNodeType::EntityReference: out += "&" + ToUtf8(n.GetName()) + ";"; break;
    case TElXMLNodeType::Comment: out += "<!--" + ToUtf8(n.GetData()) + "-->"; break;
    default:
      for (TElXMLNodeRef c = n.GetFirstChild(); c; c = c.GetNextSibling()) out += Outline(c);
  }
  return out;
}

// The same outline of a node of the node classes.
std::string Outline(const TElXMLDOMNode& n) {
  std::string out;
  switch (n.GetNodeType()) {
    case TElXMLNodeType::Element: {
      const auto& e = static_cast<const TElXMLDOMElement&>(n);
      out += "<" + ToUtf8(e.GetNodeName());
      if (!e.GetNamespaceURI().empty()) out += "{" + ToUtf8(e.GetNamespaceURI()) + "}";
      for (const auto& a : e.GetAttributes()) {
        out += " " + ToUtf8(a->GetName());
        if (!a->GetNamespaceURI().empty() && !a->IsNamespaceDeclaration())
          out += "{" + ToUtf8(a->GetNamespaceURI()) + "}";
        out += "=" + ToUtf8(a->GetValue());
      }
      out += ">";
      for (const TElXMLDOMNode* c = e.GetFirstChild(); c; c = c->GetNextSibling()) out += Outline(*c);
      out += "</>";
      break;
    }
    case TElXMLNodeType::Text: out += "'" + ToUtf8(n.GetNodeValue()) + "'"; break;
    case TElXMLNodeType::EntityReference: out += "&" + ToUtf8(n.GetNodeName()) + ";"; break;
    case TElXMLNodeType::Comment: out += "<!--" + ToUtf8(n.GetNodeValue()) + "-->"; break;
    default:
      for (const TElXMLDOMNode* c = n.GetFirstChild(); c; c = c->GetNextSibling()) out += Outline(*c);
  }
  return out;
}

// Edit scripts written once for both APIs: `Api` makes and links nodes of its kind.
struct StoreApi {
  TElXMLTree tree;
  TElXMLNodeRef Doc() { return TElXMLNodeRef::DocumentOf(tree); }
  TElXMLNodeRef ElementNS(const UString& ns, const UString& qname) { return Doc().CreateElementNS(ns, qname); }
  TElXMLNodeRef Element(const UString& qname) { return Doc().CreateElement(qname); }
  TElXMLNodeRef Text(const UString& t) { return Doc().CreateTextNode(t); }
  static TElXMLNodeRef Append(TElXMLNodeRef parent, TElXMLNodeRef child) { return parent.AppendChild(child); }
  static TElXMLNodeRef Before(TElXMLNodeRef parent, TElXMLNodeRef child, TElXMLNodeRef ref) {
    return parent.InsertBefore(child, ref);
  }
  static void Set(TElXMLNodeRef e, const UString& name, const UString& value) { e.SetAttribute(name, value); }
  static void SetNS(TElXMLNodeRef e, const UString& ns, const UString& name, const UString& value) {
    e.SetAttributeNS(ns, name, value);
  }
  static void SetText(TElXMLNodeRef e, const UString& t) { e.SetText(t); }
  std::string Result() { return Outline(Doc()); }
};

struct DomApi {
  TElXMLDOMDocument doc;
  TElXMLDOMNode* Doc() { return &doc; }
  std::unique_ptr<TElXMLDOMElement> ElementNS(const UString& ns, const UString& qname) {
    return doc.CreateElementNS(ns, qname);
  }
  std::unique_ptr<TElXMLDOMElement> Element(const UString& qname) { return doc.CreateElement(qname); }
  std::unique_ptr<TElXMLDOMText> Text(const UString& t) { return doc.CreateTextNode(t); }
  template <class T>
  static T* Append(TElXMLDOMNode* parent, std::unique_ptr<T> child) {
    return parent->AppendChild(std::move(child));
  }
  template <class T>
  static T* Before(TElXMLDOMNode* parent, std::unique_ptr<T> child, TElXMLDOMNode* ref) {
    return parent->InsertBefore(std::move(child), ref);
  }
  static void Set(TElXMLDOMElement* e, const UString& name, const UString& value) { e->SetAttribute(name, value); }
  static void SetNS(TElXMLDOMElement* e, const UString& ns, const UString& name, const UString& value) {
    e->SetAttributeNS(ns, name, value);
  }
  static void SetText(TElXMLDOMElement* e, const UString& t) { e->SetText(t); }
  std::string Result() { return Outline(doc); }
};

// What a signer does to a document: a signature under a root with declarations, prefixes to resolve, attributes
// with and without namespaces, text with markup characters.
template <class Api>
std::string SignerEdits() {
  Api api;
  auto r = Api::Append(api.Doc(), api.ElementNS(u"urn:d", u"r"));
  Api::Set(r, u"xmlns", u"urn:d");
  Api::Set(r, u"xmlns:ds", kXMLDSigNamespace);
  Api::Set(r, u"xmlns:p", u"urn:p");
  auto x = Api::Append(r, api.Element(u"x"));
  auto sig = Api::Append(r, api.ElementNS(kXMLDSigNamespace, u"Signature"));  // takes the prefix ds
  Api::Append(r, api.ElementNS(u"urn:d", u"q:item"));                        // the default namespace wins
  auto info = Api::Append(sig, api.Element(u"ds:SignedInfo"));              // no namespace: the one of ds
  Api::Append(r, api.ElementNS(u"urn:new", u"n:thing"));                    // undeclared: keeps its prefix
  Api::Set(info, u"Id", u"si-1");
  Api::Set(info, u"p:b", u"4");                                    // through the namespace of p
  Api::SetNS(info, u"urn:p", u"z:c", u"5");                        // prefix re-resolved to p
  Api::Set(info, u"Id", u"si-2");                                  // set again: same attribute
  auto value = Api::Before(sig, api.Element(u"ds:SignatureValue"), info);
  Api::SetText(value, UString(u"a<b&c") + char16_t(0) + u"d");
  Api::Before(r, api.Text(u"\n"), x);
  return api.Result();
}

TEST(XMLTreeNode, EditsLeaveTheTreesOfTheNodeClasses) {
  const std::string store = SignerEdits<StoreApi>();
  EXPECT_EQ(store, SignerEdits<DomApi>());
  EXPECT_NE(store.find("<ds:Signature{http://www.w3.org/2000/09/xmldsig#}><ds:SignatureValue{"), std::string::npos)
      << store;
  EXPECT_NE(store.find("<item{urn:d}>"), std::string::npos) << store;
  EXPECT_NE(store.find("'a'&lt;'b'&amp;'c'&0;'d'"), std::string::npos) << store;
}

TEST(XMLTreeNode, InsertionAndFactoryRefusals) {
  TElXMLTree tree, other;
  const TElXMLNodeRef doc = TElXMLNodeRef::DocumentOf(tree);
  const TElXMLNodeRef root = doc.AppendChild(doc.CreateElement(u"root"));
  const TElXMLNodeRef child = root.AppendChild(doc.CreateElement(u"child"));
  const TElXMLNodeRef foreign = TElXMLNodeRef::DocumentOf(other).CreateElement(u"x");
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { root.AppendChild(foreign); }, "Node.AppendChild"},
      {[&] { root.InsertBefore(foreign, child); }, "Node.InsertBefore"},
      {[&] { root.AppendChild(child); }, "Node.AppendChild -> cannot reuse node"},
      {[&] { child.AppendChild(doc.CreateDocumentFragment()); }, "Node.AppendChild w/ DocumentFragments"},
      {[&] { child.AppendChild(nullptr); }, "Node.AppendChild w/ null node"},
      {[&] { doc.AppendChild(doc.CreateCDATASection(u"x")); }, "Node.AppendChild -> wrong node type"},
      {[&] { root.InsertBefore(doc.CreateElement(u"y"), root); }, "Node.InsertBefore -> reference node is not a child"},
      {[&] { root.RemoveChild(root); }, "Node.RemoveChild -> node is not a child"},
      {[&] { doc.CreateElementNS(u"urn:x", u"p:"); }, "CreateElementNS w/ empty tag name"},
      {[&] { doc.CreateElement(u""); }, "CreateElement w/ empty tag name"},
      {[&] { doc.CreateProcessingInstruction(u"", u"x"); }, "CreateProcessingInstruction w/ empty target"},
      {[&] { doc.CreateEntityReference(u""); }, "CreateEntityReference w/ empty name"},
      {[&] { child.SetAttributeNS(u"urn:x", u"p:", u"v"); }, "SetAttributeNS w/ empty attribute name"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf<EXMLDOMError>(c.call), c.message);
  // Appending an element to its own descendant.
  doc.RemoveChild(root);
  const TElXMLNodeRef grand = child.AppendChild(doc.CreateElement(u"grand"));
  EXPECT_EQ(MessageOf<EXMLDOMError>([&] { grand.AppendChild(root); }), "Node.AppendChild -> cycled appending");
  doc.AppendChild(root);  // a removed node can be linked again
  EXPECT_EQ(Outline(doc), "<root><child><grand></></></>");
}

TEST(XMLTreeNode, ReplaceRemoveAndAttributes) {
  TElXMLTree tree;
  const TElXMLNodeRef doc = TElXMLNodeRef::DocumentOf(tree);
  const TElXMLNodeRef r = doc.AppendChild(doc.CreateElement(u"r"));
  for (const char16_t* name : {u"a", u"b", u"c"}) r.AppendChild(doc.CreateElement(name));
  const TElXMLNodeRef b = r.GetFirstChild().GetNextSibling();
  const TElXMLNodeRef old = r.ReplaceChild(doc.CreateElement(u"B"), b);
  EXPECT_EQ(old, b);
  EXPECT_EQ(old.GetParentNode(), nullptr);
  EXPECT_EQ(r.GetLastChild().GetRelativeIndex(), 2u);
  EXPECT_EQ(r.GetLastChild().GetPreviousSibling().GetNodeName(), u"B");
  r.RemoveChild(r.GetFirstChild());
  EXPECT_EQ(Outline(r), "<r><B></><c></></>");

  r.SetAttribute(u"xmlns:p", u"urn:p");
  const TElXMLAttrRef a = r.SetAttribute(u"a", u"1");
  r.SetAttribute(u"p:b", u"2");
  EXPECT_EQ(r.GetAttribute(u"a"), u"1");  // the earlier attribute kept when the run grew
  EXPECT_TRUE(a.Specified());
  EXPECT_EQ(a.Quote(), u'"');
  EXPECT_EQ(r.GetAttributeNodeNS(u"urn:p", u"b").GetValue(), u"2");
  EXPECT_EQ(r.GetAttribute(u"xmlns:p"), u"urn:p");
  EXPECT_EQ(r.GetCurrentNSURI(u"p"), u"urn:p");
  EXPECT_EQ(r.GetLastChild().GetCurrentNSURI(u"xml"), kXMLNamespace);
  EXPECT_TRUE(r.RemoveAttribute(u"a"));
  EXPECT_FALSE(r.RemoveAttribute(u"a"));
  EXPECT_EQ(Outline(r), "<r xmlns:p=urn:p p:b{urn:p}=2><B></><c></></>");
  EXPECT_TRUE(r.RemoveAttribute(u"xmlns:p") && r.RemoveAttribute(u"p:b"));
  EXPECT_FALSE(r.HasAttributes());
}

TEST(XMLTreeNode, DataDecodedOnRequest) {
  // Parsed records over the document's text: data with line ends read as LF (as read, when the document says
  // so), references named as the node API names them, an attribute literal with its references replaced and an
  // unknown entity kept as written.
  TElXMLTree tree;
  const std::string text =
      "a\r\nb\rc\n|\xc5\xbe\xc3\xa1|&#x1F;&#65;&amp;|a&amp;b&#x41;&#66;\r\nc&lt;&unknown;&#x110000;";
  tree.SetText(text);
  const auto parsed = [&](TElXMLNodeType type, std::string_view piece) {
    const TElXMLTree::NodeId id = tree.NewNode(type);
    TElXMLTree::Node& n = tree.Mutable(id);
    n.start = static_cast<uint32_t>(text.find(piece));
    n.length = static_cast<uint32_t>(piece.size());
    return TElXMLNodeRef(&tree, id);
  };
  const TElXMLNodeRef lines = parsed(TElXMLNodeType::Text, "a\r\nb\rc\n");
  EXPECT_EQ(lines.GetData(), u"a\nb\nc\n");
  EXPECT_EQ(parsed(TElXMLNodeType::Text, "\xc5\xbe\xc3\xa1").GetData(), u"\u017e\u00e1");
  EXPECT_EQ(parsed(TElXMLNodeType::EntityReference, "&#x1F;").GetName(), u"$1F");
  EXPECT_EQ(parsed(TElXMLNodeType::EntityReference, "&#65;").GetName(), u"65");
  EXPECT_EQ(parsed(TElXMLNodeType::EntityReference, "&amp;").GetName(), u"amp");
  const TElXMLTree::NodeId owner = tree.NewNode(TElXMLNodeType::Element);
  const TElXMLTree::AttrId literal = tree.NewAttrs(1);
  tree.SetAttrs(owner, literal);
  tree.MutableAttr(literal).valueStart = static_cast<uint32_t>(text.find("a&amp;b"));
  tree.MutableAttr(literal).valueLength = static_cast<uint32_t>(text.size() - text.find("a&amp;b"));
  EXPECT_EQ(TElXMLAttrRef(&tree, owner, literal).GetValue(), u"a&bAB\nc<&unknown;?");
  tree.SetNormalizeLineEnds(false);
  EXPECT_EQ(lines.GetData(), u"a\r\nb\rc\n");
  tree.SetNormalizeLineEnds(true);

  // Reference nodes and the text content of a subtree.
  const TElXMLNodeRef doc = TElXMLNodeRef::DocumentOf(tree);
  const TElXMLNodeRef e = doc.AppendChild(doc.CreateElement(u"e"));
  e.AppendChild(doc.CreateTextNode(u"x"));
  const TElXMLNodeRef ref = e.AppendChild(doc.CreateEntityReference(u"$1F600"));
  e.AppendChild(doc.CreateEntityReference(u"custom"));
  e.AppendChild(doc.CreateComment(u"not text"));
  e.AppendChild(doc.CreateCDATASection(u"<y>"));
  EXPECT_TRUE(ref.IsCharacterReference());
  EXPECT_EQ(ref.CodePoint(), 0x1F600);
  EXPECT_EQ(e.GetTextContent(), u"x\U0001F600&custom;<y>");
  const TElXMLNodeRef pi = doc.CreateProcessingInstruction(u"target", u"some data");
  EXPECT_EQ(pi.GetTarget(), u"target");
  EXPECT_EQ(pi.GetData(), u"some data");
  EXPECT_EQ(pi.GetNodeName(), u"target");
}

TEST(XMLTreeNode, CopiesInTheSameStoreAndIntoAnother) {
  TElXMLTree tree, other;
  const TElXMLNodeRef doc = TElXMLNodeRef::DocumentOf(tree);
  const TElXMLNodeRef r = doc.AppendChild(doc.CreateElementNS(u"urn:r", u"p:r"));
  r.SetAttribute(u"xmlns:p", u"urn:r");
  r.SetAttribute(u"a", u"1");
  const TElXMLNodeRef b = r.AppendChild(doc.CreateElement(u"b"));
  b.SetText(u"t&u");
  r.AppendChild(doc.CreateComment(u"c"));
  r.SetExclCanon(true);
  const std::string original = Outline(r);

  const TElXMLNodeRef same = r.CloneNode(true);
  EXPECT_EQ(same.GetParentNode(), nullptr);
  EXPECT_EQ(same.Tree(), &tree);
  EXPECT_EQ(Outline(same), original);
  EXPECT_TRUE(same.GetExclCanon());
  same.SetAttribute(u"a", u"2");  // the copy is independent
  EXPECT_EQ(r.GetAttribute(u"a"), u"1");
  EXPECT_FALSE(r.CloneNode(false).HasChildNodes());

  const TElXMLNodeRef moved = r.CloneNode(true, &other);
  TElXMLNodeRef::DocumentOf(other).AppendChild(moved);
  EXPECT_EQ(Outline(TElXMLNodeRef::DocumentOf(other)), original);
  EXPECT_EQ(moved.GetFirstChild().GetFirstChild().GetNextSibling().GetName(), u"amp");
  EXPECT_EQ(MessageOf<EXMLDOMError>([&] { doc.CloneNode(true); }), "Node.CloneNode w/ Document");
}

TEST(XMLTreeNode, FindsElementsInDocumentOrder) {
  TElXMLTree tree;
  const TElXMLNodeRef doc = TElXMLNodeRef::DocumentOf(tree);
  const TElXMLNodeRef r = doc.AppendChild(doc.CreateElement(u"r"));
  const TElXMLNodeRef a = r.AppendChild(doc.CreateElement(u"a"));
  a.AppendChild(doc.CreateElement(u"x")).SetAttribute(u"Id", u"1");
  r.AppendChild(doc.CreateElement(u"x")).SetAttribute(u"Id", u"2");
  const auto byId = [&](const char16_t* id) {
    return FindElementInSubtree(r, [&](TElXMLNodeRef e) { return e.GetAttribute(u"Id") == id; });
  };
  EXPECT_EQ(byId(u"1").GetParentNode(), a);
  EXPECT_EQ(byId(u"2").GetParentNode(), r);
  EXPECT_EQ(byId(u"3"), nullptr);
  // The walk stays inside the subtree it was given.
  EXPECT_EQ(FindElementInSubtree(a, [](TElXMLNodeRef e) { return e.GetAttribute(u"Id") == u"2"; }), nullptr);
  // Dereferenced like a pointer: the same node.
  EXPECT_EQ(*a, a);
  EXPECT_EQ((*a).GetParentNode(), r);
}

// The store's one link per record: parents through last children, first children from the next record or the side
// table, kept right through program edits and a copy of the store.
TEST(XMLTreeNode, StoreLinksThroughEdits) {
  TElXMLTree tree;
  using T = TElXMLTree;
  const T::NodeId r = tree.NewNode(TElXMLNodeType::Element);
  const T::NodeId a = tree.NewNode(TElXMLNodeType::Element);  // r + 1: the first child without the table
  const T::NodeId x = tree.NewNode(TElXMLNodeType::Element);  // an unrelated record between
  const T::NodeId b = tree.NewNode(TElXMLNodeType::Element);
  const T::NodeId c = tree.NewNode(TElXMLNodeType::Element);
  tree.AppendChild(T::kDocumentNode, r);
  for (const T::NodeId k : {a, b, c}) tree.AppendChild(r, k);
  const auto kids = [&](T::NodeId p) {
    std::vector<T::NodeId> out;
    for (T::NodeId k = tree.FirstChild(p); k != T::kNoNode; k = tree.NextSibling(k)) out.push_back(k);
    return out;
  };
  EXPECT_EQ(kids(r), (std::vector<T::NodeId>{a, b, c}));
  for (const T::NodeId k : {a, b, c}) EXPECT_EQ(tree.Parent(k), r);
  EXPECT_EQ(tree.Parent(x), T::kNoNode);
  EXPECT_FALSE(tree.IsLinked(x));
  tree.Unlink(c);  // the last: b becomes the last and knows its parent
  EXPECT_EQ(tree.LastChild(r), b);
  EXPECT_EQ(tree.Parent(b), r);
  EXPECT_EQ(tree.Parent(c), T::kNoNode);
  tree.Unlink(a);  // the first: the next record is no longer the first child (side table)
  EXPECT_EQ(tree.FirstChild(r), b);
  tree.InsertBefore(r, x, b);
  tree.InsertBefore(r, a, b);
  EXPECT_EQ(kids(r), (std::vector<T::NodeId>{x, a, b}));
  const auto copy = tree.Copy();
  EXPECT_EQ(copy->FirstChild(r), x);
  EXPECT_EQ(copy->Parent(a), r);
  tree.UnlinkChildren(r);
  EXPECT_TRUE(kids(r).empty());
  EXPECT_FALSE(tree.IsLinked(b));
  EXPECT_EQ(copy->LastChild(r), b);  // the copy keeps its own links
  EXPECT_EQ(tree.NextInSubtree(r, r), T::kNoNode);
}

}  // namespace
}  // namespace zs
