// The codecs: UTF-8 and UTF-16 decoded and encoded here, single-byte charsets through the platform's tables.
#include "xml/SBXMLCodec.h"

#include <cctype>
#include <string>

#include "platform/Charset.h"

namespace zs {

namespace {

// Callers pass `base` plus the index in their chunk, so the message names the offset in the whole
// stream, not in the piece at hand.
[[noreturn]] void InvalidAt(int64_t position) {
  throw EElXMLEncodingError(u"Invalid character at position: " + FromAscii(std::to_string(position)));
}

// A non-ASCII unit becomes '?', so a name holding one cannot equal any of the built-in names
// compared in CreateXMLCodec.
std::string LowerAscii(const UString& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?');
  return out;
}

}  // namespace

size_t TElXMLUTF8Codec::Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                               std::vector<uint32_t>& offsets) {
  // Every sequence gives at most one code unit per byte: write into room made once.
  const size_t start = out.size();
  out.resize(start + size);
  offsets.resize(start + size);
  char16_t* o = out.data() + start;
  uint32_t* f = offsets.data() + start;
  size_t k = 0;
  size_t i = 0;
  // Cuts both arrays back to the k units really written. It must run before every throw as well as
  // at the end, or the caller would find zero units after the decoded text.
  auto finish = [&] {
    out.resize(start + k);
    offsets.resize(start + k);
  };
  while (i < size) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      o[k] = b;
      // Offsets are relative to `data` and held in 32 bits, so one chunk must stay below 4 GiB for
      // them to be exact.
      f[k++] = static_cast<uint32_t>(i++);
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms, and 80 to BF are continuation bytes, so
    // none of them may lead a sequence.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      // F5 and above would encode values beyond U+10FFFF: not UTF-8 (refused below like any bad lead byte).
      len = 4;
      cp = b & 0x07;
    } else {
      finish();
      InvalidAt(base + static_cast<int64_t>(i));
    }
    // With more bytes to come, i stays on the lead byte and the caller must pass the sequence
    // again from there. For E2 82 at the end of a chunk, both bytes are left unused until AC
    // follows them.
    if (i + len > size) {
      if (!atEnd) break;
      finish();
      InvalidAt(base + static_cast<int64_t>(i));
    }
    bool bad = false;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. A wrong byte only
    // sets the flag, since the error is reported at the lead byte.
    for (size_t j = 1; j < len; ++j) {
      const uint8_t c = data[i + j];
      if ((c & 0xC0) != 0x80) bad = true;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and encoded surrogates are not UTF-8.
    if (bad || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && cp < 0x10000)) {
      finish();
      InvalidAt(base + static_cast<int64_t>(i));
    }
    const uint32_t off = static_cast<uint32_t>(i);
    // Reached by the lead byte F4 when the next byte is 90 or more: F4 90 80 80 gives 0x110000.
    if (cp > 0x10FFFF) {
      finish();
      InvalidAt(base + static_cast<int64_t>(i));
    } else if (cp > 0xFFFF) {
      // U+1F600 leaves 0xF600 here and becomes D83D DE00. Both halves carry the offset of the same
      // lead byte, which keeps `offsets` parallel to `out`.
      cp -= 0x10000;
      o[k] = static_cast<char16_t>(0xD800 + (cp >> 10));
      f[k++] = off;
      o[k] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      f[k++] = off;
    } else {
      o[k] = static_cast<char16_t>(cp);
      f[k++] = off;
    }
    i += len;
  }
  finish();
  return i;
}

void TElXMLUTF8Codec::Encode(const char16_t* text, size_t length, std::string& out) {
  // Every code unit gives at most three bytes (a surrogate pair, two units, gives four): write into room made once.
  const size_t start = out.size();
  out.resize(start + 3 * length);
  char* o = out.data() + start;
  size_t i = 0;
  while (i < length) {
    // Runs of ASCII, the bulk of most documents, are copied without the branches below.
    while (i < length && text[i] < 0x80) *o++ = static_cast<char>(text[i++]);
    if (i == length) break;
    uint32_t c = text[i];
    // A pair is joined only when both halves are in this call. A caller writing in pieces must not
    // split one, as each half would then become U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    ++i;
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // The length is measured from the start of `out`, not from `start`, so text that was there
  // before the call is kept.
  out.resize(static_cast<size_t>(o - out.data()));
}

// Code units pass through as they come, surrogates included, without a check that they pair up. An
// odd last byte is left for the next call, or is an error at the end of the stream.
size_t TElXMLUnicodeCodec::Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                                  std::vector<uint32_t>& offsets) {
  size_t i = 0;
  while (i + 1 < size) {
    const char16_t u = bigEndian_ ? static_cast<char16_t>((data[i] << 8) | data[i + 1])
                                  : static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    out.push_back(u);
    offsets.push_back(static_cast<uint32_t>(i));
    i += 2;
  }
  if (i < size && atEnd) InvalidAt(base + static_cast<int64_t>(i));
  return i;
}

