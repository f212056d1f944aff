// The RFC 3161 time-stamp client: builds a TimeStampReq for a digest, hands it to a transport, reads the
// TimeStampResp, checks the returned token (its CMS signature with its own certificates, the imprint, the nonce,
// the certificates asked for) and gives the token back.
//
// The transport is an event (TElFileTSPClient::OnTimestampNeeded); TZS_WinInetTSPClient answers it with an HTTPS
// POST. Nothing a server sends can make Timestamp throw: every outcome is a returned code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "cms/SBPKCS7.h"
#include "common/Bytes.h"
#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

// Results of TElCustomTSPClient::Timestamp (0 = success). The token's CMS verification adds its own codes (below)
// and -1 marks a token content that is not a well-formed TSTInfo.
constexpr int SB_TSP_ERROR_GENERAL_ERROR = 0x14005;          // 81925: server status not granted / exception
constexpr int SB_TSP_ERROR_ABORTED = 0x14802;                // 83970: the transport reported failure
constexpr int SB_TSP_ERROR_NOT_CONFIGURED = 0x14803;         // 83971: no OnTimestampNeeded, no (known) hash
                                                             // algorithm, or an unsupported request format
constexpr int SB_TSP_ERROR_WRONG_DATA = 0x14805;             // 83973: empty or unparseable TimeStampResp
constexpr int SB_TSP_ERROR_WRONG_IMPRINT = 0x14806;          // 83974: imprint differs from the request
constexpr int SB_TSP_ERROR_WRONG_NONCE = 0x14807;            // 83975: nonce differs from the request
constexpr int SB_TSP_ERROR_UNEXPECTED_CERTIFICATES = 0x14808;  // 83976: certificates sent though not asked for
constexpr int SB_TSP_ERROR_BAD_TSTINFO = -1;                 // token content is not a TSTInfo

// LastValidationResult before a token was verified. The verification's own codes are SB_CMS_VERIFY_* of
// cms/SBCMSVerify.h (8194 no signer certificate, 8200, 8204, 8205, 8211) and the CMS loader's (7681 upward).
constexpr int SB_TSP_TOKEN_NOT_VERIFIED = 0x14001;  // 81921
// OnCertificateValidate declared the TSA certificate invalid.
constexpr int SB_TSP_ERROR_INVALID_CERTIFICATE = 0x200C;  // 8204

// What "an exception anywhere in the reply processing" reports as the server's status and failure bits.
constexpr int kTSPExceptionFailureInfo = 25;
// Nonces are positive 64-bit INTEGERs; a longer preset nonce is cut to this many octets in the request.
constexpr size_t kTSPNonceSize = 8;

enum TSBPKIStatus : int32_t {
  psGranted = 0,
  psGrantedWithMods = 1,
  psRejection = 2,
  psWaiting = 3,
  psRevocationWarning = 4,
  psRevocationNotification = 5,
  psKeyUpdateWarning = 6
};

// TSBTSPOptions: a set of these bits.
enum TSBTSPOption : uint32_t {
  tsoIncludeReqPolicy = 1u << 0,    // accepted for compatibility: reqPolicy is written whenever ReqPolicy is set,
                                    // and never as an empty OBJECT IDENTIFIER (which no TSA could parse)
  tsoIgnoreBadSignature = 1u << 1,  // accept a token whose CMS signature does not verify
  tsoIgnoreBadNonce = 1u << 2       // accept a token whose nonce differs from the request's
};
using TSBTSPOptions = uint32_t;

enum TSBTSPRequestFormat { tsfRFC3161 = 0, tsfCMS = 1 };

// The values of one time stamp.
class TElTSPInfo {
 public:
  // Fills the nonce with 8 random octets, the first one made positive and non-zero.
  TElTSPInfo();
  virtual ~TElTSPInfo() = default;
  TElTSPInfo(const TElTSPInfo&) = delete;
  TElTSPInfo& operator=(const TElTSPInfo&) = delete;

