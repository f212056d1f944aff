// RSA-2048 signing of a SHA-256 digest: the message signer's road through TElRSAPublicKeyCrypto (new objects for
// every signature, the two-call size protocol, the built-in provider with its default options, which include
// verifying each new signature) next to one gcry_pk_sign call with libgcrypt's own PKCS#1 encoding.
// Usage: zs_rsa_bench [SIGNATURES_PER_ROUND] [ROUNDS]. Prints:
//   rsa <road> <milliseconds per signature>      and finally    rsa overhead <percent>
#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBGcryptHandles.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyCrypto.h"

namespace {

using Clock = std::chrono::steady_clock;

zs::ByteArray Component(gcry_sexp_t key, const char* name) {
  zs::gcrypt::Sexp token(gcry_sexp_find_token(key, name, 0));
  if (!token) throw std::runtime_error("key component missing");
  zs::gcrypt::Mpi m(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
  return zs::gcrypt::MpiToBytes(m.get());
}

}  // namespace

int main(int argc, char** argv) {
  const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  zs::GcryptInitialize();

  gcry_sexp_t params = nullptr, generated = nullptr;
  gcry_sexp_build(&params, nullptr, "(genkey (rsa (nbits 4:2048)))");
  if (gcry_pk_genkey(&generated, params) != 0) return 1;
  zs::gcrypt::Sexp keyPair(generated), genParams(params);
  zs::gcrypt::Sexp secretKey(gcry_sexp_find_token(keyPair.get(), "private-key", 0));

  zs::TElRSAPrivateComponents c;
  c.modulus = Component(secretKey.get(), "n");
  c.publicExponent = Component(secretKey.get(), "e");
  c.privateExponent = Component(secretKey.get(), "d");
  c.prime1 = Component(secretKey.get(), "p");
  c.prime2 = Component(secretKey.get(), "q");
  zs::TElRSAKeyMaterial key;
  key.LoadSecret(c);

  const zs::ByteArray digest = zs::TElHashFunction::Hash(zs::SB_ALGORITHM_DGST_SHA256, "benchmark", 9);
  const zs::ByteArray oid = zs::GetOIDByHashAlgorithm(zs::SB_ALGORITHM_DGST_SHA256);
  gcry_sexp_t rawData = nullptr;
  gcry_sexp_build(&rawData, nullptr, "(data (flags pkcs1) (hash sha256 %b))", static_cast<int>(digest.size()),
                  digest.data());
  zs::gcrypt::Sexp data(rawData);

  auto facade = [&] {
    zs::TElRSAPublicKeyCrypto crypto;
    zs::TElRSAKeyMaterial material;
    material.Assign(key);
    crypto.SetKeyMaterial(&material);
    crypto.SetUseAlgorithmPrefix(true);
    crypto.SetHashFuncOID(oid);
    crypto.SetHashAlgorithm(zs::SB_ALGORITHM_DGST_SHA256);
    crypto.SetCryptoType(zs::rsapktPKCS1);
    crypto.SetInputIsHash(true);
    size_t size = 0;
    crypto.SignDetached(digest.data(), digest.size(), nullptr, size);
    zs::ByteArray out(size);
    crypto.SignDetached(digest.data(), digest.size(), out.data(), size);
    return out[size - 1];
  };
  auto raw = [&] {
    gcry_sexp_t sig = nullptr;
    gcry_pk_sign(&sig, data.get(), secretKey.get());
    gcry_sexp_release(sig);
    return 0;
  };
  auto noVerify = [&] {
    auto provider = zs::TElBuiltInCryptoProvider::Instance();
    provider->SetAutoVerifyCreatedSignatures(false);
    const auto r = facade();
    provider->SetAutoVerifyCreatedSignatures(true);
    return r;
  };

  // Rounds alternate between the roads so that clock and cache drift hit both alike; the best round counts.
  double best[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
  unsigned sink = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int which = 0; which < 3; ++which) {
      const auto start = Clock::now();
      for (int i = 0; i < perRound; ++i) sink += which == 0 ? facade() : which == 1 ? raw() : noVerify();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / perRound;
      best[which] = std::min(best[which], ms);
    }
  }
  std::printf("rsa facade %.3f\n", best[0]);
  std::printf("rsa gcrypt %.3f\n", best[1]);
  std::printf("rsa facade-without-self-verification %.3f\n", best[2]);
  std::printf("rsa overhead %.1f\n", (best[0] / best[1] - 1.0) * 100.0);
  std::fprintf(stderr, "(%u)\n", sink & 1);
  return 0;
}
