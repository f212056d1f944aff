// The time-stamp account query: the answer rules, the form it sends, where it finds the provider, and every answer
// form of the portal stub (tests/servers/portal.py) with the code and text the host gets.
#include "unit/net/NetTestSupport.h"

#include <cstring>
#include <fstream>

#include "cms/ZS_Timestamp.h"
#include "platform/Platform.h"
#include "plugin/ZSigner_types.h"

namespace zs {
namespace {

using test::net::LastRequest;
using test::net::RequestCount;

// Host of the time-stamp service in these tests. The provider settings and the signer's TSP URL
// must both name it, or the query ends with 11101.
constexpr char16_t kTsaHost[] = u"tsa.example.cz";
constexpr char kPortalTail[] = "/zakaznicky-portal/stav/balickytsa/";

// Sets an environment variable for the life of the object; an empty value removes it.
class ScopedEnv {
 public:
  // Keeps only the pointer to the name, which must outlive the object. The old value is copied
  // before Set runs, since changing the environment may invalidate what getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // A variable that did not exist left old_ empty, and Set removes it again.
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::string& value) {
#if defined(_WIN32)
    // On Windows an empty value already removes the variable; setenv would store an empty string
    // instead, so the other branch needs unsetenv.
    _putenv_s(name_, value.c_str());
#else
    if (value.empty()) unsetenv(name_);
    else setenv(name_, value.c_str(), 1);
#endif
  }
  const char* name_;
  std::string old_;
};

// A result record filled with a known byte pattern, so that a test can tell a field the query
// wrote from one it left alone.
TResultInfo Garbage() {
  TResultInfo info;
  std::memset(&info, 0x5A, sizeof info);
  return info;
}

// Meaningful only for a record that began as Garbage(); compares every byte, so a write to any
// field counts.
bool Untouched(const TResultInfo& info) {
  const TResultInfo garbage = Garbage();
  return std::memcmp(&info, &garbage, sizeof info) == 0;
}

// ResultString is narrow text, so the expected Czech messages are converted before they are
// compared.
std::string Ansi(UStringView text) { return platform::Utf16ToAnsi(text); }

// The record starts zeroed, so fields not written here are zero.
TZS_TSPSettings Settings(const char16_t* url, const char* user, UStringView password) {
  TZS_TSPSettings s{};
  WriteText(s.TSP_URL, url);
  WriteText(s.TSP_User, FromAscii(user));
  WriteText(s.TSP_PWD, password);
  return s;
}

// Settings whose host and path fit Provider(), with the right password unless a test passes
// another.
TZS_TSPSettings ProviderSettings(UStringView password = test::net::kPortalPassword) {
  return Settings(u"https://tsa.example.cz/TSS/ts", test::net::kPortalUser, password);
}

TZS_TSPProviderSettings Provider(uint16_t port, const std::string& behaviour, const std::string& scheme = "https") {
  return {kTsaHost, FromUtf8(test::net::Url(port, "/" + behaviour + kPortalTail, scheme))};
}

struct AnswerCase {
  const char16_t* answer;
  int32_t count;
  int32_t code;
};

// Only -1, -2 and -3 are status answers; -4 is an ordinary count. Numbers must fit int32_t:
// -2147483648 is still a count, while 2147483648, one above the maximum, is treated as unknown
// text, like "12 kusu".
TEST(AccountQuery, AnswerRules) {
  const AnswerCase cases[] = {
      {u"250", 250, 10000},
      {u"0", 0, 10000},
      {u"+7", 7, 10000},
      {u" 42 \t", 42, 10000},
      {u"-1", 0, 11104},
      {u"-2", 0, 11105},
      {u"-3", 0, 11106},
      // A status answer with a line break is still that status, never a count of -1.
      {u"-1\r\n", 0, 11104},
      {u" -3\n", 0, 11106},
      {u"-4", -4, 10000},
      {u"EElHTTPStatusError - HTTP/1.1 404 Not Found", 0, 11102},
      {u"EElHTTPStatusError - HTTP/1.1 401 Unauthorized", 0, 11103},
      {u"<html><body>Chyba</body></html>", 0, 10001},
      {u"2147483648", 0, 10001},
      {u"-2147483648", INT32_MIN, 10000},
      {u"12 kusu", 0, 10001},
      {u"", 0, 10001},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.answer));
    const TZS_AccountAnswer a = InterpretAccountAnswer(c.answer, u"https://portal/x/");
    EXPECT_EQ(a.count, c.count);
    EXPECT_EQ(a.code, c.code);
    // The argument is the part that goes into the message: the portal address for 11102, the
    // untouched answer for 10001. The other codes leave it unchecked here.
    if (c.code == 11102) {
      EXPECT_EQ(a.argument, u"https://portal/x/");
    } else if (c.code == 10001) {
      EXPECT_EQ(a.argument, c.answer);
    }
  }
}

