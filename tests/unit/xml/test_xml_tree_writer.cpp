// The compact store's plain and canonical writers against the node-object writers: for every document of a corpus
// (the repository's XML files, the fuzz seeds, the features of the writer and canonicalization tests, a generated
// catalogue and documents changed by the program as the signer changes them), the store made from the loaded
// document must give the same bytes (or the same error) in every method, charset, subtree and context.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/XmlTreeWriteDiff.h"
#include "unit/xml/XmlTestSupport.h"

namespace zs {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> CorpusFiles() {
  const fs::path top(ZS_SOURCE_DIR);
  std::vector<fs::path> files;
  for (const char* dir : {"tests/fixtures", "examples"})
    for (const auto& e : fs::recursive_directory_iterator(top / dir))
      if (e.is_regular_file() && e.path().extension() == ".xml") files.push_back(e.path());
  for (const char* dir : {"fuzz/corpus/xml", "fuzz/corpus/xml_enveloped", "fuzz/corpus/xmlsign",
                          "fuzz/corpus/xml_tree_write"})
    if (fs::exists(top / dir))
      for (const auto& e : fs::recursive_directory_iterator(top / dir))
        if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(XMLTreeWriter, RepositoryDocumentsAndSeeds) {
  const auto files = CorpusFiles();
  ASSERT_GT(files.size(), 20u);
  unsigned seed = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    const std::string bytes = ReadFile(f);
    EXPECT_EQ(test::DiffTreeWritersForInput(bytes), "");
    // The same document changed as the signer changes it.
    TElXMLDOMDocument doc;
    if (!test::LoadForTreeDiff(bytes, doc) || !test::EditLikeTheSigner(doc, seed++)) continue;
    TElXMLTree tree;
    DOMToTree(doc, tree);
    test::TreeDiffScope scope;
    scope.maxNodes = 16;  // the subtrees of the unchanged document were compared above
    EXPECT_EQ(test::DiffTreeWriters(doc, tree, scope), "");
  }
}

// The features of the writer and canonicalization tests, one document each.
const char* const kFeatureDocuments[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<a/>\n",
    "<?xml version='1.0' standalone='yes'?><a x='1' y=\"2\"/>",
    "<a t='&apos;&amp;&#65;&#x4a;&#x1F600;'>&lt;&gt;&amp;&quot;&apos;&#10;&#x1F600;&#13;&#x9;&#x85;&#127;</a>",
    "\n<!-- c -->\n<a>\n  <b>  x  </b>\t\n</a>\n<?pi  data ?>\n",
    "<?a?><!--c--><r/><?b?><!--d-->",
    "<?pi    some data  ?><a><?empty   ?><?t\ta\nb?></a>",
    "<a><!--x--y--><?t a?b?><![CDATA[<&>\r]]]]></a>",
    "<p:a xmlns:p='urn:p' xmlns='urn:d'><b xmlns=''/><p:c p:x='1'/></p:a>",
    "<u:a u:b='1'><u:c/></u:a>",
    "<a/>\n<b/>",
    "<!DOCTYPE a [\n  <!ENTITY e 'x'>\n  <!ATTLIST a b CDATA 'c'>\n]>\n<a>&e;</a>",
    "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>",
    "<!DOCTYPE a PUBLIC \"-//p\" \"a.dtd\">\n<a/>",
    "<:a b:=\"1\" :c=\"2\"/>",
    "<a k=\"\xc5\xbe\">\xc4\x8d\xf0\x9f\x98\x80\xe2\x82\xac</a>",
    "<a><b></b><c  x = '1'  /></a>",
    "<a t='say \"hi\" &amp; &quot;' u=\"it's\">x > y</a>",
    "<a t=\"1\t2\n3\r\n4\r5\" r=\"&#9;&#10;&#13;\">1\r\n2\r3\r</a>\r\n",
    "<r xmlns:p='urn:p'><p:a><p:b xmlns:p='urn:q'><p:c/></p:b></p:a></r>",
    "<r xmlns='urn:d'><a xmlns=''><b/></a><c xmlns=''/></r>",
    "<doc xmlns='urn:d' xmlns:z='urn:z' xml:lang='cs' xml:space='preserve'><e xml:base='http://x/'><f z:q='1' "
    "b='2' a='3' xmlns:y='urn:a' y:r='4'>text</f></e></doc>",
    "<!DOCTYPE a [<!ATTLIST b d CDATA 'dv' e CDATA 'ev' xml:lang CDATA 'en' p:q CDATA 'pq'>]><a xmlns:p='urn:p'><b "
    "e='own'/><b><c/></b></a>",
    "<!DOCTYPE a [<!ENTITY m \"<b x='1'>in &amp; &n;</b><p:c/>\"><!ENTITY n \"N&#38;#60;&#13;\"><!ATTLIST b d "
    "CDATA \"dv\">]>\n<a xmlns:p=\"urn:p\">&m;<p:q xmlns:p='urn:other'>&m;&n;</p:q></a>",
    "<!DOCTYPE a [<!ENTITY n \"in&#9;ner\"><!ENTITY v \"x&n;y&#38;#60;z\"><!ATTLIST a n NMTOKENS \"  x   y \" "
    "i ID #IMPLIED e (one|two) #IMPLIED t CDATA #IMPLIED>]>\n<a t=\"1\t2\n3&v;\" i=\" id1 \" e=\" one \" "
    "q='\"&v;\"'/>",
    "<a>&nothing;</a>",
    "<!DOCTYPE a [<!ENTITY e SYSTEM '/etc/hostname'>]><a>&e;</a>",
    "<!DOCTYPE a [<!ENTITY e 'x'>]><a t='&nothing;'/>",
    "<ds:Transform xmlns:ds='http://www.w3.org/2000/09/xmldsig#' Algorithm='urn:x'/>",
    "<r xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><x/><ds:Signature><ds:SignedInfo/></ds:Signature><b/>"
    "<y><ds:Signature/></y></r>",
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?><a t='\x9e'>\x8a\x9a\x80 \x9e</a>",
    "<a xmlns:\xc5\xbe='urn:\xc5\xbe'><\xc5\xbe:b/><c>\xe2\x82\xac</c><!--\xe2\x82\xac--></a>",
    "<a xmlns='urn:\xe2\x82\xac'/>",
    "<a>\xef\xbd\x81\xf0\x90\x80\x80</a>",
    "<a \xef\xbd\x81='1' \xf0\x90\x80\x80='2' b='3'/>",
};

TEST(XMLTreeWriter, FeatureDocuments) {
  for (const char* d : kFeatureDocuments) {
    SCOPED_TRACE(d);
    TElXMLDOMDocument loads;
    EXPECT_TRUE(test::LoadForTreeDiff(d, loads));
    EXPECT_EQ(test::DiffTreeWritersForInput(d), "");
  }
}

// The bench document's shape: a default and two prefixed namespaces, Czech text, references, comments.
std::string Catalogue(int items) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog xmlns=\"urn:example:catalog\" "
                  "xmlns:p=\"urn:example:price\" xmlns:x=\"urn:example:extra\" version=\"2026.1\">\n";
  for (int i = 1; i <= items; ++i) {
    const std::string n = std::to_string(i);
    s += "  <item id=\"i" + n + "\" p:currency=\"CZK\" x:flag=\"" + (i % 2 ? "yes" : "no") +
         "\" name=\"Polo\xc5\xbeka " + n + "\"><title xml:lang=\"cs\">N\xc3\xa1zev &amp; popis polo\xc5\xbeky " + n +
         "</title><p:price p:vat=\"21\" p:net=\"" + std::to_string(i * 7 % 1000) + ".50\">" +
         std::to_string(i * 13 % 10000) + ".45</p:price><x:note kind=\"plain\">P\xc5\x99\xc3\xadli\xc5\xa1 "
         "\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88 &lt;" + n + "&gt;</x:note>" +
         (i % 10 == 0 ? "<!-- every tenth -->" : "") + "<empty/></item>\n";
  }
  return s + "</catalog>\n";
}

