// ZSigner_SignXML through the C interface: the input checks in their order, the converters, the key sources and
// their messages, the mended faults (no torn or lost files, parse errors with their position), and the outputs,
// each of which xmlsec1 must accept (natively at once; under Wine the outputs are kept with their xmlsec1
// arguments and checked natively afterwards by tests/scripts/verify_outputs.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "exports/SigningFixture.h"
#include "zelvarsigner.h"

namespace zs::test {
namespace {

// Drives ZSigner_SignXML from tables and single cases. The fixture's helpers write the input into
// the test folder and fill the parameter and settings structures; the call then writes the signed
// document to a second path. Successful outputs go to xmlsec1, or to a digest comparison with
// xmllint and openssl where xmlsec1 cannot judge them. Failing calls are checked for their code
// and text, and for leaving the input and an existing output as they were. Two tests change
// environment variables that the whole process shares, and put them back before they check the
// results.
struct TXMLCase {
  // Serves as trace label and as file stem, giving "crlf.xml" and "crlf.signed.xml". Names must be
  // unique, and some are read again by name after the loop.
  const char* name;
  std::string document;
  const char* encoding;
  // The codes stand in the order in which Settings takes them. The rows with methodType 0 vary
  // method, and the HMAC rows, with methodType 1, vary mac instead.
  uint8_t type, c14n, methodType, method, mac, digest;
  const char* keyFile;
  const char* passFile;  // fixture holding the password, or null
  // An empty string means that xmlsec1 has to find the key in the signature itself. The word
  // "xmllint" is no argument but a marker that sends the case to the digest comparison.
  const char* verifyArgs;  // for xmlsec1 --verify; {F} is the fixture folder
};

class SignXML : public SigningTest {
 protected:
  // The key file is named relative to the fixture folder and need not exist, which the input check
  // tests use. A null passFile leaves the password as the zero bytes set here.
  TXMLSignProcParams XMLParams(const fs::path& doc, const fs::path& out, const std::string& keyFile,
                               const char* passFile) const {
    TXMLSignProcParams p;
    std::memset(&p, 0, sizeof p);
    Put(p.DocName, doc.string());
    Put(p.SaveToName, out.string());
    p.CertificateSettings.CertSource = ZS_ssFile;
    Put(p.CertificateSettings.CertFileName, Fixture(keyFile));
    if (passFile != nullptr) Put(p.CertificateSettings.CertFilePassword, ReadAll(Fixture(passFile)));
    return p;
  }
  // The defaults give an enveloped signature (2) by an RSA method (3) with a SHA-256 digest (3).
  // The parameters are plain bytes, so tests can also build values that the converters must
  // refuse, such as type 3 or digest 13.
  static TZS_XMLSignSettings Settings(uint8_t type = 2, uint8_t c14n = 1, uint8_t methodType = 0, uint8_t method = 3,
                                      uint8_t mac = 3, uint8_t digest = 3, const char* encoding = "") {
    TZS_XMLSignSettings s;
    std::memset(&s, 0, sizeof s);
    Put(s.Encoding, encoding);
    s.SignatureType = type;
    s.CanonicalizationMethod = c14n;
    s.SignatureMethodType = methodType;
    s.SignatureMethod = method;
    s.MACMethod = mac;
    s.DigestMethod = digest;
    return s;
  }
  fs::path Write(const std::string& name, const std::string& content) const {
    WriteAll(dir_ / name, content);
    return dir_ / name;
  }
  // xmlsec1's verdict now (natively) and the arguments kept beside the output for the later check.
  void ExpectXmlsecVerifies(const fs::path& out, const std::string& args) const {
    // The arguments are stored with {F} unexpanded, because the later check may see the fixtures
    // under another path than this process does.
    WriteAll(out.string() + ".xmlsec", args);
#if !defined(_WIN32)
    std::string expanded = args;
    // Runs until no {F} is left, since one argument string can hold several: the x509 one names
    // two CA files.
    for (size_t at; (at = expanded.find("{F}")) != std::string::npos;) expanded.replace(at, 3, Fixtures());
    const std::string cmd = "xmlsec1 --verify " + expanded + " '" + out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
#endif
  }
  // The reference digest of an enveloped signature over a document without processing instructions is the digest
  // of the input's canonical form, as libxml2 writes it.
  void ExpectDigestOfCanonicalInput(const fs::path& doc, const fs::path& out, uint8_t digest) const {
#if !defined(_WIN32)
    // The position is the digest code, so 3 is sha256 and 10 is sha3-256; the order must follow
    // the library's codes. Code 7 has no openssl name here and cannot be used with this check.
    const char* names[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512", "ripemd160", "", "whirlpool",
                           "sha3-224", "sha3-256", "sha3-384", "sha3-512"};
    const fs::path digestFile = out.string() + ".digest";
    // Naming a provider stops openssl from loading its default one by itself, so both are listed;
    // Whirlpool lives in the legacy provider. xmllint keeps comments in its canonical form, so a
    // document with comments would not match canonicalization 1. With -w0 base64 adds no line
    // breaks, and the file can be compared as it is.
    const std::string cmd = "xmllint --nonet --c14n '" + doc.string() + "' | openssl dgst -provider legacy " +
                            "-provider default -" + names[digest] + " -binary | base64 -w0 > '" +
                            digestFile.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string expected = ReadAll(digestFile);
    ASSERT_FALSE(expected.empty());
    // A value over 64 characters is laid out in lines: compare without the layout.
    const std::string signedDoc = ReadAll(out);
    const size_t start = signedDoc.find("<sds:DigestValue>");
    ASSERT_NE(start, std::string::npos);
    // 17 is the length of "<sds:DigestValue>", so the substring runs from just behind the opening
    // tag to the closing one.
    std::string value = signedDoc.substr(start + 17, signedDoc.find("</sds:DigestValue>") - start - 17);
    // A SHA-512 digest has 64 bytes and thus 88 base64 characters, which is laid out in lines;
    // SHA-256 has 44 and stays on one.
    std::erase_if(value, [](char ch) { return ch == '\n' || ch == '\t'; });
    EXPECT_EQ(value, expected);
#endif
  }
};

// Holds letters that take two bytes in UTF-8, so the ordinary cases already carry text outside
// ASCII.
const std::string kPlain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n  <a x=\"1\">P\xC5\x99\xC3\xADli\xC5\xA1</a>\n</doc>\n";

// Puts the byte-order mark FF FE first and a zero byte after each character, so "<" becomes 3C 00.
// This is right for ASCII alone: a multi-byte UTF-8 letter would be split into separate
// characters.
std::string Utf16LE(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(SignXML, OutputsVerifyWithXmlsec1) {
  // Limits xmlsec1 to the X.509 data in the signature, so the certificate must be there and chain
  // to a trusted file. Without the limit a bare key value in the signature could be enough.
  const char* x509 = "--enabled-key-data x509 --trusted-pem {F}/xml-pfx-ca1.pem --trusted-pem {F}/xml-pfx-ca2.pem";
  // The prefix p is declared on the root but first used by the child. Inclusive canonicalization
  // keeps the declaration on the root, the exclusive one moves it to p:polozka, so the two forms
  // give different digests.
  const std::string ns = "<doklad xmlns=\"urn:zelvar:test\" xmlns:p=\"urn:zelvar:p\">\n  <p:polozka>1</p:polozka>\n</doklad>\n";
  // The attribute typ and the text of the entity firma stand in the DTD alone. The canonical form
  // must contain typ="zakladni" on the element a and the entity's replacement text.
  const std::string dtd =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [\n<!ATTLIST a typ CDATA \"zakladni\">\n<!ENTITY firma \"Zelvar\">\n]>\n"
      "<doc><a>&firma; &amp; spol.</a></doc>\n";
  // The signature already present is a hollow one without any values, so it could never verify;
  // the test is that the new one is added beside it and verifies.
  const std::string existing =
      "<doc><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/></ds:Signature>"
      "<a>1</a>\n</doc>";
  // One line end lies inside the text of an element, where it counts as content and enters the
  // digest.
  const std::string crlf = "<?xml version=\"1.0\"?>\r\n<doc>\r\n  <a>1\r\n2</a>\r\n</doc>\r\n";
  const std::string withId = "<doc Id=\"puvodni\">\n  <a>1</a>\n</doc>\n";
  // The same words follow in two encodings with different bytes: the first letter is 9E in
  // windows-1250 and BE in ISO-8859-2, so mixing up the two tables would show.
  const std::string cp1250 = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<doc>\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2</doc>\n";
  const std::string iso2 = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<doc>\xBElu\xBBou\xE8k\xFD k\xF9\xF2</doc>\n";
  const std::string utf16 = Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<doc>\n  <a>1</a>\n</doc>\n");
  const std::string noDecl = "<doc><a>1</a></doc>";
  const char* key = "pki-signer2048.key";
  // Picks the last Signature in document order; otherwise xmlsec1 would start with the first one,
  // which is the hollow signature in this document.
  const char* last = "--node-xpath \"(//*[local-name()='Signature'])[last()]\"";
  // Enveloping rows (type 1) need "--id-attr:Id doc": their reference points to the document
  // element by its Id, and without a DTD xmlsec1 does not know that this attribute is an ID.
  const TXMLCase cases[] = {
      {"enveloped", kPlain, "", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
      {"enveloping", kPlain, "", 1, 1, 0, 3, 3, 3, key, nullptr, "--id-attr:Id doc"},
      {"pfx-x509", kPlain, "", 2, 1, 0, 3, 3, 3, "pfx-legacy.pfx", "pfx-pass.txt", x509},
      {"pfx-enveloping", kPlain, "", 1, 1, 0, 3, 3, 3, "pfx-legacy.pfx", "pfx-pass.txt", "--id-attr:Id doc"},
      {"rsa-md5", kPlain, "", 2, 1, 0, 1, 3, 3, key, nullptr, ""},
      {"rsa-sha1", kPlain, "", 2, 1, 0, 2, 3, 1, key, nullptr, ""},
      {"rsa-sha384", kPlain, "", 2, 1, 0, 4, 3, 4, key, nullptr, ""},
      {"rsa-sha512", kPlain, "", 2, 1, 0, 5, 3, 5, key, nullptr, ""},
      {"rsa-ripemd160", kPlain, "", 2, 1, 0, 6, 3, 6, key, nullptr, ""},
      {"rsa-sha224", kPlain, "", 2, 1, 0, 10, 3, 2, key, nullptr, ""},
      {"digest-md5", kPlain, "", 2, 1, 0, 3, 3, 0, key, nullptr, ""},
      {"hmac-md5", kPlain, "", 2, 1, 1, 0, 0, 3, "xml-hmac.key", nullptr, "--hmackey {F}/xml-hmac.key"},
      {"hmac-sha1", kPlain, "", 2, 1, 1, 0, 1, 3, "xml-hmac.key", nullptr, "--hmackey {F}/xml-hmac.key"},
      {"hmac-sha256", kPlain, "", 1, 1, 1, 0, 3, 3, "xml-hmac.key", nullptr,
       "--hmackey {F}/xml-hmac.key --id-attr:Id doc"},
      {"hmac-sha512", kPlain, "", 2, 1, 1, 0, 5, 3, "xml-hmac.key", nullptr, "--hmackey {F}/xml-hmac.key"},
      {"hmac-ripemd160", kPlain, "", 2, 1, 1, 0, 6, 3, "xml-hmac.key", nullptr, "--hmackey {F}/xml-hmac.key"},
      {"dsa-sha1", kPlain, "", 2, 1, 0, 0, 3, 1, "xml-pki-dsa.pfx", "xml-pfx.pass", ""},
      {"dsa-sha256", kPlain, "", 2, 1, 0, 12, 3, 3, "xml-dsa2048.pfx", "xml-pfx.pass", ""},
      {"ecdsa-p256", kPlain, "", 2, 1, 0, 14, 3, 3, "xml-ec256.pfx", "xml-pfx.pass",
       "--enabled-key-data x509 --trusted-pem {F}/xml-ec256.crt"},
      {"ecdsa-p384", kPlain, "", 2, 1, 0, 15, 3, 4, "xml-ec384.pfx", "xml-pfx.pass",
       "--enabled-key-data x509 --trusted-pem {F}/xml-ec384.crt"},
      {"ecdsa-p521", kPlain, "", 1, 1, 0, 16, 3, 5, "xml-ec521.pfx", "xml-pfx.pass",
       "--enabled-key-data x509 --trusted-pem {F}/xml-ec521.crt --id-attr:Id doc"},
      {"pgp-rsa", kPlain, "", 2, 1, 0, 3, 3, 3, "xml-pgp-rsa.gpg", nullptr, ""},
      {"pgp-rsa-pass", kPlain, "", 2, 1, 0, 3, 3, 3, "xml-pgp-rsa-pass.asc", "xml-pgp.pass.cp1250", ""},
      {"pgp-dsa-pass", kPlain, "", 2, 1, 0, 12, 3, 3, "xml-pgp-dsa-pass.asc", "xml-pgp.pass.cp1250", ""},
      {"c14n-comments", kPlain, "", 2, 2, 0, 3, 3, 3, key, nullptr, ""},
      {"exc-c14n", ns, "", 2, 3, 0, 3, 3, 3, key, nullptr, ""},
      {"exc-c14n-comments", ns, "", 2, 4, 0, 3, 3, 3, key, nullptr, ""},
      {"c14n11", ns, "", 2, 6, 0, 3, 3, 3, key, nullptr, ""},
      {"c14n11-comments", kPlain, "", 2, 7, 0, 3, 3, 3, key, nullptr, ""},
      {"default-namespace", ns, "", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
      // xmlsec1 1.2.37 neither adds DTD default attributes nor replaces internal entities before canonicalizing, so
      // this output is checked against xmllint's canonical form (Canonical XML includes both) instead.
      {"dtd-defaults", dtd, "", 2, 1, 0, 3, 3, 3, key, nullptr, "xmllint"},
      // xmlsec1 1.2.37 knows no SHA-3 and no Whirlpool digest: the same check.
      {"digest-sha3-256", kPlain, "", 2, 1, 0, 3, 3, 10, key, nullptr, "xmllint"},
      {"digest-sha3-512", kPlain, "", 2, 1, 0, 3, 3, 12, key, nullptr, "xmllint"},
      {"digest-whirlpool", kPlain, "", 2, 1, 0, 3, 3, 8, key, nullptr, "xmllint"},
      {"existing-signature", existing, "", 2, 1, 0, 3, 3, 3, key, nullptr, last},
      {"crlf", crlf, "", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
      {"existing-id", withId, "", 1, 1, 0, 3, 3, 3, key, nullptr, "--id-attr:Id doc"},
      {"windows-1250", cp1250, "windows-1250", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
      {"iso-8859-2", iso2, "ISO-8859-2", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
      {"utf-16", utf16, "UTF-16", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
      {"no-declaration", noDecl, "", 2, 1, 0, 3, 3, 3, key, nullptr, ""},
  };
  for (const TXMLCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path doc = Write(std::string(c.name) + ".xml", c.document);
    const fs::path out = dir_ / (std::string(c.name) + ".signed.xml");
    TResultInfo r{};
    const TZS_Boolean ok = ZSigner_SignXML(XMLParams(doc, out, c.keyFile, c.passFile),
                                           Settings(c.type, c.c14n, c.methodType, c.method, c.mac, c.digest, c.encoding),
                                           &r);
    // A failure ends the whole test instead of one round, because the checks after the loop read
    // the outputs by name.
    ASSERT_EQ(ok, 1) << r.ResultID << " " << Text(r);
    EXPECT_EQ(r.ResultID, 10000);
    EXPECT_EQ(ReadAll(doc), c.document);  // the input is never touched
    // Converted to std::string since comparing two char pointers would compare addresses.
    if (std::string(c.verifyArgs) == "xmllint")
      ExpectDigestOfCanonicalInput(doc, out, c.digest);
    else
      ExpectXmlsecVerifies(out, c.verifyArgs);
  }

  // Written back in the encoding asked for, with the characters as they were.
  const std::string w = ReadAll(dir_ / "windows-1250.signed.xml");
  // rfind with position 0 can match at the very start alone, so this is a "starts with" test.
  EXPECT_EQ(w.rfind("<?xml version=\"1.0\" encoding=\"windows-1250\"?>", 0), 0u) << w.substr(0, 60);
  EXPECT_NE(w.find("\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2"), std::string::npos);
  const std::string i = ReadAll(dir_ / "iso-8859-2.signed.xml");
  EXPECT_NE(i.find("\xBElu\xBBou\xE8k\xFD k\xF9\xF2"), std::string::npos);
  // The length is given because the literal contains a zero byte, at which a plain C string would
  // end: the expected bytes are FF FE 3C 00.
  EXPECT_EQ(ReadAll(dir_ / "utf-16.signed.xml").substr(0, 4), std::string("\xFF\xFE<\0", 4));
  // No declaration in, none out; UTF-8 with its byte-order mark.
  EXPECT_EQ(ReadAll(dir_ / "no-declaration.signed.xml").substr(0, 11), "\xEF\xBB\xBF<doc><a>");
  // CR LF read as LF everywhere.
  EXPECT_EQ(ReadAll(dir_ / "crlf.signed.xml").find('\r'), std::string::npos);
  // The enveloping form: sds:Signature is the document; the Id of the copied element is the new one.
  const std::string e = ReadAll(dir_ / "existing-id.signed.xml");
  EXPECT_EQ(e.find("puvodni"), std::string::npos);
  const size_t id = e.find("URI=\"#id-");
  ASSERT_NE(id, std::string::npos);
  // Skips the six characters of URI="# and reads up to the closing quote, leaving the bare Id. The
  // next check wants that same value on the copied element, so reference and target must agree.
  const std::string value = e.substr(id + 6, e.find('"', id + 6) - id - 6);
  EXPECT_NE(e.find("<sds:Object><doc Id=\"" + value + "\">"), std::string::npos) << e;
  EXPECT_EQ(e.rfind("\xEF\xBB\xBF<sds:Signature xmlns:sds=\"http://www.w3.org/2000/09/xmldsig#\">", 0), 0u);
  // HMAC: the full MAC without HMACOutputLength (Santuario C++ refuses the element), no KeyInfo (the schema forbids
  // an empty one).
  const std::string h = ReadAll(dir_ / "hmac-sha512.signed.xml");
  // The closing "/> right after the algorithm shows that SignatureMethod has no child elements.
  EXPECT_NE(h.find("xmldsig-more#hmac-sha512\"/>"), std::string::npos) << h;
  EXPECT_EQ(h.find("HMACOutputLength"), std::string::npos);
  EXPECT_EQ(h.find("KeyInfo"), std::string::npos);
  // An OpenPGP key: its key value, then PGPData with the key ID.
  const std::string g = ReadAll(dir_ / "pgp-rsa.signed.xml");
  // A missing key value fails here too: find then returns npos, the largest value, which is not
  // below anything.
  EXPECT_LT(g.find("<sds:RSAKeyValue>"), g.find("<sds:PGPData>"));
  EXPECT_NE(g.find("<sds:PGPKeyID>"), std::string::npos);
}

// A failed check does not stop the later ones, and each overwrites the code before it. With
// document and certificate both missing the result is 11003 and not 11001; with the folder missing
// as well it is 11006.
TEST_F(SignXML, InputChecksRunInOrderAndTheLastWins) {
  const fs::path doc = Write("doc.xml", kPlain);
  struct {
    bool docMissing, certMissing, folderMissing;
    int32_t expected;
  } cases[] = {
      {true, false, false, 11001}, {false, true, false, 11003}, {false, false, true, 11006},
      {true, true, false, 11003},  {true, true, true, 11006},
  };
  for (const auto& c : cases) {
    const fs::path out = c.folderMissing ? dir_ / "missing" / "out.xml" : dir_ / "out.xml";
    TXMLSignProcParams p = XMLParams(c.docMissing ? dir_ / "nothing.xml" : doc, out,
                                     c.certMissing ? "no-such.key" : "pki-signer2048.key", nullptr);
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignXML(p, Settings(), &r), 0);
    EXPECT_EQ(r.ResultID, c.expected) << Text(r);
    EXPECT_FALSE(fs::exists(out));
  }
  // A store source (any non-zero byte) does not look at the certificate file.
  TXMLSignProcParams p = XMLParams(doc, dir_ / "missing" / "out.xml", "no-such.key", nullptr);
  p.CertificateSettings.CertSource = 5;
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignXML(p, Settings(), &r), 0);
  EXPECT_EQ(r.ResultID, 11006);
  // Joining an empty name adds a trailing separator, which the message shows after the folder.
  EXPECT_EQ(Text(r), "Neexistuje v\xFDsledn\xE1 slo\x9Eka - |" + (dir_ / "missing" / "").string() + "|.");
}

// Codes out of range end as 11010 in the converters, naming the type that did not fit. Settings
// that convert but cannot be used with the key or the form end as 11008, with the document's path
// and the reason.
TEST_F(SignXML, FailuresGiveTheirCodesAndWriteNothing) {
  const fs::path doc = Write("doc.xml", kPlain);
  const fs::path out = dir_ / "out.xml";
  const std::string d = doc.string();
  struct {
    const char* what;
    TZS_XMLSignSettings settings;
    const char* keyFile;
    const char* passFile;
    int32_t code;
    // The whole message is compared. Some literals are split after \xF8 because a hex escape takes
    // in every hex digit that follows, and the next letter, e, is one.
    std::string text;
  } cases[] = {
      {"signature type 3", Settings(3), "pki-signer2048.key", nullptr, 11010,
       "Nebylo mo\x9En\xE9 p\xF8" "ev\xE9st parametry pro podpis.|\r\nConverting - Invalid TZS_XMLSignatureType|"},
      {"signature method 28", Settings(2, 1, 0, 28), "pki-signer2048.key", nullptr, 11010,
       "Nebylo mo\x9En\xE9 p\xF8" "ev\xE9st parametry pro podpis.|\r\nConverting - Invalid TZS_XMLSignatureMethod|"},
      {"digest 13", Settings(2, 1, 0, 3, 3, 13), "pki-signer2048.key", nullptr, 11010,
       "Nebylo mo\x9En\xE9 p\xF8" "ev\xE9st parametry pro podpis.|\r\nConverting - Invalid TZS_XMLDigestMethod|"},
      {"no canonicalization", Settings(2, 0), "pki-signer2048.key", nullptr, 11008,
       "Nebylo mo\x9En\xE9 podepsat soubor - |" + d + "| - |No canonicalization method used.|"},
      {"PKCS#12 with a wrong password", Settings(), "pfx-legacy.pfx", "xml-pgp.pass", 11008,
       "Nebylo mo\x9En\xE9 podepsat soubor - |" + d + "| - |No Key/Certificate loaded.|"},
      {"certificate without key", Settings(), "pki-signer2048.crt", nullptr, 11008,
       "Nebylo mo\x9En\xE9 podepsat soubor - |" + d + "| - |The selected certificate doesn't contain a private key.|"},
      {"RSA method with a DSA key", Settings(2, 1, 0, 3), "xml-pki-dsa.pfx", "xml-pfx.pass", 11008,
       "Nebylo mo\x9En\xE9 podepsat soubor - |" + d + "| - |RSA key data expected.|"},
      {"ECDSA method with an RSA key", Settings(2, 1, 0, 14), "pki-signer2048.key", nullptr, 11008,
       "Nebylo mo\x9En\xE9 podepsat soubor - |" + d + "| - |ECDSA key data expected|"},
      {"detached", Settings(0), "pki-signer2048.key", nullptr, 11008,
       "Nebylo mo\x9En\xE9 podepsat soubor - |" + d +
           "| - |Detached XML signatures are not supported: choose an enveloped (2) or enveloping (1) signature.|"},
  };
  // Something has to stand at the output path, so that a failed call which truncates or replaces
  // it is noticed.
  WriteAll(out, "existing output");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, out, c.keyFile, c.passFile), c.settings, &r), 0);
    EXPECT_EQ(r.ResultID, c.code);
    EXPECT_EQ(Text(r), c.text);
    EXPECT_EQ(ReadAll(out), "existing output");  // never replaced by a failed call
  }
  // HMAC with a store certificate: no key file to read.
  TXMLSignProcParams p = XMLParams(doc, out, "pki-signer2048.key", nullptr);
  p.CertificateSettings.CertSource = ZS_ssSystem;
  Put(p.CertificateSettings.SystemCertificate, "Nobody (Nowhere) - platnost do: 1.1.2000");
  TResultInfo r{};
  // The third argument selects HMAC. Its key would come from a key file, but with a store source
  // the certificate lookup decides the result.
  EXPECT_EQ(ZSigner_SignXML(p, Settings(2, 1, 1), &r), 0);
  EXPECT_TRUE(r.ResultID == 11005 || r.ResultID == 11002) << Text(r);  // not found (or no store at all)
  EXPECT_EQ(ReadAll(out), "existing output");
  EXPECT_EQ(ReadAll(doc), kPlain);
  for (const auto& entry : fs::directory_iterator(dir_))  // no temporary file is left behind
    EXPECT_EQ(entry.path().string().find(".zs-"), std::string::npos) << entry.path();
}

// Input that can be read but not parsed shares the code 11002 with input that cannot be read. The
// text is compared up to the word "position "; the number and the parser's own words are tested
// with the malformed documents.
TEST_F(SignXML, UnparsableInputNamesTheParserPosition) {
  const fs::path doc = Write("broken.xml", "<doc>\n  <a>1</b>\n</doc>\n");
  const fs::path out = dir_ / "out.xml";
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, out, "pki-signer2048.key", nullptr), Settings(), &r), 0);
  EXPECT_EQ(r.ResultID, 11002);
  const std::string text = Text(r);
  EXPECT_EQ(text.rfind("Soubor zadan\xFD k podpisu nelze na\xE8\xEDst - |" + doc.string() + "\r\nXML parse error at position ", 0),
            0u)
      << text;
  EXPECT_FALSE(fs::exists(out));
}

// A signed document that cannot be moved into place (here the output name is a folder) is 10009 with the
// fallback text and the reason; the temporary copy goes, what stood at the output name stays.
TEST_F(SignXML, MalformedDocumentsAre11002WithThePosition) {
  // What XML 1.0 makes a well-formedness error is not signed: other parsers refuse such a file outright.
  const struct {
    const char* name;
    std::string content;
    // Positions count from 0 and point to the offending spot: in the first document the second a
    // is at 11, in the second the inner < is at 9. For the recursive entity it is 39, the
    // reference in the content, and not 27, the one inside the declaration.
    const char* position;
  } cases[] = {
      {"duplicate.xml", "<doc a='1' a='2'/>", "11 (0xB): TElXMLDOMElement: duplicate attribute [a]"},
      {"lt.xml", "<doc a='1<2'/>", "9 (0x9): TElXMLDOMAttr: '<' is not allowed in an attribute value"},
      {"nul-ref.xml", "<doc>&#0;</doc>", "5 (0x5): TElXMLDOMEntityReference: invalid character reference"},
      {"recursive.xml", "<!DOCTYPE doc [<!ENTITY r \"&r;\">]><doc>&r;</doc>",
       "39 (0x27): TElXMLDOMEntityReference: entity r: Recursive entity reference: r"},
  };
  for (const auto& c : cases) {
    const fs::path doc = Write(c.name, c.content);
    const fs::path out = dir_ / "out.xml";
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, out, "pki-signer2048.key", nullptr), Settings(), &r), 0) << c.name;
    EXPECT_EQ(r.ResultID, 11002) << c.name;
    EXPECT_NE(Text(r).find(std::string("XML parse error at position ") + c.position), std::string::npos) << Text(r);
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // Ill-formed UTF-8 (an F5 lead byte): the decoder's position.
  const fs::path bytes = Write("bytes.xml", std::string("<doc>\xf5\x80\x80\x80</doc>"));
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignXML(XMLParams(bytes, dir_ / "out.xml", "pki-signer2048.key", nullptr), Settings(), &r), 0);
  EXPECT_EQ(r.ResultID, 11002);
  // The tag <doc> fills positions 0 to 4, so the bad byte is at 5. The wording differs from the
  // cases above because decoding fails before the parser sees any markup.
  EXPECT_NE(Text(r).find("Invalid character at position: 5"), std::string::npos) << Text(r);
}

