// The compact tree's loader against the DOM parser, its oracle: the repository's XML documents, generated ones in
// other charsets and line ends, every error of the parser's tables, truncated and damaged inputs. Each input is read
// by both roads and must give the same error or the same document (written forms and node by node, positions
// included). Then what the tree's records hold, and the loader's own limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/XmlTreeLoadDiff.h"
#include "unit/xml/XmlParserCases.h"
#include "xml/SBXMLCodec.h"

namespace zs {
namespace {

using test::DiffTreeLoad;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
  return s;
}

// What bench/make_xml.py writes, `items` items long: namespaces, Czech text, references, comments.
std::string BenchLikeDocument(int items) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<catalog xmlns=\"urn:example:catalog\" xmlns:p=\"urn:example:price\" xmlns:x=\"urn:example:extra\" "
         "version=\"2026.1\">\n";
  for (int i = 1; i <= items; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%07d", i);
    const std::string n = std::to_string(i);
    out += std::string("  <item id=\"i") + id + "\" p:currency=\"CZK\" x:flag=\"" + (i % 2 ? "yes" : "no") +
           "\" name=\"Polo\xC5\xBEka " + n + "\"><title xml:lang=\"cs\">N\xC3\xA1zev &amp; popis polo\xC5\xBEky " +
           n + "</title><p:price p:vat=\"21\" p:net=\"" + std::to_string(i * 7 % 1000) + ".50\">" +
           std::to_string(i * 13 % 10000) +
           ".45</p:price><x:note kind=\"plain\">P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD "
           "k\xC5\xAF\xC5\x88 \xC3\xBAp\xC4\x9Bl \xC4\x8F\xC3\xA1\x62\x65lsk\xC3\xA9 \xC3\xB3\x64y &lt;" +
           n + "&gt;</x:note>" + (i % 10 == 0 ? "<!-- every tenth -->" : "") + "<empty/></item>\n";
  }
  return out + "</catalog>\n";
}

// The UTF-8 text in another charset (the declaration, if any, left as it is).
std::string Encoded(const std::string& utf8, TElXMLCodec& codec) {
  const UString text = FromUtf8(utf8);
  std::string out;
  codec.Encode(text.data(), text.size(), out);
  return out;
}

