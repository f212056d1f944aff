// Hostile documents: depth, size and counts that a recursive or quadratic reader, writer or canonicalizer would
// not survive, and entity tricks. Each is read, written plainly and canonically, and released.
#include <gtest/gtest.h>

#include <cstdint>

#include "unit/xml/XmlTestSupport.h"
#include "xml/SBXMLTransform.h"
#include "xml/SBXMLTreeDocument.h"

namespace zs {
namespace {

using test::Load;

// The 32-bit build runs in 2 GB of address space, and the sanitizer build pays several times over for memory: their
// large cases are smaller (the plain native build runs them at full size).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWide = false;
constexpr size_t kSanitizerShrink = 4;  // the sanitizer tree is also unoptimised
#else
constexpr bool kWide = UINTPTR_MAX > 0xFFFFFFFFu;
constexpr size_t kSanitizerShrink = 1;
#endif

size_t Written(TElXMLDOMDocument& doc, TElXMLCanonicalizationMethod m) {
  size_t n = 0;
  if (m == xcmNone) return doc.SaveToBuffer(xcmNone).size();
  TElXMLCanonicalOptions o;
  o.Method = m;
  CanonicalizeNode(doc, o, [&](const uint8_t*, size_t k) { n += k; });
  return n;
}

// "<a>" `depth` times, "x", and as many "</a>".
std::string NestedElements(size_t depth) {
  std::string s;
  s.reserve(depth * 7 + 1);
  for (size_t i = 0; i < depth; ++i) s += "<a>";
  s += "x";
  for (size_t i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(XMLHostile, AMillionNestedElements) {
  const size_t depth = 1000000 / kSanitizerShrink;
  const std::string s = NestedElements(depth);
  auto doc = Load(s);
  EXPECT_EQ(Written(*doc, xcmNone), s.size() + 3);  // with the byte-order mark
  EXPECT_EQ(Written(*doc, xcmCanon), s.size());
  EXPECT_EQ(Written(*doc, xcmExclCanon), s.size());
  auto copy = doc->Clone();
  copy.reset();
  doc.reset();  // released without recursion
}

TEST(XMLHostile, AMillionNestedElementsOnTheSigningRoad) {
  // The signing road's document: the store, its transforms and both chains (direct and copying).
  const size_t depth = 1000000 / kSanitizerShrink;
  const std::string s = NestedElements(depth);
  auto doc = std::make_unique<TElXMLDocument>();
  doc->LoadFromBuffer(ByteArray(s.begin(), s.end()));
  EXPECT_EQ(doc->SaveToBuffer(xcmNone).size(), s.size() + 3);
  EXPECT_EQ(CanonicalizeXMLNodeToBytes(doc->Node(), xcmExclCanon).size(), s.size());
  TElXMLTransformChain direct;
  direct.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
  EXPECT_EQ(direct.TransformData(doc->GetDocumentElement(), xcmCanon).size(), s.size());
  for (const bool filterWhileWriting : {true, false}) {  // false: the copying road
    TElXMLTransformChain chain;
    chain.FilterWhileWriting = filterWhileWriting;
    chain.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
    chain.Add(std::make_unique<TElXMLC14NTransform>(xcmCanon));
    EXPECT_EQ(chain.TransformData(doc->GetDocumentElement(), xcmCanon).size(), s.size());
  }
  auto copy = doc->Clone();
  copy.reset();
  doc.reset();
}

TEST(XMLHostile, AHugeAttribute) {
  const size_t size = (kWide ? 100u * 1024 * 1024 : 16u * 1024 * 1024) / kSanitizerShrink;
  std::string s = "<a v=\"";
  s.append(size, 'v');
  s += "\"/>";
  auto doc = Load(s);
  EXPECT_EQ(doc->GetDocumentElement()->GetAttributeNode(u"v")->GetFirstChild()->GetNodeValue().size(), size);
  EXPECT_EQ(Written(*doc, xcmNone), s.size() + 3);
  EXPECT_EQ(Written(*doc, xcmCanon), s.size() + 3);  // "<a ...></a>" instead of "/>"
}

TEST(XMLHostile, AMillionAttributes) {
  const size_t count = (kWide ? 1000000 : 300000) / kSanitizerShrink;
  std::string s = "<a";
  for (size_t i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=\"\"";
  s += "/>";
  auto doc = Load(s);
  EXPECT_EQ(doc->GetDocumentElement()->GetAttributes().Count(), count);
  EXPECT_EQ(Written(*doc, xcmNone), s.size() + 3);
  EXPECT_EQ(Written(*doc, xcmCanon), s.size() + 3);
}

TEST(XMLHostile, AHugeEntityIsReplacedOnceAndBounded) {
  const size_t size = 8u * 1024 * 1024 / kSanitizerShrink;
  std::string s = "<!DOCTYPE a [<!ENTITY e \"";
  s.append(size, 'e');
  s += "\">]><a>&e;</a>";
  auto doc = Load(s);
  EXPECT_EQ(Written(*doc, xcmCanon), size + 7);
  // Many references to it pass the replacement limit: refused with a clear error rather than gigabytes of output.
  std::string many = s.substr(0, s.size() - 10) + "<a>";
  for (size_t i = 0; i < kXMLMaxEntityExpansion / size + 2; ++i) many += "&e;";
  many += "</a>";
  auto big = Load(many);
  try {
    Written(*big, xcmCanon);
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Entity expansion limit exceeded");
  }
}

TEST(XMLHostile, BillionLaughsIsRefusedByTheLimit) {
  // Nested references are expanded fully, as every verifier reads them: a "billion laughs" subset is read (each
  // entity is checked once) and its canonical form stops at the expansion limit instead of growing to gigabytes.
  // (A long innermost text reaches the limit after few expansions, so the sanitizer trees run it quickly too.)
  std::string s = "<!DOCTYPE lolz [<!ENTITY lol \"" + std::string(4096, 'l') + "\">";
  for (int i = 1; i <= 9; ++i) {
    s += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) s += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    s += "\">";
  }
  auto content = Load(s + "]><lolz>&lol9;</lolz>");
  auto small = Load(s + "]><lolz>&lol2;</lolz>");
  EXPECT_EQ(test::Canon(*small).size(), 409600u + 13);
  try {
    test::Canon(*content);
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Entity expansion limit exceeded");
  }
  // In an attribute value the expansion is checked while the document is read.
  try {
    Load(s + "]><lolz a='&lol9;'/>");
    FAIL();
  } catch (const EXMLDOMSyntax& e) {
    EXPECT_EQ(ToUtf8(e.Reason()), "TElXMLDOMEntityReference: entity lol9: Entity expansion limit exceeded");
  }
}

TEST(XMLHostile, ExternalSubsetAndEntitiesAreNeverRead) {
  // The subset names a file that exists and declares an entity: it is not read, so the entity stays unknown.
  const std::string path = ::testing::TempDir() + "/zs_xml_ext.dtd";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<!ENTITY secret \"from the file\">", f);
    std::fclose(f);
  }
  auto doc = Load("<!DOCTYPE a SYSTEM \"file://" + path + "\" [<!ENTITY % p SYSTEM \"" + path + "\"> %p;]><a>&secret;</a>");
  EXPECT_EQ(doc->GetDocType()->FindEntity(u"secret"), nullptr);
  EXPECT_THROW(test::Canon(*doc), EElXMLError);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace zs
