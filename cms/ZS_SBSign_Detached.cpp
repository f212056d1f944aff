#include "cms/ZS_SBSign_Detached.h"

#include <cstdio>
#include <memory>

#include "certificates/SBCustomCertStorage.h"
#include "cms/SBMessages.h"
#include "cms/SBTSPClient.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "crypto/SBHashFunction.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "plugin/ZSigner_types.h"
#include "plugin/ZS_Convert.h"

namespace zs {

namespace {

[[noreturn]] void RaiseSigningCode(int code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(code));
  throw EGeneralError(u"Error #" + FromAscii(digits) + u" occured while signing");
}

// Writes an output file completely under a temporary name first, then puts it in place: a failed write never
// leaves a torn signature where a good one (or none) was.
void WriteWholeFile(const UString& path, const uint8_t* data, size_t size) {
  const UString temp = path + u".zs-tmp";
  try {
    TFileStream out(temp, TFileMode::Create);
    out.Write(data, size);
    out.Close();
  } catch (...) {
    platform::RemoveFile(temp);
    throw;
  }
  if (!platform::MoveReplacing(temp, path)) {
    platform::RemoveFile(temp);
    throw EElStreamError(u"Cannot write file " + path);
  }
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
    inBuf_ = platform::MapDocumentFile(documentFileName_);
  } catch (...) {
    SetResult(ZS_RESULT_CANNOT_LOAD, {DocName()});
  }
}

void TZS_SBSign_Detached::SignDocument() {
  if (!Succeeded()) return;
  try {
    const UString sigFileName = documentFileName_ + u".p7s";
    const uint8_t* in = inBuf_ ? inBuf_->Data() : nullptr;
    const size_t inSize = inBuf_ ? inBuf_->Size() : 0;
    static const uint8_t kEmpty = 0;
    if (in == nullptr) in = &kEmpty;

    size_t outSize = 0;
    std::unique_ptr<uint8_t[]> sigBuf;
    {
      TElMessageSigner signer;
      signer.SignatureType = static_cast<TSBMessageSignatureType>(ZS_Convert_MSGSignatureType(signParams_.SignatureType));
      signer.CertStorage = certStorage_.get();
      signer.HashAlgorithm = ZS_Convert_SBglobType(signParams_.HashAlgorithm);
      // The size query is asked for the detached form, which the signer never exceeds: the enveloping estimate
      // would add the document's length, a second copy's worth of address space that a 32-bit host may not have.
      // The buffer is left uninitialised, so pages the signer does not write are never touched.
      signer.Sign(in, inSize, nullptr, outSize, true);
      sigBuf.reset(new uint8_t[outSize ? outSize : 1]);
      const int code = signer.Sign(in, inSize, sigBuf.get(), outSize, true);
      if (code != 0) RaiseSigningCode(code);
    }
    inBuf_.reset();
    WriteWholeFile(sigFileName, sigBuf.get(), outSize);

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
      WriteWholeFile(sigFileName + u".tsr", tsrBuf.data(), tsrBuf.size());
    }
  } catch (const std::exception& e) {
    SetResult(ZS_RESULT_SIGN_FAILED, {DocName(), ExceptionMessage(e)});
  } catch (...) {
    SetResult(ZS_RESULT_SIGN_FAILED, {DocName(), UString(u"unknown error")});
  }
}

bool RunDetachedSigning(const TSignProcParams& params, const TDetachedSignatureParams& detachedParams,
                        TResultInfo& resultInfo) {
  TZS_SBSign_Detached job;
  struct CopyBack {  // the caller's record is written once, at the end, on every path
    const TZS_SBSign_Detached& job;
    TResultInfo& target;
    ~CopyBack() { target = job.ResultInfo(); }
  } copyBack{job, resultInfo};
  if (job.Succeeded()) job.SetSignatureParams(params, detachedParams);
  if (job.Succeeded()) job.PrepareAndSignDocument();
  return job.Succeeded();
}

}  // namespace zs
