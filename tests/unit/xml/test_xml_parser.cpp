// The parser: encoding detection and the declaration, the node kinds it keeps, and every failure with its message
// and byte position.
#include <gtest/gtest.h>

#include "unit/xml/XmlParserCases.h"
#include "unit/xml/XmlTestSupport.h"

namespace zs {
namespace {

using test::Load;
using test::Save;

using test::ErrorCase;

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, NameTheMessageAndTheBytePosition) {
  const ErrorCase& c = GetParam();
  try {
    Load(c.input);
    FAIL() << "no error for " << c.name;
  } catch (const EXMLDOMSyntax& e) {
    EXPECT_EQ(ToUtf8(e.Reason()), c.message);
    EXPECT_EQ(e.Position(), c.position);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(c.position));
    EXPECT_EQ(ToUtf8(e.Message()),
              "XML parse error at position " + std::to_string(c.position) + " (0x" + hex + "): " + c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, ParseErrors, ::testing::ValuesIn(test::ParserErrorCases()),
    [](const auto& info) { return std::string(info.param.name); });

std::string Utf16(const std::u16string& s, bool be);

TEST(XMLParser, DecodingErrorsNameTheBytePosition) {
  // Bytes that are not UTF-8, and characters XML 1.0 does not allow (which other parsers refuse outright): the
  // byte offset of the first bad one.
  for (const auto& c : test::DecodingErrorCases()) {
    try {
      Load(c.input);
      ADD_FAILURE() << c.name;
    } catch (const EElXMLEncodingError& e) {
      EXPECT_EQ(ToUtf8(e.Message()), "Invalid character at position: " + std::to_string(c.position)) << c.name;
    }
  }
}

TEST(XMLParser, SurrogatePairAcrossReadChunks) {
  // The pair's halves arrive in two reads of the stream (64 KiB apart): one character, no error.
  std::u16string text = u"<a>" + std::u16string(32764, u'x') + u"\U0001F600</a>";
  auto doc = Load(Utf16(text, false));
  EXPECT_EQ(doc->GetDocumentElement()->GetTextContent().substr(32764), u"\U0001F600");
}

struct EncodingCase {
  const char* name;
  std::string input;
  const char* expectedText;  // UTF-8 of the document element's text
};

class EncodingDetection : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingDetection, ReadsTheText) {
  auto doc = Load(GetParam().input);
  ASSERT_NE(doc->GetDocumentElement(), nullptr);
  EXPECT_EQ(ToUtf8(doc->GetDocumentElement()->GetTextContent()), GetParam().expectedText);
}

std::string Utf16(const std::u16string& s, bool be) {
  std::string out;
  for (char16_t c : s) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += be ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    FirstBytesAndDeclaration, EncodingDetection,
    ::testing::Values(
        EncodingCase{"Utf8Plain", "<a>\xc5\xbe</a>", "\xc5\xbe"},
        EncodingCase{"Utf8Bom", "\xef\xbb\xbf<a>\xc5\xbe</a>", "\xc5\xbe"},
        EncodingCase{"Utf16LeBom", "\xff\xfe" + Utf16(u"<a>\u017e</a>", false), "\xc5\xbe"},
        EncodingCase{"Utf16BeBom", "\xfe\xff" + Utf16(u"<a>\u017e</a>", true), "\xc5\xbe"},
        EncodingCase{"Utf16LeNoBom", Utf16(u"<a>\u017e</a>", false), "\xc5\xbe"},
        EncodingCase{"Utf16BeNoBom", Utf16(u"<a>\u017e</a>", true), "\xc5\xbe"},
        // A UTF-8 byte-order mark, and the declaration names windows-1250: the rest is windows-1250.
        EncodingCase{"BomThenWindows1250", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\x9e\x8a</a>",
                     "\xc5\xbe\xc5\xa0"},
        EncodingCase{"DeclaredLatin2", "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xb5</a>", "\xc4\xbe"},
        EncodingCase{"DeclaredKoi8r", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>\xc1</a>", "\xd0\xb0"},
        // An unknown charset name reads as ISO-8859-1.
        EncodingCase{"UnknownIsLatin1", "<?xml version=\"1.0\" encoding=\"x-unknown-cs\"?><a>\xe9</a>", "\xc3\xa9"},
        // A byte-oriented input cannot switch to UTF-16 by its declaration.
        EncodingCase{"NoSwitchToUtf16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xc5\xbe</a>", "\xc5\xbe"},
        // A UTF-16 input stays UTF-16 whatever its declaration names.
        EncodingCase{"Utf16StaysUtf16", "\xfe\xff" + Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u017e</a>", true),
                     "\xc5\xbe"},
        // UTF-7, announced by "+ADw" (the "<" shifted), with its declaration.
        EncodingCase{"Utf7", "+ADw-?xml version=\"1.0\" encoding=\"UTF-7\"?+AD4APA-a+AD4-+AX4- 1+-1+ADw-/a+AD4-",
                     "\xc5\xbe 1+1"},
        // Beyond the BMP: a surrogate pair (4 UTF-8 bytes again).
        EncodingCase{"AstralPlane", "<a>\xf0\x9f\x98\x80</a>", "\xf0\x9f\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XMLParser, DeclarationDecidesBeforeTheDefaultEncoding) {
  // "<?xml" in ASCII-compatible bytes (XML 1.0 Appendix F): the declaration's charset, UTF-8 when it names none,
  // whatever the default (the output charset) is.
  auto utf8 = Load("<?xml version=\"1.0\"?><a>\xc5\xbe</a>", u"utf-16");
  EXPECT_EQ(ToUtf8(utf8->GetDocumentElement()->GetTextContent()), "\xc5\xbe");
  auto latin2 = Load("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xb5</a>", u"utf-16");
  EXPECT_EQ(ToUtf8(latin2->GetDocumentElement()->GetTextContent()), "\xc4\xbe");
  auto cp1250 = Load("<?xml version=\"1.0\"?><a>\xc5\xbe</a>", u"windows-1250");
  EXPECT_EQ(ToUtf8(cp1250->GetDocumentElement()->GetTextContent()), "\xc5\xbe");
  // Without a declaration the default still reads it.
  auto plain = Load("<a>\x9e</a>", u"windows-1250");
  EXPECT_EQ(ToUtf8(plain->GetDocumentElement()->GetTextContent()), "\xc5\xbe");
}

TEST(XMLParser, DefaultEncodingReadsUnmarkedInput) {
  auto doc = Load("<a>\x9e</a>", u"windows-1250");
  EXPECT_EQ(ToUtf8(doc->GetDocumentElement()->GetTextContent()), "\xc5\xbe");
}

TEST(XMLParser, DeclarationProperties) {
  auto doc = Load("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?><a/>");
  EXPECT_EQ(doc->FXMLVersion, u"1.0");
  EXPECT_EQ(doc->FOriginalEncoding, u"UTF-8");
  EXPECT_EQ(doc->FStandAlone, 1);
  auto none = Load("<a/>");
  EXPECT_TRUE(none->FXMLVersion.empty());
  EXPECT_EQ(none->FStandAlone, -1);
  // "<?xml" not followed by whitespace is an ordinary processing instruction.
  auto pi = Load("<?xml-stylesheet href=\"a\"?><a/>");
  EXPECT_EQ(pi->GetFirstChild()->GetNodeType(), TElXMLNodeType::ProcessingInstruction);
}

TEST(XMLParser, KeepsReferencesAsNodesAndNamespacesResolved) {
  auto doc = Load(
      "<r xmlns='urn:d' xmlns:p='urn:p'><p:e p:a='1' b='&amp;&#65;&#x42;' u:c='2'>x&lt;y&ent;</p:e><u:f/></r>");
  TElXMLDOMElement* r = doc->GetDocumentElement();
  EXPECT_EQ(r->GetNamespaceURI(), u"urn:d");
  auto* e = static_cast<TElXMLDOMElement*>(r->GetFirstChild());
  EXPECT_EQ(e->GetNamespaceURI(), u"urn:p");
  EXPECT_EQ(e->GetAttributeNode(u"p:a")->GetNamespaceURI(), u"urn:p");
  EXPECT_EQ(e->GetAttributeNode(u"b")->GetNamespaceURI(), u"");  // unprefixed attributes have no namespace
  // An undeclared prefix: empty namespace, no error.
  EXPECT_EQ(e->GetAttributeNode(u"u:c")->GetNamespaceURI(), u"");
  EXPECT_EQ(static_cast<TElXMLDOMElement*>(e->GetNextSibling())->GetNamespaceURI(), u"");
  // The attribute value: a text and references, in order.
  const TElXMLDOMAttr* b = e->GetAttributeNode(u"b");
  ASSERT_EQ(b->GetChildNodes().size(), 3u);
  EXPECT_EQ(static_cast<TElXMLDOMEntityReference*>(b->GetFirstChild())->GetName(), u"amp");
  EXPECT_EQ(static_cast<TElXMLDOMEntityReference*>(b->GetLastChild())->GetName(), u"$42");
  EXPECT_EQ(b->GetValue(), u"&AB");
  EXPECT_EQ(b->Quote, u'\'');
  // Content: text, reference, text, reference (kept even when undeclared).
  const auto kids = e->GetChildNodes();
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[1]->GetNodeType(), TElXMLNodeType::EntityReference);
  EXPECT_EQ(static_cast<TElXMLDOMEntityReference*>(kids[3])->GetName(), u"ent");
}

TEST(XMLParser, LineEndsNormalisedWhenAsked) {
  const std::string input = "<a b='1\r\n2'>x\r\ny\rz<!--c\r\n--></a>";
  auto norm = Load(input);
  EXPECT_EQ(ToUtf8(norm->GetDocumentElement()->GetAttribute(u"b")), "1\n2");
  EXPECT_EQ(ToUtf8(static_cast<TElXMLDOMText*>(norm->GetDocumentElement()->GetFirstChild())->GetData()), "x\ny\nz");
  auto raw = Load(input, UString(), false);
  EXPECT_EQ(ToUtf8(static_cast<TElXMLDOMText*>(raw->GetDocumentElement()->GetFirstChild())->GetData()),
            "x\r\ny\rz");
}

TEST(XMLParser, LineEndsAcrossReadChunks) {
  // The reader takes 64 KiB at a time: a CR LF split between two reads is still one line feed, with its position.
  for (size_t crAt : {size_t(65535), size_t(65536), size_t(131071)}) {
    std::string s = "<a>";
    s.append(crAt - s.size(), 'x');
    s += "\r\n<b/>\r";
    s += "</a>";
    auto doc = Load(s);
    const auto* t = static_cast<TElXMLDOMText*>(doc->GetDocumentElement()->GetFirstChild());
    EXPECT_EQ(t->GetData().size(), crAt - 3 + 1) << crAt;
    EXPECT_EQ(t->GetData().back(), u'\n');
    EXPECT_EQ(t->GetNextSibling()->GetPosInStream(), static_cast<int64_t>(crAt + 2));
    EXPECT_EQ(static_cast<TElXMLDOMText*>(doc->GetDocumentElement()->GetLastChild())->GetData(), u"\n");
  }
  auto end = Load("<a/>\r");
  EXPECT_EQ(static_cast<TElXMLDOMText*>(end->GetLastChild())->GetData(), u"\n");
}

TEST(XMLParser, DoctypeKeepsSubsetRawAndReadsDeclarations) {
  const std::string subset =
      "\n<!ENTITY e1 \"Hello &#65;&amp;x\">\n<!ENTITY % pe \"x\">%pe;\n<!ENTITY ext SYSTEM \"/etc/passwd\">\n"
      "<!ATTLIST el a CDATA \"def\" b CDATA #IMPLIED c (x|y) 'x' d CDATA #FIXED \"fix\">\n"
      "<!ELEMENT el (#PCDATA)>\n<!NOTATION gif PUBLIC \"-//gif\">\n<!-- ]> in a comment -->\n<?pi ]> ?>\n"
      "<![IGNORE[ <!ENTITY no \"x\"> ]]>\n";
  auto doc = Load("<!DOCTYPE root PUBLIC \"-//X//EN\" \"x.dtd\" [" + subset + "]>\n<root/>");
  const TElXMLDOMDocumentType* dt = doc->GetDocType();
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(ToUtf8(dt->InternalSubset), subset);
  EXPECT_EQ(dt->PublicId, u"-//X//EN");
  EXPECT_EQ(dt->SystemId, u"x.dtd");
  ASSERT_NE(dt->FindEntity(u"e1"), nullptr);
  EXPECT_EQ(dt->FindEntity(u"e1")->Value, u"Hello A&amp;x");  // character references replaced, others kept
  EXPECT_TRUE(dt->FindEntity(u"ext")->IsExternal);
  EXPECT_EQ(dt->FindEntity(u"pe"), nullptr);  // parameter entities are not general entities
  EXPECT_EQ(dt->FindEntity(u"no"), nullptr);
  const auto defaults = dt->DefaultAttributesOf(u"el");
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0]->Name, u"a");
  EXPECT_EQ(defaults[1]->Value, u"x");
  EXPECT_EQ(defaults[2]->Value, u"fix");
  ASSERT_EQ(dt->Notations().size(), 1u);
  // The subset comes back unchanged.
  EXPECT_EQ(Save(*doc), "\xef\xbb\xbf<!DOCTYPE root PUBLIC \"-//X//EN\" \"x.dtd\" [" + subset + "]>\n<root/>");
}

TEST(XMLParser, TwoTopLevelElementsAreAccepted) {
  auto doc = Load("<a/>\n<b/>");
  EXPECT_EQ(doc->GetDocumentElement()->GetLocalName(), u"a");
  EXPECT_EQ(doc->GetDocumentElement()->GetNextSibling()->GetNextSibling()->GetLocalName(), u"b");
}

TEST(XMLParser, NodesKnowWhereTheyWereRead) {
  auto doc = Load("<a>  <b x='1'>t</b></a>");
  const TElXMLDOMNode* b = doc->GetDocumentElement()->GetLastChild();
  EXPECT_EQ(b->GetPosInStream(), 5);
  EXPECT_EQ(b->GetLenInStream(), 14);
}

// A value read as one run of text is held without its node until asked for: the children seen through the API are
// the same as for any other value, and every operation on them behaves as on a loaded text node.
TEST(XMLParser, AttributeValuesReadAsOneRunBehaveAsTextChildren) {
  auto doc = Load("<a x='v\xC3\xA1l' y=\"p&amp;q\" z=''/>");
  TElXMLDOMElement* a = doc->GetDocumentElement();
  TElXMLDOMAttr* x = a->GetAttributeNode(u"x");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->HasChildNodes());
  EXPECT_EQ(x->GetValue(), u"v\u00E1l");
  TElXMLDOMNode* text = x->GetFirstChild();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetNodeType(), TElXMLNodeType::Text);
  EXPECT_EQ(text->GetNodeValue(), u"v\u00E1l");
  EXPECT_EQ(text->GetParentNode(), x);
  EXPECT_EQ(x->GetLastChild(), text);
  EXPECT_EQ(x->GetFirstChild(), text);  // the same node on every call
  EXPECT_EQ(text->GetPosInStream(), 6);  // where the value's bytes are
  EXPECT_EQ(text->GetLenInStream(), 4);
  EXPECT_FALSE(a->GetAttributeNode(u"z")->HasChildNodes());
  EXPECT_EQ(a->GetAttributeNode(u"y")->GetChildNodes().size(), 3u);

  // Copies, deep and shallow, of a value that no caller has asked for.
  TElXMLDOMAttr* y = a->GetAttributeNode(u"y");
  auto copy = a->CloneNode(true);
  auto* cx = static_cast<TElXMLDOMElement*>(copy.get())->GetAttributeNode(u"x");
  EXPECT_EQ(cx->GetValue(), u"v\u00E1l");
  auto shallow = cx->CloneNode(false);
  EXPECT_FALSE(shallow->HasChildNodes());
  auto deep = cx->CloneNode(true);
  ASSERT_NE(deep->GetFirstChild(), nullptr);
  EXPECT_EQ(deep->GetFirstChild()->GetNodeValue(), u"v\u00E1l");
  EXPECT_EQ(deep->GetFirstChild()->GetNextSibling(), nullptr);

  // A child appended to such a value comes after it; a value set by the program replaces it.
  auto* cz = static_cast<TElXMLDOMElement*>(copy.get())->GetAttributeNode(u"z");
  cz->SetValue(u"new");
  EXPECT_EQ(cz->GetValue(), u"new");
  auto* cy = static_cast<TElXMLDOMElement*>(copy.get())->GetAttributeNode(u"y");
  EXPECT_EQ(cy->GetValue(), y->GetValue());
  TElXMLDOMAttr* fresh = static_cast<TElXMLDOMElement*>(copy.get())->GetAttributeNode(u"x");
  fresh->AppendChild(doc->CreateEntityReference(u"amp"));
  EXPECT_EQ(fresh->GetValue(), u"v\u00E1l&");
  EXPECT_EQ(fresh->GetFirstChild()->GetNodeType(), TElXMLNodeType::Text);
  a->GetAttributeNode(u"x")->SetValue(u"w");
  EXPECT_EQ(a->GetAttribute(u"x"), u"w");
  EXPECT_EQ(Save(*doc), "\xEF\xBB\xBF<a x=\"w\" y=\"p&amp;q\" z=''/>");
  // Written without ever making the nodes.
  auto again = Load("<a x='1' y=\"2\"/>");
  EXPECT_EQ(Save(*again), "\xEF\xBB\xBF<a x='1' y=\"2\"/>");
  EXPECT_EQ(test::Canon(*again), "<a x=\"1\" y=\"2\"></a>");
}

TEST(XMLParser, AFailedLoadKeepsWhatWasRead) {
  TElXMLDOMDocument doc;
  const std::string input = "<!--first--><a><b/>";
  EXPECT_THROW(doc.LoadFromBuffer(ByteArray(input.begin(), input.end())), EXMLDOMSyntax);
  ASSERT_NE(doc.GetFirstChild(), nullptr);
  EXPECT_EQ(doc.GetFirstChild()->GetNodeType(), TElXMLNodeType::Comment);
  EXPECT_NE(doc.GetDocumentElement(), nullptr);
}

}  // namespace
}  // namespace zs