TEST(AccountQuery, MultipartFormKeepsOrderAndAvoidsTheValues) {
  std::string contentType;
  const ByteArray body =
      EncodeMultipartForm({{"jmeno", u"Jiří"}, {"heslo", u"--ZelvarSignerForm0 inside"}}, contentType);
  // The first candidate occurs in a value, so the next one is taken.
  EXPECT_EQ(contentType, "multipart/form-data; boundary=ZelvarSignerForm1");
  const std::string text(body.begin(), body.end());
  // Compared byte for byte, because the boundary lines, the CRLFs and the field order all matter.
  // Values are sent as UTF-8, so "ř" is C5 99 and "í" is C3 AD.
  EXPECT_EQ(text,
            "--ZelvarSignerForm1\r\n"
            "Content-Disposition: form-data; name=\"jmeno\"\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n\r\n"
            "Ji\xC5\x99\xC3\xAD\r\n"
            "--ZelvarSignerForm1\r\n"
            "Content-Disposition: form-data; name=\"heslo\"\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n\r\n"
            "--ZelvarSignerForm0 inside\r\n"
            "--ZelvarSignerForm1--\r\n");
}

TEST(AccountQuery, AnswerTextFollowsTheCharset) {
  // The literal is split because a hex escape takes in all hex digits that follow; joined,
  // "\xBD250" would be read as one oversized character.
  const ByteArray utf8 = BytesOf("\xC5\xBD" "250");
  const ByteArray latin = BytesOf("\xE9");
  EXPECT_EQ(DecodeAnswerText(utf8, "text/html; charset=UTF-8"), u"Ž250");
  // The parameter name matches in any case and its value may be quoted. ISO-8859-1 maps each byte
  // to one character, so the two bytes of "Ž" become two.
  EXPECT_EQ(DecodeAnswerText(utf8, "text/html; Charset=\"iso-8859-1\""), u"\u00C5\u00BD250");
  EXPECT_EQ(DecodeAnswerText(utf8, "text/plain"), u"Ž250");
  // A lone E9 is not valid UTF-8, so without a charset the text falls back to a single-byte
  // reading.
  EXPECT_EQ(DecodeAnswerText(latin, ""), u"é");
}

TEST(AccountQuery, SettingsFileSection) {
  const std::string path = test::FixturePath("account-settings.ini");
  {
    // The inner block closes the stream, so the content is on disk before the file is read.
    std::ofstream f(path, std::ios::binary);
    // Covers a byte order mark, a key of the same name in another section, a key in lower case,
    // quotes with spaces around them, a commented-out key and both kinds of line ending.
    f << "\xEF\xBB\xBF; provider of the installation\r\n"
         "[Other]\r\nTSAHost=wrong.example\r\n"
         "[timestamp]\r\n  tsahost = \"tsa.example.cz\"  \r\n# PortalURL=https://commented.example/\r\n"
         "PortalURL=https://www.example.cz/zakaznicky-portal/stav/balickytsa/\n";
  }
  const TZS_TSPProviderSettings s = ReadTSPProviderSettingsFile(FromUtf8(path));
  EXPECT_EQ(s.TSAHost, u"tsa.example.cz");
  EXPECT_EQ(s.PortalURL, u"https://www.example.cz/zakaznicky-portal/stav/balickytsa/");
  EXPECT_TRUE(s.IsComplete());
  // A missing file is no error: it gives incomplete settings.
  EXPECT_FALSE(ReadTSPProviderSettingsFile(FromUtf8(path + ".missing")).IsComplete());
  std::remove(path.c_str());
}

TEST(AccountQuery, EnvironmentNamesTheProvider) {
  const ScopedEnv host(kTSAHostVariable, "tsa.example.cz");
  // The spaces around the address must be trimmed.
  const ScopedEnv portal(kPortalURLVariable, " https://portal.example.cz/q/ ");
  const TZS_TSPProviderSettings s = LoadTSPProviderSettings();
  EXPECT_EQ(s.TSAHost, u"tsa.example.cz");
  EXPECT_EQ(s.PortalURL, u"https://portal.example.cz/q/");
}

