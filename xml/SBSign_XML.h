// The XML signing export's road: input checks, loading the document, the key from the user's store or a key
// file, an XML-DSig signature with the "sds" prefix in the layout the host's users know, and the signed document
// written next to nothing else (under a temporary name until it is complete).
#pragma once

#include <memory>

#include "certificates/SBX509.h"
#include "common/UString.h"
#include "xml/SBXMLDocument.h"
#include "xml/SBXMLFormatter.h"
#include "xml/SBXMLSec.h"
#include "zelvarsigner.h"

namespace zs {

// Where the key comes from: a store certificate (with its key link), or a key file with its passphrase.
struct TSBXML_Signature {
  const TElX509Certificate* Certificate = nullptr;  // owned by the caller
  UString KeyFile;
  UString KeyPassphrase;
};

struct TSBXML_SignParams {
  TElXMLSignatureType SignatureType = xstEnveloped;
  TElXMLCanonicalizationMethod CanonicalizationMethod = xcmCanon;
  TElXMLSigMethodType SignatureMethodType = xmtSig;
  int SignatureMethod = xsmRSA_SHA1;
  int MACMethod = xmmHMAC_SHA1;
  TElXMLDigestMethod Ref_DigestMethod = xdmSHA1;
  UString KeyName;
  bool IncludeKey = true;
};

// The layout handlers: a line feed and Level - 1 tabs before each start tag (and before the end tag of an element
// with element children); Base64 texts over 64 characters cut into lines of 64.
class TFormatingXML {
 public:
  static void FormatElement(TElXMLCustomFormatter& sender, TElXMLDOMElement& element, int level, const UString& path,
                            UString& startTagWhitespace, UString& endTagWhitespace);
  static void FormatText(TElXMLCustomFormatter& sender, UString& text, TSBXMLTextType textType, int level,
                         const UString& path);
};

// Signs `document` in place; raises on any failure (the export reports it as 11008).
void SignXMLDocument(TElXMLDOMDocument& document, const TSBXML_Signature& signature, const TSBXML_SignParams& params);

// ZSigner_SignXML: fills `resultInfo` and returns true exactly when the result is 10000. Raises nothing.
bool SignXML(const TXMLSignProcParams& params, const TZS_XMLSignSettings& settings, TResultInfo& resultInfo) noexcept;

}  // namespace zs
