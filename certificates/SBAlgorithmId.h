// An algorithm identifier as certificates and CMS carry it: AlgorithmIdentifier ::= SEQUENCE { algorithm OID,
// parameters ANY OPTIONAL }, kept as the OID contents, the raw parameters and the engine's algorithm constant.
#pragma once

#include <cstdint>

#include "common/Bytes.h"

namespace zs {

class TElASN1ConstrainedTag;

class TElAlgorithmIdentifier {
 public:
  TElAlgorithmIdentifier() = default;
  TElAlgorithmIdentifier(ByteArray oid, ByteArray parameters = {});

  // OBJECT IDENTIFIER contents (no identifier or length octets).
  const ByteArray& AlgorithmOID() const { return oid_; }
  // The parameters' complete DER element (e.g. 05 00 for NULL), empty when absent.
  const ByteArray& Parameters() const { return parameters_; }
  // The SB_ALGORITHM_* constant of the OID (crypto/SBAlgorithmIdentifier.h); SB_ALGORITHM_UNKNOWN when unknown.
  int Algorithm() const { return algorithm_; }
  bool IsEmpty() const { return oid_.empty(); }

  // Reads a parsed AlgorithmIdentifier SEQUENCE; false (and empty) when it is not one.
  bool LoadFromTag(const TElASN1ConstrainedTag& sequence);
  bool LoadFromBuffer(const uint8_t* data, size_t size);
  // The DER SEQUENCE.
  ByteArray SaveToBytes() const;

  void Clear();
  bool operator==(const TElAlgorithmIdentifier& other) const {
    return oid_ == other.oid_ && parameters_ == other.parameters_;
  }

 private:
  void Lookup();
  ByteArray oid_;
  ByteArray parameters_;
  int algorithm_ = 0x7FFF;  // SB_ALGORITHM_UNKNOWN
};

}  // namespace zs
