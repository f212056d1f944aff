// The signature profile of a signing export: the ETSI baseline level its signatures are made to, and whether RSA
// keys sign RSASSA-PSS. An installation sets them once in the [Signing] section of ZelvarSigner.ini:
//   [Signing]
//   CmsProfile=cades-b-t     ; detached and UOZI exports: cades-b-b, cades-b-t, cades-b-lt
//   PdfProfile=pades-b-b     ; PDF export: pades-b-b, pades-b-t, pades-b-lt, pades-b-lta
//   RsaPss=yes               ; RSA keys sign RSASSA-PSS (yes/no)
// Without a value the exports make today's signatures, byte for byte. The command-line tool, which reaches the
// library only through its exports, hands its --profile and --pss through the environment variables
// ZELVAR_CMS_PROFILE, ZELVAR_PDF_PROFILE and ZELVAR_RSA_PSS, which take precedence when set and not empty.
#pragma once

#include "common/UString.h"

namespace zs {

enum class TZS_SignatureProfile { Legacy, CadesBB, CadesBT, PadesBB, PadesBT, CadesBLT,
  PadesBLT, PadesBLTA };
// Which export asks: the detached road (and the UOZI signing through it) or the PDF road.
enum class TZS_ProfileRoad { Cms, Pdf };

struct TZS_SigningSettings {
  TZS_SignatureProfile profile = TZS_SignatureProfile::Legacy;
  bool rsaPss = false;
};

inline constexpr char kCmsProfileVariable[] = "ZELVAR_CMS_PROFILE";
inline constexpr char kPdfProfileVariable[] = "ZELVAR_PDF_PROFILE";
inline constexpr char kRsaPssVariable[] = "ZELVAR_RSA_PSS";
// cades-b-lt builds its paths to the system's roots and, when set, to the certificates of this file (PEM or DER):
// for a private CA, and for tests.
inline constexpr char kLongTermTrustVariable[] = "ZELVAR_LT_TRUST_ANCHORS";

// A profile value for `road` (any case). Raises EGeneralError with a message naming `key` for a value that is
// unknown, belongs to another road, or names a level this version does not make (cades-b-lta).
TZS_SignatureProfile ParseSignatureProfile(UStringView value, TZS_ProfileRoad road, UStringView key);
// yes/no, true/false, on/off, 1/0 (any case); empty is no. Raises EGeneralError naming `key` for anything else.
bool ParseSettingSwitch(UStringView value, UStringView key);

// The settings of `road` from the environment, else from ZelvarSigner.ini beside the library. Raises as above.
TZS_SigningSettings LoadSigningSettings(TZS_ProfileRoad road);

}  // namespace zs
