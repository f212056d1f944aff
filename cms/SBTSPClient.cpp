/*
 * Builds a time-stamp request for a digest, hands it to the caller's transport handler and decides
 * whether the reply may be accepted. One pass of Timestamp writes the request, calls the handler,
 * has ProcessReply unwrap the server's answer, then has MatchReplyToRequest compare it with what
 * was asked. In between, ParseCMS verifies the signed token and ParseTSTInfo reads the fields
 * inside it. The client and its info object share state: the nonce drawn at construction goes into
 * the request and must still be there when the reply is matched, whereas the reply fields are
 * cleared before each parse.
 */
#include "cms/SBTSPClient.h"

#include <algorithm>
#include <limits>

#include "certificates/SBASN1Tree.h"
#include "cms/SBCMSVerify.h"
#include "common/Base64.h"
#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBRandom.h"

namespace zs {
namespace {

// Lets integers be compared by value whatever their padding: 00 8A 01 becomes 8A 01. A zero value,
// like empty content, becomes an empty array.
ByteArray StripLeadingZeros(const ByteArray& v) {
  auto it = std::find_if(v.begin(), v.end(), [](uint8_t b) { return b != 0; });
  return ByteArray(it, v.end());
}

// The value of the last (up to) five content octets, big-endian, as the status and failure bits are read.
uint64_t LastOctetsValue(const ByteArray& content) {
  uint64_t value = 0;
  // With seven octets the loop starts at index 2. At most 40 bits are gathered, so the shifts stay
  // inside 64 bits, and empty content gives 0.
  const size_t start = content.size() > 5 ? content.size() - 5 : 0;
  for (size_t i = start; i < content.size(); ++i) value = (value << 8) | content[i];
  return value;
}

// The exact input bytes of a parsed element (offsets are relative to `input`).
ByteArray InputBytesOf(const TElASN1CustomTag& tag, const ByteArray& input) {
  const int64_t offset = tag.TagOffset(), size = tag.TagSize();
  // The size is compared with what remains after the offset, so the sum of the two is never formed
  // and cannot overflow. An element that does not lie inside the input is encoded again from the
  // tree instead.
  if (offset < 0 || size <= 0 || offset > static_cast<int64_t>(input.size()) ||
      size > static_cast<int64_t>(input.size()) - offset)
    return tag.SaveToBytes();
  return ByteArray(input.begin() + offset, input.begin() + offset + size);
}

bool ReadSmallUnsigned(const TElASN1SimpleTag& tag, int& value) {
  const ByteArray content = StripLeadingZeros(tag.Content());
  // Three octets give at most 16777215, which fits an int. Padding is removed first, so 00 03 E8
  // passes as 1000.
  if (content.size() > 3) return false;  // accuracy parts are small; anything larger is nonsense
  value = 0;
  for (uint8_t b : content) value = (value << 8) | b;
  return true;
}

// GeneralizedTime as RFC 3161 writes it: YYYYMMDDhhmmss[.fraction]Z (minutes-only forms tolerated).
bool ParseGeneralizedTime(const ByteArray& text, double& result) {
  auto digits = [&](size_t pos, size_t count, int& out) {
    // The range is checked before any octet is read, so text that ends early is a parse failure
    // and not a read past the end.
    if (pos + count > text.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second = 0, millisecond = 0;
  if (!digits(0, 4, year) || !digits(4, 2, month) || !digits(6, 2, day) || !digits(8, 2, hour) ||
      !digits(10, 2, minute))
    return false;
  size_t pos = 12;
  // In 202401021530Z the Z stands at position 12 and the seconds stay 0. Anything else here must
  // be two digits, so a fraction directly after the minutes is refused.
  if (pos < text.size() && text[pos] != 'Z') {
    if (!digits(pos, 2, second)) return false;
    pos += 2;
  }
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    size_t count = 0;
    int scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits weigh 100, 10 and 1, so .25 gives 250 and .1239 gives 123: digits after the third
      // are consumed but cut off, not rounded.
      if (count < 3) millisecond += (text[pos] - '0') * scale, scale /= 10;
      ++pos, ++count;
    }
    if (count == 0) return false;
  }
  // The Z must be the last octet. The length test comes first, so text[pos] is not read when the
  // text has already run out.
  if (pos + 1 != text.size() || text[pos] != 'Z') return false;
  return TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, result);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// TElTSPInfo

TElTSPInfo::TElTSPInfo() {
  nonce_ = SBRndBytes(kTSPNonceSize);
  // A positive INTEGER whose first octet is never zero, so the nonce is sent as all eight octets.
  nonce_[0] = static_cast<uint8_t>((nonce_[0] & 0x7F) | 0x01);
}

// The nonce is left alone on purpose of the later match: ProcessReply resets this object after the
// request went out, and the reply is then compared with that same nonce.
void TElTSPInfo::Reset() {
  serialNumber_.clear();
  time_ = 0;
  accuracySet_ = false;
  accuracySec_ = accuracyMilli_ = accuracyMicro_ = 0;
  tsaName_.clear();
  tsaNameSet_ = false;
}

// ---------------------------------------------------------------------------------------------------------------
// TElClientTSPInfo

void TElClientTSPInfo::Reset() {
  TElTSPInfo::Reset();
  cms_.clear();
  // The old message is destroyed here, so pointers and references into it must not be kept across
  // a reset. The nonce, the owner and the ignore flag are not touched.
  message_ = std::make_unique<TElPKCS7Message>();
  signerIndex_ = -1;
  messageImprint_.clear();
  responseNonce_.clear();
  lastValidationResult_ = SB_TSP_TOKEN_NOT_VERIFIED;
  hashAlgorithm_ = 0;
  hashedData_.clear();
  imprintAlgorithmOID_.clear();
}

const TElX509Certificate* TElClientTSPInfo::SignerCertificate() const {
  // The index is -1 until a verification has recorded a signer, and the answer is then null.
  return signerIndex_ >= 0 ? Certificates().Certificates(signerIndex_) : nullptr;
}

int TElClientTSPInfo::ParseCMS(const ByteArray& token) {
  const bool ignoreBadSignature = ignoreBadSignature_;
  Reset();
  ignoreBadSignature_ = ignoreBadSignature;
  cms_ = token;

  int verification = message_->LoadFromBuffer(token);
  if (verification == 0 && message_->ContentType() != ctSignedData)
    verification = SB_PKCS7_ERROR_INVALID_CONTENT_INFO;
  ByteArray content;
  if (verification == 0) {
    const TElPKCS7SignedData& sd = message_->SignedData();
    // The same copy of the content is verified and later parsed, so the fields that are read come
    // from the octets the signature was checked against.
    content = sd.Content();
    std::vector<TElCMSSignerVerification> signers;
    verification = VerifySignedData(sd, content, &signers);
    // Only the first signer is recorded, even when verification has failed, so the certificate can
    // still be looked up.
    if (!signers.empty()) signerIndex_ = signers.front().CertificateIndex;
  }
  // Stored before the decision below, because this function can return 0 while the verification
  // code is not zero, either when bad signatures are ignored or when the signer's certificate was
  // not requested.
  lastValidationResult_ = verification;

  if (!ignoreBadSignature_ && verification != 0) {
    // Without certificates in the token (none were asked for) the signer cannot be found: that is expected.
    const bool certificatesNotAsked = owner_ && !owner_->IncludeCertificates;
    if (!(verification == SB_CMS_VERIFY_SIGNER_NOT_FOUND && certificatesNotAsked)) return verification;
  }
  // A token that failed to load or verify also gets here when bad signatures are ignored, so the
  // content kind is tested without relying on the earlier result.
  if (message_->ContentType() != ctSignedData || message_->SignedData().ContentType() != pkcs7oid::TSTInfo)
    return SB_TSP_ERROR_BAD_TSTINFO;
  return ParseTSTInfo(content);
}

// Works on locals and assigns the members only after the last check, so a refused structure leaves
// them as Reset set them.
int TElClientTSPInfo::ParseTSTInfo(const ByteArray& content) {
  TElASN1ConstrainedTag root;
  if (root.LoadFromBufferSingle(content.data(), content.size()) <= 0) return SB_TSP_ERROR_BAD_TSTINFO;
  const TElASN1ConstrainedTag* tst = root.GetConstrained(0);
  // Five fields are mandatory: version, policy, imprint, serial number and time. Fewer than that
  // is refused before any is fetched.
  if (!tst || !tst->CheckType(asn1tag::Sequence, true) || tst->Count() <= 4) return SB_TSP_ERROR_BAD_TSTINFO;

  const TElASN1SimpleTag* version = tst->GetSimple(0);
  if (!version || !version->CheckType(asn1tag::Integer, false) ||
      StripLeadingZeros(version->Content()) != ByteArray{1})
    return SB_TSP_ERROR_BAD_TSTINFO;
  const TElASN1SimpleTag* policy = tst->GetSimple(1);
  if (!policy || !policy->CheckType(asn1tag::OID, false)) return SB_TSP_ERROR_BAD_TSTINFO;

  // messageImprint SEQUENCE { AlgorithmIdentifier, OCTET STRING }
  const TElASN1ConstrainedTag* imprint = tst->GetConstrained(2);
  if (!imprint || !imprint->CheckType(asn1tag::Sequence, true) || imprint->Count() != 2)
    return SB_TSP_ERROR_BAD_TSTINFO;
  const TElASN1ConstrainedTag* algorithm = imprint->GetConstrained(0);
  const TElASN1SimpleTag* hashed = imprint->GetSimple(1);
  if (!algorithm || !algorithm->CheckType(asn1tag::Sequence, true) || algorithm->Count() < 1 ||
      algorithm->Count() > 2 || !hashed || !hashed->CheckType(asn1tag::OctetString, false))
    return SB_TSP_ERROR_BAD_TSTINFO;
  const TElASN1SimpleTag* algorithmOID = algorithm->GetSimple(0);
  if (!algorithmOID || !algorithmOID->CheckType(asn1tag::OID, false)) return SB_TSP_ERROR_BAD_TSTINFO;

  const TElASN1SimpleTag* serial = tst->GetSimple(3);
  if (!serial || !serial->CheckType(asn1tag::Integer, false)) return SB_TSP_ERROR_BAD_TSTINFO;
  const TElASN1SimpleTag* genTime = tst->GetSimple(4);
  double time = 0;
  if (!genTime || !genTime->CheckType(asn1tag::GeneralizedTime, false) ||
      !ParseGeneralizedTime(genTime->Content(), time))
    return SB_TSP_ERROR_BAD_TSTINFO;

  // The optional fields, each at most once and in this order.
  size_t i = 5;
  bool accuracySet = false;
  int accuracy[3] = {0, 0, 0};
  if (const TElASN1ConstrainedTag* acc = tst->GetConstrained(i); acc && acc->CheckType(asn1tag::Sequence, true)) {
    // Accuracy { seconds INTEGER OPTIONAL, millis [0] OPTIONAL, micros [1] OPTIONAL }
    static const uint8_t kTags[3] = {asn1tag::Integer, 0x80, 0x81};
    // The part number only goes up, which enforces order and uniqueness. With just [0] and [1]
    // present, the first skips part 0 and fills part 1, the second fills part 2. With [1] before
    // [0], the second finds no part left and the structure is refused.
    size_t part = 0;
    for (size_t c = 0; c < acc->Count(); ++c) {
      const TElASN1SimpleTag* value = acc->GetSimple(c);
      while (part < 3 && !(value && value->CheckType(kTags[part], false))) ++part;
      if (part == 3 || !ReadSmallUnsigned(*value, accuracy[part])) return SB_TSP_ERROR_BAD_TSTINFO;
      ++part;
    }
    // An empty Accuracy sequence also counts as set, with all three parts zero.
    accuracySet = true;
    ++i;
  }
  // Only the presence of the ordering flag matters here; its value is not kept.
  if (const TElASN1SimpleTag* ordering = tst->GetSimple(i); ordering && ordering->CheckType(asn1tag::Boolean, false))
    ++i;
  ByteArray nonce;
  if (const TElASN1SimpleTag* n = tst->GetSimple(i); n && n->CheckType(asn1tag::Integer, false)) {
    nonce = n->Content();
    ++i;
  }
  ByteArray tsaName;
  bool tsaNameSet = false;
  if (const TElASN1ConstrainedTag* tsa = tst->GetConstrained(i); tsa && tsa->CheckType(asn1tag::A0, true)) {
    if (tsa->Count() != 1) return SB_TSP_ERROR_BAD_TSTINFO;
    tsaName = InputBytesOf(*tsa->GetField(0), content);
    tsaNameSet = true;
    ++i;
  }
  if (const TElASN1ConstrainedTag* ext = tst->GetConstrained(i); ext && ext->CheckType(asn1tag::A1, true)) ++i;
  // Leftover fields mean a duplicate, an unknown field or a wrong order. If a nonce at 5 is
  // followed by an accuracy at 6, the index stops at 6 while the count is 7.
  if (i != tst->Count()) return SB_TSP_ERROR_BAD_TSTINFO;

  messageImprint_ = InputBytesOf(*imprint, content);
  imprintAlgorithmOID_ = algorithmOID->Content();
  hashAlgorithm_ = GetHashAlgorithmByOID(imprintAlgorithmOID_);
  hashedData_ = hashed->Content();
  serialNumber_ = serial->Content();
  time_ = time;
  accuracySet_ = accuracySet;
  accuracySec_ = accuracy[0];
  accuracyMilli_ = accuracy[1];
  accuracyMicro_ = accuracy[2];
  responseNonce_ = std::move(nonce);
  tsaName_ = std::move(tsaName);
  tsaNameSet_ = tsaNameSet;
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// TElCustomTSPClient

TElCustomTSPClient::TElCustomTSPClient() : tspInfo_(std::make_unique<TElClientTSPInfo>(this)) {}

// Hands the code back unchanged so that callers can return and report in one statement; success
// does not reach the handler.
int TElCustomTSPClient::Report(int code) {
  if (code != 0 && OnTSPError) OnTSPError(*this, code);
  return code;
}

ByteArray TElCustomTSPClient::CreateRequest(const ByteArray& hashedData) const {
  if (RequestFormat != tsfRFC3161)
    throw EElTSPError(u"CMS-signed time-stamp requests are not supported", SB_TSP_ERROR_NOT_CONFIGURED);
  const ByteArray oid = GetOIDByHashAlgorithm(HashAlgorithm);
  if (oid.empty()) throw EElTSPError(u"Unsupported hash algorithm", SB_TSP_ERROR_NOT_CONFIGURED);

  std::vector<ByteArray> items;
  items.push_back(asn1::WriteInteger(1u));
  // messageImprint: the algorithm identifier is written without a parameters field.
  items.push_back(
      asn1::WriteSequence({asn1::WriteSequence({asn1::WriteOID(oid)}), asn1::WriteOctetString(hashedData)}));
  // An empty OBJECT IDENTIFIER is not valid DER, so the policy is only written when there is one.
  if (!ReqPolicy.empty()) items.push_back(asn1::WriteOID(ReqPolicy));
  const ByteArray& nonce = tspInfo_->Nonce();
  if (!nonce.empty()) {
    // MatchReplyToRequest cuts the nonce at the same length; the two limits must change together
    // or a correct echo would be refused.
    const size_t size = std::min(nonce.size(), kTSPNonceSize);
    items.push_back(asn1::WritePrimitive(asn1tag::Integer, nonce.data(), size));
  }
  items.push_back(asn1::WriteBoolean(IncludeCertificates));  // certReq is written even when false
  return asn1::WriteSequence(items);
}

int TElCustomTSPClient::ProcessReply(const ByteArray& reply, TSBPKIStatus& serverResult, int& failureInfo,
                                     ByteArray& replyCMS) {
  serverResult = psGranted;
  failureInfo = 0;
  replyCMS.clear();
  // Clears the previous reply first, so an early return below cannot leave its fields to be
  // matched against the new request.
  tspInfo_->Reset();
  try {
    ByteArray decoded;
    // The token is later cut out by offset, so the input must be the very bytes that were parsed:
    // the decoded ones for a Base64 reply.
    const ByteArray& input = DecodeBase64Text(reply.data(), reply.size(), decoded) ? decoded : reply;

    TElASN1ConstrainedTag root;
    if (input.empty() || root.LoadFromBufferSingle(input.data(), input.size()) <= 0) return SB_TSP_ERROR_WRONG_DATA;
    // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken ContentInfo OPTIONAL }
    const TElASN1ConstrainedTag* response = root.GetConstrained(0);
    if (!response || !response->CheckType(asn1tag::Sequence, true)) return SB_TSP_ERROR_WRONG_DATA;
    // PKIStatusInfo ::= SEQUENCE { status INTEGER, statusString PKIFreeText OPTIONAL, failInfo BIT STRING OPTIONAL }
    const TElASN1ConstrainedTag* statusInfo = response->GetConstrained(0);
    if (!statusInfo || !statusInfo->CheckType(asn1tag::Sequence, true)) return SB_TSP_ERROR_WRONG_DATA;
    const TElASN1SimpleTag* status = statusInfo->GetSimple(0);
    if (!status || !status->CheckType(asn1tag::Integer, false)) return SB_TSP_ERROR_WRONG_DATA;

    // The decision uses the whole value: five octets must not pass for "granted" through a truncated copy.
    const uint64_t statusValue = LastOctetsValue(status->Content());
    // An INTEGER is signed, so a single FF octet is -1 and is reported as a rejection, not as
    // status 255.
    const bool negative = !status->Content().empty() && (status->Content()[0] & 0x80) != 0;
    // Limits the value before the cast: 01 00 00 00 00 is reported as 2147483647 and does not wrap
    // to 0. The granted test below uses the unlimited value.
    serverResult = negative ? psRejection
                            : static_cast<TSBPKIStatus>(
                                  std::min<uint64_t>(statusValue, std::numeric_limits<int32_t>::max()));
    const bool granted = !negative && (statusValue == psGranted || statusValue == psGrantedWithMods);

    const TElASN1CustomTag* failField = statusInfo->GetField(1);
    // The optional status text is a constructed element; when it stands at index 1, the failure
    // bits can only be at index 2. They are read before the refusal below, so a refused request
    // still reports its reasons.
    if (failField && failField->IsConstrained()) failField = statusInfo->GetField(2);
    if (failField && failField->CheckType(asn1tag::BitString, false))
      failureInfo = static_cast<int>(static_cast<uint32_t>(LastOctetsValue(failField->AsSimple()->Content())));

    // A token is only taken from a reply that grants it.
    if (!granted) return SB_TSP_ERROR_GENERAL_ERROR;
    const TElASN1CustomTag* token = response->GetField(1);
    // A granted reply without a token returns 0 here with an empty replyCMS. Timestamp still
    // refuses it, because the info object then has no imprint to match.
    if (!token || !token->IsConstrained()) return 0;

    // The token exactly as the server sent it, so that its signature stays verifiable whatever the encoding.
    replyCMS = InputBytesOf(*token, input);
    // Must precede ParseCMS, which reads the flag to decide whether a failed verification ends the
    // parse.
    tspInfo_->SetIgnoreBadSignature((Options & tsoIgnoreBadSignature) != 0);
    if (int r = tspInfo_->ParseCMS(replyCMS); r != 0) return r;

    // The handler is asked only when certificates were requested and signatures count; its refusal
    // turns an otherwise good token into an error.
    if (IncludeCertificates && !(Options & tsoIgnoreBadSignature) && OnCertificateValidate &&
        !OnCertificateValidate(*this, tspInfo_->SignerCertificate(), tspInfo_->Certificates()))
      return SB_TSP_ERROR_INVALID_CERTIFICATE;
    return 0;
  } catch (const std::exception&) {
    // Overwrites a status that may already have been read as granted, so an exception never leaves
    // a success status with the caller.
    serverResult = psRejection;
    failureInfo = kTSPExceptionFailureInfo;
    return SB_TSP_ERROR_GENERAL_ERROR;
  }
}

// Meaningful only after ProcessReply has returned 0, since it compares the fields that call left
// in the info object with the current settings and digest.
int TElCustomTSPClient::MatchReplyToRequest(const ByteArray& hashedData) const {
  const TElClientTSPInfo& info = *tspInfo_;
  if (!(Options & tsoIgnoreBadNonce)) {
    // The nonce as it was sent (at most eight octets); a TSA may echo it with a leading zero octet.
    const ByteArray& nonce = info.Nonce();
    const size_t sentSize = std::min(nonce.size(), kTSPNonceSize);
    const ByteArray sent(nonce.begin(), nonce.begin() + static_cast<std::ptrdiff_t>(sentSize));
    if (StripLeadingZeros(info.ResponseNonce()) != StripLeadingZeros(sent)) return SB_TSP_ERROR_WRONG_NONCE;
  }
  const ByteArray oid = GetOIDByHashAlgorithm(HashAlgorithm);
  // An empty imprint means that no token was parsed. The algorithm is compared by its identifier
  // octets and the digest octet by octet.
  if (info.MessageImprint().empty() || oid.empty() || info.ImprintAlgorithmOID() != oid ||
      info.HashedData() != hashedData)
    return SB_TSP_ERROR_WRONG_IMPRINT;
  if (!IncludeCertificates && info.Certificates().Count() > 0) return SB_TSP_ERROR_UNEXPECTED_CERTIFICATES;
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// TElFileTSPClient

int TElFileTSPClient::Timestamp(const ByteArray& hashedData, TSBPKIStatus& serverResult, int& failureInfo,
                                ByteArray& replyCMS) {
  // The outputs get defined values before the first check, so they can be read after any error
  // return.
  replyCMS.clear();
  serverResult = psGranted;
  failureInfo = 0;
  if (!OnTimestampNeeded || HashAlgorithm == 0) return Report(SB_TSP_ERROR_NOT_CONFIGURED);

  TMemoryStream requestBuffer;
  TStream& request = requestBuffer;
  try {
    // In this mode the handler receives the bare digest instead of an encoded request. The reply
    // is still matched against this object's nonce unless tsoIgnoreBadNonce is set.
    if (HashOnlyNeeded) {
      request.Write(hashedData);
    } else {
      // The nonce was drawn from the shared generator, libgcrypt's strong pool, which keeps itself seeded from
      // the system's entropy.
      request.Write(CreateRequest(hashedData));
    }
  } catch (const EElEngineError& e) {
    // An exception carrying code 0 is given another code, as 0 would tell the caller that the call
    // succeeded.
    return Report(e.ErrorCode() != 0 ? e.ErrorCode() : SB_TSP_ERROR_NOT_CONFIGURED);
  }

  // Writing left the position at the end; without the rewind the handler would find nothing to
  // read.
  request.SetPosition(0);
  TMemoryStream replyStream;
  // Starts as true, so a handler that does not touch the flag counts as successful and its reply
  // is examined.
  bool succeeded = true;
  try {
    OnTimestampNeeded(*this, request, replyStream, succeeded);
  } catch (const std::exception&) {
    succeeded = false;  // a transport that throws has failed like one that says so
  }
  if (!succeeded) return Report(SB_TSP_ERROR_ABORTED);
  // The size limit is applied before any decoding or parsing of the reply.
  if (replyStream.Size() == 0 || replyStream.Size() > kTSPMaxReplySize) return Report(SB_TSP_ERROR_WRONG_DATA);

  int result = ProcessReply(replyStream.Data(), serverResult, failureInfo, replyCMS);
  if (result == 0) result = MatchReplyToRequest(hashedData);
  // A token that failed a check is not handed out.
  if (result != 0) replyCMS.clear();
  // ProcessReply and MatchReplyToRequest return plain codes without reporting, so the error
  // handler runs at most once per call.
  return Report(result);
}

}  // namespace zs
