// The ASN.1 DER tree: turns BER/DER bytes into a tree of elements and back.
//
// Every encoded structure the engine reads or writes (certificates, PKCS#12, CMS, time-stamp messages, algorithm
// identifiers) goes through this tree. A constructed element doubles as the root container: loading a buffer into
// it makes each top-level element of the buffer one child. Elements remember where they stood in the input
// (TagOffset, TagSize, TagHeaderSize), so callers can hash or copy the exact input bytes of a sub-structure.
//
// Loading never trusts a length it has not checked against the data that remains, and nesting is bounded
// (kASN1MaxTreeDepth), so hostile input gives a false result (or -1), never a crash or an unbounded allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "common/UString.h"

namespace zs {

// EElASN1Error lives in common/ElErrors.h (shared by everyone who raises tree errors).
ZS_DECLARE_ENGINE_ERROR(EElASN1ReadError, EElEngineError);
ZS_DECLARE_ENGINE_ERROR(EElASN1RestrictionViolationError, EElASN1Error);

// Error codes of the tree. A load records the code and message of its first failure (LastErrorCode/Message).
constexpr int SB_ASN1_ERROR_INVALID_SEQUENCE = 513;     // "Invalid ASN1 Sequence" / "Invalid ASN1 sequence"
constexpr int SB_ASN1_ERROR_INVALID_SIZE = 514;         // "Tag size too large", "Block size too large", "Invalid size"
constexpr int SB_ASN1_ERROR_DEPTH_EXCEEDED = 515;       // "Max ASN.1 tree depth exceeded"
constexpr int SB_ASN1_ERROR_INVALID_STREAM_DATA = 516;  // "Invalid stream data"
constexpr int SB_ASN1_ERROR_UNEXPECTED_END = 517;       // "Unexpected stream end"
constexpr int SB_ASN1_ERROR_BUFFER_TOO_LONG = 518;      // "Max ASN.1 buffer length exceeded" (raised)
constexpr int SB_ASN1_ERROR_INTERNAL = 519;             // "Internal error" (raised)
constexpr int SB_ASN1_ERROR_READ_ONLY = 525;            // "Cannot modify a read-only tag" (raised)

// Input longer than this is refused before parsing, by raising EElASN1RestrictionViolationError.
constexpr int64_t kASN1MaxBufferLength = 0x2000000;  // 32 MiB
// Deepest element accepted; top-level elements have depth 1.
constexpr int kASN1MaxTreeDepth = 256;
// Most octets of a high tag number (identifier 1Fh followed by base-128 octets).
constexpr int kASN1MaxTagNumberOctets = 4;
// Most length octets after 81h..88h.
constexpr int kASN1MaxLengthOctets = 8;
// Chunk size for copying stream-backed contents and for the 84h streaming form.
constexpr size_t kASN1StreamChunkSize = 32768;

// Universal identifier octets the engine uses.
namespace asn1tag {
constexpr uint8_t Boolean = 0x01, Integer = 0x02, BitString = 0x03, OctetString = 0x04, Null = 0x05, OID = 0x06,
                  Enumerated = 0x0A, UTF8String = 0x0C, Sequence = 0x30, Set = 0x31, NumericString = 0x12,
                  PrintableString = 0x13, T61String = 0x14, IA5String = 0x16, UTCTime = 0x17,
                  GeneralizedTime = 0x18, VisibleString = 0x1A, UniversalString = 0x1C, BMPString = 0x1E,
                  A0 = 0xA0, A1 = 0xA1, A2 = 0xA2, A3 = 0xA3;
constexpr uint8_t kConstructedBit = 0x20;
}  // namespace asn1tag

class TElASN1CustomTag;
class TElASN1SimpleTag;
class TElASN1ConstrainedTag;

enum TSBASN1DataSourceType { dstBuffer, dstStream, dstVirtual, dstReference };

// Where the contents of a primitive element live: its own bytes, a range of a stream (not owned: it must outlive
// the holder), bytes supplied on demand by a callback, or a range of the root's retained input (shared, so a
// reference stays valid even if the root goes first).
class TElASN1DataSource {
 public:
  // (buffer, maxSize, startIndex) -> bytes delivered; asked again until the virtual size is delivered.
  using TVirtualDataNeeded = std::function<size_t(uint8_t* buffer, size_t maxSize, int64_t startIndex)>;

  TElASN1DataSource() = default;

  void Init(const ByteArray& bytes) { Init(bytes.data(), bytes.size()); }
  void Init(const void* data, size_t size);
  void InitNoCopy(ByteArray&& bytes);  // takes the bytes over
  // A range of `stream`; size < 0 means up to the end of the stream.
  void Init(TStream* stream, int64_t offset, int64_t size = -1);
  void InitVirtual(int64_t size, TVirtualDataNeeded onVirtualDataNeeded);
  // A range of a retained input buffer; raises EElASN1Error "Internal error" (519) when it lies outside.
  void InitReference(std::shared_ptr<const ByteArray> input, int64_t offset, int64_t size);

