// The XML reader on arbitrary bytes: loading never crashes; a loaded document saves, loads again and saves the same;
// every canonical form of it can be written (or is refused with an engine error, for an unknown entity).
#include <cstddef>
#include <cstdint>

#include "xml/SBXMLTreeDocument.h"
#include "xml/SBXMLTreeIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::TElXMLDocument doc;
  try {
    zs::TReadOnlyMemoryStream in(data, size);
    doc.LoadFromStream(in);
  } catch (const zs::EElEngineError&) {
    return 0;
  }
  const zs::ByteArray saved = doc.SaveToBuffer(zs::xcmNone);
  zs::TElXMLDocument again;
  try {
    again.LoadFromBuffer(saved);
  } catch (const zs::EElEngineError&) {
    __builtin_trap();  // what the writer writes, the reader reads
  }
  if (again.SaveToBuffer(zs::xcmNone) != saved) __builtin_trap();
  for (auto m : {zs::xcmCanon, zs::xcmCanonComment, zs::xcmExclCanon, zs::xcmCanon_v1_1}) {
    zs::TElXMLTreeCanonicalOptions options;
    options.Method = m;
    try {
      zs::CanonicalizeXMLTreeNode(doc.Tree(), zs::TElXMLTree::kDocumentNode, options, [](const uint8_t*, size_t) {});
      if (const zs::TElXMLNodeRef e = doc.GetDocumentElement())
        if (const zs::TElXMLNodeRef c = e->GetFirstChild())
          zs::CanonicalizeXMLTreeNode(doc.Tree(), c.Id(), options, [](const uint8_t*, size_t) {});
    } catch (const zs::EElXMLError&) {
    }
  }
  return 0;
}
