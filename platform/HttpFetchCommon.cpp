#include "platform/HttpFetch.h"

namespace zs::platform {

bool IsHttpUrl(const std::string& url) {
  size_t hostStart = 0;
  if (url.rfind("http://", 0) == 0) {
    hostStart = 7;
  } else if (url.rfind("https://", 0) == 0) {
    hostStart = 8;
  } else {
    return false;
  }
  if (url.size() <= hostStart || url[hostStart] == '/' || url[hostStart] == ':') return false;
  // Control characters and blanks have no place in a URL a certificate names; refusing them keeps a hostile
  // value from reaching the transport as something else.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace zs::platform
