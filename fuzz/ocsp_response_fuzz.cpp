// Fuzz target: an OCSP response as a responder (or a signed file) may send it, checked for a certificate and its
// issuer. Input: issuer certificate, certificate (each with a two-octet length), then the response. Whatever the
// bytes, the check gives a result: never a crash, a hang or an unbounded allocation.
#include "fuzz/FuzzParts.h"
#include "validation/OCSP.h"
#include "validation/ValidationContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs::validation;
  const auto parts = FuzzParts(data, size, 2);
  if (parts.size() != 3) return 0;
  auto issuer = ParseCertificate(parts[0]);
  auto cert = ParseCertificate(parts[1]);
  if (!issuer || !cert) return 0;
  (void)CheckOCSPResponse(parts[2], *cert, *issuer, {});
  (void)CheckOCSPResponse(parts[2], *cert, *issuer, zs::ByteArray(16, 0x5A));
  return 0;
}
