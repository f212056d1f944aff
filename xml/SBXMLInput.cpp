#include "xml/SBXMLInput.h"

namespace zs {

namespace {
constexpr size_t kReadChunk = 64 * 1024;  // bytes read from the stream at a time
}

TElXMLInput::TElXMLInput(TStream& stream, bool normalizeNEL) : stream_(stream), normalize_(normalizeNEL) {}

void TElXMLInput::Start(std::unique_ptr<TElXMLCodec> codec, int64_t offset, bool checkCharacters) {
  codec_ = std::move(codec);
  checkCharacters_ = checkCharacters;
  buf_.clear();
  offs_.clear();
  pos_ = 0;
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

void TElXMLInput::SwitchCodec(std::unique_ptr<TElXMLCodec> codec) {
  Start(std::move(codec), Position(), checkCharacters_);
}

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
  // Decode straight into the window; the offsets come relative to bytes_[0].
  const size_t at = buf_.size();
  chunkOffs_.clear();
  size_t used = 0;
  try {
    used = codec_->Decode(bytes_.data(), bytes_.size(), bytesBase_, streamEnd_, buf_, chunkOffs_);
  } catch (const EElXMLEncodingError& e) {
    // What was decoded before the bad sequence stays usable.
    pendingError_ = std::make_unique<EElXMLEncodingError>(e);
    used = bytes_.size();
  }
  size_t n = buf_.size() - at;
  // Codecs that write their offsets beside the window's end leave room for the earlier characters: drop it, so
  // chunkOffs_[i] belongs to the i-th new character.
  if (chunkOffs_.size() > n)
    chunkOffs_.erase(chunkOffs_.begin(), chunkOffs_.begin() + static_cast<ptrdiff_t>(chunkOffs_.size() - n));
  if (checkCharacters_) {
    // Characters XML 1.0 does not allow: what comes before stays readable, the bad one raises when reached. A high
    // surrogate that ends the decoded bytes may be completed by the next ones: it is decoded again with them.
    const char16_t* t = buf_.data() + at;
    for (size_t i = 0; i < n; ++i) {
      const char16_t c = t[i];
      bool bad = false;
      if (c < 0x20) {
        bad = c != u'\t' && c != u'\n' && c != u'\r';
      } else if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 == n) {
          if (!pendingError_ && !(streamEnd_ && used >= bytes_.size())) {
            used = chunkOffs_[i];
            buf_.resize(at + i);
            n = i;
            break;
          }
          bad = true;
        } else if (t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
          ++i;
        } else {
          bad = true;
        }
      } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
        bad = true;
      }
      if (bad) {
        pendingError_ = std::make_unique<EElXMLEncodingError>(
            u"Invalid character at position: " + FromAscii(std::to_string(bytesBase_ + chunkOffs_[i])));
        used = bytes_.size();
        buf_.resize(at + i);
        n = i;
        break;
      }
    }
  }
  // A carriage return at the end of what was decoded may be the first half of CR LF: it is decoded again with the
  // next bytes.
  if (normalize_ && n > 0 && buf_.back() == u'\r' && !pendingError_ && !(streamEnd_ && used >= bytes_.size())) {
    used = chunkOffs_[n - 1];
    buf_.pop_back();
    --n;
  }
  bytesStart_ = used;
  if (streamEnd_ && used >= bytes_.size()) decodedAll_ = true;
  offs_.resize(at + n);
  char16_t* text = buf_.data() + at;
  int64_t* offs = offs_.data() + at;
  const uint32_t* rel = chunkOffs_.data();
  const int64_t base = bytesBase_;
  if (!normalize_) {
    for (size_t i = 0; i < n; ++i) offs[i] = base + rel[i];
    return;
  }
  // Line ends normalised in place: CR LF and a lone CR become LF (with the offset of the CR).
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    offs[k] = base + rel[i];
    if (c == u'\r') {
      text[k++] = u'\n';
      if (i + 1 < n && text[i + 1] == u'\n') ++i;
    } else {
      text[k++] = c;
    }
  }
  buf_.resize(at + k);
  offs_.resize(at + k);
}

}  // namespace zs
