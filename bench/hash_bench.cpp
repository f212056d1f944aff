// Throughput of the hash façade over a file, next to libgcrypt called directly on the same bytes in memory.
// Usage: zs_hash_bench FILE [ROUNDS]. Prints one line per measurement:
//   hash <digest> <road> <seconds> <MB/s>
// roads: facade-stream (TElHashFunction::UpdateStream over a TFileStream, as the signing jobs hash files),
//        facade-memory (TElHashFunction::Update over the whole buffer), gcrypt-memory (gcry_md_hash_buffer).
#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/Stream.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBHashFunction.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double BestSeconds(int rounds, F&& f) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void Report(const char* digest, const char* road, double seconds, double bytes) {
  std::printf("hash %s %s %.4f %.1f\n", digest, road, seconds, bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const zs::UString path = zs::FromUtf8(argv[1]);
  zs::ByteArray data;
  {
    zs::TFileStream file(path, zs::TFileMode::Read);
    data.resize(static_cast<size_t>(file.Size()));
    file.ReadBuffer(data.data(), data.size());
  }
  zs::GcryptInitialize();
  const struct {
    const char* name;
    int sb;
    int gcry;
  } digests[] = {{"SHA1", zs::SB_ALGORITHM_DGST_SHA1, GCRY_MD_SHA1},
                 {"SHA256", zs::SB_ALGORITHM_DGST_SHA256, GCRY_MD_SHA256},
                 {"SHA512", zs::SB_ALGORITHM_DGST_SHA512, GCRY_MD_SHA512}};
  const double bytes = static_cast<double>(data.size());
  unsigned sink = 0;  // keeps the optimiser from dropping a digest
  for (const auto& d : digests) {
    Report(d.name, "facade-stream", BestSeconds(rounds, [&] {
             zs::TFileStream file(path, zs::TFileMode::Read);
             zs::TElHashFunction f(d.sb);
             f.UpdateStream(file);
             sink += f.Finish()[0];
           }), bytes);
    Report(d.name, "facade-memory", BestSeconds(rounds, [&] {
             sink += zs::TElHashFunction::Hash(d.sb, data.data(), data.size())[0];
           }), bytes);
    Report(d.name, "gcrypt-memory", BestSeconds(rounds, [&] {
             unsigned char out[64];
             gcry_md_hash_buffer(d.gcry, out, data.data(), data.size());
             sink += out[0];
           }), bytes);
  }
  std::fprintf(stderr, "(%u)\n", sink & 1);
  return 0;
}
