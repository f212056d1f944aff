/*
 * Pins the numeric algorithm constants and the lookups that tie them to object identifiers,
 * digests, MACs and signature schemes. The table test takes each constant to its DER octets, on to
 * dotted text and back again, and the tests after it build their inputs with the same functions.
 * Most of the failure checks expect SB_ALGORITHM_UNKNOWN or an empty array, so a caller has to
 * test the result instead of catching an exception. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {
namespace {

// The values that cross the plug-in boundary or stored data; they must never move.
TEST(AlgorithmIdentifier, FixedConstants) {
  EXPECT_EQ(SB_ALGORITHM_DGST_SHA1, 28929);
  EXPECT_EQ(SB_ALGORITHM_DGST_MD5, 28930);
  EXPECT_EQ(SB_ALGORITHM_DGST_MD2, 28931);
  EXPECT_EQ(SB_ALGORITHM_DGST_SHA256, 28932);
  EXPECT_EQ(SB_ALGORITHM_DGST_SHA384, 28933);
  EXPECT_EQ(SB_ALGORITHM_DGST_SHA512, 28934);
  EXPECT_EQ(SB_ALGORITHM_DGST_SSL3, 28939);
  EXPECT_EQ(SB_ALGORITHM_MAC_HMACSHA1, 29441);
  EXPECT_EQ(SB_ALGORITHM_PK_RSA, 29697);
  // The marker for "unknown" is not zero, so a zero-initialised variable does not read as
  // SB_ALGORITHM_UNKNOWN.
  EXPECT_EQ(SB_ALGORITHM_UNKNOWN, 32767);
}

// Every identifier of the table, written out in dotted form: a typo in the octets shows up here.
TEST(AlgorithmIdentifier, TableRoundTrip) {
  const struct {
    int algorithm;
    const char* dotted;
  } cases[] = {
      {SB_ALGORITHM_DGST_SHA1, "1.3.14.3.2.26"},
      {SB_ALGORITHM_DGST_MD5, "1.2.840.113549.2.5"},
      {SB_ALGORITHM_DGST_MD2, "1.2.840.113549.2.2"},
      {SB_ALGORITHM_DGST_SHA256, "2.16.840.1.101.3.4.2.1"},
      {SB_ALGORITHM_DGST_SHA384, "2.16.840.1.101.3.4.2.2"},
      {SB_ALGORITHM_DGST_SHA512, "2.16.840.1.101.3.4.2.3"},
      {SB_ALGORITHM_DGST_SHA224, "2.16.840.1.101.3.4.2.4"},
      {SB_ALGORITHM_MAC_HMACSHA1, "1.2.840.113549.2.7"},
      {SB_ALGORITHM_MAC_HMACSHA224, "1.2.840.113549.2.8"},
      {SB_ALGORITHM_MAC_HMACSHA256, "1.2.840.113549.2.9"},
      {SB_ALGORITHM_MAC_HMACSHA384, "1.2.840.113549.2.10"},
      {SB_ALGORITHM_MAC_HMACSHA512, "1.2.840.113549.2.11"},
      {SB_ALGORITHM_MAC_HMACMD5, "1.3.6.1.5.5.8.1.1"},
      {SB_ALGORITHM_PK_RSA, "1.2.840.113549.1.1.1"},
      {SB_ALGORITHM_PK_DSA, "1.2.840.10040.4.1"},
      {SB_ALGORITHM_PK_RSAOAEP, "1.2.840.113549.1.1.7"},
      {SB_ALGORITHM_PK_RSAPSS, "1.2.840.113549.1.1.10"},
      {SB_ALGORITHM_SIG_MD2_RSA, "1.2.840.113549.1.1.2"},
      {SB_ALGORITHM_SIG_MD5_RSA, "1.2.840.113549.1.1.4"},
      {SB_ALGORITHM_SIG_SHA1_RSA, "1.2.840.113549.1.1.5"},
      {SB_ALGORITHM_SIG_SHA224_RSA, "1.2.840.113549.1.1.14"},
      {SB_ALGORITHM_SIG_SHA256_RSA, "1.2.840.113549.1.1.11"},
      {SB_ALGORITHM_SIG_SHA384_RSA, "1.2.840.113549.1.1.12"},
      {SB_ALGORITHM_SIG_SHA512_RSA, "1.2.840.113549.1.1.13"},
      {SB_ALGORITHM_SIG_SHA1_DSA, "1.2.840.10040.4.3"},
      {SB_ALGORITHM_SIG_SHA224_DSA, "2.16.840.1.101.3.4.3.1"},
      {SB_ALGORITHM_SIG_SHA256_DSA, "2.16.840.1.101.3.4.3.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dotted);
    // The octets from the lookup are rendered and the literal is parsed, so the table and the text
    // conversion check each other. The reverse lookup would also fail if two constants shared one
    // identifier, because one of them would come back as the other.
    const ByteArray oid = GetOIDByAlgorithm(c.algorithm);
    EXPECT_EQ(OIDToString(oid), c.dotted);
    EXPECT_EQ(OIDFromString(c.dotted), oid);
    EXPECT_EQ(GetAlgorithmByOID(oid), c.algorithm);
  }
  // The older OIW identifier of SHA-1 with RSA is read, the PKCS#1 one written.
  EXPECT_EQ(GetAlgorithmByOID(OIDFromString("1.3.14.3.2.29")), SB_ALGORITHM_SIG_SHA1_RSA);
}

TEST(AlgorithmIdentifier, DigestLookups) {
  // The octets decode to 1.3.14.3.2.26: the first one packs two arcs, 0x2B = 43 = 40 * 1 + 3, and
  // 0E, 03, 02 and 1A follow as 14, 3, 2 and 26.
  EXPECT_EQ(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA1), FromHex("2B0E03021A"));
  EXPECT_EQ(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA512), FromHex("608648016503040203"));
  EXPECT_EQ(GetHashAlgorithmByOID(OIDFromString("2.16.840.1.101.3.4.2.3")), 28934);
  // Not digests, or nothing at all.
  EXPECT_TRUE(GetOIDByHashAlgorithm(SB_ALGORITHM_PK_RSA).empty());
  // SSL3 has a constant but no identifier here, so code that writes an identifier must be ready
  // for an empty one.
  EXPECT_TRUE(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SSL3).empty());
  EXPECT_TRUE(GetOIDByHashAlgorithm(12345).empty());
  // GetAlgorithmByOID knows this identifier; the digest lookup filters by kind and still answers
  // unknown.
  EXPECT_EQ(GetHashAlgorithmByOID(GetOIDByAlgorithm(SB_ALGORITHM_PK_RSA)), SB_ALGORITHM_UNKNOWN);
  EXPECT_EQ(GetHashAlgorithmByOID(OIDFromString("2.16.840.1.101.3.4.2.99")), 32767);
  EXPECT_EQ(GetHashAlgorithmByOID({}), 32767);
  // Exact comparison: a prefix or an extension of a known identifier is not that identifier.
  EXPECT_EQ(GetHashAlgorithmByOID(FromHex("2B0E0302")), 32767);
  // One octet too many after the SHA-1 identifier.
  EXPECT_EQ(GetHashAlgorithmByOID(FromHex("2B0E03021A00")), 32767);
}

TEST(AlgorithmIdentifier, SignatureAlgorithmParts) {
  // One struct serves all calls below, so values left over from an earlier call could hide a
  // lookup that writes nothing.
  TSBSignatureAlgorithmParts parts;
  ASSERT_TRUE(GetSignatureAlgorithmParts(OIDFromString("1.2.840.113549.1.1.11"), parts));
  EXPECT_EQ(parts.publicKeyAlgorithm, SB_ALGORITHM_PK_RSA);
  EXPECT_EQ(parts.hashAlgorithm, SB_ALGORITHM_DGST_SHA256);
  ASSERT_TRUE(GetSignatureAlgorithmParts(OIDFromString("2.16.840.1.101.3.4.3.2"), parts));
  EXPECT_EQ(parts.publicKeyAlgorithm, SB_ALGORITHM_PK_DSA);
  EXPECT_EQ(parts.hashAlgorithm, SB_ALGORITHM_DGST_SHA256);
  // rsaEncryption as a signature algorithm (as CMS writes it): RSA, digest from elsewhere.
  ASSERT_TRUE(GetSignatureAlgorithmParts(GetOIDByAlgorithm(SB_ALGORITHM_PK_RSA), parts));
  EXPECT_EQ(parts.publicKeyAlgorithm, SB_ALGORITHM_PK_RSA);
  EXPECT_EQ(parts.hashAlgorithm, SB_ALGORITHM_UNKNOWN);
  EXPECT_FALSE(GetSignatureAlgorithmParts(GetOIDByAlgorithm(SB_ALGORITHM_DGST_SHA1), parts));
  // The struct still held RSA from the call before, so this shows that a failed lookup resets it.
  EXPECT_EQ(parts.publicKeyAlgorithm, SB_ALGORITHM_UNKNOWN);

  EXPECT_EQ(GetSignatureAlgorithm(SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_SHA512), SB_ALGORITHM_SIG_SHA512_RSA);
  EXPECT_EQ(GetSignatureAlgorithm(SB_ALGORITHM_PK_DSA, SB_ALGORITHM_DGST_SHA1), SB_ALGORITHM_SIG_SHA1_DSA);
  // DSA is combined with SHA-1, SHA-224 and SHA-256 in the table above; there is no entry for
  // SHA-512.
  EXPECT_EQ(GetSignatureAlgorithm(SB_ALGORITHM_PK_DSA, SB_ALGORITHM_DGST_SHA512), SB_ALGORITHM_UNKNOWN);
  // Splitting and joining are not exact inverses: rsaEncryption splits into RSA and an unknown
  // digest, but joining that pair does not give SB_ALGORITHM_PK_RSA back.
  EXPECT_EQ(GetSignatureAlgorithm(SB_ALGORITHM_PK_RSA, SB_ALGORITHM_UNKNOWN), SB_ALGORITHM_UNKNOWN);
}

TEST(AlgorithmIdentifier, MACs) {
  EXPECT_EQ(GetHashAlgorithmOfMAC(SB_ALGORITHM_MAC_HMACSHA1), SB_ALGORITHM_DGST_SHA1);
  EXPECT_EQ(GetMACAlgorithmByHash(SB_ALGORITHM_DGST_SHA384), SB_ALGORITHM_MAC_HMACSHA384);
  // MD2 is a known digest without an HMAC constant.
  EXPECT_EQ(GetMACAlgorithmByHash(SB_ALGORITHM_DGST_MD2), SB_ALGORITHM_UNKNOWN);
  EXPECT_TRUE(IsMACAlgorithm(SB_ALGORITHM_MAC_HMACMD5));
  EXPECT_FALSE(IsMACAlgorithm(SB_ALGORITHM_DGST_SHA1));
}

// In the first case 88 37 is 8 * 128 + 55 = 1079, and under arc 2 the second arc is 1079 - 80 =
// 999.
TEST(AlgorithmIdentifier, DottedText) {
  // Large arcs, the first-octet rule for arc 2 beyond 39, and identifiers that are not DER.
  EXPECT_EQ(OIDToString(FromHex("8837")), "2.999");
  EXPECT_EQ(OIDToString(FromHex("2A864886F70D")), "1.2.840.113549");
  EXPECT_EQ(OIDToString(FromHex("00")), "0.0");
  // Octets that do not decode come back as hex in brackets, which cannot be confused with the
  // dotted form.
  EXPECT_EQ(OIDToString(FromHex("2A86")), "[2A86]");            // truncated sub-identifier
  EXPECT_EQ(OIDToString(FromHex("2A8048")), "[2A8048]");        // leading 0x80 padding
  EXPECT_EQ(OIDToString(FromHex("2AFFFFFFFFFFFFFFFFFF7F")), "[2AFFFFFFFFFFFFFFFFFF7F]");  // over 63 bits
  EXPECT_EQ(OIDToString({}), "[]");

  EXPECT_EQ(OIDFromString("2.999"), FromHex("8837"));
  // Failure is an empty array. The list covers a missing second arc, a first arc above 2, a second
  // arc of 40 under arc 1, empty and non-numeric arcs, a sign, and a number too large to hold.
  for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", "a.b", "1.2.-3", "1.2.99999999999999999999999"})
    EXPECT_TRUE(OIDFromString(bad).empty()) << bad;
}

}  // namespace
}  // namespace zs