TEST(AccountQuery, WithoutProviderOrForAnotherOneTheServiceIsNotAvailable) {
  // The portal is optional here. Without it the count check at the end is skipped and port 1
  // merely fills the URL, as no connection is expected.
  const long before = test::net::ServerPort("portal") ? RequestCount("portal") : 0;
  const uint16_t port = test::net::ServerPort("portal").value_or(1);
  // In order: no provider at all, a host without a portal URL, another host, a path in the wrong
  // case, and an empty service URL.
  struct Case {
    TZS_TSPProviderSettings provider;
    const char16_t* url;
  } const cases[] = {
      {{}, u"https://tsa.example.cz/TSS"},
      {{kTsaHost, u""}, u"https://tsa.example.cz/TSS"},
      {Provider(port, "250"), u"https://tsa.other.cz/TSS"},
      {Provider(port, "250"), u"https://tsa.example.cz/tss"},  // the service path is matched in its case
      {Provider(port, "250"), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.url));
    TResultInfo info = Garbage();
    EXPECT_EQ(TSPAccountFreeTimestamps(Settings(c.url, "u", u"p"), c.provider, &info), 0);
    EXPECT_EQ(info.ResultID, 11101);
    EXPECT_EQ(std::string(info.ResultString), Ansi(u"Služba není dostupná."));
  }
  if (test::net::ServerPort("portal")) {
    EXPECT_EQ(RequestCount("portal"), before);  // no traffic at all
  }
}

// One portal answer and what the host gets for it. The text is null where the record is untouched
// and for 11102, whose message is built in the test.
struct PortalCase {
  const char* behaviour;
  bool rightPassword;
  int32_t count;
  int32_t code;  // 10000: the record stays as the caller passed it
  const char16_t* text;
};

TEST(AccountQuery, EveryPortalAnswer) {
  ZS_REQUIRE_SERVER(port, "portal");
  // The 404 message quotes the portal address, which contains a port known only at run time.
  const UString notFoundUrl = Provider(port, "404").PortalURL;
  const PortalCase cases[] = {
      {"250", true, 250, 10000, nullptr},
      {"0", true, 0, 10000, nullptr},
      {"-1", true, 0, 11104, u"Přihlašovací účet je blokován a vypršela platnost pro odběr časových razítek."},
      {"-2", true, 0, 11105, u"Přihlašovací účet je blokován."},
      {"-3", true, 0, 11106, u"Vypršela platnost pro odběr časových razítek"},
      {"-1crlf", true, 0, 11104, u"Přihlašovací účet je blokován a vypršela platnost pro odběr časových razítek."},
      {"250", false, 0, 11103, u"Neplatné přístupové údaje."},
      {"401", true, 0, 11103, u"Neplatné přístupové údaje."},
      {"404", true, 0, 11102, nullptr},
      {"500", true, 0, 10001, u"EElHTTPStatusError - HTTP/1.1 500 Internal Server Error"},
      {"redirect302", true, 250, 10000, nullptr},
      {"redirect307", true, 250, 10000, nullptr},
  };
  for (const PortalCase& c : cases) {
    SCOPED_TRACE(std::string(c.behaviour) + (c.rightPassword ? "" : " (wrong password)"));
    TResultInfo info = Garbage();
    const TZS_TSPSettings settings = ProviderSettings(c.rightPassword ? test::net::kPortalPassword : u"Želva-2");
    EXPECT_EQ(TSPAccountFreeTimestamps(settings, Provider(port, c.behaviour), &info), c.count);
    if (c.code == 10000) {
      // On success the count is only returned; the caller's record must not change by a single
      // byte.
      EXPECT_TRUE(Untouched(info)) << info.ResultID;
      continue;
    }
    EXPECT_EQ(info.ResultID, c.code);
    // For 11102 c.text is null and must not be read, so the code is tested first.
    const UString expected = c.code == 11102 ? u"Adresa služby není platná - |" + notFoundUrl + u"|." : c.text;
    EXPECT_EQ(std::string(info.ResultString), Ansi(expected));
  }
}

