// The compact store's writers against the node-object writers: whatever the node-object parser accepts is
// converted into a store, and every plain and canonical output (methods, charsets, subtrees, contexts, prefix list,
// excluder) must be the same bytes or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/XmlTreeDiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::test::TreeDiffScope scope;
  scope.maxNodes = 12;
  const std::string diff =
      zs::test::DiffTreeWritersForInput(std::string(reinterpret_cast<const char*>(data), size), scope);
  if (!diff.empty()) {
    std::fprintf(stderr, "store writer differs: %s\n", diff.c_str());
    __builtin_trap();
  }
  return 0;
}
