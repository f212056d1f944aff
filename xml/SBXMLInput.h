// The parser's view of its input: characters decoded by a codec in a window, each with the stream offset of its
// first byte (for error positions and node ranges), line ends normalised when asked. Reads the stream in chunks, so
// the input is never held whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/Stream.h"
#include "xml/SBXMLCodec.h"

namespace zs {

class TElXMLInput {
 public:
  TElXMLInput(TStream& stream, bool normalizeNEL);

  // Starts decoding at stream offset `offset` with `codec` (the window is dropped). With `checkCharacters`, a
  // character that XML 1.0 does not allow in a document (controls other than TAB, LF, CR; U+FFFE, U+FFFF; a lone
  // surrogate) is refused where the parser reaches it ("Invalid character at position: N").
  void Start(std::unique_ptr<TElXMLCodec> codec, int64_t offset, bool checkCharacters = true);
  // Continues at the current character with another codec.
  void SwitchCodec(std::unique_ptr<TElXMLCodec> codec);
  TElXMLCodec& Codec() { return *codec_; }

  // The current character; 0 at the end (AtEnd tells the end from a character 0).
  char16_t Cur() {
    if (pos_ < buf_.size()) return buf_[pos_];
    return Fill(1) ? buf_[pos_] : 0;
  }
  // The character `k` places ahead (0 beyond the end).
  char16_t Peek(size_t k) {
    if (pos_ + k < buf_.size()) return buf_[pos_ + k];
    return Fill(k + 1) ? buf_[pos_ + k] : 0;
  }
  bool AtEnd() { return pos_ >= buf_.size() && !Fill(1); }
  void Advance(size_t n = 1) { pos_ += n; }
  // True (and consumed) when the input continues with `s`.
  bool Match(const char16_t* s, size_t len);
  // Stream offset of the current character (of the end of the data at the end).
  int64_t Position();
  // The decoded characters from the current one to the end of the window, at least one unless at the end.
  const char16_t* Window(size_t& available) {
    if (pos_ >= buf_.size()) Fill(1);
    available = buf_.size() - pos_;
    return buf_.data() + pos_;
  }

 private:
  bool Fill(size_t need);
  void DecodeMore();

  TStream& stream_;
  bool normalize_;
  bool checkCharacters_ = true;
  std::unique_ptr<TElXMLCodec> codec_;
  std::vector<uint8_t> bytes_;
  size_t bytesStart_ = 0;  // first undecoded byte in bytes_
  int64_t bytesBase_ = 0;  // stream offset of bytes_[0]
  bool streamEnd_ = false;
  bool decodedAll_ = false;
  std::u16string buf_;
  std::vector<int64_t> offs_;
  size_t pos_ = 0;
  // A decoding error ahead of the parser: raised only when the parser gets there (a declaration may switch the
  // codec before that).
  std::unique_ptr<EElXMLEncodingError> pendingError_;
  std::vector<uint32_t> chunkOffs_;
};

}  // namespace zs
