// CMS model, encoder and loader: the encodings the system writes, openssl-made SignedData, and malformed input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "certificates/SBASN1Writers.h"
#include "certificates/SBX509.h"
#include "cms/SBCMSVerify.h"
#include "cms/SBPKCS7.h"
#include "common/Stream.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using test::ReadFixture;

// Joins the parts as raw octets and adds no tag or length. Indefinite-length forms are therefore
// built with it by writing the 0x80 length octets and the closing zero pairs by hand.
ByteArray Cat(std::initializer_list<ByteArray> parts) {
  ByteArray out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// These are the content octets of the OIDs alone. asn1::WriteOID puts the tag and length in front;
// where an expected value is spelled out through Cat, as with 0x06, 0x05 before this one, they
// must be written separately.
const ByteArray kSha1Oid = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const ByteArray kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// ---- attributes ----

TEST(PKCS7Attributes, SortFollowsDerSetOfOrder) {
  // The attributes go in the reverse of the expected order, so the sort has to move them. Their
  // SEQUENCE lengths decide: 24 octets (0x18) for the content type, 28 (0x1C) for the signing time
  // and 35 (0x23) for the digest. All three start with 0x30, so the second octet settles it.
  TElPKCS7Attributes a;
  a.Add(pkcs7oid::MessageDigest, asn1::WriteOctetString(ByteArray(20, 0xAB)));
  a.Add(pkcs7oid::SigningTime, asn1::WriteUTCTime(46000.5));
  a.Add(pkcs7oid::ContentType, asn1::WriteOID(pkcs7oid::Data));
  // No RecalculateRawAttributeSequences call comes before the checks below, so the raw sequences
  // must be filled by the time the sort returns, each one next to the OID and values it was made
  // from.
  a.SortLexicographically();
  ASSERT_EQ(a.Count(), 3u);
  // The whole encodings are compared, so the shorter SEQUENCE (smaller length octet) comes first.
  EXPECT_EQ(a.Attribute(0), pkcs7oid::ContentType);
  EXPECT_EQ(a.Attribute(1), pkcs7oid::SigningTime);
  EXPECT_EQ(a.Attribute(2), pkcs7oid::MessageDigest);
  // The cached encodings travel with their attributes.
  for (size_t i = 0; i < a.Count(); ++i)
    EXPECT_EQ(a.RawAttributeSequence(i),
              asn1::WriteSequence({asn1::WriteOID(a.Attribute(i)), asn1::WriteSet(a.Values(i))}));
}

TEST(PKCS7Attributes, DerSetOfComparison) {
  // DER compares the elements of a SET OF as if the shorter one were padded with zero octets.
  // {0x30, 0x01} and {0x30, 0x01, 0x00} are then equal and length has to break the tie, while 0x31
  // against 0x30 is settled at the first octet whatever follows.
  struct Case {
    ByteArray a, b;
    bool less;
  } cases[] = {
      {{0x30, 0x01}, {0x30, 0x02}, true},
      {{0x30, 0x02}, {0x30, 0x01}, false},
      {{0x30, 0x01}, {0x30, 0x01, 0x05}, true},  // a prefix sorts first
      {{0x30, 0x01, 0x05}, {0x30, 0x01}, false},
      {{0x30, 0x01}, {0x30, 0x01, 0x00}, true},   // equal after zero padding: the shorter first
      {{0x31, 0x00}, {0x30, 0xFF, 0xFF}, false},  // the first differing octet decides, not the length
      {{}, {0x00}, true},
  };
  // The first two rows are one pair in both orders, and so are the third and fourth. The result
  // must turn round with the arguments, or a sort built on it would have no stable meaning.
  for (const auto& c : cases) EXPECT_EQ(DerSetOfLess(c.a, c.b), c.less) << ToHex(c.a) << " vs " << ToHex(c.b);
}

TEST(PKCS7Attributes, ChangesDropTheCachedEncodingAndSaveRoundTrips) {
  TElPKCS7Attributes a;
  a.Add(pkcs7oid::ContentType, asn1::WriteOID(pkcs7oid::Data));
  a.RecalculateRawAttributeSequences();
  // A copy is taken because the cached entry is about to be cleared, and the old encoding is still
  // needed for the comparison.
  const ByteArray before = a.RawAttributeSequence(0);
  // Replacing the values must empty the cache for that entry, or a later save could write the old
  // content type. EncodeAttribute builds from the current values, so it already differs from the
  // earlier encoding while the cache is empty.
  a.SetValues(0, {asn1::WriteOID(pkcs7oid::TSTInfo)});
  EXPECT_TRUE(a.RawAttributeSequence(0).empty());
  EXPECT_NE(a.EncodeAttribute(0), before);

  // Saving takes two calls. With a null buffer and size 0 the call returns false and puts the
  // needed length in size; the second call gets a buffer of that length and succeeds.
  size_t size = 0;
  EXPECT_FALSE(a.SaveToBuffer(nullptr, size));
  ByteArray buffer(size);
  ASSERT_TRUE(a.SaveToBuffer(buffer.data(), size));
  EXPECT_EQ(buffer[0], 0x31);
  TElPKCS7Attributes b;
  ASSERT_TRUE(b.LoadFromBuffer(buffer.data(), buffer.size()));
  ASSERT_EQ(b.Count(), 1u);
  EXPECT_EQ(b.Values(0), a.Values(0));
  EXPECT_EQ(b.FindAttribute(pkcs7oid::ContentType), 0);
  EXPECT_EQ(b.FindAttribute(pkcs7oid::MessageDigest), -1);

  // Growing appends entries without values, and shrinking drops them from the end, so the loaded
  // attribute at index 0 survives both steps.
  b.SetCount(3);
  EXPECT_EQ(b.Count(), 3u);
  EXPECT_TRUE(b.Values(2).empty());
  b.SetCount(1);
  EXPECT_EQ(b.Attribute(0), pkcs7oid::ContentType);

  // This is well-formed BER, a SET holding INTEGER 0, but its element is not an attribute
  // SEQUENCE. The load must fail and also discard the attribute b held before, so a caller can't
  // mistake old entries for the result.
  const ByteArray notAttributes = {0x31, 0x03, 0x02, 0x01, 0x00};
  EXPECT_FALSE(b.LoadFromBuffer(notAttributes.data(), notAttributes.size()));
  EXPECT_EQ(b.Count(), 0u);
}

// ---- encoder ----

// A signer as the message signer fills it, with a fixed identifier and signature.
void FillSigner(TElPKCS7Signer& s, const ByteArray& digestOid) {
  // The issuer is a complete encoded Name with the single commonName "CA". The serial number is
  // content octets only, and the encoder adds the INTEGER header: {0x20, 0x01} is written as 02 02
  // 20 01. IssuerType and Version are left alone, so a signer filled here is identified by issuer
  // and serial number unless the test changes that.
  s.Issuer.IssuerBinary = asn1::WriteSequence({asn1::WriteSet({asn1::WriteSequence(
      {asn1::WriteOID({0x55, 0x04, 0x03}), asn1::WritePrimitive(asn1tag::PrintableString, BytesOf("CA"))})})});
  s.Issuer.SerialNumber = {0x20, 0x01};
  s.DigestAlgorithm = digestOid;
  s.DigestEncryptionAlgorithm = pkcs7oid::RSAEncryption;
  // No key made these octets. They serve tests of encoding and loading, and a signature check on
  // such a message could not succeed.
  s.EncryptedDigest = ByteArray(8, 0x5A);
}

TEST(PKCS7Encoder, EmptyDetachedSignatureSkeletonIsIndefiniteLength) {
  // UseUndefSize isn't touched, so this test also fixes the default, which is the
  // indefinite-length form. No content is set either, which makes the signature detached.
  TElPKCS7Message m;
  m.SetContentType(ctSignedData);
  TElPKCS7SignedData& sd = m.SignedData();
  sd.Version = 1;
  TElX509Certificate cert;
  cert.LoadFromBuffer(ReadFixture("cms-signer.der"));
  sd.Certificates().Add(&cert, false);
  FillSigner(*sd.Signers(sd.AddSigner()), kSha1Oid);

  // The signer is expected in definite form although the levels around it are indefinite. Both
  // algorithm identifiers carry an explicit NULL (05 00), and there is no attribute field because
  // none were added.
  const ByteArray signerInfo =
      asn1::WriteSequence({asn1::WriteInteger(1u),
                           asn1::WriteSequence({sd.Signers(0)->Issuer.IssuerBinary, ByteArray{0x02, 0x02, 0x20, 0x01}}),
                           asn1::WriteSequence({asn1::WriteOID(kSha1Oid), ByteArray{0x05, 0x00}}),
                           asn1::WriteSequence({asn1::WriteOID(pkcs7oid::RSAEncryption), ByteArray{0x05, 0x00}}),
                           asn1::WriteOctetString(ByteArray(8, 0x5A))});
  // Four levels open with length 0x80: ContentInfo, its [0], SignedData and encapContentInfo. The
  // last is closed by the zero pair right after the Data OID, and the six zeros at the end close
  // the other three. In the digest set, 0x09 is the 7-octet OID element plus the 2-octet NULL, and
  // 0x0B adds the inner SEQUENCE header.
  const ByteArray expected = Cat({{0x30, 0x80, 0x06, 0x09},
                                  pkcs7oid::SignedData,
                                  {0xA0, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01},
                                  {0x31, 0x0B, 0x30, 0x09, 0x06, 0x05},
                                  kSha1Oid,
                                  {0x05, 0x00},
                                  {0x30, 0x80, 0x06, 0x09},
                                  pkcs7oid::Data,
                                  {0x00, 0x00},
                                  asn1::WriteA0(cert.CertificateBinary()),
                                  asn1::WriteSet({signerInfo}),
                                  {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});

  size_t size = 0;
  EXPECT_FALSE(m.SaveToBuffer(nullptr, size));
  EXPECT_EQ(size, expected.size());
  // The capacity passed on is still the exact size from the first call, not the ten octets more
  // that the array holds. The array is then cut to the size the save reports, so the comparison
  // covers written octets only.
  ByteArray out(size + 10);
  ASSERT_TRUE(m.SaveToBuffer(out.data(), size));
  out.resize(size);
  EXPECT_EQ(ToHex(out), ToHex(expected));
  EXPECT_EQ(sd.Signers(0)->Version, 1);
  EXPECT_EQ(m.EncodedSize(), static_cast<int64_t>(expected.size()));
}

TEST(PKCS7Encoder, DefiniteFormWithContentAndSharedDigestAlgorithm) {
  TElPKCS7Message m;
  m.SetContentType(ctSignedData);
  m.UseUndefSize = false;
  TElPKCS7SignedData& sd = m.SignedData();
  sd.Version = 1;
  const ByteArray content = BytesOf("hello, CMS");
  sd.SetContent(content);
  // Two signers share SHA-256 and the third uses SHA-1, so the digest algorithm set should have
  // two members for three signers.
  FillSigner(*sd.Signers(sd.AddSigner()), kSha256Oid);
  FillSigner(*sd.Signers(sd.AddSigner()), kSha256Oid);
  TElPKCS7Signer& third = *sd.Signers(sd.AddSigner());
  FillSigner(third, kSha1Oid);
  // FillSigner has already given this signer an issuer and a serial number. IssuerType decides
  // which identifier is written, so those two must not appear for it in the output.
  third.Issuer.IssuerType = itSubjectKeyIdentifier;
  third.Issuer.SubjectKeyIdentifier = {0x01, 0x02, 0x03};

  const ByteArray out = m.SaveToBytes();
  EXPECT_EQ(out[0], 0x30);
  // A length octet of 0x80 is what marks the indefinite form, so any other value here means the
  // outer length is definite.
  EXPECT_NE(out[1], 0x80);
  // The test never sets this version. Saving derives it from the kind of identifier: 3 for a
  // subject key identifier, 1 for issuer and serial number.
  EXPECT_EQ(third.Version, 3);

  TElPKCS7Message back;
  ASSERT_EQ(back.LoadFromBuffer(out), 0);
  EXPECT_FALSE(back.UseUndefSize);
  EXPECT_EQ(back.SignedData().Content(), content);
  ASSERT_EQ(back.SignedData().SignerCount(), 3u);
  EXPECT_EQ(back.SignedData().Signers(2)->Issuer.IssuerType, itSubjectKeyIdentifier);
  EXPECT_EQ(back.SignedData().Signers(2)->Issuer.SubjectKeyIdentifier, third.Issuer.SubjectKeyIdentifier);

  // digestAlgorithms (in the loaded tree): SHA-256 once, then SHA-1, in order of first appearance.
  const TElASN1ConstrainedTag* ci = back.Message().GetConstrained(0);
  ASSERT_NE(ci, nullptr);
  // Child 0 of the ContentInfo is the content type OID and child 1 is the [0] wrapper, whose only
  // child is the SignedData. Within that, index 0 is the version and index 1 the digest
  // algorithms.
  const TElASN1ConstrainedTag* sdTag = ci->GetConstrained(1) ? ci->GetConstrained(1)->GetConstrained(0) : nullptr;
  ASSERT_NE(sdTag, nullptr);
  const TElASN1ConstrainedTag* algs = sdTag->GetConstrained(1);
  ASSERT_NE(algs, nullptr);
  ASSERT_EQ(algs->Count(), 2u);
  EXPECT_EQ(algs->GetConstrained(0)->GetSimple(0)->Content(), kSha256Oid);
  EXPECT_EQ(algs->GetConstrained(1)->GetSimple(0)->Content(), kSha1Oid);

  // Re-saving a definite-length DER message reproduces it.
  EXPECT_EQ(back.SaveToBytes(), out);
}

TEST(PKCS7Encoder, ImplicitContentAndBareSignedData) {
  TElPKCS7Message m;
  m.SetContentType(ctSignedData);
  m.UseImplicitContent = true;
  m.SignedData().SetContent(BytesOf("abc"));
  FillSigner(*m.SignedData().Signers(m.SignedData().AddSigner()), kSha1Oid);
  const ByteArray out = m.SaveToBytes();
  // With implicit content the [0] tag replaces the OCTET STRING tag instead of wrapping it, so
  // "abc" becomes 80 03 61 62 63. Here 0x80 is a primitive context tag and not a length. The
  // loader must give the same content for this form as for the wrapped one.
  const ByteArray implicitContent = {0x80, 0x03, 'a', 'b', 'c'};
  EXPECT_NE(std::search(out.begin(), out.end(), implicitContent.begin(), implicitContent.end()), out.end());
  TElPKCS7Message back;
  ASSERT_EQ(back.LoadFromBuffer(out), 0);
  EXPECT_EQ(back.SignedData().Content(), BytesOf("abc"));

  const ByteArray bare = m.SignedData().SaveToBytes();
  TElPKCS7Message bareBack;
  // A bare SignedData has no OID in front to tell its type, so both the flag and the content type
  // must be set before the load.
  bareBack.NoOuterContentInfo = true;
  bareBack.SetContentType(ctSignedData);
  ASSERT_EQ(bareBack.LoadFromBuffer(bare), 0);
  EXPECT_EQ(bareBack.SignedData().SignerCount(), 1u);
}

// ---- loader: openssl-made SignedData ----

struct OpensslCase {
  const char* file;
  // The cases below fill this struct by position, so a change in the field order needs the same
  // change in every row. Two neighbouring bools swapped by mistake would still compile.
  size_t signers, certificates;
  // The flags say whether the signer has signed attributes, whether the document is inside the
  // message, and whether the outer encoding has indefinite length.
  bool signedAttributes, content, indefinite;
  TSBPKCS7IssuerType issuerType;
  ByteArray digestOid;
};

TEST(PKCS7Loader, OpensslSignedData) {
  const ByteArray sha384 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
  const ByteArray sha512 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
  const OpensslCase cases[] = {
      {"cms-detached-attrs.p7s", 1, 1, true, false, false, itIssuerAndSerialNumber, kSha256Oid},
      {"cms-detached-noattrs.p7s", 1, 1, false, false, false, itIssuerAndSerialNumber, kSha256Oid},
      {"cms-enveloping.p7s", 1, 1, true, true, false, itIssuerAndSerialNumber, kSha1Oid},
      {"cms-enveloping-noattrs.p7s", 1, 1, false, true, false, itIssuerAndSerialNumber, sha512},
      {"cms-stream.p7s", 1, 1, true, true, true, itIssuerAndSerialNumber, kSha256Oid},
      {"cms-keyid.p7s", 1, 1, true, false, false, itSubjectKeyIdentifier, sha384},
      {"cms-two-signers.p7s", 2, 2, true, false, false, itIssuerAndSerialNumber, kSha256Oid},
      {"cms-chain.p7s", 1, 3, true, false, false, itIssuerAndSerialNumber, kSha256Oid},
      {"cms-nocerts.p7s", 1, 0, true, false, false, itIssuerAndSerialNumber, kSha256Oid},
  };
  const ByteArray doc = ReadFixture("cms-doc.bin");
  TElX509Certificate signerCert;
  signerCert.LoadFromBuffer(ReadFixture("cms-signer.der"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ByteArray input = ReadFixture(c.file);
    TElPKCS7Message m;
    ASSERT_EQ(m.LoadFromBuffer(input), 0);
    ASSERT_EQ(m.ContentType(), ctSignedData);
    const TElPKCS7SignedData& sd = m.SignedData();
    // A signer named by subject key identifier raises the SignedData version to 3; the other cases
    // here stay at 1.
    EXPECT_EQ(sd.Version, c.issuerType == itSubjectKeyIdentifier ? 3 : 1);
    EXPECT_EQ(m.UseUndefSize, c.indefinite);
    EXPECT_TRUE(sd.ContentType() == pkcs7oid::Data);
    // For a detached signature the content reads as an empty array, and the load still succeeds.
    EXPECT_EQ(sd.Content(), c.content ? doc : ByteArray());
    EXPECT_EQ(sd.Certificates().Count(), static_cast<int>(c.certificates));
    EXPECT_EQ(sd.SkippedCertificateCount(), 0);
    // The raw certificates field is empty only when the message carries no certificates, so it has
    // to agree with the parsed list.
    EXPECT_EQ(sd.EncodedCertificates().empty(), c.certificates == 0);
    if (c.certificates > 0) {
      EXPECT_GE(sd.Certificates().IndexOf(signerCert), 0);
    }
    ASSERT_EQ(sd.SignerCount(), c.signers);

    // openssl writes the SignerInfos as a sorted SET: find the one of signer2048.
    const TElPKCS7Signer* found = nullptr;
    // With issuer and serial number, the serial picks out the right signer among two. The key
    // identifier case has a single signer, so it is taken without a comparison.
    for (size_t i = 0; i < sd.SignerCount(); ++i) {
      const TElPKCS7Signer* candidate = sd.Signers(i);
      if (candidate->Issuer.SerialNumber == signerCert.SerialNumber() || c.issuerType == itSubjectKeyIdentifier)
        found = candidate;
    }
    ASSERT_NE(found, nullptr);
    const TElPKCS7Signer& s = *found;
    EXPECT_EQ(s.Issuer.IssuerType, c.issuerType);
    EXPECT_EQ(s.DigestAlgorithm, c.digestOid);
    EXPECT_FALSE(s.EncryptedDigest.empty());
    EXPECT_TRUE(s.WriteNullInDigestEncryptionAlgID);
    EXPECT_EQ(s.UnauthenticatedAttributes.Count(), 0u);
    // The raw signer element is the exact input octets.
    EXPECT_NE(std::search(input.begin(), input.end(), s.EncodedValue.begin(), s.EncodedValue.end()), input.end());
    if (c.issuerType == itIssuerAndSerialNumber) {
      EXPECT_EQ(s.Issuer.SerialNumber, signerCert.SerialNumber());
      // The issuer is checked twice, as the exact encoded Name and as the parsed one. Both must
      // match the certificate for a lookup by issuer to find it.
      EXPECT_EQ(s.Issuer.IssuerBinary, signerCert.IssuerNameBinary());
      EXPECT_EQ(s.Issuer.Issuer, signerCert.IssuerRDN());
    } else {
      EXPECT_EQ(s.Issuer.SubjectKeyIdentifier.size(), 20u);
      // The key identifier has to occur somewhere in the signer certificate's own encoding, which
      // ties it to that certificate without parsing the extension.
      const ByteArray& der = signerCert.CertificateBinary();
      EXPECT_NE(std::search(der.begin(), der.end(), s.Issuer.SubjectKeyIdentifier.begin(),
                            s.Issuer.SubjectKeyIdentifier.end()),
                der.end());
    }
    if (c.signedAttributes) {
      // The count is a lower bound because a signer may add attributes beyond the three that are
      // looked up by name.
      EXPECT_GE(s.AuthenticatedAttributes.Count(), 3u);
      EXPECT_GE(s.AuthenticatedAttributes.FindAttribute(pkcs7oid::ContentType), 0);
      EXPECT_GE(s.AuthenticatedAttributes.FindAttribute(pkcs7oid::MessageDigest), 0);
      EXPECT_GE(s.AuthenticatedAttributes.FindAttribute(pkcs7oid::SigningTime), 0);
      // The signed attributes as the signature covers them: the input's [0] with the SET identifier.
      ASSERT_FALSE(s.AuthenticatedAttributesPlain.empty());
      EXPECT_EQ(s.AuthenticatedAttributesPlain[0], 0x31);
      ByteArray asInInput = s.AuthenticatedAttributesPlain;
      asInInput[0] = 0xA0;
      EXPECT_NE(std::search(input.begin(), input.end(), asInInput.begin(), asInInput.end()), input.end());
      // Encoding the parsed attributes again must give the very octets that were signed. Any
      // change in their order or values during loading would break the signature.
      EXPECT_EQ(s.AuthenticatedAttributesPlain, s.AuthenticatedAttributes.SaveToBytes());
    } else {
      EXPECT_EQ(s.AuthenticatedAttributes.Count(), 0u);
      EXPECT_TRUE(s.AuthenticatedAttributesPlain.empty());
    }
  }
}

TEST(PKCS7Loader, TimeStampTokenContentTypeKeepsTheContent) {
  TElPKCS7Message m;
  // The content type says TSTInfo while the content is an ordinary document, so loading must
  // depend on neither the OID being Data nor the content parsing as a time-stamp structure.
  ASSERT_EQ(m.LoadFromBuffer(ReadFixture("cms-tstinfo-type.p7s")), 0);
  EXPECT_EQ(m.SignedData().ContentType(), pkcs7oid::TSTInfo);
  EXPECT_EQ(m.SignedData().Content(), ReadFixture("cms-doc.bin"));
  // A primitive content keeps the octets around it.
  EXPECT_FALSE(m.SignedData().EnvelopedContentPrefix().empty());
  EXPECT_EQ(m.SignedData().EnvelopedContentPostfix().size(), 0u);
}

// A real RFC 3161 token (from the time-stamp client's fixtures): the TSTInfo is the content, and the token's
// signature holds over it.
TEST(PKCS7Loader, TimeStampTokenFromAnOpensslReply) {
  // The file is read as plain bytes and an empty result skips the test, so a checkout without this
  // reply does not fail.
  const ByteArray reply = test::ReadFileBytes(test::FixturePath("tsp-granted-sha256.tsr"));
  if (reply.empty()) GTEST_SKIP() << "no time-stamp reply fixture";
  TElASN1ConstrainedTag resp;
  ASSERT_GT(resp.LoadFromBufferSingle(reply.data(), reply.size()), 0);
  // A time-stamp reply is a SEQUENCE of a status and an optional token, so field 1 is the token.
  // It is missing when a request is refused, hence the null check.
  const TElASN1ConstrainedTag* top = resp.GetConstrained(0);
  ASSERT_TRUE(top != nullptr && top->GetField(1) != nullptr);
  const TElASN1CustomTag& tokenTag = *top->GetField(1);
  // The slice runs from the tag's first octet over its whole size, header included, because the
  // token has to load as a ContentInfo of its own.
  const ByteArray token(reply.begin() + static_cast<std::ptrdiff_t>(tokenTag.TagOffset()),
                        reply.begin() + static_cast<std::ptrdiff_t>(tokenTag.TagOffset() + tokenTag.TagSize()));

  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(token), 0);
  const TElPKCS7SignedData& sd = m.SignedData();
  EXPECT_EQ(sd.ContentType(), pkcs7oid::TSTInfo);
  const ByteArray tstInfo = sd.Content();
  ASSERT_FALSE(tstInfo.empty());
  // The content starts with the SEQUENCE tag of the TSTInfo, which shows that the OCTET STRING
  // header around it has been removed. The verification below needs exactly these octets.
  EXPECT_EQ(tstInfo[0], 0x30);
  ASSERT_EQ(sd.SignerCount(), 1u);
  EXPECT_GT(sd.Signers(0)->AuthenticatedAttributes.Count(), 0u);
  EXPECT_EQ(VerifySignedData(sd, tstInfo), 0);
  // The DER token is reproduced by a re-save with the raw elements.
  m.SignedData().PreserveCachedElements = true;
  EXPECT_EQ(ToHex(m.SaveToBytes()), ToHex(token));
}

TEST(PKCS7Loader, Base64TextLoadsLikeTheBytes) {
  // The same signature is loaded as binary, as base64 in single-byte text and as base64 in UTF-16.
  // The loader is told nothing about the form and has to recognise it from the input.
  TElPKCS7Message der, ascii, utf16;
  ASSERT_EQ(der.LoadFromBuffer(ReadFixture("cms-detached-attrs.p7s")), 0);
  ASSERT_EQ(ascii.LoadFromBuffer(ReadFixture("cms-detached-attrs.b64")), 0);
  ASSERT_EQ(utf16.LoadFromBuffer(ReadFixture("cms-detached-attrs.b64u16")), 0);
  for (TElPKCS7Message* m : {&ascii, &utf16}) {
    ASSERT_EQ(m->SignedData().SignerCount(), 1u);
    EXPECT_EQ(m->SignedData().Signers(0)->EncodedValue, der.SignedData().Signers(0)->EncodedValue);
    EXPECT_EQ(m->SignedData().EncodedCertificates(), der.SignedData().EncodedCertificates());
    EXPECT_EQ(m->SaveToBytes(), der.SaveToBytes());
  }
}

TEST(PKCS7Loader, ReSaveKeepsSignedPartsAndForm) {
  // The first file has indefinite length and the second definite, so both forms have to survive a
  // save. The comparison is between two loads rather than with the file's octets, which leaves the
  // encoder free in how it lays out the content.
  for (const char* file : {"cms-stream.p7s", "cms-detached-attrs.p7s"}) {
    SCOPED_TRACE(file);
    TElPKCS7Message m;
    ASSERT_EQ(m.LoadFromBuffer(ReadFixture(file)), 0);
    const ByteArray saved = m.SaveToBytes();
    TElPKCS7Message back;
    ASSERT_EQ(back.LoadFromBuffer(saved), 0);
    EXPECT_EQ(back.UseUndefSize, m.UseUndefSize);
    EXPECT_EQ(back.SignedData().Content(), m.SignedData().Content());
    EXPECT_EQ(back.SignedData().EncodedCertificates(), m.SignedData().EncodedCertificates());
    EXPECT_EQ(back.SignedData().Signers(0)->AuthenticatedAttributesPlain,
              m.SignedData().Signers(0)->AuthenticatedAttributesPlain);
    EXPECT_EQ(back.SignedData().Signers(0)->EncryptedDigest, m.SignedData().Signers(0)->EncryptedDigest);
  }
}

TEST(PKCS7Loader, LargeStreamContentStaysInTheStream) {
  TElPKCS7Message m;
  m.SetContentType(ctSignedData);
  // The content alone exceeds the in-memory limit, so the message must take the loader's stream
  // path.
  ByteArray content(static_cast<size_t>(kPKCS7InMemoryStreamLoad) + 100000);
  // The pattern repeats only after 256 octets, since 31 is odd. It runs 7, 38, 69 and so on, so a
  // piece read from a slightly wrong offset would not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
  m.SignedData().SetContent(content);
  FillSigner(*m.SignedData().Signers(m.SignedData().AddSigner()), kSha1Oid);
  TMemoryStream stream;
  m.SaveToStream(stream);
  // Saving leaves the position at the end, so the stream must be rewound or the load would find
  // nothing to read.
  stream.SetPosition(0);

  TElPKCS7Message back;
  ASSERT_EQ(back.LoadFromStream(stream), 0);
  // The content is left in the caller's stream and not copied into the message. The stream
  // therefore has to stay alive as long as the content is read; here it is declared before the
  // message and so outlives it.
  EXPECT_EQ(back.SignedData().DataSource().Type(), dstStream);
  EXPECT_EQ(back.SignedData().DataSource().Size(), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(back.SignedData().Content() == content);
  ASSERT_EQ(back.SignedData().SignerCount(), 1u);
  EXPECT_EQ(back.SignedData().Signers(0)->EncryptedDigest, ByteArray(8, 0x5A));

  // A small stream is read like a buffer.
  TMemoryStream small(ReadFixture("cms-detached-attrs.p7s"));
  TElPKCS7Message fromSmall;
  ASSERT_EQ(fromSmall.LoadFromStream(small), 0);
  EXPECT_EQ(fromSmall.SignedData().SignerCount(), 1u);
}

TEST(PKCS7Loader, DataAndUnknownContentTypes) {
  // The content is a constructed OCTET STRING (24 80) with the pieces "ab" and "c", which have to
  // be joined. The six zeros close the string, the [0] and the ContentInfo.
  const ByteArray data =
      Cat({{0x30, 0x80, 0x06, 0x09},
           pkcs7oid::Data,
           {0xA0, 0x80, 0x24, 0x80, 0x04, 0x02, 'a', 'b', 0x04, 0x01, 'c', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(data), 0);
  EXPECT_EQ(m.ContentType(), ctData);
  EXPECT_EQ(m.Data(), BytesOf("abc"));

  const ByteArray otherOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
  // For a type it doesn't know, the message keeps the OID and the raw content, so a save gives
  // back the same octets. The same object is loaded three times in this test, and each load must
  // replace what the last one left.
  const ByteArray unknown = asn1::WriteSequence({asn1::WriteOID(otherOid), asn1::WriteA0(asn1::WriteNull())});
  ASSERT_EQ(m.LoadFromBuffer(unknown), 0);
  EXPECT_EQ(m.ContentType(), ctUnknown);
  EXPECT_EQ(m.CustomContentType(), otherOid);
  EXPECT_EQ(m.SaveToBytes(), unknown);
  // Unknown types are accepted by default, as the load above shows. With the flag off, the same
  // input gives an error code.
  m.AllowUnknownContentTypes = false;
  EXPECT_EQ(m.LoadFromBuffer(unknown), SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE);
}

// ---- loader: malformed input ----

ByteArray ContentInfo(const ByteArray& signedData) {
  // These helpers put given elements inside the outer structure and check nothing, so a test can
  // omit a field, repeat it or put one of a wrong kind in its place.
  return asn1::WriteSequence({asn1::WriteOID(pkcs7oid::SignedData), asn1::WriteA0(signedData)});
}

ByteArray SignedDataOf(std::vector<ByteArray> fields) { return asn1::WriteSequence(fields); }

const ByteArray kVersion1 = asn1::WriteInteger(1u);
// An empty digest algorithm set is accepted by the loader, as the "good" row below shows, so the
// tests can use it wherever the algorithms don't matter.
const ByteArray kEmptySet = asn1::WriteSet({});
const ByteArray kEncap = asn1::WriteSequence({asn1::WriteOID(pkcs7oid::Data)});

// The result is the whole signerInfos SET with one signer in it, not just the signer.
ByteArray SignerInfoOf(std::vector<ByteArray> fields) { return asn1::WriteSet({asn1::WriteSequence(fields)}); }

TEST(PKCS7Loader, MalformedInputCodes) {
  // This is the smallest identifier the loader takes: an empty issuer Name and the serial number
  // 5. The algorithm below likewise leaves out the optional parameters.
  const ByteArray ias = asn1::WriteSequence({asn1::WriteSequence({}), asn1::WriteInteger(5u)});
  const ByteArray alg = asn1::WriteSequence({asn1::WriteOID(kSha1Oid)});
  const ByteArray sig = asn1::WriteOctetString({1, 2, 3});
  const ByteArray goodSigner = SignerInfoOf({kVersion1, ias, alg, alg, sig});
  // Each row but the last departs from a loadable message in one respect, and the "good" row
  // proves that the shared pieces load. In "length past the end", 0x10 promises 16 octets and two
  // follow. In "signer infos missing" there are four fields, but the last is a [0], which counts
  // as certificates, so no signer set is left.
  struct Case {
    const char* name;
    ByteArray input;
    int code;
  } cases[] = {
      {"empty", {}, SB_PKCS7_ERROR_NO_DATA},
      {"primitive with indefinite length", {0x04, 0x80, 0x00, 0x00}, SB_PKCS7_ERROR_INVALID_ASN_DATA},
      {"length past the end", {0x30, 0x10, 0x06, 0x01}, SB_PKCS7_ERROR_INVALID_ASN_DATA},
      {"not a sequence", asn1::WriteOctetString({1}), SB_PKCS7_ERROR_INVALID_CONTENT_INFO},
      {"sequence without OID", asn1::WriteSequence({kVersion1}), SB_PKCS7_ERROR_INVALID_CONTENT_INFO},
      {"content not constructed",
       asn1::WriteSequence({asn1::WriteOID(pkcs7oid::SignedData), asn1::WriteOctetString({1})}),
       SB_PKCS7_ERROR_INVALID_CONTENT_INFO},
      {"signedData without content", asn1::WriteSequence({asn1::WriteOID(pkcs7oid::SignedData)}),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"three fields", ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap})), SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"version not an integer", ContentInfo(SignedDataOf({kEmptySet, kEmptySet, kEncap, goodSigner})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"version 6", ContentInfo(SignedDataOf({asn1::WriteInteger(6u), kEmptySet, kEncap, goodSigner})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION},
      {"digest algorithms not a set", ContentInfo(SignedDataOf({kVersion1, kEncap, kEncap, goodSigner})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"encapContentInfo without OID",
       ContentInfo(SignedDataOf({kVersion1, kEmptySet, asn1::WriteSequence({}), goodSigner})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"content of a wrong kind",
       ContentInfo(SignedDataOf({kVersion1, kEmptySet,
                                 asn1::WriteSequence({asn1::WriteOID(pkcs7oid::Data), asn1::WriteOctetString({1})}),
                                 goodSigner})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"signer infos missing", ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, asn1::WriteA0({})})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"signer infos misplaced", ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, kVersion1, goodSigner})),
       SB_PKCS7_ERROR_INVALID_SIGNED_DATA},
      {"signer not a sequence", ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, asn1::WriteSet({kVersion1})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO},
      {"signer with four fields",
       ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, SignerInfoOf({kVersion1, ias, alg, alg})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO},
      {"signer version 2",
       ContentInfo(
           SignedDataOf({kVersion1, kEmptySet, kEncap, SignerInfoOf({asn1::WriteInteger(2u), ias, alg, alg, sig})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION},
      {"signer identifier of a wrong kind",
       ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, SignerInfoOf({kVersion1, sig, alg, alg, sig})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO},
      {"signature not an octet string",
       ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, SignerInfoOf({kVersion1, ias, alg, alg, kVersion1})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO},
      {"digest algorithm without OID",
       ContentInfo(SignedDataOf(
           {kVersion1, kEmptySet, kEncap, SignerInfoOf({kVersion1, ias, asn1::WriteSequence({}), alg, sig})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO},
      {"broken signed attributes",
       ContentInfo(SignedDataOf(
           {kVersion1, kEmptySet, kEncap, SignerInfoOf({kVersion1, ias, alg, asn1::WriteA0(kVersion1), alg, sig})})),
       SB_PKCS7_ERROR_INVALID_SIGNER_INFO},
      {"good", ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, goodSigner})), 0},
  };
  for (const auto& c : cases) {
    TElPKCS7Message m;
    // The type is set beforehand so that the ctData check below means something: a failed load
    // must reset the message and not leave the type or signers from before or from halfway
    // through.
    m.SetContentType(ctSignedData);
    EXPECT_EQ(m.LoadFromBuffer(c.input.data(), c.input.size()), c.code) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(m.SignedData().SignerCount(), 0u) << c.name;
      EXPECT_EQ(m.ContentType(), ctData) << c.name;
    }
  }
}

TEST(PKCS7Loader, OversizedInputIsARestrictionViolation) {
  // The buffer is 16 octets over the limit. The header's length is 0x0200000A, which with the 6
  // header octets makes 0x02000010, so it describes the whole buffer when kASN1MaxBufferLength is
  // 0x02000000. If that constant changes, the header must follow, or the input is also malformed
  // in its length.
  ByteArray huge(static_cast<size_t>(kASN1MaxBufferLength) + 16, 0);
  const ByteArray header = {0x30, 0x84, 0x02, 0x00, 0x00, 0x0A};
  std::copy(header.begin(), header.end(), huge.begin());
  TElPKCS7Message m;
  EXPECT_EQ(m.LoadFromBuffer(huge), SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED);
}

TEST(PKCS7Loader, ChunkedContentIsReadInPlace) {
  const ByteArray ias = asn1::WriteSequence({asn1::WriteSequence({}), asn1::WriteInteger(5u)});
  const ByteArray alg = asn1::WriteSequence({asn1::WriteOID(kSha1Oid)});
  // The string holds "ab", a nested constructed string with "c", an empty piece and "de". The
  // first zero pair closes the nested string; the two pairs at the end close the outer string and
  // the [0].
  const ByteArray chunked = {0xA0, 0x80, 0x24, 0x80, 0x04, 0x02, 'a', 'b', 0x24, 0x80, 0x04, 0x01, 'c',
                             0x00, 0x00, 0x04, 0x00, 0x04, 0x02, 'd', 'e', 0x00, 0x00, 0x00, 0x00};
  const ByteArray encap = asn1::WriteSequence({asn1::WriteOID(pkcs7oid::Data), chunked});
  const ByteArray input = ContentInfo(
      SignedDataOf({kVersion1, kEmptySet, encap,
                    asn1::WriteSet({asn1::WriteSequence({kVersion1, ias, alg, alg, asn1::WriteOctetString({1})})})}));
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(input), 0);
  const TElPKCS7DataSource& ds = m.SignedData().DataSource();
  EXPECT_EQ(ds.Size(), 5);
  EXPECT_EQ(m.SignedData().Content(), BytesOf("abcde"));
  uint8_t part[3] = {};
  // The arguments are buffer, count and offset. From offset 1 the three octets come from "ab", "c"
  // and "de", passing over the empty piece, so offsets count content octets and never the headers
  // between them.
  EXPECT_EQ(ds.Read(part, 3, 1), 3u);  // across three pieces
  EXPECT_EQ(ByteArray(part, part + 3), BytesOf("bcd"));
  // Only one octet is left from offset 4 of 5, so the read returns 1 and fills just the first
  // place. Running past the end is a short read, not an error.
  EXPECT_EQ(ds.Read(part, 3, 4), 1u);
  EXPECT_EQ(part[0], 'e');
}

TEST(PKCS7Loader, TooManySignersOrCertificatesAreRefused) {
  const ByteArray ias = asn1::WriteSequence({asn1::WriteSequence({}), asn1::WriteInteger(5u)});
  const ByteArray alg = asn1::WriteSequence({asn1::WriteOID(kSha1Oid)});
  const ByteArray signer = asn1::WriteSequence({kVersion1, ias, alg, alg, asn1::WriteOctetString({1})});
  // One signer too many is refused, and exactly the maximum loads, so the limit itself is allowed.
  // The same message object is used again after the refusal and must have recovered from it.
  std::vector<ByteArray> signers(kPKCS7MaxSigners + 1, signer);
  TElPKCS7Message m;
  EXPECT_EQ(m.LoadFromBuffer(ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, asn1::WriteSet(signers)}))),
            SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED);
  signers.resize(kPKCS7MaxSigners);
  EXPECT_EQ(m.LoadFromBuffer(ContentInfo(SignedDataOf({kVersion1, kEmptySet, kEncap, asn1::WriteSet(signers)}))), 0);
  EXPECT_EQ(m.SignedData().SignerCount(), kPKCS7MaxSigners);

  ByteArray junkCerts;
  // The loop runs to the limit inclusive and so makes one element too many. Each is an empty
  // SEQUENCE that is no certificate, which shows that unparseable elements count towards the limit
  // too.
  for (size_t i = 0; i <= kPKCS7MaxCertificates; ++i) junkCerts.insert(junkCerts.end(), {0x30, 0x00});
  EXPECT_EQ(m.LoadFromBuffer(ContentInfo(
                SignedDataOf({kVersion1, kEmptySet, kEncap, asn1::WriteA0(junkCerts), asn1::WriteSet({signer})}))),
            SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED);
}