  // The request nonce (INTEGER contents, big-endian); a client keeps it for all its requests.
  const ByteArray& Nonce() const { return nonce_; }
  void SetNonce(const ByteArray& nonce) { nonce_ = nonce; }
  // From the token's TSTInfo.
  const ByteArray& SerialNumber() const { return serialNumber_; }  // INTEGER contents
  double Time() const { return time_; }                            // genTime (UTC, engine date-time)
  bool AccuracySet() const { return accuracySet_; }
  int AccuracySec() const { return accuracySec_; }
  int AccuracyMilli() const { return accuracyMilli_; }
  int AccuracyMicro() const { return accuracyMicro_; }
  // The TSA's GeneralName as DER (the element inside [0]), when the token names one.
  const ByteArray& TSAName() const { return tsaName_; }
  bool TSANameSet() const { return tsaNameSet_; }

  // Forgets the values of the last token (the nonce stays).
  virtual void Reset();

 protected:
  ByteArray nonce_;
  ByteArray serialNumber_;
  double time_ = 0;
  bool accuracySet_ = false;
  int accuracySec_ = 0, accuracyMilli_ = 0, accuracyMicro_ = 0;
  ByteArray tsaName_;
  bool tsaNameSet_ = false;
};

class TElCustomTSPClient;

// The time stamp of the client's last exchange: the token and what was read from it.
class TElClientTSPInfo : public TElTSPInfo {
 public:
  explicit TElClientTSPInfo(TElCustomTSPClient* owner = nullptr) : owner_(owner) {}

  // Verifies the token (a CMS ContentInfo with SignedData over a TSTInfo) with its own certificates and reads the
  // TSTInfo. Returns 0, a verification code (SB_CMS_VERIFY_*, or a CMS loader code from 7681 upward) or -1.
  // A failed verification is returned unless IgnoreBadSignature is set; a signer certificate that is missing
  // (8194) is accepted when the owner asked for no certificates.
  int ParseCMS(const ByteArray& token);

  const ByteArray& CMS() const { return cms_; }
  // The token's certificates, in token order.
  const TElMemoryCertStorage& Certificates() const { return message_->SignedData().Certificates(); }
  // The certificate of the token's (first) signer among Certificates(), or null.
  const TElX509Certificate* SignerCertificate() const;
  const ByteArray& MessageImprint() const { return messageImprint_; }  // DER SEQUENCE
  const ByteArray& ResponseNonce() const { return responseNonce_; }    // INTEGER contents, empty when absent
  bool IgnoreBadSignature() const { return ignoreBadSignature_; }
  void SetIgnoreBadSignature(bool value) { ignoreBadSignature_ = value; }
  int LastValidationResult() const { return lastValidationResult_; }
  // Algorithm (SB_ALGORITHM_DGST_*, SB_ALGORITHM_UNKNOWN when unknown) and digest of the token's imprint.
  int HashAlgorithm() const { return hashAlgorithm_; }
  const ByteArray& HashedData() const { return hashedData_; }
  // The OBJECT IDENTIFIER contents of the imprint's algorithm.
  const ByteArray& ImprintAlgorithmOID() const { return imprintAlgorithmOID_; }

  void Reset() override;

 private:
  int ParseTSTInfo(const ByteArray& content);

  TElCustomTSPClient* owner_;
  ByteArray cms_;
  std::unique_ptr<TElPKCS7Message> message_ = std::make_unique<TElPKCS7Message>();
  int signerIndex_ = -1;
  ByteArray messageImprint_;
  ByteArray responseNonce_;
  bool ignoreBadSignature_ = false;
  int lastValidationResult_ = SB_TSP_TOKEN_NOT_VERIFIED;
  ByteArray imprintAlgorithmOID_;
  int hashAlgorithm_ = 0;
  ByteArray hashedData_;
};

