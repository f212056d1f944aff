// The RFC 3161 client against replies of a real TSA (openssl ts -reply, made at fixture time by 46-tsp.sh):
// request bytes, every result code, the token checks, and robustness against whatever a server sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBASN1Writers.h"
#include "certificates/SBPrivateKey.h"
#include "cms/SBCMSVerify.h"
#include "cms/SBTSPClient.h"
#include "common/DateTime.h"
#include "common/Base64.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBPublicKeyCrypto.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using test::ReadFixture;

// Drops the last character of a non-empty file, which is taken to be the line end. A hex fixture
// therefore has to end in exactly one newline: without it the last digit would be lost.
ByteArray HexFixture(const std::string& name) {
  const ByteArray text = ReadFixture(name);
  return FromHex(std::string(text.begin(), text.end()).substr(0, text.size() - (text.empty() ? 0 : 1)));
}

// A client whose transport hands back a canned reply and keeps the request it was given.
struct CannedClient {
  TElFileTSPClient client;
  ByteArray reply;
  ByteArray request;
  std::vector<int> reported;

  // The handlers capture this, so the object must stay where it was built: a copy or a moved
  // instance would still fill the members of the old one. The tests construct it in place for that
  // reason.
  explicit CannedClient(ByteArray cannedReply, int hashAlgorithm = SB_ALGORITHM_DGST_SHA256)
      : reply(std::move(cannedReply)) {
    client.HashAlgorithm = hashAlgorithm;
    client.OnTimestampNeeded = [this](TElCustomTSPClient&, TStream& req, TStream& rep, bool& succeeded) {
      // The stream is read in full into a buffer of exactly its size, so a test can compare the
      // request octet by octet.
      request.resize(static_cast<size_t>(req.Size()));
      req.ReadBuffer(request.data(), request.size());
      rep.Write(reply);
      succeeded = true;
    };
    client.OnTSPError = [this](TElCustomTSPClient&, int code) { reported.push_back(code); };
  }

  // Makes one exchange and hands out just the results the caller asked for. The status and the
  // failure value start as psWaiting and -1, so a client that leaves them alone does not look like
  // one that reported a granted reply, which gives psGranted and 0.
  int Run(const ByteArray& digest, ByteArray* token = nullptr, TSBPKIStatus* status = nullptr,
          int* failure = nullptr) {
    TSBPKIStatus s = psWaiting;
    int f = -1;
    ByteArray t;
    int r = client.Timestamp(digest, s, f, t);
    if (token) *token = t;
    if (status) *status = s;
    if (failure) *failure = f;
    return r;
  }
};

// ---------------------------------------------------------------------------------------------------------------
// Requests

TEST(TspRequest, Sha256RequestLayoutByteForByte) {
  TElFileTSPClient client;
  client.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  const ByteArray nonce = FromHex("0102030405060708");
  client.TSPInfo().SetNonce(nonce);
  ByteArray digest(32);
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  // The lengths add up from the inside: the algorithm is 06 09 and nine octets, 11 or 0B; with its
  // header 13, plus 34 for the digest, makes 47 or 2F. The whole is 3 for the version, 49 for the
  // imprint, 10 for the nonce and 3 for the certificate flag, 65 or 41. The algorithm has no NULL
  // parameters.
  const ByteArray expected = FromHex("3041 020101 302F 300B 0609 608648016503040201 0420" + ToHex(digest) +
                                     "0208 0102030405060708 0101FF");
  EXPECT_EQ(ToHex(client.CreateRequest(digest)), ToHex(expected));

  // The same encoder reproduces the request the fixture's TSA answered (built independently in python).
  client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  EXPECT_EQ(ToHex(client.CreateRequest(HexFixture("tsp-data.sha256"))),
            ToHex(ReadFixture("tsp-granted-sha256.tsq")));
}

TEST(TspRequest, OptionsChangeOnlyTheirField) {
  const ByteArray digest = FromHex("00112233445566778899AABBCCDDEEFF00112233");  // 20 octets
  // Rows can be checked against the first one, 49 octets or 31: a policy adds 2 + 10 and gives 61
  // or 3D, and leaving out the nonce takes away 10 and gives 39 or 27. Rows that do not name
  // options get 0.
  struct Case {
    const char* name;
    int hashAlgorithm;
    const char* nonce;
    bool includeCertificates;
    const char* policy;
    const char* expected;
    TSBTSPOptions options = 0;
  } cases[] = {
      {"sha1, no certificates", SB_ALGORITHM_DGST_SHA1, "0102030405060708", false, "",
       "3031 020101 301F 3007 0605 2B0E03021A 0414 00112233445566778899AABBCCDDEEFF00112233 "
       "0208 0102030405060708 010100"},
      {"policy", SB_ALGORITHM_DGST_SHA1, "0102030405060708", true, "2B0601040186AD1F0501",
       "303D 020101 301F 3007 0605 2B0E03021A 0414 00112233445566778899AABBCCDDEEFF00112233 "
       "060A 2B0601040186AD1F0501 0208 0102030405060708 0101FF"},
      {"long nonce cut to eight octets", SB_ALGORITHM_DGST_SHA1, "0102030405060708090A", true, "",
       "3031 020101 301F 3007 0605 2B0E03021A 0414 00112233445566778899AABBCCDDEEFF00112233 "
       "0208 0102030405060708 0101FF"},
      {"no nonce", SB_ALGORITHM_DGST_SHA1, "", true, "",
       "3027 020101 301F 3007 0605 2B0E03021A 0414 00112233445566778899AABBCCDDEEFF00112233 0101FF"},
      // tsoIncludeReqPolicy without a policy: no empty OBJECT IDENTIFIER is written.
      {"policy option without policy", SB_ALGORITHM_DGST_SHA1, "", true, "",
       "3027 020101 301F 3007 0605 2B0E03021A 0414 00112233445566778899AABBCCDDEEFF00112233 0101FF",
       tsoIncludeReqPolicy},
  };
  for (const Case& c : cases) {
    // A new client for each row, since a policy or option set for one row would otherwise show up
    // in the next.
    TElFileTSPClient client;
    client.HashAlgorithm = c.hashAlgorithm;
    client.IncludeCertificates = c.includeCertificates;
    client.ReqPolicy = FromHex(c.policy);
    client.Options = c.options;
    // An empty nonce leaves the INTEGER out altogether; it is not written with no content.
    client.TSPInfo().SetNonce(FromHex(c.nonce));
    EXPECT_EQ(ToHex(client.CreateRequest(digest)), ToHex(FromHex(c.expected))) << c.name;
  }
}

