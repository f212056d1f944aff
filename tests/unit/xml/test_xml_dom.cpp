// The tree operations with their refusals, ownership, attribute lookups and setting, prefix resolution on
// insertion, the text setting of the signature models and copying.
#include <gtest/gtest.h>

#include "unit/xml/XmlTestSupport.h"

namespace zs {
namespace {

using test::Load;
using test::Save;

template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ToUtf8(e.Message());
  }
  return "(no error)";
}

TEST(XMLDOM, InsertionRefusals) {
  TElXMLDOMDocument doc, other;
  auto root = doc.AppendChild(doc.CreateElement(u"root"));
  auto child = root->AppendChild(doc.CreateElement(u"child"));

  auto foreign = other.CreateElement(u"x");
  EXPECT_EQ(MessageOf<EXMLDOMWrongDocument>([&] { root->AppendChild(std::move(foreign)); }), "Node.AppendChild");
  ASSERT_NE(foreign, nullptr);  // a refused node stays with its caller
  auto foreign2 = other.CreateElement(u"y");
  EXPECT_EQ(MessageOf<EXMLDOMWrongDocument>([&] { root->InsertBefore(std::move(foreign2), child); }),
            "Node.InsertBefore");

  // A node that already has a parent cannot be inserted again (the unique_ptr is a stray alias here).
  std::unique_ptr<TElXMLDOMNode> alias(child);
  EXPECT_EQ(MessageOf<EXMLDOMHierarchyError>([&] { root->AppendChild(std::move(alias)); }),
            "Node.AppendChild -> cannot reuse node");
  alias.release();

  // Appending an element to its own descendant.
  auto detached = root->GetParentNode()->RemoveChild(root);
  auto* top = static_cast<TElXMLDOMElement*>(detached.get());
  auto* grand = top->GetFirstChild()->AppendChild(doc.CreateElement(u"grand"));
  std::unique_ptr<TElXMLDOMNode> loop(detached.release());
  EXPECT_EQ(MessageOf<EXMLDOMHierarchyError>([&] { grand->AppendChild(std::move(loop)); }),
            "Node.AppendChild -> cycled appending");
  doc.AppendChild(std::move(loop));

  auto frag = doc.CreateDocumentFragment();
  EXPECT_EQ(MessageOf<EXMLDOMNotSupported>([&] { grand->AppendChild(std::move(frag)); }),
            "Node.AppendChild w/ DocumentFragments");
  auto another = std::make_unique<TElXMLDOMDocument>();
  EXPECT_THROW(grand->AppendChild(std::move(another)), EXMLDOMError);
}

TEST(XMLDOM, FactoryRefusals) {
  TElXMLDOMDocument doc;
  EXPECT_EQ(MessageOf<EXMLDOMError>([&] { doc.CreateElementNS(u"urn:x", u"p:"); }),
            "CreateElementNS w/ empty tag name");
  EXPECT_EQ(MessageOf<EXMLDOMError>([&] { doc.CreateProcessingInstruction(u"", u"x"); }),
            "CreateProcessingInstruction w/ empty target");
  EXPECT_EQ(MessageOf<EXMLDOMError>([&] { doc.CreateEntityReference(u""); }), "CreateEntityReference w/ empty name");
}

TEST(XMLDOM, ReplaceAndRemoveRelease) {
  auto doc = Load("<r><a/><b/><c/></r>");
  TElXMLDOMElement* r = doc->GetDocumentElement();
  TElXMLDOMNode* b = r->GetFirstChild()->GetNextSibling();
  auto old = r->ReplaceChild(doc->CreateElement(u"B"), b);
  EXPECT_EQ(old.get(), b);
  EXPECT_EQ(old->GetParentNode(), nullptr);
  EXPECT_EQ(Save(*doc), "\xef\xbb\xbf<r><a/><B/><c/></r>");
  EXPECT_EQ(r->GetLastChild()->GetRelativeIndex(), 2u);
  r->RemoveChild(r->GetFirstChild());  // dropped: released
  EXPECT_EQ(Save(*doc), "\xef\xbb\xbf<r><B/><c/></r>");
  EXPECT_THROW(r->RemoveChild(old.get()), EXMLDOMError);
}

