// A CMS attribute list (signed or unsigned attributes of a SignerInfo): Attribute ::= SEQUENCE { attrType OID,
// attrValues SET OF AttributeValue }. Values are kept as complete DER elements so that whatever a caller or an
// input put there is written back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/Bytes.h"

namespace zs {

class TElASN1ConstrainedTag;
class TElASN1CustomTag;

// The exact input bytes of a parsed element (the loaders know where their input lives: a buffer or a stream).
using TElRawElementReader = std::function<ByteArray(const TElASN1CustomTag&)>;

class TElPKCS7Attributes {
 public:
  TElPKCS7Attributes() = default;

  size_t Count() const { return types_.size(); }
  // Growing appends empty attributes, shrinking drops from the end.
  void SetCount(size_t count);

  // The attribute type (OBJECT IDENTIFIER contents) and its values (each a complete DER element). Every change
  // drops the cached encoding of that attribute, so a stale cache is never written. Out-of-range indexes raise
  // std::out_of_range.
  const ByteArray& Attribute(size_t index) const { return types_.at(index); }
  void SetAttribute(size_t index, ByteArray type);
  const std::vector<ByteArray>& Values(size_t index) const { return values_.at(index); }
  void SetValues(size_t index, std::vector<ByteArray> values);
  void AddValue(size_t index, ByteArray value);
  // The cached DER SEQUENCE { type, SET { values } } of an attribute, or empty. A load caches the exact input
  // bytes, so re-saving a loaded list reproduces it even where the input was not minimal DER.
  const ByteArray& RawAttributeSequence(size_t index) const { return raw_.at(index); }

  // Appends an attribute with one value; returns its index.
  size_t Add(ByteArray type, ByteArray value);
  // Index of the first attribute of that type, or -1.
  int FindAttribute(const ByteArray& type) const;
  bool Remove(size_t index);
  void Clear();
  // Replaces `dest`'s lists with copies of these.
  void Copy(TElPKCS7Attributes& dest) const;

  // Builds and caches the encoding of every attribute that has none.
  void RecalculateRawAttributeSequences();
  // DER SET OF order (X.690 11.6): encodings compared as octet strings, the shorter padded with zero octets.
  void SortLexicographically();

  // The encoding of attribute `index`: the cached one, or a freshly built one.
  ByteArray EncodeAttribute(size_t index) const;
  // The concatenated attribute encodings in list order (the contents of the SET or of a [0]/[1] wrapper).
  ByteArray EncodeContents() const;
  // The whole list as one DER SET OF Attribute (first octet 31h). Two-call protocol: with `size` below the needed
  // length, sets `size` and returns false without writing.
  bool SaveToBuffer(void* buffer, size_t& size) const;
  ByteArray SaveToBytes() const;

  // Reads a SET OF Attribute (or the same under any constructed identifier, e.g. [0] of a SignerInfo), replacing
  // the list. Returns false and leaves the list empty when the input is not one.
  bool LoadFromBuffer(const void* buffer, size_t size);
  // From a parsed element whose children are the attributes; `rawOf` gives the exact input bytes of an element
  // (empty function: the encodings are rebuilt from the tree, which reproduces DER input byte for byte).
  bool LoadFromTag(const TElASN1ConstrainedTag& set, const TElRawElementReader& rawOf);

 private:
  std::vector<ByteArray> types_;
  std::vector<std::vector<ByteArray>> values_;
  std::vector<ByteArray> raw_;
};

// The order of SortLexicographically: true when `a` comes before `b`. Equal after padding: the shorter first.
bool DerSetOfLess(const ByteArray& a, const ByteArray& b);

}  // namespace zs
