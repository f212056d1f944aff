// The range-checking converters from the XML export's enumeration bytes to the engine's values. A byte outside
// its type's range raises EGeneralError "Converting - Invalid <type>"; the export reports it as 11010.
#pragma once

#include "xml/SBXMLSec.h"
#include "zelvarsigner.h"

namespace zs {

TElXMLSignatureType ZS_Convert_XMLSignatureType(TZS_XMLSignatureType value);
// The canonicalization method's ordinal (0..7), the same value set as the engine's canonicalization methods.
int ZS_Convert_XMLCanonicalizationMethod(TZS_XMLCanonicalizationMethod value);
TElXMLSigMethodType ZS_Convert_XMLSigMethodType(TZS_XMLSigMethodType value);
TElXMLSignatureMethod ZS_Convert_XMLSignatureMethod(TZS_XMLSignatureMethod value);
TElXMLMACMethod ZS_Convert_XMLMACMethod(TZS_XMLMACMethod value);
TElXMLDigestMethod ZS_Convert_XMLDigestMethod(TZS_XMLDigestMethod value);

}  // namespace zs
