// The engine's algorithm constants and the object identifiers that name the same algorithms in DER structures.
//
// Every layer names an algorithm by one of these integers; the values of the digest constants, the HMAC-SHA-1
// constant and the RSA constant cross the plug-in boundary (the settings converter produces them) and must never
// change. Object identifiers are handled as the content octets of a DER OBJECT IDENTIFIER (no tag, no length).
#pragma once

#include <string>
#include <string_view>

#include "common/Bytes.h"

namespace zs {

// Digests.
constexpr int SB_ALGORITHM_DGST_SHA1 = 0x7101;    // 28929
constexpr int SB_ALGORITHM_DGST_MD5 = 0x7102;     // 28930
constexpr int SB_ALGORITHM_DGST_MD2 = 0x7103;     // 28931 (named by old certificates; not computed)
constexpr int SB_ALGORITHM_DGST_SHA256 = 0x7104;  // 28932
constexpr int SB_ALGORITHM_DGST_SHA384 = 0x7105;  // 28933
constexpr int SB_ALGORITHM_DGST_SHA512 = 0x7106;  // 28934
constexpr int SB_ALGORITHM_DGST_SHA224 = 0x7107;  // 28935
constexpr int SB_ALGORITHM_DGST_SSL3 = 0x710B;    // 28939: MD5 and SHA-1 side by side (36 octets), no identifier
// Digests the XML signatures name (and PKCS#1 DigestInfo can carry).
constexpr int SB_ALGORITHM_DGST_RIPEMD160 = 0x7109;        // 28937
constexpr int SB_ALGORITHM_DGST_GOST_R3411_1994 = 0x710C;  // 28940
constexpr int SB_ALGORITHM_DGST_WHIRLPOOL = 0x710D;        // 28941
constexpr int SB_ALGORITHM_DGST_SHA3_224 = 0x7111;         // 28945
constexpr int SB_ALGORITHM_DGST_SHA3_256 = 0x7112;         // 28946
constexpr int SB_ALGORITHM_DGST_SHA3_384 = 0x7113;         // 28947
constexpr int SB_ALGORITHM_DGST_SHA3_512 = 0x7114;         // 28948

// Keyed hashes (RFC 2104 HMAC over the digest of the same name).
constexpr int SB_ALGORITHM_MAC_HMACSHA1 = 0x7301;    // 29441
constexpr int SB_ALGORITHM_MAC_HMACSHA224 = 0x7302;  // 29442
constexpr int SB_ALGORITHM_MAC_HMACSHA256 = 0x7303;  // 29443
constexpr int SB_ALGORITHM_MAC_HMACSHA384 = 0x7304;  // 29444
constexpr int SB_ALGORITHM_MAC_HMACSHA512 = 0x7305;  // 29445
constexpr int SB_ALGORITHM_MAC_HMACMD5 = 0x7306;     // 29446
constexpr int SB_ALGORITHM_MAC_HMACRIPEMD160 = 0x7307;  // 29447

// Public-key algorithms.
constexpr int SB_ALGORITHM_PK_RSA = 0x7401;       // 29697: rsaEncryption
constexpr int SB_ALGORITHM_PK_DSA = 0x7402;       // 29698
constexpr int SB_ALGORITHM_PK_RSAOAEP = 0x7403;   // 29699: an RSA key restricted to OAEP
constexpr int SB_ALGORITHM_PK_RSAPSS = 0x7404;    // 29700: an RSA key restricted to PSS (RSASSA-PSS)
constexpr int SB_ALGORITHM_PK_EC = 0x7409;        // 29705: id-ecPublicKey (ECDSA with a named curve)

// Signature algorithms: a public-key algorithm together with the digest it signs.
constexpr int SB_ALGORITHM_SIG_MD2_RSA = 0x7501;
constexpr int SB_ALGORITHM_SIG_MD5_RSA = 0x7502;
constexpr int SB_ALGORITHM_SIG_SHA1_RSA = 0x7503;
constexpr int SB_ALGORITHM_SIG_SHA224_RSA = 0x7504;
constexpr int SB_ALGORITHM_SIG_SHA256_RSA = 0x7505;
constexpr int SB_ALGORITHM_SIG_SHA384_RSA = 0x7506;
constexpr int SB_ALGORITHM_SIG_SHA512_RSA = 0x7507;
constexpr int SB_ALGORITHM_SIG_SHA1_DSA = 0x7508;
constexpr int SB_ALGORITHM_SIG_SHA224_DSA = 0x7509;
constexpr int SB_ALGORITHM_SIG_SHA256_DSA = 0x750A;

// No algorithm, or an identifier that is not recognised.
constexpr int SB_ALGORITHM_UNKNOWN = 0x7FFF;  // 32767

// Digest constant -> identifier (for SHA-1: 2B 0E 03 02 1A). Empty for a constant without one, which callers
// treat as "unsupported".
ByteArray GetOIDByHashAlgorithm(int algorithm);
// Identifier -> digest constant, by exact comparison; SB_ALGORITHM_UNKNOWN when it names no digest.
int GetHashAlgorithmByOID(const ByteArray& oid);

// The same for every constant above (digests, HMACs, public-key and signature algorithms). Where several
// identifiers name one algorithm (sha1WithRSAEncryption and the older OIW one) the first is the one returned.
ByteArray GetOIDByAlgorithm(int algorithm);
int GetAlgorithmByOID(const ByteArray& oid);

// The parts of a signature algorithm. rsaEncryption and the RSASSA-PSS identifier give SB_ALGORITHM_PK_RSA with
// SB_ALGORITHM_UNKNOWN as the digest (the digest comes from elsewhere: the signer's digest algorithm, the PSS
// parameters). False, with both set to SB_ALGORITHM_UNKNOWN, when the identifier names no signature algorithm.
struct TSBSignatureAlgorithmParts {
  int publicKeyAlgorithm = SB_ALGORITHM_UNKNOWN;
  int hashAlgorithm = SB_ALGORITHM_UNKNOWN;
};
bool GetSignatureAlgorithmParts(const ByteArray& oid, TSBSignatureAlgorithmParts& parts);
bool GetSignatureAlgorithmParts(int signatureAlgorithm, TSBSignatureAlgorithmParts& parts);
// The signature algorithm constant for a public-key algorithm and digest (SB_ALGORITHM_SIG_SHA256_RSA for RSA and
// SHA-256); SB_ALGORITHM_UNKNOWN when there is none.
int GetSignatureAlgorithm(int publicKeyAlgorithm, int hashAlgorithm);

// The digest that an HMAC constant is built on (SB_ALGORITHM_UNKNOWN for anything else), and back.
int GetHashAlgorithmOfMAC(int macAlgorithm);
int GetMACAlgorithmByHash(int hashAlgorithm);
bool IsMACAlgorithm(int algorithm);

// Dotted text of an identifier ("2.16.840.1.101.3.4.2.3") for messages. Content that is no valid identifier
// (truncated or over-long sub-identifiers) is shown as its hexadecimal octets in brackets, so a message still
// says what was found.
std::string OIDToString(const ByteArray& oid);
// The content octets of a dotted identifier; empty when the text is not one.
ByteArray OIDFromString(std::string_view dotted);

}  // namespace zs
