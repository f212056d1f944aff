// The compact store's writers against the node-object writers: whatever the node-object parser accepts is
// converted into a store, and every plain and canonical output (methods, charsets, subtrees, contexts, prefix list,
// excluder) must be the same bytes or the same error, for the document as read and as the signer changes it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/XmlTreeWriteDiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::test::TreeDiffScope scope;
  scope.maxNodes = 12;
  const std::string diff =
      zs::test::DiffTreeWritersForInput(std::string(reinterpret_cast<const char*>(data), size), scope);
  if (!diff.empty()) {
    std::fprintf(stderr, "store writer differs: %s\n", diff.c_str());
    __builtin_trap();
  }
  // The same document changed by the program as the signer changes it.
  zs::TElXMLDOMDocument doc;
  if (!zs::test::LoadForTreeDiff(std::string(reinterpret_cast<const char*>(data), size), doc)) return 0;
  if (!zs::test::EditLikeTheSigner(doc, size != 0 ? data[size - 1] : 0)) return 0;
  zs::TElXMLTree tree;
  zs::DOMToTree(doc, tree);
  const std::string edited = zs::test::DiffTreeWriters(doc, tree, scope);
  if (!edited.empty()) {
    std::fprintf(stderr, "store writer differs on the changed document: %s\n", edited.c_str());
    __builtin_trap();
  }
  return 0;
}
