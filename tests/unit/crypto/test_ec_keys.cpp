// Elliptic-curve keys out of certificates, the two forms of an ECDSA signature, and ECDSA verification against
// signatures that openssl made (46-tsp.sh).
#include <gtest/gtest.h>

#include "certificates/SBX509.h"
#include "cms/SBCMSVerify.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHashFunction.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using test::ReadFixture;

ByteArray SpkiOf(const std::string& fixture) {
  TElX509Certificate certificate;
  certificate.LoadFromBuffer(ReadFixture(fixture));
  return certificate.SubjectPublicKeyInfoBinary();
}

TEST(ECKey, CertificatesGiveTheirCurveAndPoint) {
  const std::pair<const char*, TSBECCurve> cases[] = {
      {"tsp-ec256.der", TSBECCurve::P256}, {"tsp-ec384.der", TSBECCurve::P384}, {"tsp-ec521.der", TSBECCurve::P521}};
  for (const auto& [fixture, curve] : cases) {
    SCOPED_TRACE(fixture);
    TElECPublicKey key;
    ASSERT_TRUE(ReadECPublicKeyInfo(SpkiOf(fixture), key));
    ASSERT_NE(key.curve, nullptr);
    EXPECT_EQ(key.curve->curve, curve);
    EXPECT_EQ(key.point.size(), 1 + 2 * key.curve->fieldBytes);
    EXPECT_EQ(key.point[0], 0x04);
    EXPECT_EQ(ECCurveByOID(ECCurveOID(*key.curve)), key.curve);
  }
  // RSA and DSA keys are no EC keys; neither is a truncated point.
  TElECPublicKey key;
  EXPECT_FALSE(ReadECPublicKeyInfo(SpkiOf("tsp-tsa.der"), key));
  EXPECT_FALSE(ReadECPublicKeyInfo(SpkiOf("tsp-dsa.der"), key));
  ByteArray spki = SpkiOf("tsp-ec256.der");
  spki.pop_back();
  EXPECT_FALSE(ReadECPublicKeyInfo(spki, key));
  EXPECT_EQ(key.curve, nullptr);
}

TEST(ECKey, SignatureFormsConvert) {
  const TElECCurveInfo& p256 = ECCurveInfo(TSBECCurve::P256);
  // r with its high bit set (DER needs a leading 00), s short (the raw form pads it).
  const ByteArray r(32, 0x9A), s = {0x01, 0x02};
  const ByteArray der = EncodeECDSASignature(r, s);
  EXPECT_EQ(ToHex(der).substr(0, 10), "3027022100");
  ByteArray r2, s2, raw;
  ASSERT_TRUE(DecodeECDSASignature(der, r2, s2));
  EXPECT_EQ(r2, r);
  EXPECT_EQ(s2, s);
  ASSERT_TRUE(ECDSASignatureToRaw(p256, r2, s2, raw));
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_EQ(raw[62], 0x01);
  EXPECT_EQ(raw[32], 0x00);
  ASSERT_TRUE(ECDSASignatureFromRaw(p256, raw, r2, s2));
  EXPECT_EQ(r2, r);
  EXPECT_EQ(s2, s);
  // Too long for the curve; a negative or trailing value is no ECDSA-Sig-Value.
  EXPECT_FALSE(ECDSASignatureToRaw(p256, ByteArray(33, 1), s, raw));
  EXPECT_FALSE(DecodeECDSASignature(FromHex("3006020180020101"), r2, s2));
  ByteArray trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(DecodeECDSASignature(trailing, r2, s2));
}

TEST(ECKey, VerifiesOpensslSignatureOverADigestLongerThanTheOrder) {
  const ByteArray message = ReadFixture("tsp-ecsig-zero.msg");
  const ByteArray signature = ReadFixture("tsp-ecsig-zero.sig");
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA512, message);
  ASSERT_EQ(digest[0], 0x00);  // the cut must keep the leading zero bits
  const ByteArray spki = SpkiOf("tsp-ec256.der");
  EXPECT_EQ(ECDSAVerifyDER(spki, digest, signature), 0);
  ByteArray other = digest;
  other.back() ^= 1;  // beyond the cut: still the same signed value
  EXPECT_EQ(ECDSAVerifyDER(spki, other, signature), 0);
  other = digest;
  other[1] ^= 1;
  EXPECT_EQ(ECDSAVerifyDER(spki, other, signature), SB_CMS_VERIFY_INVALID_SIGNATURE);
  // The key of another curve, and an RSA key.
  EXPECT_NE(ECDSAVerifyDER(SpkiOf("tsp-ec384.der"), digest, signature), 0);
  EXPECT_EQ(ECDSAVerifyDER(SpkiOf("tsp-tsa.der"), digest, signature), SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM);
}

}  // namespace
}  // namespace zs
