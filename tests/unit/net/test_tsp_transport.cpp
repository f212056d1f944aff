// The time-stamp transport against the local test servers (tests/servers): what arrives at the TSA, the status and
// empty-body rules, certificate checks and the proxy road. Natively this is libcurl, under Wine it is WinInet.
#include "unit/net/NetTestSupport.h"

#include <chrono>

#include "cms/ZS_TSP_WinInet.h"
#include "platform/Https.h"

namespace zs {
namespace {

using test::net::LastBody;
using test::net::LastRequest;
using test::net::RequestCount;

// A SHA-256 TimeStampReq with nonce and certReq, as the time-stamp client builds it.
ByteArray TimestampRequest() {
  return FromHex(
      "30 41 02 01 01 30 2F 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 20"
      "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"
      "02 08 11 22 33 44 55 66 77 88 01 01 FF");
}

TZS_TSPConnection To(uint16_t port, const std::string& path, const std::string& scheme = "https") {
  TZS_TSPConnection c;
  c.URL = FromUtf8(test::net::Url(port, path, scheme));
  return c;
}

bool Has(const std::string& recorded, const std::string& line) {
  return recorded.find(line + "\n") != std::string::npos;
}

TEST(TspTransport, GoodPostReturnsTheReplyAndSendsTheHeaders) {
  ZS_REQUIRE_SERVER(port, "tsa");
  const ByteArray request = TimestampRequest();
  UString error = u"stale";
  // The query string of the URL stays behind.
  const ByteArray reply = PostTSPRequest(To(port, "/ok?account=7"), request, error);
  EXPECT_EQ(error, u"");
  // A DER TimeStampResp with status granted (0) and a token.
  ASSERT_GT(reply.size(), 100u);
  EXPECT_EQ(reply[0], 0x30);
  EXPECT_NE(ToHex(reply).find("3003020100"), std::string::npos);

  const std::string seen = LastRequest("tsa");
  EXPECT_EQ(seen.rfind("POST /ok HTTP/1.1\n", 0), 0u) << seen;
  EXPECT_TRUE(Has(seen, "User-Agent: ZelvarSigner/1.0")) << seen;
  EXPECT_TRUE(Has(seen, "Content-Type: application/timestamp-query")) << seen;
  EXPECT_TRUE(Has(seen, "Accept: application/timestamp-reply")) << seen;
#if !defined(_WIN32)
  // (WinInet may send credentials it remembers for this server from an earlier exchange of the process.)
  EXPECT_TRUE(Has(seen, "Auth-Valid: none")) << seen;
#endif
  EXPECT_EQ(LastBody("tsa"), request);
}

TEST(TspTransport, ReplyIsTheBodyByteForByteAcrossManyReads) {
  ZS_REQUIRE_SERVER(port, "tsa");
  UString error;
  // Larger than one 4096-byte read, and not a multiple of it.
  const ByteArray reply = PostTSPRequest(To(port, "/big/20001"), BytesOf("x"), error);
  EXPECT_EQ(error, u"");
  ASSERT_EQ(reply.size(), 20001u);
  for (size_t i = 0; i < reply.size(); ++i) ASSERT_EQ(reply[i], static_cast<uint8_t>(i)) << i;
  const ByteArray request = TimestampRequest();
  EXPECT_EQ(PostTSPRequest(To(port, "/echo"), request, error), request);
}

TEST(TspTransport, ServerCredentialsAreAnsweredToTheChallenge) {
  ZS_REQUIRE_SERVER(port, "tsa");
  TZS_TSPConnection c = To(port, "/auth/echo");
  c.Username = FromAscii(test::net::kTsaUser);
  c.Password = FromAscii(test::net::kTsaPassword);
  UString error;
  EXPECT_EQ(PostTSPRequest(c, BytesOf("abc"), error), BytesOf("abc"));
  EXPECT_EQ(error, u"");
  const std::string seen = LastRequest("tsa");
  EXPECT_TRUE(Has(seen, std::string("Auth-User: ") + test::net::kTsaUser)) << seen;
  EXPECT_TRUE(Has(seen, "Auth-Valid: yes")) << seen;

  c.Password = u"spatne-heslo";
  EXPECT_TRUE(PostTSPRequest(c, BytesOf("abc"), error).empty());
  EXPECT_EQ(error, u"TSP server vratil HTTP 401");
}

struct StatusCase {
  const char* path;
  const char16_t* error;
};

TEST(TspTransport, FailedAnswersGiveAnEmptyReplyAndTheirText) {
  ZS_REQUIRE_SERVER(port, "tsa");
  const StatusCase cases[] = {
      {"/500", u"TSP server vratil HTTP 500"},
      {"/no-such-service", u"TSP server vratil HTTP 404"},
      {"/empty", u"TSP server vratil prazdnou odpoved"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.path);
    UString error;
    EXPECT_TRUE(PostTSPRequest(To(port, c.path), TimestampRequest(), error).empty());
    EXPECT_EQ(error, c.error);
  }
}

TEST(TspTransport, PlainHttpSchemeStillRunsOverTls) {
  ZS_REQUIRE_SERVER(port, "tsa");
  // The server speaks TLS only: an answer proves the scheme chose nothing but the (here explicit) port.
  UString error;
  EXPECT_EQ(PostTSPRequest(To(port, "/echo", "http"), BytesOf("tls"), error), BytesOf("tls"));
  EXPECT_EQ(error, u"");
}

TEST(TspTransport, ServerCertificateMustBeTrustedAndNamedForTheHost) {
  for (const char* server : {"tsa-untrusted", "tsa-wrongname"}) {
    SCOPED_TRACE(server);
    ZS_REQUIRE_SERVER(port, server);
    const long before = RequestCount(server);
    TZS_TSPConnection c = To(port, "/echo");
    c.Username = FromAscii(test::net::kTsaUser);
    c.Password = FromAscii(test::net::kTsaPassword);
    UString error;
    EXPECT_TRUE(PostTSPRequest(c, BytesOf("secret request"), error).empty());
    EXPECT_EQ(error.rfind(u"HttpSendRequest selhal (WinErr=", 0), 0u) << ToUtf8(error);
    EXPECT_EQ(ToUtf8(error).find(test::net::kTsaPassword), std::string::npos);
    // Nothing reached the server: the TLS handshake ended before any request.
    EXPECT_EQ(RequestCount(server), before);
  }
}

TEST(TspTransport, ProxyTunnelWithBasicCredentials) {
  ZS_REQUIRE_SERVER(tsa, "tsa");
  ZS_REQUIRE_SERVER(proxy, "proxy");
  TZS_TSPConnection c = To(tsa, "/echo");
  c.ProxyHost = u"127.0.0.1";
  c.ProxyPort = proxy;
  c.ProxyUser = FromAscii(test::net::kProxyUser);
  c.ProxyPwd = FromAscii(test::net::kProxyPassword);
  UString error;
  EXPECT_EQ(PostTSPRequest(c, BytesOf("via proxy"), error), BytesOf("via proxy"));
  EXPECT_EQ(error, u"");
  const std::string tunnel = LastRequest("proxy");
  EXPECT_EQ(tunnel.rfind("CONNECT 127.0.0.1:" + std::to_string(tsa) + " HTTP/1.1\n", 0), 0u) << tunnel;
  EXPECT_TRUE(Has(tunnel, std::string("Proxy-User: ") + test::net::kProxyUser)) << tunnel;
  EXPECT_TRUE(Has(tunnel, "Proxy-Valid: yes")) << tunnel;
  EXPECT_EQ(LastBody("tsa"), BytesOf("via proxy"));

  c.ProxyPwd = u"spatne-heslo";
  EXPECT_TRUE(PostTSPRequest(c, BytesOf("via proxy"), error).empty());
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ToUtf8(error).find("spatne-heslo"), std::string::npos);
}

// A TSA that moved answers with a redirect; the POST is repeated at the new address (307), up to ten times.
TEST(TspTransport, RedirectsToHttpsAreFollowed) {
  ZS_REQUIRE_SERVER(port, "tsa");
  const ByteArray request = TimestampRequest();
  for (const char* path : {"/redirect/1/echo", "/redirect/10/echo"}) {
    SCOPED_TRACE(path);
    UString error;
    EXPECT_EQ(PostTSPRequest(To(port, path), request, error), request);
    EXPECT_EQ(error, u"");
    const std::string seen = LastRequest("tsa");
    EXPECT_EQ(seen.rfind("POST /redirect/0/echo HTTP/1.1\n", 0), 0u) << seen;
  }
}

#if !defined(_WIN32)
// The libcurl road bounds what WinInet bounds on its own: never to plain HTTP, at most ten redirects (a loop ends).
TEST(TspTransport, RedirectsToPlainHttpOrBeyondTenAreRefused) {
  ZS_REQUIRE_SERVER(port, "tsa");
  struct RedirectCase {
    const char* path;
    const char16_t* error;
    long requests;  // what reached the server: the first request and each redirect followed
  };
  const RedirectCase cases[] = {
      {"/redirect-http/echo", u"HttpSendRequest selhal (WinErr=1)", 1},  // CURLE_UNSUPPORTED_PROTOCOL
      {"/redirect/11/echo", u"HttpSendRequest selhal (WinErr=47)", 11},  // CURLE_TOO_MANY_REDIRECTS
      {"/redirect-loop", u"HttpSendRequest selhal (WinErr=47)", 11},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.path);
    const long before = RequestCount("tsa");
    UString error;
    EXPECT_TRUE(PostTSPRequest(To(port, c.path), TimestampRequest(), error).empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(RequestCount("tsa") - before, c.requests);
  }
}
#endif

TEST(TspTransport, OversizedReplyIsRefused) {
  ZS_REQUIRE_SERVER(port, "tsa");
  UString error;
  const std::string path = "/big/" + std::to_string(platform::kMaxTspReplyBytes + 1);
  EXPECT_TRUE(PostTSPRequest(To(port, path), BytesOf("x"), error).empty());
  EXPECT_FALSE(error.empty());
}

#if !defined(_WIN32)
// WinInet keeps its own time-outs; libcurl's are ours to set.
TEST(TspTransport, SlowServerMeetsTheTimeOut) {
  ZS_REQUIRE_SERVER(port, "tsa");
  platform::TspPostSettings s;
  s.url = FromUtf8(test::net::Url(port, "/slow/5000"));
  s.totalTimeoutSeconds = 1;
  UString error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(platform::PostTimestampQuery(s, TimestampRequest(), error).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(error, u"HttpSendRequest selhal (WinErr=28)");  // CURLE_OPERATION_TIMEDOUT
}
#endif

}  // namespace
}  // namespace zs
