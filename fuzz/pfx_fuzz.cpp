// libFuzzer target: PKCS#12 loading must turn any input into a result code (or "No certificate found"), never a
// crash, a hang or an unbounded allocation. The first input octet picks the password, so that both the empty
// password (with its two encodings) and a real one reach the decryption and MAC paths.
#include <cstddef>
#include <cstdint>

#include "certificates/SBPKCS12.h"
#include "certificates/SBX509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const zs::UString password = (data[0] & 1) != 0 ? zs::UString(u"Zelvar-pfx-1") : zs::UString();
  ++data;
  --size;

  zs::TElPKCS12Message message;
  message.SetPassword(password);
  (void)message.LoadFromBuffer(data, size);

  zs::TElX509Certificate certificate;
  try {
    (void)certificate.LoadFromBufferPFX(data, size, password);
  } catch (const zs::EElCertificateError&) {
    // a well-formed file without certificates
  }
  return 0;
}
