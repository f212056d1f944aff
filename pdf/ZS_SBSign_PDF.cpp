#include "pdf/ZS_SBSign_PDF.h"

#include <algorithm>
#include <span>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/ZS_Certificates.h"
#include "cms/SBTSPClient.h"
#include "common/DateTime.h"
#include "common/ChunkReader.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "pdf/SBPDF.h"
#include "pdf/ZS_LongTermPDF.h"
#include "platform/FileSystem.h"
#include "plugin/ZSigner_types.h"
#include "plugin/ZS_Convert.h"
#include "plugin/ZS_SigningProfile.h"

namespace zs {

namespace {

// Reads of the copy: small enough that runs of zeros are skipped as holes of a sparse document.
constexpr size_t kCopyChunk = size_t{64} << 10;

}  // namespace

TZS_PDFSignatureKind ZS_Convert_PDFSignatureType(TZS_PDFSignatureType value) {
  switch (value) {
    case ZS_stDocument_Visible: return {TSBPDFSignatureType::stDocument, false};
    case ZS_stDocument_Invisible: return {TSBPDFSignatureType::stDocument, true};
    case ZS_stMDP: return {TSBPDFSignatureType::stMDP, true};
    default: throw EGeneralError(u"Converting - Invalid TZS_PDFSignatureType");
  }
}

TZS_SBSign_PDF::TZS_SBSign_PDF() = default;

TZS_SBSign_PDF::~TZS_SBSign_PDF() {
  publicKeyHandler_.reset();
  pdfDocument_.reset();
  CloseWorkingFile();
  // Converting the name may allocate, and nothing may leave a destructor.
  try {
    if (workingCreated_) platform::RemoveFile(workingFileName_);
  } catch (...) {
  }
}

UString TZS_SBSign_PDF::WorkingPrefix(const UString& saveToName) { return saveToName + u"." + platform::ProcessTag(); }

UString TZS_SBSign_PDF::CopyDocument(const UString& from, TFileStream& to, const std::function<void(int64_t)>& afterChunk) {
  platform::TFileStamp before, after;
  if (!platform::GetFileStamp(from, before)) throw EElStreamError(u"Cannot open file " + from);
  const UString changed = u"The document changed while it was copied for signing; it was not signed";
  TFileStream in(from, TFileMode::Read);
  TChunkReader reader(in, before.size, kCopyChunk);
  for (;;) {
    std::span<const uint8_t> chunk;
    try {
      chunk = reader.Next();
    } catch (const EElStreamError& e) {
      return changed + u" (" + e.Message() + u")";
    }
    if (chunk.empty()) break;
    if (std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0; }))
      to.Seek(static_cast<int64_t>(chunk.size()), TSeekOrigin::Current);
    else
      to.Write(chunk.data(), chunk.size());
    if (afterChunk) afterChunk(reader.Done());
  }
  // Zeros skipped at the end are not yet part of the file.
  if (to.Size() < before.size) to.SetSize(before.size);
  if (in.Size() != before.size || !platform::GetFileStamp(from, after) || !(after == before)) return changed;
  return {};
}

void TZS_SBSign_PDF::SetSignatureParams(const TSignProcParams& params, const TPDFSignatureParams& pdfParams) {
  if (!Succeeded()) return;
  try {
    WriteText(signatureParams_.Author, ReadText(pdfParams.Author));
    WriteText(signatureParams_.Reason, ReadText(pdfParams.Reason));
    signatureParams_.SignatureType = pdfParams.SignatureType;
    SetSignProcParams(params);
  } catch (const std::exception& e) {
    ReportParameterError(&e);
  } catch (...) {
    ReportParameterError(nullptr);
  }
}

void TZS_SBSign_PDF::CloseWorkingFile() noexcept {
  if (!fs_) return;
  try {
    fs_->Close();
  } catch (...) {
  }
  fs_.reset();
}

void TZS_SBSign_PDF::ReportTooLarge(int32_t code) noexcept {
  // The document's objects (its object table above all) go first, so the message has memory to be made in.
  publicKeyHandler_.reset();
  pdfDocument_.reset();
  CloseWorkingFile();
  try {
    if (code == ZS_RESULT_CANNOT_LOAD)
      SetResult(code, {documentFileName_ + u"\r\n" + kDocumentTooLargeText});
    else
      SetResult(code, {DocName(), UString(kDocumentTooLargeText)});
  } catch (...) {
    SetResult(code);
  }
}

