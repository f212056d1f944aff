/*
 * Turns a document digest into a time-stamp token through the client it was given. BeginHashing
 * creates the hash with the client's algorithm and must run before HashData; EndHashing returns
 * the digest and drops the hash, so a new run needs BeginHashing again. SignHash then sends such a
 * digest out and returns the token.
 */
#include "pdf/SBPDFDocTimeStamp.h"

#include <string>

#include "cms/SBTSPClient.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDFCore.h"
#include "pdf/SBPDFErrors.h"

namespace zs {

TElPDFDocTimeStampHandler::TElPDFDocTimeStampHandler(TElCustomTSPClient& client) : client_(client) {
  SetCustomName(u"Adobe.PPKLite");
}

TElPDFDocTimeStampHandler::~TElPDFDocTimeStampHandler() = default;

void TElPDFDocTimeStampHandler::SaveSignatureProps(TElPDFDictionary& sigDict) {
  sigDict.AddName("Type", "DocTimeStamp");
  sigDict.AddName("SubFilter", "ETSI.RFC3161");
}

void TElPDFDocTimeStampHandler::BeginHashing() { hash_ = std::make_unique<TElHashFunction>(client_.HashAlgorithm); }

void TElPDFDocTimeStampHandler::HashData(const uint8_t* buffer, size_t offset, size_t count) {
  hash_->Update(buffer + offset, count);
}

ByteArray TElPDFDocTimeStampHandler::EndHashing() {
  ByteArray digest = hash_->Finish();
  hash_.reset();
  return digest;
}

ByteArray TElPDFDocTimeStampHandler::SignHash(const ByteArray& digest) {
  TSBPKIStatus status = psGranted;
  int failureInfo = 0;
  ByteArray token;
  const int result = client_.Timestamp(digest, status, failureInfo, token);
  // A zero result with an empty token also counts as a failure, so no empty token is returned.
  if (result != 0 || token.empty())
    throw EElPDFSignatureError(u"The document time stamp failed (time-stamp error " + FromAscii(std::to_string(result)) +
                                   u")",
                               SB_PDF_ERROR_SIGNATURE);
  return token;
}

}  // namespace zs
