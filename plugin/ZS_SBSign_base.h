// The signing job base: holds the caller's common parameters and the result record, runs the input checks, loads
// the signer's certificate with its key, sets up the time-stamp client, and drives the stages in which a derived
// job prepares and signs its document. Every stage runs only while the result is still 10000, so the first
// failure is the one reported; nothing escapes a job as an exception.
#pragma once

#include <memory>

#include "common/UString.h"
#include "plugin/Zelvar_functions.h"
#include "zelvarsigner.h"

namespace zs {

class TElMemoryCertStorage;
class TElCustomTSPClient;

class TZS_SBSign_Base {
 public:
  TZS_SBSign_Base();
  virtual ~TZS_SBSign_Base();
  TZS_SBSign_Base(const TZS_SBSign_Base&) = delete;
  TZS_SBSign_Base& operator=(const TZS_SBSign_Base&) = delete;

  // Set-result: replaces the whole ResultInfo. Never raises.
  virtual void SetResult(int32_t code, const MessageArgs& args = {}) noexcept;
  // Runs the stages; call once after the derived SetSignatureParams and only while the result is 10000.
  virtual void PrepareAndSignDocument();

  const TResultInfo& ResultInfo() const { return resultInfo_; }
  bool Succeeded() const { return resultInfo_.ResultID == ZS_RESULT_OK; }
  const TSignProcParams& SignProcParams() const { return signProcParams_; }
  // Names the file that a temporary document stands for in the result texts.
  void SetReportedName(const UString& name) { reportedName_ = name; }

 protected:
  // Copies the caller's record and runs CheckInput; an error there is reported as 11010.
  void SetSignProcParams(const TSignProcParams& params);
  // Reports an error that escaped the taking-over of parameters: 11010 with CR LF and the error's message.
  void ReportParameterError(const std::exception* error) noexcept;

  virtual void CheckInput();
  virtual void PrepareDocument();
  virtual void SignDocument() = 0;

  // Stages of the base, called by PrepareAndSignDocument.
  void LoadCertificate();
  void SetupTSPClient();

  UString DocName() const;
  // The document's name as the result texts show it: DocName unless a caller that signs a temporary file names
  // the file it stands for (SetReportedName).
  UString ReportedName() const { return reportedName_.empty() ? DocName() : reportedName_; }

  TResultInfo resultInfo_{};
  TSignProcParams signProcParams_{};
  UString documentFileName_;
  UString reportedName_;
  std::unique_ptr<TElMemoryCertStorage> certStorage_;
  std::unique_ptr<TElCustomTSPClient> tspClient_;
};

}  // namespace zs
