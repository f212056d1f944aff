// The PDF signing job: copies the document, opens the copy, adds one signature (visible, invisible, or an
// invisible certification signature), saves it as an incremental update and puts the signed file in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/UString.h"
#include "pdf/SBPDFSecurity.h"
#include "plugin/ZS_SBSign_base.h"

namespace zs {

class TFileStream;
class TElPDFDocument;

struct TZS_PDFSignatureKind {
  TSBPDFSignatureType type = TSBPDFSignatureType::stDocument;
  bool invisible = false;
};
// TZS_PDFSignatureType to the kind of the new signature; raises EGeneralError
// "Converting - Invalid TZS_PDFSignatureType" for a byte outside 0..2.
TZS_PDFSignatureKind ZS_Convert_PDFSignatureType(TZS_PDFSignatureType value);

class TZS_SBSign_PDF : public TZS_SBSign_Base {
 public:
  TZS_SBSign_PDF();
  ~TZS_SBSign_PDF() override;

  // Stores the PDF parameters (author and reason through the ANSI code page) and takes over the common ones;
  // 11010 on error.
  void SetSignatureParams(const TSignProcParams& params, const TPDFSignatureParams& pdfParams);
  void PrepareAndSignDocument() override;

  // The start of the names the signed file is built under before it is moved to SaveToName (in the same folder):
  // "SAVETO.p<pid>", followed by a unique tag and ".zs-tmp" (platform::CreateUniqueFile).
  static UString WorkingPrefix(const UString& saveToName);

  // Copies the document into the working file in chunks, runs of zeros skipped over (a sparse document stays
  // sparse). Every read is checked against the size the document had before the copy, and its size, modification
  // time and identity must be the same after it: a document another process truncates, extends, rewrites or
  // replaces meanwhile is not signed. Returns why the document cannot be signed as it was asked for (the job
  // reports it with 11008), or an empty text. `afterChunk` is told the bytes copied so far.
  static UString CopyDocument(const UString& from, TFileStream& to, const std::function<void(int64_t)>& afterChunk = {});

 protected:
  void PrepareDocument() override;
  void SignDocument() override;

 private:
  void CloseWorkingFile() noexcept;
  // An allocation failed in the stage that reports `code`: the document is released, then the failure reported.
  void ReportTooLarge(int32_t code) noexcept;

  TPDFSignatureParams signatureParams_{};
  UString workingFileName_;  // the copy the document is signed in; SaveToName only once it is complete
  bool workingCreated_ = false;  // this run made the working file (and removes it unless it became the output)
  std::unique_ptr<TFileStream> fs_;
  std::unique_ptr<TElPDFDocument> pdfDocument_;
  std::unique_ptr<TElPDFPublicKeySecurityHandler> publicKeyHandler_;
};

// The PDF signing export's protocol: one job, its parameters, its stages, its result copied into `resultInfo` at
// the end. True exactly when the result is 10000.
bool RunPDFSigning(const TSignProcParams& params, const TPDFSignatureParams& pdfParams, TResultInfo& resultInfo);

}  // namespace zs
