/*
 * Verifies the XML signatures embedded in a document and reports a verdict for each.
 * VerifyXMLDocument collects the ds:Signature elements, indexes the Ids their references name,
 * then runs VerifyOneSignature on each in document order. That function canonicalizes SignedInfo,
 * recomputes the reference digests, reads the XAdES claims and time stamps, gathers keys from
 * KeyInfo, and checks the signature value with an HMAC or the first key that fits. Time stamps
 * must be read before the certificate path, because the earliest valid one sets the time of the
 * path check. One reference budget is shared by the whole document, and the Id index must be built
 * under the same limits.
 */
#include "xml/SBXMLVerify.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "certificates/SBPGPKeys.h"
#include "cms/SBCMSVerify.h"
#include "common/Base64.h"
#include "common/DateTime.h"
#include "common/UString.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBDSAVerify.h"
#include "crypto/SBECCurves.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHMACKeyMaterial.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyMaterial.h"
#include "validation/SignatureChecks.h"
#include "xml/SBXMLSec.h"
#include "xml/SBXMLSigCrypto.h"
#include "xml/SBXMLTransform.h"
#include "xml/SBXMLTreeDocument.h"

namespace zs::validation {

namespace {

std::string Text(const UString& s) { return ToUtf8(s); }

// Compares the local name and namespace URI, so the prefix a document chooses for XML-DSig does
// not matter. A null node gives false.
bool IsDS(TElXMLNodeRef n, const char16_t* localName) {
  return n && n->GetNodeType() == TElXMLNodeType::Element && n->GetLocalName() == localName &&
         n->GetNamespaceURI() == kXMLDSigNamespace;
}
bool IsNS(TElXMLNodeRef n, std::u16string_view ns, const char16_t* localName) {
  return n && n->GetNodeType() == TElXMLNodeType::Element && n->GetLocalName() == localName &&
         n->GetNamespaceURI() == ns;
}

// Looks only at direct children and returns the first match. A null parent gives null, so lookups
// can be nested, as in Child(Child(a, x), y), with a single null test at the end.
TElXMLNodeRef Child(TElXMLNodeRef parent, const char16_t* localName, std::u16string_view ns = kXMLDSigNamespace) {
  for (TElXMLNodeRef c = parent ? parent->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
    if (IsNS(c, ns, localName)) return c;
  return nullptr;
}
// Like Child, but returns all matches in document order. A null parent gives an empty list, so
// callers can loop over the children of an optional element without testing for it.
std::vector<TElXMLNodeRef> Children(TElXMLNodeRef parent, const char16_t* localName,
                                    std::u16string_view ns = kXMLDSigNamespace) {
  std::vector<TElXMLNodeRef> out;
  for (TElXMLNodeRef c = parent ? parent->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
    if (IsNS(c, ns, localName)) out.push_back(c);
  return out;
}

// Base64 text of an element (white space inside is allowed by the schema).
bool Base64Of(TElXMLNodeRef e, ByteArray& out) {
  // A missing element and undecodable text both return false, so callers report the two cases with
  // one message.
  if (!e) return false;
  std::string text;
  for (char c : Text(e->GetTextContent()))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
  return TryBase64Decode(text, out);
}

// Every element below `root` in document order, through the store's links (no recursion, nothing collected).
template <typename F>
void ForEachElement(TElXMLNodeRef root, F&& f) {
  // The root is dereferenced here, so it must not be null.
  const TElXMLTree& tree = *root.Tree();
  // The walk begins with the step after the root, so the root itself is not passed to f. A
  // callback returns true to go on and false to end the walk early.
  for (TElXMLTree::NodeId n = tree.NextInSubtree(root.Id(), root.Id()); n != TElXMLTree::kNoNode;
       n = tree.NextInSubtree(n, root.Id()))
    if (tree.Type(n) == TElXMLNodeType::Element && !f(TElXMLNodeRef(root.Tree(), n))) return;
}

// Turns an algorithm URI into its method number by asking toURI for each number from 0 to count -
// 1. Returns -1 when none matches, which callers treat as an unsupported algorithm.
int MethodByURI(const UString& uri, int count, UString (*toURI)(int)) {
  for (int i = 0; i < count; ++i) {
    // A number for which toURI throws is skipped, and the search goes on with the next one.
    try {
      if (toURI(i) == uri) return i;
    } catch (const EElEngineError&) {
    }
  }
  return -1;
}

std::string DigestName(int sbHash) {
  switch (sbHash) {
    case SB_ALGORITHM_DGST_SHA1: return "SHA-1";
    case SB_ALGORITHM_DGST_SHA256: return "SHA-256";
    case SB_ALGORITHM_DGST_SHA384: return "SHA-384";
    case SB_ALGORITHM_DGST_SHA512: return "SHA-512";
    case SB_ALGORITHM_DGST_SHA224: return "SHA-224";
    case SB_ALGORITHM_DGST_MD5: return "MD5";
    // An algorithm without a name here still gets a readable label in the report, built from its
    // numeric constant.
    default: return "digest " + std::to_string(sbHash);
  }
}

// The key a signature is checked with.
struct TKey {
  // Text for the report only; the checks look at the fields below. A key from PGPData also has its
  // OpenPGP key ID appended.
  std::string Kind;  // "RSA 2048", "EC P-256", "DSA 2048"
  // An empty Modulus is how CheckSignatureValue recognizes that this is not an RSA key.
  ByteArray Modulus, Exponent;         // RSA
  // An empty Q marks a key that is not DSA.
  ByteArray P, Q, G, Y;                // DSA
  // A null EC.curve marks a key that is not EC.
  TElECPublicKey EC;                   // EC
  // Null for keys from KeyValue or PGPData. VerifyOneSignature runs the path check only when this
  // is set.
  TElCertificatePtr Certificate;       // when the key came from a certificate
  bool FromKeyValue = false;
  bool FromPGP = false;                // an OpenPGP key packet: no certificate path exists for it
};

// Resets the key, then tries RSA and DSA key material, and last parses the SubjectPublicKeyInfo as
// an EC key. The casts give null when there is no key material, so that case also reaches the EC
// attempt. False means the certificate offers no usable key, and the caller leaves it out of the
// candidates.
bool KeyFromCertificate(const TElCertificatePtr& cert, TKey& key) {
  key = TKey();
  key.Certificate = cert;
  if (auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(cert->KeyMaterial())) {
    key.Modulus = rsa->Modulus();
    key.Exponent = rsa->PublicExponent();
    key.Kind = "RSA " + std::to_string(rsa->Bits());
    return true;
  }
  if (auto* dsa = dynamic_cast<const TElDSAKeyMaterial*>(cert->KeyMaterial())) {
    key.P = dsa->P();
    key.Q = dsa->Q();
    key.G = dsa->G();
    key.Y = dsa->Y();
    key.Kind = "DSA " + std::to_string(dsa->Bits());
    return true;
  }
  if (ReadECPublicKeyInfo(cert->SubjectPublicKeyInfoBinary(), key.EC)) {
    key.Kind = std::string("EC ") + key.EC.curve->name;
    return true;
  }
  return false;
}

// KeyValue: RSAKeyValue, DSAKeyValue, or XML Signature 1.1's ECKeyValue with a named curve.
bool KeyFromKeyValue(TElXMLNodeRef keyValue, TKey& key, std::string& problem) {
  // Unlike the certificate and PGP readers, this one does not reset the key, so the caller must
  // pass a fresh TKey. After a false return the key may be partly filled and must be dropped.
  if (TElXMLNodeRef rsa = Child(keyValue, u"RSAKeyValue")) {
    if (!Base64Of(Child(rsa, u"Modulus"), key.Modulus) || !Base64Of(Child(rsa, u"Exponent"), key.Exponent)) {
      problem = "RSAKeyValue cannot be read";
      return false;
    }
    while (!key.Modulus.empty() && key.Modulus.front() == 0) key.Modulus.erase(key.Modulus.begin());
    // Leading zero octets are gone by now, so a modulus sent as 257 octets with a zero in front
    // counts as 256 * 8 = 2048 bits.
    key.Kind = "RSA " + std::to_string(key.Modulus.size() * 8);
    key.FromKeyValue = true;
    return true;
  }
  if (TElXMLNodeRef dsa = Child(keyValue, u"DSAKeyValue")) {
    if (!Base64Of(Child(dsa, u"P"), key.P) || !Base64Of(Child(dsa, u"Q"), key.Q) ||
        !Base64Of(Child(dsa, u"G"), key.G) || !Base64Of(Child(dsa, u"Y"), key.Y)) {
      problem = "DSAKeyValue cannot be read (P, Q, G and Y are needed)";
      return false;
    }
    key.Kind = "DSA " + std::to_string(key.P.size() * 8);
    key.FromKeyValue = true;
    return true;
  }
  if (TElXMLNodeRef ec = Child(keyValue, u"ECKeyValue", kXMLDSig11Namespace)) {
    TElXMLNodeRef curve = Child(ec, u"NamedCurve", kXMLDSig11Namespace);
    const std::string uri = curve ? Text(curve->GetAttribute(u"URI")) : std::string();
    const std::string prefix = "urn:oid:";
    const TElECCurveInfo* info = nullptr;
    // The curve is found by the dotted OID after the 8-character prefix "urn:oid:". A NamedCurve
    // with no URI, or with one of another form, leaves info null and is refused below.
    if (uri.rfind(prefix, 0) == 0)
      for (const TElECCurveInfo& c : ECCurves())
        if (uri.substr(prefix.size()) == c.oid) info = &c;
    if (!info) {
      problem = "ECKeyValue names no known curve";
      return false;
    }
    // Info points at an element of the ECCurves() table, and the key keeps that pointer rather
    // than a copy, so the table has to outlive the key.
    key.EC.curve = info;
    if (!Base64Of(Child(ec, u"PublicKey", kXMLDSig11Namespace), key.EC.point)) {
      problem = "ECKeyValue cannot be read";
      return false;
    }
    key.Kind = std::string("EC ") + info->name;
    key.FromKeyValue = true;
    return true;
  }
  problem = "KeyValue holds no RSA, DSA or EC key";
  return false;
}

// PGPData (XML-DSig 4.5.7): the key from its PGPKeyPacket; a PGPKeyID alone names a key we do not have.
bool KeyFromPGPData(TElXMLNodeRef pgpData, TKey& key, std::string& problem) {
  TElXMLNodeRef packetElement = Child(pgpData, u"PGPKeyPacket");
  if (!packetElement) {
    problem = "PGPData gives only a key ID, not the key";
    return false;
  }
  ByteArray packet;
  if (!Base64Of(packetElement, packet)) {
    problem = "PGPKeyPacket cannot be read";
    return false;
  }
  try {
    // A packet that cannot be read raises EElPGPError, which becomes the problem text below, so a
    // bad packet costs only this candidate and not the whole verification.
    const TElPGPPublicKey pgp = ReadPGPPublicKeyPacket(packet.data(), packet.size());
    key = TKey();
    // The numbers come in packet order: P, Q, G, Y for DSA, and modulus then exponent for the
    // branch below. Changing these indexes would mix up the key parts without an error here.
    if (pgp.algorithm == SB_ALGORITHM_PK_DSA) {
      key.P = pgp.mpis[0];
      key.Q = pgp.mpis[1];
      key.G = pgp.mpis[2];
      key.Y = pgp.mpis[3];
      key.Kind = "DSA " + std::to_string(key.P.size() * 8);
    } else {
      key.Modulus = pgp.mpis[0];
      key.Exponent = pgp.mpis[1];
      key.Kind = "RSA " + std::to_string(key.Modulus.size() * 8);
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    // Each octet becomes two hex digits, high half first: 0xA7 gives index 10, 'A', and then index
    // 7, '7'.
    for (uint8_t b : pgp.keyID) id += {kHex[b >> 4], kHex[b & 15]};
    key.Kind += " (OpenPGP key " + id + ")";
    key.FromPGP = true;
    return true;
  } catch (const EElPGPError& e) {
    problem = Text(ExceptionMessage(e));
    return false;
  }
}

// The result of one signature value check.
enum class TCheck { Valid, Invalid, Unsupported };

// The pss:RSAPSSParams of a SignatureMethod (RFC 6931 2.3.10), over the method's own defaults.
TElXMLRSAPSSParameters PSSParametersFrom(TElXMLNodeRef signatureMethod, int method) {
  // The method's own defaults stand for whatever RSAPSSParams leaves out, and for the whole set
  // when that element is absent.
  TElXMLRSAPSSParameters p = PSSParametersOf(method, nullptr);
  TElXMLNodeRef params = Child(signatureMethod, u"RSAPSSParams", kXMLDSigMoreNamespace);
  if (!params) return p;
  auto hashOf = [](TElXMLNodeRef dm, int fallback) {
    const int m = dm ? MethodByURI(dm->GetAttribute(u"Algorithm"), kXMLDigestMethodCount, DigestMethodURI) : -1;
    return m >= 0 ? DigestMethodHash(m) : fallback;
  };
  // The message digest must be settled before the mask digest below, which falls back to it. With
  // DigestMethod SHA-384 and no MaskGenerationFunction, both become SHA-384.
  p.hashAlgorithm = hashOf(Child(params, u"DigestMethod"), p.hashAlgorithm);
  p.mgfHashAlgorithm = hashOf(Child(Child(params, u"MaskGenerationFunction", kXMLDSigMoreNamespace), u"DigestMethod"),
                              p.hashAlgorithm);
  if (TElXMLNodeRef salt = Child(params, u"SaltLength", kXMLDSigMoreNamespace))
    p.saltLength = static_cast<uint32_t>(std::strtoul(Text(salt->GetTextContent()).c_str(), nullptr, 10));
  if (TElXMLNodeRef trailer = Child(params, u"TrailerField", kXMLDSigMoreNamespace))
    p.trailerField = static_cast<uint32_t>(std::strtoul(Text(trailer->GetTextContent()).c_str(), nullptr, 10));
  return p;
}

// Hashes the canonical SignedInfo, then verifies the value with the RSA, EC or DSA routine that
// the method calls for. A key of the wrong kind is Invalid, while an algorithm the library lacks
// is Unsupported; the caller turns the first into an Invalid verdict and the second into
// Indeterminate. On anything but Valid, note holds the reason.
TCheck CheckSignatureValue(int method, const TElXMLRSAPSSParameters& pssParams, const TKey& key,
                           const ByteArray& signedInfo, const ByteArray& value, std::string& note) {
  const TXMLKeyKind kind = SignatureMethodKeyKind(method);
  int hashAlg = 0;
  ByteArray digest;
  try {
    // For PSS the digest comes from the parameters, since RSAPSSParams may replace the method's
    // default. Hashing with SignatureMethodHash there would give a digest that does not match the
    // one the signer used.
    hashAlg = IsRSAPSSMethod(method) ? pssParams.hashAlgorithm : SignatureMethodHash(method);
    TElHashFunction hash(hashAlg);
    hash.Update(signedInfo);
    digest = hash.Finish();
  } catch (const EElEngineError&) {
    note = "the signature method's digest is not supported";
    return TCheck::Unsupported;
  }
  if (kind == TXMLKeyKind::RSA) {
    // Candidates are not filtered by kind beforehand, so an EC certificate key can arrive here
    // with an RSA method. It is refused with a note that names the key found.
    if (key.Modulus.empty()) {
      note = "the method needs an RSA key, KeyInfo gives " + key.Kind;
      return TCheck::Invalid;
    }
    int r = 0;
    if (IsRSAPSSMethod(method)) {
      const TElXMLRSAPSSParameters& p = pssParams;
      TElRSAPSSParameters pss;
      pss.HashAlgorithm = p.hashAlgorithm;
      pss.MGFHashAlgorithm = p.mgfHashAlgorithm;
      pss.SaltLength = p.saltLength;
      pss.TrailerField = p.trailerField;
      r = RSAVerifyPSS(key.Modulus, key.Exponent, pss, digest, value);
    } else {
      r = RSAVerifyPKCS1(key.Modulus, key.Exponent, hashAlg, digest, value);
    }
    if (r == 0) return TCheck::Valid;
    // Only this result code separates an algorithm that cannot be checked from a value that is
    // wrong; other nonzero codes count as a mismatch.
    if (r == SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM) {
      note = "the signature method is not supported";
      return TCheck::Unsupported;
    }
    note = "the signature value does not match";
    return TCheck::Invalid;
  }
  if (kind == TXMLKeyKind::EC) {
    if (!key.EC.curve) {
      note = "the method needs an EC key, KeyInfo gives " + key.Kind;
      return TCheck::Invalid;
    }
    // XML-DSig stores an ECDSA value as r followed by s at fixed width, not as DER. For P-256 that
    // is 64 octets, 32 for each number, so the curve is needed to split it.
    ByteArray r, s;
    if (!ECDSASignatureFromRaw(*key.EC.curve, value, r, s)) {
      note = "the signature value is not r and s of the key's curve";
      return TCheck::Invalid;
    }
    switch (ECDSAVerify(key.EC, digest, r, s)) {
      case TSBSignatureCheck::Valid: return TCheck::Valid;
      default: note = "the signature value does not match"; return TCheck::Invalid;
    }
  }
  if (kind == TXMLKeyKind::DSA) {
    if (key.Q.empty() || value.size() % 2 != 0) {
      note = key.Q.empty() ? "the method needs a DSA key, KeyInfo gives " + key.Kind
                           : "the signature value is not r and s";
      return TCheck::Invalid;
    }
    // A DSA value is r and s side by side in equal halves: 40 octets give the first 20 as r and
    // the last 20 as s. The odd-length test above ensures that the split leaves nothing over.
    const ByteArray r(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(value.size() / 2));
    const ByteArray s(value.begin() + static_cast<std::ptrdiff_t>(value.size() / 2), value.end());
    if (DSAVerify(key.P, key.Q, key.G, key.Y, digest, r, s) == TSBSignatureCheck::Valid) return TCheck::Valid;
    note = "the signature value does not match";
    return TCheck::Invalid;
  }
  note = "the signature method is not supported";
  return TCheck::Unsupported;
}

// The Id a same-document reference names: "#id", or "#xpointer(id('id'))" (which keeps comments); false for the
// whole document and for references outside it.
bool ReferencedId(const UString& uri, UString& id, bool& withComments) {
  // The whole-document forms return false here because CheckReference handles them before it calls
  // this function, and the Id collection in VerifyXMLDocument has no use for them.
  if (uri.empty() || uri == u"#xpointer(/)" || uri[0] != u'#') return false;
  id = uri.substr(1);
  // The pointer's opening takes 12 characters and its closing 2, hence the substr(12, size - 14).
  // For "#xpointer(id('body'))" the text after '#' has 20 characters, the cut leaves the 6 of
  // 'body' with its quotes, and the next step strips those to give body.
  if (id.rfind(u"xpointer(id(", 0) == 0 && id.size() > 16 && id.substr(id.size() - 2) == u"))") {
    id = id.substr(12, id.size() - 14);
    if (id.size() >= 2 && (id.front() == u'\'' || id.front() == u'"') && id.back() == id.front())
      id = id.substr(1, id.size() - 2);
    withComments = true;
  }
  return true;
}

// Elements by their Id attribute ("Id", "ID" or "id" without a namespace, as XML-DSig's schema and common usage
// name it). A value found twice is ambiguous and resolves to nothing. Only the values that references name are
// indexed, so the index is as large as the signatures' references, not as the document.
class TIdIndex {
 public:
  // With no wanted Ids the document is not walked at all. Otherwise a single pass serves all the
  // signatures.
  TIdIndex(const TElXMLDocument& doc, const std::set<UString>& wanted) {
    if (wanted.empty()) return;
    ForEachElement(doc.Node(), [&](TElXMLNodeRef e) {
      for (const char16_t* name : {u"Id", u"ID", u"id"}) {
        const TElXMLAttrRef a = e.GetAttributeNode(name);
        if (!a || !a->GetNamespaceURI().empty()) continue;
        UString v = a->GetValue();
        // Tested before the insert, so Ids that no reference names take no room in the map.
        if (wanted.count(v) == 0) continue;
        auto [it, inserted] = ids_.emplace(std::move(v), e);
        // Comparing the elements lets one element carry the same value in both Id and ID without
        // counting as a duplicate. A second element with the value turns the entry to null, and it
        // stays null however many more follow.
        if (!inserted && it->second != e) it->second = nullptr;
      }
      return true;
    });
  }
  // Null when absent; `ambiguous` when the value names more than one element.
  TElXMLNodeRef Find(const UString& id, bool& ambiguous) const {
    // Both an absent and an ambiguous Id return null, so the flag is what lets CheckReference give
    // each its own reason.
    auto it = ids_.find(id);
    ambiguous = it != ids_.end() && it->second == nullptr;
    return it == ids_.end() ? nullptr : it->second;
  }

 private:
  // A null element is a marker for a value seen on more than one element, not a missing entry.
  std::map<UString, TElXMLNodeRef> ids_;
};

// One ds:Reference: the digest of its target after its transforms.
void CheckReference(TElXMLNodeRef ref, const TElXMLDocument& doc, const TIdIndex& ids, TElSignatureReport& out,
                    TElVerdict& verdict, std::vector<std::string>& covers) {
  // HasAttribute tells URI="", which names the whole document, from a reference with no URI at
  // all, which cannot be resolved here.
  const bool hasURI = ref.HasAttribute(u"URI");
  const UString uri = ref.GetAttribute(u"URI");
  const std::string label = hasURI ? "reference URI=\"" + Text(uri) + "\"" : std::string("reference without URI");
  // Callers return right after this, so a reference gives at most one reason. Invalid is for a
  // reference that is broken or contradicted by the document, Indeterminate for one that this code
  // cannot compute.
  auto fail = [&](TElVerdict v, const std::string& why) {
    out.Details.push_back(label + ": " + why);
    out.Reasons.push_back(label + ": " + why);
    Worsen(verdict, v);
  };
  TElXMLNodeRef dm = Child(ref, u"DigestMethod");
  const int digestMethod = dm ? MethodByURI(dm->GetAttribute(u"Algorithm"), kXMLDigestMethodCount, DigestMethodURI) : -1;
  if (digestMethod < 0) return fail(TElVerdict::Indeterminate, "digest method not supported");
  ByteArray expected;
  if (!Base64Of(Child(ref, u"DigestValue"), expected)) return fail(TElVerdict::Invalid, "DigestValue cannot be read");

  // The target: the document (URI "" without comments, "#xpointer(/)" with them) or an element by its Id.
  TElXMLNodeRef target = nullptr;
  bool wholeDocument = false, withComments = false;
  if (!hasURI) return fail(TElVerdict::Indeterminate, "a reference without URI needs a context the document does not give");
  if (uri.empty() || uri == u"#xpointer(/)") {
    wholeDocument = true;
    withComments = !uri.empty();
    target = doc.GetDocumentElement();
    // Covers is filled as soon as the target is known, before the digest is compared. It therefore
    // lists what the references point at, even when a digest later differs.
    covers.push_back("the whole document");
  } else if (UString id; ReferencedId(uri, id, withComments)) {
    bool ambiguous = false;
    target = ids.Find(id, ambiguous);
    if (ambiguous) return fail(TElVerdict::Invalid, "Id \"" + Text(id) + "\" names more than one element");
    if (!target) return fail(TElVerdict::Invalid, "no element with Id \"" + Text(id) + "\"");
    covers.push_back("element " + Text(target->GetNodeName()) + " Id=\"" + Text(id) + "\"");
  } else {
    return fail(TElVerdict::Indeterminate, "only references inside the document are followed");
  }
  // Reached with a null target only by a whole-document reference in a document that has no root
  // element; the Id branch has already returned in that case.
  if (!target) return fail(TElVerdict::Invalid, "the document has no element to sign");

  TElXMLTransformChain chain;
  try {
    if (TElXMLNodeRef transforms = Child(ref, u"Transforms")) chain.LoadFromXML(transforms);
  } catch (const EElEngineError& e) {
    return fail(TElVerdict::Indeterminate, "transform not supported (" + Text(ExceptionMessage(e)) + ")");
  }
  std::string names;
  // Gathers the transform URIs for the report line and adjusts enveloped-signature transforms
  // before the chain runs.
  for (size_t i = 0; i < chain.Count(); ++i) {
    // The enveloped-signature transform leaves out only the Signature that holds it (XML-DSig 6.6.4).
    if (auto* env = dynamic_cast<TElXMLEnvelopedSignatureTransform*>(chain.Transform(i))) env->FStrictMode = true;
    names += (i ? ", " : "") + Text(chain.Transform(i)->FTransformAlgorithmURI);
  }
  ByteArray actual;
  try {
    // The chain's output goes straight into the hash through the callback, so the transformed
    // target is not collected here in a buffer.
    TElHashFunction hash(DigestMethodHash(digestMethod));
    const TElXMLCanonicalizationMethod method = withComments ? xcmCanonComment : xcmCanon;
    // A whole-document reference without transforms is the document itself (its comments and processing
    // instructions outside the document element included); with transforms the chain starts at the document
    // element as the signing road does, and the enveloped transform widens it to the document's children.
    const TElXMLNodeRef start = wholeDocument && chain.Count() == 0 ? doc.Node() : target;
    chain.TransformData(start, method, nullptr, [&](const uint8_t* d, size_t n) { hash.Update(d, n); });
    actual = hash.Finish();
  } catch (const EElEngineError& e) {
    return fail(TElVerdict::Indeterminate, "the reference cannot be computed (" + Text(ExceptionMessage(e)) + ")");
  }
  const std::string digestName = DigestName(DigestMethodHash(digestMethod));
  if (actual != expected) return fail(TElVerdict::Invalid, "digest differs (" + digestName + ")");
  out.Details.push_back(label + ": digest matches (" + digestName + (names.empty() ? "" : ", transforms " + names) + ")");
}

// XAdES (EN 319 132-1) qualifying properties of a signature.
constexpr char16_t kXAdESNS[] = u"http://uri.etsi.org/01903/v1.3.2#";
constexpr char16_t kXAdESSignedPropertiesType[] = u"http://uri.etsi.org/01903#SignedProperties";
// Signature time stamps read from one signature's unsigned properties.
constexpr size_t kXAdESMaxTimestamps = 8;

// xsd:dateTime "YYYY-MM-DDThh:mm:ss" with optional fraction and Z or +hh:mm / -hh:mm (none: taken as UTC); 0 when
// it is not one.
double XsdDateTime(const UString& text) {
  const std::string t = ToUtf8(text);
  int y, mo, d, h, mi, s;
  char sep;
  int used = 0;
  // Seven conversions must succeed; %n is not counted but records where the optional part starts.
  // The separator is read as a character and compared, so a space in place of 'T' is refused.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) != 7 || sep != 'T')
    return 0;
  size_t at = static_cast<size_t>(used);
  if (at < t.size() && t[at] == '.')
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9';) ++at;
  // Fraction digits were only stepped over and do not change the result. The offset is in days,
  // matching the unit of the encoded time.
  double offset = 0;
  if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh, om;
    // The sign and "hh:mm" take 6 characters, so at + 6 must be the end of the text; anything
    // after the zone makes the value unreadable.
    if (std::sscanf(t.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2 || at + 6 != t.size()) return 0;
    // The offset is subtracted at the end to reach UTC. For 12:00:00+02:00 it is 120 / 1440 of a
    // day, which gives 10:00:00 UTC.
    offset = (t[at] == '+' ? 1 : -1) * (oh * 60 + om) / 1440.0;
  } else if (at < t.size() && !(t[at] == 'Z' && at + 1 == t.size())) {
    return 0;
  }
  double when = 0;
  if (!TryEncodeDateTime(y, mo, d, h, mi, s, 0, when)) return 0;
  return when - offset;
}

// What the XAdES properties of a signature say: SigningTime and the signing certificate's digest from signed
// properties that a reference of the right type covers (their digest is checked with the references), and the
// signature time stamps, verified over the canonical SignatureValue element.
struct TXAdESClaims {
  // Empty when no covered signing certificate digest was read, and the comparison with the
  // certificate is then skipped.
  ByteArray certDigest;
  // Stays unknown when the digest method is not recognized. With a digest present, that makes the
  // verdict Indeterminate instead of passing over the claim.
  int certDigestAlgorithm = SB_ALGORITHM_UNKNOWN;
};

// Fills ClaimedSigningTime and Timestamps in the report and returns the certificate digest for the
// caller to compare once the verifying key is known. It does not change the signature's verdict
// itself; the caller does that from what is returned.
TXAdESClaims ReadXAdES(TElValidationContext& ctx, TElXMLNodeRef sig, const UString& id,
                       const std::vector<TElXMLNodeRef>& refs, TElSignatureReport& out) {
  TXAdESClaims claims;
  TElXMLNodeRef qualifying = nullptr;
  // Properties count only when their Target is '#' plus this signature's Id, so a signature
  // without an Id gets no XAdES claims. If several match, the last one is used.
  for (TElXMLNodeRef object : Children(sig, u"Object"))
    for (TElXMLNodeRef qp : Children(object, u"QualifyingProperties", kXAdESNS))
      if (!id.empty() && qp->GetAttribute(u"Target") == u"#" + id) qualifying = qp;
  if (qualifying == nullptr) return claims;
  if (TElXMLNodeRef sp = Child(qualifying, u"SignedProperties", kXAdESNS)) {
    const UString spId = sp->GetAttribute(u"Id");
    // Signed properties are used only when a reference has both the SignedProperties type and a
    // URI naming their Id. Without such a reference nothing ties them to the signature, so the
    // time and certificate claims are left unread and only a note is added.
    const bool covered = !spId.empty() && std::any_of(refs.begin(), refs.end(), [&](TElXMLNodeRef r) {
      return r->GetAttribute(u"Type") == kXAdESSignedPropertiesType && r->GetAttribute(u"URI") == u"#" + spId;
    });
    if (!covered) {
      out.Details.push_back("note: the XAdES SignedProperties are not covered by a SignedProperties reference");
    } else if (TElXMLNodeRef ssp = Child(sp, u"SignedSignatureProperties", kXAdESNS)) {
      if (TElXMLNodeRef st = Child(ssp, u"SigningTime", kXAdESNS))
        out.ClaimedSigningTime = XsdDateTime(st->GetTextContent());
      // The V2 element is preferred, and the older SigningCertificate is read only when V2 is
      // absent. Both hold Cert and CertDigest in the XAdES namespace, while the digest elements
      // inside belong to XML-DSig.
      TElXMLNodeRef sc = Child(ssp, u"SigningCertificateV2", kXAdESNS);
      if (sc == nullptr) sc = Child(ssp, u"SigningCertificate", kXAdESNS);
      TElXMLNodeRef digest = Child(Child(Child(sc, u"Cert", kXAdESNS), u"CertDigest", kXAdESNS), u"DigestMethod");
      if (digest != nullptr && Base64Of(Child(digest->GetParentNode(), u"DigestValue"), claims.certDigest)) {
        const int method = MethodByURI(digest->GetAttribute(u"Algorithm"), kXMLDigestMethodCount, DigestMethodURI);
        claims.certDigestAlgorithm = method < 0 ? SB_ALGORITHM_UNKNOWN : DigestMethodHash(method);
      }
    }
  }
  TElXMLNodeRef value = Child(sig, u"SignatureValue");
  TElXMLNodeRef usp =
      Child(Child(qualifying, u"UnsignedProperties", kXAdESNS), u"UnsignedSignatureProperties", kXAdESNS);
  for (TElXMLNodeRef ts : Children(usp, u"SignatureTimeStamp", kXAdESNS)) {
    // Time stamps past the limit are left out of the report, and without a SignatureValue element
    // there is nothing for a time stamp to cover.
    if (out.Timestamps.size() >= kXAdESMaxTimestamps || value == nullptr) break;
    TElTimestampReport t;
    t.Covers = "the SignatureValue element";
    ByteArray token;
    if (!Base64Of(Child(ts, u"EncapsulatedTimeStamp", kXAdESNS), token)) {
      t.Verdict = TElVerdict::Invalid;
      t.Reasons.push_back("the EncapsulatedTimeStamp cannot be read");
    } else {
      ByteArray canonical;
      try {
        TElXMLNodeRef cm = Child(ts, u"CanonicalizationMethod");
        canonical = CanonicalizeXMLNodeToBytes(
            value, CanonicalizationMethodFromURI(cm ? cm->GetAttribute(u"Algorithm") : UString()));
      } catch (const EElEngineError& e) {
        t.Reasons.push_back("the SignatureValue cannot be canonicalized (" + Text(ExceptionMessage(e)) + ")");
      }
      // The token is verified only if the canonical octets could be made. The callback hashes them
      // with whatever algorithm the token verifier asks for.
      if (t.Reasons.empty())
        VerifyTimestampToken(ctx, token, [&](int alg) { return TElHashFunction::Hash(alg, canonical); }, t);
    }
    out.Timestamps.push_back(std::move(t));
  }
  return claims;
}

// Runs the checks in sequence and carries on after most failures, so the report shows every
// problem found and not just the first. Only a missing SignedInfo ends it early. The budget is
// passed by reference and goes down with each reference checked, so one signature leaves less for
// the next.
TElSignatureReport VerifyOneSignature(TElValidationContext& ctx, TElXMLNodeRef sig, const TElXMLDocument& doc,
                                      const TIdIndex& ids, const TElVerifyOptions& options, size_t index,
                                      size_t& referenceBudget) {
  TElSignatureReport out;
  const UString id = sig.GetAttribute(u"Id");
  out.Name = id.empty() ? "signature " + std::to_string(index) : Text(id);
  TElVerdict verdict = TElVerdict::Valid;
  auto fail = [&](TElVerdict v, const std::string& why) {
    out.Reasons.push_back(why);
    Worsen(verdict, v);
  };
  TElXMLNodeRef signedInfo = Child(sig, u"SignedInfo");
  if (!signedInfo) {
    out.Verdict = TElVerdict::Invalid;
    out.Reasons.push_back("ds:Signature without ds:SignedInfo");
    return out;
  }
  // SignedInfo's canonical octets.
  TElXMLNodeRef cm = Child(signedInfo, u"CanonicalizationMethod");
  TElXMLCanonicalizationMethod c14n = xcmCanon;
  ByteArray signedOctets;
  // Kept apart from the verdict because the later key step needs to know whether signedOctets can
  // be used. The references are still checked when canonicalization fails.
  bool c14nOk = true;
  try {
    c14n = CanonicalizationMethodFromURI(cm ? cm->GetAttribute(u"Algorithm") : UString());
    // Only exclusive canonicalization takes a prefix list. Without it, namespaces the signer had
    // forced into the output would be missing and the octets would differ.
    UString inclusivePrefixList;
    if (IsExclusiveMethod(c14n))
      if (TElXMLNodeRef incl = Child(cm, u"InclusiveNamespaces", kXMLExcC14NNamespace))
        inclusivePrefixList = incl->GetAttribute(u"PrefixList");
    signedOctets = CanonicalizeXMLNodeToBytes(signedInfo, c14n, inclusivePrefixList);
  } catch (const EElEngineError& e) {
    c14nOk = false;
    fail(TElVerdict::Indeterminate, "SignedInfo canonicalization not supported (" + Text(ExceptionMessage(e)) + ")");
  }

  // The signature method: a public-key method or an HMAC.
  TElXMLNodeRef sm = Child(signedInfo, u"SignatureMethod");
  const UString smURI = sm ? sm->GetAttribute(u"Algorithm") : UString();
  const int sigMethod = MethodByURI(smURI, kXMLSignatureMethodCount, SignatureMethodURI);
  // The HMAC table is searched only when no public-key method matched, so at most one of the two
  // numbers is 0 or more.
  const int macMethod = sigMethod < 0 ? MethodByURI(smURI, kXMLMACMethodCount, MACMethodURI) : -1;
  if (sigMethod >= 0) {
    out.DigestAlgorithm = DigestName(SignatureMethodHash(sigMethod));
    out.SignatureAlgorithm = std::string(SignatureMethodName(sigMethod));
  } else if (macMethod >= 0) {
    out.DigestAlgorithm = DigestName(MACMethodHash(macMethod));
    out.SignatureAlgorithm = std::string(MACMethodName(macMethod));
  } else {
    fail(TElVerdict::Indeterminate, "signature method " + Text(smURI) + " not supported");
  }

  // The references.
  std::vector<std::string> covers;
  const auto refs = Children(signedInfo, u"Reference");
  if (refs.empty()) fail(TElVerdict::Invalid, "SignedInfo has no reference");
  // Collected apart from the overall verdict so that DigestCheck describes the references alone,
  // unaffected by an earlier canonicalization or method failure.
  TElVerdict refVerdict = TElVerdict::Valid;
  size_t checked = 0;
  // Stops at the limit for one signature or when the document's budget runs out, whichever comes
  // first. References left over make the verdict Indeterminate below, so a partial check is not
  // reported as a full one.
  for (; checked < refs.size() && checked < kXMLMaxReferences && referenceBudget > 0; ++checked, --referenceBudget)
    CheckReference(refs[checked], doc, ids, out, refVerdict, covers);
  if (checked < refs.size()) fail(TElVerdict::Indeterminate, "too many references: " + std::to_string(checked) + " of " +
                                                                std::to_string(refs.size()) + " checked");
  Worsen(verdict, refVerdict);
  out.DigestCheck = refVerdict == TElVerdict::Valid ? "valid" : refVerdict == TElVerdict::Invalid ? "a reference digest differs" : "not every reference could be checked";
  for (size_t i = 0; i < covers.size(); ++i) out.Covers += (i ? "; " : "") + covers[i];

  ByteArray value;
  if (!Base64Of(Child(sig, u"SignatureValue"), value)) fail(TElVerdict::Invalid, "SignatureValue cannot be read");

  // XAdES: the claimed time, the signing certificate named, the signature time stamps (which date the path check).
  const TXAdESClaims xades = ReadXAdES(ctx, sig, id, refs, out);
  for (const TElTimestampReport& t : out.Timestamps) {
    // Keeps the earliest valid time, where 0 means none so far. The earliest stamp is the
    // strongest proof of how old the signature is.
    if (t.Verdict == TElVerdict::Valid && (out.TimestampTime == 0 || t.Time < out.TimestampTime))
      out.TimestampTime = t.Time;
    // A time stamp that is not valid affects the signature's verdict even when another one is
    // valid.
    if (t.Verdict != TElVerdict::Valid)
      fail(t.Verdict, "time stamp over " + t.Covers + ": " + VerdictName(t.Verdict) +
                          (t.Reasons.empty() ? "" : " (" + t.Reasons.front() + ")"));
  }

  // The key.
  TElXMLNodeRef keyInfo = Child(sig, u"KeyInfo");
  std::vector<TElCertificatePtr> certs;
  for (TElXMLNodeRef x509 : Children(keyInfo, u"X509Data"))
    for (TElXMLNodeRef c : Children(x509, u"X509Certificate")) {
      ByteArray der;
      // Certificates past the limit, and those that cannot be decoded or parsed, are skipped
      // silently. The rest serve both as key candidates and as material for building the path.
      if (certs.size() < kXMLMaxKeyInfoCertificates && Base64Of(c, der))
        if (TElCertificatePtr cert = ParseCertificate(der)) certs.push_back(cert);
    }
  // The order of filling matters, because the first candidate that verifies is used: certificate
  // keys go in first, then KeyValue, then PGPData. If a bare key came first, a signature that also
  // carries its certificate would end without a path check.
  std::vector<TKey> candidates;
  for (const TElCertificatePtr& c : certs) {
    TKey k;
    if (KeyFromCertificate(c, k)) candidates.push_back(std::move(k));
  }
  std::string keyProblem;
  if (TElXMLNodeRef kv = Child(keyInfo, u"KeyValue")) {
    TKey k;
    if (KeyFromKeyValue(kv, k, keyProblem)) candidates.push_back(std::move(k));
  }
  {
    size_t pgpRead = 0;
    for (TElXMLNodeRef pd : Children(keyInfo, u"PGPData")) {
      // Counts every PGPData element, readable or not, so broken packets use up the limit too.
      if (pgpRead++ >= kXMLMaxKeyInfoPGPData) break;
      TKey k;
      std::string problem;
      if (KeyFromPGPData(pd, k, problem))
        candidates.push_back(std::move(k));
      else if (keyProblem.empty())
        keyProblem = problem;
    }
  }
  if (!c14nOk || (sigMethod < 0 && macMethod < 0) || value.empty()) {
    out.SignatureValueCheck = "not checked";
  } else if (macMethod >= 0) {
    // The HMAC key comes only from the options. This branch makes no certificate path check, since
    // a shared key has no certificate.
    if (options.HmacKey.empty()) {
      out.SignatureValueCheck = "not checked: an HMAC signature needs its key (--hmac-key)";
      fail(TElVerdict::Indeterminate, out.SignatureValueCheck);
    } else {
      TElHashFunction mac(GetMACAlgorithmByHash(MACMethodHash(macMethod)), TElHMACKeyMaterial(options.HmacKey));
      mac.Update(signedOctets);
      ByteArray computed = mac.Finish();
      // HMACOutputLength (bits) truncates the MAC; a short one would let a forger guess it (CVE-2009-0217).
      size_t bits = computed.size() * 8;
      if (TElXMLNodeRef len = Child(sm, u"HMACOutputLength")) {
        bits = static_cast<size_t>(std::max(0L, std::strtol(Text(len->GetTextContent()).c_str(), nullptr, 10)));
      }
      // The length must be whole octets, at least 80 bits, at least half the MAC and no longer
      // than it. For a 32-octet MAC that allows 128 to 256 bits; for a 16-octet one, half would be
      // 64, so the floor of 80 applies. Negative or non-numeric text reads as 0 and is refused.
      if (bits < 80 || bits < computed.size() * 4 || bits > computed.size() * 8 || bits % 8 != 0) {
        out.SignatureValueCheck = "HMACOutputLength " + std::to_string(bits) + " is not accepted";
        fail(TElVerdict::Invalid, out.SignatureValueCheck);
      } else {
        // Cut to the accepted length before comparing: 128 bits keep the first 16 octets. The
        // comparison includes the length, so a value longer or shorter than declared does not
        // match.
        computed.resize(bits / 8);
        out.KeyAlgorithm = "HMAC key given with --hmac-key";
        out.SignatureValueCheck = computed == value ? "valid" : "the HMAC value does not match";
        if (computed != value) fail(TElVerdict::Invalid, out.SignatureValueCheck);
      }
    }
  } else if (candidates.empty()) {
    out.SignatureValueCheck = "not checked: KeyInfo gives no usable key" + (keyProblem.empty() ? "" : " (" + keyProblem + ")");
    fail(TElVerdict::Indeterminate, out.SignatureValueCheck);
  } else {
    // The key that verifies; a certificate's key first, as it binds the signer to a name.
    const TKey* used = nullptr;
    std::string note;
    TCheck best = TCheck::Invalid;
    for (const TKey& k : candidates) {
      std::string n;
      // The PSS parameters are read whatever the method is, but CheckSignatureValue uses them only
      // for PSS methods.
      const TCheck r = CheckSignatureValue(sigMethod, PSSParametersFrom(sm, sigMethod), k, signedOctets, value, n);
      if (r == TCheck::Valid) {
        used = &k;
        best = r;
        break;
      }
      // The first reason is kept unless a candidate turns out Unsupported, whose reason takes
      // over. That keeps the note in line with best, which decides between Indeterminate and
      // Invalid below.
      if (note.empty() || r == TCheck::Unsupported) note = n;
      if (r == TCheck::Unsupported) best = r;
    }
    if (used) {
      out.SignatureValueCheck = "valid";
      out.KeyAlgorithm = used->Kind;
      if (used->Certificate) {
        TElPathReport path;
        // With a valid time stamp the path is judged at the stamped time, so a certificate that
        // has expired since then is measured against the moment the signature is known to have
        // existed.
        const double now = out.TimestampTime != 0 ? out.TimestampTime : ctx.CurrentTime();
        out.TrustedTime = now;
        // Compares the digest in the signed XAdES properties with that of the certificate whose
        // key verified. This catches a certificate swapped for another one that holds the same
        // key.
        if (!xades.certDigest.empty()) {
          const ByteArray& der = used->Certificate->CertificateBinary();
          if (xades.certDigestAlgorithm == SB_ALGORITHM_UNKNOWN ||
              !TElHashFunction::IsAlgorithmSupported(xades.certDigestAlgorithm))
            fail(TElVerdict::Indeterminate, "the XAdES signing certificate's digest algorithm is not supported");
          else if (TElHashFunction::Hash(xades.certDigestAlgorithm, der.data(), der.size()) != xades.certDigest)
            fail(TElVerdict::Invalid, "the XAdES SigningCertificateV2 does not name the signing certificate");
        }
        // The path starts at the certificate whose key verified, which need not be the first in
        // KeyInfo. All parsed KeyInfo certificates are handed over with it.
        CheckCertificatePath(ctx, *used->Certificate, certs, now, TElCertificatePurpose::Signing, path);
        out.Path = path;
        if (!path.Certificates.empty()) {
          out.SignerSubject = path.Certificates.front().Subject;
          out.SignerIssuer = path.Certificates.front().Issuer;
          out.SignerSerial = path.Certificates.front().Serial;
        }
        Worsen(verdict, path.Verdict);
        for (const std::string& r : path.Reasons) out.Reasons.push_back(r);
      } else if (used->FromPGP) {
        // The signature value matched, but nothing here ties the key to a trust anchor, so the
        // result can be no better than Indeterminate. The bare KeyValue case below is treated the
        // same way.
        fail(TElVerdict::Indeterminate, "the key is an OpenPGP key: it has no certificate path to a trust anchor");
      } else {
        fail(TElVerdict::Indeterminate, "the key is a bare KeyValue: nothing binds it to a trusted certificate");
      }
    } else {
      out.SignatureValueCheck = note.empty() ? std::string("the signature value does not match") : note;
      // When an algorithm could not be checked for some candidate, the signature is not called
      // wrong, only undecided.
      fail(best == TCheck::Unsupported ? TElVerdict::Indeterminate : TElVerdict::Invalid, out.SignatureValueCheck);
    }
  }
  out.Verdict = verdict;
  return out;
}

}  // namespace

// Works in two passes over the signatures: the first learns which Ids their references need, the
// second verifies them against the index built in between. The index holds nodes of the document,
// so the document must stay unchanged until the last signature is done.
TElVerificationReport VerifyXMLDocument(TElValidationContext& ctx, TElXMLDocument& document, const std::string& name,
                                        const TElVerifyOptions& options) {
  TElVerificationReport report;
  report.File = name;
  report.Kind = "XML";
  report.Verdict = TElVerdict::Valid;
  std::vector<TElXMLNodeRef> signatures;
  size_t total = 0;
  // Signatures are found at any depth, including those nested inside another signature's Object.
  // The walk continues past the limit just to count them, so the note can state the true total.
  ForEachElement(document.Node(), [&](TElXMLNodeRef e) {
    if (IsDS(e, u"Signature")) {
      ++total;
      if (signatures.size() < kXMLMaxVerifiedSignatures) signatures.push_back(e);
    }
    return true;
  });
  if (total > signatures.size()) {
    report.Notes.push_back("only the first " + std::to_string(signatures.size()) + " of " + std::to_string(total) +
                           " signatures are examined");
    // Signatures left unexamined keep the whole report from being plainly valid.
    Worsen(report.Verdict, TElVerdict::Indeterminate);
  }
  // The Ids the references to be checked name (the same budget as the checks below).
  std::set<UString> wanted;
  {
    // This loop must use the same limits and order as the one in VerifyOneSignature. If it stopped
    // sooner, a reference checked later would miss its Id in the index and be reported as naming
    // no element.
    size_t budget = kXMLMaxReferencesInAll;
    for (TElXMLNodeRef sig : signatures) {
      const auto refs = Children(Child(sig, u"SignedInfo"), u"Reference");
      for (size_t i = 0; i < refs.size() && i < kXMLMaxReferences && budget > 0; ++i, --budget) {
        UString id;
        bool withComments = false;
        if (refs[i].HasAttribute(u"URI") && ReferencedId(refs[i].GetAttribute(u"URI"), id, withComments))
          wanted.insert(std::move(id));
      }
    }
  }
  const TIdIndex ids(document, wanted);
  // A fresh budget for the second pass, since the first one used up its own copy.
  size_t referenceBudget = kXMLMaxReferencesInAll;
  for (size_t i = 0; i < signatures.size(); ++i)
    report.Signatures.push_back(VerifyOneSignature(ctx, signatures[i], document, ids, options, i + 1, referenceBudget));
  report.Conclude();
  return report;
}

// Expects a UTF-8 path, which also becomes the file name in the report. Errors raised while
// loading are not caught here and reach the caller, so no report is made for a file that fails to
// load.
TElVerificationReport VerifyXMLFile(TElValidationContext& ctx, const std::string& path,
                                    const TElVerifyOptions& options) {
  TElXMLDocument document;
  document.LoadFromFile(FromUtf8(path));
  return VerifyXMLDocument(ctx, document, path, options);
}

}  // namespace zs::validation
