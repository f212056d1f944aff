// The system's time-stamp client: a TElFileTSPClient whose transport is one HTTPS POST of the complete
// TimeStampReq to the authority's URL (WinInet on Windows, libcurl elsewhere), with optional server credentials and
// an optional explicit proxy. The job base fills the fields from the caller's settings before use.
#pragma once

#include <cstdint>

#include "cms/SBTSPClient.h"
#include "common/UString.h"

namespace zs {

class TZS_WinInetTSPClient : public TElFileTSPClient {
 public:
  // Installs the POST as OnTimestampNeeded; the event always receives a complete request (HashOnlyNeeded false).
  TZS_WinInetTSPClient();

  UString FURL;
  UString FUsername;
  UString FPassword;
  UString FProxyHost;
  uint16_t FProxyPort = 0;  // the low 16 bits of the 32-bit setting
  UString FProxyUser;
  UString FProxyPwd;

 private:
  // Posts the request; a non-empty reply is written to `replyStream` and reported as success. The transport's
  // error text is not passed on: a failed exchange reaches the caller as code 83970.
  void HandleTimestampNeeded(TStream& requestStream, TStream& replyStream, bool& succeeded);
};

}  // namespace zs
