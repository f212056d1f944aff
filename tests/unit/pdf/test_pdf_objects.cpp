// Object texts: what is read is written back byte for byte, what changes is rendered by the text rules, recorded
// offsets add up to positions in the written file; and the lexer's and filters' limits on hostile input.
#include <gtest/gtest.h>

#include "pdf/SBPDFFile.h"
#include "pdf/SBPDFFilters.h"
#include "pdf/SBPDFLexer.h"

namespace zs {
namespace {

// Parses one value out of `text` (owned by `file`, source kept alive by the caller).
std::unique_ptr<TElPDFObject> Parse(TElPDFFile& file, TElPDFMemorySource& source) {
  TElPDFParser parser(file, source, 0);
  return parser.ParseValue();
}

// Renders an object into memory through TElPDFOutput. The output is flushed and goes out of scope
// before the memory is read, so the string holds the whole text and not a part still buffered.
std::string Written(TElPDFObject& object) {
  TMemoryStream memory;
  {
    TElPDFOutput out(memory);
    object.Write(out, true);
    out.Flush();
  }
  return std::string(memory.Data().begin(), memory.Data().end());
}

TEST(PdfObjects, UnchangedTextIsWrittenBackExactly) {
  const char* texts[] = {
      "<</Type/Page>>",
      "<< /A [1 2.50 -3 (x\\)y) <4142> /N#20ame true null] /B << >>  /C 12 0 R >>",
      "[  1   2\r\n 3 ]",
      "(a (nested) string\\051)",
      "<41 42 4>",
      "/Name#41B",
  };
  // Each text has something a tidying writer would lose: 2.50 would become 2.5, the lone digit in
  // <41 42 4> would be padded, and #41 in a name would turn into A.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TElPDFFile file;
    TElPDFMemorySource source(text);
    auto object = Parse(file, source);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Written(*object), text);
  }
}

TEST(PdfObjects, ChangedContainerIsRenderedWithItsBefore) {
  TElPDFFile file;
  TElPDFMemorySource source("<< /Type/Page>>");
  auto object = Parse(file, source);
  auto* dict = static_cast<TElPDFDictionary*>(object.get());
  // Adding an entry means the source text no longer serves, and the dictionary is rendered anew.
  // That shows in the first entry too: the source has no space between /Type and /Page, the result
  // has one.
  dict->AddName("Rotate", "X");
  // Before " " kept; the new name value has the file's line break after it.
  EXPECT_EQ(Written(*dict), "<< /Type /Page/Rotate /X\n>>");
}

TEST(PdfObjects, ValuesAreRenderedByTheTextRules) {
  TElPDFFile file;
  struct Case {
    std::unique_ptr<TElPDFObject> object;
    const char* text;
  };
  auto real = [&](double v) {
    auto n = std::make_unique<TElPDFReal>(&file);
    n->SetRealValue(v);
    return n;
  };
  // Filled with push_back because each case owns its object through a unique_ptr, and the elements
  // of an initializer list can only be copied.
  std::vector<Case> cases;
  // Bytes a name cannot hold as they are become # and two hex digits: the space is 0x20, and in
  // the next case #, ( and ) are 0x23, 0x28 and 0x29.
  cases.push_back({std::make_unique<TElPDFName>(&file, "A B"), "/A#20B"});
  cases.push_back({std::make_unique<TElPDFName>(&file, "x#(y)"), "/x#23#28y#29"});
  cases.push_back({std::make_unique<TElPDFString>(&file, "a(b)\\\n"), "(a\\(b\\)\\\\\\n)"});
  cases.push_back({std::make_unique<TElPDFString>(&file, std::string("\x01\xFF", 2), TPDFStringEncoding::seHexadecimal),
                   "<01FF>"});
  // Octal encoding escapes only the byte that needs it: 0x01 becomes \001, while z stays a plain
  // letter.
  cases.push_back({std::make_unique<TElPDFString>(&file, "\x01z", TPDFStringEncoding::seOctal), "(\\001z)"});
  cases.push_back({real(66), "66"});
  cases.push_back({real(0.25), "0.25"});
  cases.push_back({real(-1.5), "-1.5"});
  cases.push_back({std::make_unique<TElPDFRef>(&file, 12, 3), "12 3 R"});
  cases.push_back({std::make_unique<TElPDFBoolean>(&file, true), "true"});
  for (auto& c : cases) EXPECT_EQ(Written(*c.object), c.text);
}

