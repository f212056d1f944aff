// Fuzz target: PEM certificate files with keys, and raw private-key DER. Whatever the input, the loaders must give
// a result code or a typed engine error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "certificates/SBPEM.h"
#include "certificates/SBPrivateKey.h"
#include "certificates/SBX509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs;
  // The seed files are encrypted with this pass phrase, so the fuzzer also reaches the decrypted structures.
  const UString pass = u"Zelvar-pem-1";
  {
    TElX509Certificate cert;
    cert.SetReportErrorOnPartialLoad(size > 0 && (data[0] & 1) != 0);
    (void)cert.LoadFromBufferPEM(data, size, pass);
  }
  ByteArray decoded;
  (void)DecodePEM(data, size, kPEMPrivateKeyLabels, pass, decoded);
  (void)FindAllPEMBlocks(data, size);
  try {
    (void)LoadPrivateKey(ByteArray(data, data + size), pass);
  } catch (const EElEngineError&) {
  }
  return 0;
}