TEST_F(SignXML, FailedWriteIs10009AndLeavesNothing) {
  const fs::path doc = Write("doc.xml", kPlain);
  const fs::path out = dir_ / "taken";
  // The folder has content, so it cannot be swapped for the output file in the way an empty folder
  // could be.
  fs::create_directories(out / "inside");
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, out, "pki-signer2048.key", nullptr), Settings(), &r), 0);
  EXPECT_EQ(r.ResultID, 10009);
  // The start of the text is fixed, while the reason after the line break depends on the system
  // and is left open.
  EXPECT_EQ(Text(r).rfind("Invalid Exception code - |10009|\r\n", 0), 0u) << Text(r);
  EXPECT_TRUE(fs::is_directory(out / "inside"));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().string().find(".zs-"), std::string::npos) << entry.path();
}

// Needs its own refusal because input and output are otherwise independent paths. The content is
// read back to show that the refusal comes before anything is written.
TEST_F(SignXML, OutputEqualToInputIsRefusedAndTheInputKept) {
  const fs::path doc = Write("doc.xml", kPlain);
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, doc, "pki-signer2048.key", nullptr), Settings(), &r), 0);
  EXPECT_EQ(r.ResultID, 11007);
  EXPECT_EQ(ReadAll(doc), kPlain);
}

