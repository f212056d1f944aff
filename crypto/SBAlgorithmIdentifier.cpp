/*
 * Translates between the engine's algorithm constants, DER object identifiers and dotted text by
 * linear search through three constant tables. One table pairs constants with identifiers, one
 * splits signature algorithms into key algorithm and digest, and one links each HMAC to its
 * digest. Lookups by identifier first turn the octets into a constant, and the digest and
 * signature lookups then narrow or split that constant. Failure is reported by value, as an empty
 * array, SB_ALGORITHM_UNKNOWN or false, so callers have to test the result. The dotted-text
 * functions do not use the tables and also handle identifiers the engine has no constant for.
 */
#include "crypto/SBAlgorithmIdentifier.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace zs {

namespace {

// One identifier of an algorithm, as DER content octets.
struct TOIDEntry {
  int algorithm;
  std::string_view oid;
};

// Lookups by constant take the first entry of that constant, so the preferred identifier comes first.
constexpr TOIDEntry kOIDs[] = {
    // Digests.
    {SB_ALGORITHM_DGST_SHA1, "\x2B\x0E\x03\x02\x1A"},
    {SB_ALGORITHM_DGST_MD5, "\x2A\x86\x48\x86\xF7\x0D\x02\x05"},
    {SB_ALGORITHM_DGST_MD2, "\x2A\x86\x48\x86\xF7\x0D\x02\x02"},
    {SB_ALGORITHM_DGST_SHA256, "\x60\x86\x48\x01\x65\x03\x04\x02\x01"},
    {SB_ALGORITHM_DGST_SHA384, "\x60\x86\x48\x01\x65\x03\x04\x02\x02"},
    {SB_ALGORITHM_DGST_SHA512, "\x60\x86\x48\x01\x65\x03\x04\x02\x03"},
    {SB_ALGORITHM_DGST_SHA224, "\x60\x86\x48\x01\x65\x03\x04\x02\x04"},
    {SB_ALGORITHM_DGST_RIPEMD160, "\x2B\x24\x03\x02\x01"},                 // 1.3.36.3.2.1
    {SB_ALGORITHM_DGST_GOST_R3411_1994, "\x2A\x85\x03\x02\x02\x09"},      // 1.2.643.2.2.9
    // (with its length: the identifier holds a zero octet)
    {SB_ALGORITHM_DGST_WHIRLPOOL, std::string_view("\x28\xCF\x06\x03\x00\x37", 6)},  // 1.0.10118.3.0.55
    {SB_ALGORITHM_DGST_SHA3_224, "\x60\x86\x48\x01\x65\x03\x04\x02\x07"},
    {SB_ALGORITHM_DGST_SHA3_256, "\x60\x86\x48\x01\x65\x03\x04\x02\x08"},
    {SB_ALGORITHM_DGST_SHA3_384, "\x60\x86\x48\x01\x65\x03\x04\x02\x09"},
    {SB_ALGORITHM_DGST_SHA3_512, "\x60\x86\x48\x01\x65\x03\x04\x02\x0A"},
    // HMACs (RFC 8018 appendix B.1, RFC 2104 for MD5 as IPsec names it).
    {SB_ALGORITHM_MAC_HMACSHA1, "\x2A\x86\x48\x86\xF7\x0D\x02\x07"},
    {SB_ALGORITHM_MAC_HMACSHA224, "\x2A\x86\x48\x86\xF7\x0D\x02\x08"},
    {SB_ALGORITHM_MAC_HMACSHA256, "\x2A\x86\x48\x86\xF7\x0D\x02\x09"},
    {SB_ALGORITHM_MAC_HMACSHA384, "\x2A\x86\x48\x86\xF7\x0D\x02\x0A"},
    {SB_ALGORITHM_MAC_HMACSHA512, "\x2A\x86\x48\x86\xF7\x0D\x02\x0B"},
    {SB_ALGORITHM_MAC_HMACMD5, "\x2B\x06\x01\x05\x05\x08\x01\x01"},
    {SB_ALGORITHM_MAC_HMACRIPEMD160, "\x2B\x06\x01\x05\x05\x08\x01\x04"},  // 1.3.6.1.5.5.8.1.4
    // Public-key algorithms.
    {SB_ALGORITHM_PK_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"},
    {SB_ALGORITHM_PK_DSA, "\x2A\x86\x48\xCE\x38\x04\x01"},
    {SB_ALGORITHM_PK_RSAOAEP, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x07"},
    {SB_ALGORITHM_PK_RSAPSS, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A"},
    {SB_ALGORITHM_PK_EC, "\x2A\x86\x48\xCE\x3D\x02\x01"},  // 1.2.840.10045.2.1
    // Signature algorithms (RFC 8017 appendix A.2.4, RFC 3279, RFC 5758).
    {SB_ALGORITHM_SIG_MD2_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x02"},
    {SB_ALGORITHM_SIG_MD5_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04"},
    {SB_ALGORITHM_SIG_SHA1_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05"},
    {SB_ALGORITHM_SIG_SHA1_RSA, "\x2B\x0E\x03\x02\x1D"},  // OIW sha1WithRSASignature, still met in old files
    {SB_ALGORITHM_SIG_SHA224_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0E"},
    {SB_ALGORITHM_SIG_SHA256_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B"},
    {SB_ALGORITHM_SIG_SHA384_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C"},
    {SB_ALGORITHM_SIG_SHA512_RSA, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D"},
    {SB_ALGORITHM_SIG_SHA1_DSA, "\x2A\x86\x48\xCE\x38\x04\x03"},
    {SB_ALGORITHM_SIG_SHA224_DSA, "\x60\x86\x48\x01\x65\x03\x04\x03\x01"},
    {SB_ALGORITHM_SIG_SHA256_DSA, "\x60\x86\x48\x01\x65\x03\x04\x03\x02"},
};

// One row serves both directions: signature algorithm to its parts, and parts back to the
// signature algorithm.
struct TSignatureEntry {
  int signatureAlgorithm;
  int publicKeyAlgorithm;
  int hashAlgorithm;
};

// Each pair of key algorithm and known digest occurs once, so the reverse search in
// GetSignatureAlgorithm does not depend on row order.
constexpr TSignatureEntry kSignatures[] = {
    {SB_ALGORITHM_SIG_MD2_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_MD2},
    {SB_ALGORITHM_SIG_MD5_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_MD5},
    {SB_ALGORITHM_SIG_SHA1_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_SHA1},
    {SB_ALGORITHM_SIG_SHA224_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_SHA224},
    {SB_ALGORITHM_SIG_SHA256_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_SHA256},
    {SB_ALGORITHM_SIG_SHA384_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_SHA384},
    {SB_ALGORITHM_SIG_SHA512_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_DGST_SHA512},
    {SB_ALGORITHM_SIG_SHA1_DSA, SB_ALGORITHM_PK_DSA, SB_ALGORITHM_DGST_SHA1},
    {SB_ALGORITHM_SIG_SHA224_DSA, SB_ALGORITHM_PK_DSA, SB_ALGORITHM_DGST_SHA224},
    {SB_ALGORITHM_SIG_SHA256_DSA, SB_ALGORITHM_PK_DSA, SB_ALGORITHM_DGST_SHA256},
    // A bare key identifier names the scheme but not the digest.
    {SB_ALGORITHM_PK_RSA, SB_ALGORITHM_PK_RSA, SB_ALGORITHM_UNKNOWN},
    {SB_ALGORITHM_PK_RSAPSS, SB_ALGORITHM_PK_RSAPSS, SB_ALGORITHM_UNKNOWN},
};

struct TMACEntry {
  int mac;
  int hash;
};

// Strictly one to one, which lets the same rows be searched from either side.
constexpr TMACEntry kMACs[] = {
    {SB_ALGORITHM_MAC_HMACSHA1, SB_ALGORITHM_DGST_SHA1},     {SB_ALGORITHM_MAC_HMACSHA224, SB_ALGORITHM_DGST_SHA224},
    {SB_ALGORITHM_MAC_HMACSHA256, SB_ALGORITHM_DGST_SHA256}, {SB_ALGORITHM_MAC_HMACSHA384, SB_ALGORITHM_DGST_SHA384},
    {SB_ALGORITHM_MAC_HMACSHA512, SB_ALGORITHM_DGST_SHA512}, {SB_ALGORITHM_MAC_HMACMD5, SB_ALGORITHM_DGST_MD5},
    {SB_ALGORITHM_MAC_HMACRIPEMD160, SB_ALGORITHM_DGST_RIPEMD160},
};

// Has to be extended together with kOIDs: a digest added only to the table would be found by
// GetAlgorithmByOID but turned into SB_ALGORITHM_UNKNOWN by GetHashAlgorithmByOID.
// SB_ALGORITHM_DGST_SSL3 is absent from both.
bool IsDigestConstant(int algorithm) {
  switch (algorithm) {
    case SB_ALGORITHM_DGST_SHA1:
    case SB_ALGORITHM_DGST_MD5:
    case SB_ALGORITHM_DGST_MD2:
    case SB_ALGORITHM_DGST_SHA256:
    case SB_ALGORITHM_DGST_SHA384:
    case SB_ALGORITHM_DGST_SHA512:
    case SB_ALGORITHM_DGST_SHA224:
    case SB_ALGORITHM_DGST_RIPEMD160:
    case SB_ALGORITHM_DGST_GOST_R3411_1994:
    case SB_ALGORITHM_DGST_WHIRLPOOL:
    case SB_ALGORITHM_DGST_SHA3_224:
    case SB_ALGORITHM_DGST_SHA3_256:
    case SB_ALGORITHM_DGST_SHA3_384:
    case SB_ALGORITHM_DGST_SHA3_512:
      return true;
    default:
      return false;
  }
}

// The sizes are compared first, so a mere prefix does not match and std::equal stays inside oid.
// The cast matters where char is signed: there 0x86 would compare as -122 against 134.
bool SameOID(std::string_view entry, const ByteArray& oid) {
  return entry.size() == oid.size() && std::equal(entry.begin(), entry.end(), oid.begin(),
                                                  [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Sub-identifiers are read into 64 bits; anything longer is no identifier this engine could name.
constexpr size_t kMaxSubIdentifierOctets = 9;

}  // namespace

ByteArray GetOIDByAlgorithm(int algorithm) {
  for (const auto& e : kOIDs)
    if (e.algorithm == algorithm) return ByteArray(e.oid.begin(), e.oid.end());
  return {};
}

// An empty oid equals no row and gives SB_ALGORITHM_UNKNOWN.
int GetAlgorithmByOID(const ByteArray& oid) {
  for (const auto& e : kOIDs)
    if (SameOID(e.oid, oid)) return e.algorithm;
  return SB_ALGORITHM_UNKNOWN;
}

// The filter keeps constants of other kinds out: an HMAC or RSA constant has an identifier in
// kOIDs but gives an empty array here.
ByteArray GetOIDByHashAlgorithm(int algorithm) {
  return IsDigestConstant(algorithm) ? GetOIDByAlgorithm(algorithm) : ByteArray{};
}

int GetHashAlgorithmByOID(const ByteArray& oid) {
  const int algorithm = GetAlgorithmByOID(oid);
  return IsDigestConstant(algorithm) ? algorithm : SB_ALGORITHM_UNKNOWN;
}

bool GetSignatureAlgorithmParts(int signatureAlgorithm, TSBSignatureAlgorithmParts& parts) {
  // Cleared before the search, so a reused object holds no earlier result when false is returned.
  parts = {};
  for (const auto& e : kSignatures) {
    if (e.signatureAlgorithm == signatureAlgorithm) {
      parts.publicKeyAlgorithm = e.publicKeyAlgorithm;
      parts.hashAlgorithm = e.hashAlgorithm;
      return true;
    }
  }
  return false;
}

// An unrecognised identifier becomes SB_ALGORITHM_UNKNOWN, which no row has as its signature
// algorithm, so the call returns false.
bool GetSignatureAlgorithmParts(const ByteArray& oid, TSBSignatureAlgorithmParts& parts) {
  return GetSignatureAlgorithmParts(GetAlgorithmByOID(oid), parts);
}

int GetSignatureAlgorithm(int publicKeyAlgorithm, int hashAlgorithm) {
  // Without this test an RSA key with an unknown digest would match the bare key row and return
  // SB_ALGORITHM_PK_RSA as if it were a signature algorithm.
  if (hashAlgorithm == SB_ALGORITHM_UNKNOWN) return SB_ALGORITHM_UNKNOWN;
  // SB_ALGORITHM_PK_RSAPSS and SB_ALGORITHM_PK_EC have no row with a digest, so they end in
  // SB_ALGORITHM_UNKNOWN whatever digest is given.
  for (const auto& e : kSignatures)
    if (e.publicKeyAlgorithm == publicKeyAlgorithm && e.hashAlgorithm == hashAlgorithm) return e.signatureAlgorithm;
  return SB_ALGORITHM_UNKNOWN;
}

int GetHashAlgorithmOfMAC(int macAlgorithm) {
  for (const auto& e : kMACs)
    if (e.mac == macAlgorithm) return e.hash;
  return SB_ALGORITHM_UNKNOWN;
}

int GetMACAlgorithmByHash(int hashAlgorithm) {
  for (const auto& e : kMACs)
    if (e.hash == hashAlgorithm) return e.mac;
  return SB_ALGORITHM_UNKNOWN;
}

// Works because no row of kMACs has SB_ALGORITHM_UNKNOWN as its hash.
bool IsMACAlgorithm(int algorithm) { return GetHashAlgorithmOfMAC(algorithm) != SB_ALGORITHM_UNKNOWN; }

// Decodes the whole identifier before deciding on the form: one bad sub-identifier discards the
// arcs already collected and shows all the octets in hexadecimal. An empty oid counts as invalid.
std::string OIDToString(const ByteArray& oid) {
  std::string out;
  bool valid = !oid.empty();
  size_t i = 0;
  bool first = true;
  while (valid && i < oid.size()) {
    // A sub-identifier: base-128 digits, high bit set on all but the last; DER forbids a leading 0x80.
    if (oid[i] == 0x80) {
      valid = false;
      break;
    }
    uint64_t value = 0;
    size_t octets = 0;
    bool complete = false;
    while (i < oid.size()) {
      const uint8_t b = oid[i++];
      // Nine octets carry 63 bits, so the shift below cannot lose any; a tenth leaves complete
      // false and makes the identifier invalid.
      if (++octets > kMaxSubIdentifierOctets) break;
      // Seven bits per octet, most significant first: 86 48 gives 6 * 128 + 72 = 840.
      value = value << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) {
        complete = true;
        break;
      }
    }
    // Reached when the octets end while the high bit still announces another, or when the length
    // limit is passed.
    if (!complete) {
      valid = false;
      break;
    }
    if (first) {
      // The first sub-identifier carries the first two arcs: 40 * X + Y, with X at most 2.
      const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      // 0x2A is 42 and gives "1.2"; 0x60 is 96 and gives "2.16", since everything from 80 up
      // belongs to arc 2.
      out = std::to_string(top) + "." + std::to_string(value - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
  }
  if (valid) return out;
  return "[" + ToHex(oid) + "]";
}

// Parses all arcs first, then encodes them, so no partial identifier is returned for bad text.
ByteArray OIDFromString(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t value = 0;
  bool haveDigit = false;
  // Runs one step past the last character so that the end closes the final arc just as a dot does.
  // An arc without digits, as in "1..2" or "1.2.", is refused.
  for (size_t i = 0; i <= dotted.size(); ++i) {
    if (i == dotted.size() || dotted[i] == '.') {
      if (!haveDigit) return {};
      arcs.push_back(value);
      value = 0;
      haveDigit = false;
      continue;
    }
    const char c = dotted[i];
    if (c < '0' || c > '9') return {};
    // Tested before multiplying, so value * 10 + 9 still fits in 64 bits.
    if (value > (std::numeric_limits<uint64_t>::max() - 9) / 10) return {};
    value = value * 10 + static_cast<uint64_t>(c - '0');
    haveDigit = true;
  }
  // The first two arcs share one number, so below arc 2 the second must stay under 40; otherwise
  // 1.40 would encode as 80, the same as 2.0.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return {};
  // Leaves room for the largest addend, 2 * 40.
  if (arcs[1] > std::numeric_limits<uint64_t>::max() - 80) return {};
  std::vector<uint64_t> subs{arcs[0] * 40 + arcs[1]};
  subs.insert(subs.end(), arcs.begin() + 2, arcs.end());
  ByteArray out;
  for (uint64_t sub : subs) {
    // Ten groups of seven bits are enough for any 64-bit value.
    uint8_t digits[10];
    size_t n = 0;
    // Collects groups from the lowest up, at least one even for 0, then writes them in reverse
    // with the high bit set on all but the last. For 2.999 the number is 1079, stored as 0x37,
    // 0x08 and written as 88 37.
    do {
      digits[n++] = static_cast<uint8_t>(sub & 0x7F);
      sub >>= 7;
    } while (sub != 0);
    while (n > 1) out.push_back(digits[--n] | 0x80);
    out.push_back(digits[0]);
  }
  return out;
}

}  // namespace zs
