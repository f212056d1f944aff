#include "xml/SBXMLInput.h"

namespace zs {

namespace {
constexpr size_t kReadChunk = 64 * 1024;  // bytes read from the stream at a time
}

TElXMLInput::TElXMLInput(TStream& stream, bool normalizeNEL) : stream_(stream), normalize_(normalizeNEL) {}

void TElXMLInput::Start(std::unique_ptr<TElXMLCodec> codec, int64_t offset) {
  codec_ = std::move(codec);
  buf_.clear();
  offs_.clear();
  pos_ = 0;
  pendingCR_ = false;
  decodedAll_ = false;
  pendingError_.reset();
  // Reuse the bytes already read when the offset lies among them.
  if (offset >= bytesBase_ && offset <= bytesBase_ + static_cast<int64_t>(bytes_.size())) {
    bytesStart_ = static_cast<size_t>(offset - bytesBase_);
  } else {
    stream_.SetPosition(offset);
    bytes_.clear();
    bytesBase_ = offset;
    bytesStart_ = 0;
    streamEnd_ = false;
  }
}

void TElXMLInput::SwitchCodec(std::unique_ptr<TElXMLCodec> codec) { Start(std::move(codec), Position()); }

int64_t TElXMLInput::Position() {
  if (pos_ < buf_.size() || Fill(1)) return offs_[pos_];
  return bytesBase_ + static_cast<int64_t>(bytesStart_);
}

bool TElXMLInput::Match(const char16_t* s, size_t len) {
  if (pos_ + len > buf_.size() && !Fill(len)) return false;
  if (buf_.compare(pos_, len, s, len) != 0) return false;
  pos_ += len;
  return true;
}

bool TElXMLInput::Fill(size_t need) {
  while (buf_.size() - pos_ < need) {
    if (pendingError_) {
      // Looking ahead past the bad sequence finds nothing; reading it raises the error.
      if (pos_ < buf_.size()) return false;
      throw EElXMLEncodingError(*pendingError_);
    }
    if (decodedAll_) return false;
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      offs_.erase(offs_.begin(), offs_.begin() + static_cast<ptrdiff_t>(pos_));
      pos_ = 0;
    }
    DecodeMore();
  }
  return true;
}

void TElXMLInput::DecodeMore() {
  // Drop consumed bytes, read the next chunk.
  if (bytesStart_ > 0) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(bytesStart_));
    bytesBase_ += static_cast<int64_t>(bytesStart_);
    bytesStart_ = 0;
  }
  if (!streamEnd_) {
    const size_t have = bytes_.size();
    bytes_.resize(have + kReadChunk);
    const size_t got = stream_.Read(bytes_.data() + have, kReadChunk);
    bytes_.resize(have + got);
    if (got == 0) streamEnd_ = true;
  }
  chunk_.clear();
  chunkOffs_.clear();
  size_t used = 0;
  try {
    used = codec_->Decode(bytes_.data(), bytes_.size(), bytesBase_, streamEnd_, chunk_, chunkOffs_);
  } catch (const EElXMLEncodingError& e) {
    // What was decoded before the bad sequence stays usable.
    pendingError_ = std::make_unique<EElXMLEncodingError>(e);
    used = bytes_.size();
  }
  bytesStart_ = used;
  if (streamEnd_ && used >= bytes_.size()) decodedAll_ = true;
  // Append with line ends normalised: CR LF and a lone CR become LF (the offset of the CR).
  const size_t n = chunk_.size();
  const size_t at = buf_.size();
  buf_.resize(at + n + 1);
  offs_.resize(at + n + 1);
  char16_t* o = buf_.data() + at;
  int64_t* f = offs_.data() + at;
  size_t k = 0;
  const char16_t* in = chunk_.data();
  const uint32_t* inOff = chunkOffs_.data();
  const int64_t base = bytesBase_;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = in[i];
    if (pendingCR_) {
      pendingCR_ = false;
      o[k] = u'\n';
      f[k++] = pendingCROffset_;
      if (c == u'\n') continue;
    }
    if (c == u'\r' && normalize_) {
      if (i + 1 < n) {
        o[k] = u'\n';
        f[k++] = base + inOff[i];
        if (in[i + 1] == u'\n') ++i;
      } else {
        pendingCR_ = true;
        pendingCROffset_ = base + inOff[i];
      }
      continue;
    }
    o[k] = c;
    f[k++] = base + inOff[i];
  }
  buf_.resize(at + k);
  offs_.resize(at + k);
  if (pendingCR_ && decodedAll_) {
    pendingCR_ = false;
    buf_.push_back(u'\n');
    offs_.push_back(pendingCROffset_);
  }
}

}  // namespace zs
