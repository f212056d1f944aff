// Linux trust anchors: the NSS database's certificates trusted as CAs, and the distribution's bundle of roots.
#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/Base64.h"
#include "platform/TrustStore.h"
#include "platform/posix/NssStore.h"

namespace zs::platform {

namespace {

// The bundle holds a few hundred roots in about 200 KB; anything much larger is not the bundle we know.
constexpr size_t kMaxBundleBytes = 16u << 20;
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void ReadPemBundle(const std::string& path, std::vector<ByteArray>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxBundleBytes) return;
  }
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  size_t pos = 0;
  while ((pos = text.find(begin, pos)) != std::string::npos) {
    const size_t stop = text.find(end, pos);
    if (stop == std::string::npos) break;
    std::string body = text.substr(pos + begin.size(), stop - pos - begin.size());
    try {
      ByteArray der = Base64Decode(body);
      if (!der.empty()) out.push_back(std::move(der));
    } catch (const std::exception&) {
    }
    pos = stop + end.size();
  }
}

struct GenericObjectsDeleter {
  void operator()(PK11GenericObject* objects) const { PK11_DestroyGenericObjects(objects); }
};
struct SlotDeleter {
  void operator()(PK11SlotInfo* slot) const { PK11_FreeSlot(slot); }
};

void ReadNssAnchors(std::vector<ByteArray>& out) {
  auto db = NssDatabase::Open(NssDatabase::ConfiguredDirectory());
  if (!db) return;
  std::unique_ptr<PK11SlotInfo, SlotDeleter> slot(PK11_GetInternalKeySlot());
  if (!slot) return;
  std::unique_ptr<PK11GenericObject, GenericObjectsDeleter> objects(PK11_FindGenericObjects(slot.get(), CKO_CERTIFICATE));
  for (PK11GenericObject* object = objects.get(); object; object = PK11_GetNextGenericObject(object)) {
    SECItem der{siBuffer, nullptr, 0};
    if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_VALUE, &der) != SECSuccess) continue;
    CERTCertificate* cert = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &der);
    SECITEM_FreeItem(&der, PR_FALSE);
    if (!cert) continue;
    CERTCertTrust trust{};
    // Trusted for signing e-mail or code, or as a CA of any kind: the user made it an anchor.
    if (CERT_GetCertTrust(cert, &trust) == SECSuccess &&
        ((trust.sslFlags | trust.emailFlags | trust.objectSigningFlags) & (CERTDB_TRUSTED_CA | CERTDB_TRUSTED_CLIENT_CA)) != 0)
      out.emplace_back(cert->derCert.data, cert->derCert.data + cert->derCert.len);
    CERT_DestroyCertificate(cert);
  }
}

}  // namespace

std::vector<ByteArray> SystemTrustAnchors() {
  std::vector<ByteArray> out;
  try {
    ReadNssAnchors(out);
    ReadPemBundle(kSystemBundle, out);
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace zs::platform
