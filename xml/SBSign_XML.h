// The XML signing export's road: input checks, loading the document, the key from the user's store or a key
// file, an XML-DSig signature with the "sds" prefix in the layout the host's users know, and the signed document
// written next to nothing else (under a temporary name until it is complete).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "certificates/SBX509.h"
#include "common/UString.h"
#include "xml/SBXMLFormatter.h"
#include "xml/SBXMLSec.h"
#include "xml/SBXMLTreeDocument.h"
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
  // An XPath Filter 2.0 transform leaving out every Signature goes before the enveloped one, so that signatures
  // made this way leave each other valid (the default keeps the single enveloped transform every verifier has).
  bool ParallelSignatures = false;
  // XAdES baseline B (xades-b-b): qualifying properties signed with the document; with SignatureTimestamp also T
  // (xades-b-t). SignatureTimestamp is given the SHA-256 of the canonical SignatureValue and returns the token.
  bool Xades = false;
  std::function<ByteArray(const ByteArray& sha256)> SignatureTimestamp;
};

// The environment variable through which the command-line tool's --parallel reaches the export in its process
// ("1" selects the parallel form, like ParallelXmlSignatures=1 in [Signing] of ZelvarSigner.ini).
inline constexpr char16_t kParallelXmlEnvironment[] = u"ZELVAR_XML_PARALLEL";

// The earlier XML-DSig signatures of `document` that a new signature of `type` on the document element would make
// invalid: those with a reference to the whole document or to the document element whose transforms keep the new
// Signature element in what they digest. Each named as "signature N" (document order, from 1) with its Id if any.
std::vector<UString> SignaturesBrokenByNewSignature(const TElXMLDocument& document, TElXMLSignatureType type);

// The warning text for those signatures (empty when there are none).
UString BrokenSignaturesWarning(const std::vector<UString>& names);

// The layout handlers: a line feed and Level - 1 tabs before each start tag (and before the end tag of an element
// with element children); Base64 texts over 64 characters cut into lines of 64.
class TFormatingXML {
 public:
  static void FormatElement(TElXMLCustomFormatter& sender, TElXMLNodeRef element, int level, const UString& path,
                            UString& startTagWhitespace, UString& endTagWhitespace);
  static void FormatText(TElXMLCustomFormatter& sender, UString& text, TSBXMLTextType textType, int level,
                         const UString& path);
};

// Signs `document` in place; raises on any failure (the export reports it as 11008).
void SignXMLDocument(TElXMLDocument& document, const TSBXML_Signature& signature, const TSBXML_SignParams& params);

// ZSigner_SignXML: fills `resultInfo` and returns true exactly when the result is 10000. Raises nothing.
bool SignXML(const TXMLSignProcParams& params, const TZS_XMLSignSettings& settings, TResultInfo& resultInfo) noexcept;

}  // namespace zs