// The same file by another name is refused too, and an output path that does not exist yet is no match.
TEST_F(SignXML, OutputThatIsTheInputByAnotherNameIsRefused) {
  const fs::path doc = Write("doc.xml", kPlain);
  // The folder must exist, since the system walks through it when it resolves "sub/..".
  fs::create_directories(dir_ / "sub");
  // fs::path keeps "." and ".." as they are written, so the call receives names whose text differs
  // from the input's and must recognise the file itself.
  for (const fs::path& spelled : {dir_ / "." / "doc.xml", dir_ / "sub" / ".." / "doc.xml"}) {
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, spelled, "pki-signer2048.key", nullptr), Settings(), &r), 0);
    EXPECT_EQ(r.ResultID, 11007) << spelled.string();
  }
  EXPECT_EQ(ReadAll(doc), kPlain);
}

// Signing an already signed document: the result text names the earlier signature the new one breaks; in the
// parallel form (here chosen through the environment, as sign-xml --parallel does) nothing breaks and the reference
// carries the XPath Filter 2.0 transform before the enveloped one.
TEST_F(SignXML, EarlierSignaturesAreNamedAndTheParallelFormKeepsThem) {
  // Signs a document, then signs the result, and returns the text of the second call with the
  // final document. The tag keeps the files of the two runs apart.
  auto signTwice = [&](const char* tag) {
    const fs::path doc = Write(std::string(tag) + ".xml", kPlain);
    const fs::path once = dir_ / (std::string(tag) + ".1.xml"), twice = dir_ / (std::string(tag) + ".2.xml");
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignXML(XMLParams(doc, once, "pki-signer2048.key", nullptr), Settings(), &r), 1);
    // Success may still carry a text, namely the warning, so the first signing, with nothing
    // earlier to break, must leave it empty.
    EXPECT_EQ(Text(r), "");
    EXPECT_EQ(ZSigner_SignXML(XMLParams(once, twice, "pki-signer2048.key", nullptr), Settings(), &r), 1);
    EXPECT_EQ(r.ResultID, 10000);
    return std::make_pair(Text(r), ReadAll(twice));
  };
  const auto [warning, plain] = signTwice("plain");
  // Earlier signatures are counted from 1 in the warning.
  EXPECT_NE(warning.find("Warning: the new signature makes the earlier signature 1 "), std::string::npos) << warning;
  EXPECT_EQ(plain.find("xmldsig-filter2"), std::string::npos);
