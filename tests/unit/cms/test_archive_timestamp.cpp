// The archive-time-stamp-v3 imprint: what the signer asks the TSA for must be what the verifier recomputes from the
// token's own hash index, and taking away an archived item (a revocation value) must break it, while data added
// after the stamp does not. A small SignedData is assembled here; its contents need not verify, only be DER.
#include <gtest/gtest.h>

#include <algorithm>

#include "certificates/SBASN1Writers.h"
#include "cms/ZS_ArchiveTimestamp.h"
#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"

namespace zs {
namespace {

using namespace asn1;

const ByteArray kSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const ByteArray kData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const ByteArray kIndexOid = {0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x05};

ByteArray ContentInfo(const std::vector<ByteArray>& certs, const std::vector<ByteArray>& crls,
                      const std::vector<ByteArray>& unsignedAttrs) {
  std::vector<ByteArray> signer = {WriteInteger(1u), WriteSequence({WriteSequence({}), WriteInteger(7u)}),
                                   WriteSequence({WriteOID(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256))}),
                                   WriteSequence({WriteOID(kData)}), WriteOctetString({1, 2, 3})};
  if (!unsignedAttrs.empty()) signer.push_back(WriteConstructed(0xA1, unsignedAttrs));
  std::vector<ByteArray> sd = {WriteInteger(1u), WriteSet({}), WriteSequence({WriteOID(kData)})};
  if (!certs.empty()) sd.push_back(WriteConstructed(0xA0, certs));
  if (!crls.empty()) sd.push_back(WriteConstructed(0xA1, crls));
  sd.push_back(WriteSet({WriteSequence(signer)}));
  return WriteSequence({WriteOID(kSignedData), WriteA0(WriteSequence(sd))});
}

ByteArray Attribute(const ByteArray& oid, const ByteArray& value) {
  return WriteSequence({WriteOID(oid), WriteSet({value})});
}

TEST(ArchiveTimestamp, VerifierRecomputesTheImprintFromTheTokensIndex) {
  const ByteArray cert = WriteSequence({WriteInteger(11u)}), crl = WriteSequence({WriteInteger(22u)});
  const ByteArray earlier = Attribute({0x2A, 0x03}, WriteOctetString({9}));
  const ByteArray signature = ContentInfo({cert}, {crl}, {earlier});
  const ByteArray content = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, ByteArray{'p', 'l', 'a', 'n'});
  const TZS_ArchiveImprint parts = ComputeArchiveImprint(signature, content, SB_ALGORITHM_DGST_SHA256);
  ASSERT_EQ(parts.imprint.size(), 32u);
  // The token as the signer completes it: the index among its SignerInfo's unsigned attributes.
  const ByteArray token = ContentInfo({}, {}, {Attribute(kIndexOid, parts.hashIndex)});
  EXPECT_EQ(ArchiveImprintOfToken(signature, token, SB_ALGORITHM_DGST_SHA256, content), parts.imprint);

  // The archive attribute itself and a certificate added later: still the same imprint.
  const ByteArray archive = Attribute(ArchiveTimestampV3Oid(), token);
  const ByteArray grown = ContentInfo({cert, WriteSequence({WriteInteger(33u)})}, {crl}, {earlier, archive});
  EXPECT_EQ(ArchiveImprintOfToken(grown, token, SB_ALGORITHM_DGST_SHA256, content), parts.imprint);

  // Another document, an archived CRL taken away, an earlier attribute changed: no match.
  const ByteArray other = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, ByteArray{'x'});
  EXPECT_NE(ArchiveImprintOfToken(signature, token, SB_ALGORITHM_DGST_SHA256, other), parts.imprint);
  EXPECT_EQ(ArchiveImprintOfToken(ContentInfo({cert}, {}, {earlier, archive}), token, SB_ALGORITHM_DGST_SHA256, content),
            ByteArray{0});
  const ByteArray changed = Attribute({0x2A, 0x03}, WriteOctetString({8}));
  EXPECT_EQ(ArchiveImprintOfToken(ContentInfo({cert}, {crl}, {changed, archive}), token, SB_ALGORITHM_DGST_SHA256,
                                  content),
            ByteArray{0});
  // The index names its algorithm only when it is not the DEFAULT SHA-256; a SHA-384 imprint has one.
  const TZS_ArchiveImprint sha384 = ComputeArchiveImprint(signature, content, SB_ALGORITHM_DGST_SHA384);
  auto holds = [](const ByteArray& where, const ByteArray& what) {
    return std::search(where.begin(), where.end(), what.begin(), what.end()) != where.end();
  };
  EXPECT_TRUE(holds(sha384.hashIndex, WriteSequence({WriteOID(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA384))})));
  EXPECT_FALSE(holds(parts.hashIndex, GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256)));
  const ByteArray content384 = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA384, ByteArray{'p', 'l', 'a', 'n'});
  const ByteArray token384 = ContentInfo({}, {}, {Attribute(kIndexOid,
      ComputeArchiveImprint(signature, content384, SB_ALGORITHM_DGST_SHA384).hashIndex)});
  EXPECT_EQ(ArchiveImprintOfToken(signature, token384, SB_ALGORITHM_DGST_SHA384, content384),
            ComputeArchiveImprint(signature, content384, SB_ALGORITHM_DGST_SHA384).imprint);
  // An index of one algorithm does not serve an imprint of another.
  EXPECT_EQ(ArchiveImprintOfToken(signature, token384, SB_ALGORITHM_DGST_SHA256, content), ByteArray{0});
}

TEST(ArchiveTimestamp, MalformedInputsRaise) {
  const ByteArray signature = ContentInfo({}, {}, {});
  const ByteArray content(32, 0);
  const TZS_ArchiveImprint parts = ComputeArchiveImprint(signature, content, SB_ALGORITHM_DGST_SHA256);
  const ByteArray token = ContentInfo({}, {}, {Attribute(kIndexOid, parts.hashIndex)});
  ByteArray cut = signature;
  cut.pop_back();
  EXPECT_THROW(ArchiveImprintOfToken(cut, token, SB_ALGORITHM_DGST_SHA256, content), EElEngineError);
  EXPECT_THROW(ArchiveImprintOfToken(signature, ContentInfo({}, {}, {}), SB_ALGORITHM_DGST_SHA256, content),
               EElEngineError);
  EXPECT_THROW(ComputeArchiveImprint(ByteArray{0x30, 0x00}, content, SB_ALGORITHM_DGST_SHA256), EElEngineError);
  EXPECT_EQ(ArchiveImprintOfToken(signature, token, SB_ALGORITHM_DGST_SHA256, content), parts.imprint);
}

}  // namespace
}  // namespace zs
