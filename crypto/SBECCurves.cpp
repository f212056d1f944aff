/*
 * Looks up curves in one constant table, by enumerator or by encoded identifier. The pointers and
 * references handed out refer to that static table, so they stay valid and can be compared by
 * address.
 */
#include "crypto/SBECCurves.h"

#include <array>
#include <string_view>

#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

namespace {

// 521 bits need 66 octets per coordinate, and a 512-bit digest fits that order uncut.
constexpr std::array<TElECCurveInfo, 3> kCurves = {{
    {TSBECCurve::P256, "P-256", "1.2.840.10045.3.1.7", "NIST P-256", 32, 256, SB_ALGORITHM_DGST_SHA256},
    {TSBECCurve::P384, "P-384", "1.3.132.0.34", "NIST P-384", 48, 384, SB_ALGORITHM_DGST_SHA384},
    {TSBECCurve::P521, "P-521", "1.3.132.0.35", "NIST P-521", 66, 521, SB_ALGORITHM_DGST_SHA512},
}};

}  // namespace

std::span<const TElECCurveInfo> ECCurves() { return kCurves; }

const TElECCurveInfo* ECCurveByOID(const ByteArray& oid) {
  for (const TElECCurveInfo& c : kCurves)
    if (ECCurveOID(c) == oid) return &c;
  return nullptr;
}

const TElECCurveInfo& ECCurveInfo(TSBECCurve curve) {
  for (const TElECCurveInfo& c : kCurves)
    if (c.curve == curve) return c;
  return kCurves.front();  // unreachable: every enumerator has its row
}

ByteArray ECCurveOID(const TElECCurveInfo& curve) { return OIDFromString(curve.oid); }

}  // namespace zs
