// Fuzz target: a CRL as a distribution point (or a signed file) may serve it, checked for a certificate and its
// issuer. Input: issuer certificate, certificate (each with a two-octet length), then the CRL.
#include "fuzz/FuzzParts.h"
#include "validation/CRL.h"
#include "validation/ValidationContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs::validation;
  const auto parts = FuzzParts(data, size, 2);
  if (parts.size() != 3) return 0;
  auto issuer = ParseCertificate(parts[0]);
  auto cert = ParseCertificate(parts[1]);
  if (!issuer || !cert) return 0;
  (void)CheckCRL(parts[2], *cert, *issuer);
  return 0;
}
