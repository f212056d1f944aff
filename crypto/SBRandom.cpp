#include "crypto/SBRandom.h"

#include <gcrypt.h>

#include <mutex>

#include "crypto/SBGcrypt.h"

namespace zs {

namespace {
std::mutex& RandomLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void SBRndGenerate(void* buffer, size_t size) {
  if (size == 0) return;
  GcryptInitialize();
  // libgcrypt's pool is thread-safe on its own; the lock keeps the engine's promise of one serialised source
  // whatever the library's build options are.
  std::lock_guard<std::mutex> guard(RandomLock());
  gcry_randomize(buffer, size, GCRY_STRONG_RANDOM);
}

ByteArray SBRndBytes(size_t size) {
  ByteArray out(size);
  SBRndGenerate(out.data(), out.size());
  return out;
}

}  // namespace zs
