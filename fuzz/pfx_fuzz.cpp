// libFuzzer target: PKCS#12 loading must turn any input into a result code (or "No certificate found"), never a
// crash, a hang or an unbounded allocation. The first input octet picks the password, so that both the empty
// password (with its two encodings) and a real one reach the decryption and MAC paths.
//
// The load runs with a work budget of kFuzzWorkIterations key-derivation iterations rather than the file loader's
// kPKCS12MaxWorkIterations: the budget logic is the same, and every input finishes well within a second (the
// full budget is about three seconds of derivation, which a real file never comes near).
#include <cstddef>
#include <cstdint>

#include "certificates/SBPKCS12.h"
#include "certificates/SBX509.h"

namespace {
constexpr uint64_t kFuzzWorkIterations = 2000000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const zs::UString password = (data[0] & 1) != 0 ? zs::UString(u"Zelvar-pfx-1") : zs::UString();
  ++data;
  --size;

  zs::TElPKCS12Message message;
  message.SetPassword(password);
  message.SetWorkBudget(kFuzzWorkIterations);
  if (message.LoadFromBuffer(data, size) != 0) return 0;

  // What TElX509Certificate::LoadFromBufferPFX does with a loaded file: choose the signer's certificate and take
  // it over with its key.
  const zs::TElMemoryCertStorage& certificates = message.Certificates();
  const zs::TElX509Certificate* chosen = certificates.Certificates(zs::ChoosePFXCertificate(certificates));
  if (chosen == nullptr) return 0;
  zs::TElX509Certificate certificate;
  certificate.LoadFromBuffer(chosen->CertificateBinary());
  if (chosen->PrivateKeyExists()) certificate.SetKeyMaterial(chosen->KeyMaterial()->Clone(true));
  return 0;
}
