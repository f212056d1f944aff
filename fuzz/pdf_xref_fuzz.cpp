// Fuzz target: the cross-reference reader (header, tail search, classic tables, cross-reference streams with
// their predictors, hybrid files, the /Prev chain, recovery by scanning). Any file loads or ends in a PDF error.
#include <cstddef>
#include <cstdint>

#include "pdf/SBPDFFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs;
  TMemoryStream stream(ByteArray(data, data + size));
  TElPDFFile file;
  file.SetStream(&stream);
  try {
    file.Load();
    // Every object the table names is reached once (object streams included).
    int reached = 0;
    file.XRefs().ForEach([&](int32_t number, const TElPDFXrefEntry&) {
      if (++reached > 200) return false;
      try {
        if (TElPDFIndirect* ind = file.FindObj(number)) ind->Object();
      } catch (const EElPDFError&) {
      } catch (const EElStreamError&) {
      }
      return true;
    });
  } catch (const EElPDFError&) {
  } catch (const EElStreamError&) {
  }
  return 0;
}