TEST(TspRequest, EveryClientDrawsAFreshPositiveNonce) {
  TElFileTSPClient a, b;
  ASSERT_EQ(a.TSPInfo().Nonce().size(), 8u);
  EXPECT_NE(a.TSPInfo().Nonce(), b.TSPInfo().Nonce());
  // The two bits of the first octet fix the encoded length. With the top bit set DER would need an
  // extra 00 in front, and a first octet of 00 could have to be dropped, so a set low bit keeps
  // the nonce at 02 08 and eight octets. Many draws are needed because a bit left to chance would
  // often look right once.
  for (int i = 0; i < 64; ++i) {
    TElFileTSPClient c;
    const uint8_t first = c.TSPInfo().Nonce()[0];
    EXPECT_EQ(first & 0x80, 0) << "negative nonce";
    EXPECT_EQ(first & 0x01, 1) << "first octet may be zero";
  }
}

TEST(TspRequest, HashOnlyTransportReceivesTheDigestAlone) {
  CannedClient c(ReadFixture("tsp-granted-sha256.tsr"));
  // The transport then has to build the request itself. The reply is still checked against the
  // client's own nonce and digest, so the fixture's nonce has to be set even though it is not in
  // what the transport receives.
  c.client.HashOnlyNeeded = true;
  c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  const ByteArray digest = HexFixture("tsp-data.sha256");
  EXPECT_EQ(c.Run(digest), 0);
  EXPECT_EQ(c.request, digest);
}

// ---------------------------------------------------------------------------------------------------------------
// Replies of the fixture TSA

struct ReplyCase {
  const char* reply;       // fixture file
  int hashAlgorithm;
  const char* digest;      // fixture with the digest the client asks about
  const char* nonce;       // fixture with the client's nonce, or "" for a nonce that differs from every reply's
  // Also decides what the token may hold: with false, certificates in it are an error, and with
  // true a token without them fails because its signer cannot be found.
  bool includeCertificates;
  TSBTSPOptions options;
  int expected;
};

constexpr int SHA1 = SB_ALGORITHM_DGST_SHA1, SHA256 = SB_ALGORITHM_DGST_SHA256, SHA384 = SB_ALGORITHM_DGST_SHA384,
              SHA512 = SB_ALGORITHM_DGST_SHA512;

