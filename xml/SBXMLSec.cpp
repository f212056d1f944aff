/*
 * Maps the integer codes of the XML-DSig signature, HMAC and digest methods to URIs, short names,
 * hash algorithms and, for signatures, the kind of key needed. Three constant tables are indexed
 * directly by the enumeration value, so a row's position is its meaning. The accessors go through
 * a range check that raises EElXMLSecurityError before the table is read. The lookups by name
 * search the same tables the other way and answer -1 for an unknown name. Nothing here changes at
 * run time, so the calls need no order.
 */
#include "xml/SBXMLSec.h"

#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

namespace {

// The views refer to string literals, so a row owns nothing and the table can be constexpr.
struct TSigEntry {
  std::string_view name;
  std::u16string_view uri;
  int hash;
  TXMLKeyKind kind;
};

// Indexed by TElXMLSignatureMethod, so the rows must stand in the order of that enumeration:
// xsmRSA_SHA256 is 3 and the fourth row is rsa-sha256. A new method needs its enumerator, its row
// and a higher count together; a count larger than the number of rows still compiles and leaves
// zeroed rows with an empty name and kind RSA.
constexpr TSigEntry kSignatureMethods[kXMLSignatureMethodCount] = {
    {"dsa-sha1", u"http://www.w3.org/2000/09/xmldsig#dsa-sha1", SB_ALGORITHM_DGST_SHA1, TXMLKeyKind::DSA},
    {"rsa-md5", u"http://www.w3.org/2001/04/xmldsig-more#rsa-md5", SB_ALGORITHM_DGST_MD5, TXMLKeyKind::RSA},
    {"rsa-sha1", u"http://www.w3.org/2000/09/xmldsig#rsa-sha1", SB_ALGORITHM_DGST_SHA1, TXMLKeyKind::RSA},
    {"rsa-sha256", u"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", SB_ALGORITHM_DGST_SHA256, TXMLKeyKind::RSA},
    {"rsa-sha384", u"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", SB_ALGORITHM_DGST_SHA384, TXMLKeyKind::RSA},
    {"rsa-sha512", u"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", SB_ALGORITHM_DGST_SHA512, TXMLKeyKind::RSA},
    {"rsa-ripemd160", u"http://www.w3.org/2001/04/xmldsig-more#rsa-ripemd160", SB_ALGORITHM_DGST_RIPEMD160,
     TXMLKeyKind::RSA},
    {"ecdsa-sha1", u"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1", SB_ALGORITHM_DGST_SHA1, TXMLKeyKind::EC},
    {"gost1994", u"http://www.w3.org/2001/04/xmldsig-gost#gostr341094-gostr3411", SB_ALGORITHM_DGST_GOST_R3411_1994,
     TXMLKeyKind::GOST94},
    {"gost2001", u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102001-gostr3411",
     SB_ALGORITHM_DGST_GOST_R3411_1994, TXMLKeyKind::GOST2001},
    {"rsa-sha224", u"http://www.w3.org/2001/04/xmldsig-more#rsa-sha224", SB_ALGORITHM_DGST_SHA224, TXMLKeyKind::RSA},
    {"rsa-whirlpool", u"http://www.w3.org/2007/05/xmldsig-more#rsa-whirlpool", SB_ALGORITHM_DGST_WHIRLPOOL,
     TXMLKeyKind::RSA},
    {"dsa-sha256", u"http://www.w3.org/2009/xmldsig11#dsa-sha256", SB_ALGORITHM_DGST_SHA256, TXMLKeyKind::DSA},
    {"ecdsa-sha224", u"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha224", SB_ALGORITHM_DGST_SHA224,
     TXMLKeyKind::EC},
    {"ecdsa-sha256", u"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", SB_ALGORITHM_DGST_SHA256,
     TXMLKeyKind::EC},
    {"ecdsa-sha384", u"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", SB_ALGORITHM_DGST_SHA384,
     TXMLKeyKind::EC},
    {"ecdsa-sha512", u"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", SB_ALGORITHM_DGST_SHA512,
     TXMLKeyKind::EC},
    {"ecdsa-ripemd160", u"http://www.w3.org/2007/05/xmldsig-more#ecdsa-ripemd160", SB_ALGORITHM_DGST_RIPEMD160,
     TXMLKeyKind::EC},
    {"ecdsa-whirlpool", u"http://www.w3.org/2007/05/xmldsig-more#ecdsa-whirlpool", SB_ALGORITHM_DGST_WHIRLPOOL,
     TXMLKeyKind::EC},
    {"rsa-pss", u"http://www.w3.org/2007/05/xmldsig-more#rsa-pss", SB_ALGORITHM_DGST_SHA256, TXMLKeyKind::RSA},
    {"rsa-pss-md5", u"http://www.w3.org/2007/05/xmldsig-more#md5-rsa-MGF1", SB_ALGORITHM_DGST_MD5, TXMLKeyKind::RSA},
    {"rsa-pss-sha1", u"http://www.w3.org/2007/05/xmldsig-more#sha1-rsa-MGF1", SB_ALGORITHM_DGST_SHA1,
     TXMLKeyKind::RSA},
    {"rsa-pss-sha224", u"http://www.w3.org/2007/05/xmldsig-more#sha224-rsa-MGF1", SB_ALGORITHM_DGST_SHA224,
     TXMLKeyKind::RSA},
    {"rsa-pss-sha256", u"http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1", SB_ALGORITHM_DGST_SHA256,
     TXMLKeyKind::RSA},
    {"rsa-pss-sha384", u"http://www.w3.org/2007/05/xmldsig-more#sha384-rsa-MGF1", SB_ALGORITHM_DGST_SHA384,
     TXMLKeyKind::RSA},
    {"rsa-pss-sha512", u"http://www.w3.org/2007/05/xmldsig-more#sha512-rsa-MGF1", SB_ALGORITHM_DGST_SHA512,
     TXMLKeyKind::RSA},
    {"rsa-pss-ripemd160", u"http://www.w3.org/2007/05/xmldsig-more#ripemd160-rsa-MGF1", SB_ALGORITHM_DGST_RIPEMD160,
     TXMLKeyKind::RSA},
    {"rsa-pss-whirlpool", u"http://www.w3.org/2007/05/xmldsig-more#whirlpool-rsa-MGF1", SB_ALGORITHM_DGST_WHIRLPOOL,
     TXMLKeyKind::RSA},
};

// Here bits is the full HMAC output length, equal to the digest size of hash: 160 for SHA-1, 512
// for SHA-512.
struct TMACEntry {
  std::string_view name;
  std::u16string_view uri;
  int bits;
  int hash;
};

// The position is the TElXMLMACMethod value: xmmHMAC_SHA256 is 3 and must find hmac-sha256 in the
// fourth row.
constexpr TMACEntry kMACMethods[kXMLMACMethodCount] = {
    {"hmac-md5", u"http://www.w3.org/2001/04/xmldsig-more#hmac-md5", 128, SB_ALGORITHM_DGST_MD5},
    {"hmac-sha1", u"http://www.w3.org/2000/09/xmldsig#hmac-sha1", 160, SB_ALGORITHM_DGST_SHA1},
    {"hmac-sha224", u"http://www.w3.org/2001/04/xmldsig-more#hmac-sha224", 224, SB_ALGORITHM_DGST_SHA224},
    {"hmac-sha256", u"http://www.w3.org/2001/04/xmldsig-more#hmac-sha256", 256, SB_ALGORITHM_DGST_SHA256},
    {"hmac-sha384", u"http://www.w3.org/2001/04/xmldsig-more#hmac-sha384", 384, SB_ALGORITHM_DGST_SHA384},
    {"hmac-sha512", u"http://www.w3.org/2001/04/xmldsig-more#hmac-sha512", 512, SB_ALGORITHM_DGST_SHA512},
    {"hmac-ripemd160", u"http://www.w3.org/2001/04/xmldsig-more#hmac-ripemd160", 160, SB_ALGORITHM_DGST_RIPEMD160},
};

struct TDigestEntry {
  std::string_view name;
  std::u16string_view uri;
  int hash;
};

// The position is the TElXMLDigestMethod value. The URIs are spelled out in full because their
// namespaces do not follow the hash family: sha256 and sha512 are under xmlenc, sha384 is under
// xmldsig-more.
constexpr TDigestEntry kDigestMethods[kXMLDigestMethodCount] = {
    {"md5", u"http://www.w3.org/2001/04/xmldsig-more#md5", SB_ALGORITHM_DGST_MD5},
    {"sha1", u"http://www.w3.org/2000/09/xmldsig#sha1", SB_ALGORITHM_DGST_SHA1},
    {"sha224", u"http://www.w3.org/2001/04/xmldsig-more#sha224", SB_ALGORITHM_DGST_SHA224},
    {"sha256", u"http://www.w3.org/2001/04/xmlenc#sha256", SB_ALGORITHM_DGST_SHA256},
    {"sha384", u"http://www.w3.org/2001/04/xmldsig-more#sha384", SB_ALGORITHM_DGST_SHA384},
    {"sha512", u"http://www.w3.org/2001/04/xmlenc#sha512", SB_ALGORITHM_DGST_SHA512},
    {"ripemd160", u"http://www.w3.org/2001/04/xmlenc#ripemd160", SB_ALGORITHM_DGST_RIPEMD160},
    {"gost", u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr3411", SB_ALGORITHM_DGST_GOST_R3411_1994},
    {"whirlpool", u"http://www.w3.org/2007/05/xmldsig-more#whirlpool", SB_ALGORITHM_DGST_WHIRLPOOL},
    {"sha3-224", u"http://www.w3.org/2007/05/xmldsig-more#sha3-224", SB_ALGORITHM_DGST_SHA3_224},
    {"sha3-256", u"http://www.w3.org/2007/05/xmldsig-more#sha3-256", SB_ALGORITHM_DGST_SHA3_256},
    {"sha3-384", u"http://www.w3.org/2007/05/xmldsig-more#sha3-384", SB_ALGORITHM_DGST_SHA3_384},
    {"sha3-512", u"http://www.w3.org/2007/05/xmldsig-more#sha3-512", SB_ALGORITHM_DGST_SHA3_512},
};

// The method is a plain int, not the enumeration, so both ends are checked: -1 from a failed name
// lookup raises here instead of indexing before the table.
const TSigEntry& Sig(int method) {
  if (method < 0 || method >= kXMLSignatureMethodCount) throw EElXMLSecurityError(u"Signature method not supported.");
  return kSignatureMethods[method];
}
const TMACEntry& Mac(int method) {
  if (method < 0 || method >= kXMLMACMethodCount) throw EElXMLSecurityError(u"HMAC method not supported.");
  return kMACMethods[method];
}
const TDigestEntry& Dgst(int method) {
  if (method < 0 || method >= kXMLDigestMethodCount) throw EElXMLSecurityError(u"Hash algorithm not supported");
  return kDigestMethods[method];
}

// Linear search with an exact, case-sensitive match: among the digests "sha256" gives 3 and
// "SHA256" gives -1. The array comes by reference, so std::size sees its real length.
template <typename Table>
int ByName(const Table& table, std::string_view name) {
  for (size_t i = 0; i < std::size(table); ++i)
    if (table[i].name == name) return static_cast<int>(i);
  // -1 lies outside each table, so passing it on unchecked raises the "not supported" error of
  // that table.
  return -1;
}

}  // namespace

UString SignatureMethodURI(int method) { return UString(Sig(method).uri); }
// For rsa-pss the row holds the default hash; PSSParametersOf can put the caller's hash in its
// place when signing.
int SignatureMethodHash(int method) { return Sig(method).hash; }
TXMLKeyKind SignatureMethodKeyKind(int method) { return Sig(method).kind; }
// Relies on the PSS methods being one unbroken run in the enumeration, 19 to 27. There is no table
// lookup, so a number outside the table gives false and raises nothing.
bool IsRSAPSSMethod(int method) { return method >= xsmRSA_PSS && method <= xsmRSA_PSS_Whirlpool_MGF1; }

UString MACMethodURI(int method) { return UString(Mac(method).uri); }
int MACMethodOutputBits(int method) { return Mac(method).bits; }
int MACMethodHash(int method) { return Mac(method).hash; }

UString DigestMethodURI(int method) { return UString(Dgst(method).uri); }
int DigestMethodHash(int method) { return Dgst(method).hash; }

// The view refers to a literal in the table, so it stays valid for the life of the program.
std::string_view SignatureMethodName(int method) { return Sig(method).name; }
std::string_view MACMethodName(int method) { return Mac(method).name; }
std::string_view DigestMethodName(int method) { return Dgst(method).name; }
// The index found is the enumeration value itself and can go straight into the accessors above:
// "rsa-sha1" gives 2, which is xsmRSA_SHA1.
int SignatureMethodByName(std::string_view name) { return ByName(kSignatureMethods, name); }
int MACMethodByName(std::string_view name) { return ByName(kMACMethods, name); }
int DigestMethodByName(std::string_view name) { return ByName(kDigestMethods, name); }

}  // namespace zs
