// The message signer: turns bytes into a CMS SignedData made with the private key of a certificate (content
// digest, sorted signed attributes, the signature through the key's own provider, the certificates, RFC 3161
// time-stamp tokens as unsigned attributes), and adds time-stamp tokens to an existing signature.
//
// Results are integer codes (0 = success, SB_MESSAGE_ERROR_* otherwise). Output buffers follow the two-call size
// protocol: a call without a buffer answers SB_MESSAGE_ERROR_BUFFER_TOO_SMALL with a size that the signing call
// never exceeds (unless a time-stamp token is larger than the allowance for it; then the signing call answers the
// same code with the exact size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "certificates/SBCustomCertStorage.h"
#include "cms/SBPKCS7.h"
#include "cms/SBPKCS7Attributes.h"
#include "common/Bytes.h"
#include "common/Stream.h"
#include "common/UString.h"

namespace zs {

class TElCustomTSPClient;

// When no certificate of `storage` has a private key and one has a key the engine cannot read (Ed25519, an EC
// curve outside P-256/384/521), "The certificate's key kind (...) is not supported for this signature"; else empty.
UString UnusableSigningKeyInfo(const TElCustomCertStorage* storage);

// Results of TElMessageSigner (the detached job prints them as four hexadecimal digits).
constexpr int SB_MESSAGE_ERROR_NO_CERTIFICATE = 0x2002;              // 8194: no certificate with a private key
constexpr int SB_MESSAGE_ERROR_BUFFER_TOO_SMALL = 0x2004;            // 8196: OutSize then holds the needed size
constexpr int SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM = 0x2008;       // 8200
constexpr int SB_MESSAGE_ERROR_NO_SIGNED_DATA = 0x200B;              // 8203: Timestamp input is no SignedData
constexpr int SB_MESSAGE_ERROR_INVALID_ATTRIBUTES = 0x200F;          // 8207: signed attributes do not encode
constexpr int SB_MESSAGE_ERROR_UNSUPPORTED_SIGNATURE_TYPE = 0x2011;  // 8209
constexpr int SB_MESSAGE_ERROR_TIMESTAMP_HASH_UNSUPPORTED = 0x2014;  // 8212
constexpr int SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED = 0x2017;   // 8215: ErrorInfo holds the reason
constexpr int SB_MESSAGE_ERROR_NO_TSP_CLIENT = 0x2019;               // 8217
constexpr int SB_MESSAGE_ERROR_RSA_SIGNING_FAILED = 0x201B;          // 8219
constexpr int SB_MESSAGE_ERROR_DSA_SIGNING_FAILED = 0x201C;          // 8220
constexpr int SB_MESSAGE_ERROR_PSS_SIGNING_FAILED = 0x201D;          // 8221
constexpr int SB_MESSAGE_ERROR_EC_SIGNING_FAILED = 0x201F;           // 8223
constexpr int SB_MESSAGE_ERROR_GOST_SIGNING_FAILED = 0x2023;         // 8227
constexpr int SB_MESSAGE_ERROR_INPUT_IS_HASH_NOT_DETACHED = 0x2028;  // 8232

// Allowances of the output size estimate: per signer (signed attributes the signer adds, encoding slack), for
// the time-stamp token when a TSP client is set, and on top of everything.
constexpr int64_t kMessageSignerSpacePerSigner = 4096;
constexpr int64_t kMessageSignerSpaceForTimestamp = 2048;
constexpr int64_t kMessageSignerSpaceReserve = 128;
// Timestamp(): the output may grow by this much over the input.
constexpr int64_t kMessageSignerTimestampSpace = 8192;

// A fixed underlying type: the detached job converts a boundary byte, and any value must be representable.
enum TSBMessageSignatureType : int32_t { mstPublicKey = 0, mstMAC = 1 };

// TSBSigningOptions: a set of these bits (bit number = the option's value).
enum TSBSigningOption : uint32_t {
  soInsertMessageDigests = 1u << 0,
  soIgnoreTimestampFailure = 1u << 1,
  soNoOuterContentInfo = 1u << 2,
  soRawCountersign = 1u << 3,
  soInsertSigningTime = 1u << 4,
  soUseGeneralizedTimeFormat = 1u << 5,
  soIgnoreBadCountersignatures = 1u << 6,
  soUseImplicitContent = 1u << 7
};
using TSBSigningOptions = uint32_t;

enum TSBSignOperationType { sotGeneric = 0, sotAsyncPrepare = 1, sotAsyncComplete = 2 };

// The base of the message processors: error details of the last operation and a progress event.
class TElMessageProcessor {
 public:
  virtual ~TElMessageProcessor() = default;

