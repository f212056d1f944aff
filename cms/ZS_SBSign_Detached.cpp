#include "cms/ZS_SBSign_Detached.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/ZS_Certificates.h"
#include "cms/SBMessages.h"
#include "cms/SBTSPClient.h"
#include "cms/ZS_ArchiveTimestamp.h"
#include "cms/ZS_LongTermSignature.h"
#include "cms/ZS_OutputFiles.h"
#include "common/ChunkReader.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "crypto/SBHashFunction.h"
#include "platform/FileSystem.h"
#include "plugin/ZSigner_types.h"
#include "plugin/ZS_Convert.h"
#include "plugin/ZS_SigningProfile.h"

namespace zs {

namespace {

// Room for the signature time-stamp token of a CAdES B-T signature beyond the message signer's own allowance: a
// token that carries its authority's chain.
constexpr int64_t kCadesTimestampSpace = 16384;

// `detail`, when the signer gave one (an unsupported key kind, the provider's reason), follows the code.
[[noreturn]] void RaiseSigningCode(int code, const UString& detail = {}) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(code));
  UString text = u"Error #" + FromAscii(digits) + u" occured while signing";
  if (!detail.empty()) text += u": " + detail;
  throw EGeneralError(text);
}

// Writes an output completely under a name of its own first, then puts it in place together with the removal of
// `stale` (a file that must not outlive the old output, or empty): a failed write never leaves a torn output where
// a good one (or none) was.
void WriteOutput(const UString& path, const uint8_t* data, size_t size, const UString& stale = {}) {
  TZS_OutputSet outputs;
  {
    TFileStream out(outputs.Stage(path), TFileMode::Create);
    out.Write(data, size);
    out.Close();
  }
  if (!stale.empty()) outputs.Remove(stale);
  outputs.Commit();
}

// The digest of the whole document, read in chunks as it is digested, and when `second` names an algorithm, its
// digest by that one too from the same read (cades-b-lta's archive time stamp hashes the content with the time
// stamp's algorithm). The document must keep the length it had when it was opened; a read error or a change of
// length raises.
ByteArray DigestDocument(TFileStream& document, int algorithm, int second = 0, ByteArray* secondDigest = nullptr) {
  TElHashFunction hash(algorithm);
  std::unique_ptr<TElHashFunction> other;
  if (secondDigest != nullptr) other = std::make_unique<TElHashFunction>(second);
  document.SetPosition(0);
  TChunkReader reader(document);
  reader.ForEach([&hash, &other](const uint8_t* data, size_t size) {
    hash.Update(data, size);
    if (other) other->Update(data, size);
  });
  if (other) *secondDigest = other->Finish();
  return hash.Finish();
}

// The validation data of a cades-b-lt signature: paths to the system's roots (and to the anchors of
// ZELVAR_LT_TRUST_ANCHORS), the certificates of the signer's storage and of its PKCS#12 file (the chain the file
// brings) as candidates, revocation data fetched from each certificate's own addresses.
ByteArray CompleteLongTermSignature(const uint8_t* signature, size_t size, TElCustomCertStorage* storage,
                                    const std::vector<ByteArray>& fileChain) {
  validation::TElValidationContext ctx;
  ctx.LoadSystemTrustAnchors();
  if (const char* extra = std::getenv(kLongTermTrustVariable); extra != nullptr && *extra != '\0')
    ctx.AddTrustAnchorsFromFile(extra);
  std::vector<validation::TElCertificatePtr> candidates;
  for (int i = 0; storage != nullptr && i < storage->Count(); ++i)
    if (const TElX509Certificate* c = storage->Certificates(i); c != nullptr && !c->IsEmpty())
      if (auto parsed = validation::ParseCertificate(c->CertificateBinary())) candidates.push_back(std::move(parsed));
  for (const ByteArray& der : fileChain)
    if (auto parsed = validation::ParseCertificate(der)) candidates.push_back(std::move(parsed));
  return AddLongTermValidationData(ctx, ByteArray(signature, signature + size), candidates);
}

}  // namespace

