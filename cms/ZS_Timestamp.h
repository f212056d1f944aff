// The time-stamp account query: asks the provider's customer portal how many time stamps remain on the account
// of the caller's time-stamp settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"
#include "zelvarsigner.h"

namespace zs {

// The two settings of an installation that name the provider. Without both the query never leaves the machine.
struct TZS_TSPProviderSettings {
  // The provider's time-stamp host: the query runs only for a TSP_URL that contains this name followed by "/TSS".
  UString TSAHost;
  // The HTTPS address of the account query on the provider's portal.
  UString PortalURL;

  bool IsComplete() const { return !TSAHost.empty() && !PortalURL.empty(); }
};

inline constexpr char kTSAHostVariable[] = "ZELVAR_TSA_HOST";
inline constexpr char kPortalURLVariable[] = "ZELVAR_PORTAL_URL";

// Each setting from its environment variable (ZELVAR_TSA_HOST, ZELVAR_PORTAL_URL) when that is set and not empty,
// else from ZelvarSigner.ini in the folder of the library module.
TZS_TSPProviderSettings LoadTSPProviderSettings();

// The [Timestamp] section of a settings file (UTF-8, an optional byte order mark):
//   [Timestamp]
//   TSAHost=tsa.example.cz
//   PortalURL=https://www.example.cz/zakaznicky-portal/stav/balickytsa/
// Section and key names in any case; lines starting with ';' or '#' are comments. A missing, unreadable or
// oversized file gives empty settings.
TZS_TSPProviderSettings ReadTSPProviderSettingsFile(const UString& path);

// The export's road with the installation's settings. Returns the number of remaining time stamps, or 0 when the
// query fails; `resultInfo` (when given) is written only on failure, with the account codes 11101..11106 or 10001.
int32_t TSPAccountFreeTimestamps(const TZS_TSPSettings& settings, TResultInfo* resultInfo);
// The same with the provider settings given.
int32_t TSPAccountFreeTimestamps(const TZS_TSPSettings& settings, const TZS_TSPProviderSettings& provider,
                                 TResultInfo* resultInfo);

// What an answer of the portal (or the text of a failed POST) means: the count when `code` is 10000, otherwise the
// failure code with its argument (11102: the portal URL; 10001: the answer itself, which is the whole text).
struct TZS_AccountAnswer {
  int32_t count = 0;
  int32_t code = ZS_RESULT_OK;
  UString argument;
};
TZS_AccountAnswer InterpretAccountAnswer(const UString& answer, const UString& portalURL);

// A multipart/form-data body of plain text fields (UTF-8, "text/plain; charset=UTF-8") in the given order.
// `contentType` receives the header value with the boundary, which occurs in no value.
struct TZS_FormField {
  std::string name;
  UString value;
};
ByteArray EncodeMultipartForm(const std::vector<TZS_FormField>& fields, std::string& contentType);

// A text answer decoded with the charset of its Content-Type: UTF-8, ISO-8859-1 and US-ASCII by name; without a
// known charset UTF-8 when the bytes are valid UTF-8, else ISO-8859-1.
UString DecodeAnswerText(const ByteArray& body, std::string_view contentType);

}  // namespace zs
