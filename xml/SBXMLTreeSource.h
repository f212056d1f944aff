// The input of the compact tree's loader: the whole stream as the tree's UTF-8 text, read the way the DOM parser
// reads it (charset from the byte-order mark or the first bytes, the declaration's charset from its end on), and
// where reading has to stop: the first byte sequence the charset cannot decode or the first character XML 1.0 does
// not allow. Like the DOM parser, the loader raises that error only when it reaches the character (a syntax error
// before it wins), so the reader records it instead of raising it.
#pragma once

#include <memory>
#include <string>

#include "common/Stream.h"
#include "xml/SBXMLCodec.h"
#include "xml/SBXMLTree.h"

namespace zs {

struct TElXMLTreeInput {
  std::unique_ptr<TElXMLCodec> codec;  // the charset the text after the switch point was decoded with
  size_t start = 0;                    // text offset of the document's first character (after a UTF-8 mark)
  size_t end = 0;                      // text offset of the first character that cannot be read
  std::unique_ptr<EElXMLEncodingError> error;  // why reading stops at `end` (none: `end` is the text's size)
  bool hadBOM = false;
  std::string raw;  // the input of a converted charset that a declaration may still switch (UTF-7)
};

// Reads `stream` from its position to its end into `tree`'s text and position map. A UTF-8 input becomes the text
// as read (the text holds bytes beyond `end` until FinishTreeInput); another charset is converted, up to `end`.
// Raises EElXMLError when the input exceeds what one tree holds (TElXMLTree::kMaxTextBytes).
TElXMLTreeInput ReadTreeInput(TStream& stream, const UString& defaultEncoding, TElXMLTree& tree);

// Decodes the input again from text offset `at` on with `codec` (the declaration named another charset): the text
// before `at` stays, the rest of the input is converted anew, `end` and `error` are those of the new charset.
void SwitchTreeInput(TElXMLTreeInput& input, size_t at, std::unique_ptr<TElXMLCodec> codec, TElXMLTree& tree);

// Cuts the text at `end`, so that the character after the readable text is the string's terminating zero.
void FinishTreeInput(TElXMLTreeInput& input, TElXMLTree& tree);

// The offset of the first byte in [from, size) that does not start a UTF-8 sequence of a character XML 1.0 allows
// (the DOM reader's UTF-8 decoding and character checks together), or `size`.
size_t FirstUnreadableUtf8(const unsigned char* text, size_t from, size_t size);

}  // namespace zs
