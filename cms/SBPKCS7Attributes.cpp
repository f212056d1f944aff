/*
 * Holds an attribute list as three parallel vectors (types, values and cached encodings) in which
 * index i describes one attribute across all three. Loading fills the cache with input bytes or
 * rebuilt encodings, setters empty the slot they touch, and encoding prefers a filled slot over
 * building from type and values. An empty cache slot therefore means "build on demand". Saving
 * writes list order, so a caller that needs DER SET OF order must call SortLexicographically
 * before saving.
 */
#include "cms/SBPKCS7Attributes.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBASN1Writers.h"

namespace zs {

namespace {

ByteArray BuildAttribute(const ByteArray& type, const std::vector<ByteArray>& values) {
  return asn1::WriteSequence({asn1::WriteOID(type), asn1::WriteSet(values)});
}

// An empty std::function tests false, which selects re-encoding from the tree.
ByteArray RawOrSaved(const TElASN1CustomTag& tag, const TElRawElementReader& rawOf) {
  return rawOf ? rawOf(tag) : tag.SaveToBytes();
}

}  // namespace

// Octets compare as unsigned values through memcmp: 30 09 sorts before 30 0B, and 30 sorts before
// 30 09 because the common part ties and the shorter size wins.
bool DerSetOfLess(const ByteArray& a, const ByteArray& b) {
  const size_t common = std::min(a.size(), b.size());
  if (common > 0) {
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0;
  }
  // Past the common part the longer one is compared against zero padding: a non-zero octet there makes it the
  // larger, and all-zero padding is a tie that the shorter one wins. Either way the shorter comes first.
  return a.size() < b.size();
}

// All three vectors must change together, since other methods check an index against one of them
// and then use it on the rest. Added entries have an empty cache slot.
void TElPKCS7Attributes::SetCount(size_t count) {
  types_.resize(count);
  values_.resize(count);
  raw_.resize(count);
}

void TElPKCS7Attributes::SetAttribute(size_t index, ByteArray type) {
  types_.at(index) = std::move(type);
  raw_.at(index).clear();
}

void TElPKCS7Attributes::SetValues(size_t index, std::vector<ByteArray> values) {
  values_.at(index) = std::move(values);
  raw_.at(index).clear();
}

void TElPKCS7Attributes::AddValue(size_t index, ByteArray value) {
  values_.at(index).push_back(std::move(value));
  raw_.at(index).clear();
}

// The empty cache slot keeps the vectors aligned and makes the first encode build this attribute.
size_t TElPKCS7Attributes::Add(ByteArray type, ByteArray value) {
  types_.push_back(std::move(type));
  values_.push_back({std::move(value)});
  raw_.emplace_back();
  return types_.size() - 1;
}

int TElPKCS7Attributes::FindAttribute(const ByteArray& type) const {
  for (size_t i = 0; i < types_.size(); ++i)
    if (types_[i] == type) return static_cast<int>(i);
  return -1;
}

bool TElPKCS7Attributes::Remove(size_t index) {
  if (index >= types_.size()) return false;
  const auto at = static_cast<std::ptrdiff_t>(index);
  types_.erase(types_.begin() + at);
  values_.erase(values_.begin() + at);
  raw_.erase(raw_.begin() + at);
  return true;
}

void TElPKCS7Attributes::Clear() {
  types_.clear();
  values_.clear();
  raw_.clear();
}

// Cached encodings are copied too, so the destination encodes to the same bytes. Copying onto
// itself is a no-op.
void TElPKCS7Attributes::Copy(TElPKCS7Attributes& dest) const {
  if (&dest == this) return;
  dest.types_ = types_;
  dest.values_ = values_;
  dest.raw_ = raw_;
}

// Filled slots are left alone, because rebuilding one could replace non-minimal input bytes with
// different ones.
void TElPKCS7Attributes::RecalculateRawAttributeSequences() {
  for (size_t i = 0; i < types_.size(); ++i)
    if (raw_[i].empty()) raw_[i] = BuildAttribute(types_[i], values_[i]);
}

void TElPKCS7Attributes::SortLexicographically() {
  // The encodings are the sort keys, so every slot must be filled before comparing.
  RecalculateRawAttributeSequences();
  std::vector<size_t> order(types_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indexes rather than the vectors, so one permutation can be applied to all three. With
  // encodings starting 30 0B and 30 09, order becomes {1, 0}. Identical encodings keep their
  // relative order.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return DerSetOfLess(raw_[a], raw_[b]); });
  std::vector<ByteArray> types, raw;
  std::vector<std::vector<ByteArray>> values;
  types.reserve(order.size());
  values.reserve(order.size());
  raw.reserve(order.size());
  // Each index occurs once in the permutation, so moving the elements out is sound.
  for (size_t i : order) {
    types.push_back(std::move(types_[i]));
    values.push_back(std::move(values_[i]));
    raw.push_back(std::move(raw_[i]));
  }
  types_ = std::move(types);
  values_ = std::move(values);
  raw_ = std::move(raw);
}

ByteArray TElPKCS7Attributes::EncodeAttribute(size_t index) const {
  // The checked at() covers the later plain indexing as well, because the vectors have equal
  // length.
  if (!raw_.at(index).empty()) return raw_[index];
  return BuildAttribute(types_[index], values_[index]);
}

ByteArray TElPKCS7Attributes::EncodeContents() const {
  ByteArray out;
  for (size_t i = 0; i < types_.size(); ++i) {
    const ByteArray one = EncodeAttribute(i);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

ByteArray TElPKCS7Attributes::SaveToBytes() const { return asn1::WritePrimitive(asn1tag::Set, EncodeContents()); }

// A call that needs 12 bytes but is given 10 sets size to 12 and writes nothing. Each call encodes
// the list anew, so the list must not change between the size query and the write.
bool TElPKCS7Attributes::SaveToBuffer(void* buffer, size_t& size) const {
  const ByteArray bytes = SaveToBytes();
  if (buffer == nullptr || size < bytes.size()) {
    size = bytes.size();
    return false;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  size = bytes.size();
  return true;
}

bool TElPKCS7Attributes::LoadFromBuffer(const void* buffer, size_t size) {
  Clear();
  if (buffer == nullptr || size == 0) return false;
  TElASN1ConstrainedTag root;
  try {
    if (root.LoadFromBufferSingle(buffer, size) < 0) return false;
  } catch (const EElASN1Error&) {
    return false;
  }
  const TElASN1ConstrainedTag* set = root.GetConstrained(0);
  if (set == nullptr) return false;
  const auto* input = static_cast<const uint8_t*>(buffer);
  // Tag offsets count from the start of this buffer, so the reader can slice the original bytes
  // directly.
  return LoadFromTag(*set, [input, size](const TElASN1CustomTag& tag) {
    const auto offset = static_cast<size_t>(tag.TagOffset());
    const auto length = static_cast<size_t>(tag.TagSize());
    // Comparing with size - offset avoids overflow in offset + length: for size 10 and offset 8, a
    // length of 3 exceeds the remaining 2 and throws.
    if (offset > size || length > size - offset) throw EElASN1Error(u"Internal error", SB_ASN1_ERROR_INTERNAL);
    return ByteArray(input + offset, input + offset + length);
  });
}

bool TElPKCS7Attributes::LoadFromTag(const TElASN1ConstrainedTag& set, const TElRawElementReader& rawOf) {
  Clear();
  // Results collect in locals and are moved in only after every attribute passes, so a malformed
  // third attribute does not leave the first two behind. A set without children succeeds with an
  // empty list.
  std::vector<ByteArray> types, raw;
  std::vector<std::vector<ByteArray>> values;
  for (size_t i = 0; i < set.Count(); ++i) {
    const TElASN1ConstrainedTag* attr = set.GetConstrained(i);
    if (attr == nullptr || !attr->CheckType(asn1tag::Sequence, true) || attr->Count() != 2) return false;
    const TElASN1SimpleTag* type = attr->GetSimple(0);
    const TElASN1ConstrainedTag* valueSet = attr->GetConstrained(1);
    if (type == nullptr || !type->CheckType(asn1tag::OID, false) || valueSet == nullptr ||
        !valueSet->CheckType(asn1tag::Set, true))
      return false;
    std::vector<ByteArray> attrValues;
    attrValues.reserve(valueSet->Count());
    // Values may be of any ASN.1 type and keep their identifier and length octets, whereas the
    // type below is stored as bare OID contents.
    for (size_t v = 0; v < valueSet->Count(); ++v) attrValues.push_back(RawOrSaved(*valueSet->GetField(v), rawOf));
    types.push_back(type->Content());
    values.push_back(std::move(attrValues));
    raw.push_back(RawOrSaved(*attr, rawOf));
  }
  types_ = std::move(types);
  values_ = std::move(values);
  raw_ = std::move(raw);
  return true;
}

}  // namespace zs
