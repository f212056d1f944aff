// Fuzz target: opening a document (pages, linearization, the signature list), then an empty signature field
// added and saved into memory, and the result opened again. Errors are PDF or stream errors, nothing else.
#include <cstddef>
#include <cstdint>

#include "pdf/SBPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs;
  TMemoryStream stream(ByteArray(data, data + size));
  try {
    TElPDFDocument doc;
    doc.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& work, bool& freeIt) {
      work = &stream;
      freeIt = false;
    };
    doc.Open(stream);
    (void)doc.Signed();
    if (doc.Encrypted() || doc.PageCount() == 0) return 0;
    doc.Signatures(doc.AddSignature())->SetEmptyField(true);
    doc.Close(true);
    stream.SetPosition(0);
    TElPDFDocument again;
    again.OnCreateTemporaryStream = [&](TElPDFDocument&, TStream*& work, bool& freeIt) {
      work = &stream;
      freeIt = false;
    };
    again.Open(stream);
  } catch (const EElPDFError&) {
  } catch (const EElStreamError&) {
  }
  return 0;
}