  TSBASN1DataSourceType Type() const { return type_; }
  int64_t Size() const;
  // Copies up to `size` bytes starting at `offset` of the contents; returns the count delivered (fewer at the end).
  size_t Read(void* buffer, size_t size, int64_t offset) const;
  // All contents as one byte string; raises EElASN1Error when they cannot fit in memory.
  ByteArray ToBuffer() const;
  // The contents in memory without a copy (dstBuffer, dstReference); null for the other kinds.
  const uint8_t* Data() const;

  // A stream range without a stated size (its length is only known once copied).
  bool IsOpenEnded() const { return type_ == dstStream && size_ < 0; }

  // With SkipVirtualData a virtual source delivers nothing: saving then writes only the element's header, so a
  // caller can take the bytes around large contents and supply the contents itself.
  bool SkipVirtualData = false;

 private:
  friend class ASN1Parser;
  bool zeroFirstOctet_ = false;  // a BIT STRING left in a stream: its unused-bits octet reads as 0
  TSBASN1DataSourceType type_ = dstBuffer;
  ByteArray buffer_;
  std::shared_ptr<const ByteArray> reference_;
  TStream* stream_ = nullptr;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  TVirtualDataNeeded virtual_;
};

// The abstract element.
class TElASN1CustomTag {
 public:
  virtual ~TElASN1CustomTag() = default;
  TElASN1CustomTag(const TElASN1CustomTag&) = delete;
  TElASN1CustomTag& operator=(const TElASN1CustomTag&) = delete;

  uint8_t TagId() const { return tagId_; }
  void SetTagId(uint8_t tagId);
  uint8_t TagNum() const { return tagId_ & 0x1F; }
  virtual bool IsConstrained() const = 0;
  // True when both the identifier octet and the kind (constructed or primitive) match.
  bool CheckType(uint8_t tagId, bool constrained) const { return tagId_ == tagId && IsConstrained() == constrained; }

  // Position in the loaded input (0 for built elements).
  int64_t TagOffset() const { return tagOffset_; }
  int64_t TagSize() const { return tagSize_; }
  int32_t TagHeaderSize() const { return tagHeaderSize_; }
  int64_t TagContentSize() const { return tagContentSize_; }
  int32_t Depth() const { return depth_; }

  bool UndefSize() const { return undefSize_; }
  void SetUndefSize(bool value) { undefSize_ = value; }
  // False: saving writes the contents (or children) only, without identifier and length.
  bool WriteHeader() const { return writeHeader_; }
  void SetWriteHeader(bool value) { writeHeader_ = value; }
  bool ReadOnly() const { return readOnly_; }

  TElASN1SimpleTag* AsSimple();
  const TElASN1SimpleTag* AsSimple() const;
  TElASN1ConstrainedTag* AsConstrained();
  const TElASN1ConstrainedTag* AsConstrained() const;

  // Length of the encoding that saving writes.
  virtual int64_t EncodedSize() const = 0;
  // Two-call protocol: with `size` below the needed length, sets `size` to it and returns false without writing;
  // otherwise writes, sets `size` to the written length and returns true.
  bool SaveToBuffer(void* buffer, size_t& size) const;
  ByteArray SaveToBytes() const;
  virtual void SaveToStream(TStream& stream) const = 0;

 protected:
  TElASN1CustomTag(uint8_t tagId) : tagId_(tagId) {}
  void CheckWritable() const;
  size_t IdentifierSize() const { return 1 + highTagNumber_.size(); }
  void AppendIdentifier(ByteArray& out, bool constructed) const;
  // Appends the encoding to `out` (memory form of SaveToStream).
  virtual void WriteTo(ByteArray& out) const = 0;

 private:
  friend class TElASN1ConstrainedTag;
  friend class ASN1Parser;
  friend class TagEncoder;
  uint8_t tagId_;
  // The base-128 tag number octets that follow an identifier octet with tag number 1Fh, kept so that such an
  // element is written back as it was read; cleared by SetTagId.
  ByteArray highTagNumber_;
  bool writeHeader_ = true;
  bool undefSize_ = false;
  bool readOnly_ = false;
  int64_t tagOffset_ = 0;
  int64_t tagSize_ = 0;
  int32_t tagHeaderSize_ = 0;
  int64_t tagContentSize_ = 0;
  int32_t depth_ = 0;
};

// A primitive element.
class TElASN1SimpleTag : public TElASN1CustomTag {
 public:
  explicit TElASN1SimpleTag(uint8_t tagId = asn1tag::OctetString) : TElASN1CustomTag(tagId) {}
  bool IsConstrained() const override { return false; }

