/*
 * Asks a customer portal how many time stamps an account has left and turns whatever comes back
 * into a count or a failure code. The provider settings come from the environment, with gaps
 * filled from the settings file, and the query goes ahead only when the caller's TSP_URL contains
 * the provider's host and path. The credentials travel as a multipart form, and the reply is
 * decoded to text by its charset. A thrown error becomes text too, so replies and failed posts
 * pass through the same interpretation step.
 */
#include "cms/ZS_Timestamp.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "common/Stream.h"
#include "platform/FileSystem.h"
#include "platform/Https.h"
#include "platform/Platform.h"
#include "plugin/ZSigner_types.h"
#include "plugin/Zelvar_functions.h"
#include "plugin/ZS_Settings.h"

namespace zs {

namespace {

// 11101 is chosen before anything is sent; the others come from the portal's answer, with "-1",
// "-2" and "-3" giving 11104, 11105 and 11106.
constexpr int32_t kServiceNotAvailable = 11101;
constexpr int32_t kInvalidServiceAddress = 11102;
constexpr int32_t kInvalidCredentials = 11103;
constexpr int32_t kBlockedAndExpired = 11104;
constexpr int32_t kBlocked = 11105;
constexpr int32_t kExpired = 11106;

constexpr char16_t kServicePath[] = u"/TSS";
constexpr char kUserField[] = "jmeno";
constexpr char kPasswordField[] = "heslo";
constexpr char kBoundaryStem[] = "ZelvarSignerForm";
// Each value can rule out only a handful of candidates, so this many always suffice for fields of our size.
constexpr unsigned kMaxBoundaryAttempts = 1000;

// Blanks and control characters, as the portal's answers may carry them around a number.
bool IsBlank(char16_t c) { return c <= u' '; }

UString Trimmed(UStringView s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return UString(s);
}

// A signed decimal integer that fits 32 bits: an optional sign and at least one digit, nothing else.
bool ParseInt32(UStringView s, int32_t& value) {
  bool negative = false;
  if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
    negative = s.front() == u'-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (const char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
    // The limit is one above INT32_MAX so that the digits of -2147483648 pass; the range check
    // after the sign then refuses +2147483648. Stopping here also keeps v from overflowing 64
    // bits, however many digits follow.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  // Written only on success, so a caller's value survives a failed parse.
  value = static_cast<int32_t>(v);
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Folds only A to Z; other letters must match exactly.
bool EqualNoCase(UStringView a, UStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Walks the bytes one sequence at a time: the lead byte gives the number of continuation bytes and
// the first bits of the code point. Empty input is valid.
bool IsValidUtf8(const ByteArray& b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its continuation bytes must all be present: a three-byte lead (extra = 2)
    // with two bytes left is refused, which also keeps b[i + k] in range.
    if (b.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // No overlong forms, no surrogates, nothing beyond U+10FFFF.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // For example, C0 AF decodes to 0x2F, which is below the two-byte minimum of 0x80 and so is
    // refused as overlong.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Each byte value is the code point of the same number in ISO-8859-1, so widening is the whole
// conversion and cannot fail.
UString Latin1(const ByteArray& b) { return UString(b.begin(), b.end()); }

// The charset parameter of a Content-Type value, lower-case and without quotes; empty when it has none.
std::string CharsetOf(std::string_view contentType) {
  const std::string lower = LowerAscii(contentType);
  size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    size_t p = at + 7;
    // The word must begin a parameter, so "xcharset=utf-8" does not count and the search goes on
    // behind it.
    const bool startsParameter = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    if (startsParameter && p < lower.size() && lower[p] == '=') {
      ++p;
      while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
      std::string value;
      const bool quoted = p < lower.size() && lower[p] == '"';
      if (quoted) ++p;
      while (p < lower.size() && lower[p] != ';' && lower[p] != '"' && (quoted || lower[p] != ' ')) value += lower[p++];
      return value;
    }
    // p is at least seven characters past the match, so the loop moves forward.
    at = p;
  }
  return {};
}

UString EnvironmentSetting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? CleanSetting(FromUtf8(value)) : UString();
}

// Fills the caller's result for a failed query and does nothing when the caller passed none. Codes
// other than 10001 get their text from the account message table.
void WriteFailure(TResultInfo* resultInfo, const TZS_AccountAnswer& answer) {
  if (resultInfo == nullptr) return;
  if (answer.code != ZS_RESULT_GENERAL) {
    MessageArgs args;
    // 11102 passes its argument even when that is empty; the other codes pass one only if they
    // have it.
    if (!answer.argument.empty() || answer.code == kInvalidServiceAddress) args.emplace_back(answer.argument);
    SetResultInfo(*resultInfo, answer.code, args, MessageTable::Account);
    return;
  }
  // The answer itself is the text, not put into the template of 10001.
  TResultInfo fresh{};
  fresh.ResultID = ZS_RESULT_GENERAL;
  // If the text cannot be written, the code is still reported, with an empty string.
  try {
    WriteText(fresh.ResultString, answer.argument);
  } catch (...) {
    fresh.ResultString[0] = '\0';
  }
  *resultInfo = fresh;
}

// The copies of the password made on the way to the portal are wiped when the query is over.
struct WipedText {
  UString value;
  ~WipedText() { SecureZero(value.data(), value.size() * sizeof(char16_t)); }
};
struct WipedBytes {
  ByteArray value;
  ~WipedBytes() { SecureZero(value); }
};

}  // namespace

// When a key appears twice, the later line wins; unknown keys are ignored.
TZS_TSPProviderSettings ReadTSPProviderSettingsFile(const UString& path) {
  TZS_TSPProviderSettings settings;
  for (const TZS_SettingLine& line : ReadSettingsSection(path, u"Timestamp")) {
    if (EqualNoCase(line.first, u"TSAHost")) settings.TSAHost = line.second;
    else if (EqualNoCase(line.first, u"PortalURL")) settings.PortalURL = line.second;
  }
  return settings;
}

TZS_TSPProviderSettings LoadTSPProviderSettings() {
  TZS_TSPProviderSettings settings;
  settings.TSAHost = EnvironmentSetting(kTSAHostVariable);
  settings.PortalURL = EnvironmentSetting(kPortalURLVariable);
  // The settings file is read only when the environment leaves a gap. The two settings are filled
  // separately, so the host may come from the environment and the portal address from the file.
  if (settings.IsComplete()) return settings;
  const TZS_TSPProviderSettings file =
      ReadTSPProviderSettingsFile(platform::FolderPart(platform::ModulePath()) + kSettingsFileName);
  if (settings.TSAHost.empty()) settings.TSAHost = file.TSAHost;
  if (settings.PortalURL.empty()) settings.PortalURL = file.PortalURL;
  return settings;
}

UString DecodeAnswerText(const ByteArray& body, std::string_view contentType) {
  const std::string charset = CharsetOf(contentType);
  if (charset == "utf-8" || charset == "utf8") return FromUtf8(std::string_view(
                                                     reinterpret_cast<const char*>(body.data()), body.size()));
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii")
    return Latin1(body);
  if (IsValidUtf8(body)) return FromUtf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  return Latin1(body);
}

ByteArray EncodeMultipartForm(const std::vector<TZS_FormField>& fields, std::string& contentType) {
  std::vector<std::string> values;
  values.reserve(fields.size());
  for (const TZS_FormField& f : fields) values.push_back(ToUtf8(f.value));
  std::string boundary;
  // Tries ZelvarSignerForm0, ZelvarSignerForm1 and so on until one occurs in no name or value. A
  // value containing "ZelvarSignerForm12" rules out attempt 1 as well as 12, because the search is
  // for substrings.
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt >= kMaxBoundaryAttempts) {
      for (std::string& v : values) SecureZero(v.data(), v.size());
      throw EGeneralError(u"No form boundary fits the field values");
    }
    boundary = std::string(kBoundaryStem) + std::to_string(attempt);
    bool clash = false;
    for (const std::string& v : values) clash = clash || v.find(boundary) != std::string::npos;
    for (const TZS_FormField& f : fields) clash = clash || f.name.find(boundary) != std::string::npos;
    if (!clash) break;
  }
  std::string body;
  for (size_t i = 0; i < fields.size(); ++i) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + fields[i].name + "\"\r\n";
    body += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    body += values[i];
    body += "\r\n";
    SecureZero(values[i].data(), values[i].size());
  }
  // The two dashes after the boundary mark the end of the form; without them a receiver would
  // expect another part.
  body += "--" + boundary + "--\r\n";
  contentType = "multipart/form-data; boundary=" + boundary;
  ByteArray out(body.begin(), body.end());
  SecureZero(body.data(), body.size());
  return out;
}