TEST(XMLTreeParser, RepositoryDocumentsLoadAsTheDomParserLoadsThem) {
  const std::filesystem::path root = ZS_SOURCE_DIR;
  size_t files = 0;
  for (const char* dir : {"examples", "fuzz/corpus/xml", "fuzz/corpus/xml_enveloped", "fuzz/corpus/xmlsign",
                          "fuzz/corpus/xml_tree"}) {
    if (!std::filesystem::is_directory(root / dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (entry.path().extension() != ".xml" && std::string(dir).rfind("fuzz/", 0) != 0) continue;
      const std::string doc = ReadFile(entry.path());
      ++files;
      EXPECT_EQ(DiffTreeLoad(doc), "") << path;
      EXPECT_EQ(DiffTreeLoad(doc, UString(), false), "") << path << " (line ends as read)";
      EXPECT_EQ(DiffTreeLoad(Replace(doc, "\n", "\r\n")), "") << path << " (CR LF)";
      EXPECT_EQ(DiffTreeLoad(doc, u"windows-1250"), "") << path << " (default charset windows-1250)";
    }
  }
  EXPECT_GT(files, 20u);
}

TEST(XMLTreeParser, GeneratedDocumentsInOtherCharsetsAndLineEnds) {
  // Beyond the DOM reader's first windows (128 KiB): its window ends must not show.
  const std::string doc = BenchLikeDocument(700);
  ASSERT_GT(doc.size(), 3u * 64 * 1024);
  TElXMLUnicodeCodec le(false), be(true);
  TElXML8BitCodec cp1250(u"windows-1250");
  const std::string bare = doc.substr(doc.find('\n') + 1);  // without the declaration
  const struct {
    const char* name;
    std::string input;
    UString defaultEncoding;
    bool normalize;
  } cases[] = {
      {"utf-8", doc, u"", true},
      {"utf-8, line ends as read", doc, u"", false},
      {"utf-8 with a mark", "\xEF\xBB\xBF" + doc, u"", true},
      {"CR LF", Replace(doc, "\n", "\r\n"), u"", true},
      {"CR LF as read", Replace(doc, "\n", "\r\n"), u"", false},
      {"lone CR", Replace(doc, "\n", "\r"), u"", true},
      {"utf-16le with a mark", "\xFF\xFE" + Encoded(bare, le), u"", true},
      {"utf-16be without a mark", Encoded(bare, be), u"", true},
      {"utf-16le CR LF", "\xFF\xFE" + Encoded(Replace(bare, "\n", "\r\n"), le), u"", true},
      {"utf-16be with declaration", "\xFE\xFF" + Encoded(Replace(doc, "UTF-8", "UTF-16"), be), u"", true},
      {"windows-1250 declared",
       Encoded(Replace(doc, "encoding=\"UTF-8\"", "encoding=\"windows-1250\""), cp1250), u"", true},
      {"windows-1250 after a UTF-8 mark",
       "\xEF\xBB\xBF" + Encoded(Replace(doc, "encoding=\"UTF-8\"", "encoding=\"windows-1250\""), cp1250), u"", true},
      {"windows-1250 by default", Encoded(bare, cp1250), u"windows-1250", true},
      {"windows-1250 CR LF", Encoded(Replace(Replace(doc, "UTF-8", "windows-1250"), "\n", "\r\n"), cp1250), u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DiffTreeLoad(c.input, c.defaultEncoding, c.normalize), "") << c.name;
}

TEST(XMLTreeParser, TheParserErrorTablesGiveTheSameErrors) {
  for (const auto& c : test::ParserErrorCases()) {
    EXPECT_EQ(DiffTreeLoad(c.input), "") << c.name;
    TElXMLTree tree;
    TReadOnlyMemoryStream in(c.input.data(), c.input.size());
    try {
      LoadTree(in, UString(), true, tree);
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const EXMLDOMSyntax& e) {
      EXPECT_EQ(e.Position(), c.position) << c.name;
      EXPECT_EQ(ToUtf8(e.Reason()), c.message) << c.name;
    }
  }
  for (const auto& c : test::DecodingErrorCases()) EXPECT_EQ(DiffTreeLoad(c.input), "") << c.name;
}

// Inputs where the two readers could part: where an unreadable character is met, what looking ahead sees, names
// and charsets, declarations with references, entities.
TEST(XMLTreeParser, EdgeCasesAgree) {
  const std::string astral = "\xF0\x9F\x98\x80";
  const std::string cases[] = {
      "",
      " ",
      "\xEF\xBB\xBF",
      "<",
      "<a",
      "<a/",
      "<a/>\x01",
      "<a>\x01</a>",
      "<a b='1'\xFF/>",
      "<a b='1\xFF'/>",
      "<a>&amp;\xFF</a>",
      "<a>&\xFF;</a>",
      "<a>&#\xFF;</a>",
      "<a>&#x\xFF;</a>",
      "<a>&#123456789012345678901234567890123;</a>",
      "<a>&#x1234567890123456789012345678901;</a>",
      "<a>&#x10FFFF;&#xFFFE;</a>",
      "<a>&#55296;</a>",
      "<a><!-\xFF</a>",
      "<a><![CDAT\xFF</a>",
      "<a><![CDATA[x]]\xFF</a>",
      "<a><!--x--\xFF</a>",
      "<a><?p x?\xFF</a>",
      "<?xml version='1.0' encoding='windows-1250'?>\x9e<a/>",
      "<?xml version='1.0' encoding='windows-1250'?><a>\x9e\x81</a>",
      "<?xml version='1.0' encoding='windows-1250'?>\xFF",
      "<?xml version='1.0' encoding='utf8'?><a>\xC5\xBE</a>",
      "<?xml version='1.0' encoding='UTF-7'?><a>+AX4-</a>",
      "<?xml version='1.0' encoding='x-nothing'?><a>\xE9</a>",
      "<?xml version='1.0' encoding='UTF-16'?><a>\xC5\xBE</a>",
      "<?xml version='1.0'encoding='utf-8'?><a/>",
      "<?xml version='1.0' standalone='no' ?><a/>",
      "<?xml version='1.0' standalone='yes'\xFF",
      "<?xml  version = \"1.0\" ?>\n<a/>",
      "<?xml version='1.0'",
      "<?xml\xFF",
      "<?xml-stylesheet href='a'?><a/>",
      "<?xml?><a/>",
      "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1250'?><a>\x9e</a>",
      "+ADw-a+AD4-x+ADw-/a+AD4-",
      "+ADw-?xml version='1.0' encoding='windows-1250'?+AD4-+ADw-a+AD4-\x9e+ADw-/a+AD4-",
      "<a:b xmlns:a='urn:a' a:c='1' c='2'/>",
      "<:a :b='1'/>",
      "<a: b:='1'/>",
      "<xmlns:a xmlns:xmlns='urn:x'/>",
      "<a xmlns='urn:&amp;&#65;' xmlns:p='x&lt;y'><p:b/></a>",
      "<!DOCTYPE a [<!ENTITY e 'urn:e'>]><a xmlns:p='&e;' p:x='1'><p:b/></a>",
      "<a xmlns:p='urn:1'><b xmlns:p='urn:2'><p:c/></b><p:d/></a>",
      "<a xmlns='urn:1'><b xmlns=''/></a>",
      "<a xml:lang='cs' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns='1' xmlns='2'/>",
      "<a xmlns:p='u' xmlns:q='u' p:a='1' q:b='2' p:b='3'/>",
      "<a x='1' x:y='2' y='3' q:y='4'/>",
      "<a b='1\r\n2' c=\"\t\" d='&#10;'/>",
      "<a>x\r\ny\rz\r</a>\r\n",
      "<a>]]></a>",
      "<a><![CDATA[<&>]]]]></a>",
      "<a><!-- - -- ---></a>",
      "<a><?pi?><?pi x?x?" "?></a><?top?>",
      "<a\tb='1'\nc='2'\r/>",
      "<a b = '1' ></a >",
      "<a></a><b/>",
      "<a/><!DOCTYPE a><b/>",
      "<!DOCTYPE a [<!ENTITY e 'x<b/>y'>]><a>&e;&e;</a>",
      "<!DOCTYPE a [<!ENTITY e 'x<b>'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e 'x'><!ENTITY f '&e;&e;'>]><a f='&f;'>&f;&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'x'>]><a>&e;&nope;</a>",
      "<!DOCTYPE a [<!ATTLIST a x CDATA 'd'>]><a/>",
      "<!DOCTYPE a PUBLIC 'p' 's' [\r\n<!-- c -->\r\n]>\r\n<a/>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]\xFF",
      "<!DOCTYPE a [<!ENTITY e 'x'>]>\xFF",
      "<!DOCTYPE a [\xFF",
      "<!DOCTYPE a [<!ENTITY \xC5\xBE '\xC5\xBE'>]><a>&\xC5\xBE;</a>",
      "<!DOCTYPE",
      "<!DOCTYPEa>",
      "<\xC5\xBE\xC5\xA1 \xC4\x8D='1'>\xC5\xBE</\xC5\xBE\xC5\xA1>",
      "<a" + astral + " b" + astral + "='" + astral + "'>&#x1F600;</a" + astral + ">",
      "<a>\xE2\x80\xA8\xC2\x85</a>",
      "<a\xCC\x80/>",
      "<\xCC\x80/>",
      "<a>text</a   >",
      "<a></b>",
      "<a></>",
      "<a></a",
      "<a><b></a></b>",
      "<a x='1' y=\"2\" z=''/>",
      "<a x='&#60;' y='&lt;'/>",
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(DiffTreeLoad(c), "") << c;
    EXPECT_EQ(DiffTreeLoad(c, UString(), false), "") << c;
  }
  // The same in UTF-16, where positions count two bytes a unit.
  TElXMLUnicodeCodec le(false);
  for (const std::string& c : cases) {
    if (c.find('\xFF') != std::string::npos || c.find("encoding") != std::string::npos) continue;
    EXPECT_EQ(DiffTreeLoad("\xFF\xFE" + Encoded(c, le)), "") << "utf-16 " << c;
  }
}

// Every prefix of a document (an input cut anywhere) and every byte made unreadable or a control character: the
// error the DOM parser raises first is the loader's too.
TEST(XMLTreeParser, TruncatedAndDamagedInputsAgree) {
  const std::string docs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\n<!DOCTYPE r [<!ENTITY e 'v'>\n"
      "<!ATTLIST r d CDATA 'x'>]>\n<r xmlns='urn:r' xmlns:p='urn:p'>\r\n <p:a p:b='1&amp;&e;' c=\"\t2\">t&e;&#x41;"
      "<![CDATA[c]]><!--k--><?pi d?></p:a><e/>\xC5\xBE</r>\n<!--end-->",
      "\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1250'?><a b='\x9e'>\x8a<c/></a>",
  };
  for (const std::string& d : docs) {
    for (size_t n = 0; n <= d.size(); ++n) EXPECT_EQ(DiffTreeLoad(d.substr(0, n)), "") << "first " << n << " bytes";
    for (size_t i = 0; i < d.size(); ++i)
      for (const char bad : {'\x01', '\xFF', '<', '&'}) {
        std::string damaged = d;
        damaged[i] = bad;
        EXPECT_EQ(DiffTreeLoad(damaged), "") << "byte " << i << " made " << int(bad);
      }
  }
}

// The UTF-8 check takes sixteen bytes at a time while they hold ASCII and two-byte characters: runs of mixed
// characters, with a bad sequence at every place a block can put it, must stop where the DOM reader stops.
TEST(XMLTreeParser, MixedCharacterRunsStopWhereTheDomReaderStops) {
  const char* const good[] = {"a", "ab", "\n", "\t", "\r", "\x7F", "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE2\x82\xAC",
                              "\xED\x9F\xBF", "\xEF\xBF\xBD", "\xF0\x9D\x84\x9E", "\xF4\x8F\xBF\xBF"};
  const char* const bad[] = {"\x01", "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC3", "\xC3\xC3", "\xE2\x82",
                             "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
                             "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF"};
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 400; ++round) {
    std::string run;
    const uint32_t pieces = 1 + next(40);
    for (uint32_t k = 0; k < pieces; ++k) run += good[next(std::size(good))];
    if (round % 4 != 0) run.insert(next(static_cast<uint32_t>(run.size()) + 1), bad[next(std::size(bad))]);
    for (const std::string& doc : {"<r>" + run + "</r>", "<r a='" + run + "'/>", "<r><!--" + run + "--></r>"})
      EXPECT_EQ(DiffTreeLoad(doc), "") << "round " << round;
  }
}

TEST(XMLTreeParser, HostileShapesAgree) {
  // Depth, attribute counts (the duplicate check's large road) and long runs, smaller than the DOM parser's own
  // hostile tests so that both roads and four written forms stay quick.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  std::string wide = "<a";
  for (int i = 0; i < 20000; ++i) wide += " a" + std::to_string(i) + "=\"\"";
  const std::string repeated = wide + " a19999='x'/>";
  wide += "/>";
  const std::string cases[] = {deep, wide, repeated, "<a v='" + std::string(1 << 20, 'v') + "'>" +
                                                         std::string(1 << 20, 't') + "</a>"};
  for (const std::string& c : cases) EXPECT_EQ(DiffTreeLoad(c).substr(0, 300), "") << c.substr(0, 40);
}

TEST(XMLTreeParser, TooLongNamesFailWhereTheDomParserFails) {
  // The DOM parser measures a name at the ends of its 64 KiB windows: names that pass the limit before, across and
  // after a window end, in UTF-8 and UTF-16.
  const size_t limit = kXMLMaxNameLength;
  TElXMLUnicodeCodec le(false);
  for (size_t lead : {size_t(0), size_t(100), size_t(60000), size_t(131000)}) {
    for (size_t length : {limit, limit + 1, limit + 5000, 2 * limit}) {
      const std::string doc = "<r>" + std::string(lead, ' ') + "<" + std::string(length, 'n') + "/></r>";
      EXPECT_EQ(DiffTreeLoad(doc), "") << lead << " " << length;
      EXPECT_EQ(DiffTreeLoad("\xFF\xFE" + Encoded(doc, le)), "") << "utf-16 " << lead << " " << length;
    }
  }
  // Two-byte characters: the limit counts units, the windows bytes.
  const std::string wide = "<r><" + std::string("n") + Replace(std::string(limit, 'x'), "x", "\xC5\xBE") + "/></r>";
  EXPECT_EQ(DiffTreeLoad(wide), "");
}

TEST(XMLTreeParser, RecordsHoldWhatTheStoreSays) {
  const std::string doc =
      "<?xml version='1.0'?><r xmlns:p='urn:p' p:a=\"x&amp;y\" b='1\r\n2'><!--c\r--><![CDATA[d]]><?t e?>&amp;&#65;"
      "&#x42;text\r\n<p:e/></r>";
  TElXMLTree tree;
  TReadOnlyMemoryStream in(doc.data(), doc.size());
  LoadTree(in, UString(), true, tree);
  EXPECT_EQ(tree.XMLVersion, u"1.0");
  const TElXMLTree::NodeId r = tree.DocumentElement();
  ASSERT_NE(r, TElXMLTree::kNoNode);
  EXPECT_EQ(*tree.NameOf(tree.At(r).name).local, u"r");
  EXPECT_EQ(std::string_view(tree.Text()).substr(tree.At(r).start, tree.At(r).length), doc.substr(21));
  const TElXMLTree::AttrId a = tree.FirstAttr(r);
  ASSERT_EQ(tree.AttrCount(r), 3u);
  EXPECT_EQ(*tree.NameOf(tree.AttrAt(a).name).prefix, u"xmlns");
  EXPECT_EQ(tree.RawValue(a + 1), "x&amp;y");
  EXPECT_EQ(tree.AttrAt(a + 1).flags & (TElXMLTree::kAttrHasReference | TElXMLTree::kAttrQuoteApos),
            TElXMLTree::kAttrHasReference);
  EXPECT_EQ(*tree.NameOf(tree.AttrAt(a + 1).name).ns, u"urn:p");
  EXPECT_EQ(tree.RawValue(a + 2), "1\r\n2");
  EXPECT_TRUE(tree.AttrAt(a + 2).flags & TElXMLTree::kAttrHasWhitespace);
  EXPECT_TRUE(tree.AttrAt(a + 2).flags & TElXMLTree::kAttrQuoteApos);
  EXPECT_TRUE(tree.AttrAt(a + 2).flags & TElXMLTree::kAttrLast);
  // Children: comment, CDATA, PI, three references, text, element.
  std::vector<std::pair<TElXMLNodeType, std::string>> kids;
  for (TElXMLTree::NodeId c = tree.FirstChild(r); c != TElXMLTree::kNoNode; c = tree.NextSibling(c))
    kids.emplace_back(tree.Type(c), std::string(tree.RawData(c)));
  const std::vector<std::pair<TElXMLNodeType, std::string>> expected{
      {TElXMLNodeType::Comment, "c\r"},       {TElXMLNodeType::CDATASection, "d"},
      {TElXMLNodeType::ProcessingInstruction, "t e"}, {TElXMLNodeType::EntityReference, "amp"},
      {TElXMLNodeType::EntityReference, "#65"}, {TElXMLNodeType::EntityReference, "#x42"},
      {TElXMLNodeType::Text, "text\r\n"},      {TElXMLNodeType::Element, ""}};
  EXPECT_EQ(kids, expected);
  const TElXMLTree::NodeId comment = tree.FirstChild(r);
  EXPECT_TRUE(tree.At(comment).flags & TElXMLTree::kHasCR);
  const TElXMLTree::NodeId ref = tree.NextSibling(tree.NextSibling(tree.NextSibling(tree.NextSibling(comment))));
  EXPECT_EQ(*tree.NameOf(tree.At(ref).name).local, u"65");
  EXPECT_EQ(*tree.NameOf(tree.At(tree.LastChild(r)).name).ns, u"urn:p");

  // A UTF-16 input: the text is UTF-8, positions map back to the input's bytes.
  TElXMLUnicodeCodec le(false);
  const std::string wide = "\xFF\xFE" + Encoded("<a>\xC5\xBE" "\xF0\x9F\x98\x80<b/></a>", le);
  TElXMLTree t16;
  TReadOnlyMemoryStream in16(wide.data(), wide.size());
  LoadTree(in16, UString(), true, t16);
  EXPECT_TRUE(t16.HadBOM);
  const TElXMLTree::NodeId b = t16.LastChild(t16.DocumentElement());
  EXPECT_EQ(t16.SourcePosition(t16.At(b).start), 2 + 2 * (3 + 1 + 2));
}

TEST(XMLTreeParser, AStreamThatAnnouncesLessIsReadToItsEnd) {
  // A pipe-like stream that knows no size, handing out its bytes a few at a time (more than a read piece in all).
  struct Trickle : TStream {
    std::string data;
    size_t pos = 0;
    size_t Read(void* buffer, size_t count) override {
      const size_t n = std::min({count, size_t(1000), data.size() - pos});
      std::memcpy(buffer, data.data() + pos, n);
      pos += n;
      return n;
    }
    void Write(const void*, size_t) override {}
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    int64_t Size() override { return 0; }
  } trickle;
  trickle.data = BenchLikeDocument(400);
  TElXMLTree tree;
  LoadTree(trickle, UString(), true, tree);
  EXPECT_EQ(tree.Text(), trickle.data);
  TElXMLDOMDocument dom;
  TreeToDOM(tree, dom);
  TElXMLDOMDocument old;
  old.LoadFromBuffer(ByteArray(trickle.data.begin(), trickle.data.end()));
  EXPECT_EQ(test::WrittenForm(dom, xcmNone), test::WrittenForm(old, xcmNone));
  EXPECT_EQ(test::DiffDomTrees(old, dom), "");
}

TEST(XMLTreeParser, AnInputBeyondOneTreeIsRefusedBeforeItIsRead) {
  // A stream that announces more than 4 GiB: refused at once, nothing allocated for it.
  struct Huge : TStream {
    size_t Read(void*, size_t) override { throw EElStreamError(u"not to be read"); }
    void Write(const void*, size_t) override {}
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    int64_t Size() override { return int64_t{5} << 30; }
  } huge;
  TElXMLTree tree;
  try {
    LoadTree(huge, UString(), true, tree);
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "The document is too large for one XML tree (4 GiB or more)");
  }
}

}  // namespace
}  // namespace zs
