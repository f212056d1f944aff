// Fuzz target: path building over hostile certificate sets (cycles, many same-named issuers, long chains).
// Input: up to eight certificates, each with a two-octet length: the first is the signer, the last is also the
// trust anchor, all are carried. The run is offline, so nothing is fetched; the bounds on candidates, steps and
// length keep every input short.
#include "fuzz/FuzzParts.h"
#include "validation/SignatureChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs::validation;
  std::vector<TElCertificatePtr> certs;
  size_t pos = 0;
  while (pos + 2 <= size && certs.size() < 8) {
    const size_t n = (size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (size - pos < n) break;
    if (auto c = ParseCertificate(zs::ByteArray(data + pos, data + pos + n))) certs.push_back(std::move(c));
    pos += n;
  }
  if (certs.empty()) return 0;
  TElValidationContext ctx;
  ctx.Offline = true;
  ctx.Now = 46000;  // 2025-12-08
  ctx.AddTrustAnchor(certs.back());
  for (const auto& c : certs) ctx.AddCertificate(c);
  TElPathReport report;
  (void)CheckCertificatePath(ctx, *certs.front(), certs, ctx.Now, TElCertificatePurpose::Signing, report);
  (void)CheckCertificatePath(ctx, *certs.front(), certs, ctx.Now, TElCertificatePurpose::Timestamping, report);
  return 0;
}
