// The revocation road over libcurl: http and https only, for the request and every redirect.
#include <cstdlib>
#include <memory>

#include "platform/HttpFetch.h"
#include "platform/posix/CurlBodySink.h"
#include "platform/posix/CurlLibrary.h"

namespace zs::platform {

namespace {

// Curl() is usable here because a handle exists only after LoadCurl has succeeded; unique_ptr does
// not call the deleter for null.
struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

}  // namespace

// Sends a GET, or a POST when `postBody` is not null, and returns the body of a 200 answer.
// Failures return an empty array with `error` filled; a 200 answer without a body is also empty
// but leaves `error` empty, so callers tell them apart by `error`.
ByteArray FetchHttp(const std::string& url, const ByteArray* postBody, const std::string& contentType,
                    size_t maxBytes, std::string& error) {
  error.clear();
  if (!IsHttpUrl(url)) {
    error = "not an http or https URL";
    return {};
  }
  if (LoadCurl(error) == nullptr) return {};
  std::unique_ptr<CURL, EasyDeleter> h(Curl().easy_init());
  if (!h) {
    error = "libcurl could not be started";
    return {};
  }
  CurlBodySink sink;
  sink.limit = maxBytes;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  CURLcode rc = CURLE_OK;
  // The first failing option sticks in `rc` and the later ones are skipped, so one check before
  // the transfer covers them all. easy_setopt is variadic: numbers must be passed as long or
  // curl_off_t, hence the 1L and the casts.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = Curl().easy_setopt(h.get(), option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRevocationRedirects);
  set(CURLOPT_CONNECTTIMEOUT, kRevocationConnectTimeoutSeconds);
  set(CURLOPT_TIMEOUT, kRevocationTotalTimeoutSeconds);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, "ZelvarSigner/1.0");
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  set(CURLOPT_WRITEFUNCTION, &CurlBodySink::Write);
  set(CURLOPT_WRITEDATA, &sink);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') set(CURLOPT_CAINFO, file);
  // libcurl does not copy a body given through CURLOPT_POSTFIELDS, so `postBody` must stay
  // unchanged until easy_perform returns.
  if (postBody != nullptr) {
    const std::string header = "Content-Type: " + contentType;
    headers.reset(Curl().slist_append(nullptr, header.c_str()));
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(postBody->data()));
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  }
  if (rc != CURLE_OK) {
    error = std::string("libcurl: ") + Curl().easy_strerror(rc);
    return {};
  }
  rc = Curl().easy_perform(h.get());
  // Tested before the general `rc` check, since a refused write would otherwise show up as a plain
  // write error. With a limit of 1000 and 900 bytes held, a block of 200 exceeds the 100 left and
  // sets `overflow`.
  if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    error = "answer larger than " + std::to_string(maxBytes) + " bytes";
    return {};
  }
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    error = "too many redirects (at most " + std::to_string(kMaxRevocationRedirects) + ")";
    return {};
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    error = "redirected to a URL that is not http or https";
    return {};
  }
  if (rc != CURLE_OK) {
    error = std::string(Curl().easy_strerror(rc));
    return {};
  }
  // easy_perform also succeeds for answers such as 404, so the status is checked separately; after
  // redirects it is the last answer's.
  long status = 0;
  Curl().easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    error = "HTTP status " + std::to_string(status);
    return {};
  }
  return std::move(sink.data);
}

}  // namespace zs::platform
