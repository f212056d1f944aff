// Canonical forms beyond whole documents (which tests/scripts/xml_interop.sh compares with libxml2 and xmlsec1):
// subtrees with their reference node, the exclusive prefix list, the rules where this system deliberately departs
// from the published algorithms, the method URIs and node lists. (The transforms over the signing road's
// document: test_xml_transforms.cpp.)
#include <gtest/gtest.h>

#include "unit/xml/XmlTestSupport.h"
#include "xml/SBXMLTransform.h"

namespace zs {
namespace {

using test::Canon;
using test::Load;
using test::Save;

TElXMLDOMElement* Find(TElXMLDOMNode* from, const UString& localName) {
  for (TElXMLDOMNode* n = from->GetFirstChild(); n != nullptr; n = n->GetNextSibling()) {
    if (n->GetNodeType() != TElXMLNodeType::Element) continue;
    if (n->GetLocalName() == localName) return static_cast<TElXMLDOMElement*>(n);
    if (TElXMLDOMElement* e = Find(n, localName)) return e;
  }
  return nullptr;
}

const char* kContext =
    "<r xmlns='urn:d' xmlns:a='urn:a' xmlns:u='urn:unused' xml:lang='cs'>"
    "<x xml:base='sub/' a:k='1'><s a:y='2'>t</s></x></r>";

TEST(XMLC14NSubtree, InclusiveTakesNamespacesAndXmlAttributesFromTheContext) {
  auto doc = Load(kContext);
  TElXMLDOMElement* s = Find(doc.get(), u"s");
  EXPECT_EQ(Canon(*s),
            "<s xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:u=\"urn:unused\" xml:base=\"sub/\" xml:lang=\"cs\" a:y=\"2\">"
            "t</s>");
  // The reference node chooses the context: the document element's own.
  EXPECT_EQ(Canon(*s, xcmCanon, u"", doc->GetDocumentElement()),
            "<s xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:u=\"urn:unused\" xml:lang=\"cs\" a:y=\"2\">t</s>");
}

TEST(XMLC14NSubtree, Canonical11InheritsXmlBaseLike10) {
  // Deviation from Canonical XML 1.1, which would join xml:base values and not inherit them plainly: this system
  // treats 1.1 like 1.0 for the inherited xml: attributes.
  auto doc = Load(kContext);
  TElXMLDOMElement* s = Find(doc.get(), u"s");
  EXPECT_EQ(Canon(*s, xcmCanon_v1_1), Canon(*s, xcmCanon));
}

TEST(XMLC14NSubtree, ExclusiveWritesOnlyWhatIsUsedAndWhatIsListed) {
  auto doc = Load(kContext);
  TElXMLDOMElement* s = Find(doc.get(), u"s");
  EXPECT_EQ(Canon(*s, xcmExclCanon), "<s xmlns=\"urn:d\" xmlns:a=\"urn:a\" a:y=\"2\">t</s>");
  EXPECT_EQ(Canon(*s, xcmExclCanon, u"u  u #default"),
            "<s xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:u=\"urn:unused\" a:y=\"2\">t</s>");
  // A listed prefix that nothing declares is not invented.
  EXPECT_EQ(Canon(*s, xcmExclCanon, u"nothere"), "<s xmlns=\"urn:d\" xmlns:a=\"urn:a\" a:y=\"2\">t</s>");
  // Nested: a declaration an output ancestor wrote is not repeated; one that changes is.
  auto nested = Load("<r xmlns:p='urn:p'><p:a><p:b xmlns:p='urn:q'><p:c/></p:b></p:a></r>");
  EXPECT_EQ(Canon(*Find(nested.get(), u"a"), xcmExclCanon),
            "<p:a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:q\"><p:c></p:c></p:b></p:a>");
}

TEST(XMLC14NSubtree, EmptyDefaultDeclaration) {
  auto doc = Load("<r xmlns='urn:d'><a xmlns=''><b/></a><c xmlns=''/></r>");
  // Inclusive: xmlns="" is written where an output ancestor has a default namespace, left out at the apex.
  EXPECT_EQ(Canon(*doc), "<r xmlns=\"urn:d\"><a xmlns=\"\"><b></b></a><c xmlns=\"\"></c></r>");
  EXPECT_EQ(Canon(*Find(doc.get(), u"a")), "<a><b></b></a>");
  EXPECT_EQ(Canon(*Find(doc.get(), u"a"), xcmExclCanon, u"#default"), "<a><b></b></a>");
}

TEST(XMLC14NSignedInfo, InclusiveCarriesTheDefaultNamespaceOfTheDocument) {
  auto doc = Load(
      "<doc xmlns='urn:d' xmlns:x='urn:x'><sds:Signature xmlns:sds='http://www.w3.org/2000/09/xmldsig#'>"
      "<sds:SignedInfo><sds:CanonicalizationMethod Algorithm='a'/></sds:SignedInfo></sds:Signature></doc>");
  TElXMLDOMElement* si = Find(doc.get(), u"SignedInfo");
  EXPECT_EQ(Canon(*si),
            "<sds:SignedInfo xmlns=\"urn:d\" xmlns:sds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:x=\"urn:x\">"
            "<sds:CanonicalizationMethod Algorithm=\"a\"></sds:CanonicalizationMethod></sds:SignedInfo>");
  // Exclusive with an empty list: only what SignedInfo and its descendants use.
  EXPECT_EQ(Canon(*si, xcmExclCanon),
            "<sds:SignedInfo xmlns:sds=\"http://www.w3.org/2000/09/xmldsig#\">"
            "<sds:CanonicalizationMethod Algorithm=\"a\"></sds:CanonicalizationMethod></sds:SignedInfo>");
}

TEST(XMLC14NSignedInfo, ElementsMadeByTheProgramDeclareTheirNamespace) {
  // A signature model builds its elements with CreateElementNS and no declaration attribute: the canonical form
  // declares the namespace where it is first used, as saving and reading the document back would.
  auto doc = Load("<doc xmlns='urn:d'>text</doc>");
  auto* sig = doc->GetDocumentElement()->AppendChild(doc->CreateElementNS(kXMLDSigNamespace, u"ds:Signature"));
  sig->AppendChild(doc->CreateElementNS(kXMLDSigNamespace, u"ds:SignedInfo"));
  const std::string direct = Canon(*Find(doc.get(), u"SignedInfo"));
  EXPECT_EQ(direct, "<ds:SignedInfo xmlns=\"urn:d\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"></ds:SignedInfo>");
  auto reread = Load(Save(*doc));
  EXPECT_EQ(Canon(*Find(reread.get(), u"SignedInfo")), direct);
}

TEST(XMLC14NRules, AttributeWhitespaceAndCarriageReturns) {
  // Attribute-value normalization: a tab, line feed or CR LF typed into an attribute is a space; references to them
  // keep their character (and are written as references).
  auto doc = Load("<a t=\"1\t2\n3\r\n4\" r=\"&#9;&#10;&#13;\"/>");
  EXPECT_EQ(Canon(*doc), "<a r=\"&#x9;&#xA;&#xD;\" t=\"1 2 3 4\"></a>");
  auto raw = Load("<a t=\"1\r\n2\r3\"/>", UString(), false);
  EXPECT_EQ(Canon(*raw), "<a t=\"1 2 3\"></a>");
  // A value set by the program is its value already: its tab stays a tab.
  doc->GetDocumentElement()->SetAttribute(u"p", u"x\ty");
  EXPECT_EQ(Canon(*doc), "<a p=\"x&#x9;y\" r=\"&#x9;&#xA;&#xD;\" t=\"1 2 3 4\"></a>");
  // CR LF between letters: one line feed; a character reference to CR: the hexadecimal reference with D.
  auto text = Load("<a>x\r\ny&#13;z</a>");
  EXPECT_EQ(Canon(*text), "<a>x\ny&#xD;z</a>");
  // A decimal reference to "A": kept by the plain writer, the letter in canonical form.
  auto ref = Load("<a>&#65;</a>");
  EXPECT_EQ(Save(*ref), "\xef\xbb\xbf<a>&#65;</a>");
  EXPECT_EQ(Canon(*ref), "<a>A</a>");
}

struct EntityCase {
  const char* name;
  std::string input;
  const char* canonical;  // Canonical XML 1.0 of the document
  const char* exclusive;  // exclusive, when it differs (else null)
};

class EntitiesAndAttributes : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EntitiesAndAttributes, CanonicalFormAsVerifiersReadIt) {
  const EntityCase& c = GetParam();
  auto doc = Load(c.input);
  EXPECT_EQ(Canon(*doc), c.canonical);
  EXPECT_EQ(Canon(*doc, xcmExclCanon), c.exclusive ? c.exclusive : c.canonical);
  // The plain writer keeps every reference as read.
  EXPECT_EQ(Save(*doc), "\xef\xbb\xbf" + c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntitiesAndAttributes,
    ::testing::Values(
        // An entity's replacement text is read as content in the reference's place.
        EntityCase{"Markup", "<!DOCTYPE a [<!ENTITY m \"<b/>\">]><a>&m;</a>", "<a><b></b></a>", nullptr},
        EntityCase{"TextEscapedByPlace", "<!DOCTYPE a [<!ENTITY g \"x > y &#38;amp; z\">]><a>&g;</a>",
                   "<a>x &gt; y &amp; z</a>", nullptr},
        EntityCase{"CarriageReturnFromCharacterReference", "<!DOCTYPE a [<!ENTITY c \"1&#13;2\">]><a>&c;</a>",
                   "<a>1&#xD;2</a>", nullptr},
        EntityCase{"Nested", "<!DOCTYPE a [<!ENTITY n \"<i>N</i>\"><!ENTITY o \"[&n;&#38;#60;]\">]><a>&o;&o;</a>",
                   "<a>[<i>N</i>&lt;][<i>N</i>&lt;]</a>", nullptr},
        EntityCase{"NamespaceOfThePlace",
                   "<!DOCTYPE a [<!ENTITY m \"<p:b p:x='1'/>\">]><a xmlns:p=\"urn:p\"><c>&m;</c></a>",
                   "<a xmlns:p=\"urn:p\"><c><p:b p:x=\"1\"></p:b></c></a>",
                   "<a><c><p:b xmlns:p=\"urn:p\" p:x=\"1\"></p:b></c></a>"},
        EntityCase{"DefaultsOfProducedElements",
                   "<!DOCTYPE a [<!ATTLIST b d CDATA \"dv\"><!ENTITY m \"<b/><b d='own'/>\">]><a>&m;</a>",
                   "<a><b d=\"dv\"></b><b d=\"own\"></b></a>", nullptr},
        EntityCase{"MarkupInsideAnEntityElement",
                   "<!DOCTYPE a [<!ENTITY m \"<b xmlns='urn:b'>&#60;c/></b>\">]><a>&m;</a>",
                   "<a><b xmlns=\"urn:b\"><c></c></b></a>", nullptr},
        // Attribute values: entities expanded fully, literal whitespace as spaces, canonical escaping.
        EntityCase{"EntityInAttribute",
                   "<!DOCTYPE a [<!ENTITY n \"i&#9;j\"><!ENTITY v \"x&n;y&#38;#38;z\">]><a t=\"&v;\"/>",
                   "<a t=\"xi jy&amp;z\"></a>", nullptr},
        EntityCase{"QuotesAndLtFromEntities",
                   "<!DOCTYPE a [<!ENTITY q '\"&#38;#60;'>]><a t=\"&q;\"/>", "<a t=\"&quot;&lt;\"></a>", nullptr},
        // Declared types other than CDATA are collapsed; defaults are normalized the same way.
        EntityCase{"TokenizedTypes",
                   "<!DOCTYPE a [<!ATTLIST a n NMTOKENS #IMPLIED i ID #IMPLIED e (x|y) #IMPLIED c CDATA #IMPLIED>]>"
                   "<a n=\" 1  2  3 \" i=\" id \" e=\"  y \" c=\" c  d \"/>",
                   "<a c=\" c  d \" e=\"y\" i=\"id\" n=\"1 2 3\"></a>", nullptr},
        EntityCase{"NormalizedDefaults",
                   "<!DOCTYPE a [<!ENTITY s \"&#9;s\"><!ATTLIST a t NMTOKENS \" x&s;  y \" u CDATA \"&s;&#9;\">]><a/>",
                   "<a t=\"x s y\" u=\" s&#x9;\"></a>", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XMLC14NRules, UnknownAndExternalEntitiesAreRefused) {
  EXPECT_THROW(Canon(*Load("<a>&nothing;</a>")), EElXMLError);
  // An external entity is never read, whatever it names.
  auto ext = Load("<!DOCTYPE a [<!ENTITY e SYSTEM '/etc/hostname'>]><a>&e;</a>");
  try {
    Canon(*ext);
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "External entity is not read: e");
  }
}

TEST(XMLC14NRules, DefaultAttributesOfTheDTD) {
  auto doc = Load("<!DOCTYPE a [<!ATTLIST b d CDATA 'dv' e CDATA 'ev'>]><a><b e='own'/></a>");
  EXPECT_EQ(Canon(*doc), "<a><b d=\"dv\" e=\"own\"></b></a>");
  EXPECT_EQ(Save(*doc), "\xef\xbb\xbf<!DOCTYPE a [<!ATTLIST b d CDATA 'dv' e CDATA 'ev'>]><a><b e='own'/></a>");
}

TEST(XMLC14NRules, ProcessingInstructionTargetAndData) {
  // As every verifier writes it: the target, one space, the data. (The raw content would give another digest.)
  auto doc = Load("<?pi    some data  ?><a><?empty   ?></a>");
  EXPECT_EQ(Canon(*doc), "<?pi some data  ?>\n<a><?empty?></a>");
}

TEST(XMLC14NMethods, URIs) {
  const struct {
    TElXMLCanonicalizationMethod m;
    const char16_t* uri;
  } table[] = {
      {xcmCanon, u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315"},
      {xcmCanonComment, u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments"},
      {xcmExclCanon, u"http://www.w3.org/2001/10/xml-exc-c14n#"},
      {xcmExclCanonComment, u"http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
      {xcmMinCanon, u"http://www.w3.org/2000/09/xmldsig#minimal"},
      {xcmCanon_v1_1, u"http://www.w3.org/2006/12/xml-c14n11"},
      {xcmCanonComment_v1_1, u"http://www.w3.org/2006/12/xml-c14n11#WithComments"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(CanonicalizationMethodToURI(row.m), row.uri);
    EXPECT_EQ(CanonicalizationMethodFromURI(row.uri), row.m);
  }
  EXPECT_EQ(CanonicalizationMethodFromURI(u""), xcmCanon);
  EXPECT_EQ(CanonicalizationMethodFromURI(u"http://www.w3.org/TR/2001/PR-xml-c14n-20010119"), xcmCanon);
  EXPECT_EQ(CanonicalizationMethodFromURI(u"http://www.w3.org/2001/10/xml-exc-c14n"), xcmExclCanon);
  for (auto bad : {xcmNone, static_cast<TElXMLCanonicalizationMethod>(8)}) {
    try {
      CanonicalizationMethodToURI(bad);
      FAIL();
    } catch (const EElXMLError& e) {
      EXPECT_EQ(ToUtf8(e.Message()), "Bad canonicalization method.");
    }
  }
  EXPECT_THROW(CanonicalizationMethodFromURI(u"urn:nothing"), EElXMLError);
}

TEST(XMLC14NNodeList, DocumentChildrenAroundTheElement) {
  auto doc = Load("<?a?><!--c--><r/><?b?>");
  std::vector<const TElXMLDOMNode*> nodes, refs;
  for (const TElXMLDOMNode* c = doc->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    nodes.push_back(c);
    refs.push_back(doc.get());
  }
  ByteArray out;
  CanonicalizeNodeList(nodes, refs, xcmCanonComment, UString(), nullptr,
                       [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
  EXPECT_EQ(test::Str(out), "<?a?>\n<!--c-->\n<r></r>\n<?b?>");
}

}  // namespace
}  // namespace zs
