// Character codecs of the XML reader and writer: UTF-8 and UTF-16 (either byte order) built in, single-byte
// charsets by name through the platform's charset tables, and an in-memory UTF-16 text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "xml/SBXMLDefs.h"

namespace zs {

class TElXMLCodec {
 public:
  virtual ~TElXMLCodec() = default;
  // The charset's first name ("utf-8", "utf-16", "utf-16BE", "windows-1250"); the writer puts it in the declaration.
  virtual UString Name() const = 0;
  // True for codecs whose units are single bytes or byte sequences (UTF-8 and single-byte charsets).
  virtual bool ByteOriented() const = 0;
  // Decodes bytes [data, data + size) whose first byte is at stream offset `base`. Appends the code units to `out`
  // and, for each, the offset of its first byte relative to `data` to `offsets`. Stops before an incomplete sequence
  // at the end (unless `atEnd`, which makes it an error) and returns the number of bytes used. A sequence that
  // cannot be decoded raises EElXMLEncodingError "Invalid character at position: N".
  virtual size_t Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                        std::vector<uint32_t>& offsets) = 0;
  // Appends the encoding of the code units to `out`; what the charset cannot encode becomes its default character.
  virtual void Encode(const char16_t* text, size_t length, std::string& out) = 0;
  // The byte-order mark this charset writes (none for single-byte charsets).
  virtual ByteArray BOM() const = 0;
  // True when the charset has the character (a code point up to 0x10FFFF); the writer puts a character reference
  // in place of one it lacks, where XML allows one, and refuses to write it elsewhere.
  virtual bool CanEncode(uint32_t codePoint) const { return codePoint <= 0x10FFFF; }
  // True for the Unicode charsets, which have every character.
  virtual bool EncodesEverything() const { return true; }
};

class TElXMLUTF8Codec : public TElXMLCodec {
 public:
  UString Name() const override { return u"utf-8"; }
  bool ByteOriented() const override { return true; }
  size_t Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                std::vector<uint32_t>& offsets) override;
  void Encode(const char16_t* text, size_t length, std::string& out) override;
  ByteArray BOM() const override { return {0xEF, 0xBB, 0xBF}; }
};

// UTF-16, little-endian unless made big-endian.
class TElXMLUnicodeCodec : public TElXMLCodec {
 public:
  explicit TElXMLUnicodeCodec(bool bigEndian = false) : bigEndian_(bigEndian) {}
  UString Name() const override { return bigEndian_ ? u"utf-16BE" : u"utf-16"; }
  bool ByteOriented() const override { return false; }
  bool BigEndian() const { return bigEndian_; }
  size_t Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                std::vector<uint32_t>& offsets) override;
  void Encode(const char16_t* text, size_t length, std::string& out) override;
  ByteArray BOM() const override;

 private:
  bool bigEndian_;
};

// UTF-7 (RFC 2152), which the first bytes "+ADw" announce.
class TElXMLUTF7Codec : public TElXMLCodec {
 public:
  UString Name() const override { return u"utf-7"; }
  bool ByteOriented() const override { return true; }
  size_t Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                std::vector<uint32_t>& offsets) override;
  void Encode(const char16_t* text, size_t length, std::string& out) override;
  ByteArray BOM() const override { return {}; }
};

// A single-byte charset by name (names compared without case); a name the platform does not know selects
// ISO-8859-1. Undefined bytes cannot be decoded; unencodable characters are written as '?'.
class TElXML8BitCodec : public TElXMLCodec {
 public:
  explicit TElXML8BitCodec(const UString& charsetName);
  UString Name() const override { return name_; }
  bool ByteOriented() const override { return true; }
  size_t Decode(const uint8_t* data, size_t size, int64_t base, bool atEnd, std::u16string& out,
                std::vector<uint32_t>& offsets) override;
  void Encode(const char16_t* text, size_t length, std::string& out) override;
  ByteArray BOM() const override { return {}; }
  bool CanEncode(uint32_t codePoint) const override {
    return codePoint < 0x10000 && fromUnicodeDefined_[codePoint];
  }
  bool EncodesEverything() const override { return false; }
  // True when the platform knew the name (false: ISO-8859-1 was taken instead).
  bool Known() const { return known_; }

 private:
  UString name_;
  bool known_ = false;
  std::array<char16_t, 256> toUnicode_{};
  std::array<bool, 256> defined_{};
  std::unique_ptr<uint8_t[]> fromUnicode_;  // 65536 entries; 0 with fromUnicodeDefined_ false = unencodable
  std::unique_ptr<bool[]> fromUnicodeDefined_;
  uint8_t defaultChar_ = '?';
};

// In-memory UTF-16 text in the machine's order (canonical and inner texts).
class TElXMLStringCodec : public TElXMLUnicodeCodec {
 public:
  UString Name() const override { return u"UTF-16"; }
};

// The codec for a charset name as the writer and the loader choose it: "utf-8"/"utf8" UTF-8; "utf-16", "utf-16le",
// "utf16", "utf16le" UTF-16 little-endian; "utf-16be", "utf16be" big-endian; anything else a single-byte charset
// (unknown names: ISO-8859-1); "utf-7" UTF-7. Names compared without case; empty means UTF-8.
std::unique_ptr<TElXMLCodec> CreateXMLCodec(const UString& charsetName);
// The same for an output charset, where a silent ISO-8859-1 would write another text than the one signed: an unknown
// name raises EElXMLEncodingError "Unknown charset: NAME".
std::unique_ptr<TElXMLCodec> CreateXMLOutputCodec(const UString& charsetName);

// Decodes UTF-8 bytes to text with the codec's rules (used for canonical octets and tests).
UString DecodeXMLText(TElXMLCodec& codec, const ByteArray& bytes);

}  // namespace zs