void TZS_SBSign_PDF::PrepareDocument() {
  if (!Succeeded()) return;
  try {
    TZS_SBSign_Base::PrepareDocument();
    documentFileName_ = ReadText(signProcParams_.SaveToName);
    // The document is copied to a working file beside the output and signed there; SaveToName (which may be the
    // input itself) is replaced only by the complete signed file. A failed copy ends the job here, so an old file
    // at SaveToName is never signed in its place. The working file is created exclusively under a name of its own
    // ("SAVETO.p<pid>.<tag>.zs-tmp"): an existing file or link of any name is never opened, so two runs on one
    // output each have their own, and a failed run removes only the file it made.
    CloseWorkingFile();
    workingFileName_ = platform::CreateUniqueFile(WorkingPrefix(documentFileName_));
    workingCreated_ = true;
    fs_ = std::make_unique<TFileStream>(workingFileName_, TFileMode::ReadWrite);
    if (const UString changed = CopyDocument(DocName(), *fs_); !changed.empty()) {
      SetResult(ZS_RESULT_SIGN_FAILED, {DocName(), changed});
      return;
    }
    fs_->Close();
    fs_ = std::make_unique<TFileStream>(workingFileName_, TFileMode::ReadWrite);
    pdfDocument_ = std::make_unique<TElPDFDocument>();
    pdfDocument_->SetOwnActivatedSecurityHandlers(true);
    pdfDocument_->SetName(u"pdfDocument");
    // The working copy is the document's working stream: it is signed in place, with no second copy elsewhere.
    pdfDocument_->OnCreateTemporaryStream = [this](TElPDFDocument&, TStream*& stream, bool& freeIt) {
      stream = fs_.get();
      freeIt = false;
    };
    fs_->SetPosition(0);
    pdfDocument_->Open(*fs_);
  } catch (const std::exception& e) {
    if (IsOutOfMemory(e)) {
      ReportTooLarge(ZS_RESULT_CANNOT_LOAD);
      return;
    }
    SetResult(ZS_RESULT_CANNOT_LOAD, {documentFileName_});
  } catch (...) {
    SetResult(ZS_RESULT_CANNOT_LOAD, {documentFileName_});
  }
}

