// Fills the current user's "My" store of the test Wine prefix the way a user's Windows does it when PKCS#12 files
// are imported: PFXImportCertStore, CertAddCertificateContextToStore, a key container of its own for each key, and
// the key provider information with the KeySpec that Windows records (Wine records 3, which no provider
// accepts). Made from the files of tests/fixtures/gen/50-nssdb.sh:
//   store-a, store-twin, store-expired, store-long: KeySpec 1 (AT_KEYEXCHANGE, as Windows records it);
//   store-b: KeySpec 2 recorded for a key stored as a key-exchange key (signing must retry with 1);
//   store-nokey: the certificate alone, without key provider information.
// Usage: import_pfx FIXTURE_DIR. Empties "My" first, so a re-run gives the same store.
//        import_pfx --add NAME FILE.pfx CERT.der PASSWORD_FILE: adds the one certificate CERT.der of FILE.pfx (KeySpec
//        1, container "zs-store-NAME") and keeps what "My" holds; for a test that signs in a copy of the prefix
//        made for it (the password is read from the file: a command line is visible to every process).
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Fail(const char* what) {
  std::printf("import_pfx: %s failed (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
  return false;
}

// Wine puts every imported key into one container named after the user, so each import would overwrite the key
// of the one before. Windows gives each key a container of its own: the key is moved into "zs-store-NAME", and the
// certificate's key provider information names that container with `keySpec`.
bool MoveKeyToOwnContainer(PCCERT_CONTEXT ctx, const std::string& name, DWORD keySpec) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return Fail("key info");
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return Fail("key info read");
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());

  HCRYPTPROV source = 0;
  if (!CryptAcquireContextW(&source, info->pwszContainerName, info->pwszProvName, info->dwProvType, 0))
    return Fail("CryptAcquireContext(imported key)");
  HCRYPTKEY key = 0;
  std::vector<BYTE> blob;
  DWORD blobSize = 0;
  bool ok =
      CryptGetUserKey(source, AT_KEYEXCHANGE, &key) && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize);
  if (ok) {
    blob.resize(blobSize);
    ok = CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &blobSize);
  }
  if (key) CryptDestroyKey(key);
  CryptReleaseContext(source, 0);
  if (!ok) return Fail("CryptExportKey");

  const std::wstring container = L"zs-store-" + std::wstring(name.begin(), name.end());
  HCRYPTPROV target = 0;
  CryptAcquireContextW(&target, container.c_str(), info->pwszProvName, info->dwProvType, CRYPT_DELETEKEYSET);
  if (!CryptAcquireContextW(&target, container.c_str(), info->pwszProvName, info->dwProvType, CRYPT_NEWKEYSET))
    return Fail("CryptAcquireContext(new container)");
  HCRYPTKEY imported = 0;
  ok = CryptImportKey(target, blob.data(), blobSize, 0, 0, &imported);  // a key-exchange key, as the file's was
  SecureZeroMemory(blob.data(), blob.size());
  if (imported) CryptDestroyKey(imported);
  CryptReleaseContext(target, 0);
  if (!ok) return Fail("CryptImportKey");

  info->pwszContainerName = const_cast<LPWSTR>(container.c_str());
  info->dwKeySpec = keySpec;
  if (!CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, info)) return Fail("key info write");
  return true;
}

