// The detached signing job: a CMS signature of any file written beside it as "<document>.p7s", and, when asked,
// an RFC 3161 time stamp over that signature file written as "<document>.p7s.tsr".
#pragma once

#include <memory>

#include "plugin/ZS_SBSign_base.h"

namespace zs {

class TFileStream;

// TZS_MSGSignatureType to the engine's message signature type; raises EGeneralError
// "Converting - Invalid TSBMessageSignatureType" for a byte outside 0..1.
int ZS_Convert_MSGSignatureType(TZS_MSGSignatureType value);

class TZS_SBSign_Detached : public TZS_SBSign_Base {
 public:
  TZS_SBSign_Detached();
  ~TZS_SBSign_Detached() override;

  // Stores the detached parameters and takes over the common ones (input checks included); 11010 on error.
  void SetSignatureParams(const TSignProcParams& params, const TDetachedSignatureParams& detachedParams);

 protected:
  void PrepareDocument() override;
  void SignDocument() override;

 private:
  TDetachedSignatureParams signParams_{};
  // The document, open from PrepareDocument on. It is never held in memory: SignDocument digests it chunk by
  // chunk and the message signer signs that digest, so memory does not grow with the document's size.
  std::unique_ptr<TFileStream> document_;
};

// The detached signing export's protocol: one job, its parameters, its stages, its result copied whole into
// `resultInfo` at the end. True exactly when the result is 10000. Raises nothing the job itself does not.
// `reportedName`, when given, is the document name the result texts show (the UOZI signing signs its protocol
// under a temporary name and reports the protocol's own).
bool RunDetachedSigning(const TSignProcParams& params, const TDetachedSignatureParams& detachedParams,
                        TResultInfo& resultInfo, const UString* reportedName = nullptr);

}  // namespace zs
