// The XML-DSig algorithm tables: signature, HMAC and digest methods with their URIs and the digests they use, the
// placement and method-kind enumerations, and the security error of the signature builder.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/ElErrors.h"
#include "common/UString.h"
#include "xml/SBXMLDefs.h"

namespace zs {

// Errors of the checks on keys and methods; other failures of the builder raise EElXMLError.
ZS_DECLARE_ENGINE_ERROR(EElXMLSecurityError, EElXMLError);

inline constexpr std::u16string_view kXMLDSig11Namespace = u"http://www.w3.org/2009/xmldsig11#";
inline constexpr std::u16string_view kXMLDSigMoreNamespace = u"http://www.w3.org/2007/05/xmldsig-more#";
inline constexpr std::u16string_view kXMLExcC14NNamespace = u"http://www.w3.org/2001/10/xml-exc-c14n#";

enum TElXMLSignatureType : uint8_t { xstDetached = 0, xstEnveloping = 1, xstEnveloped = 2 };
enum TElXMLSignatureCompliance : uint8_t { xscDSIG = 0 };
enum TElXMLSigMethodType : uint8_t { xmtSig = 0, xmtMAC = 1 };

enum TElXMLSignatureMethod : uint8_t {
  xsmDSS = 0, xsmRSA_MD5, xsmRSA_SHA1, xsmRSA_SHA256, xsmRSA_SHA384, xsmRSA_SHA512, xsmRSA_RIPEMD160,
  xsmECDSA_SHA1, xsmGOST1994, xsmGOST2001, xsmRSA_SHA224, xsmRSA_Whirlpool, xsmDSA_SHA256, xsmECDSA_SHA224,
  xsmECDSA_SHA256, xsmECDSA_SHA384, xsmECDSA_SHA512, xsmECDSA_RIPEMD160, xsmECDSA_Whirlpool, xsmRSA_PSS,
  xsmRSA_PSS_MD5_MGF1, xsmRSA_PSS_SHA1_MGF1, xsmRSA_PSS_SHA224_MGF1, xsmRSA_PSS_SHA256_MGF1,
  xsmRSA_PSS_SHA384_MGF1, xsmRSA_PSS_SHA512_MGF1, xsmRSA_PSS_RIPEMD160_MGF1, xsmRSA_PSS_Whirlpool_MGF1
};
constexpr int kXMLSignatureMethodCount = 28;

enum TElXMLMACMethod : uint8_t {
  xmmHMAC_MD5 = 0, xmmHMAC_SHA1, xmmHMAC_SHA224, xmmHMAC_SHA256, xmmHMAC_SHA384, xmmHMAC_SHA512, xmmHMAC_RIPEMD160
};
constexpr int kXMLMACMethodCount = 7;

enum TElXMLDigestMethod : uint8_t {
  xdmMD5 = 0, xdmSHA1, xdmSHA224, xdmSHA256, xdmSHA384, xdmSHA512, xdmRIPEMD160, xdmGOST, xdmWhirlpool,
  xdmSHA3_224, xdmSHA3_256, xdmSHA3_384, xdmSHA3_512
};
constexpr int kXMLDigestMethodCount = 13;

// The key kind a signature method needs.
enum class TXMLKeyKind { RSA, DSA, EC, GOST94, GOST2001 };

// Signature method -> URI; raises "Signature method not supported." outside the table.
UString SignatureMethodURI(int method);
// The digest (SB_ALGORITHM_DGST_*) a signature method hashes with; for xsmRSA_PSS the default SHA-256.
int SignatureMethodHash(int method);
TXMLKeyKind SignatureMethodKeyKind(int method);
bool IsRSAPSSMethod(int method);

// HMAC method -> URI and output length in bits; raises "HMAC method not supported." outside the table.
UString MACMethodURI(int method);
int MACMethodOutputBits(int method);
int MACMethodHash(int method);

// Digest method -> URI and SB_ALGORITHM_DGST_*; raises "Hash algorithm not supported" outside the table.
UString DigestMethodURI(int method);
int DigestMethodHash(int method);

// Short names for the command line ("rsa-sha256", "hmac-sha1", "sha3-256"); -1 when unknown.
std::string_view SignatureMethodName(int method);
std::string_view MACMethodName(int method);
std::string_view DigestMethodName(int method);
int SignatureMethodByName(std::string_view name);
int MACMethodByName(std::string_view name);
int DigestMethodByName(std::string_view name);

}  // namespace zs
