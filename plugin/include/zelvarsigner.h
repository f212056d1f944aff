/*
 * ZelvarSigner: the plug-in's public C interface.
 *
 * The host exchanges fixed-size records with the library: packed, byte-aligned, little-endian, no pointers inside.
 * Every export is stdcall on 32-bit Windows; records go by value (copied onto the stack, padded to 4 bytes), the
 * result record by address. Texts are single-byte strings in the system ANSI code page: a text ends at the first
 * zero byte, a text that fills its array has no terminator.
 */
#ifndef ZELVARSIGNER_H
#define ZELVARSIGNER_H

#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define ZS_STDCALL __attribute__((stdcall))
#elif defined(_WIN32)
#define ZS_STDCALL __stdcall
#else
#define ZS_STDCALL
#endif

#if defined(_WIN32)
#if defined(ZELVARSIGNER_BUILDING)
#define ZS_EXPORT
#else
#define ZS_EXPORT __declspec(dllimport)
#endif
#else
#define ZS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed character arrays. */
#define ZS_FILENAME_LEN 1025
#define ZS_HOSTURL_LEN 1025
#define ZS_TSPSRV_LEN 1025
#define ZS_RESSTR_LEN 1025
#define ZS_USER_LEN 101
#define ZS_PASSWORD_LEN 101
#define ZS_SYSCERT_LEN 101
#define ZS_AUTHOR_LEN 256
#define ZS_REASON_LEN 256

typedef char TFileNameCharArr[ZS_FILENAME_LEN];
typedef char THostURLCharArr[ZS_HOSTURL_LEN];
typedef char TTimestampSrvCharArr[ZS_TSPSRV_LEN];
typedef char TResStrCharArr[ZS_RESSTR_LEN];
typedef char TUserCharArr[ZS_USER_LEN];
typedef char TPasswordCharArr[ZS_PASSWORD_LEN];
typedef char TSysCertCharArr[ZS_SYSCERT_LEN];
typedef char TAuthorCharArr[ZS_AUTHOR_LEN];
typedef char TReasonCharArr[ZS_REASON_LEN];

/* Boundary enumerations: one byte each, numbered from 0. A Boolean is one byte, non-zero is true. */
typedef uint8_t TZS_Boolean;
typedef uint8_t TZS_CertificateSource;
enum { ZS_ssFile = 0, ZS_ssSystem = 1 };
typedef uint8_t TZS_SBHashAlgorithm;
enum {
  ZS_SB_ALGORITHM_DGST_MD5 = 0,
  ZS_SB_ALGORITHM_DGST_SHA1 = 1,
  ZS_SB_ALGORITHM_DGST_SHA256 = 2,
  ZS_SB_ALGORITHM_DGST_SHA384 = 3,
  ZS_SB_ALGORITHM_DGST_SHA512 = 4
};
typedef uint8_t TZS_SBMacAlgorithm;
enum { ZS_SB_ALGORITHM_MAC_HMACSHA1 = 0 };
typedef uint8_t TZS_ProxyAuthentication;
enum { ZS_No = 0, ZS_Basic = 1, ZS_Digest = 2, ZS_NTLM = 3 };
typedef uint8_t TZS_PDFSignatureType;
enum { ZS_stDocument_Visible = 0, ZS_stDocument_Invisible = 1, ZS_stMDP = 2 };
typedef uint8_t TZS_MSGSignatureType;
enum { ZS_mstPublicKey = 0, ZS_mstMAC = 1 };
typedef uint8_t TZS_XMLSignatureType;
typedef uint8_t TZS_XMLCanonicalizationMethod;
typedef uint8_t TZS_XMLSigMethodType;
typedef uint8_t TZS_XMLSignatureMethod;
typedef uint8_t TZS_XMLMACMethod;
typedef uint8_t TZS_XMLDigestMethod;

#pragma pack(push, 1)

typedef struct TZS_CertificateSettings {
  TZS_CertificateSource CertSource; /* 0 = file, anything else = system store */
  TFileNameCharArr CertFileName;
  TPasswordCharArr CertFilePassword;
  TSysCertCharArr SystemCertificate;
} TZS_CertificateSettings; /* 1228 bytes */

typedef struct TZS_TSPSettings {
  TTimestampSrvCharArr TSP_URL;
  TPasswordCharArr TSP_User;
  TPasswordCharArr TSP_PWD;
  TZS_SBHashAlgorithm TSP_HashAlgorithm;
} TZS_TSPSettings; /* 1228 bytes */

typedef struct TZS_ConnectionSettings {
  TZS_ProxyAuthentication ProxyAuthentication;
  THostURLCharArr ProxyAdr; /* empty = no proxy */
  int32_t ProxyPort;
  TUserCharArr ProxyUser;
  TPasswordCharArr ProxyPwd;
} TZS_ConnectionSettings; /* 1232 bytes */

typedef struct TSignProcParams {
  TFileNameCharArr DocName;
  TFileNameCharArr SaveToName;
  TZS_CertificateSettings CertificateSettings;
  TZS_Boolean DoTimestamp;
  TZS_TSPSettings TSPSettings;
  TZS_ConnectionSettings ConnectSettings;
} TSignProcParams; /* 5739 bytes */

typedef struct TPDFSignatureParams {
  TZS_PDFSignatureType SignatureType;
  TAuthorCharArr Author;
  TReasonCharArr Reason;
} TPDFSignatureParams; /* 513 bytes */