void TElXMLUnicodeCodec::Encode(const char16_t* text, size_t length, std::string& out) {
  const size_t at = out.size();
  out.resize(at + length * 2);
  char* p = out.data() + at;
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    // Little-endian puts the low byte at 2i, big-endian at 2i + 1: U+20AC is written AC 20 or 20
    // AC.
    p[2 * i + (bigEndian_ ? 1 : 0)] = static_cast<char>(c & 0xFF);
    p[2 * i + (bigEndian_ ? 0 : 1)] = static_cast<char>(c >> 8);
  }
}

ByteArray TElXMLUnicodeCodec::BOM() const {
  return bigEndian_ ? ByteArray{0xFE, 0xFF} : ByteArray{0xFF, 0xFE};
}

namespace {

// The -1 for a character outside the alphabet is what ends a shifted run in the UTF-7 decoder.
int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

size_t TElXMLUTF7Codec::Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                               std::vector<uint32_t>& offsets) {
  size_t i = 0;
  while (i < size) {
    const uint8_t b = data[i];
    // A byte of 0x80 or more inside a shifted run ends that run first and is then refused here on
    // the next turn of the loop.
    if (b >= 0x80) InvalidAt(base + static_cast<int64_t>(i));
    if (b != '+') {
      out.push_back(b);
      offsets.push_back(static_cast<uint32_t>(i));
      ++i;
      continue;
    }
    // A shifted run: base64 of UTF-16 big-endian up to the first character outside base64 ("-" is consumed).
    size_t j = i + 1;
    while (j < size && Base64Value(data[j]) >= 0) ++j;
    // Nothing of an unfinished run is kept between calls: decoding starts again at its '+', so the
    // caller's chunk must grow until it holds the whole run.
    if (j == size && !atEnd) break;  // the run may go on in the next bytes
    if (j == i + 1 && j < size && data[j] == '-') {
      out.push_back(u'+');
      offsets.push_back(static_cast<uint32_t>(i));
      i = j + 1;
      continue;
    }
    // "+ADw-" gives the values 0, 3 and 48, which make 240 in 18 bits. Shifting out the two spare
    // bits leaves 60, the character '<'. At most 21 bits are pending at once, so 32 are enough,
    // and left-over bits are dropped as padding.
    uint32_t bits = 0;
    int count = 0;
    for (size_t k = i + 1; k < j; ++k) {
      bits = (bits << 6) | static_cast<uint32_t>(Base64Value(data[k]));
      count += 6;
      if (count >= 16) {
        count -= 16;
        out.push_back(static_cast<char16_t>((bits >> count) & 0xFFFF));
        // Every unit of a run is given the offset of its '+', since a unit need not begin on a
        // byte boundary.
        offsets.push_back(static_cast<uint32_t>(i));
      }
    }
    // Only '-' is swallowed; any other character that ends the run is decoded as text of its own.
    i = (j < size && data[j] == '-') ? j + 1 : j;
  }
  return i;
}

void TElXMLUTF7Codec::Encode(const char16_t* text, size_t length, std::string& out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  while (i < length) {
    const char16_t c = text[i];
    if (c < 0x80 && c != u'+') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c == u'+') {
      out += "+-";
      ++i;
      continue;
    }
    out.push_back('+');
    uint32_t bits = 0;
    int count = 0;
    // One run takes in all neighbouring non-ASCII units, and a surrogate pair goes in as its two
    // halves. Up to five bits wait from the unit before, so `count` never passes 21.
    while (i < length && text[i] >= 0x80) {
      bits = (bits << 16) | text[i++];
      count += 16;
      while (count >= 6) {
        count -= 6;
        out.push_back(kAlphabet[(bits >> count) & 0x3F]);
      }
    }
    // Fills the last group with zero bits: U+20AC gives I, K and four bits 1100, which become
    // 110000, or w, so the result is "+IKw-".
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    // The run is closed even where it could be left open, so that a following letter, digit or '-'
    // is not read as part of it.
    out.push_back('-');
  }
}