TEST(XMLTreeWriter, GeneratedCatalogue) { EXPECT_EQ(test::DiffTreeWritersForInput(Catalogue(300)), ""); }

// Documents changed by the program as the signer changes them: values set (escaped the canonical way), elements
// made with namespaces whose prefixes are resolved on insertion or need declarations written, text with markup
// characters, nodes of every kind made by the program.
TEST(XMLTreeWriter, DocumentsChangedByTheProgram) {
  auto doc = test::Load("<r xmlns='urn:d' xmlns:p='urn:p'><a t='x'>1</a><p:b/><c xmlns=''/></r>");
  TElXMLDOMElement* r = doc->GetDocumentElement();
  auto* a = static_cast<TElXMLDOMElement*>(r->GetFirstChild());
  a->SetAttribute(u"t", u"x\ry\t\"<&>'");
  a->SetAttribute(u"Id", u"id-1");
  a->SetAttribute(u"p:u", u"prefixed");                         // the prefix in scope
  a->SetAttributeNS(u"urn:q", u"q:v", u"needs a declaration");  // written with a declaration
  TElXMLDOMElement* made = r->AppendChild(doc->CreateElementNS(u"urn:p", u"n"));  // takes the prefix p
  made->SetText(u"a<b&c\r\n\0d");
  made->AppendChild(doc->CreateComment(u"made -- comment"));
  made->AppendChild(doc->CreateProcessingInstruction(u"pi", u"data"));
  made->AppendChild(doc->CreateCDATASection(u"<cdata>"));
  made->AppendChild(doc->CreateEntityReference(u"amp"));
  TElXMLDOMElement* other = made->AppendChild(doc->CreateElementNS(u"urn:elsewhere", u"o:e"));
  other->DisablePrefixUpdate = true;
  other->SetAttributeNS(u"urn:p", u"p:w", u"1");
  TElXMLDOMElement* plain = static_cast<TElXMLDOMElement*>(r->GetLastChild()->GetPreviousSibling())
                                ->AppendChild(doc->CreateElement(u"x:undeclared"));
  plain->SetAttribute(u"k", u"\xc5\xbe\xe2\x82\xac");
  auto sig = doc->CreateElementNS(kXMLDSigNamespace, u"ds:Signature");
  sig->SetAttributeNS(kXMLNSNamespace, u"xmlns:ds", kXMLDSigNamespace);
  sig->AppendChild(doc->CreateElementNS(kXMLDSigNamespace, u"ds:SignedInfo"))->ExclCanon = true;
  r->InsertBefore(std::move(sig), r->GetFirstChild());
  doc->InsertBefore(doc->CreateComment(u"top"), r);
  TElXMLTree tree;
  DOMToTree(*doc, tree);
  EXPECT_EQ(test::DiffTreeWriters(*doc, tree), "");

  // A document of the program alone, no input at all.
  TElXMLDOMDocument fresh;
  TElXMLDOMElement* root = fresh.AppendChild(fresh.CreateElementNS(u"urn:r", u"r:root"));
  root->SetAttributeNS(kXMLNSNamespace, u"xmlns:r", u"urn:r");
  root->AppendChild(fresh.CreateElementNS(u"urn:r", u"child"))->SetText(u"\xc4\x8d");
  TElXMLTree freshTree;
  DOMToTree(fresh, freshTree);
  EXPECT_EQ(test::DiffTreeWriters(fresh, freshTree), "");
}

