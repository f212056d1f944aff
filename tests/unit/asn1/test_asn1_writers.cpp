// The single-element writers and the OID text helpers.
#include <gtest/gtest.h>

#include "certificates/SBASN1Tree.h"
#include "common/DateTime.h"

namespace zs {
namespace {

using namespace zs::asn1;

// Each row pairs the bytes a writer returned with the hex expected for them. The expected text
// goes through FromHex and back through ToHex, so the spaces in some rows drop out before the two
// strings are compared.
TEST(Asn1Writers, Encodings) {
  struct Case {
    const char* what;
    // Filled in while the table is built, so a writer that throws ends the whole test and not just
    // its own row.
    ByteArray encoded;
    const char* hex;
  } cases[] = {
      {"sequence", WriteSequence({WriteNull(), WriteBoolean(true)}), "3005050001 01FF"},
      {"empty sequence", WriteSequence({}), "3000"},
      {"set", WriteSet({WriteBoolean(false)}), "3103010100"},
      {"primitive", WritePrimitive(0x80, FromHex("0102")), "80020102"},
      {"a0 wrapper", WriteA0(WriteInteger(2u)), "A003020102"},
      {"explicit a3", WriteExplicit(0xA3, WriteNull()), "A3020500"},
      {"integer strips zeros", WriteInteger(FromHex("000001")), "020101"},
      {"integer high bit", WriteInteger(FromHex("80")), "02020080"},
      {"integer keeps needed zero", WriteInteger(FromHex("0080")), "02020080"},
      {"integer empty", WriteInteger(ByteArray{}), "020100"},
      {"integer all zero", WriteInteger(FromHex("0000")), "020100"},
      {"uint32 zero", WriteInteger(0u), "020100"},
      {"uint32 127", WriteInteger(127u), "02017F"},
      {"uint32 128", WriteInteger(128u), "02020080"},
      {"uint32 max", WriteInteger(0xFFFFFFFFu), "020500FFFFFFFF"},
      {"oid", WriteOID(FromHex("2B0E03021A")), "06052B0E03021A"},
      {"oid text", WriteOIDText("2.16.840.1.101.3.4.2.3"), "0609608648016503040203"},
      {"printable", WritePrintableString(u"CZ"), "13024 35A"},
      {"utf8", WriteUTF8String(u"\u017Delva"), "0C06C5BD656C7661"},
      {"ia5", WriteIA5String(u"a@b"), "160361 4062"},
      {"visible with non-latin", WriteVisibleString(u"\u010Ce"), "1A023F65"},
      {"bit string", WriteBitString(FromHex("A0")), "030200A0"},
      {"octet string", WriteOctetString(FromHex("")), "0400"},
      {"null", WriteNull(), "0500"},
      {"true", WriteBoolean(true), "0101FF"},
      {"false", WriteBoolean(false), "010100"},
      {"generalized time", WriteGeneralizedTime(EncodeDateTime(2024, 3, 15, 12, 30, 45, 678)),
       "180F" "3230323430333135313233303435 5A"},
      {"generalized time, year padded", WriteGeneralizedTime(EncodeDateTime(999, 1, 2, 3, 4, 5)),
       "180F" "3039393930313032303330343035 5A"},
      {"utc time", WriteUTCTime(EncodeDateTime(2049, 12, 31, 23, 59, 59)), "170D3439313233313233353935395A"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.encoded), ToHex(FromHex(c.hex))) << c.what;
}

TEST(Asn1Writers, LongContentsGetCorrectLengths) {
  // Every length form, including those a 16-bit writer would get wrong.
  for (size_t size : {127u, 128u, 65535u, 65536u, 16777216u}) {
    // The length field grows with the content: 127 fits in the single octet 7F, 128 needs 81 80,
    // 65536 needs 83 01 00 00 and 16777216 needs 84 01 00 00 00.
    const ByteArray out = WriteOctetString(ByteArray(size, 0));
    TElASN1ConstrainedTag root;
    // The reader has to consume the whole buffer. A length field that is too short would leave
    // bytes over even if the tag parsed.
    ASSERT_EQ(root.LoadFromBufferSingle(out.data(), out.size()), static_cast<int64_t>(out.size())) << size;
    EXPECT_EQ(root.GetSimple(0)->DataSource().Size(), static_cast<int64_t>(size));
    // The length octets start at out[1], behind the one-byte tag, and EncodeLength itself tells
    // how many of them to cut out for the comparison.
    EXPECT_EQ(ToHex(EncodeLength(size)),
              ToHex(ByteArray(out.begin() + 1, out.begin() + 1 + static_cast<std::ptrdiff_t>(EncodeLength(size).size()))));
  }
  std::vector<ByteArray> items(3, WriteOctetString(ByteArray(30000, 1)));
  const ByteArray seq = WriteSequence(items);
  // Each item is 1 tag octet, 3 length octets and 30000 content octets. Three of them make 90012,
  // which is 0x015F9C.
  EXPECT_EQ(ToHex(ByteArray(seq.begin(), seq.begin() + 5)), "3083015F9C");
}

TEST(Asn1Writers, OidText) {
  struct Case {
    const char* text;
    const char* hex;  // empty: invalid
  } cases[] = {
      {"1.3.14.3.2.26", "2B0E03021A"},
      {"1.2.840.113549.1.1.1", "2A864886F70D010101"},
      {"2.5.4.3", "550403"},
      {"2.999.3", "883703"},
      {"0.39", "27"},
      {"1.2.18446744073709551615", "2A81FFFFFFFFFFFFFFFF7F"},
      {"", ""},
      {"1", ""},
      {"3.1", ""},
      {"1.40", ""},
      {"1..2", ""},
      {"1.2.", ""},
      {"1.2.x", ""},
      {" 1.2", ""},
      {"1.2.18446744073709551616", ""},
  };
  // The first two arcs share one number, 40 * first + second: 2.999 becomes 1079, written in base
  // 128 as 88 37. Rows with empty hex are not converted back.
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(OIDFromText(c.text)), c.hex) << c.text;
    if (*c.hex) {
      EXPECT_EQ(OIDToText(FromHex(c.hex)), c.text);
    }
  }
  EXPECT_EQ(OIDToText(ByteArray{}), "");
  // The top bit of 0x86 announces another octet of the same arc, but the input ends there.
  EXPECT_EQ(OIDToText(FromHex("2A86")), "");                     // unterminated arc
  EXPECT_EQ(OIDToText(FromHex("2A8180808080808080808001")), "");  // arc beyond 64 bits
  // OIDFromText reports bad text with an empty result, while WriteOIDText throws.
  EXPECT_THROW(WriteOIDText("1.x"), EElASN1Error);
}

}  // namespace
}  // namespace zs
