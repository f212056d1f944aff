#include "xml/SBXMLTreeOutput.h"

namespace zs {

TElXMLTreeOutput::TElXMLTreeOutput(const TElXMLByteSink& sink, TElXMLCodec* codec, bool discard)
    : sink_(sink),
      codec_(codec != nullptr && codec->Name() == u"utf-8" ? nullptr : codec),
      discard_(discard),
      buf_(std::make_unique<char[]>(kSize)) {}

void TElXMLTreeOutput::PutHexReference(uint32_t code) {
  char tmp[16];
  int n = 0;
  do {
    const uint32_t d = code & 0xF;
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    code >>= 4;
  } while (code != 0);
  char ref[24] = {'&', '#', 'x'};
  int k = 3;
  while (n > 0) ref[k++] = tmp[--n];
  ref[k++] = ';';
  Put(std::string_view(ref, static_cast<size_t>(k)));
}

void TElXMLTreeOutput::PutLarge(std::string_view s) {
  // Fill the buffer, then hand large slices on directly rather than copying them through it.
  Drain();
  if (s.size() >= kSize) {
    Emit(s.data(), s.size());
    return;
  }
  std::memcpy(buf_.get(), s.data(), s.size());
  used_ = s.size();
}

void TElXMLTreeOutput::Drain() {
  if (used_ != 0) Emit(buf_.get(), used_);
  used_ = 0;
}

void TElXMLTreeOutput::Flush() { Drain(); }

void TElXMLTreeOutput::Emit(const char* data, size_t size) {
  if (discard_ || size == 0) return;
  if (codec_ == nullptr) {
    sink_(reinterpret_cast<const uint8_t*>(data), size);
    return;
  }
  // Through UTF-16 into the charset; a sequence cut at the end of the piece waits for the next one.
  std::string bytes;
  const char* p = data;
  if (!carry_.empty()) {
    bytes = carry_;
    bytes.append(data, size);
    carry_.clear();
    p = bytes.data();
    size = bytes.size();
  }
  units_.clear();
  offsets_.clear();
  const size_t used =
      TElXMLUTF8Codec().Decode(reinterpret_cast<const uint8_t*>(p), size, 0, false, units_, offsets_);
  carry_.assign(p + used, size - used);
  encoded_.clear();
  codec_->Encode(units_.data(), units_.size(), encoded_);
  sink_(reinterpret_cast<const uint8_t*>(encoded_.data()), encoded_.size());
}

}  // namespace zs
