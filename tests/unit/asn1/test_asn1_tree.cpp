// The DER tree: what loading accepts and stores, what it refuses and with which code, offsets, limits, and the
// encodings that saving writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "certificates/SBASN1Tree.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

// One row of the load table. On a refusal only used and code are compared, so the fields from
// tagId onward are filler there.
struct LoadCase {
  const char* name;
  const char* input;  // hex
  int64_t used;       // LoadFromBufferSingle result (-1 = refused)
  int code;           // LastErrorCode on refusal
  // Expectations on the first element when it loads.
  uint8_t tagId;
  // A null pointer skips the content comparison.
  const char* content;  // stored contents of the first primitive (or of its first child when constructed)
  int64_t tagSize;
  int32_t headerSize;
  bool undefSize;
};

// Sizes include the header and any end marker: 30 80 02 01 05 00 00 gives 2 + 3 + 2 = 7, and the
// eight-length-octet row gives a header of 1 + 1 + 8 = 10 and a size of 11. Code 514 covers
// lengths that run past the data as well as over-long length or tag number fields, while 517 means
// the input ended inside a header or before an end marker. In the child row all 6 bytes are
// present, but the parent has room for 3 and the child needs 4, hence 516 instead of 514.
const LoadCase kLoadCases[] = {
    {"indefinite sequence", "30 80 02 01 05 00 00", 7, 0, 0x30, "05", 7, 2, true},
    {"indefinite primitive", "04 80 00 00", -1, 513, 0, nullptr, 0, 0, false},
    {"empty integer becomes one zero octet", "02 00", 2, 0, 0x02, "00", 2, 2, false},
    {"bit string unused bits stored as 0", "03 02 05 A0", 4, 0, 0x03, "00 A0", 4, 2, false},
    {"nine length octets", "04 89 00 00 00 00 00 00 00 00 01 AA", -1, 514, 0, nullptr, 0, 0, false},
    {"eight length octets", "04 88 00 00 00 00 00 00 00 01 AA", 11, 0, 0x04, "AA", 11, 10, false},
    {"non-minimal length", "04 81 01 AA", 4, 0, 0x04, "AA", 4, 3, false},
    {"length beyond the data", "04 05 01 02", -1, 514, 0, nullptr, 0, 0, false},
    {"huge length", "04 88 FF FF FF FF FF FF FF FF 00", -1, 514, 0, nullptr, 0, 0, false},
    {"child past its parent", "30 03 04 02 01 02", -1, 516, 0, nullptr, 0, 0, false},
    {"truncated identifier only", "30", -1, 517, 0, nullptr, 0, 0, false},
    {"truncated length octets", "30 82 01", -1, 517, 0, nullptr, 0, 0, false},
    {"indefinite without end marker", "30 80 02 01 05", -1, 517, 0, nullptr, 0, 0, false},
    {"end marker with a bad second octet", "30 80 00 01", -1, 513, 0, nullptr, 0, 0, false},
    {"end marker with nothing open", "00 00", -1, 513, 0, nullptr, 0, 0, false},
    {"end marker inside a definite element", "30 02 00 00", -1, 513, 0, nullptr, 0, 0, false},
    {"high tag number, two octets", "1F 81 01 01 AA", 5, 0, 0x1F, "AA", 5, 4, false},
    {"high tag number, five octets", "1F 81 80 80 80 01 00", -1, 514, 0, nullptr, 0, 0, false},
    {"trailing bytes ignored", "02 01 01 FF FF", 3, 0, 0x02, "01", 3, 2, false},
    {"empty input", "", -1, 517, 0, nullptr, 0, 0, false},
    {"nested indefinite", "30 80 30 80 04 01 AA 00 00 00 00", 11, 0, 0x30, nullptr, 11, 2, true},
};

class Asn1LoadTable : public ::testing::TestWithParam<LoadCase> {};

