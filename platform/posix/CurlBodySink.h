// The response body of a libcurl transfer, collected up to a limit: beyond it the write callback refuses the data,
// which makes libcurl abort the transfer, so a hostile server cannot make the client hold more than it asked for.
#pragma once

#include <cstddef>

#include "common/Bytes.h"

namespace zs::platform {

struct CurlBodySink {
  ByteArray data;
  size_t limit = 0;
  bool overflow = false;

  // CURLOPT_WRITEFUNCTION, with the sink as CURLOPT_WRITEDATA.
  static size_t Write(char* ptr, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlBodySink*>(user);
    const size_t n = size * count;
    if (n > self->limit - self->data.size()) {
      self->overflow = true;
      return 0;
    }
    self->data.insert(self->data.end(), ptr, ptr + n);
    return n;
  }
};

}  // namespace zs::platform
