// The compact tree's loader against the DOM parser on arbitrary bytes: both refuse with the same error (class,
// message, position), or both accept and give the same document (written plainly and canonically, and node by
// node with positions). A difference aborts with both outcomes on stderr.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/XmlTreeLoadDiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Line ends normalised (the signing road) and as read; the default charset of the export, windows-1250, too.
  for (const bool normalize : {true, false}) {
    const std::string d = zs::test::DiffTreeLoad(input, normalize ? zs::UString() : zs::UString(u"windows-1250"),
                                                 normalize);
    if (!d.empty()) {
      std::fprintf(stderr, "tree loader differs (normalize %d): %s\n", normalize, d.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
