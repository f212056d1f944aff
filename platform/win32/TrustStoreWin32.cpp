// The "Root" stores of the current user and of the machine, read-only, through the store view the signing side
// uses for "My".
#include "platform/CertStore.h"
#include "platform/TrustStore.h"

namespace zs::platform {

std::vector<ByteArray> SystemTrustAnchors() {
  std::vector<ByteArray> out;
  for (uint32_t location : {kStoreLocationCurrentUser, kStoreLocationLocalMachine}) {
    auto store = OpenSystemCertStore(u"Root", location | kStoreReadOnlyFlag);
    if (!store) continue;
    for (const SystemStoreEntry& entry : store->Entries())
      if (!entry.encoded.empty()) out.push_back(entry.encoded);
  }
  return out;
}

}  // namespace zs::platform
