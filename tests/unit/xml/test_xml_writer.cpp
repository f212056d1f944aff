// The plain writer (xcmNone): a loaded document saved unchanged comes out as it went in, apart from the documented
// changes; the byte-order mark and declaration rules; the charsets of the output.
#include <gtest/gtest.h>

#include "unit/xml/XmlTestSupport.h"

namespace zs {
namespace {

using test::Load;
using test::Save;

const std::string kBom = "\xef\xbb\xbf";

struct RoundTrip {
  const char* name;
  std::string input;
  std::string expected;  // without the UTF-8 byte-order mark the writer adds
};

class XmlNoneRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(XmlNoneRoundTrip, WritesTheExpectedBytes) {
  auto doc = Load(GetParam().input);
  EXPECT_EQ(Save(*doc), kBom + GetParam().expected);
}

#define SAME(name, text) RoundTrip{name, text, text}

INSTANTIATE_TEST_SUITE_P(
    Features, XmlNoneRoundTrip,
    ::testing::Values(
        SAME("Declaration", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n<a/>\n"),
        // The declaration names the output codec, in its own spelling.
        RoundTrip{"DeclarationEncodingLowerCase", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        RoundTrip{"DeclarationQuotes", "<?xml version='1.0'?><a/>", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        SAME("QuoteCharacters", "<a x='1' y=\"2\"/>"),
        SAME("ReferencesAsRead", "<a t='&apos;&amp;&#65;&#x4a;&custom;'>&lt;&gt;&amp;&quot;&apos;&#10;&#x1F600;&e;</a>"),
        SAME("WhitespaceBetweenNodes", "\n<!-- c -->\n<a>\n  <b>  x  </b>\t\n</a>\n<?pi  data ?>\n"),
        SAME("CommentsPIsCDATA", "<a><!--x--y--><?t a?b?><![CDATA[<&>]]]]></a>"),
        SAME("Namespaces", "<p:a xmlns:p='urn:p' xmlns='urn:d'><b xmlns=''/><p:c p:x='1'/></p:a>"),
        SAME("UndeclaredPrefixGetsNoDeclaration", "<u:a u:b='1'/>"),
        SAME("TwoTopLevelElements", "<a/>\n<b/>"),
        SAME("InternalSubset", "<!DOCTYPE a [\n  <!ENTITY e 'x'>\n  <!ATTLIST a b CDATA 'c'>\n]>\n<a>&e;</a>"),
        SAME("DoctypeSystem", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>"),
        // A colon first or last belongs to the local name: the name comes back as it was read.
        SAME("ColonsAtTheEnds", "<:a b:=\"1\" :c=\"2\"/>"),
        SAME("NonAscii", "<a k=\"\xc5\xbe\">\xc4\x8d\xf0\x9f\x98\x80</a>"),
        // The documented changes: an element with a start and an end tag and no content becomes an empty-element
        // tag; the whitespace inside tags is not kept; ">" in text and what the attribute quote needs are escaped.
        // A tab or line feed typed into an attribute stays literal: it means a space, as in the original, where a
        // reference would mean the character itself.
        RoundTrip{"EmptyElementTag", "<a><b></b><c  x = '1'  /></a>", "<a><b/><c x='1'/></a>"},
        RoundTrip{"GreaterThanInText", "<a>x > y</a>", "<a>x &gt; y</a>"},
        RoundTrip{"QuoteInsideApostrophes", "<a t='say \"hi\"'/>", "<a t='say &quot;hi&quot;'/>"},
        SAME("TabAndLineFeedInAttribute", "<a t=\"1\t2\n3\"/>"),
        // Line ends: normalised by loading.
        RoundTrip{"LineEnds", "<a>1\r\n2\r3</a>\r\n", "<a>1\n2\n3</a>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XMLWriter, CarriageReturnKeptUnlessLoadedNormalised) {
  auto doc = Load("<a t='x\ry'>1\r2</a>", UString(), false);
  EXPECT_EQ(Save(*doc), kBom + "<a t='x\ry'>1\r2</a>");
  // A value set by the program is escaped the canonical way: its carriage return becomes a reference.
  doc->GetDocumentElement()->SetAttribute(u"t", u"x\ry");
  EXPECT_EQ(Save(*doc), kBom + "<a t=\"x&#xD;y\">1\r2</a>");
}

TEST(XMLWriter, ByteOrderMarkAndDeclarationRules) {
  auto doc = Load("<a>\xc5\xbe\xe2\x82\xac</a>");
  // No declaration in the input: UTF-8 output has the mark and no declaration.
  EXPECT_EQ(Save(*doc), kBom + "<a>\xc5\xbe\xe2\x82\xac</a>");
  // windows-1250 writes no mark, and a declaration with version 1.0 and its name.
  EXPECT_EQ(Save(*doc, xcmNone, u"windows-1250"),
            "<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\x9e\x80</a>");
  // A character the charset cannot encode becomes a character reference (read back as the same character).
  EXPECT_EQ(Save(*doc, xcmNone, u"iso-8859-2"), "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><a>\xbe&#x20AC;</a>");
  // An unknown charset name is refused.
  EXPECT_THROW(Save(*doc, xcmNone, u"x-nonsense"), EElXMLEncodingError);
  const std::string le = Save(*doc, xcmNone, u"UTF-16LE");
  EXPECT_EQ(le.substr(0, 4), std::string("\xff\xfe<\0", 4));
  const std::string be = Save(*doc, xcmNone, u"utf16be");
  EXPECT_EQ(be.substr(0, 4), std::string("\xfe\xff\0<", 4));
  // Both come back as the same document.
  EXPECT_EQ(Save(*Load(le)), Save(*Load(be)));
  doc->FWriteBOM = false;
  EXPECT_EQ(Save(*doc), "<a>\xc5\xbe\xe2\x82\xac</a>");
}

TEST(XMLWriter, SavedCharsetsReadBack) {
  auto doc = Load("<?xml version=\"1.0\"?><a b='\xc5\xa0'>\xc4\x8d\xc5\xbe</a>");
  for (const char16_t* cs : {u"windows-1250", u"ISO-8859-2", u"IBM852", u"utf-8", u"utf-16", u"utf-16be", u"utf-7"}) {
    const std::string bytes = Save(*doc, xcmNone, cs);
    auto again = Load(bytes);
    EXPECT_EQ(again->GetDocumentElement()->GetTextContent(), u"\u010d\u017e") << ToUtf8(cs);
    EXPECT_EQ(again->GetDocumentElement()->GetAttribute(u"b"), u"\u0160") << ToUtf8(cs);
  }
}

TEST(XMLWriter, SaveToFileReplacesOnlyWhenComplete) {
  const std::string dir = ::testing::TempDir();
  const UString path = FromUtf8(dir + "/zs_xml_save.xml");
  auto doc = Load("<a>x</a>");
  doc->SaveToFile(path);
  TElXMLDOMDocument back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.GetDocumentElement()->GetTextContent(), u"x");
  // A canonical 1.1 save in a single-byte charset fails and leaves the earlier file as it was.
  EXPECT_THROW(doc->SaveToFile(path, xcmCanon_v1_1, u"windows-1250"), EElXMLError);
  back.LoadFromFile(path);
  EXPECT_EQ(back.GetDocumentElement()->GetTextContent(), u"x");
}

TEST(XMLWriter, CanonicalSaveNeedsUtf8For11) {
  auto doc = Load("<a/>");
  try {
    Save(*doc, xcmCanonComment_v1_1, u"windows-1250");
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Canonical form must be encoded in UTF-8");
  }
  EXPECT_EQ(Save(*doc, xcmCanon_v1_1), "<a></a>");
  EXPECT_EQ(Save(*doc, xcmCanon, u"windows-1250"), "<a></a>");
}

TEST(XMLWriter, InnerAndOuterXML) {
  auto doc = Load("<r xmlns:p='urn:p'><p:a x='1'>t<b/></p:a></r>");
  const auto* a = static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetFirstChild());
  EXPECT_EQ(ToUtf8(a->GetInnerXML()), "t<b/>");
  EXPECT_EQ(ToUtf8(a->GetOuterXML()), "<p:a x='1'>t<b/></p:a>");
}

}  // namespace
}  // namespace zs

namespace zs {
namespace {

// Rewriting keeps each value's meaning: a literal tab, line feed or carriage return in an attribute read from the
// input stays literal (a parser reads a space, as from the original), a character the output charset lacks becomes
// a reference in text and attribute values, and where XML has no reference the writer refuses before writing.
TEST(XMLWriterCharset, ValuesKeepTheirMeaning) {
  auto doc = test::Load("<a x='1\t2' y='3\n4'>\xe2\x82\xac</a>");
  EXPECT_EQ(test::Save(*doc, xcmNone, u"utf-8"), "\xef\xbb\xbf<a x='1\t2' y='3\n4'>\xe2\x82\xac</a>");
  auto czech = test::Load("<a t='\xe2\x82\xac \xe2\x80\x93 \xce\xa9 \xc5\xbe'>\xe2\x82\xac \xe2\x80\x93 \xce\xa9 \xf0\x9f\x98\x80</a>");
  for (const char16_t* cs : {u"ISO-8859-2", u"windows-1250"}) {
    const std::string out = test::Save(*czech, xcmNone, cs);
    EXPECT_EQ(out.find('?', out.find("?>") + 2), std::string::npos) << out;
    EXPECT_NE(out.find("&#x3A9;"), std::string::npos) << out;
    EXPECT_NE(out.find("&#x1F600;"), std::string::npos) << out;  // one reference for the surrogate pair
    auto again = test::Load(out);
    EXPECT_EQ(again->GetDocumentElement()->GetTextContent(), czech->GetDocumentElement()->GetTextContent());
    EXPECT_EQ(again->GetDocumentElement()->GetAttribute(u"t"), czech->GetDocumentElement()->GetAttribute(u"t"));
  }
  struct Case {
    const char* doc;
    const char* where;
  } refused[] = {
      {"<a><!-- \xce\xa9 --></a>", "comment"},
      {"<a><?pi \xce\xa9?></a>", "processing instruction"},
      {"<a><![CDATA[\xce\xa9]]></a>", "CDATA"},
      {"<\xce\xa9/>", "name"},
      {"<a \xce\xa9='1'/>", "name"},
  };
  for (const Case& c : refused) {
    auto d = test::Load(c.doc);
    TMemoryStream out;
    try {
      d->SaveToStream(out, xcmNone, u"ISO-8859-2");
      ADD_FAILURE() << c.doc;
    } catch (const EElXMLEncodingError& e) {
      const std::string m = ToUtf8(e.Message());
      EXPECT_NE(m.find("U+03A9"), std::string::npos) << m;
      EXPECT_NE(m.find("iso-8859-2"), std::string::npos) << m;
      EXPECT_NE(m.find(c.where), std::string::npos) << m;
    }
    EXPECT_EQ(out.Data().size(), 0u) << c.doc;  // nothing written
  }
}

}  // namespace
}  // namespace zs