  const UString& ErrorInfo() const { return errorInfo_; }
  int ErrorInfoCode() const { return errorInfoCode_; }
  int ErrorInfoSupplCode() const { return errorInfoSupplCode_; }

  // (processed, total) -> false to cancel; not raised by the signing roads.
  std::function<bool(int64_t processed, int64_t total)> OnProgress;

 protected:
  void ClearErrorInfo() {
    errorInfo_.clear();
    errorInfoCode_ = 0;
    errorInfoSupplCode_ = 0;
  }
  void SetErrorInfo(const UString& text, int code) {
    errorInfo_ = text;
    errorInfoCode_ = code;
  }

 private:
  UString errorInfo_;
  int errorInfoCode_ = 0;
  int errorInfoSupplCode_ = 0;
};

class TElMessageSigner : public TElMessageProcessor {
 public:
  TElMessageSigner();
  ~TElMessageSigner() override;
  TElMessageSigner(const TElMessageSigner&) = delete;
  TElMessageSigner& operator=(const TElMessageSigner&) = delete;

  // Settings (defaults as the constructor sets them). The storage and the TSP client are not owned: the caller
  // keeps them alive while the signer uses them.
  // RSA keys sign RSASSA-PSS (the signer's digest for hash and MGF1, salt of the digest's length) instead of
  // PKCS #1 v1.5. EC keys always sign ECDSA with the signer's digest.
  bool UsePSS = false;
  // Each signer's signed attributes carry signing-certificate-v2 (RFC 5035) naming its certificate, as the CAdES
  // and PAdES baseline profiles require.
  bool InsertSigningCertificateV2 = false;
  TElCustomCertStorage* CertStorage = nullptr;
  TElCustomCertStorage* RecipientCerts = nullptr;
  int HashAlgorithm = 0x7101;  // SB_ALGORITHM_DGST_SHA1
  int MacAlgorithm = 0x7301;   // SB_ALGORITHM_MAC_HMACSHA1
  bool IncludeCertificates = true;
  bool IncludeChain = false;
  TSBMessageSignatureType SignatureType = mstPublicKey;
  ByteArray ContentType;  // OBJECT IDENTIFIER contents; id-data after construction
  bool UseUndefSize = true;
  TSBSigningOptions SigningOptions = soInsertMessageDigests;
  ByteArray DigestEncryptionAlgorithm;  // overrides rsaEncryption when set
  double SigningTime = 0;               // engine date-time (UTC) of the signingTime attribute; 0 = now
  TSBSignOperationType OperationType = sotGeneric;
  int64_t ExtraSpace = 0;
  bool InputIsHash = false;
  TElCustomTSPClient* TSPClient = nullptr;

  TElPKCS7Attributes& AuthenticatedAttributes() { return aAttributes_; }
  TElPKCS7Attributes& UnauthenticatedAttributes() { return uAttributes_; }
  // The content digest of the last signing.
  const ByteArray& DataHash() const { return dataHash_; }

  // Signs `inSize` bytes. `detached`: the content is not written into the output. Two-call protocol: without a
  // buffer (or with a too small one) answers SB_MESSAGE_ERROR_BUFFER_TOO_SMALL and sets `outSize`; the size
  // query computes no digest and contacts no time-stamp server. After success `outSize` is the written length.
  int Sign(const void* inBuffer, size_t inSize, void* outBuffer, size_t& outSize, bool detached);
  // The same over streams, without the size protocol: `inCount` bytes (0 = to the end) from `in`'s position are
  // digested in chunks and, unless detached, copied from `in` into `out` (never held in memory).
  int Sign(TStream& in, TStream& out, bool detached, int64_t inCount = 0);
  // Adds a time-stamp token to every signer of an existing signature. The output may be up to
  // kMessageSignerTimestampSpace bytes longer than the input; a smaller `outSize` is answered with
  // SB_MESSAGE_ERROR_BUFFER_TOO_SMALL before anything else happens.
  int Timestamp(const void* inBuffer, size_t inSize, void* outBuffer, size_t& outSize);

 private:
  struct Content;
  int SignPublicKey(Content& content, bool detached, TElPKCS7Message& message);
  int64_t EstimateSize(int64_t inSize, bool detached);
  int TimestampSigners(TElPKCS7SignedData& signedData);
  void AddCertificates(TElPKCS7SignedData& signedData) const;
  TElX509Certificate* FirstSigningCertificate() const;

  TElPKCS7Attributes aAttributes_;
  TElPKCS7Attributes uAttributes_;
  ByteArray dataHash_;
};

}  // namespace zs