// The writers read the store directly: a tree whose text holds CR LF is normalised by the writers when the store
// says so, and left as it is when it does not.
TEST(XMLTreeWriter, LineEndsAsTheStoreSays) {
  auto raw = test::Load("<a t='1\r\n2'>x\r\ny\rz<!--c\r\n--></a>", UString(), false);
  TElXMLTree tree;
  DOMToTree(*raw, tree);
  auto save = [&](TElXMLCanonicalizationMethod m) {
    std::string s;
    SaveTree(tree, m, UString(), [&](const uint8_t* d, size_t n) { s.append(reinterpret_cast<const char*>(d), n); });
    return s;
  };
  EXPECT_EQ(save(xcmNone), "\xef\xbb\xbf<a t='1\r\n2'>x\r\ny\rz<!--c\r\n--></a>");
  EXPECT_EQ(save(xcmCanonComment), "<a t=\"1 2\">x&#xD;\ny&#xD;z<!--c\r\n--></a>");
  tree.SetNormalizeLineEnds(true);
  EXPECT_EQ(save(xcmNone), "\xef\xbb\xbf<a t='1\n2'>x\ny\nz<!--c\n--></a>");
  EXPECT_EQ(save(xcmCanonComment), "<a t=\"1 2\">x\ny\nz<!--c\n--></a>");
}