#if defined(_WIN32)
  _putenv_s("ZELVAR_XML_PARALLEL", "1");
#else
  setenv("ZELVAR_XML_PARALLEL", "1", 1);
#endif
  // Runs between setting and clearing the variable. The lambda uses EXPECT and no ASSERT, so a
  // failed check inside it cannot skip the clearing and leave later tests in the parallel form.
  const auto [none, parallel] = signTwice("parallel");
#if defined(_WIN32)
  // On Windows an empty value removes the variable, which matches unsetenv below.
  _putenv_s("ZELVAR_XML_PARALLEL", "");
#else
  unsetenv("ZELVAR_XML_PARALLEL");
#endif
  EXPECT_EQ(none, "");
  const size_t filter = parallel.find("Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\"><dsig-xpath:XPath");
  ASSERT_NE(filter, std::string::npos) << parallel;
  EXPECT_LT(filter, parallel.find("xmldsig#enveloped-signature"));
}

TEST_F(SignXML, UnopenableStoreIs11002WithTheStoreMessage) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows store always opens";
#else
  const char* before = std::getenv("ZELVAR_NSSDB");
  // Copied before the change, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = before ? before : "";
  setenv("ZELVAR_NSSDB", ("sql:" + (dir_ / "no-such-db").string()).c_str(), 1);
  const fs::path doc = Write("doc.xml", kPlain);
  TXMLSignProcParams p = XMLParams(doc, dir_ / "out.xml", "pki-signer2048.key", nullptr);
  p.CertificateSettings.CertSource = ZS_ssSystem;
  Put(p.CertificateSettings.SystemCertificate, "Anyone (Anywhere) - platnost do: 1.1.2030");
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignXML(p, Settings(), &r), 0);
  // Put back before the checks, so that their outcome cannot matter. A variable that was not set
  // is removed rather than set to an empty text.
  if (before) setenv("ZELVAR_NSSDB", saved.c_str(), 1); else unsetenv("ZELVAR_NSSDB");
  EXPECT_EQ(r.ResultID, 11002) << Text(r);
  // Between the bars stands the certificate's text and not the document's path, although the code
  // and the opening words are those of an unreadable document.
  EXPECT_EQ(Text(r).rfind("Soubor zadan\xFD k podpisu nelze na\xE8\xEDst - |Anyone (Anywhere) - platnost do: 1.1.2030\r\n", 0),
            0u) << Text(r);
  EXPECT_FALSE(fs::exists(dir_ / "out.xml"));
#endif
}

TEST_F(SignXML, StoreCertificateSigns) {
  const std::string signer = FixtureStoreSigner();
  if (signer.empty()) GTEST_SKIP() << "the user's store holds no fixture certificates";
  const fs::path doc = Write("doc.xml", kPlain);
  const fs::path out = dir_ / "store.signed.xml";
  // The key file's name stays filled in; the source byte set next decides that the store is used.
  TXMLSignProcParams p = XMLParams(doc, out, "pki-signer2048.key", nullptr);
  p.CertificateSettings.CertSource = ZS_ssSystem;
  Put(p.CertificateSettings.SystemCertificate, signer);
  TResultInfo r{};
  ASSERT_EQ(ZSigner_SignXML(p, Settings(), &r), 1) << Text(r);
  ExpectXmlsecVerifies(out, "");
  // The output must carry the certificate itself, besides a signature that xmlsec1 accepts.
  EXPECT_NE(ReadAll(out).find("<sds:X509Certificate>"), std::string::npos);
}

}  // namespace
}  // namespace zs::test
