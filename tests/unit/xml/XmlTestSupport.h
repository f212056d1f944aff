// Small helpers of the XML tests: documents from literal bytes, outputs as byte strings.
#pragma once

#include <memory>
#include <string>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"

namespace zs::test {

// Parses literal bytes into a document the caller owns; Save and Canon turn it, or a node in it,
// back into byte strings for exact comparison. Node pointers taken from the tree are valid only
// while the returned unique_ptr lives.
inline std::unique_ptr<TElXMLDOMDocument> Load(const std::string& bytes, const UString& defaultEncoding = UString(),
                                               bool normalize = true) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBuffer(ByteArray(bytes.begin(), bytes.end()), defaultEncoding, normalize);
  return doc;
}

inline std::string Str(const ByteArray& b) { return std::string(b.begin(), b.end()); }

// The default xcmNone selects the plain writer, which keeps a reference such as &#65; as read,
// where Canon writes the letter A.
inline std::string Save(TElXMLDOMDocument& doc, TElXMLCanonicalizationMethod m = xcmNone,
                        const UString& charset = UString()) {
  return Str(doc.SaveToBuffer(m, charset));
}

inline std::string Canon(const TElXMLDOMNode& node, TElXMLCanonicalizationMethod m = xcmCanon,
                         const UString& prefixes = UString()) {
  TElXMLCanonicalOptions o;
  o.Method = m;
  o.InclusivePrefixList = prefixes;
  return Str(CanonicalizeNodeToBytes(node, o));
}

// Without default arguments, this overload takes only four-argument calls; ref chooses the context
// for inherited namespaces and xml: attributes.
inline std::string Canon(const TElXMLDOMElement& e, TElXMLCanonicalizationMethod m, const UString& prefixes,
                         const TElXMLDOMNode* ref) {
  return ToUtf8(e.GetOuterXMLCanonical(m, prefixes, ref));
}

}  // namespace zs::test
