// The signature profile of a signing export: the ETSI baseline level its signatures are made to, and whether RSA
// keys sign RSASSA-PSS. An installation sets them once in the [Signing] section of ZelvarSigner.ini:
//   [Signing]
//   CmsProfile=cades-b-t     ; detached and UOZI exports: cades-b-b, cades-b-t, cades-b-lt, cades-b-lta
//   PdfProfile=pades-b-b     ; PDF export: pades-b-b, pades-b-t, pades-b-lt, pades-b-lta
//   XmlProfile=xades-b-t     ; XML export: xades-b-b, xades-b-t
//   XmlTimestampURL=https://tsa.example.cz/tsa   ; the time-stamp authority of xades-b-t (the XML export's record
//                            ; has no time-stamp settings)
//   RsaPss=yes               ; RSA keys sign RSASSA-PSS (yes/no)
// Without a value the exports make today's signatures, byte for byte. The command-line tool, which reaches the
// library only through its exports, hands its --profile and --pss through the environment variables
// ZELVAR_CMS_PROFILE, ZELVAR_PDF_PROFILE and ZELVAR_RSA_PSS, which take precedence when set and not empty.
#pragma once

#include "common/UString.h"

namespace zs {

enum class TZS_SignatureProfile { Legacy, CadesBB, CadesBT, PadesBB, PadesBT, CadesBLT, CadesBLTA, XadesBB, XadesBT,
  PadesBLT, PadesBLTA };
// Which export asks: the detached road (and the UOZI signing through it) or the PDF road.
enum class TZS_ProfileRoad { Cms, Pdf, Xml };

struct TZS_SigningSettings {
  TZS_SignatureProfile profile = TZS_SignatureProfile::Legacy;
  bool rsaPss = false;
};

inline constexpr char kCmsProfileVariable[] = "ZELVAR_CMS_PROFILE";
inline constexpr char kPdfProfileVariable[] = "ZELVAR_PDF_PROFILE";
inline constexpr char kRsaPssVariable[] = "ZELVAR_RSA_PSS";
inline constexpr char kXmlProfileVariable[] = "ZELVAR_XML_PROFILE";
inline constexpr char kXmlTimestampURLVariable[] = "ZELVAR_XML_TSA_URL";
// cades-b-lt builds its paths to the system's roots and, when set, to the certificates of this file (PEM or DER):
// for a private CA, and for tests.
inline constexpr char kLongTermTrustVariable[] = "ZELVAR_LT_TRUST_ANCHORS";

// A profile value for `road` (any case). Raises EGeneralError with a message naming `key` for a value that is
// unknown or belongs to another road.
TZS_SignatureProfile ParseSignatureProfile(UStringView value, TZS_ProfileRoad road, UStringView key);
// yes/no, true/false, on/off, 1/0 (any case); empty is no. Raises EGeneralError naming `key` for anything else.
bool ParseSettingSwitch(UStringView value, UStringView key);

// The settings of `road` from the environment, else from ZelvarSigner.ini beside the library. Raises as above.
TZS_SigningSettings LoadSigningSettings(TZS_ProfileRoad road);

// The time-stamp authority of xades-b-t: ZELVAR_XML_TSA_URL, else XmlTimestampURL= of [Signing]; empty when unset.
UString LoadXmlTimestampURL();

}  // namespace zs
