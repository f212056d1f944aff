// The transforms over the signing road's document (the compact store): reading and writing the chain, the
// enveloped-signature transform on both roads of the chain (written directly with its nodes left out, and copied
// then canonicalized), its strict mode and its binary input.
#include <gtest/gtest.h>

#include <functional>

#include "unit/xml/XmlTreeTestSupport.h"
#include "xml/SBXMLTransform.h"

namespace zs {
namespace {

using test::tree::Canon;
using test::tree::Load;
using test::tree::Save;

TElXMLNodeRef Find(TElXMLNodeRef from, const UString& localName) {
  return FindElementInSubtree(from.GetNodeType() == TElXMLNodeType::Document ? from.GetDocumentElement() : from,
                              [&](TElXMLNodeRef e) { return e.GetLocalName() == localName; });
}

TEST(XMLTransforms, UnsupportedAlgorithmsAreRefused) {
  try {
    CreateXMLTransform(u"http://www.w3.org/TR/1999/REC-xpath-19991116");
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Bad transform algorithm.");
  }
  auto doc = Load(
      "<ds:Transforms xmlns:ds='http://www.w3.org/2000/09/xmldsig#'>"
      "<ds:Transform Algorithm='http://www.w3.org/2000/09/xmldsig#enveloped-signature'/>"
      "<ds:Transform Algorithm='http://www.w3.org/2001/10/xml-exc-c14n#'>"
      "<ec:InclusiveNamespaces xmlns:ec='http://www.w3.org/2001/10/xml-exc-c14n#' PrefixList='a b'/></ds:Transform>"
      "</ds:Transforms>");
  TElXMLTransformChain chain;
  chain.LoadFromXML(doc->GetDocumentElement());
  ASSERT_EQ(chain.Count(), 2u);
  EXPECT_EQ(static_cast<TElXMLC14NTransform*>(chain.Transform(1))->InclusiveNamespacesPrefixList, u"a b");
  TElXMLEnvelopedSignatureTransform env;
  auto bad = Load("<ds:Transform xmlns:ds='http://www.w3.org/2000/09/xmldsig#' Algorithm='urn:x'/>");
  EXPECT_THROW(env.LoadFromXML(bad->GetDocumentElement()), EElXMLError);
  // The chain is written as Transforms and reads back the same.
  TElXMLDocument written;
  written.AppendChild(chain.SaveToXML(written, u"ds"));
  TElXMLTransformChain again;
  again.LoadFromXML(written.GetDocumentElement());
  ASSERT_EQ(again.Count(), 2u);
  EXPECT_EQ(static_cast<TElXMLC14NTransform*>(again.Transform(1))->InclusiveNamespacesPrefixList, u"a b");
  EXPECT_EQ(again.Transform(0)->GetDefaultTransformAlgorithmURI(), kEnvelopedSignatureURI);
  // Written as Transform with its Algorithm and no children.
  TElXMLDocument out;
  out.AppendChild(env.SaveToXML(out, u"sds"));
  EXPECT_EQ(Save(out, xcmCanon),
            "<sds:Transform xmlns:sds=\"http://www.w3.org/2000/09/xmldsig#\" "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></sds:Transform>");
}

const char* kSigned =
    "<?pi before?><!-- c before --><doc xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><d>1</d>"
    "<ds:Signature Id='old'><ds:SignedInfo/></ds:Signature><in><ds:Signature>x</ds:Signature>y</in></doc>"
    "<!-- c after -->";

TEST(XMLEnveloped, TheWholeDocumentWithoutAnySignature) {
  auto doc = Load(kSigned);
  TElXMLTransformChain chain;
  chain.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
  // The processing instruction before the document element, a line feed, the element; no comments, no signatures.
  const std::string expected = "<?pi before?>\n<doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><d>1</d><in>y</in></doc>";
  EXPECT_EQ(test::tree::Str(chain.TransformData(doc->GetDocumentElement(), xcmCanon)), expected);
  // The same with a final canonicalization, written while filtering and through the general road of the chain (the
  // transform copies, the final step writes the node list).
  for (const bool filterWhileWriting : {true, false}) {
    TElXMLTransformChain general;
    general.FilterWhileWriting = filterWhileWriting;
    general.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
    general.Add(std::make_unique<TElXMLC14NTransform>(xcmCanon));
    EXPECT_EQ(test::tree::Str(general.TransformData(doc->GetDocumentElement(), xcmCanon)), expected);
  }
  // And equal to the canonical form of the document with the signatures removed by hand.
  auto manual = Load(
      "<?pi before?><doc xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><d>1</d><in>y</in></doc>");
  EXPECT_EQ(Canon(manual->Node()), expected);
}

TEST(XMLEnveloped, ASubtreeKeepsItsContext) {
  auto doc = Load(kSigned);
  TElXMLEnvelopedSignatureTransform t;
  const TElXMLNodeRef in = Find(doc->Node(), u"in");
  ASSERT_EQ(t.TransformData(in, nullptr), tdtNode);
  EXPECT_EQ(t.ReferenceNode(), doc->GetDocumentElement());
  TElXMLTransformChain chain;
  chain.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
  EXPECT_EQ(test::tree::Str(chain.TransformData(in, xcmCanon)),
            "<in xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">y</in>");
}

TEST(XMLEnveloped, StrictModeLeavesOutOnlyItsOwnSignature) {
  auto doc = Load(
      "<doc><ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><ds:Transform "
      "Algorithm='http://www.w3.org/2000/09/xmldsig#enveloped-signature'/></ds:Signature>"
      "<ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#'>other</ds:Signature></doc>");
  auto t = std::make_unique<TElXMLEnvelopedSignatureTransform>();
  t->LoadFromXML(Find(doc->Node(), u"Transform"));
  t->FStrictMode = true;
  TElXMLTransformChain chain;
  chain.Add(std::move(t));
  EXPECT_EQ(test::tree::Str(chain.TransformData(doc->GetDocumentElement(), xcmCanon)),
            "<doc><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">other</ds:Signature></doc>");
}

// Node filters then a canonicalization give, written while filtering, what the general road's copies give: a later
// filter that tells nodes apart by identity sees only copies (and leaves nothing out), the target itself is never
// left out, a subtree keeps its context.
TEST(XMLEnveloped, FiltersThenCanonicalizationAsTheCopiesGive) {
  auto doc = Load(
      "<doc xmlns:p='urn:p'><ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><ds:Transform "
      "Algorithm='http://www.w3.org/2000/09/xmldsig#enveloped-signature'/></ds:Signature><x>1</x>"
      "<p:in><ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#'>other</ds:Signature><x/></p:in></doc>");
  auto strict = [&] {
    auto t = std::make_unique<TElXMLEnvelopedSignatureTransform>();
    t->LoadFromXML(Find(doc->Node(), u"Transform"));
    t->FStrictMode = true;
    return t;
  };
  auto subtractX = [] {
    auto t = std::make_unique<TElXMLXPathFilter2Transform>();
    t->AddStep({TElXPathFilter2Step::Subtract, u"//x", {}});
    return t;
  };
  const TElXMLNodeRef in = Find(doc->Node(), u"in");
  const TElXMLNodeRef other = Find(in, u"Signature");
  struct Case {
    const char* name;
    std::function<void(TElXMLTransformChain&)> fill;
    TElXMLNodeRef target;
  } cases[] = {
      {"strict first", [&](TElXMLTransformChain& c) { c.Add(strict()); c.Add(subtractX()); }, doc->GetDocumentElement()},
      {"strict second", [&](TElXMLTransformChain& c) { c.Add(subtractX()); c.Add(strict()); }, doc->GetDocumentElement()},
      {"a subtree", [&](TElXMLTransformChain& c) { c.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>()); }, in},
      {"a left-out target", [&](TElXMLTransformChain& c) { c.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>()); },
       other},
  };
  for (const Case& c : cases) {
    for (const auto method : {xcmCanon, xcmExclCanon}) {
      std::string out[2];
      for (const bool filterWhileWriting : {true, false}) {
        TElXMLTransformChain chain;
        chain.FilterWhileWriting = filterWhileWriting;
        c.fill(chain);
        chain.Add(std::make_unique<TElXMLC14NTransform>(method));
        out[filterWhileWriting] = test::tree::Str(chain.TransformData(c.target, xcmCanon));
      }
      EXPECT_EQ(out[true], out[false]) << c.name;
      EXPECT_FALSE(out[true].empty()) << c.name;
    }
  }
}

TEST(XMLEnveloped, BinaryDataIsParsedFirst) {
  TElXMLEnvelopedSignatureTransform t;
  const std::string good = "<a><ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#'/>b</a>";
  EXPECT_EQ(t.TransformData(ByteArray(good.begin(), good.end())), tdtNodes);
  try {
    const std::string bad = "<a><b></a>";
    t.TransformData(ByteArray(bad.begin(), bad.end()));
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()),
              "Cann't apply Enveloped Signature transform to binary data. (XML parse error at position 6 (0x6): "
              "TElXMLDOMElement: closing tag name mismatch: [b] vs [a])");
  }
}

}  // namespace
}  // namespace zs
