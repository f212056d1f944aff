// The shared verification checks over openssl's CMS fixtures (tests/fixtures/gen/45-cms.sh, from 10-pki.sh's
// PKI), the DER time reader, the revocation road's URL filter, hostile OCSP and CRL bytes, and the per-run cache
// of the revocation fetcher.
#include <gtest/gtest.h>

#include <cstring>

#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "platform/HttpFetch.h"
#include "support/Fixtures.h"
#include "validation/CRL.h"
#include "validation/DerReader.h"
#include "validation/OCSP.h"
#include "validation/Revocation.h"
#include "validation/SignatureChecks.h"

namespace zs::validation {
namespace {

using test::FixturePath;
using test::ReadFixture;

// Runs the CMS, certificate path, OCSP, CRL and report functions over fixtures and hand-made
// bytes, and compares the verdicts and statuses they give. A validation context is filled first
// with anchors and intermediates, then passed to a check that writes its findings into a report or
// status. Detached content reaches the CMS check as a callback that hashes its own copy of the
// document with the algorithm it is asked for. The path and fetcher tests work offline, and a
// counting fetcher shows whether a request was made.
TElDigestFunction DigestOf(const ByteArray& content) {
  return [content](int alg) { return TElHashFunction::Hash(alg, content); };
}

// One row of the verdict table. The reason is looked for as a substring of the first report's
// reasons joined by line breaks, so rewording a message can fail a row although the verdict is
// still right.
struct CMSCase {
  const char* file;
  bool detached;        // the content is cms-doc.bin (else the encapsulated one)
  bool trustRoot;       // the test root is the anchor (else nothing is)
  bool changeContent;   // one byte of the document changed
  TElVerdict expected;  // of every signer
  const char* reason;   // a text of the first signer's reasons (empty: none expected)
};

class CMSVerification : public testing::TestWithParam<CMSCase> {};

TEST_P(CMSVerification, Verdicts) {
  const CMSCase& c = GetParam();
  TElValidationContext ctx;
  ctx.Offline = true;
  // Without the root the intermediate is still known, so a row with trustRoot off tests the
  // missing anchor and not a missing link.
  if (c.trustRoot) ctx.AddTrustAnchorsFromFile(FixturePath("cms-root.crt"));
  ctx.AddCertificatesFromFile(FixturePath("cms-intermediate.der"));
  ByteArray doc = ReadFixture("cms-doc.bin");
  // Flips the lowest bit of the eleventh byte: the length stays the same and only the digest
  // differs. The document must have at least 11 bytes.
  if (c.changeContent) doc[10] ^= 1;
  // An empty digest function stands for "no outside content", so the encapsulated content has to
  // be used.
  const auto reports = VerifyCMSSignedData(ctx, ReadFixture(c.file), c.detached ? DigestOf(doc) : TElDigestFunction{}, "doc");
  // Must stop the test here: the loop below would pass over an empty list, and reports[0] would
  // not exist.
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) EXPECT_EQ(VerdictName(r.Verdict), std::string(VerdictName(c.expected))) << c.file;
  if (*c.reason) {
    std::string all;
    for (const auto& why : reports[0].Reasons) all += why + "\n";
    EXPECT_NE(all.find(c.reason), std::string::npos) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OpensslFixtures, CMSVerification,
    testing::Values(CMSCase{"cms-detached-attrs.p7s", true, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-detached-noattrs.p7s", true, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-enveloping.p7s", false, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-enveloping-noattrs.p7s", false, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-stream.p7s", false, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-keyid.p7s", true, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-two-signers.p7s", true, true, false, TElVerdict::Valid, ""},
                    CMSCase{"cms-chain.p7s", true, true, false, TElVerdict::Valid, ""},
                    // The chain carries its own root: without an anchor it is still no anchor.
                    CMSCase{"cms-chain.p7s", true, false, false, TElVerdict::Indeterminate, "no trust anchors"},
                    CMSCase{"cms-nocerts.p7s", true, true, false, TElVerdict::Indeterminate, "signer's certificate is not"},
                    CMSCase{"cms-detached-attrs.p7s", true, true, true, TElVerdict::Invalid, "content was changed"},
                    CMSCase{"cms-detached-noattrs.p7s", true, true, true, TElVerdict::Invalid,
                            "content or the signature was changed"}));

TEST(CMSVerification, GarbageIsOneInvalidReport) {
  TElValidationContext ctx;
  // In order: no bytes at all; a SEQUENCE of indefinite length with nothing after it; nested
  // SEQUENCEs of 48 octets each, where the second runs to offset 52 although the first ends at 50;
  // and well-formed DER that holds just the INTEGER 0.
  for (const ByteArray& bad : {ByteArray{}, ByteArray{0x30, 0x80}, ByteArray(100, 0x30), FromHex("3003020100")}) {
    const auto reports = VerifyCMSSignedData(ctx, bad, {}, "x");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Verdict, TElVerdict::Invalid);
  }
}

TEST(CertificatePath, ExpiredSignerWrongUsageAndRequiredRevocation) {
  TElValidationContext ctx;
  ctx.Offline = true;
  ctx.AddTrustAnchorsFromFile(FixturePath("pki-root.crt"));
  ctx.AddCertificatesFromFile(FixturePath("pki-intermediate.crt"));
  const auto expired = LoadCertificatesFromFile(FixturePath("pki-expired.crt"));
  TElPathReport report;
  EXPECT_EQ(CheckCertificatePath(ctx, *expired[0], {}, UtcNow(), TElCertificatePurpose::Signing, report),
            TElVerdict::Invalid);
  // Signer, intermediate and root, in this order: index 0 is the checked certificate and the last
  // one is the anchor.
  ASSERT_EQ(report.Certificates.size(), 3u);
  EXPECT_TRUE(report.Certificates[2].TrustAnchor);
  // The intermediate is valid from 2020: a time stamp of 2010 cannot save the path either.
  EXPECT_EQ(CheckCertificatePath(ctx, *expired[0], {}, EncodeDateTime(2010, 6, 1), TElCertificatePurpose::Signing,
                                 report),
            TElVerdict::Invalid);
  // Signers are no TSAs: timeStamping is missing.
  const auto signer = LoadCertificatesFromFile(FixturePath("pki-signer2048.crt"));
  EXPECT_EQ(CheckCertificatePath(ctx, *signer[0], {}, UtcNow(), TElCertificatePurpose::Timestamping, report),
            TElVerdict::Invalid);
  // This uses the real clock, so it holds only as long as the signer and both CA certificates are
  // within their validity.
  EXPECT_EQ(CheckCertificatePath(ctx, *signer[0], {}, UtcNow(), TElCertificatePurpose::Signing, report),
            TElVerdict::Valid);
  // The path was Valid although no revocation source was found. The same finding becomes
  // Indeterminate below, once revocation is required.
  EXPECT_EQ(report.Certificates[0].Revocation, TElRevocationStatus::NoSource);
  ctx.RequireRevocation = true;
  EXPECT_EQ(CheckCertificatePath(ctx, *signer[0], {}, UtcNow(), TElCertificatePurpose::Signing, report),
            TElVerdict::Indeterminate);
}

TEST(DerTime, Forms) {
  // The tags are 0x17 for UTCTime, 0x18 for GeneralizedTime and 0x04 for an OCTET STRING, which is
  // refused whatever its text. A UTCTime year of 49 is read as 2049 and 50 as 1950. A valid row
  // whose date encoded as 0 would be taken for malformed.
  struct Row {
    uint8_t tag;
    const char* text;
    double expected;  // 0: malformed
  } rows[] = {
      {0x17, "491231235959Z", EncodeDateTime(2049, 12, 31, 23, 59, 59)},
      {0x17, "500101000000Z", EncodeDateTime(1950, 1, 1)},
      {0x18, "20261221160629Z", EncodeDateTime(2026, 12, 21, 16, 6, 29)},
      {0x18, "20261221160629.25Z", EncodeDateTime(2026, 12, 21, 16, 6, 29, 250)},
      {0x18, "20261221160629", 0},   // no Z
      {0x18, "20261321160629Z", 0},  // month 13
      {0x17, "2612211606Z", EncodeDateTime(2026, 12, 21, 16, 6)},
      {0x18, "20261221160629.Z", 0},
      {0x04, "20261221160629Z", 0},
  };
  for (const Row& r : rows) {
    // Builds the element by hand with a one-octet length, so the text must stay under 128
    // characters: "20261221160629Z" has 15 and starts with 18 0F.
    ByteArray der{r.tag, static_cast<uint8_t>(std::strlen(r.text))};
    der.insert(der.end(), r.text, r.text + std::strlen(r.text));
    TDerReader reader(der, "time");
    // Read outside EXPECT_THROW, so the exception expected below can come only from the time
    // reader and not from the element header.
    const TDerElement e = reader.Next();
    if (r.expected == 0) {
      EXPECT_THROW(ReadDerTime(e, "time"), EElValidationError) << r.text;
    } else {
      EXPECT_TRUE(SameDateTime(ReadDerTime(e, "time"), r.expected)) << r.text;
    }
  }
}

TEST(RevocationRoad, OnlyHttpAndHttpsUrls) {
  // The scheme is matched in lower case only, and a host is required. A space or CR LF is refused
  // because it would end the URL early in the request and let the rest be read as another header.
  struct Row {
    const char* url;
    bool ok;
  } rows[] = {{"http://127.0.0.1:8080/ca.crl", true}, {"https://ocsp.example/", true},
              {"file:///etc/passwd", false},        {"ftp://x/ca.crl", false},
              {"ldap://x/cn=ca", false},            {"http:///nohost", false},
              {"http://x/a b", false},              {"http://x/\r\nHost: y", false},
              {"HTTP://x/", false},                 {"gopher://x/", false}};
  for (const Row& r : rows) EXPECT_EQ(platform::IsHttpUrl(r.url), r.ok) << r.url;
}

TEST(RevocationRoad, HostileAnswersAreNotUsable) {
  const auto issuer = LoadCertificatesFromFile(FixturePath("pki-intermediate.crt"));
  const auto cert = LoadCertificatesFromFile(FixturePath("pki-signer2048.crt"));
  // Among these are a length of 0xFFFFFFFF with no content, the INTEGER 10 where OCSP has an
  // ENUMERATED status, a bare OCSP status 1 without response bytes, and 4096 nested SEQUENCE tags.
  for (const ByteArray& bad : {ByteArray{}, ByteArray{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, FromHex("300302010A"),
                               FromHex("30030A0101"), ByteArray(4096, 0x30), FromHex("3005A003020100")}) {
    // Each input goes to both parsers. They have to answer with an unusable result, since an
    // exception would fail the test.
    EXPECT_FALSE(CheckOCSPResponse(bad, *cert[0], *issuer[0], {}).Usable);
    EXPECT_FALSE(CheckCRL(bad, *cert[0], *issuer[0]).Usable);
  }
  // A response that parses but reports an error is told apart from broken bytes: its status number
  // has to appear in the problem text.
  EXPECT_NE(CheckOCSPResponse(FromHex("30030A0101"), *cert[0], *issuer[0], {}).Problem.find("status 1"),
            std::string::npos);
}

// A fetcher that answers every request with the same bytes and counts the requests.
class CountingFetcher : public TElRevocationFetcher {
 public:
  // Counts Get and Post together, so one zero covers both kinds of request.
  int calls = 0;
  ByteArray Get(const std::string&, size_t, std::string& error) override {
    ++calls;
    error = "refused";
    return {};
  }
  ByteArray Post(const std::string&, const std::string&, const ByteArray&, size_t, std::string& error) override {
    ++calls;
    error = "refused";
    return {};
  }
};

TEST(RevocationRoad, OfflineAsksNothingAndNamedSourcesWithoutAnswerAreUnknown) {
  const auto issuer = LoadCertificatesFromFile(FixturePath("pki-intermediate.crt"));
  const auto cert = LoadCertificatesFromFile(FixturePath("pki-signer2048.crt"));
  // The test keeps its own shared pointer, so it can read the counter after handing the fetcher to
  // the context.
  auto fetcher = std::make_shared<CountingFetcher>();
  TElValidationContext ctx;
  ctx.SetFetcher(fetcher);
  ctx.Offline = true;
  EXPECT_TRUE(FetchRevocationData(ctx, *cert[0], *issuer[0]).OCSPResponses.empty());
  TElCertificateStatus status;
  CheckRevocation(ctx, *cert[0], *issuer[0], UtcNow(), status);
  // The fixture names no source at all.
  EXPECT_EQ(status.Revocation, TElRevocationStatus::NoSource);
  EXPECT_EQ(fetcher->calls, 0);
  EXPECT_TRUE(OCSPURLsOf(*cert[0]).empty());
  EXPECT_TRUE(CRLURLsOf(*cert[0]).empty());
}

TEST(Report, ExitStatusesAndVerdictOrder) {
  EXPECT_EQ(CombineVerdicts(TElVerdict::Valid, TElVerdict::Indeterminate), TElVerdict::Indeterminate);
  EXPECT_EQ(CombineVerdicts(TElVerdict::Indeterminate, TElVerdict::Invalid), TElVerdict::Invalid);
  std::vector<TElVerificationReport> reports(2);
  // Conclude derives the report's verdict from its signatures, so the signature verdicts must be
  // set before it is called.
  for (auto& r : reports) {
    r.Signatures.resize(1);
    r.Signatures[0].Verdict = TElVerdict::Valid;
    r.Conclude();
  }
  EXPECT_EQ(ExitStatusFor(reports), 0);
  // Set directly, without Conclude, to try the exit status apart from the signatures. The worst
  // report decides: 3 for Indeterminate, then 1 once another report is Invalid.
  reports[1].Verdict = TElVerdict::Indeterminate;
  EXPECT_EQ(ExitStatusFor(reports), 3);
  reports[0].Verdict = TElVerdict::Invalid;
  EXPECT_EQ(ExitStatusFor(reports), 1);
  // A report without signatures concludes as Invalid, so a document in which nothing was signed
  // cannot pass as verified.
  TElVerificationReport empty;
  empty.Conclude();
  EXPECT_EQ(empty.Verdict, TElVerdict::Invalid);
}

}  // namespace
}  // namespace zs::validation