int ZS_Convert_MSGSignatureType(TZS_MSGSignatureType value) {
  switch (value) {
    case ZS_mstPublicKey: return mstPublicKey;
    case ZS_mstMAC: return mstMAC;
    default: throw EGeneralError(u"Converting - Invalid TSBMessageSignatureType");
  }
}

TZS_SBSign_Detached::TZS_SBSign_Detached() = default;
TZS_SBSign_Detached::~TZS_SBSign_Detached() = default;

void TZS_SBSign_Detached::SetSignatureParams(const TSignProcParams& params,
                                             const TDetachedSignatureParams& detachedParams) {
  if (!Succeeded()) return;
  try {
    signParams_ = detachedParams;
    SetSignProcParams(params);
  } catch (const std::exception& e) {
    ReportParameterError(&e);
  } catch (...) {
    ReportParameterError(nullptr);
  }
}

void TZS_SBSign_Detached::PrepareDocument() {
  TZS_SBSign_Base::PrepareDocument();
  if (!Succeeded()) return;
  try {
    // The document is opened for reading and writing, sharing both, as the host's own tools open it: a document
    // the user may not write is refused (explicitly too, where the file system would let an administrator through).
    if (platform::IsReadOnlyFile(documentFileName_)) throw EElStreamError(u"File is read-only: " + documentFileName_);
    document_ = std::make_unique<TFileStream>(documentFileName_, TFileMode::ReadWrite);
  } catch (...) {
    SetResult(ZS_RESULT_CANNOT_LOAD, {ReportedName()});
  }
}