// Imports the user's certificate (`leafPath`, DER) of the PKCS#12 file `path` into `my`, its key into the container
// "zs-store-NAME".
bool ImportPfx(HCERTSTORE my, const std::string& path, const std::string& leafPath, const std::string& name,
               const std::wstring& password, DWORD keySpec) {
  const std::vector<BYTE> leaf = ReadFile(leafPath);
  std::vector<BYTE> data = ReadFile(path);
  if (data.empty()) return Fail(path.c_str());
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(data.size()), data.data()};
  HCERTSTORE pfx = PFXImportCertStore(&blob, password.c_str(), CRYPT_USER_KEYSET | CRYPT_EXPORTABLE);
  if (!pfx) return Fail("PFXImportCertStore");
  bool ok = true;
  int imported = 0;
  for (PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(pfx, nullptr); ctx;
       ctx = CertEnumCertificatesInStore(pfx, ctx)) {
    // The issuers in the file go elsewhere on Windows (the "CA" store; Wine gives them the key information too).
    if (ctx->cbCertEncoded != leaf.size() || !std::equal(leaf.begin(), leaf.end(), ctx->pbCertEncoded)) continue;
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddCertificateContextToStore(my, ctx, CERT_STORE_ADD_ALWAYS, &added)) {
      ok = Fail("CertAddCertificateContextToStore");
      continue;
    }
    ok = MoveKeyToOwnContainer(added, name, keySpec) && ok;
    CertFreeCertificateContext(added);
    ++imported;
  }
  CertCloseStore(pfx, 0);
  if (imported != 1) {
    std::printf("import_pfx: %s gave %d certificates with a key\n", path.c_str(), imported);
    ok = false;
  }
  return ok;
}

// The password of a PKCS#12 file, ASCII, without the line end a text editor or `echo` leaves.
std::wstring ReadPassword(const std::string& path) {
  std::vector<BYTE> pass = ReadFile(path);
  while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
  std::wstring password(pass.begin(), pass.end());
  SecureZeroMemory(pass.data(), pass.size());
  return password;
}

// --add: one more certificate with its key, nothing of "My" removed.
int AddOne(const std::string& name, const std::string& pfx, const std::string& leaf, const std::string& passwordFile) {
  std::wstring password = ReadPassword(passwordFile);
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
  const bool ok = my != nullptr ? ImportPfx(my, pfx, leaf, name, password, AT_KEYEXCHANGE) : Fail("CertOpenStore(My)");
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  if (my) CertCloseStore(my, 0);
  std::printf("import_pfx: %s %s\n", pfx.c_str(), ok ? "added" : "not added");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--add") return AddOne(argv[2], argv[3], argv[4], argv[5]);
  if (argc != 2) {
    std::printf("usage: import_pfx FIXTURE_DIR | import_pfx --add NAME FILE.pfx CERT.der PASSWORD_FILE\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const std::wstring password = ReadPassword(dir + "store-pass.txt");

  // Start from an empty store. Wine does not carry deletions through a system store handle to the registry, so
  // the store's registry key goes (as a fresh profile would have it).
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\SystemCertificates\\My");
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
  if (!my) return Fail("CertOpenStore(My)") ? 0 : 1;

  const auto importFixture = [&](const char* name, DWORD keySpec) {
    const std::string file = dir + "store-" + name;
    return ImportPfx(my, file + ".pfx", file + ".der", name, password, keySpec);
  };
  bool ok = true;
  ok = importFixture("a", AT_KEYEXCHANGE) && ok;
  ok = importFixture("twin", AT_KEYEXCHANGE) && ok;
  ok = importFixture("b", AT_SIGNATURE) && ok;
  ok = importFixture("expired", AT_KEYEXCHANGE) && ok;
  ok = importFixture("long", AT_KEYEXCHANGE) && ok;
  std::vector<BYTE> nokey = ReadFile(dir + "store-nokey.der");
  if (!CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, nokey.data(), static_cast<DWORD>(nokey.size()),
                                        CERT_STORE_ADD_ALWAYS, nullptr))
    ok = Fail("CertAddEncodedCertificateToStore");
  CertCloseStore(my, 0);

  // What a fresh handle sees: the six certificates, and nothing that the imports brought along.
  my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
  int count = 0;
  for (PCCERT_CONTEXT ctx = my ? CertEnumCertificatesInStore(my, nullptr) : nullptr; ctx;
       ctx = CertEnumCertificatesInStore(my, ctx))
    ++count;
  if (my) CertCloseStore(my, 0);
  if (count != 6) {
    std::printf("import_pfx: \"My\" holds %d certificates, not 6\n", count);
    ok = false;
  }
  std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
  return ok ? 0 : 1;
}