TEST(XMLDOM, AttributesByQualifiedName) {
  auto doc = Load("<r xmlns='urn:d' xmlns:p='urn:p' p:a='1' a='2'/>");
  TElXMLDOMElement* r = doc->GetDocumentElement();
  EXPECT_EQ(r->GetAttribute(u"p:a"), u"1");
  EXPECT_EQ(r->GetAttribute(u"a"), u"2");
  EXPECT_EQ(r->GetAttribute(u"xmlns"), u"urn:d");
  EXPECT_EQ(r->GetAttribute(u"xmlns:"), u"urn:d");
  EXPECT_EQ(r->GetAttribute(u"missing"), u"");
  EXPECT_EQ(r->GetCurrentNSURI(u"p"), u"urn:p");
  EXPECT_EQ(r->GetCurrentNSURI(u"xml"), kXMLNamespace);

  // An unprefixed name sets the attribute without namespace, or adds it at the end.
  r->SetAttribute(u"a", u"3");
  r->SetAttribute(u"Id", u"x<&\"");
  // A prefixed name goes through the namespace in scope for the prefix.
  TElXMLDOMAttr* pa = r->SetAttribute(u"p:b", u"4");
  EXPECT_EQ(pa->GetNamespaceURI(), u"urn:p");
  EXPECT_TRUE(pa->Specified);
  EXPECT_EQ(Save(*doc), "\xef\xbb\xbf<r xmlns='urn:d' xmlns:p='urn:p' p:a='1' a=\"3\" Id=\"x&lt;&amp;&quot;\" p:b=\"4\"/>");
  EXPECT_TRUE(r->RemoveAttribute(u"p:a"));
  EXPECT_FALSE(r->HasAttribute(u"p:a"));
}

TEST(XMLDOM, PrefixesResolvedOnInsertion) {
  auto doc = Load("<r xmlns:ds='http://www.w3.org/2000/09/xmldsig#' xmlns='urn:d'><x/></r>");
  TElXMLDOMElement* r = doc->GetDocumentElement();
  // Made with a namespace and no prefix: takes the prefix declared for it.
  auto* sig = r->AppendChild(doc->CreateElementNS(kXMLDSigNamespace, u"Signature"));
  EXPECT_EQ(sig->GetPrefix(), u"ds");
  // The default namespace in scope wins over a prefix.
  auto* d = r->AppendChild(doc->CreateElementNS(u"urn:d", u"q:item"));
  EXPECT_EQ(d->GetPrefix(), u"");
  // No namespace: takes the one in scope for its prefix.
  auto* n = sig->AppendChild(doc->CreateElement(u"ds:SignedInfo"));
  EXPECT_EQ(n->GetNamespaceURI(), kXMLDSigNamespace);
  // A namespace nobody declares: the prefix stays, and the writer declares it.
  auto* u = r->AppendChild(doc->CreateElementNS(u"urn:new", u"n:thing"));
  EXPECT_EQ(u->GetPrefix(), u"n");
  EXPECT_EQ(ToUtf8(u->GetOuterXML()), "<n:thing xmlns:n=\"urn:new\"/>");
  EXPECT_EQ(Save(*doc),
            "\xef\xbb\xbf<r xmlns:ds='http://www.w3.org/2000/09/xmldsig#' xmlns='urn:d'><x/><ds:Signature>"
            "<ds:SignedInfo/></ds:Signature><item/><n:thing xmlns:n=\"urn:new\"/></r>");
  // Saving writes the declaration but does not change the tree.
  EXPECT_FALSE(u->HasAttributes());
}

TEST(XMLDOM, TextSettingSplitsAtMarkup) {
  TElXMLDOMDocument doc;
  auto* e = doc.AppendChild(doc.CreateElement(u"v"));
  e->SetText(UString(u"a<b&c") + char16_t(0) + u"d");
  const auto kids = e->GetChildNodes();
  ASSERT_EQ(kids.size(), 7u);
  EXPECT_EQ(static_cast<TElXMLDOMEntityReference*>(kids[1])->GetName(), u"lt");
  EXPECT_EQ(static_cast<TElXMLDOMEntityReference*>(kids[3])->GetName(), u"amp");
  EXPECT_EQ(static_cast<TElXMLDOMEntityReference*>(kids[5])->GetName(), u"0");
  // A new document has version 1.0: the declaration is written.
  EXPECT_EQ(Save(doc), "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\"?><v>a&lt;b&amp;c&#0;d</v>");
  EXPECT_EQ(test::Canon(doc), "<v>a&lt;b&amp;c&#x0;d</v>");
  e->SetText(u"plain");
  EXPECT_EQ(e->GetChildNodes().size(), 1u);
}

TEST(XMLDOM, CloneIsDeepAndIndependent) {
  auto doc = Load("<?pi x?><!DOCTYPE r [<!ENTITY e 'v'>]><r a='1'><b>t&e;</b></r>");
  auto copy = doc->Clone();
  EXPECT_EQ(Save(*copy), Save(*doc));
  copy->GetDocumentElement()->SetAttribute(u"a", u"2");
  EXPECT_EQ(doc->GetDocumentElement()->GetAttribute(u"a"), u"1");
  EXPECT_EQ(test::Canon(*copy->GetDocumentElement()), "<?pi x?>\n<r a=\"2\"><b>tv</b></r>");
  auto sub = doc->GetDocumentElement()->CloneNode(true);
  EXPECT_EQ(sub->GetOwnerDocument(), doc.get());
  EXPECT_EQ(sub->GetParentNode(), nullptr);
  EXPECT_EQ(ToUtf8(sub->GetOuterXML()), "<r a='1'><b>t&e;</b></r>");
  EXPECT_EQ(doc->GetDocumentElement()->CloneNode(false)->HasChildNodes(), false);
}

}  // namespace
}  // namespace zs
