// The plain writer (xcmNone, xcmMinCanon): the tree as it is, with references, quote characters, the internal
// subset, comments and instructions as they were read. Writes UTF-16 pieces to a sink; never recurses and never
// changes the tree (declarations that an element's namespace use needs are written, not added).
#pragma once

#include <functional>

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLDocument.h"

namespace zs {

using TElXMLTextSink = std::function<void(const char16_t* text, size_t length)>;

// Collects UTF-16 output and hands it on in large pieces.
class TElXMLTextBuffer {
 public:
  explicit TElXMLTextBuffer(TElXMLTextSink sink) : sink_(std::move(sink)) { buf_.reserve(kSize + 64); }
  ~TElXMLTextBuffer() = default;
  void Put(char16_t c) {
    buf_.push_back(c);
    if (buf_.size() >= kSize) Flush();
  }
  void Put(const char16_t* s, size_t n) {
    if (n >= kSize) {
      Flush();
      sink_(s, n);
      return;
    }
    buf_.append(s, n);
    if (buf_.size() >= kSize) Flush();
  }
  void Put(UStringView s) { Put(s.data(), s.size()); }
  void Flush() {
    if (!buf_.empty()) sink_(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr size_t kSize = 32 * 1024;
  TElXMLTextSink sink_;
  UString buf_;
};

// Writes `node` (a document writes its children; `contentOnly` writes an element's children alone). With a
// `charset` that lacks characters, such a character in text or an attribute value is written as a character
// reference; in a name, comment, processing instruction, CDATA section, reference or the document type it raises
// EElXMLEncodingError naming the character and the charset.
void WritePlainNode(const TElXMLDOMNode& node, TElXMLTextBuffer& out, bool contentOnly = false,
                    const TElXMLCodec* charset = nullptr);
// The document's XML declaration as the plain writer writes it for an output codec named `codecName`.
UString PlainDeclaration(const TElXMLDOMDocument& document, const UString& codecName);
// "&#x" + upper-case hexadecimal + ";"
void PutHexReference(TElXMLTextBuffer& out, uint32_t code);

}  // namespace zs
