/*
 * Connects the time-stamp client's event to the HTTPS transport: the handler takes the whole
 * request from one stream, posts it with the connection fields and puts a non-empty reply into the
 * other.
 */
#include "cms/ZS_TSP_WinInetClient.h"

#include "cms/ZS_TSP_WinInet.h"

namespace zs {

TZS_WinInetTSPClient::TZS_WinInetTSPClient() {
  HashOnlyNeeded = false;
  // The lambda holds this, so each exchange uses the field values as they stand at that moment.
  OnTimestampNeeded = [this](TElCustomTSPClient&, TStream& requestStream, TStream& replyStream, bool& succeeded) {
    HandleTimestampNeeded(requestStream, replyStream, succeeded);
  };
}

void TZS_WinInetTSPClient::HandleTimestampNeeded(TStream& requestStream, TStream& replyStream, bool& succeeded) {
  // Stays false on both early returns, so an empty request or reply counts as failure.
  succeeded = false;
  requestStream.SetPosition(0);
  const int64_t size = requestStream.Size();
  if (size <= 0) return;
  ByteArray request(static_cast<size_t>(size));
  requestStream.ReadBuffer(request.data(), request.size());

  TZS_TSPConnection connection;
  connection.URL = FURL;
  connection.Username = FUsername;
  connection.Password = FPassword;
  connection.ProxyHost = FProxyHost;
  connection.ProxyPort = FProxyPort;
  connection.ProxyUser = FProxyUser;
  connection.ProxyPwd = FProxyPwd;
  UString errorText;
  const ByteArray reply = PostTSPRequest(connection, request, errorText);
  if (reply.empty()) return;
  replyStream.SetPosition(0);
  replyStream.Write(reply);
  succeeded = true;
}

}  // namespace zs
