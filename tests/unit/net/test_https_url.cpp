// How the time-stamp road reads a URL: the port rules and what never leaves with the request (query string,
// credentials in the URL). The same table holds for InternetCrackUrlW on Windows and our own parser on POSIX.
#include <gtest/gtest.h>

#include "platform/Https.h"

namespace zs::platform {
namespace {

struct UrlCase {
  const char16_t* url;
  const char16_t* host;
  uint16_t port;
  const char16_t* path;
};

TEST(HttpsUrl, PortAndPathRules) {
  const UrlCase cases[] = {
      {u"https://tsa.example.cz:8443/TSS", u"tsa.example.cz", 8443, u"/TSS"},
      {u"https://tsa.example.cz/TSS/ts", u"tsa.example.cz", 443, u"/TSS/ts"},
      // The plain HTTP scheme only chooses the default port: the exchange still runs over TLS.
      {u"http://tsa.example.cz/tsa", u"tsa.example.cz", 80, u"/tsa"},
      {u"HTTP://tsa.example.cz:8080/tsa", u"tsa.example.cz", 8080, u"/tsa"},
      {u"https://tsa.example.cz", u"tsa.example.cz", 443, u""},
      // The query string and the fragment are not asked for, so they are never sent.
      {u"https://tsa.example.cz/TSS?account=7&key=secret#x", u"tsa.example.cz", 443, u"/TSS"},
      // Nor are credentials written into the URL.
      {u"https://user:heslo@127.0.0.1:9000/p", u"127.0.0.1", 9000, u"/p"},
#if !defined(_WIN32)
      // Without a scheme (which the Windows parser refuses) the address is taken as HTTPS.
      {u"tsa.example.cz/TSS", u"tsa.example.cz", 443, u"/TSS"},
#endif
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.url));
    TspUrlParts parts;
    uint32_t error = 1;
    ASSERT_TRUE(SplitTspUrl(c.url, parts, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
  }
}

TEST(HttpsUrl, UnsplittableUrlsFailWithACode) {
  const UString cases[] = {
      u"",
      u"not a url",
      // Longer than the transport's buffers: a host of at most 254 characters, a path of at most 1022.
      u"https://" + UString(300, u'h') + u"/TSS",
      u"https://tsa.example.cz/" + UString(1100, u'p'),
  };
  for (const UString& url : cases) {
    SCOPED_TRACE(ToUtf8(url).substr(0, 60));
    TspUrlParts parts;
    uint32_t error = 0;
    EXPECT_FALSE(SplitTspUrl(url, parts, error));
    EXPECT_NE(error, 0u);
  }
}

TEST(HttpsUrl, UnsplittableUrlGivesTheTransportText) {
  UString text;
  TspPostSettings settings;
  settings.url = u"tsa.example.cz/" + UString(1100, u'p');
  EXPECT_TRUE(PostTimestampQuery(settings, BytesOf("x"), text).empty());
  EXPECT_EQ(text.rfind(u"Nelze rozlozit URL: " + settings.url + u" (WinErr=", 0), 0u) << ToUtf8(text);
  EXPECT_EQ(text.back(), u')');
}

}  // namespace
}  // namespace zs::platform
