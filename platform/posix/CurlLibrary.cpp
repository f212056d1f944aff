/*
 * Opens libcurl with dlopen on the first LoadCurl call, binds its functions into a table and runs
 * libcurl's global set-up, all under one call_once. The outcome, good or bad, stays in file-level
 * state that later calls read back. Curl() hands out the same table without a check, so LoadCurl
 * must have succeeded before it is used.
 */
#include "platform/posix/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace zs::platform {

namespace {

// The run-time name of libcurl's ABI 4 (every libcurl since 7.16).
constexpr char kCurlSoname[] = "libcurl.so.4";

CurlLibrary gCurl{};
const CurlLibrary* gLoaded = nullptr;
std::string gError;

template <class F>
bool Bind(void* module, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(module, name));
  if (f == nullptr) gError = std::string("libcurl lacks ") + name;
  return f != nullptr;
}

void Load() {
  // Kept loaded for the life of the process: global set-up is never undone.
  void* module = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    gError = std::string("libcurl could not be loaded: ") + (why != nullptr ? why : kCurlSoname);
    return;
  }
  CurlLibrary c{};
  // The chain stops at the first missing symbol, so gError names that one, and the half-filled
  // local table is dropped.
  if (!Bind(module, "curl_global_init", c.global_init) || !Bind(module, "curl_easy_init", c.easy_init) ||
      !Bind(module, "curl_easy_cleanup", c.easy_cleanup) || !Bind(module, "curl_easy_setopt", c.easy_setopt) ||
      !Bind(module, "curl_easy_perform", c.easy_perform) || !Bind(module, "curl_easy_getinfo", c.easy_getinfo) ||
      !Bind(module, "curl_easy_strerror", c.easy_strerror) || !Bind(module, "curl_slist_append", c.slist_append) ||
      !Bind(module, "curl_slist_free_all", c.slist_free_all))
    return;
  const CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    gError = std::string("libcurl could not be started: ") + c.easy_strerror(rc);
    return;
  }
  // Published last: after a failure above, gLoaded stays null.
  gCurl = c;
  gLoaded = &gCurl;
}

}  // namespace

const CurlLibrary* LoadCurl(std::string& error) {
  static std::once_flag once;
  std::call_once(once, Load);
  // `error` is written only on failure.
  if (gLoaded == nullptr) error = gError;
  return gLoaded;
}

const CurlLibrary& Curl() { return gCurl; }

}  // namespace zs::platform
