// The XPath Filter 2.0 transform that signatures side by side use: what it leaves out, both roads of the chain,
// reading and writing its Transform element, and the expressions it refuses rather than guessing a digest.
#include <gtest/gtest.h>

#include "unit/xml/XmlTreeTestSupport.h"
#include "xml/SBXMLTransform.h"

namespace zs {
namespace {

using test::tree::Load;
using test::tree::Save;

// Three elements are called Signature, but two are in the XML-DSig namespace, at different depths.
// The third has no namespace and must survive, so a match on the local name alone would fail. The
// y after the nested signature checks that text following a removed element stays.
const char* kTwice =
    "<doc xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><d>1</d>"
    "<ds:Signature Id='first'><ds:SignedInfo/></ds:Signature><in><ds:Signature>x</ds:Signature>y</in>"
    "<Signature>not XML-DSig</Signature></doc>";
// Inclusive canonicalization keeps the ds declaration on doc although no element using it is left.
const char* kWithout =
    "<doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><d>1</d><in>y</in><Signature>not XML-DSig</Signature></doc>";

// The filter already covers both signatures, so the enveloped-signature transform added after it
// must not change the result.
TEST(XMLFilter2, SubtractLeavesOutEverySignatureOnBothRoads) {
  auto doc = Load(kTwice);
  TElXMLTransformChain direct;  // node filters alone: written without a copy
  direct.Add(TElXMLXPathFilter2Transform::SubtractSignatures());
  direct.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
  EXPECT_EQ(test::tree::Str(direct.TransformData(doc->GetDocumentElement(), xcmCanon)), kWithout);
  for (const bool filterWhileWriting : {true, false}) {  // ending in an explicit canonicalization: both roads
    TElXMLTransformChain general;
    // The expected text is the same for both values: the switch may change how the chain works,
    // but not one octet of what is digested. Exclusive canonicalization also drops the ds
    // declaration here, since no remaining element uses that prefix.
    general.FilterWhileWriting = filterWhileWriting;
    general.Add(TElXMLXPathFilter2Transform::SubtractSignatures());
    general.Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
    EXPECT_EQ(test::tree::Str(general.TransformData(doc->GetDocumentElement(), xcmCanon)),
              "<doc><d>1</d><in>y</in><Signature>not XML-DSig</Signature></doc>");
  }
}

TEST(XMLFilter2, WrittenAndReadBack) {
  TElXMLDocument out;
  // The Transform takes the caller's prefix, sds, while the expression is written with ds. The
  // XPath element therefore has to declare ds itself, or //ds:Signature would have an unbound
  // prefix when read back.
  out.AppendChild(TElXMLXPathFilter2Transform::SubtractSignatures()->SaveToXML(out, u"sds"));
  EXPECT_EQ(Save(out, xcmCanon),
            "<sds:Transform xmlns:sds=\"http://www.w3.org/2000/09/xmldsig#\" "
            "Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\"><dsig-xpath:XPath "
            "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
            "xmlns:dsig-xpath=\"http://www.w3.org/2002/06/xmldsig-filter2\" Filter=\"subtract\">//ds:Signature"
            "</dsig-xpath:XPath></sds:Transform>");
  // Read through the chain (the verifier's road) with the prefix declared on an ancestor this time.
  auto doc = Load(
      "<ds:Transforms xmlns:ds='http://www.w3.org/2000/09/xmldsig#' xmlns:s='http://www.w3.org/2000/09/xmldsig#'>"
      "<ds:Transform Algorithm='http://www.w3.org/2002/06/xmldsig-filter2'>"
      "<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='subtract'> //s:Signature | //d "
      "</f:XPath></ds:Transform></ds:Transforms>");
  // The expression differs from the one written above: spaces around it, a union of two paths, and
  // the prefix s where the signed document uses ds. Names must be compared by namespace URI for
  // s:Signature to match. The second path also takes out <d>1</d>.
  TElXMLTransformChain chain;
  chain.LoadFromXML(doc->GetDocumentElement());
  ASSERT_EQ(chain.Count(), 1u);
  auto signed_ = Load(kTwice);
  EXPECT_EQ(test::tree::Str(chain.TransformData(signed_->GetDocumentElement(), xcmCanon)),
            "<doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><in>y</in><Signature>not XML-DSig</Signature></doc>");
}

TEST(XMLFilter2, RefusesWhatItCannotEvaluate) {
  // Each case but the last is one XPath child that differs from the supported form in one respect:
  // the filter kind, a predicate, a path from the root, an unbound prefix or an empty expression.
  // Accepting one and ignoring that part would digest the wrong nodes.
  struct Case {
    const char* xpath;
  } cases[] = {
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='intersect'>//a</f:XPath>"},
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='union'>//a</f:XPath>"},
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='subtract'>//a[@x]</f:XPath>"},
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='subtract'>/a</f:XPath>"},
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='subtract'>//q:a</f:XPath>"},
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='other'>//a</f:XPath>"},
      {"<f:XPath xmlns:f='http://www.w3.org/2002/06/xmldsig-filter2' Filter='subtract'></f:XPath>"},
      {""},  // no XPath element at all
  };
  for (const Case& c : cases) {
    // The wrapper and its Algorithm are valid, so the refusal must come from the child.
    auto doc = Load(std::string("<ds:Transform xmlns:ds='http://www.w3.org/2000/09/xmldsig#' "
                                "Algorithm='http://www.w3.org/2002/06/xmldsig-filter2'>") +
                    c.xpath + "</ds:Transform>");
    TElXMLXPathFilter2Transform t;
    EXPECT_THROW(t.LoadFromXML(doc->GetDocumentElement()), EElXMLTransformError) << c.xpath;
  }
}

}  // namespace
}  // namespace zs