TEST(PdfObjects, StringsDecode) {
  // An octal escape takes at most three digits, so \1012 is A followed by 2, and \7 ends at the
  // bracket. A backslash before a line break joins the lines, while a bare CR LF becomes one LF. A
  // missing last hex digit counts as 0: the final 6 gives 0x60. A bad hex digit does not throw:
  // the value is empty and TypeErr is set.
  struct Case {
    const char* text;
    std::string value;
    bool typeErr;
  } cases[] = {
      {"(a\\nb\\t\\(\\)\\\\)", "a\nb\t()\\", false},
      {"(\\101\\1012\\7)", "AA2\x07", false},
      {"(line\\\r\njoined)", "linejoined", false},
      {"(cr\r\nlf)", "cr\nlf", false},
      {"<48656C6C6F>", "Hello", false},
      {"<48 65 6c 6>", "He\x6c\x60", false},
      {"<48zz>", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TElPDFFile file;
    TElPDFMemorySource source(c.text);
    auto object = Parse(file, source);
    auto* s = dynamic_cast<TElPDFString*>(object.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Str(), c.value);
    EXPECT_EQ(s->TypeErr(), c.typeErr);
  }
}

TEST(PdfObjects, OffsetsAddUpToPositionsInTheWrittenText) {
  TElPDFFile file;
  auto dict = file.New<TElPDFDictionary>();
  auto inner = file.New<TElPDFDictionary>();
  // These plain pointers stay valid when inner and dict are moved below, since a move hands over
  // ownership and leaves the objects where they are. Four zero bytes in hexadecimal take ten
  // characters, brackets included.
  TElPDFString* contents = inner->AddString("Contents", std::string(4, '\0'), true, TPDFStringEncoding::seHexadecimal);
  TElPDFArray* range = inner->AddRect("ByteRange", 0, 0, 0, 0);
  dict->AddName("Type", "Sig");
  dict->Add("V", std::move(inner));
  TElPDFIndirect ind(&file, 7, 0);
  ind.SetBefore("\r\n");
  ind.SetObject(std::move(dict));
  TMemoryStream memory;
  // With other data already in the stream, an offset counted from the start of this object alone
  // would come out 100 too small.
  memory.Write(std::string(100, 'x').data(), 100);  // the object lands at offset 100
  {
    TElPDFOutput out(memory);
    ind.Write(out, true);
    out.Flush();
  }
  const std::string text(memory.Data().begin(), memory.Data().end());
  // Read only after the write, which is when the positions become known. Offset and size together
  // span the whole value, delimiters included.
  EXPECT_EQ(text.substr(static_cast<size_t>(contents->AbsoluteOffset()), static_cast<size_t>(contents->Size())), "<00000000>");
  EXPECT_EQ(text.substr(static_cast<size_t>(range->AbsoluteOffset()), static_cast<size_t>(range->Size())), "[0 0 0 0]");
  // The object's offset is the stream position at which its writing began, whatever line break was
  // set before it.
  EXPECT_EQ(ind.Offset(), 100);
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PdfObjects, HostileSyntaxEndsWithAnError) {
  // The second text closes none of its 600000 dictionaries, so the depth limit has to act before
  // the end of the data is noticed. The third is flat and meets the limit on size instead.
  struct Case {
    std::string text;
    const char16_t* message;
  } cases[] = {
      {std::string(1000000, '[') + std::string(1000000, ']'), u"Objects nested too deeply"},
      {Repeat("<</A ", 600000), u"Objects nested too deeply"},
      {"[" + Repeat("0 ", 1000001) + "]", u"Object too large"},
      {"(never closed", u"Illegal string"},
      {"<< 1 2 >>", u"Bad object"},
      {"[1 2", u"Unexpected EOF"},
      {"R", u"Invalid reference"},
      {")", u"Unexpected character"},
  };
  for (const Case& c : cases) {
    // The texts run to three million characters, so only the start goes into the trace.
    SCOPED_TRACE(c.text.substr(0, 20));
    TElPDFFile file;
    TElPDFMemorySource source(c.text);
    try {
      Parse(file, source);
      // Unlike FAIL, this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EElPDFParseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(PdfObjects, ReferenceChainsEndWithoutAValue) {
  // 1 0 R -> 2 0 R -> 1 0 R: the chain is not followed without end.
  TElPDFFile file;
  auto one = std::make_unique<TElPDFIndirect>(&file, 1, 0);
  one->SetObject(std::make_unique<TElPDFRef>(&file, 2, 0));
  auto two = std::make_unique<TElPDFIndirect>(&file, 2, 0);
  two->SetObject(std::make_unique<TElPDFRef>(&file, 1, 0));
  file.Add(std::move(one));
  file.Add(std::move(two));
  TElPDFRef start(&file, 1, 0);
  EXPECT_EQ(PDFResolve(&start), nullptr);
  EXPECT_EQ(PDFAsDictionary(&start), nullptr);
}

TEST(PdfXRefs, TheFlatTableKeepsTheRulesOfTheEntries) {
  // Numbers across blocks and at the limits; first entry wins, overwrite replaces, raise refuses; visits in order.
  TElPDFXRefs x;
  EXPECT_FALSE(x.Find(0).has_value());
  x.AddXRef(0, 65535, 0);
  x.AddXRef(4095, 2, 1234567890123);
  x.AddXRef(4096, 0, 17);
  x.AddXRefInStream(kMaxObjectNumber, 4096, 7);
  // The fourth argument turns a second entry for a number into an error, the fifth lets it replace
  // the first; with neither it is dropped silently.
  x.AddXRef(4096, 0, 99);                      // the newer section was read first: kept
  x.AddXRef(4095, 3, 55, false, true);         // overwrite
  EXPECT_THROW(x.AddXRef(4096, 0, 1, true), EElPDFError);
  x.AddXRef(-1, 0, 5);                         // no number a file may use
  x.AddXRef(kMaxObjectNumber + 1, 0, 5);
  // Nine calls leave four entries, 0, 4095, 4096 and the highest number: repeats do not count
  // twice, and numbers out of range are ignored without an error.
  EXPECT_EQ(x.Count(), 4u);
  EXPECT_EQ(x.HighestObjN(), kMaxObjectNumber);
  // A number next to used ones but never added has no entry, even though its neighbour 4096 does.
  EXPECT_FALSE(x.Find(4097).has_value());
  EXPECT_FALSE(x.Find(-7).has_value());
  EXPECT_FALSE(x.Find(0)->InUse());
  EXPECT_EQ(x.Find(0)->GenN, 65535);
  EXPECT_EQ(x.Find(4095)->Offset, 55);
  EXPECT_EQ(x.Find(4095)->GenN, 3);
  EXPECT_EQ(x.Find(4096)->Offset, 17);
  const auto last = x.Find(kMaxObjectNumber);
  ASSERT_TRUE(last && last->InUse());
  EXPECT_EQ(last->FEntryType, TPDFXrefEntryType::etObjStream);
  EXPECT_EQ(last->FStreamObj, 4096);
  EXPECT_EQ(last->FStreamIndex, 7);
  std::vector<int32_t> up, down, first2;
  x.ForEach([&](int32_t n, const TElPDFXrefEntry& e) { EXPECT_EQ(e.ObjN, n); up.push_back(n); return true; });
  x.ForEach([&](int32_t n, const TElPDFXrefEntry&) { down.push_back(n); return true; }, true);
  // The visitor returns false to stop. The number is stored before the test, so the second one is
  // still recorded: after it the size is 2 and the visit ends.
  x.ForEach([&](int32_t n, const TElPDFXrefEntry&) { first2.push_back(n); return first2.size() < 2; });
  EXPECT_EQ(up, (std::vector<int32_t>{0, 4095, 4096, kMaxObjectNumber}));
  EXPECT_EQ(down, (std::vector<int32_t>{kMaxObjectNumber, 4096, 4095, 0}));
  EXPECT_EQ(first2, (std::vector<int32_t>{0, 4095}));
  x.Clear();
  EXPECT_EQ(x.Count(), 0u);
  EXPECT_FALSE(x.Find(4096).has_value());
}

TEST(PdfFilters, PngPredictors) {
  // Two rows of three columns: Sub, Up, Average, Paeth and None undone as PNG does.
  struct Case {
    ByteArray in;
    ByteArray out;
  } cases[] = {
      {{0, 1, 2, 3, 0, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {{1, 1, 1, 1, 1, 2, 2, 2}, {1, 2, 3, 2, 4, 6}},
      {{2, 1, 2, 3, 2, 1, 1, 1}, {1, 2, 3, 2, 3, 4}},
      {{3, 2, 2, 2, 3, 2, 2, 2}, {2, 3, 3, 3, 5, 6}},
      {{4, 1, 1, 1, 4, 1, 1, 1}, {1, 2, 3, 2, 3, 4}},
  };
  // Every case passes predictor 12, yet the first byte of each row picks the method. Average,
  // second row: 2 + (0+2)/2 = 3, then 2 + (3+3)/2 = 5, then 2 + (5+3)/2 = 6, each half rounded
  // down.
  for (const Case& c : cases) EXPECT_EQ(PDFUndoPredictor(c.in, 12, 3), c.out);
  // Gives the text of the error, or "(none)" when nothing is thrown, so a missing error shows up
  // as a plain mismatch.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const EElPDFError& e) {
      return e.Message();
    }
    return UString(u"(none)");
  };
  // With three columns a row takes four bytes, the method byte and three of data; three bytes are
  // an incomplete row.
  EXPECT_EQ(message([] { PDFUndoPredictor({0, 1, 2}, 12, 3); }), u"Invalid PNG data");
  EXPECT_EQ(message([] { PDFUndoPredictor({7, 1, 2, 3}, 12, 3); }), u"Unsupported PNG predictor: 7");
  EXPECT_EQ(message([] { PDFUndoPredictor({1, 2}, 2, 1); }), u"Unsupported predictor algorithm: 2");
  // Inflation stops at its limit, whatever the data claims.
  const ByteArray bomb = PDFDeflate(ByteArray(1 << 20, 0));
  // Going over the limit is an error, not a shortened result. Below, a limit of 2097152 lets all
  // 1048576 bytes through.
  EXPECT_EQ(message([&] { PDFInflate(bomb, 1000); }), u"Decompression error: data too large");
  EXPECT_EQ(PDFInflate(bomb, 2 << 20).size(), size_t{1} << 20);
}

}  // namespace
}  // namespace zs