// The record layout as the loader lays it out (the header's contract), built by hand over the input's own bytes:
// slices of the text for data, literals with their references for attribute values, CR LF left to the writers.
TEST(XMLTreeWriter, ReadsTheLoadersRecordLayout) {
  const std::string input =
      "<r xmlns:p=\"urn:p\"><p:a x=\"1&amp;2\" p:y='q&#10;\"r'>t&lt;u<!--c\r\n--><?pi d?><![CDATA[<x>]]></p:a>\r\n</r>";
  TElXMLTree tree;
  tree.SetText(input);
  tree.XMLVersion.clear();
  auto at = [&](std::string_view piece) { return static_cast<uint32_t>(input.find(piece)); };
  using T = TElXMLTree;
  // A node whose source range starts where `whole` does in the input and is `length` bytes long (the whole piece
  // unless given): the markup around the data is the record kind's own (DataMarkup).
  auto node = [&](TElXMLNodeType type, T::NodeId parent, std::string_view whole, size_t length = std::string_view::npos) {
    const T::NodeId id = tree.NewNode(type);
    tree.AppendChild(parent, id);
    T::Node& n = tree.Mutable(id);
    n.start = at(whole);
    n.length = static_cast<uint32_t>(std::min(length, whole.size()));
    if (whole.substr(0, n.length).find('\r') != std::string_view::npos) n.flags |= T::kHasCR;
    return id;
  };
  auto attr = [&](T::AttrId id, T::NameId name, std::string_view literal, uint8_t flags) {
    T::Attr& a = tree.MutableAttr(id);
    a.name = name;
    a.start = at(literal) - 1;
    a.valueStart = at(literal);
    a.valueLength = static_cast<uint32_t>(literal.size());
    a.flags |= flags;
  };
  const T::NodeId r = node(TElXMLNodeType::Element, T::kDocumentNode, input);
  tree.Mutable(r).name = tree.InternName(u"", u"r", u"");
  tree.SetAttrs(r, tree.NewAttrs(1));
  attr(tree.FirstAttr(r), tree.InternName(u"xmlns", u"p", u""), "urn:p", 0);
  const T::NodeId a = node(TElXMLNodeType::Element, r, "<p:a");
  tree.Mutable(a).name = tree.InternName(u"p", u"a", u"urn:p");
  tree.SetAttrs(a, tree.NewAttrs(2));
  attr(tree.FirstAttr(a), tree.InternName(u"", u"x", u""), "1&amp;2", T::kAttrHasReference);
  attr(tree.FirstAttr(a) + 1, tree.InternName(u"p", u"y", u"urn:p"), "q&#10;\"r",
       T::kAttrHasReference | T::kAttrQuoteApos);
  node(TElXMLNodeType::Text, a, "t&", 1);  // "t": the slice before the reference
  tree.Mutable(node(TElXMLNodeType::EntityReference, a, "&lt;")).name = tree.InternName(u"", u"lt", u"");
  node(TElXMLNodeType::Text, a, "u<!", 1);
  node(TElXMLNodeType::Comment, a, "<!--c\r\n-->");
  node(TElXMLNodeType::ProcessingInstruction, a, "<?pi d?>");
  node(TElXMLNodeType::CDATASection, a, "<![CDATA[<x>]]>");
  node(TElXMLNodeType::Text, r, "\r\n</r>", 2);
  tree.SetNormalizeLineEnds(true);
  auto doc = test::Load(input);
  EXPECT_EQ(test::DiffTreeWriters(*doc, tree), "");
}

}  // namespace
}  // namespace zs
