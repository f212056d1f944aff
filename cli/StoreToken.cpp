#include "cli/StoreToken.h"

#include <cstdlib>
#include <fstream>
#include <memory>

#include "cli/CliSupport.h"

#if !defined(_WIN32)
#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "platform/posix/SBCryptoProvNSS.h"
#endif

namespace zs::cli {

#if !defined(_WIN32)
namespace {
// The certificate whose token this run logged into; its provider key keeps the store's NSS context open.
std::unique_ptr<TElX509Certificate>& Held() {
  static std::unique_ptr<TElX509Certificate> held;
  return held;
}
}  // namespace
#endif

void EndStoreSigning() {
#if !defined(_WIN32)
  Held().reset();
#endif
}

void PrepareStoreSigning(const TSysCertCharArr& field, const std::optional<std::string>& pinFile) {
#if defined(_WIN32)
  (void)field;
  if (pinFile) throw UsageError("--pin-file is for tokens of the NSS store (Linux); Windows asks for the PIN itself");
#else
  if (pinFile) {
    if (!std::ifstream(*pinFile)) throw UsageError("cannot read the PIN file " + *pinFile);
    setenv("ZELVAR_PIN_FILE", pinFile->c_str(), 1);
  }
  auto cert = std::make_unique<TElX509Certificate>();
  try {
    if (!FindSystemCertificate(field, *cert)) return;  // the library reports 11005 itself
  } catch (const std::exception&) {
    return;  // a store that cannot be opened: the library reports that too
  }
  const auto* material = cert->KeyMaterial();
  const auto key = material ? material->ProviderKey() : nullptr;
  const auto* nss = dynamic_cast<const TElNSSCryptoKey*>(key.get());
  if (nss == nullptr || !nss->IsSecret()) return;
  std::string error;
  if (!nss->Certificate().LogIn(error)) throw SigningRefused(error);
  Held() = std::move(cert);  // the token stays logged in while the library signs with it
#endif
}

}  // namespace zs::cli