TZS_AccountAnswer InterpretAccountAnswer(const UString& answer, const UString& portalURL) {
  TZS_AccountAnswer result;
  // The status answers are recognised with the blanks and line breaks around them removed, as the count is: a
  // portal that ends its "-1" with a line break still means a blocked account, not a count of -1.
  const UString trimmed = Trimmed(answer);
  // The three status values must be compared before ParseInt32, which would accept "-1" as a
  // count. With " 25\r\n" the trimmed text is "25", the parse stores 25 and the code stays 10000.
  if (trimmed == u"-1") {
    result.code = kBlockedAndExpired;
  } else if (trimmed == u"-2") {
    result.code = kBlocked;
  } else if (trimmed == u"-3") {
    result.code = kExpired;
  } else if (ParseInt32(trimmed, result.count)) {
  } else if (answer.find(u"404 Not Found") != UString::npos) {
    result.code = kInvalidServiceAddress;
    result.argument = portalURL;
  } else if (answer.find(u"401 Unauthorized") != UString::npos) {
    result.code = kInvalidCredentials;
  } else {
    // Anything unrecognised ends here with its untrimmed text, including an empty answer, whose
    // argument is then empty.
    result.code = ZS_RESULT_GENERAL;
    result.argument = answer;
  }
  if (result.code != ZS_RESULT_OK) result.count = 0;
  return result;
}