TEST(AccountQuery, FormArrivesAsThePortalExpectsIt) {
  ZS_REQUIRE_SERVER(port, "portal");
  TResultInfo info = Garbage();
  // Fatal, since after a failed query LastRequest could show a request from an earlier test.
  ASSERT_EQ(TSPAccountFreeTimestamps(ProviderSettings(), Provider(port, "250"), &info), 250);
  const std::string seen = LastRequest("portal");
  EXPECT_EQ(seen.rfind("POST /250/zakaznicky-portal/stav/balickytsa/ HTTP/1.1\n", 0), 0u) << seen;
  // No form value contains the first boundary candidate, so number 0 is used. The newline added in
  // the search makes each line match to its end, so a longer value after "jmeno,heslo" would fail.
  for (const char* line : {"Content-Type: multipart/form-data; boundary=ZelvarSignerForm0", "Form-Fields: jmeno,heslo",
                           "Form-jmeno: zelvar-ucet", "Form-heslo-Valid: yes"})
    EXPECT_NE(seen.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << seen;
}

TEST(AccountQuery, HtmlPageBecomesTheTextCut) {
  ZS_REQUIRE_SERVER(port, "portal");
  TResultInfo info = Garbage();
  EXPECT_EQ(TSPAccountFreeTimestamps(ProviderSettings(), Provider(port, "html"), &info), 0);
  EXPECT_EQ(info.ResultID, 10001);
  const std::string text(info.ResultString);
  // A page longer than the limit is cut to 1024 characters, not counting the terminator, and keeps
  // its beginning.
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(text.rfind("<!DOCTYPE html>\n<html><head><title>Chyba portalu</title>", 0), 0u) << text;
}

// The form carries the password, so it may go out only after the certificate and host name have
// been verified. The third case uses a plain http address on the port of the portal.
TEST(AccountQuery, FormIsSentOnlyToAVerifiedHttpsServer) {
  ZS_REQUIRE_SERVER(portal, "portal");
  ZS_REQUIRE_SERVER(untrusted, "tsa-untrusted");
  ZS_REQUIRE_SERVER(wrongName, "tsa-wrongname");
  struct Case {
    const char* server;
    TZS_TSPProviderSettings provider;
  } const cases[] = {
      {"tsa-untrusted", Provider(untrusted, "250")},
      {"tsa-wrongname", Provider(wrongName, "250")},
      {"portal", Provider(portal, "250", "http")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.provider.PortalURL));
    // The counter is read anew for each case and must not move: the connection has to fail before
    // the server records a request.
    const long before = RequestCount(c.server);
    TResultInfo info = Garbage();
    EXPECT_EQ(TSPAccountFreeTimestamps(ProviderSettings(), c.provider, &info), 0);
    EXPECT_EQ(info.ResultID, 10001);
    const std::string text(info.ResultString);
    EXPECT_EQ(text.rfind("EElHTTPConnectionError - ", 0), 0u) << text;
    // The message goes back to the host, so it must not carry the password.
    EXPECT_EQ(text.find(ToUtf8(test::net::kPortalPassword)), std::string::npos);
    EXPECT_EQ(RequestCount(c.server), before);
  }
}

// A 307 repeats the POST with its body, so following one to plain http would expose the form. The
// loop case must end with an error instead of running forever.
TEST(AccountQuery, RedirectsStayOnHttpsAndEnd) {
  ZS_REQUIRE_SERVER(port, "portal");
  for (const char* behaviour : {"redirect307http", "loop"}) {
    SCOPED_TRACE(behaviour);
    TResultInfo info = Garbage();
    EXPECT_EQ(TSPAccountFreeTimestamps(ProviderSettings(), Provider(port, behaviour), &info), 0);
    EXPECT_EQ(info.ResultID, 10001);
    EXPECT_EQ(std::string(info.ResultString).rfind("EElHTTPConnectionError - ", 0), 0u) << info.ResultString;
  }
}

TEST(AccountQuery, SettingsFromTheEnvironmentReachThePortal) {
  ZS_REQUIRE_SERVER(port, "portal");
  // Both variables must stay set during the query: the overload without a provider argument takes
  // the provider from the environment. They are restored when the test ends.
  const ScopedEnv host(kTSAHostVariable, ToUtf8(kTsaHost));
  const ScopedEnv portal(kPortalURLVariable, ToUtf8(Provider(port, "250").PortalURL));
  TResultInfo info = Garbage();
  EXPECT_EQ(TSPAccountFreeTimestamps(ProviderSettings(), &info), 250);
  EXPECT_TRUE(Untouched(info));
}

}  // namespace
}  // namespace zs
