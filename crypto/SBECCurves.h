// The named elliptic curves the engine knows (RFC 5480 namedCurve identifiers), with libgcrypt's names for them
// and their sizes. One table serves key parsing, signature verification and signing, so a curve is added in one
// place.
#pragma once

#include <cstddef>
#include <span>

#include "common/Bytes.h"

namespace zs {

enum class TSBECCurve { P256, P384, P521 };

struct TElECCurveInfo {
  TSBECCurve curve;
  const char* name;        // "P-256", for messages
  const char* oid;         // dotted namedCurve identifier
  const char* gcryptName;  // the curve's name for libgcrypt ("NIST P-256")
  size_t fieldBytes;       // octets of one coordinate, and of r and s in a fixed-size signature (32, 48, 66)
  size_t orderBits;        // bits of the group order n: a digest longer than this is cut to its leftmost bits
  int hashAlgorithm;       // the SB_ALGORITHM_DGST_* of the curve's strength (SHA-256, -384, -512)
};

// Every known curve, in the order above.
std::span<const TElECCurveInfo> ECCurves();
// The curve of a namedCurve identifier (OID contents, no tag or length); null for one the engine does not know.
const TElECCurveInfo* ECCurveByOID(const ByteArray& oid);
const TElECCurveInfo& ECCurveInfo(TSBECCurve curve);
// The identifier's contents, for writing SubjectPublicKeyInfo or algorithm parameters.
ByteArray ECCurveOID(const TElECCurveInfo& curve);

}  // namespace zs