int32_t TSPAccountFreeTimestamps(const TZS_TSPSettings& settings, const TZS_TSPProviderSettings& provider,
                                 TResultInfo* resultInfo) {
  const UString url = ReadText(settings.TSP_URL);
  // Completeness is tested first because an empty host would reduce the search to "/TSS" and match
  // other providers' addresses. The search is case-sensitive.
  if (!provider.IsComplete() || url.find(provider.TSAHost + kServicePath) == UString::npos) {
    WriteFailure(resultInfo, {0, kServiceNotAvailable, {}});
    return 0;
  }
  UString answer;
  {
    // The inner block ends the life of the password and form holders before the answer is
    // interpreted, so their destructors wipe them on success and on an exception alike.
    WipedText password{ReadText(settings.TSP_PWD)};
    std::string contentType;
    WipedBytes form{EncodeMultipartForm({{kUserField, ReadText(settings.TSP_User)}, {kPasswordField, password.value}},
                                        contentType)};
    try {
      const platform::HttpsAnswer reply = platform::PostHttpsForm(provider.PortalURL, contentType, form.value);
      answer = DecodeAnswerText(reply.body, reply.contentType);
    } catch (const std::exception& e) {
      // The error text takes the place of an answer, so one that contains "401 Unauthorized" is
      // reported as 11103 and other wording generally as 10001.
      answer = ExceptionTypeName(e) + u" - " + ExceptionMessage(e);
    }
  }
  const TZS_AccountAnswer result = InterpretAccountAnswer(answer, provider.PortalURL);
  if (result.code != ZS_RESULT_OK) {
    WriteFailure(resultInfo, result);
    return 0;
  }
  // A count of 0 is a valid result too; only the untouched resultInfo tells it from a failure.
  return result.count;
}

int32_t TSPAccountFreeTimestamps(const TZS_TSPSettings& settings, TResultInfo* resultInfo) {
  return TSPAccountFreeTimestamps(settings, LoadTSPProviderSettings(), resultInfo);
}

}  // namespace zs
