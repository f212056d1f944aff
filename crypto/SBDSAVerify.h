// DSA signature verification (FIPS 186) through libgcrypt: the verifier's road for XML signatures with DSA keys.
#pragma once

#include "common/Bytes.h"
#include "crypto/SBECKey.h"

namespace zs {

// Verifies (r, s) over `digest` with the public key (p, q, g, y); a digest longer than q is cut to q's bits.
TSBSignatureCheck DSAVerify(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& y,
                            const ByteArray& digest, const ByteArray& r, const ByteArray& s);

}  // namespace zs