TElXML8BitCodec::TElXML8BitCodec(const UString& charsetName) {
  std::optional<platform::SingleByteCharset> cs = platform::FindSingleByteCharset(LowerAscii(charsetName));
  // Must be taken before the fallback fills `cs`, or each name would count as known.
  known_ = cs.has_value();
  if (!cs) {
    // A name the platform does not know: ISO-8859-1, whose bytes are the first 256 code points.
    platform::SingleByteCharset latin1;
    latin1.name = "iso-8859-1";
    for (int b = 0; b < 256; ++b) {
      latin1.toUnicode[b] = static_cast<char16_t>(b);
      latin1.defined[b] = true;
    }
    cs = latin1;
  }
  name_ = FromAscii(cs->name);
  toUnicode_ = cs->toUnicode;
  defined_ = cs->defined;
  // make_unique zeroes both tables, so a character stays unencodable until the loop below marks
  // it. With 65536 entries, any char16_t is a valid index.
  fromUnicode_ = std::make_unique<uint8_t[]>(65536);
  fromUnicodeDefined_ = std::make_unique<bool[]>(65536);
  // Counts down so that the lowest byte is written last and wins where several bytes map to one
  // character.
  for (int b = 255; b >= 0; --b)
    if (defined_[b]) {
      fromUnicode_[toUnicode_[b]] = static_cast<uint8_t>(b);
      fromUnicodeDefined_[toUnicode_[b]] = true;
    }
}

// Each byte is a whole character, so nothing can be incomplete: the `atEnd` argument is ignored
// and the full size is always returned.
size_t TElXML8BitCodec::Decode(const uint8_t* data, size_t size, int64_t base, bool, std::u16string& out,
                               std::vector<uint32_t>& offsets) {
  for (size_t i = 0; i < size; ++i) {
    if (!defined_[data[i]]) InvalidAt(base + static_cast<int64_t>(i));
    out.push_back(toUnicode_[data[i]]);
    offsets.push_back(static_cast<uint32_t>(i));
  }
  return size;
}

void TElXML8BitCodec::Encode(const char16_t* text, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (fromUnicodeDefined_[c]) {
      out.push_back(static_cast<char>(fromUnicode_[c]));
    } else {
      out.push_back(static_cast<char>(defaultChar_));
      // A surrogate pair is one character: one default character for it.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    }
  }
}

// The order matters: the last line accepts any name at all, so a built-in name has to be matched
// before it. The result is never null.
std::unique_ptr<TElXMLCodec> CreateXMLCodec(const UString& charsetName) {
  const std::string n = LowerAscii(charsetName);
  if (n.empty() || n == "utf-8" || n == "utf8") return std::make_unique<TElXMLUTF8Codec>();
  if (n == "utf-16" || n == "utf-16le" || n == "utf16" || n == "utf16le")
    return std::make_unique<TElXMLUnicodeCodec>(false);
  if (n == "utf-16be" || n == "utf16be") return std::make_unique<TElXMLUnicodeCodec>(true);
  if (n == "utf-7" || n == "utf7") return std::make_unique<TElXMLUTF7Codec>();
  return std::make_unique<TElXML8BitCodec>(charsetName);
}

std::unique_ptr<TElXMLCodec> CreateXMLOutputCodec(const UString& charsetName) {
  std::unique_ptr<TElXMLCodec> codec = CreateXMLCodec(charsetName);
  // Only the single-byte codec can have fallen back to ISO-8859-1; the built-in ones are selected
  // by exact name and pass.
  if (const auto* single = dynamic_cast<const TElXML8BitCodec*>(codec.get()); single != nullptr && !single->Known())
    throw EElXMLEncodingError(u"Unknown charset: " + charsetName);
  return codec;
}

// The bytes are taken as the whole text, so a truncated sequence raises an error. A byte-order
// mark is not removed: EF BB BF at the start comes out as U+FEFF.
UString DecodeXMLText(TElXMLCodec& codec, const ByteArray& bytes) {
  std::u16string out;
  std::vector<uint32_t> offsets;
  codec.Decode(bytes.data(), bytes.size(), 0, true, out, offsets);
  return out;
}

}  // namespace zs
