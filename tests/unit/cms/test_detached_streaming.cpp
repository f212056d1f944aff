// The detached job reads its document in chunks and has the signer sign the digest: the ".p7s" it writes must be
// byte for byte the signature the message signer makes over the whole document in memory (RSA PKCS#1 v1.5 with no
// signed attributes is deterministic), at every size around the chunk boundaries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "cms/SBMessages.h"
#include "cms/ZS_SBSign_Detached.h"
#include "common/ChunkReader.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "plugin/ZSigner_types.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using test::FixturePath;
using test::ReadFileBytes;
using test::ReadFixture;
using test::WriteFileBytes;

// Unique per run and call: several build trees run these tests side by side.
std::string TempPath(const std::string& name) {
  static const auto run = std::chrono::steady_clock::now().time_since_epoch().count();
  static int counter = 0;
  return testing::TempDir() + "zs-detached-" + std::to_string(run) + "-" + std::to_string(++counter) + "-" + name;
}

ByteArray Document(size_t size) {
  ByteArray out(size);
  uint32_t x = 0x12345678u ^ static_cast<uint32_t>(size);
  for (uint8_t& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// The in-memory road: the whole document handed to the message signer with the job's settings.
ByteArray SignInMemory(const ByteArray& document, int hashAlgorithm) {
  const std::string password(reinterpret_cast<const char*>(ReadFixture("pfx-pass.txt").data()),
                             ReadFixture("pfx-pass.txt").size());
  TElX509Certificate certificate;
  EXPECT_TRUE(LoadCertificateFile(FromUtf8(FixturePath("pfx-legacy.pfx")), FromUtf8(password), certificate));
  TElMemoryCertStorage storage;
  storage.Add(&certificate, true);
  TElMessageSigner signer;
  signer.CertStorage = &storage;
  signer.HashAlgorithm = hashAlgorithm;
  static const uint8_t kEmpty = 0;
  const uint8_t* in = document.empty() ? &kEmpty : document.data();
  size_t size = 0;
  EXPECT_EQ(signer.Sign(in, document.size(), nullptr, size, true), SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  ByteArray out(size);
  EXPECT_EQ(signer.Sign(in, document.size(), out.data(), size, true), 0);
  out.resize(size);
  return out;
}

TEST(DetachedStreaming, SignatureEqualsTheInMemorySignature) {
  constexpr size_t kChunk = TChunkReader::kDefaultChunkSize;
  const struct {
    size_t size;
    TZS_SBHashAlgorithm hash;
    int algorithm;
  } cases[] = {
      {0, ZS_SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA256},
      {1, ZS_SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA256},
      {kChunk - 1, ZS_SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA256},
      {kChunk, ZS_SB_ALGORITHM_DGST_SHA512, SB_ALGORITHM_DGST_SHA512},
      {kChunk + 1, ZS_SB_ALGORITHM_DGST_SHA1, SB_ALGORITHM_DGST_SHA1},
      {3 * kChunk + 12345, ZS_SB_ALGORITHM_DGST_SHA384, SB_ALGORITHM_DGST_SHA384},
  };
  const ByteArray password = ReadFixture("pfx-pass.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ByteArray document = Document(c.size);
    const std::string path = TempPath("doc.bin");
    ASSERT_TRUE(WriteFileBytes(path, document));

    TSignProcParams params;
    std::memset(&params, 0, sizeof params);
    WriteText(params.DocName, FromUtf8(path));
    WriteText(params.SaveToName, FromUtf8(path + ".p7s"));
    params.CertificateSettings.CertSource = ZS_ssFile;
    WriteText(params.CertificateSettings.CertFileName, FromUtf8(FixturePath("pfx-legacy.pfx")));
    WriteText(params.CertificateSettings.CertFilePassword,
              FromUtf8(std::string(reinterpret_cast<const char*>(password.data()), password.size())));
    TResultInfo result{};
    ASSERT_TRUE(RunDetachedSigning(params, TDetachedSignatureParams{ZS_mstPublicKey, c.hash, 0}, result))
        << result.ResultID;
    const ByteArray streamed = ReadFileBytes(path + ".p7s");
    EXPECT_FALSE(streamed.empty());
    EXPECT_EQ(streamed, SignInMemory(document, c.algorithm));
    std::remove((path + ".p7s").c_str());
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace zs