// Runs a row through the single-element load and, when it is accepted, through the all-elements
// load as well, so that both entry points are held to the same result.
TEST_P(Asn1LoadTable, SingleLoad) {
  const LoadCase& c = GetParam();
  const ByteArray input = FromHex(c.input);
  TElASN1ConstrainedTag root;
  EXPECT_EQ(root.LoadFromBufferSingle(input.data(), input.size()), c.used);
  if (c.used < 0) {
    EXPECT_EQ(root.LastErrorCode(), c.code);
    EXPECT_FALSE(root.LastErrorMessage().empty());
    return;
  }
  EXPECT_EQ(root.LastErrorCode(), 0);
  // Fatal on purpose, because the element fetched next is dereferenced without a null check.
  ASSERT_EQ(root.Count(), 1u);
  const TElASN1CustomTag* t = root.GetField(0);
  EXPECT_EQ(t->TagId(), c.tagId);
  EXPECT_EQ(t->TagOffset(), 0);
  EXPECT_EQ(t->TagSize(), c.tagSize);
  EXPECT_EQ(t->TagHeaderSize(), c.headerSize);
  EXPECT_EQ(t->UndefSize(), c.undefSize);
  // Elements directly below the root have depth 1; their children have depth 2.
  EXPECT_EQ(t->Depth(), 1);
  if (c.content) {
    const TElASN1SimpleTag* s = t->AsSimple();
    // AsSimple gives null for a constructed element, and the expected contents then belong to its
    // first child. The nested indefinite row carries no contents because its first child is itself
    // constructed, so GetSimple(0) would find nothing.
    if (s == nullptr) s = t->AsConstrained()->GetSimple(0);
    ASSERT_NE(s, nullptr);
    // The expected text goes through FromHex and ToHex to drop its spaces, so "00 A0" compares
    // equal to "00A0".
    EXPECT_EQ(ToHex(s->Content()), ToHex(FromHex(c.content)));
  }
  // The same input through the all-elements load agrees (trailing garbage aside).
  if (std::string(c.name) != "trailing bytes ignored") {
    // The row with trailing bytes is left out because this load goes on after the first element
    // and would try to read FF FF as another one.
    TElASN1ConstrainedTag all;
    EXPECT_TRUE(all.LoadFromBuffer(input.data(), input.size()));
    EXPECT_EQ(all.Count(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Asn1LoadTable, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           std::string n = info.param.name;
                           // Test names may hold just letters, digits and underscores, so "high
                           // tag number, two octets" becomes high_tag_number__two_octets. Rows
                           // must stay distinct after this replacement, since duplicate names are
                           // rejected.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(Asn1Tree, RefusedBufferLoadReturnsFalseAndKeepsPartialChildren) {
  // A complete INTEGER is followed by a SEQUENCE that declares 5 content bytes with 2 left, so the
  // failure comes after one element has already been added.
  const ByteArray input = FromHex("02 01 01 30 05 02 01");
  TElASN1ConstrainedTag root;
  EXPECT_FALSE(root.LoadFromBuffer(input.data(), input.size()));
  EXPECT_EQ(root.LastErrorCode(), 514);
  // A lower bound, so the test does not fix whether the half-read SEQUENCE stays in the tree too.
  EXPECT_GE(root.Count(), 1u);  // the caller discards them
  // A reload starts from scratch.
  const ByteArray good = FromHex("02 01 07");
  EXPECT_TRUE(root.LoadFromBuffer(good.data(), good.size()));
  EXPECT_EQ(root.Count(), 1u);
  EXPECT_EQ(root.LastErrorCode(), 0);
}

TEST(Asn1Tree, SeveralTopLevelElementsAndOffsets) {
  // 30 06 { 30 04 { 02 02 01 00 } } 05 00
  const ByteArray input = FromHex("30 06 30 04 02 02 01 00 05 00");
  TElASN1ConstrainedTag root;
  ASSERT_TRUE(root.LoadFromBuffer(input.data(), input.size()));
  ASSERT_EQ(root.Count(), 2u);
  const TElASN1ConstrainedTag* outer = root.GetConstrained(0);
  ASSERT_NE(outer, nullptr);
  // The typed getters return null when the index exists but holds the other kind of element, and
  // GetField returns null past the end. Callers can therefore probe the structure without asking
  // for the kind first.
  EXPECT_EQ(root.GetConstrained(1), nullptr);
  EXPECT_EQ(root.GetSimple(0), nullptr);
  EXPECT_EQ(root.GetField(2), nullptr);
  // The second argument is the constructed flag, and both it and the tag must match.
  EXPECT_TRUE(outer->CheckType(0x30, true));
  EXPECT_FALSE(outer->CheckType(0x30, false));
  EXPECT_EQ(outer->TagContentSize(), 6);
  const TElASN1ConstrainedTag* inner = outer->GetConstrained(0);
  ASSERT_NE(inner, nullptr);
  // Offsets count from the start of the load, not from the parent: the outer header takes 2 bytes,
  // the inner one 2 more, so the elements sit at 2 and 4. The NULL after the 8-byte outer element
  // is at 8.
  EXPECT_EQ(inner->TagOffset(), 2);
  EXPECT_EQ(inner->TagSize(), 6);
  EXPECT_EQ(inner->Depth(), 2);
  const TElASN1SimpleTag* integer = inner->GetSimple(0);
  ASSERT_NE(integer, nullptr);
  EXPECT_EQ(integer->TagOffset(), 4);
  EXPECT_EQ(integer->TagSize(), 4);
  EXPECT_EQ(integer->Depth(), 3);
  EXPECT_EQ(ToHex(integer->Content()), "0100");
  const TElASN1SimpleTag* null = root.GetSimple(1);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->TagOffset(), 8);
  EXPECT_TRUE(null->CheckType(0x05, false));
  EXPECT_FALSE(root.Dump().empty());
}

// Builds depth nested indefinite SEQUENCEs around a NULL, 4 * depth + 2 bytes in all. Depth 2
// gives 30 80 30 80 05 00 00 00 00 00. The indefinite form avoids having to work out a length for
// every level.
ByteArray Nested(int depth) {
  ByteArray out;
  for (int i = 0; i < depth; ++i) out.push_back(0x30), out.push_back(0x80);
  out.push_back(0x05), out.push_back(0x00);
  for (int i = 0; i < depth; ++i) out.push_back(0x00), out.push_back(0x00);
  return out;
}

TEST(Asn1Tree, DepthLimit) {
  TElASN1ConstrainedTag root;
  // 255 constructed levels plus the NULL inside: depth 256 is the deepest accepted.
  const ByteArray ok = Nested(kASN1MaxTreeDepth - 1);
  EXPECT_EQ(root.LoadFromBufferSingle(ok.data(), ok.size()), static_cast<int64_t>(ok.size()));
  // One more level puts the NULL itself beyond the limit, so the primitive counts towards the
  // depth like the constructed elements around it.
  const ByteArray deep = Nested(kASN1MaxTreeDepth);
  EXPECT_EQ(root.LoadFromBufferSingle(deep.data(), deep.size()), -1);
  EXPECT_EQ(root.LastErrorCode(), 515);
  EXPECT_EQ(root.LastErrorMessage(), u"Max ASN.1 tree depth exceeded");
  // Far deeper input is refused the same way, without exhausting anything.
  const ByteArray hostile = Nested(100000);
  EXPECT_EQ(root.LoadFromBufferSingle(hostile.data(), hostile.size()), -1);
  EXPECT_EQ(root.LastErrorCode(), 515);
}

TEST(Asn1Tree, InputAboveTheBufferLimitIsRefusedByRaising) {
  // The size is one byte over the limit. This breach is raised as an exception, unlike malformed
  // input, which is reported through the return value and LastErrorCode.
  ByteArray big(static_cast<size_t>(kASN1MaxBufferLength) + 1, 0);
  TElASN1ConstrainedTag root;
  try {
    root.LoadFromBuffer(big.data(), big.size());
    FAIL() << "no error raised";
  } catch (const EElASN1RestrictionViolationError& e) {
    EXPECT_EQ(e.ErrorCode(), 518);
    EXPECT_EQ(e.Message(), u"Max ASN.1 buffer length exceeded");
  }
  // EXPECT_THROW also accepts classes derived from the one named, so a handler for EElASN1Error is
  // enough to catch this refusal.
  EXPECT_THROW(root.LoadFromBufferSingle(big.data(), big.size()), EElASN1Error);
  // Exactly at the limit the parser runs (and refuses a stray end-of-contents marker).
  big.pop_back();
  EXPECT_EQ(root.LoadFromBufferSingle(big.data(), big.size()), -1);
}

TEST(Asn1Tree, SaveWritesMinimalLengths) {
  // The sizes sit on both sides of the points where the length field grows: 127 fits in one octet,
  // 128 needs 81 80, 256 needs 82 01 00 and 65536 needs 83 01 00 00. For 70000, which is 0x011170,
  // the field is 83 01 11 70.
  struct Case {
    size_t size;
    const char* header;
  } cases[] = {{0, "0400"}, {127, "047F"}, {128, "048180"}, {200, "0481C8"}, {255, "0481FF"},
               {256, "04820100"}, {65535, "0482FFFF"}, {65536, "0483010000"}, {70000, "0483011170"}};
  for (const Case& c : cases) {
    TElASN1SimpleTag tag(0x04);
    tag.SetContent(ByteArray(c.size, 0x5A));
    const ByteArray out = tag.SaveToBytes();
    const ByteArray header = FromHex(c.header);
    // Must be fatal: the header slice below would run past the end of a shorter result.
    ASSERT_EQ(out.size(), header.size() + c.size) << c.size;
    EXPECT_EQ(ToHex(ByteArray(out.begin(), out.begin() + header.size())), c.header) << c.size;
    EXPECT_EQ(tag.EncodedSize(), static_cast<int64_t>(out.size()));
  }
}

// Saving to a caller's buffer takes two calls. A missing or short buffer gives false and puts the
// needed size in the size argument; a large enough one gives true and the size actually written.
TEST(Asn1Tree, SizeProtocol) {
  TElASN1ConstrainedTag seq(0x30);
  seq.AddSimpleField(0x02, FromHex("01"));
  seq.AddSimpleField(0x04, ByteArray(300, 1));
  size_t size = 0;
  EXPECT_FALSE(seq.SaveToBuffer(nullptr, size));
  // The contents are 3 + 304 = 307 bytes, 0x0133, so the outer header takes 4 bytes (30 82 01 33)
  // and the total is 311.
  EXPECT_EQ(size, 4u + 3u + 4u + 300u);
  ByteArray small(size - 1);
  size_t smallSize = small.size();
  EXPECT_FALSE(seq.SaveToBuffer(small.data(), smallSize));
  EXPECT_EQ(smallSize, size);
  // The spare bytes hold 0xEE so that a write just past the encoding shows up.
  ByteArray buf(size + 10, 0xEE);
  size_t bigSize = buf.size();
  ASSERT_TRUE(seq.SaveToBuffer(buf.data(), bigSize));
  EXPECT_EQ(bigSize, size);
  EXPECT_EQ(ToHex(ByteArray(buf.begin(), buf.begin() + 9)), "308201330201010482");
  EXPECT_EQ(buf[size], 0xEE);  // nothing written past the encoding
  // Contents only.
  size_t contentSize = 0;
  EXPECT_FALSE(seq.SaveContentToBuffer(nullptr, contentSize));
  // The contents-only form leaves out the SEQUENCE's own 4-byte header but keeps those of its
  // children.
  EXPECT_EQ(contentSize, size - 4);
  ByteArray content(contentSize);
  ASSERT_TRUE(seq.SaveContentToBuffer(content.data(), contentSize));
  EXPECT_EQ(ToHex(ByteArray(content.begin(), content.begin() + 3)), "020101");
  // Nothing to write needs no buffer.
  TElASN1ConstrainedTag empty;
  size_t zero = 0;
  EXPECT_TRUE(empty.SaveContentToBuffer(nullptr, zero));
  EXPECT_EQ(zero, 0u);
}

TEST(Asn1Tree, BuildRemoveAndHeaderSwitches) {
  TElASN1ConstrainedTag seq(0x30);
  // The argument asks for a constructed child, and the result is its index, which the getters
  // take.
  EXPECT_EQ(seq.AddField(true), 0u);
  seq.GetConstrained(0)->SetTagId(0x31);
  seq.GetConstrained(0)->AddSimpleField(0x05, ByteArray{});
  const ByteArray value = FromHex("AABBCCDD");
  // The last two arguments are a start offset and a count within value: 1, 2 picks BB CC, while 3,
  // 100 leaves just DD.
  EXPECT_EQ(seq.AddSimpleField(0x04, value, 1, 2), 1u);
  EXPECT_EQ(seq.AddSimpleField(0x04, value, 3, 100), 2u);  // count clipped to what is there
  // The three children take 4 + 4 + 3 = 11 bytes, which is the 0B in the header.
  EXPECT_EQ(ToHex(seq.SaveToBytes()), "300B310205000402BBCC0401DD");
  EXPECT_FALSE(seq.RemoveField(3));
  EXPECT_TRUE(seq.RemoveField(2));
  // Switching off the child's header drops 31 02 but still writes its contents, and the parent's
  // length follows: 2 + 4 = 6.
  seq.GetConstrained(0)->SetWriteHeader(false);
  EXPECT_EQ(ToHex(seq.SaveToBytes()), "300605000402BBCC");
  seq.SetUndefSize(true);
  EXPECT_EQ(ToHex(seq.SaveToBytes()), "308005000402BBCC0000");
  // Without its header an indefinite element also loses the closing 00 00, because the marker
  // would have nothing to close.
  seq.SetWriteHeader(false);
  EXPECT_EQ(ToHex(seq.SaveToBytes()), "05000402BBCC");
  seq.Clear();
  EXPECT_EQ(seq.Count(), 0u);
}

TEST(Asn1Tree, IndefiniteRoundTripAndPrimitiveIndefiniteForm) {
  // The inner SEQUENCE is empty and indefinite, so its end marker comes straight after its header.
  // The bytes can match on saving only if the indefinite form is remembered at both levels.
  const ByteArray input = FromHex("30 80 02 01 05 30 80 00 00 00 00");
  TElASN1ConstrainedTag root;
  ASSERT_EQ(root.LoadFromBufferSingle(input.data(), input.size()), static_cast<int64_t>(input.size()));
  EXPECT_EQ(root.GetField(0)->SaveToBytes(), input);
  // A primitive cannot carry an indefinite length: it is written as a constructed string of one chunk.
  TElASN1SimpleTag octets(0x04);
  octets.SetContent(FromHex("0102"));
  octets.SetUndefSize(true);
  // Identifier 24 is 04 with the constructed bit 0x20 set; the two content bytes become an inner
  // OCTET STRING, closed by 00 00.
  EXPECT_EQ(ToHex(octets.SaveToBytes()), "2480040201020000");
}

TEST(Asn1Tree, HighTagNumberRoundTrips) {
  // The outer tag number is 81 01, that is 1 * 128 + 1 = 129, and the inner one is 20, that is 32.
  // TagId holds the first identifier octet alone, so the number octets have to be kept as well for
  // the output to match.
  const ByteArray input = FromHex("3F 81 01 03 1F 20 00");
  TElASN1ConstrainedTag root;
  ASSERT_TRUE(root.LoadFromBuffer(input.data(), input.size()));
  EXPECT_EQ(root.GetField(0)->SaveToBytes(), input);
}

TEST(Asn1Tree, CertificateRoundTripsExactly) {
  for (const char* name : {"pki-signer2048.der", "pki-root.der", "pki-dsa.der", "pki-v1.der"}) {
    const ByteArray der = test::ReadFixture(name);
    // ReadFixture returns no bytes after reporting a failure, so the test stops here instead of
    // working on an empty tree.
    ASSERT_FALSE(der.empty());
    // Both modes are tried because a read-only load refers to a retained copy of the input for
    // contents, and saving has to give the same bytes from there.
    for (bool readOnly : {false, true}) {
      TElASN1ConstrainedTag root;
      ASSERT_TRUE(root.LoadFromBuffer(der.data(), der.size(), readOnly)) << name;
      size_t size = 0;
      // The root is a container that is not part of the input. With its header off, saving writes
      // its children one after another, which is the file itself.
      root.SetWriteHeader(false);
      EXPECT_FALSE(root.SaveToBuffer(nullptr, size));
      ByteArray out(size);
      ASSERT_TRUE(root.SaveToBuffer(out.data(), size));
      EXPECT_EQ(out, der) << name;
      // The first child of the certificate, tbsCertificate, covers its exact bytes.
      const TElASN1ConstrainedTag* tbs = root.GetConstrained(0)->GetConstrained(0);
      // TagOffset and TagSize together cover the header as well as the contents, so they can cut
      // an element's exact encoding out of the original input.
      ByteArray slice(der.begin() + tbs->TagOffset(), der.begin() + tbs->TagOffset() + tbs->TagSize());
      EXPECT_EQ(tbs->SaveToBytes(), slice);
    }
  }
}

TEST(Asn1Tree, ReadOnlyLoadReferencesItsOwnCopy) {
  ByteArray input = FromHex("30 09 03 02 07 80 04 03 AA BB CC");
  TElASN1ConstrainedTag root;
  ASSERT_TRUE(root.LoadFromBuffer(input.data(), input.size(), true));
  std::fill(input.begin(), input.end(), 0);  // the tree does not depend on the caller's buffer
  const TElASN1ConstrainedTag* seq = root.GetConstrained(0);
  ASSERT_NE(seq, nullptr);
  EXPECT_TRUE(seq->ReadOnly());
  const TElASN1SimpleTag* bits = seq->GetSimple(0);
  EXPECT_EQ(bits->DataSource().Type(), dstReference);
  // The input has 07 as the unused-bits octet, yet it reads as 0 even though the contents are a
  // reference. Saving writes that 0 too, so this input does not round-trip byte for byte.
  EXPECT_EQ(ToHex(bits->Content()), "0080");
  EXPECT_EQ(ToHex(seq->GetSimple(1)->Content()), "AABBCC");
  EXPECT_EQ(ToHex(seq->SaveToBytes()), "30090302008004" "03AABBCC");

  // Runs one change and expects it to raise the read-only error. A change that goes through is
  // recorded as a non-fatal failure, so the remaining ones are still tried.
  auto expectReadOnly = [](auto&& change) {
    try {
      change();
      ADD_FAILURE() << "change allowed";
    } catch (const EElASN1Error& e) {
      EXPECT_EQ(e.ErrorCode(), 525);
      EXPECT_EQ(e.Message(), u"Cannot modify a read-only tag");
    }
  };
  // The getters hand out modifiable pointers even for read-only elements, so the protection is a
  // check made at run time by each changing method below.
  TElASN1ConstrainedTag* mseq = root.GetConstrained(0);
  TElASN1SimpleTag* mbits = mseq->GetSimple(0);
  expectReadOnly([&] { mbits->SetContent(FromHex("00")); });
  expectReadOnly([&] { mseq->AddField(false); });
  expectReadOnly([&] { mseq->AddSimpleField(0x05, ByteArray{}); });
  expectReadOnly([&] { mseq->RemoveField(0); });
  expectReadOnly([&] { mseq->Clear(); });
  // The root itself is not read-only: it can be reloaded.
  const ByteArray other = FromHex("05 00");
  // Reloading starts from scratch, so the element pointers taken above must not be used after this
  // call.
  EXPECT_TRUE(root.LoadFromBuffer(other.data(), other.size()));
}

TEST(Asn1Tree, ReferenceOutsideTheInputIsAnInternalError) {
  auto input = std::make_shared<const ByteArray>(FromHex("010203"));
  TElASN1DataSource ds;
  // The arguments after the buffer are offset and size. Bytes 1 and 2 of three are in range; the
  // later call asks for 2 bytes from offset 2, which would end at 4.
  ds.InitReference(input, 1, 2);
  EXPECT_EQ(ToHex(ds.ToBuffer()), "0203");
  try {
    ds.InitReference(input, 2, 2);
    FAIL() << "no error raised";
  } catch (const EElASN1Error& e) {
    EXPECT_EQ(e.ErrorCode(), 519);
    EXPECT_EQ(e.Message(), u"Internal error");
  }
}

TEST(Asn1Tree, MaxSimpleTagLength) {
  // SEQUENCE { OCTET STRING (40 bytes), INTEGER (40 bytes), BIT STRING (40 bytes) }
  ByteArray big(40, 0x11);
  // 7F is 127: two children of 2 + 40 bytes and a BIT STRING of 2 + 1 + 40. With the outer header
  // that makes the 129 bytes checked below.
  ByteArray input = FromHex("30 7F 04 28");
  input.insert(input.end(), big.begin(), big.end());
  input.push_back(0x02), input.push_back(0x28);
  input.insert(input.end(), big.begin(), big.end());
  input.push_back(0x03), input.push_back(0x29), input.push_back(0x03);
  input.insert(input.end(), big.begin(), big.end());
  ASSERT_EQ(input.size(), 129u);

  // A plain buffer load leaves large contents empty (INTEGERs excepted).
  TElASN1ConstrainedTag root;
  root.MaxSimpleTagLength = 16;
  ASSERT_TRUE(root.LoadFromBuffer(input.data(), input.size()));
  const TElASN1ConstrainedTag* seq = root.GetConstrained(0);
  // The contents are dropped but the declared size stays available, so a caller can tell an
  // omitted value from one that was empty in the input.
  EXPECT_EQ(seq->GetSimple(0)->DataSource().Size(), 0);
  EXPECT_EQ(seq->GetSimple(0)->TagContentSize(), 40);
  EXPECT_EQ(seq->GetSimple(1)->Content(), big);

  // A stream load references them in the stream, with offsets from where the load started.
  ByteArray prefixed = FromHex("EE EE EE");
  prefixed.insert(prefixed.end(), input.begin(), input.end());
  TMemoryStream stream(prefixed);
  // Loading begins at the current position, and afterwards the position is just past the element:
  // 3 + 129 = 132. Offsets still start at 0 there, so the OCTET STRING is at 2, not 5.
  stream.SetPosition(3);
  TElASN1ConstrainedTag sroot;
  sroot.MaxSimpleTagLength = 16;
  ASSERT_EQ(sroot.LoadFromStreamSingle(stream), 129);
  EXPECT_EQ(stream.Position(), 132);
  const TElASN1ConstrainedTag* sseq = sroot.GetConstrained(0);
  const TElASN1SimpleTag* octets = sseq->GetSimple(0);
  EXPECT_EQ(octets->TagOffset(), 2);
  // The contents are fetched from the stream when asked for, so the stream has to outlive the
  // tree. The INTEGER is copied into a buffer even though it is over the limit.
  EXPECT_EQ(octets->DataSource().Type(), dstStream);
  EXPECT_EQ(octets->Content(), big);
  EXPECT_EQ(sseq->GetSimple(1)->DataSource().Type(), dstBuffer);
  ByteArray bits = sseq->GetSimple(2)->Content();
  EXPECT_EQ(bits[0], 0);  // the unused-bits octet reads as 0 from the stream too
  EXPECT_EQ(ByteArray(bits.begin() + 1, bits.end()), big);
  ByteArray expect = input;
  // Position 88 is 2 for the outer header, 42 for the OCTET STRING, 42 for the INTEGER and 2 for
  // the BIT STRING's own header.
  expect[88] = 0;  // the BIT STRING's unused-bits octet as stored
  EXPECT_EQ(sseq->SaveToBytes(), expect);
}

TEST(Asn1Tree, StreamLoadHonoursCount) {
  const ByteArray input = FromHex("02 01 01 02 01 02 02 01 03");
  TMemoryStream stream(input);
  TElASN1ConstrainedTag root;
  // The count of 6 covers the first two INTEGERs of 3 bytes each, so the third is left unread.
  ASSERT_TRUE(root.LoadFromStream(stream, false, 6));
  EXPECT_EQ(root.Count(), 2u);
  // The SEQUENCE declares 5 bytes and the stream has 2 left, which gives the same code as the
  // buffer load.
  TMemoryStream cut(FromHex("30 05 02 01"));
  EXPECT_FALSE(root.LoadFromStream(cut));
  EXPECT_EQ(root.LastErrorCode(), 514);
}

TEST(Asn1Tree, StreamingOutputForms) {
  // An open-ended stream range is written with a four-octet length filled in after copying.
  ByteArray payload(70000);
  // Neighbouring bytes differ, so a copy that is shifted or loses a byte shows up in the
  // comparison; the pattern repeats after 256 bytes.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  TMemoryStream source(payload);
  TElASN1SimpleTag big(0x04);
  big.MutableDataSource().Init(&source, 0);
  TMemoryStream out;
  big.SaveToStream(out);
  // The header is the identifier, 84 and four length octets. The leading zero in 00 01 11 70 makes
  // it longer than minimal, which the loader accepts.
  ASSERT_EQ(out.Size(), 6 + 70000);
  EXPECT_EQ(ToHex(ByteArray(out.Data().begin(), out.Data().begin() + 6)), "048400011170");
  TElASN1ConstrainedTag back;
  ASSERT_EQ(back.LoadFromBufferSingle(out.Data().data(), out.Data().size()), 70006);
  EXPECT_EQ(back.GetSimple(0)->Content(), payload);
  // In memory (and when nested) the same element gets a minimal length.
  const ByteArray inMemory = big.SaveToBytes();
  EXPECT_EQ(ToHex(ByteArray(inMemory.begin(), inMemory.begin() + 5)), "0483011170");

  // With a fragment size, a constructed string of chunks of indefinite length.
  TElASN1SimpleTag chunked(0x04);
  chunked.SetContent(FromHex("00010203040506070809"));
  // Ten bytes in fragments of 4 give chunks of 4, 4 and 2, each with its own OCTET STRING header,
  // between 24 80 and 00 00.
  chunked.FragmentSize = 4;
  int begin = 0, end = 0;
  // The callbacks bracket the contents as a whole: they fire once here although three chunks are
  // written.
  chunked.OnContentWriteBegin = [&](const TElASN1SimpleTag&) { ++begin; };
  chunked.OnContentWriteEnd = [&](const TElASN1SimpleTag&) { ++end; };
  TMemoryStream out2;
  chunked.SaveToStream(out2);
  EXPECT_EQ(ToHex(out2.Data()), "2480040400010203040404050607040208090000");
  EXPECT_EQ(begin, 1);
  EXPECT_EQ(end, 1);
  // A tree with such a child: the parent's length accounts for the streamed form.
  TElASN1ConstrainedTag seq(0x30);
  // AddTag takes ownership of the element through the unique_ptr.
  seq.AddTag(std::make_unique<TElASN1SimpleTag>(0x05));
  TMemoryStream out3;
  seq.SaveToStream(out3);
  EXPECT_EQ(ToHex(out3.Data()), "30020500");
}

TEST(Asn1Tree, VirtualContentsAndSkipping) {
  TElASN1SimpleTag tag(0x04);
  // The callback may deliver less than was asked for and returns how much it wrote; the next call
  // must start after those bytes. With at most 2 per call, the declared 5 bytes need at least
  // three calls, starting at 0, 2 and 4.
  tag.MutableDataSource().InitVirtual(5, [](uint8_t* buf, size_t max, int64_t start) {
    const size_t n = std::min<size_t>(max, 2);  // deliver in small pieces
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(0xA0 + start + static_cast<int64_t>(i));
    return n;
  });
  EXPECT_EQ(ToHex(tag.SaveToBytes()), "0405A0A1A2A3A4");
  // The header still announces 5 bytes, so the output is not a complete element until the caller
  // has added exactly that many.
  tag.MutableDataSource().SkipVirtualData = true;
  TMemoryStream out;
  tag.SaveToStream(out);
  EXPECT_EQ(ToHex(out.Data()), "0405");  // header only: the caller supplies the contents
}

TEST(Asn1Tree, DeepBuiltTreeSavesAndFreesWithoutRecursion) {
  auto root = std::make_unique<TElASN1ConstrainedTag>(0x30);
  TElASN1ConstrainedTag* at = root.get();
  // The depth limit belongs to loading; a tree built by hand may go far deeper, so code that walks
  // or frees one must not recurse per level.
  for (int i = 0; i < 200000; ++i) at = at->GetConstrained(at->AddField(true));
  at->AddSimpleField(0x05, ByteArray{});
  // Each constructed level needs at least an identifier and a length octet, hence the bound of two
  // bytes per level.
  EXPECT_GT(root->EncodedSize(), 200000 * 2);
  root.reset();  // must not overflow the stack
}

TEST(Asn1Tree, MutatedInputNeverCrashes) {
  const ByteArray der = test::ReadFixture("pki-signer2048.der");
  ASSERT_FALSE(der.empty());
  // A fixed seed makes the mutations the same on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The low 8 bits are thrown away because the low bits of this kind of generator repeat after
  // short periods.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int i = 0; i < 3000; ++i) {
    ByteArray m = der;
    const int edits = 1 + static_cast<int>(rnd() % 4);
    for (int k = 0; k < edits; ++k) m[rnd() % m.size()] = static_cast<uint8_t>(rnd());
    // Every fifth input is also cut at a random length, possibly to nothing, to reach the paths
    // for truncated data.
    if (i % 5 == 0) m.resize(rnd() % m.size());
    TElASN1ConstrainedTag root;
    // Read-only and ordinary loads alternate. A refusal is a normal outcome here, and trees that
    // do load are saved as well; no result is compared, so the test passes by getting to the end.
    if (root.LoadFromBuffer(m.data(), m.size(), i % 2 == 0)) {
      root.SetWriteHeader(false);
      (void)root.SaveToBytes();
    }
  }
}

}  // namespace
}  // namespace zs