TEST(PKCS7Loader, UnparseableCertificateIsSkippedAndKeptRaw) {
  TElX509Certificate cert;
  cert.LoadFromBuffer(ReadFixture("cms-signer.der"));
  // A SEQUENCE with just an INTEGER has the outer shape of a certificate but can't be parsed as
  // one. One such element must not make the whole signature unloadable.
  const ByteArray junkCert = asn1::WriteSequence({kVersion1});
  const ByteArray certs = asn1::WriteA0(Cat({cert.CertificateBinary(), junkCert}));
  const ByteArray ias = asn1::WriteSequence({asn1::WriteSequence({}), asn1::WriteInteger(5u)});
  const ByteArray alg = asn1::WriteSequence({asn1::WriteOID(kSha1Oid)});
  const ByteArray input = ContentInfo(SignedDataOf(
      {kVersion1, kEmptySet, kEncap, certs, SignerInfoOf({kVersion1, ias, alg, alg, asn1::WriteOctetString({1})})}));
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(input), 0);
  EXPECT_EQ(m.SignedData().Certificates().Count(), 1);
  EXPECT_EQ(m.SignedData().SkippedCertificateCount(), 1);
  // The raw field is the complete [0] element with both entries. The parsed list has lost the
  // second, so only these octets can bring it into a new save, which is what
  // PreserveCachedElements asks for.
  EXPECT_EQ(m.SignedData().EncodedCertificates(), certs);
  m.SignedData().PreserveCachedElements = true;
  const ByteArray saved = m.SaveToBytes();
  EXPECT_NE(std::search(saved.begin(), saved.end(), certs.begin(), certs.end()), saved.end());
}

