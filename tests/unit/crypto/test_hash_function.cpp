/*
 * Checks digests and HMACs against openssl results and published values, through both the one-call
 * functions and an object fed in pieces. For the object, the constructor fixes the algorithm and
 * any key, updates add input from memory or a stream, and Finish returns the result and makes the
 * object ready for a new input. The comparisons with openssl are driven by fixture lines that name
 * a data file, a digest and the expected hex. The remaining tests fix sizes, error codes and
 * messages, and how much of a stream is consumed.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Stream.h"
#include "CryptoTestSupport.h"
#include "crypto/SBHashFunction.h"

namespace zs {
namespace {

using test::DigestByName;
using test::FixtureRecords;
using test::HexField;
using test::ReadFixture;

// Every digest of every data file equals openssl dgst: in one piece, and streamed from the file in uneven reads.
TEST(HashFunction, DigestsEqualOpenSSL) {
  const auto records = FixtureRecords("crypto-digests.txt");
  // Without this count an emptied or shortened fixture would let the loop pass with little or
  // nothing checked.
  ASSERT_EQ(records.size(), 18u);
  for (const auto& r : records) {
    SCOPED_TRACE(r[0] + " " + r[1]);
    // A digest name that DigestByName does not know becomes SB_ALGORITHM_UNKNOWN, which makes Hash
    // throw.
    const int alg = DigestByName(r[1]);
    const ByteArray data = ReadFixture(r[0]);
    const ByteArray expected = FromHex(r[2]);
    EXPECT_EQ(TElHashFunction::Hash(alg, data), expected);

    TElHashFunction f(alg);
    TFileStream file(FromUtf8(test::FixturePath(r[0])), TFileMode::Read);
    // An odd first piece, then the rest to the end: neither is aligned to any block size.
    const int64_t first = std::min<int64_t>(file.Size(), 1000003);
    // A count of 0 means "to the end", not "nothing", so an empty file is left to the call below.
    if (first > 0) f.UpdateStream(file, first);
    // Continues where the first piece stopped; for a file of at most 1000003 octets nothing is
    // left to add.
    f.UpdateStream(file, 0);
    EXPECT_EQ(f.Finish(), expected);
  }
}

TEST(HashFunction, KnownValuesAndSplits) {
  // A null pointer is valid input as long as the size is 0.
  EXPECT_EQ(ToHex(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, nullptr, 0)),
            "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  const ByteArray whole = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA512, BytesOf("abc"));
  EXPECT_EQ(ToHex(whole).substr(0, 16), "DDAF35A193617ABA");
  TElHashFunction f(SB_ALGORITHM_DGST_SHA512);
  f.Update("a", 1);
  // Start index 1 and count 1 pick the b out of "xbx".
  f.Update("xbx", 1, 1);  // the StartIndex form
  f.Update(BytesOf("c"));
  f.Update(nullptr, 0);
  EXPECT_EQ(f.Finish(), whole);
  // Finish starts over: the next digest is of the next input alone.
  f.Update(BytesOf("abc"));
  EXPECT_EQ(f.Finish(), whole);
}

TEST(HashFunction, CloneAndReset) {
  TElHashFunction f(SB_ALGORITHM_DGST_SHA256);
  f.Update(BytesOf("ab"));
  // The clone takes over the state after "ab"; from here on each object must go on without
  // affecting the other.
  auto copy = f.Clone();
  f.Update(BytesOf("c"));
  copy->Update(BytesOf("c"));
  const ByteArray abc = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, BytesOf("abc"));
  EXPECT_EQ(f.Finish(), abc);
  EXPECT_EQ(copy->Finish(), abc);

  f.Update(BytesOf("garbage"));
  // Drops the pending input without producing a digest.
  f.Reset();
  f.Update(BytesOf("abc"));
  EXPECT_EQ(f.Finish(), abc);

  // An HMAC keeps its key through Reset and Clone.
  TElHashFunction mac(SB_ALGORITHM_MAC_HMACSHA1, TElHMACKeyMaterial(FromHex("4A656665")));
  mac.Update(BytesOf("what do ya want "));
  // Cloned in the middle of the message, so the copy needs both the key and the part already
  // hashed.
  auto macCopy = mac.Clone();
  macCopy->Update(BytesOf("for nothing?"));
  // RFC 2202 test case 2.
  EXPECT_EQ(ToHex(macCopy->Finish()), "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79");
  // The original still holds the first half of the message; only that half may go, not the key.
  mac.Reset();
  mac.Update(BytesOf("what do ya want for nothing?"));
  EXPECT_EQ(ToHex(mac.Finish()), "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79");
}

// Keys shorter than, equal to and longer than the block, and the empty key, for every digest.
TEST(HashFunction, HMACsEqualOpenSSL) {
  const auto records = FixtureRecords("crypto-hmac.txt");
  ASSERT_EQ(records.size(), 72u);
  for (const auto& r : records) {
    SCOPED_TRACE(r[0] + " " + r[1] + " key " + r[2].substr(0, 8));
    const int digest = DigestByName(r[1]);
    const ByteArray data = ReadFixture(r[0]);
    // The fixture writes the empty key as "-", since an empty field would vanish when the line is
    // split at blanks.
    const ByteArray key = HexField(r[2]);
    const ByteArray expected = FromHex(r[3]);
    EXPECT_EQ(TElHashFunction::HMAC(digest, key, data), expected);
    // The object is selected by the MAC constant, while the static HMAC above takes the digest
    // constant, hence the mapping.
    TElHashFunction f(GetMACAlgorithmByHash(digest), TElHMACKeyMaterial(key));
    // The stream is built over the buffer of data, which has to stay alive until the update is
    // done.
    TReadOnlyMemoryStream stream(data.data(), data.size());
    f.UpdateStream(stream);
    EXPECT_EQ(f.Finish(), expected);
  }
}

TEST(HashFunction, SupportAndSizes) {
  const struct {
    int algorithm;
    int bits;
  } sizes[] = {{SB_ALGORITHM_DGST_MD5, 128},        {SB_ALGORITHM_DGST_SHA1, 160},
               {SB_ALGORITHM_DGST_SHA224, 224},     {SB_ALGORITHM_DGST_SHA256, 256},
               {SB_ALGORITHM_DGST_SHA384, 384},     {SB_ALGORITHM_DGST_SHA512, 512},
               {SB_ALGORITHM_MAC_HMACSHA1, 160},    {SB_ALGORITHM_MAC_HMACSHA256, 256},
               {SB_ALGORITHM_MAC_HMACSHA512, 512},  {SB_ALGORITHM_MAC_HMACMD5, 128}};
  // For an HMAC the size is that of the underlying digest, for example 160 bits for HMACSHA1.
  for (const auto& s : sizes) {
    EXPECT_TRUE(TElHashFunction::IsAlgorithmSupported(s.algorithm)) << s.algorithm;
    EXPECT_EQ(TElHashFunction::GetDigestSizeBits(s.algorithm), s.bits) << s.algorithm;
  }
  EXPECT_EQ(TElHashFunction::GetDigestSizeBits(OIDFromString("2.16.840.1.101.3.4.2.2")), 384);
  EXPECT_TRUE(TElHashFunction::IsAlgorithmSupported(OIDFromString("1.3.14.3.2.26")));
  EXPECT_TRUE(TElHashFunction(OIDFromString("1.2.840.113549.2.5")).Algorithm() == SB_ALGORITHM_DGST_MD5);
  // MD2 has a constant and an identifier, yet it cannot be computed: being known in the algorithm
  // table does not mean being supported here.
  for (int alg : {SB_ALGORITHM_DGST_MD2, SB_ALGORITHM_DGST_SSL3, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_UNKNOWN, 0})
    EXPECT_FALSE(TElHashFunction::IsAlgorithmSupported(alg)) << alg;
  EXPECT_FALSE(TElHashFunction::IsAlgorithmSupported(OIDFromString("1.2.3.4")));
}

TEST(HashFunction, UnsupportedAlgorithmErrors) {
  // Runs the call and pins code, text and class name together. The failure after the call is
  // reached only if nothing was thrown.
  const auto expectError = [](auto&& call, const std::u16string& message) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EElHashFunctionUnsupportedError& e) {
      EXPECT_EQ(e.ErrorCode(), 88081);
      EXPECT_EQ(e.Message(), message);
      EXPECT_STREQ(e.ClassName(), "EElHashFunctionUnsupportedError");
    }
  };
  expectError([] { TElHashFunction f(SB_ALGORITHM_DGST_MD2); }, u"Unsupported algorithm (28931)");
  expectError([] { TElHashFunction::Hash(SB_ALGORITHM_PK_RSA, nullptr, 0); }, u"Unsupported algorithm (29697)");
  expectError([] { TElHashFunction::GetDigestSizeBits(4242); }, u"Unsupported algorithm (4242)");
  // The message names the algorithm in the form the caller used: dotted for an identifier, decimal
  // for a constant.
  expectError([] { TElHashFunction::GetDigestSizeBits(OIDFromString("1.2.840.113549.2.99")); },
              u"Unsupported algorithm (1.2.840.113549.2.99)");
  expectError([] { TElHashFunction f(OIDFromString("1.2.3")); }, u"Unsupported algorithm (1.2.3)");
  expectError([] { TElHashFunction::HMAC(SB_ALGORITHM_DGST_MD2, {}, nullptr, 0); }, u"Unsupported algorithm (28931)");
  // The caller can catch the whole family by its base class.
  EXPECT_THROW(TElHashFunction::Hash(SB_ALGORITHM_UNKNOWN, nullptr, 0), EElHashFunctionError);
}

TEST(HashFunction, StreamShorterThanCount) {
  const ByteArray data = BytesOf("0123456789");
  TReadOnlyMemoryStream stream(data.data(), data.size());
  TElHashFunction f(SB_ALGORITHM_DGST_SHA1);
  // Running out of data is a stream error, whereas the negative count below is refused as a hash
  // function error.
  EXPECT_THROW(f.UpdateStream(stream, 11), EElStreamError);
  EXPECT_THROW(f.UpdateStream(stream, -1), EElHashFunctionError);
  // Exactly the stated count is read, from the current position.
  stream.SetPosition(2);
  TElHashFunction g(SB_ALGORITHM_DGST_SHA1);
  // Three octets from position 2 are "234", which leaves the stream at 5 for the next reader.
  g.UpdateStream(stream, 3);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(g.Finish(), TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, BytesOf("234")));
}

}  // namespace
}  // namespace zs