void TZS_SBSign_Detached::SignDocument() {
  if (!Succeeded()) return;
  try {
    const UString sigFileName = documentFileName_ + u".p7s";
    const UString tsrFileName = sigFileName + u".tsr";

    // The profile first: a setting that cannot be followed fails the call before anything is read or written.
    const TZS_SigningSettings settings = LoadSigningSettings(TZS_ProfileRoad::Cms);
    const bool cades = settings.profile != TZS_SignatureProfile::Legacy;
    const bool archive = settings.profile == TZS_SignatureProfile::CadesBLTA;
    const bool longTerm = settings.profile == TZS_SignatureProfile::CadesBLT || archive;
    const bool signatureTimestamp = settings.profile == TZS_SignatureProfile::CadesBT || longTerm;
    if (signatureTimestamp && !(IsTrue(signProcParams_.DoTimestamp) && tspClient_))
      throw EGeneralError(u"Signature profile CmsProfile=" +
                          UString(archive ? u"cades-b-lta" : longTerm ? u"cades-b-lt" : u"cades-b-t") +
                          u" needs a time stamp, and no time-stamp authority is set");
    ByteArray archiveContentHash;

    size_t outSize = 0;
    std::unique_ptr<uint8_t[]> sigBuf;
    {
      TElMessageSigner signer;
      signer.UsePSS = settings.rsaPss;
      if (cades) {
        // CAdES baseline B (ETSI EN 319 122-1): content type, message digest, signing time and the signing
        // certificate (v2) signed; B-T adds the signature time stamp as an unsigned attribute.
        signer.SigningOptions = soInsertMessageDigests | soInsertSigningTime;
        signer.InsertSigningCertificateV2 = true;
      }
      if (signatureTimestamp) {
        signer.TSPClient = tspClient_.get();
        signer.ExtraSpace = kCadesTimestampSpace;
      }
      // B-LT completes the signature at the DER level; definite lengths keep that a plain walk.
      if (longTerm) signer.UseUndefSize = false;
      signer.SignatureType = static_cast<TSBMessageSignatureType>(ZS_Convert_MSGSignatureType(signParams_.SignatureType));
      signer.CertStorage = certStorage_.get();
      signer.HashAlgorithm = ZS_Convert_SBglobType(signParams_.HashAlgorithm);
      // The signer is handed the content's digest instead of the content: a detached signature without signed
      // attributes signs exactly that digest, so the signature is byte for byte the one the content itself would
      // give, and the document is read once, in chunks, however large it is.
      signer.InputIsHash = true;
      // The size query first: a signer that cannot sign at all (no key, the MAC type) answers before the document
      // is read.
      static const uint8_t kNoDigest = 0;
      if (const int query = signer.Sign(&kNoDigest, 0, nullptr, outSize, true);
          query != SB_MESSAGE_ERROR_BUFFER_TOO_SMALL)
        RaiseSigningCode(query, signer.ErrorInfo());
      if (!TElHashFunction::IsAlgorithmSupported(signer.HashAlgorithm))
        RaiseSigningCode(SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED);
      sigBuf.reset(new uint8_t[outSize ? outSize : 1]);
      const ByteArray digest = DigestDocument(*document_, signer.HashAlgorithm,
                                              archive ? ArchiveHashAlgorithm(tspClient_->HashAlgorithm) : 0,
                                              archive ? &archiveContentHash : nullptr);
      document_.reset();
      const size_t allocated = outSize;
      int code = signer.Sign(digest.data(), digest.size(), sigBuf.get(), outSize, true);
      if (code == SB_MESSAGE_ERROR_BUFFER_TOO_SMALL && outSize > allocated) {
        // A time-stamp token larger than the allowance: the signer told the exact size; sign once more.
        sigBuf.reset(new uint8_t[outSize]);
        code = signer.Sign(digest.data(), digest.size(), sigBuf.get(), outSize, true);
      }
      if (code != 0) RaiseSigningCode(code, signer.ErrorInfo());
    }
    if (longTerm) {
      // B-LT: the paths and revocation data of the signer and of the TSA, all had or the signature fails and
      // nothing is written.
      std::vector<ByteArray> fileChain;
      if (const TZS_CertificateSettings& cert = signProcParams_.CertificateSettings; cert.CertSource == ZS_ssFile) {
        UString password = ReadText(cert.CertFilePassword);
        fileChain = CertificateFileChain(ReadText(cert.CertFileName), password);
        SecureZero(password.data(), password.size() * sizeof(char16_t));
      }
      ByteArray complete = CompleteLongTermSignature(sigBuf.get(), outSize, certStorage_.get(), fileChain);
      // B-LTA: the archive time stamp over the completed signature, before the .tsr (made last, over the final file).
      if (archive) complete = AddArchiveTimestamp(complete, archiveContentHash, *tspClient_);
      sigBuf.reset(new uint8_t[complete.size()]);
      std::copy(complete.begin(), complete.end(), sigBuf.get());
      outSize = complete.size();
    }
    // An old time stamp beside the signature belongs to the old signature: it goes when the new one comes.
    WriteOutput(sigFileName, sigBuf.get(), outSize, tsrFileName);

    if (IsTrue(signProcParams_.DoTimestamp) && tspClient_) {
      const ByteArray digest =
          TElHashFunction::Hash(ZS_Convert_SBglobType(signProcParams_.TSPSettings.TSP_HashAlgorithm), sigBuf.get(),
                                outSize);
      sigBuf.reset();
      ByteArray tsrBuf;
      TSBPKIStatus serverResult{};
      int failureInfo = 0;
      const int code = tspClient_->Timestamp(digest, serverResult, failureInfo, tsrBuf);
      if (code != 0) RaiseSigningCode(code);
      WriteOutput(tsrFileName, tsrBuf.data(), tsrBuf.size());
    }
  } catch (const std::exception& e) {
    SetResult(ZS_RESULT_SIGN_FAILED, {ReportedName(), ExceptionMessage(e)});
  } catch (...) {
    SetResult(ZS_RESULT_SIGN_FAILED, {ReportedName(), UString(u"unknown error")});
  }
  document_.reset();
}

bool RunDetachedSigning(const TSignProcParams& params, const TDetachedSignatureParams& detachedParams,
                        TResultInfo& resultInfo, const UString* reportedName) {
  TZS_SBSign_Detached job;
  struct CopyBack {  // the caller's record is written once, at the end, on every path
    const TZS_SBSign_Detached& job;
    TResultInfo& target;
    ~CopyBack() { target = job.ResultInfo(); }
  } copyBack{job, resultInfo};
  if (reportedName) job.SetReportedName(*reportedName);
  if (job.Succeeded()) job.SetSignatureParams(params, detachedParams);
  if (job.Succeeded()) job.PrepareAndSignDocument();
  return job.Succeeded();
}

}  // namespace zs