  // A copy of the contents.
  ByteArray Content() const { return dataSource_.ToBuffer(); }
  void SetContent(const ByteArray& content);
  void SetContent(const void* data, size_t size);
  const TElASN1DataSource& DataSource() const { return dataSource_; }
  // For stream and virtual contents; raises on a read-only element.
  TElASN1DataSource& MutableDataSource();

  // When positive, streaming output writes the contents as a constructed string of chunks of this size.
  int64_t FragmentSize = 0;
  // Called just before and just after the contents are streamed out (progress, lazy sources).
  std::function<void(const TElASN1SimpleTag&)> OnContentWriteBegin, OnContentWriteEnd;

  int64_t EncodedSize() const override;
  void SaveToStream(TStream& stream) const override;

 protected:
  void WriteTo(ByteArray& out) const override;

 private:
  friend class ASN1Parser;
  TElASN1DataSource dataSource_;
};

// A constructed element, and the root container of a load.
class TElASN1ConstrainedTag : public TElASN1CustomTag {
 public:
  explicit TElASN1ConstrainedTag(uint8_t tagId = asn1tag::Sequence) : TElASN1CustomTag(tagId) {}
  ~TElASN1ConstrainedTag() override;
  bool IsConstrained() const override { return true; }

  // Parses all top-level elements of the buffer into children (after clearing the old ones). Without `readOnly` every primitive
  // element gets its own copy; with it the root keeps one copy of the input and the elements reference it.
  // Returns false when the input is not well-formed (the partly built children stay and must be discarded).
  // Raises EElASN1RestrictionViolationError (518) for input longer than kASN1MaxBufferLength.
  bool LoadFromBuffer(const void* buffer, size_t size, bool readOnly = false);
  // Parses exactly one element; returns the number of bytes it occupies, or -1. Trailing bytes are ignored.
  int64_t LoadFromBufferSingle(const void* buffer, size_t size, bool readOnly = false);
  // The same over a stream from its current position, for at most `count` bytes (0 = to the end). Primitive
  // contents longer than MaxSimpleTagLength (INTEGERs excepted) are referenced as stream ranges (dstStream): the
  // stream must then outlive the tree. Offsets are relative to the starting position, and the stream is left just
  // after what was parsed. Without MaxSimpleTagLength everything is read into memory, so the buffer limit applies
  // to the stream range too.
  bool LoadFromStream(TStream& stream, bool readOnly = false, int64_t count = 0);
  int64_t LoadFromStreamSingle(TStream& stream, bool readOnly = false, int64_t count = 0);

  // Code and message of the last failed load (0 and empty after a good one).
  int LastErrorCode() const { return lastErrorCode_; }
  const UString& LastErrorMessage() const { return lastErrorMessage_; }

  // When positive, primitive contents longer than this are not copied while parsing: a stream load or a read-only
  // load references them, a plain buffer load leaves them empty.
  int64_t MaxSimpleTagLength = 0;

  // Appends a new empty child of the given kind; returns its index.
  size_t AddField(bool constrained);
  size_t AddSimpleField(uint8_t tagId, const ByteArray& value);
  size_t AddSimpleField(uint8_t tagId, const ByteArray& value, size_t startIndex, size_t count);
  size_t AddSimpleField(uint8_t tagId, const void* data, size_t size);
  // Takes an element over (built elsewhere); returns its index.
  size_t AddTag(std::unique_ptr<TElASN1CustomTag> tag);
  // No element (nullptr) for an index out of range.
  TElASN1CustomTag* GetField(size_t index) const;
  TElASN1SimpleTag* GetSimple(size_t index) const;            // nullptr when absent or constructed
  TElASN1ConstrainedTag* GetConstrained(size_t index) const;  // nullptr when absent or primitive
  size_t Count() const { return children_.size(); }
  bool RemoveField(size_t index);
  void Clear();

  // The concatenated encodings of the children only (two-call protocol as SaveToBuffer).
  bool SaveContentToBuffer(void* buffer, size_t& size) const;
  int64_t ContentEncodedSize() const;

  int64_t EncodedSize() const override;
  void SaveToStream(TStream& stream) const override;

  // Diagnostic dump: one line per element with offset, depth, header length and length.
  std::string Dump() const;

 protected:
  void WriteTo(ByteArray& out) const override;

 private:
  friend class ASN1Parser;
  void ResetForLoad();
  int64_t LoadFromBufferImpl(const void* buffer, size_t size, bool readOnly, bool single);
  int64_t LoadFromStreamImpl(TStream& stream, bool readOnly, int64_t count, bool single);
  void ZeroBitStringOctets(ByteArray& input) const;
  std::vector<std::unique_ptr<TElASN1CustomTag>> children_;
  std::shared_ptr<const ByteArray> buffer_;  // retained input of a read-only load
  int lastErrorCode_ = 0;
  UString lastErrorMessage_;
};

}  // namespace zs

#include "certificates/SBASN1Writers.h"
