// Proof that a loaded private key is the right one: sign a SHA-256 digest with it and let openssl check the
// signature against the signer's public key file (a peer that shares no code with the engine). Native only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "certificates/SBX509.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyCrypto.h"
#include "support/Fixtures.h"

namespace zs::test {

// Signs with the certificate's private key and verifies with `publicKeyFixture` (PEM SubjectPublicKeyInfo).
inline ::testing::AssertionResult SignsForPeer(const TElX509Certificate& certificate,
                                               const std::string& publicKeyFixture) {
  if (!certificate.PrivateKeyExists()) return ::testing::AssertionFailure() << "no private key";
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, BytesOf("Zelvar PKCS#12 key check"));
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(certificate.KeyMaterial());
  crypto.SetInputIsHash(true);
  crypto.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  const ByteArray signature = crypto.SignDetached(digest);

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("zs-pfx-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                        std::to_string(reinterpret_cast<uintptr_t>(&certificate)));
  fs::create_directories(dir);
  const std::string digestPath = (dir / "digest.bin").string(), signaturePath = (dir / "signature.bin").string();
  WriteFileBytes(digestPath, digest);
  WriteFileBytes(signaturePath, signature);
  const std::string command = "openssl pkeyutl -verify -pubin -inkey '" + FixturePath(publicKeyFixture) +
                              "' -in '" + digestPath + "' -sigfile '" + signaturePath +
                              "' -pkeyopt digest:sha256 >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  fs::remove_all(dir);
  if (status != 0) return ::testing::AssertionFailure() << "openssl pkeyutl -verify refused the signature";
  return ::testing::AssertionSuccess();
}

}  // namespace zs::test
