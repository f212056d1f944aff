// The boundary records as the engine sees them, with the layout checks and the rules for reading and writing
// their text fields.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/UString.h"
#include "zelvarsigner.h"

namespace zs {

// The host is built against these layouts; a change of any size or offset breaks every caller.
static_assert(sizeof(TZS_CertificateSettings) == 1228);
static_assert(offsetof(TZS_CertificateSettings, CertFileName) == 1);
static_assert(offsetof(TZS_CertificateSettings, CertFilePassword) == 1026);
static_assert(offsetof(TZS_CertificateSettings, SystemCertificate) == 1127);

static_assert(sizeof(TZS_TSPSettings) == 1228);
static_assert(offsetof(TZS_TSPSettings, TSP_User) == 1025);
static_assert(offsetof(TZS_TSPSettings, TSP_PWD) == 1126);
static_assert(offsetof(TZS_TSPSettings, TSP_HashAlgorithm) == 1227);

static_assert(sizeof(TZS_ConnectionSettings) == 1232);
static_assert(offsetof(TZS_ConnectionSettings, ProxyAdr) == 1);
static_assert(offsetof(TZS_ConnectionSettings, ProxyPort) == 1026);
static_assert(offsetof(TZS_ConnectionSettings, ProxyUser) == 1030);
static_assert(offsetof(TZS_ConnectionSettings, ProxyPwd) == 1131);

static_assert(sizeof(TSignProcParams) == 5739);
static_assert(offsetof(TSignProcParams, SaveToName) == 1025);
static_assert(offsetof(TSignProcParams, CertificateSettings) == 2050);
static_assert(offsetof(TSignProcParams, CertificateSettings.CertFileName) == 2051);
static_assert(offsetof(TSignProcParams, CertificateSettings.CertFilePassword) == 3076);
static_assert(offsetof(TSignProcParams, CertificateSettings.SystemCertificate) == 3177);
static_assert(offsetof(TSignProcParams, DoTimestamp) == 3278);
static_assert(offsetof(TSignProcParams, TSPSettings) == 3279);
static_assert(offsetof(TSignProcParams, TSPSettings.TSP_User) == 4304);
static_assert(offsetof(TSignProcParams, TSPSettings.TSP_PWD) == 4405);
static_assert(offsetof(TSignProcParams, TSPSettings.TSP_HashAlgorithm) == 4506);
static_assert(offsetof(TSignProcParams, ConnectSettings) == 4507);
static_assert(offsetof(TSignProcParams, ConnectSettings.ProxyAdr) == 4508);
static_assert(offsetof(TSignProcParams, ConnectSettings.ProxyPort) == 5533);
static_assert(offsetof(TSignProcParams, ConnectSettings.ProxyUser) == 5537);
static_assert(offsetof(TSignProcParams, ConnectSettings.ProxyPwd) == 5638);

static_assert(sizeof(TPDFSignatureParams) == 513);
static_assert(offsetof(TPDFSignatureParams, Author) == 1);
static_assert(offsetof(TPDFSignatureParams, Reason) == 257);

static_assert(sizeof(TDetachedSignatureParams) == 3);
static_assert(offsetof(TDetachedSignatureParams, HashAlgorithm) == 1);
static_assert(offsetof(TDetachedSignatureParams, MACAlgorithm) == 2);

static_assert(sizeof(TResultInfo) == 1029);
static_assert(offsetof(TResultInfo, ResultString) == 4);

static_assert(sizeof(TCertificateInfo) == 2182);
static_assert(offsetof(TCertificateInfo, CertSerialNumber) == 33);
static_assert(offsetof(TCertificateInfo, CertValidFrom) == 66);
static_assert(offsetof(TCertificateInfo, CertValidTo) == 99);
static_assert(offsetof(TCertificateInfo, CertSubjectName) == 132);
static_assert(offsetof(TCertificateInfo, CertIssuerName) == 1157);

static_assert(sizeof(TXMLSignProcParams) == 3278);
static_assert(offsetof(TXMLSignProcParams, CertificateSettings) == 2050);
static_assert(sizeof(TZS_XMLSignSettings) == 159);
static_assert(offsetof(TZS_XMLSignSettings, SignatureType) == 51);
static_assert(offsetof(TZS_XMLSignSettings, DigestMethod) == 56);
static_assert(offsetof(TZS_XMLSignSettings, Reserved) == 57);

// Reading a text field: the bytes up to the first zero, or the whole array when it holds none, from the ANSI
// code page to UTF-16.
UString ReadTextField(const char* field, size_t fieldSize);
template <size_t N>
UString ReadText(const char (&field)[N]) {
  return ReadTextField(field, N);
}

// Writing a text field: to the ANSI code page, cut to one byte less than the field, zero-terminated.
void WriteTextField(char* field, size_t fieldSize, UStringView text);
template <size_t N>
void WriteText(char (&field)[N], UStringView text) {
  WriteTextField(field, N, text);
}

inline bool IsTrue(TZS_Boolean b) { return b != 0; }

}  // namespace zs
