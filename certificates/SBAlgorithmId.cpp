/*
 * Converts an algorithm identifier between its DER SEQUENCE and the stored OID contents, raw
 * parameters and numeric constant. LoadFromBuffer parses the octets and hands the first element to
 * LoadFromTag; SaveToBytes goes the other way. The constant is derived from the OID by Lookup,
 * which has to run after a new OID is stored.
 */
#include "certificates/SBAlgorithmId.h"

#include "certificates/SBASN1Tree.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

TElAlgorithmIdentifier::TElAlgorithmIdentifier(ByteArray oid, ByteArray parameters)
    : oid_(std::move(oid)), parameters_(std::move(parameters)) {
  Lookup();
}

void TElAlgorithmIdentifier::Lookup() { algorithm_ = oid_.empty() ? SB_ALGORITHM_UNKNOWN : GetAlgorithmByOID(oid_); }

void TElAlgorithmIdentifier::Clear() {
  oid_.clear();
  parameters_.clear();
  algorithm_ = SB_ALGORITHM_UNKNOWN;
}

bool TElAlgorithmIdentifier::LoadFromTag(const TElASN1ConstrainedTag& sequence) {
  Clear();
  if (!sequence.CheckType(asn1tag::Sequence, true) || sequence.Count() < 1 || sequence.Count() > 2) return false;
  const TElASN1SimpleTag* oid = sequence.GetSimple(0);
  if (oid == nullptr || oid->TagId() != asn1tag::OID) return false;
  ByteArray oidBytes = oid->Content();
  if (oidBytes.empty()) return false;
  if (sequence.Count() == 2) parameters_ = sequence.GetField(1)->SaveToBytes();
  oid_ = std::move(oidBytes);
  Lookup();
  return true;
}

bool TElAlgorithmIdentifier::LoadFromBuffer(const uint8_t* data, size_t size) {
  Clear();
  TElASN1ConstrainedTag root;
  if (root.LoadFromBufferSingle(data, size) < 0) return false;
  const TElASN1ConstrainedTag* seq = root.GetConstrained(0);
  return seq != nullptr && LoadFromTag(*seq);
}

ByteArray TElAlgorithmIdentifier::SaveToBytes() const {
  std::vector<ByteArray> items{asn1::WriteOID(oid_)};
  // Empty parameters mean the field is absent, so it is left out here rather than written as NULL;
  // a NULL that was read stays as 05 00.
  if (!parameters_.empty()) items.push_back(parameters_);
  return asn1::WriteSequence(items);
}

}  // namespace zs