typedef struct TDetachedSignatureParams {
  TZS_MSGSignatureType SignatureType;
  TZS_SBHashAlgorithm HashAlgorithm;
  TZS_SBMacAlgorithm MACAlgorithm;
} TDetachedSignatureParams; /* 3 bytes */

typedef struct TResultInfo {
  int32_t ResultID; /* 10000 = success */
  TResStrCharArr ResultString; /* always zero-terminated, empty on success */
} TResultInfo; /* 1029 bytes */

#define ZS_CERTINFO_SHORT_LEN 33
#define ZS_CERTINFO_NAME_LEN 1025

typedef struct TCertificateInfo {
  char CertVersion[ZS_CERTINFO_SHORT_LEN];
  char CertSerialNumber[ZS_CERTINFO_SHORT_LEN];
  char CertValidFrom[ZS_CERTINFO_SHORT_LEN];
  char CertValidTo[ZS_CERTINFO_SHORT_LEN];
  char CertSubjectName[ZS_CERTINFO_NAME_LEN];
  char CertIssuerName[ZS_CERTINFO_NAME_LEN];
} TCertificateInfo; /* 2182 bytes */

typedef struct TXMLSignProcParams {
  TFileNameCharArr DocName;
  TFileNameCharArr SaveToName;
  TZS_CertificateSettings CertificateSettings;
} TXMLSignProcParams; /* 3278 bytes */

#define ZS_XML_ENCODING_LEN 51

typedef struct TZS_XMLSignSettings {
  char Encoding[ZS_XML_ENCODING_LEN]; /* empty = UTF-8 */
  TZS_XMLSignatureType SignatureType;
  TZS_XMLCanonicalizationMethod CanonicalizationMethod;
  TZS_XMLSigMethodType SignatureMethodType;
  TZS_XMLSignatureMethod SignatureMethod;
  TZS_XMLMACMethod MACMethod;
  TZS_XMLDigestMethod DigestMethod;
  uint8_t Reserved[102];
} TZS_XMLSignSettings; /* 159 bytes */

#pragma pack(pop)

/* Result codes (the message texts are the library's own, in Czech). */
enum {
  ZS_RESULT_OK = 10000,
  ZS_RESULT_GENERAL = 10001,
  ZS_RESULT_DOC_NOT_FOUND = 11001,
  ZS_RESULT_CANNOT_LOAD = 11002,
  ZS_RESULT_CERTFILE_NOT_FOUND = 11003,
  ZS_RESULT_CERTFILE_LOAD = 11004,
  ZS_RESULT_SYSCERT_NOT_FOUND = 11005,
  ZS_RESULT_NO_OUTPUT_FOLDER = 11006,
  ZS_RESULT_CANNOT_SAVE = 11007,
  ZS_RESULT_SIGN_FAILED = 11008,
  ZS_RESULT_NOT_SAVED = 11009,
  ZS_RESULT_BAD_PARAMS = 11010,
  ZS_ACCOUNT_OK = 11100,
  ZS_ACCOUNT_UNAVAILABLE = 11101,
  ZS_ACCOUNT_BAD_URL = 11102,
  ZS_ACCOUNT_BAD_CREDENTIALS = 11103,
  ZS_ACCOUNT_BLOCKED_EXPIRED = 11104,
  ZS_ACCOUNT_BLOCKED = 11105,
  ZS_ACCOUNT_EXPIRED = 11106
};

/* Plug-in queries: the buffer receives a short string (length byte, then the characters, no terminator) of at
 * most MaxLen mod 256 characters. */
ZS_EXPORT void ZS_STDCALL GetZelvarPluginName(unsigned char* NameBuf, int32_t MaxLen);
ZS_EXPORT void ZS_STDCALL GetZelvarPluginVersion(unsigned char* VersionBuf, int32_t MaxLen);
ZS_EXPORT void ZS_STDCALL GetZelvarPluginInfo(unsigned char* InfoBuf, int32_t MaxLen);

/* Signing. Each returns true exactly when ResultInfo->ResultID is 10000. */
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignXML(TXMLSignProcParams XMLParams, TZS_XMLSignSettings XMLSettings,
                                                 TResultInfo* ResultInfo);
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignPDF(TSignProcParams Params, TPDFSignatureParams PDFParams,
                                                 TResultInfo* ResultInfo);
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignDetached(TSignProcParams Params, TDetachedSignatureParams DetachedParams,
                                                      TResultInfo* ResultInfo);
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_SignUOZI(TSignProcParams Params, TResultInfo* ResultInfo);
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_IsPDFSigned(const char* FileName, TResultInfo* ResultInfo);

/* Certificates of the user's personal store. CertArr is the address of the caller's variable that holds the
 * address of its first TSysCertCharArr entry. */
ZS_EXPORT int32_t ZS_STDCALL ZSigner_GetStorageCertCount(TZS_Boolean AllCerts);
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_GetStorageCertArr(TSysCertCharArr** CertArr, TZS_Boolean AllCerts);
ZS_EXPORT TZS_Boolean ZS_STDCALL ZSigner_GetCertInfo(TZS_CertificateSettings CertSettings, TCertificateInfo* CertInfo,
                                                     TResultInfo* ResultInfo);

/* Remaining time stamps of an account, 0 when the query fails (ResultInfo then says why). */
ZS_EXPORT int32_t ZS_STDCALL TSPAccount_FreeTimestamps(TZS_TSPSettings TSPSettings, TResultInfo* ResultInfo);

#ifdef __cplusplus
}
#endif

#endif /* ZELVARSIGNER_H */
