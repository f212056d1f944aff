// The byte output of the store's writers: UTF-8 collected into a large buffer and handed to the sink in big pieces;
// for another output charset, the pieces go through the charset's codec on their way (whole characters only).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLDefs.h"

namespace zs {

class TElXMLTreeOutput {
 public:
  // `codec` null (or UTF-8) writes the UTF-8 as it is; `discard` writes nothing (a checking pass).
  explicit TElXMLTreeOutput(const TElXMLByteSink& sink, TElXMLCodec* codec = nullptr, bool discard = false);
  ~TElXMLTreeOutput() = default;
  TElXMLTreeOutput(const TElXMLTreeOutput&) = delete;
  TElXMLTreeOutput& operator=(const TElXMLTreeOutput&) = delete;

  void Put(char c) {
    if (used_ == capacity_) Grow(1);
    buf_[used_++] = c;
  }
  void Put(std::string_view s) {
    if (s.size() <= capacity_ - used_) {
      std::memcpy(buf_.get() + used_, s.data(), s.size());
      used_ += s.size();
      return;
    }
    PutLarge(s);
  }
  // "&#x" + upper-case hexadecimal + ";"
  void PutHexReference(uint32_t code);
  // Hands everything collected to the sink.
  void Flush();

 private:
  // The buffer starts small (a canonical SignedInfo is a few hundred bytes) and doubles up to kSize.
  static constexpr size_t kSize = 256 * 1024;
  static constexpr size_t kFirstSize = 4 * 1024;
  void PutLarge(std::string_view s);
  // Makes room for `n` more bytes: a larger buffer while below kSize, else the collected bytes go to the sink.
  void Grow(size_t n);
  void Drain();
  void Emit(const char* data, size_t size);

  const TElXMLByteSink& sink_;
  TElXMLCodec* codec_;
  bool discard_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  size_t capacity_ = kFirstSize;
  std::string carry_;  // a character split between two pieces (transcoding only)
  std::u16string units_;
  std::vector<uint32_t> offsets_;
  std::string encoded_;
};

}  // namespace zs