// The client: request options, the request encoder, the response reader and the token checks.
class TElCustomTSPClient {
 public:
  // (sender, result code): every non-zero code of an exchange.
  using TSBTSPErrorEvent = std::function<void(TElCustomTSPClient& sender, int resultCode)>;
  // (sender, the token's signer certificate or null, all its certificates) -> true when valid.
  using TSBCertificateValidateEvent = std::function<bool(
      TElCustomTSPClient& sender, const TElX509Certificate* signer, const TElCustomCertStorage& certificates)>;

  TElCustomTSPClient();
  virtual ~TElCustomTSPClient() = default;
  TElCustomTSPClient(const TElCustomTSPClient&) = delete;
  TElCustomTSPClient& operator=(const TElCustomTSPClient&) = delete;

  // Asks for a time stamp over `hashedData` (a digest made with HashAlgorithm). Returns 0 with the token in
  // `replyCMS`, or a code (see SB_TSP_ERROR_*); `serverResult` and `failureInfo` are the server's status and
  // failure bits (0 when no reply was read).
  virtual int Timestamp(const ByteArray& hashedData, TSBPKIStatus& serverResult, int& failureInfo,
                        ByteArray& replyCMS) = 0;

  TElClientTSPInfo& TSPInfo() { return *tspInfo_; }
  const TElClientTSPInfo& TSPInfo() const { return *tspInfo_; }

  // The digest algorithm named in the request (SB_ALGORITHM_DGST_*); default SHA-1.
  int HashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  int CMSSignHashAlgorithm = SB_ALGORITHM_DGST_SHA1;  // for tsfCMS requests (not supported)
  bool IncludeCertificates = true;    // certReq
  ByteArray ReqPolicy;                // OBJECT IDENTIFIER contents, empty = none
  TSBTSPOptions Options = 0;
  TSBTSPRequestFormat RequestFormat = tsfRFC3161;

  TSBTSPErrorEvent OnTSPError;
  TSBCertificateValidateEvent OnCertificateValidate;

  // The DER TimeStampReq for `hashedData` with the current settings and nonce. Raises EElTSPError for an unknown
  // hash algorithm or an unsupported request format.
  ByteArray CreateRequest(const ByteArray& hashedData) const;
  // Reads a TimeStampResp (DER, or its Base64 text) and verifies its token: 0 (the token, possibly empty for a
  // granted reply without one, in `replyCMS`), 83973, 81925, a verification code, 8204 or -1. A status other than
  // granted or granted-with-modifications is 81925 even when the reply carries a token. Never throws.
  int ProcessReply(const ByteArray& reply, TSBPKIStatus& serverResult, int& failureInfo, ByteArray& replyCMS);
  // Checks the token read by ProcessReply against the request: 0, 83975, 83974 or 83976.
  int MatchReplyToRequest(const ByteArray& hashedData) const;

 protected:
  // Raises OnTSPError for a non-zero code and returns the code.
  int Report(int code);

 private:
  std::unique_ptr<TElClientTSPInfo> tspInfo_;
};

ZS_DECLARE_ENGINE_ERROR(EElTSPError, EElEngineError);

// A client whose transport is an event: it receives the request and writes the server's reply.
class TElFileTSPClient : public TElCustomTSPClient {
 public:
  // (sender, request stream at position 0, empty reply stream, succeeded = true on entry).
  using TSBTimestampNeededEvent =
      std::function<void(TElCustomTSPClient& sender, TStream& requestStream, TStream& replyStream, bool& succeeded)>;

  int Timestamp(const ByteArray& hashedData, TSBPKIStatus& serverResult, int& failureInfo,
                ByteArray& replyCMS) override;

  TSBTimestampNeededEvent OnTimestampNeeded;
  // False: the request stream holds a complete TimeStampReq; true: only the digest.
  bool HashOnlyNeeded = false;
};

// Replies longer than this are not read (a TimeStampResp with a few certificates is a few kilobytes).
constexpr int64_t kTSPMaxReplySize = 1 << 20;

}  // namespace zs
