// libcurl, loaded when a transfer first needs it. Linked directly, it and the thirty libraries it needs (two TLS
// stacks, Kerberos, LDAP, ...) would be mapped and relocated at every start of every program that links the engine,
// most of which never open a connection: several milliseconds per start, more than a small signing job takes.
#pragma once

#include <curl/curl.h>

#include <string>

namespace zs::platform {

// The libcurl functions the engine calls (libcurl's own names without "curl_").
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// The library, loaded and globally set up once per process (never undone: another module of the host may use
// libcurl too); nullptr when it cannot be loaded or set up, with the reason in `error`.
const CurlLibrary* LoadCurl(std::string& error);

// The loaded library, for code that runs only once LoadCurl has succeeded (a handle exists).
const CurlLibrary& Curl();

}  // namespace zs::platform
