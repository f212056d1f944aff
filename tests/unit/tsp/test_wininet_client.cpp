// The system's time-stamp client over its HTTPS transport: the event is installed, the complete request is posted,
// and a failed exchange reaches the caller as 83970 only.
#include <gtest/gtest.h>

#include "cms/ZS_TSP_WinInetClient.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "unit/net/NetTestSupport.h"

namespace zs {
namespace {

TEST(TspWinInetClient, ConstructorInstallsTheTransport) {
  TZS_WinInetTSPClient client;
  EXPECT_TRUE(static_cast<bool>(client.OnTimestampNeeded));
  EXPECT_FALSE(client.HashOnlyNeeded);
  EXPECT_EQ(client.HashAlgorithm, SB_ALGORITHM_DGST_SHA1);  // the job base sets the caller's choice
  EXPECT_TRUE(client.IncludeCertificates);
}

TEST(TspWinInetClient, UnreachableServerIsTransportFailure) {
  TZS_WinInetTSPClient client;
  client.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  // Port 1 on the loopback address: nothing listens there, so the connection is refused at once.
  client.FURL = u"https://127.0.0.1:1/tsa";
  client.FUsername = u"user";
  client.FPassword = u"secret";
  TSBPKIStatus status;
  int failure;
  ByteArray token;
  EXPECT_EQ(client.Timestamp(ByteArray(32, 0xAB), status, failure, token), SB_TSP_ERROR_ABORTED);
  EXPECT_TRUE(token.empty());
}

// The whole road against the local test TSA (tests/servers/tsa_server.py): a real HTTPS exchange whose replies
// openssl makes for the request this client built, with behaviours chosen by the URL path.
TEST(TspWinInetClient, ExchangesWithTheTestTsaGiveTheirCodes) {
  ZS_REQUIRE_SERVER(port, "tsa");
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, BytesOf("ZelvarSigner"));
  const struct {
    const char* path;
    bool credentials;
    int expected;
  } cases[] = {
      {"/ok", false, 0},
      {"/base64", false, 0},
      {"/auth/ok", true, 0},
      {"/reject", false, SB_TSP_ERROR_GENERAL_ERROR},
      {"/wrong-imprint", false, SB_TSP_ERROR_WRONG_IMPRINT},
      {"/nonce-zero", false, SB_TSP_ERROR_WRONG_NONCE},
      {"/no-nonce", false, SB_TSP_ERROR_WRONG_NONCE},
      {"/500", false, SB_TSP_ERROR_ABORTED},
      {"/empty", false, SB_TSP_ERROR_ABORTED},
      {"/missing", false, SB_TSP_ERROR_ABORTED},
  };
  for (const auto& c : cases) {
    TZS_WinInetTSPClient client;
    client.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
    client.FURL = FromAscii(test::net::Url(port, c.path));
    if (c.credentials) {
      client.FUsername = FromAscii(test::net::kTsaUser);
      client.FPassword = FromAscii(test::net::kTsaPassword);
    }
    TSBPKIStatus status;
    int failure;
    ByteArray token;
    EXPECT_EQ(client.Timestamp(digest, status, failure, token), c.expected) << c.path;
    EXPECT_EQ(token.empty(), c.expected != 0) << c.path;
    if (c.expected == 0) {
      // What the server received was this client's request: the token echoes its nonce and digest.
      EXPECT_EQ(client.TSPInfo().ResponseNonce(), client.TSPInfo().Nonce()) << c.path;
      EXPECT_EQ(client.TSPInfo().HashedData(), digest) << c.path;
    }
  }
}

}  // namespace
}  // namespace zs