// Every truncation and many corruptions of a real signature give a code or a load, never a crash or a hang.
TEST(PKCS7Loader, TruncatedAndCorruptedInputNeverCrashes) {
  for (const char* file : {"cms-detached-attrs.p7s", "cms-stream.p7s"}) {
    const ByteArray input = ReadFixture(file);
    // Lengths from 0 to one octet short are tried. Even the last must fail: the definite file then
    // ends before its stated length, and the indefinite one lacks part of its closing zeros.
    for (size_t n = 0; n < input.size(); ++n) {
      TElPKCS7Message m;
      EXPECT_NE(m.LoadFromBuffer(input.data(), n), 0) << file << " cut at " << n;
    }
    // The fixed seed makes every run damage the same bits, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 1500; ++i) {
      ByteArray copy = input;
      // One to four single-bit flips are made. Two may hit the same bit and cancel out, and others
      // may land in content or signature octets, so a successful load is a valid outcome and the
      // code isn't checked.
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) copy[rng() % copy.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      TElPKCS7Message m;
      const int r = m.LoadFromBuffer(copy);
      // A damaged message that still loads is also passed through the encoder, which then meets
      // unusual field values. The output is dropped because only getting through without a crash
      // counts.
      if (r == 0) (void)m.SaveToBytes();
    }
  }
}

}  // namespace
}  // namespace zs
