/*
 * Collects UTF-8 in a buffer and passes it to the sink in order. Writes that do not fit go through
 * Grow, which enlarges the buffer or drains it; Emit then discards, forwards or transcodes each
 * piece. The destructor does not flush, so callers must finish with Flush, and the sink and codec
 * must outlive the object.
 */
#include "xml/SBXMLTreeOutput.h"

namespace zs {

TElXMLTreeOutput::TElXMLTreeOutput(const TElXMLByteSink& sink, TElXMLCodec* codec, bool discard)
    : sink_(sink),
      codec_(codec != nullptr && codec->Name() == u"utf-8" ? nullptr : codec),
      discard_(discard),
      buf_(new char[kFirstSize]) {}

void TElXMLTreeOutput::PutHexReference(uint32_t code) {
  char tmp[16];
  int n = 0;
  // Digits come out lowest first and are reversed below: 0x1F gives 'F', '1', then "&#x1F;".
  // Testing after the body lets zero yield one digit.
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

void TElXMLTreeOutput::Grow(size_t n) {
  if (capacity_ < kSize) {
    // With 4000 of 4096 bytes used and n = 200, one doubling to 8192 is enough.
    size_t size = capacity_;
    while (size < kSize && size - used_ < n) size *= 2;
    if (size - used_ >= n || size == kSize) {
      std::unique_ptr<char[]> bigger(new char[size]);
      std::memcpy(bigger.get(), buf_.get(), used_);
      buf_ = std::move(bigger);
      capacity_ = size;
      if (capacity_ - used_ >= n) return;
    }
  }
  Drain();
}

void TElXMLTreeOutput::PutLarge(std::string_view s) {
  // Afterwards either s fits or the buffer is empty, so emitting directly keeps the byte order.
  Grow(s.size());
  if (s.size() <= capacity_ - used_) {
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    used_ += s.size();
    return;
  }
  // Larger than the buffer: handed on directly rather than copied through it (the buffer was drained).
  Emit(s.data(), s.size());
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
  // p may point into bytes, never into carry_, so this assignment cannot overwrite its own source.
  carry_.assign(p + used, size - used);
  encoded_.clear();
  codec_->Encode(units_.data(), units_.size(), encoded_);
  sink_(reinterpret_cast<const uint8_t*>(encoded_.data()), encoded_.size());
}

}  // namespace zs
