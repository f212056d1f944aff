/*
 * Runs a signing job as stages that share one result record and hand their products on through
 * members. SetSignProcParams must come first, since the later stages read its copy of the
 * parameters. PrepareAndSignDocument then fills documentFileName_, certStorage_ and, when a time
 * stamp is wanted, tspClient_, before the derived SignDocument runs. A stage that fails writes its
 * code to the record, and that code turns the remaining stages off.
 */
#include "plugin/ZS_SBSign_base.h"

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "cms/ZS_TSP_WinInetClient.h"
#include "common/ElErrors.h"
#include "platform/FileSystem.h"
#include "plugin/ZSigner_types.h"
#include "plugin/ZS_Convert.h"

namespace zs {

namespace {
// A null pointer stands for a thrown object that is not a std::exception, as the catch-all
// branches pass it on.
UString ErrorMessage(const std::exception* e) { return e ? ExceptionMessage(*e) : UString(u"unknown error"); }
UString ErrorTypeAndMessage(const std::exception* e) {
  return e ? ExceptionTypeName(*e) + u" - " + ExceptionMessage(*e) : UString(u"Exception - unknown error");
}
}  // namespace

// The record starts zeroed, which Succeeded() does not accept; without this call no stage would
// run.
TZS_SBSign_Base::TZS_SBSign_Base() { SetResult(ZS_RESULT_OK); }

TZS_SBSign_Base::~TZS_SBSign_Base() {
  // The job's copy of the caller's parameters held passwords.
  SecureZero(&signProcParams_, sizeof signProcParams_);
}

void TZS_SBSign_Base::SetResult(int32_t code, const MessageArgs& args) noexcept {
  SetResultInfo(resultInfo_, code, args);
}

UString TZS_SBSign_Base::DocName() const { return ReadText(signProcParams_.DocName); }

void TZS_SBSign_Base::ReportParameterError(const std::exception* error) noexcept {
  try {
    SetResult(ZS_RESULT_BAD_PARAMS, {UString(u"\r\n") + ErrorMessage(error)});
  } catch (...) {
    // Composing the message can throw, and an exception leaving a noexcept function ends the
    // process, so the code then goes out without text.
    SetResult(ZS_RESULT_BAD_PARAMS);
  }
}

void TZS_SBSign_Base::SetSignProcParams(const TSignProcParams& params) {
  if (!Succeeded()) return;
  // The job works on its own copy, which the destructor wipes.
  signProcParams_ = params;
  try {
    CheckInput();
  } catch (const std::exception& e) {
    ReportParameterError(&e);
  } catch (...) {
    ReportParameterError(nullptr);
  }
}

// Stops at the first problem found. Only a certificate file is checked here; a certificate of the
// system store is first looked up in LoadCertificate.
void TZS_SBSign_Base::CheckInput() {
  if (!Succeeded()) return;
  const UString docName = ReadText(signProcParams_.DocName);
  if (!platform::FileExists(docName)) {
    SetResult(ZS_RESULT_DOC_NOT_FOUND, {docName});
    return;
  }
  const TZS_CertificateSettings& cert = signProcParams_.CertificateSettings;
  if (cert.CertSource == ZS_ssFile) {
    const UString certFile = ReadText(cert.CertFileName);
    if (!platform::FileExists(certFile)) {
      SetResult(ZS_RESULT_CERTFILE_NOT_FOUND, {certFile});
      return;
    }
  }
  const UString folder = platform::FolderPart(ReadText(signProcParams_.SaveToName));
  if (!platform::OutputFolderExists(folder)) SetResult(ZS_RESULT_NO_OUTPUT_FOLDER, {folder});
}

void TZS_SBSign_Base::PrepareDocument() {
  if (Succeeded()) documentFileName_ = DocName();
}

void TZS_SBSign_Base::LoadCertificate() {
  if (!Succeeded()) return;
  try {
    if (!certStorage_) certStorage_ = std::make_unique<TElMemoryCertStorage>();
    // The storage object is reused, so clearing it keeps the signer of an earlier load out of this
    // one.
    certStorage_->Clear();
    certStorage_->SetOptions(TSBCertStorageOptions{csoStrictChainBuilding});
    TElX509Certificate work;
    const TZS_CertificateSettings& cert = signProcParams_.CertificateSettings;
    // Any source value other than ZS_ssFile takes the system store branch.
    if (cert.CertSource != ZS_ssFile) {
      if (FindSystemCertificate(cert.SystemCertificate, work))
        certStorage_->Add(&work, true);
      else
        SetResult(ZS_RESULT_SYSCERT_NOT_FOUND, {ReadText(cert.SystemCertificate)});
    } else {
      const UString certFile = ReadText(cert.CertFileName);
      if (LoadCertificateFile(certFile, ReadText(cert.CertFilePassword), work))
        certStorage_->Add(&work, true);
      else
        SetResult(ZS_RESULT_CANNOT_LOAD, {certFile});
    }
  } catch (...) {
    SetResult(ZS_RESULT_CANNOT_LOAD, {ReportedName()});
  }
}

void TZS_SBSign_Base::SetupTSPClient() {
  // With no time stamp requested tspClient_ stays null and the result stays good, so a null client
  // is not an error in itself.
  if (!Succeeded() || !IsTrue(signProcParams_.DoTimestamp)) return;
  try {
    tspClient_.reset();
    auto client = std::make_unique<TZS_WinInetTSPClient>();
    const TZS_TSPSettings& tsp = signProcParams_.TSPSettings;
    const TZS_ConnectionSettings& conn = signProcParams_.ConnectSettings;
    client->FURL = ReadText(tsp.TSP_URL);
    client->FUsername = ReadText(tsp.TSP_User);
    client->FPassword = ReadText(tsp.TSP_PWD);
    client->FProxyHost = ReadText(conn.ProxyAdr);
    client->FProxyPort = static_cast<uint16_t>(static_cast<uint32_t>(conn.ProxyPort) & 0xFFFFu);
    client->FProxyUser = ReadText(conn.ProxyUser);
    client->FProxyPwd = ReadText(conn.ProxyPwd);
    // This throws for an unknown hash byte. The client is still local at that point, so tspClient_
    // stays empty and never holds a half-configured object.
    client->HashAlgorithm = ZS_Convert_SBglobType(tsp.TSP_HashAlgorithm);
    tspClient_ = std::move(client);
  } catch (...) {
    SetResult(ZS_RESULT_GENERAL, {ReportedName()});
  }
}

void TZS_SBSign_Base::PrepareAndSignDocument() {
  try {
    if (Succeeded()) PrepareDocument();
    if (Succeeded()) LoadCertificate();
    if (Succeeded()) SetupTSPClient();
    if (Succeeded()) SignDocument();
  } catch (const std::exception& e) {
    // The certificate and time-stamp stages catch their own errors, so this mainly serves
    // PrepareDocument and SignDocument, which derived jobs supply.
    SetResult(ZS_RESULT_GENERAL, {ErrorTypeAndMessage(&e)});
  } catch (...) {
    SetResult(ZS_RESULT_GENERAL, {ErrorTypeAndMessage(nullptr)});
  }
}

}  // namespace zs
