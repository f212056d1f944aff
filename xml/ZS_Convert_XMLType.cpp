/*
 * Converts the export's enumeration bytes by checking the upper bound and then keeping the number,
 * so the ordinals on both sides must stay in the same order.
 */
#include "xml/ZS_Convert_XMLType.h"

namespace zs {

namespace {
// `count` is exclusive: with 3, the values 0 to 2 pass and 3 throws. The byte is unsigned, so no
// lower bound is needed.
int Checked(uint8_t value, int count, const char16_t* typeName) {
  if (value >= count) throw EGeneralError(UString(u"Converting - Invalid ") + typeName);
  return value;
}
}  // namespace

TElXMLSignatureType ZS_Convert_XMLSignatureType(TZS_XMLSignatureType value) {
  return static_cast<TElXMLSignatureType>(Checked(value, 3, u"TZS_XMLSignatureType"));
}
int ZS_Convert_XMLCanonicalizationMethod(TZS_XMLCanonicalizationMethod value) {
  return Checked(value, 8, u"TZS_XMLCanonicalizationMethod");
}
TElXMLSigMethodType ZS_Convert_XMLSigMethodType(TZS_XMLSigMethodType value) {
  return static_cast<TElXMLSigMethodType>(Checked(value, 2, u"TZS_XMLSigMethodType"));
}
// The limit comes from the engine's own count, so it follows when methods are added there.
TElXMLSignatureMethod ZS_Convert_XMLSignatureMethod(TZS_XMLSignatureMethod value) {
  return static_cast<TElXMLSignatureMethod>(Checked(value, kXMLSignatureMethodCount, u"TZS_XMLSignatureMethod"));
}
TElXMLMACMethod ZS_Convert_XMLMACMethod(TZS_XMLMACMethod value) {
  return static_cast<TElXMLMACMethod>(Checked(value, kXMLMACMethodCount, u"TZS_XMLMACMethod"));
}
TElXMLDigestMethod ZS_Convert_XMLDigestMethod(TZS_XMLDigestMethod value) {
  return static_cast<TElXMLDigestMethod>(Checked(value, kXMLDigestMethodCount, u"TZS_XMLDigestMethod"));
}

}  // namespace zs
