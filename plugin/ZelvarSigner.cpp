// The library's exported functions. Each is a thin shell: it runs its road inside GuardedExport, so every failure
// reaches the host as a result code with a Czech message and never as an exception.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "certificates/ZS_Certificates.h"
#include "cms/ZS_Timestamp.h"
#include "cms/ZS_SBSign_Detached.h"
#include "cms/ZS_SignUOZI.h"
#include "xml/SBSign_XML.h"
#include "pdf/ZS_SBSign_PDF.h"
#include "pdf/ZS_VerifyPDFSignature.h"
#include "platform/Platform.h"
#include "plugin/ExportGuard.h"
#include "plugin/ZSigner_types.h"
#include "zelvarsigner.h"

using namespace zs;

namespace {

constexpr size_t kShortStringMax = 255;

// A short string: length byte, then at most MaxLen mod 256 characters, no terminator.
void StoreShortString(unsigned char* buf, int32_t maxLen, const std::string& ansi) {
  if (buf == nullptr) return;
  const size_t limit = static_cast<uint32_t>(maxLen) & 0xFFu;
  const size_t n = std::min({ansi.size(), kShortStringMax, limit});
  buf[0] = static_cast<unsigned char>(n);
  std::memcpy(buf + 1, ansi.data(), n);
}

UString FileNamePart(const UString& path) {
  const size_t sep = path.find_last_of(u"\\/");
  return sep == UString::npos ? path : path.substr(sep + 1);
}

}  // namespace

extern "C" {

ZS_EXPORT void ZS_STDCALL GetZelvarPluginName(unsigned char* NameBuf, int32_t MaxLen) {
  GuardedExport(nullptr, 0, [&] {
    StoreShortString(NameBuf, MaxLen, platform::Utf16ToAnsi(FileNamePart(platform::ModulePath())));
    return 0;
  });
}

ZS_EXPORT void ZS_STDCALL GetZelvarPluginVersion(unsigned char* VersionBuf, int32_t MaxLen) {
  StoreShortString(VersionBuf, MaxLen, {});
  GuardedExport(nullptr, 0, [&] {
    const auto version = platform::ReadFileVersion(platform::ModulePath());
    if (!version) return 0;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{version->major}, unsigned{version->minor},
                  unsigned{version->release}, unsigned{version->build});
    StoreShortString(VersionBuf, MaxLen, text);
    return 0;
  });
}

ZS_EXPORT void ZS_STDCALL GetZelvarPluginInfo(unsigned char* InfoBuf, int32_t MaxLen) {
  StoreShortString(InfoBuf, MaxLen, {});
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignXML(TXMLSignProcParams XMLParams, TZS_XMLSignSettings XMLSettings,
                                                 TResultInfo* ResultInfo) {
  // The record is our copy on the stack: its password goes when the call is over, on every path.
  struct WipePassword {
    TXMLSignProcParams& p;
    ~WipePassword() { SecureZero(p.CertificateSettings.CertFilePassword, sizeof p.CertificateSettings.CertFilePassword); }
  } wipe{XMLParams};
  return GuardedExport<TZS_Boolean>(ResultInfo, 0, [&]() -> TZS_Boolean {
    if (ResultInfo == nullptr) throw EGeneralError(u"Chybí záznam pro výsledek");
    TResultInfo result{};
    const bool ok = SignXML(XMLParams, XMLSettings, result);
    *ResultInfo = result;
    return ok ? 1 : 0;
  });
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignPDF(TSignProcParams Params, TPDFSignatureParams PDFParams,
                                                 TResultInfo* ResultInfo) {
  // The records are our copies on the stack: their passwords go when the call is over, on every path.
  struct WipePasswords {
    TSignProcParams& p;
    ~WipePasswords() { SecureZero(&p, sizeof p); }
  } wipe{Params};
  return GuardedExport<TZS_Boolean>(ResultInfo, 0, [&] {
    TResultInfo result{};
    const bool ok = RunPDFSigning(Params, PDFParams, result);
    *ResultInfo = result;
    return ok;
  });
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignDetached(TSignProcParams Params, TDetachedSignatureParams DetachedParams,
                                                      TResultInfo* ResultInfo) {
  return GuardedExport<TZS_Boolean>(ResultInfo, 0, [&] {
    TResultInfo result{};
    const bool ok = RunDetachedSigning(Params, DetachedParams, result);
    *ResultInfo = result;
    return ok;
  });
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignUOZI(TSignProcParams Params, TResultInfo* ResultInfo) {
  return GuardedExport<TZS_Boolean>(ResultInfo, 0, [&] {
    TResultInfo result{};
    const bool ok = SignUOZI(Params, result);
    *ResultInfo = result;
    return ok;
  });
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_IsPDFSigned(const char* FileName, TResultInfo* ResultInfo) {
  return GuardedExport<TZS_Boolean>(ResultInfo, 0, [&]() -> TZS_Boolean {
    if (ResultInfo == nullptr) throw EGeneralError(u"Chybí záznam pro výsledek");
    return VerifyPDFSignature(FileName, *ResultInfo) ? 1 : 0;
  });
}

ZS_EXPORT int32_t ZS_STDCALL ZSigner_GetStorageCertCount(TZS_Boolean AllCerts) {
  // A personal store that cannot be opened counts as empty.
  return GuardedExport<int32_t>(nullptr, 0, [&] { return StorageCertCount(IsTrue(AllCerts)); });
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_GetStorageCertArr(TSysCertCharArr** CertArr, TZS_Boolean AllCerts) {
  return GuardedExport<TZS_Boolean>(nullptr, 0, [&]() -> TZS_Boolean {
    return CertArr != nullptr && StorageCertArr(*CertArr, IsTrue(AllCerts)) ? 1 : 0;
  });
}

ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_GetCertInfo(TZS_CertificateSettings CertSettings, TCertificateInfo* CertInfo,
                                                     TResultInfo* ResultInfo) {
  // The record is our copy on the stack: its password goes when the call is over, on every path.
  struct WipePassword {
    TZS_CertificateSettings& s;
    ~WipePassword() { SecureZero(s.CertFilePassword, sizeof s.CertFilePassword); }
  } wipe{CertSettings};
  return GuardedExport<TZS_Boolean>(ResultInfo, 0, [&]() -> TZS_Boolean {
    if (CertInfo == nullptr) throw EGeneralError(u"Chybí záznam pro informace o certifikátu");
    return GetCertificateInfo(CertSettings, *CertInfo, ResultInfo) ? 1 : 0;
  });
}

ZS_EXPORT int32_t ZS_STDCALL TSPAccount_FreeTimestamps(TZS_TSPSettings TSPSettings, TResultInfo* ResultInfo) {
  // The record is our copy on the stack: its password goes when the call is over, on every path.
  struct WipePassword {
    TZS_TSPSettings& s;
    ~WipePassword() { SecureZero(s.TSP_PWD, sizeof s.TSP_PWD); }
  } wipe{TSPSettings};
  return GuardedExport<int32_t>(ResultInfo, 0, [&] { return TSPAccountFreeTimestamps(TSPSettings, ResultInfo); });
}

}  // extern "C"
