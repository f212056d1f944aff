// Certificate loading and format detection on arbitrary bytes: typed errors only, never a crash.
#include <cstddef>
#include <cstdint>

#include "certificates/SBX509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::TElX509Certificate cert;
  try {
    cert.LoadFromBuffer(data, size);
  } catch (const zs::EElEngineError&) {
    if (!cert.IsEmpty()) __builtin_trap();  // a failed load leaves nothing half-parsed
  }
  if (!cert.IsEmpty()) {
    zs::TElX509Certificate copy;
    cert.Clone(copy, true);
    if (!copy.SameCertificate(cert) || !copy.Equals(cert)) __builtin_trap();
    if (cert.CertificateBinary().size() > size) __builtin_trap();
  }
  (void)zs::TElX509Certificate::DetectCertFileFormat(data, size);
  return 0;
}
