// Small helpers of the XML tests over the compact store (the signing road's document): documents from literal
// bytes, outputs as byte strings. The names of XmlTestSupport.h (which serves the node classes' tests) in a namespace
// of their own: inline functions that differ only in their return type would be one function to the linker.
#pragma once

#include <memory>
#include <string>

#include "xml/SBXMLTreeDocument.h"
#include "xml/SBXMLTreeIO.h"

namespace zs::test::tree {

inline std::unique_ptr<TElXMLDocument> Load(const std::string& bytes, const UString& defaultEncoding = UString(),
                                            bool normalize = true) {
  auto doc = std::make_unique<TElXMLDocument>();
  doc->LoadFromBuffer(ByteArray(bytes.begin(), bytes.end()), defaultEncoding, normalize);
  return doc;
}

inline std::string Str(const ByteArray& b) { return std::string(b.begin(), b.end()); }

inline std::string Save(TElXMLDocument& doc, TElXMLCanonicalizationMethod m = xcmNone,
                        const UString& charset = UString()) {
  return Str(doc.SaveToBuffer(m, charset));
}

// The canonical form of a node; `ref` is the context of an element's namespaces (its parent when null).
inline std::string Canon(TElXMLNodeRef node, TElXMLCanonicalizationMethod m = xcmCanon,
                         const UString& prefixes = UString(), TElXMLNodeRef ref = nullptr) {
  TElXMLTreeCanonicalOptions o;
  o.Method = m;
  o.InclusivePrefixList = prefixes;
  if (ref) {
    o.ReferenceNode = ref.Id();
    o.ReferenceNodeGiven = true;
  }
  std::string out;
  CanonicalizeXMLTreeNode(*node.Tree(), node.Id(), o,
                          [&](const uint8_t* d, size_t n) { out.append(reinterpret_cast<const char*>(d), n); });
  return out;
}

}  // namespace zs::test::tree
