// libFuzzer target: the PDF signing road (open, add a visible or invisible signature, save as an incremental
// update with the CMS computed and embedded) over any input, with a fixed key. Every input must end in a signed
// file or an engine error, never a crash, a hang or an unbounded allocation. Outputs go to a temporary folder.
// The key below is a throw-away RSA-1024 key made for this target only; it signs nothing but fuzz inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "common/DateTime.h"
#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "pdf/SBPDF.h"
#include "pdf/SBPDFSecurity.h"

namespace {

const char kFuzzSigner[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIICCjCCAXOgAwIBAgIUKX2Bl2JIMOlnlPqEbR19jz3RSIgwDQYJKoZIhvcNAQEL\n"
    "BQAwFjEUMBIGA1UEAwwLRnV6eiBTaWduZXIwIBcNMjYxMjIxMTEwMzI4WhgPMjEy\n"
    "NjExMjcxMTAzMjhaMBYxFDASBgNVBAMMC0Z1enogU2lnbmVyMIGfMA0GCSqGSIb3\n"
    "DQEBAQUAA4GNADCBiQKBgQDFogYoWgpGS7ZT955VQ7M15IhmeiHQ+436KJ9zzJp+\n"
    "CHDezxcCYDZpjJHktV1wakqaTccfTjvcmK6fQwsSRiqX3oFStSq0uMzoQdudu78o\n"
    "WGy3qLXYJ90P+r/rTqhGR3O2HcNrgzFCYUF4QP3uftrmz3vrhzDbEIGHB88131Ya\n"
    "IQIDAQABo1MwUTAdBgNVHQ4EFgQUmmO+MMkeUJ9uInKFHfM6a7Xm8RwwHwYDVR0j\n"
    "BBgwFoAUmmO+MMkeUJ9uInKFHfM6a7Xm8RwwDwYDVR0TAQH/BAUwAwEB/zANBgkq\n"
    "hkiG9w0BAQsFAAOBgQCS1uEKc1tFvRjB3bMLIuD7/NbJ7tr4Xwjuu10QsbMuj0UV\n"
    "EAkYdqw8G98HApMaupImwT7kuZMeE1PkVxcsTEVmRDL1oczxMNyoDPOlzSX1/OWt\n"
    "KKX1r4Et/ZWogkG454Jt4kKq3u0zs5qTypoY+xkweKIvaW65mPdQF+aVteR6aA==\n"
    "-----END CERTIFICATE-----\n"
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdQIBADANBgkqhkiG9w0BAQEFAASCAl8wggJbAgEAAoGBAMWiBihaCkZLtlP3\n"
    "nlVDszXkiGZ6IdD7jfoon3PMmn4IcN7PFwJgNmmMkeS1XXBqSppNxx9OO9yYrp9D\n"
    "CxJGKpfegVK1KrS4zOhB2527vyhYbLeotdgn3Q/6v+tOqEZHc7Ydw2uDMUJhQXhA\n"
    "/e5+2ubPe+uHMNsQgYcHzzXfVhohAgMBAAECgYBTWdou+oqKyzPChhSI8VyLxi6g\n"
    "ybGpae6fKrLVK92cegLgdYbGwb0xFtARHUyjNLDyEwt/8IbeqqY7FRN+SYl8dd3c\n"
    "0qHvi2ghhDAKZRn5AWau3L5TMytq5gaAJqb5UIg2Lw2NyUaZrsxZnHmDLR6oTbCg\n"
    "a/KUPC3bDwdoaeLSgQJBAOWXQnRwWgxi5Ooz+/rRHs8Oafzs6CLmF41KN23+vTYb\n"
    "CwdrYJ6AWZGN0ls5KKKkguoNhPG5Ly3AjoSNc/7B0u0CQQDcXbOg/VD92RxYwHeL\n"
    "sFVOGEfcHwl+kXo6w/bi5Kn4gp5Gi6RuGPx4gnHf9dPNhkn/Ij9+P25l4iwvp37i\n"
    "B/mFAkBa2ywKRjfsdOpgIGhUTpNhnzOkSuBmhyXE3RzoY4nfMn5/1idrMiG/7x7S\n"
    "yODi1DWWh/kXa5BXC7+ahxvjMjLVAkBc87ldYvzS1s26MhU6+vpAosVM+FqM5Nhm\n"
    "CVsOgd2gUZhpsWV+e1OjkYJvMcZRnx9/WvblTeRHXYu93i0LMsnxAkBUfPeRfIP1\n"
    "lgP/awDUNUpBrx0zJDZX5ysN+kxD+W5RYtelrlGlanhWLEGV27joG7C/H/tCmdz2\n"
    "GU1T1/ge1oJV\n"
    "-----END PRIVATE KEY-----\n"
    ;
}  // namespace

namespace {

// The signer, loaded once: the same key for every input.
zs::TElMemoryCertStorage& Signer() {
  static zs::TElMemoryCertStorage* storage = [] {
    auto* s = new zs::TElMemoryCertStorage();
    zs::TElX509Certificate cert;
    if (cert.LoadFromBufferPEM(reinterpret_cast<const uint8_t*>(kFuzzSigner), sizeof kFuzzSigner - 1, zs::UString()) == 0)
      s->Add(&cert, true);
    return s;
  }();
  return *storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first octet picks the kind: visible, invisible or certification.
  const uint8_t kind = data[0] % 3;
  ++data;
  --size;
  zs::TMemoryStream stream(zs::ByteArray(data, data + size));
  zs::TElPDFDocument doc;
  doc.SetTemporaryFolder(zs::FromUtf8(std::filesystem::temp_directory_path().string()));
  zs::TElPDFPublicKeySecurityHandler handler;
  handler.SignatureType = zs::TSBPDFPublicKeySignatureType::pstPKCS7SHA1;
  handler.HashAlgorithm = zs::SB_ALGORITHM_DGST_SHA256;
  handler.CertStorage = &Signer();
  handler.SetCustomName(u"Adobe.PPKMS");
  try {
    doc.Open(stream);
    zs::TElPDFSignature& sig = *doc.Signatures(doc.AddSignature());
    sig.SetHandler(&handler);
    sig.SetSigningTime(zs::EncodeDateTime(2026, 12, 21, 12, 0, 0));
    sig.SetAuthorName(u"Fuzz Žluťoučký");
    sig.SetSignatureType(kind == 2 ? zs::TSBPDFSignatureType::stMDP : zs::TSBPDFSignatureType::stDocument);
    sig.SetInvisible(kind != 0);
    doc.Close(true);
  } catch (const zs::EElEngineError&) {
    // damaged input: an engine error is the expected answer
  }
  return 0;
}
