// XML signature verification on hand-made signatures: the verdicts and reasons of structures that must not pass.
// (Real signatures, ours and xmlsec1's, and tampered copies: tests/scripts/verify_pdf_xml.sh.)
#include <gtest/gtest.h>

#include <string>

#include "common/Bytes.h"
#include "validation/ValidationContext.h"
#include "xml/SBXMLTreeDocument.h"
#include "xml/SBXMLVerify.h"

namespace zs {
namespace {

using validation::TElVerdict;

// The fragments are pasted in unescaped, so each must be well-formed markup or empty; an empty
// reference leaves SignedInfo without any ds:Reference. The signature sits inside the root that
// carries Id "d", and no transform is declared, so a reference to "#d" names an element that
// contains the signature itself.
std::string Signature(const std::string& method, const std::string& methodExtra, const std::string& reference,
                      const std::string& value, const std::string& keyInfo) {
  return "<doc Id=\"d\"><a>text</a><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<ds:SignatureMethod Algorithm=\"" + method + "\">" + methodExtra + "</ds:SignatureMethod>" + reference +
         "</ds:SignedInfo><ds:SignatureValue>" + value + "</ds:SignatureValue>" + keyInfo + "</ds:Signature></doc>";
}
const std::string kRSA = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const std::string kHMAC = "http://www.w3.org/2001/04/xmldsig-more#hmac-sha256";
// The digest "AAAA" decodes to three zero bytes while SHA-256 gives 32, so a reference that does
// resolve still cannot match. Rows that use "#d" therefore carry a digest failure besides the
// fault they are named for.
std::string Reference(const std::string& uri) {
  return "<ds:Reference URI=\"" + uri + "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
         "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>";
}

// Each row is matched on one reason, not on the full list. The rows "digest differs" and "no key"
// use identical XML and expect different texts, so verification has to go on collecting reasons
// after the first failure.
TEST(XMLVerify, StructuresThatDoNotPass) {
  struct Case {
    const char* name;
    std::string xml;
    // Indeterminate is expected where the check cannot be carried out (an unknown method, a
    // reference outside the document), Invalid where the structure or a value is wrong.
    TElVerdict verdict;
    const char* reason;
  } cases[] = {
      {"no SignedInfo", "<doc><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/></doc>",
       TElVerdict::Invalid, "without ds:SignedInfo"},
      {"no reference", Signature(kRSA, "", "", "AAAA", ""), TElVerdict::Invalid, "SignedInfo has no reference"},
      {"unknown method", Signature("urn:unknown", "", Reference("http://x/"), "AAAA", ""), TElVerdict::Indeterminate,
       "signature method urn:unknown not supported"},
      // A reference outside the document is never fetched (no network, no local file).
      {"external reference", Signature(kRSA, "", Reference("http://127.0.0.1:9/x"), "AAAA", ""),
       TElVerdict::Indeterminate, "only references inside the document are followed"},
      {"file reference", Signature(kRSA, "", Reference("file:///etc/passwd"), "AAAA", ""), TElVerdict::Indeterminate,
       "only references inside the document are followed"},
      {"Id not found", Signature(kRSA, "", Reference("#nowhere"), "AAAA", ""), TElVerdict::Invalid,
       "no element with Id \"nowhere\""},
      {"digest differs", Signature(kRSA, "", Reference("#d"), "AAAA", ""), TElVerdict::Invalid, "digest differs"},
      // Two elements with the Id a reference names: neither is taken.
      {"Id twice", Signature(kRSA, "", Reference("#d"), "AAAA", "<ds:Object><b ID=\"d\"/></ds:Object>"),
       TElVerdict::Invalid, "Id \"d\" names more than one element"},
      {"no key", Signature(kRSA, "", Reference("#d"), "AAAA", ""), TElVerdict::Invalid,
       "KeyInfo gives no usable key"},
      {"bad SignatureValue", Signature(kRSA, "", Reference("#d"), "*not base64*", ""), TElVerdict::Invalid,
       "SignatureValue cannot be read"},
      // A truncated MAC can be guessed (CVE-2009-0217): HMACOutputLength below 80 bits is refused.
      {"short HMAC", Signature(kHMAC, "<ds:HMACOutputLength>8</ds:HMACOutputLength>", Reference("#d"), "AA==", ""),
       TElVerdict::Invalid, "HMACOutputLength 8 is not accepted"},
      {"RSA key value that is not one",
       Signature(kRSA, "", Reference("#d"), "AAAA", "<ds:KeyInfo><ds:KeyValue><ds:RSAKeyValue/></ds:KeyValue></ds:KeyInfo>"),
       TElVerdict::Invalid, "RSAKeyValue cannot be read"},
  };
  for (const Case& c : cases) {
    TElXMLDocument doc;
    doc.LoadFromBuffer(ByteArray(c.xml.begin(), c.xml.end()));
    validation::TElValidationContext ctx;
    validation::TElVerifyOptions options;
    // Set for every row, so the short HMAC row cannot fail merely for want of a key: its "AA==" is
    // one byte, exactly the 8 bits declared, and the length itself must be refused. The RSA rows
    // must still report that no key was found.
    options.HmacKey = ByteArray(32, 0x42);
    const validation::TElVerificationReport r = validation::VerifyXMLDocument(ctx, doc, c.name, options);
    // An assertion that stops the whole test, because Signatures[0] is read below. Even the
    // signature without SignedInfo has to be listed.
    ASSERT_EQ(r.Signatures.size(), 1u) << c.name;
    EXPECT_EQ(r.Verdict, c.verdict) << c.name;
    std::string all;
    // The separator keeps a match from running across two neighbouring reasons.
    for (const std::string& reason : r.Signatures[0].Reasons) all += reason + " | ";
    // The expected text may stand in the reasons or in the result of the signature value check, so
    // both are searched.
    all += r.Signatures[0].SignatureValueCheck;
    EXPECT_NE(all.find(c.reason), std::string::npos) << c.name << ": " << all;
  }
}

// Having nothing to verify must not count as a pass: the list is empty and the verdict is still
// Invalid, with default options.
TEST(XMLVerify, ADocumentWithoutSignatureIsInvalid) {
  TElXMLDocument doc;
  const std::string xml = "<doc><a/></doc>";
  doc.LoadFromBuffer(ByteArray(xml.begin(), xml.end()));
  validation::TElValidationContext ctx;
  const auto r = validation::VerifyXMLDocument(ctx, doc, "plain", {});
  EXPECT_TRUE(r.Signatures.empty());
  EXPECT_EQ(r.Verdict, TElVerdict::Invalid);
}

}  // namespace
}  // namespace zs