void TZS_SBSign_PDF::SignDocument() {
  if (!Succeeded()) return;
  try {
    // The profile first: a setting that cannot be followed fails the call before the document changes.
    const TZS_SigningSettings settings = LoadSigningSettings(TZS_ProfileRoad::Pdf);
    const bool longTerm =
        settings.profile == TZS_SignatureProfile::PadesBLT || settings.profile == TZS_SignatureProfile::PadesBLTA;
    const bool signatureTimestamp = settings.profile == TZS_SignatureProfile::PadesBT || longTerm;
    if (signatureTimestamp && !(IsTrue(signProcParams_.DoTimestamp) && tspClient_))
      throw EGeneralError(u"Signature profile PdfProfile=" +
                          UString(settings.profile == TZS_SignatureProfile::PadesBT    ? u"pades-b-t"
                                  : settings.profile == TZS_SignatureProfile::PadesBLT ? u"pades-b-lt"
                                                                                       : u"pades-b-lta") +
                          u" needs a time stamp, and no time-stamp authority is set");
    publicKeyHandler_ = std::make_unique<TElPDFPublicKeySecurityHandler>();
    // A B-T signature without its time stamp would be a B-B one under a false name: there a failed time stamp
    // fails the signature.
    publicKeyHandler_->IgnoreTimestampFailure = !signatureTimestamp;
    publicKeyHandler_->PAdES = settings.profile != TZS_SignatureProfile::Legacy;
    publicKeyHandler_->UsePSS = settings.rsaPss;
    publicKeyHandler_->SignatureType = TSBPDFPublicKeySignatureType::pstPKCS7SHA1;
    publicKeyHandler_->CertStorage = certStorage_.get();
    publicKeyHandler_->SetCustomName(u"Adobe.PPKMS");
    publicKeyHandler_->HashAlgorithm = ZS_Convert_SBglobType(ZS_SB_ALGORITHM_DGST_SHA256);

    const int index = pdfDocument_->AddSignature();
    TElPDFSignature& signature = *pdfDocument_->Signatures(index);
    signature.SetHandler(publicKeyHandler_.get());
    signature.SetAuthorName(ReadText(signatureParams_.Author));
    // The system clock is UTC already: what converting the local time with this year's zone rules gives, without
    // the hour that a change of daylight-saving time in between would add or lose.
    signature.SetSigningTime(UtcNow());
    signature.SetReason(ReadText(signatureParams_.Reason));
    const TZS_PDFSignatureKind kind = ZS_Convert_PDFSignatureType(signatureParams_.SignatureType);
    signature.SetSignatureType(kind.type);
    signature.SetInvisible(kind.invisible);
    if (IsTrue(signProcParams_.DoTimestamp)) publicKeyHandler_->TSPClient = tspClient_.get();

    const int pagesBefore = pdfDocument_->PageCount();
    pdfDocument_->Close(true);
    CloseWorkingFile();
    publicKeyHandler_.reset();  // the signed document's objects go before the written file is read back
    pdfDocument_.reset();
    if (longTerm) {
      // B-LT: the store for this signature in the next update (its /VRI key needs the finished /Contents); B-LTA:
      // then the document time stamp and the store for its TSA. Data that cannot be had fails the signature.
      std::vector<validation::TElCertificatePtr> candidates;
      for (int i = 0; certStorage_ && i < certStorage_->Count(); ++i)
        if (const TElX509Certificate* c = certStorage_->Certificates(i); c != nullptr && !c->IsEmpty())
          if (auto parsed = validation::ParseCertificate(c->CertificateBinary())) candidates.push_back(std::move(parsed));
      // The chain a PKCS #12 file brings completes the path as on the cades-b-lt road.
      if (const TZS_CertificateSettings& cert = signProcParams_.CertificateSettings; cert.CertSource == ZS_ssFile) {
        UString password = ReadText(cert.CertFilePassword);
        for (const ByteArray& der : CertificateFileChain(ReadText(cert.CertFileName), password))
          if (auto parsed = validation::ParseCertificate(der)) candidates.push_back(std::move(parsed));
        SecureZero(password.data(), password.size() * sizeof(char16_t));
      }
      CompletePDFLongTerm(workingFileName_, candidates,
                          settings.profile == TZS_SignatureProfile::PadesBLTA ? tspClient_.get() : nullptr,
                          TPDFLongTermScope::Newest);
    }
    // The written document is read back before it replaces anything: a rewrite that lost a page is no signed
    // copy of the user's document (11002, and nothing is written).
    int pagesAfter = -1;
    try {
      pagesAfter = PDFFilePageCount(workingFileName_);
    } catch (const std::exception&) {
    }
    if (pagesAfter != pagesBefore) {
      SetResult(ZS_RESULT_CANNOT_LOAD, {documentFileName_});
      return;
    }
    if (!platform::MoveReplacing(workingFileName_, documentFileName_))
      throw EElStreamError(u"Cannot write file " + documentFileName_);
    workingCreated_ = false;
  } catch (const std::exception& e) {
    if (IsOutOfMemory(e)) {
      ReportTooLarge(ZS_RESULT_SIGN_FAILED);
      return;
    }
    SetResult(ZS_RESULT_SIGN_FAILED, {DocName(), ExceptionMessage(e)});
  } catch (...) {
    SetResult(ZS_RESULT_SIGN_FAILED, {DocName(), UString(u"unknown error")});
  }
}

void TZS_SBSign_PDF::PrepareAndSignDocument() {
  TZS_SBSign_Base::PrepareAndSignDocument();
  if (Succeeded()) return;
  // A failed run leaves no partly written output: only the working copy was ever written, and it goes. SaveToName
  // is left as it was (an old file there is not this run's output; the input is never touched).
  publicKeyHandler_.reset();
  pdfDocument_.reset();
  CloseWorkingFile();
  if (workingCreated_) {
    platform::RemoveFile(workingFileName_);
    workingCreated_ = false;
  }
}

bool RunPDFSigning(const TSignProcParams& params, const TPDFSignatureParams& pdfParams, TResultInfo& resultInfo) {
  TZS_SBSign_PDF job;
  struct CopyBack {  // the caller's record is written once, at the end, on every path
    const TZS_SBSign_PDF& job;
    TResultInfo& target;
    ~CopyBack() { target = job.ResultInfo(); }
  } copyBack{job, resultInfo};
  if (job.Succeeded()) job.SetSignatureParams(params, pdfParams);
  if (job.Succeeded()) job.PrepareAndSignDocument();
  return job.Succeeded();
}

}  // namespace zs