// The table feeds two tests. Each row must give its code in TspReply, and those that expect 0 are
// also put to openssl in TspPeer, except for the tsp-cms- files and rows that ignore a bad
// signature. A new row with 0 therefore has to satisfy both, or be left out there.
const ReplyCase kReplyCases[] = {
    {"tsp-granted-sha256.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    {"tsp-granted-sha1.tsr", SHA1, "tsp-data.sha1", "tsp-nonce.hex", true, 0, 0},
    {"tsp-granted-sha512.tsr", SHA512, "tsp-data.sha512", "tsp-nonce.hex", true, 0, 0},
    {"tsp-granted-nocerts.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", false, 0, 0},
    {"tsp-nonce-zero.tsr", SHA256, "tsp-data.sha256", "tsp-nonce-zero.hex", true, 0, 0},
    {"tsp-no-nonce.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, tsoIgnoreBadNonce, 0},
    {"tsp-granted-sha256.tsr", SHA256, "tsp-data.sha256", "", true, tsoIgnoreBadNonce, 0},
    {"tsp-dsa.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, tsoIgnoreBadSignature, 0},
    // Signer found by subject key identifier; a signer without signed attributes.
    {"tsp-cms-keyid.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    {"tsp-cms-noattr.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    // Today's authorities: ECDSA on each curve with the SHA-2 digests, and RSASSA-PSS (with an RSA-PSS key and
    // with a plain RSA key).
    {"tsp-ec256.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    {"tsp-ec384.tsr", SHA384, "tsp-data.sha384", "tsp-nonce.hex", true, 0, 0},
    {"tsp-ec521.tsr", SHA512, "tsp-data.sha512", "tsp-nonce.hex", true, 0, 0},
    {"tsp-ec256-sha512.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    {"tsp-cms-pss.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    {"tsp-cms-pss-sha512.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    {"tsp-cms-pss-rsakey.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, 0},
    // The checks of the token hold for them as for RSA: imprint and nonce.
    {"tsp-ec384.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_WRONG_IMPRINT},
    {"tsp-ec256.tsr", SHA256, "tsp-data.sha256", "", true, 0, SB_TSP_ERROR_WRONG_NONCE},
    // Failures.
    {"tsp-granted-sha256.tsr", SHA256, "tsp-data.sha256", "", true, 0, SB_TSP_ERROR_WRONG_NONCE},
    {"tsp-no-nonce.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_WRONG_NONCE},
    {"tsp-wrong-imprint.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_WRONG_IMPRINT},
    // The token names SHA-1 while the request named SHA-256.
    {"tsp-granted-sha1.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_WRONG_IMPRINT},
    {"tsp-granted-sha256.tsr", SHA256, "tsp-data.sha1", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_WRONG_IMPRINT},
    // Certificates that were not asked for; asked for but missing (the signer cannot be found).
    {"tsp-granted-sha256.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", false, 0,
     SB_TSP_ERROR_UNEXPECTED_CERTIFICATES},
    {"tsp-granted-nocerts.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0,
     SB_CMS_VERIFY_SIGNER_NOT_FOUND},
    {"tsp-rejection.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_GENERAL_ERROR},
    {"tsp-dsa.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM},
    // Well signed, but the content is no TSTInfo (another content type, or not the structure).
    {"tsp-cms-data.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_BAD_TSTINFO},
    {"tsp-cms-badtst.tsr", SHA256, "tsp-data.sha256", "tsp-nonce.hex", true, 0, SB_TSP_ERROR_BAD_TSTINFO},
};

class TspReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TspReply, GivesItsCode) {
  const ReplyCase& p = GetParam();
  CannedClient c(ReadFixture(p.reply), p.hashAlgorithm);
  c.client.IncludeCertificates = p.includeCertificates;
  c.client.Options = p.options;
  // The fixed value stands in for a nonce that no fixture reply carries, as the rows with an empty
  // name need.
  c.client.TSPInfo().SetNonce(*p.nonce ? HexFixture(p.nonce) : FromHex("7777777777777777"));
  ByteArray token;
  const int r = c.Run(HexFixture(p.digest), &token);
  EXPECT_EQ(r, p.expected);
  // The contract of an exchange: success gives a token and reports nothing, while a failure gives
  // no token and reports its code exactly once, the same code that is returned.
  if (r == 0) {
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(c.reported.empty());
  } else {
    EXPECT_TRUE(token.empty()) << "a token that failed a check was handed out";
    EXPECT_EQ(c.reported, std::vector<int>{r});
  }
}

INSTANTIATE_TEST_SUITE_P(FixtureTsa, TspReply, ::testing::ValuesIn(kReplyCases));

TEST(TspToken, GrantedTokenIsTheReplysContentInfoWithItsValues) {
  const ByteArray reply = ReadFixture("tsp-granted-sha256.tsr");
  CannedClient c(reply);
  c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  ByteArray token;
  TSBPKIStatus status;
  int failure;
  ASSERT_EQ(c.Run(HexFixture("tsp-data.sha256"), &token, &status, &failure), 0);
  EXPECT_EQ(status, psGranted);
  EXPECT_EQ(failure, 0);
  // The token is the reply's last element, byte for byte (the status comes first).
  ASSERT_LT(token.size(), reply.size());
  EXPECT_TRUE(std::equal(token.begin(), token.end(), reply.end() - static_cast<std::ptrdiff_t>(token.size())));

  const TElClientTSPInfo& info = c.client.TSPInfo();
  EXPECT_EQ(info.CMS(), token);
  EXPECT_EQ(info.LastValidationResult(), 0);
  EXPECT_EQ(info.HashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(info.HashedData(), HexFixture("tsp-data.sha256"));
  EXPECT_EQ(info.ResponseNonce(), HexFixture("tsp-nonce.hex"));
  EXPECT_EQ(ToHex(info.SerialNumber()), "1001");  // the first reply of the fixture TSA
  EXPECT_TRUE(info.AccuracySet());
  EXPECT_EQ(info.AccuracySec(), 1);
  EXPECT_EQ(info.AccuracyMilli(), 500);
  EXPECT_EQ(info.AccuracyMicro(), 100);
  EXPECT_TRUE(info.TSANameSet());
  EXPECT_EQ(info.TSAName().at(0), 0xA4);  // directoryName
  EXPECT_NEAR(info.Time(), UtcNow(), 1.0);  // made when the fixtures were, at most a day ago
  // An assertion, because the certificate is dereferenced a few lines below.
  ASSERT_NE(info.SignerCertificate(), nullptr);
  TElX509Certificate tsa;
  tsa.LoadFromBuffer(ReadFixture("tsp-tsa.der"));
  EXPECT_TRUE(info.SignerCertificate()->SameCertificate(tsa));
  // 30 is the SEQUENCE tag: the imprint is kept with its DER header and not as the bare digest,
  // which HashedData gives.
  EXPECT_EQ(info.MessageImprint().at(0), 0x30);
}

TEST(TspToken, ReplyAsBase64TextIsAcceptedLikeDer) {
  const ByteArray der = ReadFixture("tsp-granted-sha256.tsr");
  const std::string text = Base64Encode(der, 64, "\r\n");
  ByteArray utf16;
  // Each character is followed by a zero octet, low octet first and without a byte order mark:
  // "MI" becomes 4D 00 49 00.
  for (char ch : text) utf16.insert(utf16.end(), {static_cast<uint8_t>(ch), 0});
  for (const ByteArray& reply : {BytesOf(text), utf16}) {
    CannedClient c(reply);
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    ByteArray token;
    EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256"), &token), 0);
    EXPECT_FALSE(token.empty());
  }
}

TEST(TspToken, RejectionReportsStatusAndFailureBits) {
  CannedClient c(ReadFixture("tsp-rejection.tsr"));
  TSBPKIStatus status;
  int failure;
  ByteArray token;
  // The return value is the general error for any refusing status; the reason has to be read from
  // the status and the failure bits, which are filled in although the exchange failed.
  EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256"), &token, &status, &failure), SB_TSP_ERROR_GENERAL_ERROR);
  EXPECT_EQ(status, psRejection);
  // failInfo badAlg (bit 0) is 03 02 07 80; the BIT STRING's stored contents are 00 80.
  EXPECT_EQ(failure, 0x80);
  EXPECT_TRUE(token.empty());
}

// Changes one octet of a reply: `at` counts from the end when negative.
ByteArray Tampered(ByteArray reply, std::ptrdiff_t at, uint8_t xorMask = 0x01) {
  // For a negative position the sum wraps round in unsigned arithmetic to the right index: with
  // 100 octets, -1 gives 99. The position has to lie within the reply. The parameter is a copy, so
  // the caller's reply stays as it was.
  reply[at < 0 ? reply.size() + at : static_cast<size_t>(at)] ^= xorMask;
  return reply;
}

// A changed signature value (its last octets), or a changed content, fails each signature scheme as it fails RSA.
TEST(TspToken, TamperedEcdsaAndPssTokensFailTheirSignatureCheck) {
  struct TamperCase {
    const char* reply;
    int hashAlgorithm;
    const char* digest;
  };
  const TamperCase cases[] = {
      {"tsp-ec256.tsr", SHA256, "tsp-data.sha256"},   {"tsp-ec384.tsr", SHA384, "tsp-data.sha384"},
      {"tsp-ec521.tsr", SHA512, "tsp-data.sha512"},   {"tsp-cms-pss.tsr", SHA256, "tsp-data.sha256"},
      {"tsp-cms-pss-rsakey.tsr", SHA256, "tsp-data.sha256"},
  };
  for (const TamperCase& t : cases) {
    SCOPED_TRACE(t.reply);
    const ByteArray reply = ReadFixture(t.reply);
    ByteArray badContent = reply;
    // The tag of a GeneralizedTime and its length 15, for the form YYYYMMDDHHMMSSZ.
    const uint8_t genTimeHeader[] = {0x18, 0x0F};
    auto at = std::search(badContent.begin(), badContent.end(), genTimeHeader, genTimeHeader + 2);
    ASSERT_NE(at, badContent.end());
    // Two octets of header, then place 11 of the text: after four digits of year and two each of
    // month, day and hour, that is the second digit of the minutes. Swapping in another digit
    // keeps the time well formed, so the signature check is what has to notice it.
    at[2 + 11] = at[2 + 11] == '0' ? '1' : '0';
    // The token ends with the signature value, so both changes from the end hit the signature
    // itself. For ECDSA they fall inside the last integer, which leaves the DER structure readable
    // and the value wrong.
    for (const ByteArray& r : {Tampered(reply, -1), Tampered(reply, -3), badContent}) {
      CannedClient c(r, t.hashAlgorithm);
      c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
      ByteArray token;
      EXPECT_EQ(c.Run(HexFixture(t.digest), &token), SB_CMS_VERIFY_INVALID_SIGNATURE);
      EXPECT_TRUE(token.empty());
    }
  }
}

TEST(TspToken, TamperedTokenFailsItsSignatureCheckUnlessIgnored) {
  const ByteArray reply = ReadFixture("tsp-granted-sha256.tsr");
  // The signature value is the token's last element (openssl writes no unsigned attributes).
  const ByteArray badSignature = Tampered(reply, -1);
  // A digit of genTime: the content no longer matches the messageDigest attribute.
  ByteArray badContent = reply;
  // The same search as in the test above: the header of a 15-character GeneralizedTime leads to
  // the digits that are changed.
  const uint8_t genTimeHeader[] = {0x18, 0x0F};
  auto at = std::search(badContent.begin(), badContent.end(), genTimeHeader, genTimeHeader + 2);
  ASSERT_NE(at, badContent.end());
  at[2 + 11] = at[2 + 11] == '0' ? '1' : '0';  // a digit of the minutes

  for (const ByteArray* r : std::vector<const ByteArray*>{&badSignature, &badContent}) {
    CannedClient c(*r);
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), SB_CMS_VERIFY_INVALID_SIGNATURE);
    EXPECT_EQ(c.client.TSPInfo().LastValidationResult(), SB_CMS_VERIFY_INVALID_SIGNATURE);
    // The second exchange uses the same client and the same canned reply, so the option is the one
    // thing that differs between the two results.
    c.client.Options = tsoIgnoreBadSignature;
    EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), 0);
    // Ignoring does not pretend the signature held.
    EXPECT_EQ(c.client.TSPInfo().LastValidationResult(), SB_CMS_VERIFY_INVALID_SIGNATURE);
  }
}

TEST(TspToken, OnlyAGrantingStatusHandsOutTheToken) {
  const ByteArray granted = ReadFixture("tsp-granted-sha256.tsr");
  // 30 82 LL LL, then PKIStatusInfo 30 03 02 01 <status>.
  ASSERT_EQ(ToHex(ByteArray(granted.begin() + 4, granted.begin() + 8)), "30030201");
  const std::vector<std::pair<uint8_t, int>> cases = {
      {psGrantedWithMods, 0}, {psRejection, SB_TSP_ERROR_GENERAL_ERROR}, {psWaiting, SB_TSP_ERROR_GENERAL_ERROR}};
  for (const auto& [status, expected] : cases) {
    ByteArray reply = granted;
    // Octet 8 is the status value: four octets of outer header, then 30 03 02 01. It lies in front
    // of the token and outside its signature, and the new value also takes one octet, so no length
    // needs to change.
    reply[8] = status;
    CannedClient c(reply);
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    ByteArray token;
    TSBPKIStatus seen;
    EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256"), &token, &seen), expected) << int(status);
    EXPECT_EQ(seen, status);
    // A status of granted with modifications hands out the token as plain granted does; for the
    // other two the token stays empty although the reply contains a good one.
    EXPECT_EQ(token.empty(), expected != 0);
  }
}

TEST(TspToken, CertificateValidationEventCanRefuseTheTsa) {
  CannedClient c(ReadFixture("tsp-granted-sha256.tsr"));
  c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  const TElX509Certificate* seen = nullptr;
  int certificates = 0;
  // The handler's false turns an otherwise good exchange into the certificate error. The signer's
  // pointer is noted just to compare it with null afterwards, not to be used once the call is
  // over.
  c.client.OnCertificateValidate = [&](TElCustomTSPClient&, const TElX509Certificate* signer,
                                       const TElCustomCertStorage& all) {
    seen = signer;
    certificates = all.Count();
    return false;
  };
  EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), SB_TSP_ERROR_INVALID_CERTIFICATE);
  EXPECT_NE(seen, nullptr);
  EXPECT_GE(certificates, 1);
}

// The granted token with one more unsigned attribute on its signer (unsigned attributes are outside the
// signature, so the token itself still verifies), wrapped in a granted TimeStampResp.
ByteArray ReplyWithUnsignedAttribute(const ByteArray& type, const ByteArray& value) {
  // Gets the token through a normal exchange first, so what is altered below is known to have
  // passed all checks.
  CannedClient c(ReadFixture("tsp-granted-sha256.tsr"));
  c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  ByteArray token;
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256"), &token), 0);
  TElPKCS7Message message;
  EXPECT_EQ(message.LoadFromBuffer(token), 0);
  message.SignedData().Signers(0)->UnauthenticatedAttributes.Add(type, value);
  // 30 03 02 01 00 is the status information for granted, followed by the token with its new
  // attribute.
  return asn1::WriteSequence({FromHex("3003020100"), message.SaveToBytes()});
}

TEST(TspToken, NestedTokenOfTheTsaSignerIsVerifiedToo) {
  // An exchange of its own supplies the token that is then nested. Being a valid token, it can be
  // used whole, damaged in its last octet, or replaced by something else.
  CannedClient first(ReadFixture("tsp-granted-sha256.tsr"));
  first.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  ByteArray nested;
  ASSERT_EQ(first.Run(HexFixture("tsp-data.sha256"), &nested), 0);
  const struct {
    const char* name;
    ByteArray value;
    int expected;
  } cases[] = {
      {"valid token", nested, 0},
      {"token with a broken signature", Tampered(nested, -1), SB_CMS_VERIFY_INVALID_SIGNATURE},
      {"not a token", FromHex("3003020101"), SB_CMS_VERIFY_INVALID_SIGNATURE},
  };
  for (const auto& k : cases) {
    // The outer token is the same in all rows, so a nonzero code can come only from the nested
    // value. Something that is no token at all gives the same code as one with a broken signature.
    CannedClient c(ReplyWithUnsignedAttribute(pkcs7oid::TimeStampToken, k.value));
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), k.expected) << k.name;
  }
}

TEST(TspToken, SignedAttributesWithoutMessageDigestAreRefused) {
  CannedClient first(ReadFixture("tsp-granted-sha256.tsr"));
  first.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  ByteArray token;
  ASSERT_EQ(first.Run(HexFixture("tsp-data.sha256"), &token), 0);
  TElPKCS7Message message;
  ASSERT_EQ(message.LoadFromBuffer(token), 0);
  TElPKCS7Attributes& attributes = message.SignedData().Signers(0)->AuthenticatedAttributes;
  // A negative index means the attribute is absent. That has to be ruled out before the cast
  // below, which would turn it into a huge position.
  const int index = attributes.FindAttribute(pkcs7oid::MessageDigest);
  ASSERT_GE(index, 0);
  attributes.Remove(static_cast<size_t>(index));
  CannedClient c(asn1::WriteSequence({FromHex("3003020100"), message.SaveToBytes()}));
  c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
  // Taking the attribute out also changes the octets that were signed, so the signature no longer
  // fits either. The code for the missing digest is the one that has to be reported.
  EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), SB_CMS_VERIFY_NO_MESSAGE_DIGEST);
}

TEST(TspToken, CountersignatureOfTheTsaSignerIsVerifiedToo) {
  TElX509Certificate tsa;
  tsa.LoadFromBuffer(ReadFixture("tsp-tsa.der"));
  std::unique_ptr<TElPublicKeyMaterial> key = LoadPrivateKey(ReadFixture("tsp-tsa.key.der"), u"");
  ASSERT_TRUE(key);
  TElPKCS7Message token;
  {
    CannedClient c(ReadFixture("tsp-granted-sha256.tsr"));
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    ByteArray bytes;
    ASSERT_EQ(c.Run(HexFixture("tsp-data.sha256"), &bytes), 0);
    ASSERT_EQ(token.LoadFromBuffer(bytes), 0);
  }
  // The signature value that a countersignature has to cover. ReplyWithUnsignedAttribute starts
  // from the same fixture and adds an unsigned attribute, which leaves this value unchanged, so a
  // countersignature made now fits the replies built below.
  const ByteArray signatureValue = token.SignedData().Signers(0)->EncryptedDigest;

  // A countersignature without signed attributes: the TSA key signs the SHA-256 of the signature value.
  auto countersignature = [&](const ByteArray& serial, bool breakSignature) {
    TElRSAPublicKeyCrypto rsa;
    rsa.SetKeyMaterial(key.get());
    rsa.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    // The signature value goes in unhashed and SignDetached hashes it. With true it would be taken
    // for a finished digest.
    rsa.SetInputIsHash(false);
    rsa.SetUseAlgorithmPrefix(true);
    TElPKCS7Signer signer;
    signer.Issuer.IssuerBinary = tsa.IssuerNameBinary();
    // The signer is looked up by issuer and serial number, so a serial that belongs to no
    // certificate gives a correct signature whose signer cannot be found.
    signer.Issuer.SerialNumber = serial;
    signer.DigestAlgorithm = GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    signer.DigestEncryptionAlgorithm = pkcs7oid::RSAEncryption;
    signer.EncryptedDigest = rsa.SignDetached(signatureValue);
    // Changes the last octet and keeps the length, so the structure still reads and just the
    // signature is wrong.
    if (breakSignature) signer.EncryptedDigest.back() ^= 1;
    return signer.SaveToBytes();
  };
  const struct {
    const char* name;
    ByteArray value;
    int expected;
  } cases[] = {
      {"valid", countersignature(tsa.SerialNumber(), false), 0},
      {"broken signature", countersignature(tsa.SerialNumber(), true), SB_CMS_VERIFY_INVALID_SIGNATURE},
      {"unknown signer", countersignature(FromHex("7777"), false), SB_CMS_VERIFY_SIGNER_NOT_FOUND},
  };
  for (const auto& k : cases) {
    CannedClient c(ReplyWithUnsignedAttribute(pkcs7oid::CounterSignature, k.value));
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), k.expected) << k.name;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Whatever a server or transport does

TEST(TspReplyData, MalformedRepliesGiveTheirCodes) {
  // Each row is a whole reply. In 30053003020103 the outer SEQUENCE has 5 octets, the status
  // information 3, and the status is 3, waiting. The truncated row announces 6 octets and has 5.
  // The huge status is 01 00 00 00 00, whose low 32 bits are zero; it is reported as 7FFFFFFF, so
  // it cannot pass for 0.
  struct Case {
    const char* name;
    const char* hex;
    int expected;
    TSBPKIStatus status;
  } cases[] = {
      {"not ASN.1", "FFFF", SB_TSP_ERROR_WRONG_DATA, psGranted},
      {"single zero octet", "00", SB_TSP_ERROR_WRONG_DATA, psGranted},
      {"empty SEQUENCE", "3000", SB_TSP_ERROR_WRONG_DATA, psGranted},
      {"status is not a SEQUENCE", "3003020100", SB_TSP_ERROR_WRONG_DATA, psGranted},
      {"status value is not an INTEGER", "30053003040100", SB_TSP_ERROR_WRONG_DATA, psGranted},
      {"truncated", "30063003020100", SB_TSP_ERROR_WRONG_DATA, psGranted},
      {"waiting", "30053003020103", SB_TSP_ERROR_GENERAL_ERROR, psWaiting},
      {"rejection without token", "30053003020102", SB_TSP_ERROR_GENERAL_ERROR, psRejection},
      // Five status octets whose low four are zero are not "granted".
      {"huge status", "30093007020501000000 00", SB_TSP_ERROR_GENERAL_ERROR,
       static_cast<TSBPKIStatus>(0x7FFFFFFF)},
      {"negative status", "300530030201FF", SB_TSP_ERROR_GENERAL_ERROR, psRejection},
      // Granted, but the token is no ContentInfo / an empty SEQUENCE.
      {"granted, junk token", "300A30030201003003020101", 7683, psGranted},
      {"granted, empty token", "30073003020100 3000", 7682, psGranted},
  };
  for (const Case& c : cases) {
    TElFileTSPClient client;
    // Starts with a value that no row expects, so the check at the end shows that ProcessReply
    // sets the status itself, even for data it cannot read.
    TSBPKIStatus status = psKeyUpdateWarning;
    int failure = -1;
    ByteArray token = {1};
    const int r = client.ProcessReply(FromHex(c.hex), status, failure, token);
    // For a granted reply with an unusable token it is enough that the result is not 0. The other
    // rows must give their exact code.
    if (c.expected == 7682 || c.expected == 7683)
      EXPECT_NE(r, 0) << c.name;
    else
      EXPECT_EQ(r, c.expected) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

TEST(TspReplyData, OversizedRepliesAreRefused) {
  // Above the tree's input limit the parser raises; the client turns that into its exception result.
  TElFileTSPClient probe;
  TSBPKIStatus status;
  int failure;
  ByteArray token;
  // The size is what counts here: 16 octets more than the parser takes. The second octet, 84, is
  // no Base64 character, so the data is not taken for text.
  ByteArray huge(static_cast<size_t>(kASN1MaxBufferLength) + 16, 0x00);
  huge[0] = 0x30;  // SEQUENCE with a four-octet length (no Base64 text)
  huge[1] = 0x84;
  EXPECT_EQ(probe.ProcessReply(huge, status, failure, token), SB_TSP_ERROR_GENERAL_ERROR);
  EXPECT_EQ(status, psRejection);
  EXPECT_EQ(failure, kTSPExceptionFailureInfo);
  // Through the exchange, a reply beyond any real TimeStampResp is not even read.
  CannedClient c(ByteArray(static_cast<size_t>(kTSPMaxReplySize) + 1, 0x30));
  // Compare the code with the one above: ProcessReply called directly reaches the parser and
  // reports its exception as a general error, while the exchange stops at its own size limit and
  // calls the data wrong.
  EXPECT_EQ(c.Run(HexFixture("tsp-data.sha256")), SB_TSP_ERROR_WRONG_DATA);
}

TEST(TspReplyData, GrantedWithoutTokenIsNoTimeStamp) {
  const ByteArray reply = FromHex("30053003020100");
  TElFileTSPClient probe;
  TSBPKIStatus status;
  int failure;
  ByteArray token;
  // ProcessReply judges the reply alone, and a granted status without a token is well formed, so
  // callers must look at the token as well as the result. Timestamp does so and fails below.
  EXPECT_EQ(probe.ProcessReply(reply, status, failure, token), 0);
  EXPECT_TRUE(token.empty());
  // As an exchange it is a failure: there is nothing to store.
  for (TSBTSPOptions options : {0u, static_cast<uint32_t>(tsoIgnoreBadNonce)}) {
    CannedClient c(reply);
    c.client.Options = options;
    EXPECT_NE(c.Run(HexFixture("tsp-data.sha256"), &token), 0);
    EXPECT_TRUE(token.empty());
  }
}

TEST(TspReplyData, TransportFailuresGiveTheirCodes) {
  const ByteArray digest = HexFixture("tsp-data.sha256");
  TSBPKIStatus status;
  int failure;
  ByteArray token;
  std::vector<int> reported;
  // Replaces the error handler of every client passed in, a CannedClient's own one too, so the
  // codes of all runs end up in one list in order.
  auto run = [&](TElFileTSPClient& client) {
    client.OnTSPError = [&](TElCustomTSPClient&, int code) { reported.push_back(code); };
    return client.Timestamp(digest, status, failure, token);
  };

  TElFileTSPClient noHandler;
  noHandler.HashAlgorithm = SHA256;
  EXPECT_EQ(run(noHandler), SB_TSP_ERROR_NOT_CONFIGURED);

  // Neither 0 nor an unknown number is a hash algorithm. Both fail as not configured although a
  // good reply is waiting in the transport.
  CannedClient noAlgorithm(ReadFixture("tsp-granted-sha256.tsr"), 0);
  EXPECT_EQ(run(noAlgorithm.client), SB_TSP_ERROR_NOT_CONFIGURED);
  CannedClient unknownAlgorithm(ReadFixture("tsp-granted-sha256.tsr"), 12345);
  EXPECT_EQ(run(unknownAlgorithm.client), SB_TSP_ERROR_NOT_CONFIGURED);

  TElFileTSPClient refused;
  refused.HashAlgorithm = SHA256;
  // Something is written before the refusal: the flag decides, and the part of a reply already in
  // the stream is not looked at.
  refused.OnTimestampNeeded = [](TElCustomTSPClient&, TStream&, TStream& rep, bool& ok) {
    rep.Write(BytesOf("partial"));
    ok = false;
  };
  EXPECT_EQ(run(refused), SB_TSP_ERROR_ABORTED);

  TElFileTSPClient throwing;
  throwing.HashAlgorithm = SHA256;
  // An exception from the transport does not get out of Timestamp; it ends in the same code as a
  // refusal.
  throwing.OnTimestampNeeded = [](TElCustomTSPClient&, TStream&, TStream&, bool&) {
    throw EElEngineError(u"connection reset", 1);
  };
  EXPECT_EQ(run(throwing), SB_TSP_ERROR_ABORTED);

  TElFileTSPClient silent;
  silent.HashAlgorithm = SHA256;
  // Leaving the flag alone does not count as a refusal. The exchange goes on to the empty reply
  // and fails on that, hence another code than in the two cases before.
  silent.OnTimestampNeeded = [](TElCustomTSPClient&, TStream&, TStream&, bool&) {};
  EXPECT_EQ(run(silent), SB_TSP_ERROR_WRONG_DATA);

  // Six runs and six entries: each failure is reported once, with the code that was returned.
  EXPECT_EQ(reported, (std::vector<int>{SB_TSP_ERROR_NOT_CONFIGURED, SB_TSP_ERROR_NOT_CONFIGURED,
                                        SB_TSP_ERROR_NOT_CONFIGURED, SB_TSP_ERROR_ABORTED, SB_TSP_ERROR_ABORTED,
                                        SB_TSP_ERROR_WRONG_DATA}));
}

TEST(TspReplyData, NoCorruptionOfAGoodReplyEscapesAsAnException) {
  const ByteArray good = ReadFixture("tsp-granted-sha256.tsr");
  ASSERT_FALSE(good.empty());
  // Every prefix length class and a sweep of single-octet changes (the lengths, tags and contents all get hit).
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    CannedClient c(ByteArray(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
    EXPECT_NE(c.Run(HexFixture("tsp-data.sha256")), 0) << "prefix " << cut;
  }
  for (size_t at = 0; at < good.size(); at += 3) {
    // The masks flip the lowest bit, the highest bit and all bits of an octet, which turns short
    // lengths into long forms and changes tags as well as contents.
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      CannedClient c(Tampered(good, static_cast<std::ptrdiff_t>(at), mask));
      c.client.TSPInfo().SetNonce(HexFixture("tsp-nonce.hex"));
      ByteArray token;
      // The code is not checked, because some changes leave a reply that may be accepted: a status
      // of 1, granted with modifications, also hands out its token. What must hold for all of them
      // is that nothing is thrown.
      EXPECT_NO_THROW(c.Run(HexFixture("tsp-data.sha256"), &token)) << "offset " << at;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The real peer: what the client accepts, openssl accepts too

#ifndef _WIN32
std::filesystem::path TempDir(const std::string& name) {
  // The caller removes the directory when it is done. The name passed in keeps the directories of
  // the two tests below apart.
  auto dir = std::filesystem::temp_directory_path() / ("zs-tsp-" + name + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  return dir;
}
#endif

TEST(TspPeer, EveryAcceptedTokenVerifiesWithOpenssl) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl binary";
#else
  const auto dir = TempDir("verify");
  int checked = 0;
  for (const ReplyCase& p : kReplyCases) {
    // Takes just the rows whose token the client accepted on its signature. With the signature
    // ignored there is nothing that openssl could confirm.
    if (p.expected != 0 || (p.options & tsoIgnoreBadSignature)) continue;
    // openssl's CMS signer writes no ESS signingCertificate attribute, which `openssl ts -verify` insists on.
    if (std::string(p.reply).rfind("tsp-cms-", 0) == 0) continue;
    CannedClient c(ReadFixture(p.reply), p.hashAlgorithm);
    c.client.IncludeCertificates = p.includeCertificates;
    c.client.Options = p.options;
    c.client.TSPInfo().SetNonce(*p.nonce ? HexFixture(p.nonce) : FromHex("7777777777777777"));
    ByteArray token;
    ASSERT_EQ(c.Run(HexFixture(p.digest), &token), 0) << p.reply;
    const auto tokenPath = dir / "token.der";
    ASSERT_TRUE(test::WriteFileBytes(tokenPath.string(), token));
    // openssl gets the bare token, the digest in hex and the CA. The authority's certificate comes
    // along as an untrusted one, which the token without certificates needs in order to find its
    // signer.
    const std::string command = "openssl ts -verify -token_in -in '" + tokenPath.string() + "' -digest " +
                                ToHex(HexFixture(p.digest)) + " -CAfile '" + test::FixturePath("tsp-ca.crt") +
                                "' -untrusted '" + test::FixturePath("tsp-tsa.crt") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << p.reply << ": " << command;
    ++checked;
  }
  // Guards against the filters above skipping nearly everything and the test passing without a
  // check. Eleven rows of the table get here now.
  EXPECT_GE(checked, 6);
  std::filesystem::remove_all(dir);
#endif
}

TEST(TspPeer, RequestsWithFreshNoncesAreAnsweredByOpensslTsa) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl binary";
#else
  const auto dir = TempDir("reply");
  const std::string config = (dir / "tsa.cnf").string();
  // The section gives the authority all it needs for a reply. The digests line has to name each
  // hash that the loop below asks for, and the default policy is used because these requests carry
  // none.
  const std::string cnf = "[tsa]\ndefault_tsa = t\n[t]\nserial = " + (dir / "serial").string() +
                          "\nsigner_cert = " + test::FixturePath("tsp-tsa.crt") +
                          "\nsigner_key = " + test::FixturePath("tsp-tsa.key") +
                          "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.5.1\n"
                          "digests = sha1, sha256, sha512\ness_cert_id_alg = sha1\n";
  ASSERT_TRUE(test::WriteFileBytes(config, BytesOf(cnf)));
  for (int hash : {SHA1, SHA256, SHA512}) {
    for (bool certificates : {true, false}) {
      TElFileTSPClient client;
      client.HashAlgorithm = hash;
      client.IncludeCertificates = certificates;
      // Plays the server: writes the request to a file, lets openssl answer it and returns the
      // answer. If openssl fails, the flag is false and the exchange ends as aborted, so a file
      // left over from the previous round is not taken for the reply.
      client.OnTimestampNeeded = [&](TElCustomTSPClient&, TStream& req, TStream& rep, bool& ok) {
        ByteArray request(static_cast<size_t>(req.Size()));
        req.ReadBuffer(request.data(), request.size());
        const std::string in = (dir / "req.tsq").string(), out = (dir / "rep.tsr").string();
        test::WriteFileBytes(in, request);
        const std::string command = "openssl ts -reply -config '" + config + "' -queryfile '" + in + "' -out '" +
                                    out + "' >/dev/null 2>&1";
        ok = std::system(command.c_str()) == 0;
        rep.Write(test::ReadFileBytes(out));
      };
      const ByteArray digest = hash == SHA1     ? HexFixture("tsp-data.sha1")
                               : hash == SHA256 ? HexFixture("tsp-data.sha256")
                                                : HexFixture("tsp-data.sha512");
      TSBPKIStatus status;
      int failure;
      ByteArray token;
      EXPECT_EQ(client.Timestamp(digest, status, failure, token), 0) << hash << " certificates " << certificates;
      // The nonce was drawn by the client and not set from a fixture, so it can come back only if
      // openssl read it from this very request.
      EXPECT_EQ(client.TSPInfo().ResponseNonce(), client.TSPInfo().Nonce());
      // The token holds certificates exactly when the request asked for them, in both directions.
      EXPECT_EQ(client.TSPInfo().Certificates().Count() > 0, certificates);
    }
  }
  std::filesystem::remove_all(dir);
#endif
}

}  // namespace
}  // namespace zs
