// The enveloped-signature transform over a parsed document: the direct road (the document written with its
// signatures left out, also when a canonicalization follows) and the copying road (the transform's copies, then
// canonicalization) give the same octets.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "xml/SBXMLTransform.h"
#include "xml/SBXMLTreeDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::TElXMLDocument doc;
  try {
    zs::TReadOnlyMemoryStream in(data, size);
    doc.LoadFromStream(in);
  } catch (const zs::EElEngineError&) {
    return 0;
  }
  const zs::TElXMLNodeRef root = doc.GetDocumentElement();
  if (root == nullptr) return 0;
  for (auto m : {zs::xcmCanon, zs::xcmExclCanon}) {
    zs::TElXMLTransformChain direct;
    direct.Add(std::make_unique<zs::TElXMLEnvelopedSignatureTransform>());
    zs::TElXMLTransformChain copying, filtering;
    copying.FilterWhileWriting = false;
    for (zs::TElXMLTransformChain* c : {&copying, &filtering}) {
      c->Add(std::make_unique<zs::TElXMLEnvelopedSignatureTransform>());
      c->Add(std::make_unique<zs::TElXMLC14NTransform>(m));
    }
    zs::ByteArray a, b, f;
    bool aFailed = false, bFailed = false, fFailed = false;
    try {
      a = direct.TransformData(root, m);
    } catch (const zs::EElXMLError&) {
      aFailed = true;
    }
    try {
      b = copying.TransformData(root, m);
    } catch (const zs::EElXMLError&) {
      bFailed = true;
    }
    try {
      f = filtering.TransformData(root, m);
    } catch (const zs::EElXMLError&) {
      fFailed = true;
    }
    if (aFailed != bFailed || a != b || fFailed != bFailed || f != b) __builtin_trap();
    // A subtree too.
    if (const zs::TElXMLNodeRef child = root->GetFirstChild()) {
      try {
        direct.TransformData(child, m);
      } catch (const zs::EElXMLError&) {
      }
    }
  }
  return 0;
}
