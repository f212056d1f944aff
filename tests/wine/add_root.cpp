// Puts a test CA certificate into the current user's "Root" store of the Wine prefix, so that WinInet trusts the
// local test servers as Windows trusts a company CA. Earlier certificates with the same subject (the CA of an
// earlier fixture run, with another key) are removed first: chain building would otherwise pick either. Wine shows
// no confirmation dialog for this store; on a real Windows desktop this tool is not meant to run.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: zs_add_root CA.der\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  PCCERT_CONTEXT cert = der.empty() ? nullptr
                                    : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                   static_cast<DWORD>(der.size()));
  if (cert == nullptr) {
    std::printf("cannot read a DER certificate from %s\n", argv[1]);
    return 1;
  }
  // The registry store itself, not the system store's collection view: deletions through the collection do not
  // reach the registry in Wine.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::printf("cannot open the current user's Root store: %lu\n", GetLastError());
    CertFreeCertificateContext(cert);
    return 1;
  }
  // Collected first and deleted after the enumeration: deleting frees the context it is given.
  std::vector<PCCERT_CONTEXT> stale;
  PCCERT_CONTEXT found = nullptr;
  while ((found = CertEnumCertificatesInStore(store, found)) != nullptr) {
    if (CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &found->pCertInfo->Subject) &&
        !(found->cbCertEncoded == cert->cbCertEncoded &&
          std::memcmp(found->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0))
      stale.push_back(CertDuplicateCertificateContext(found));
  }
  int removed = 0;
  for (PCCERT_CONTEXT old : stale) removed += CertDeleteCertificateFromStore(old) ? 1 : 0;
  const BOOL added = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = added ? 0 : GetLastError();
  CertCloseStore(store, 0);
  CertFreeCertificateContext(cert);
  if (!added) {
    std::printf("cannot add %s to the Root store: %lu\n", argv[1], error);
    return 1;
  }
  std::printf("%s added to the current user's Root store (%d older one%s removed)\n", argv[1], removed,
              removed == 1 ? "" : "s");
  return 0;
}
