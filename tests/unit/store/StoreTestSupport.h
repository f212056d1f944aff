// The user's store as the store tests see it: the certificates of tests/fixtures/gen/50-nssdb.sh, in the NSS
// database of the fixtures (Linux) or imported into the test Wine prefix's "My" store by tests/wine/import_pfx.cpp.
#pragma once

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "platform/CertStore.h"
#include "support/Fixtures.h"

namespace zs::test {

// The six certificates of the store, by fixture name (store-NAME.der).
inline const std::vector<std::string>& StoreCertificateNames() {
  static const std::vector<std::string> names{"a", "twin", "b", "expired", "long", "nokey"};
  return names;
}

// Points the personal store at the fixtures. Returns false (the test should skip) when the Windows store of this
// Wine prefix was not filled by the fixture step (a run without a shared WINEPREFIX gives each test a fresh one).
inline bool UseFixtureStore() {
#ifdef _WIN32
  try {
    auto store = platform::OpenPersonalCertStore(true);
    const ByteArray a = ReadFixture("store-a.der");
    for (const auto& entry : store->Entries())
      if (entry.encoded == a) return true;
  } catch (const std::exception&) {
  }
  return false;
#else
  setenv("ZELVAR_NSSDB", ("sql:" + FixturePath("store-nssdb")).c_str(), 1);
  return true;
#endif
}

#define ZS_REQUIRE_FIXTURE_STORE()                                                                       \
  do {                                                                                                   \
    if (!::zs::test::UseFixtureStore())                                                                  \
      GTEST_SKIP() << "the \"My\" store of this Wine prefix holds no fixture certificates (run ctest "   \
                      "with WINEPREFIX set so that the wine_store step and the tests share one prefix)"; \
  } while (0)

// Independent check of an RSASSA-PKCS1-v1_5 signature with libgcrypt itself.
inline bool VerifyPkcs1(const ByteArray& modulus, const ByteArray& exponent, int hashAlgorithm, const ByteArray& hash,
                        const ByteArray& signature) {
  gcry_check_version(nullptr);
  const char* name = hashAlgorithm == SB_ALGORITHM_DGST_SHA1     ? "sha1"
                     : hashAlgorithm == SB_ALGORITHM_DGST_SHA256 ? "sha256"
                     : hashAlgorithm == SB_ALGORITHM_DGST_SHA384 ? "sha384"
                     : hashAlgorithm == SB_ALGORITHM_DGST_SHA512 ? "sha512"
                     : hashAlgorithm == SB_ALGORITHM_DGST_MD5    ? "md5"
                                                                 : nullptr;
  if (!name) return false;
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  bool ok = gcry_sexp_build(&key, nullptr, "(public-key (rsa (n %b) (e %b)))", static_cast<int>(modulus.size()),
                            modulus.data(), static_cast<int>(exponent.size()), exponent.data()) == 0 &&
            gcry_sexp_build(&data, nullptr, "(data (flags pkcs1) (hash %s %b))", name, static_cast<int>(hash.size()),
                            hash.data()) == 0 &&
            gcry_sexp_build(&sig, nullptr, "(sig-val (rsa (s %b)))", static_cast<int>(signature.size()),
                            signature.data()) == 0 &&
            gcry_pk_verify(sig, data, key) == 0;
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return ok;
}

// A recognisable digest of the right length for the algorithm.
inline ByteArray TestDigest(int hashAlgorithm) {
  const size_t size = hashAlgorithm == SB_ALGORITHM_DGST_SHA1     ? 20
                      : hashAlgorithm == SB_ALGORITHM_DGST_SHA256 ? 32
                      : hashAlgorithm == SB_ALGORITHM_DGST_SHA384 ? 48
                      : hashAlgorithm == SB_ALGORITHM_DGST_SHA512 ? 64
                                                                  : 16;
  ByteArray digest(size);
  for (size_t i = 0; i < size; ++i) digest[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
  return digest;
}

}  // namespace zs::test
