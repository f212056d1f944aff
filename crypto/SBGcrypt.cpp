#include "crypto/SBGcrypt.h"

#include <gcrypt.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

namespace {

// libgcrypt's notes would reach the host's console (on Windows its entropy gatherer says "you should run
// 'diskperf -y'" on every start where disk statistics are off): only its errors are passed on to standard error,
// as it would write them itself.
std::atomic<bool> gLastLogWasNote{false};

void LogErrorsOnly(void*, int level, const char* format, va_list args) {
  const bool note = level == GCRY_LOG_CONT ? gLastLogWasNote.load() : level == GCRY_LOG_INFO || level == GCRY_LOG_DEBUG;
  if (level != GCRY_LOG_CONT) gLastLogWasNote = note;
  if (!note) std::vfprintf(stderr, format, args);
}

// Outcome of the one initialisation, so that every later caller sees the same answer.
bool InitializeOnce() {
  // A host that uses libgcrypt itself may have finished the set-up already; its choices stand.
  if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
  gcry_set_log_handler(LogErrorsOnly, nullptr);
  if (gcry_check_version(kGcryptMinimumVersion) == nullptr) return false;
  // The engine keeps key material in ordinary memory and wipes it itself; libgcrypt's secure memory pool would
  // need privileges (mlock) that a plug-in cannot count on, and its warnings would reach the host's console.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

}  // namespace

void GcryptInitialize() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = InitializeOnce(); });
  if (!ok) throw EElCryptoProviderError(u"The cryptographic library is missing or too old");
}

int GcryptDigestAlgorithm(int sbDigest) {
  switch (sbDigest) {
    case SB_ALGORITHM_DGST_MD5: return GCRY_MD_MD5;
    case SB_ALGORITHM_DGST_SHA1: return GCRY_MD_SHA1;
    case SB_ALGORITHM_DGST_SHA224: return GCRY_MD_SHA224;
    case SB_ALGORITHM_DGST_SHA256: return GCRY_MD_SHA256;
    case SB_ALGORITHM_DGST_SHA384: return GCRY_MD_SHA384;
    case SB_ALGORITHM_DGST_SHA512: return GCRY_MD_SHA512;
    case SB_ALGORITHM_DGST_RIPEMD160: return GCRY_MD_RMD160;
    case SB_ALGORITHM_DGST_GOST_R3411_1994: return GCRY_MD_GOSTR3411_CP;
    case SB_ALGORITHM_DGST_WHIRLPOOL: return GCRY_MD_WHIRLPOOL;
    case SB_ALGORITHM_DGST_SHA3_224: return GCRY_MD_SHA3_224;
    case SB_ALGORITHM_DGST_SHA3_256: return GCRY_MD_SHA3_256;
    case SB_ALGORITHM_DGST_SHA3_384: return GCRY_MD_SHA3_384;
    case SB_ALGORITHM_DGST_SHA3_512: return GCRY_MD_SHA3_512;
    default: return 0;
  }
}

size_t DigestBlockSize(int sbDigest) {
  switch (sbDigest) {
    case SB_ALGORITHM_DGST_MD5:
    case SB_ALGORITHM_DGST_SHA1:
    case SB_ALGORITHM_DGST_SHA224:
    case SB_ALGORITHM_DGST_SHA256:
    case SB_ALGORITHM_DGST_RIPEMD160:
    case SB_ALGORITHM_DGST_WHIRLPOOL:
      return 64;
    case SB_ALGORITHM_DGST_GOST_R3411_1994:
      return 32;
    case SB_ALGORITHM_DGST_SHA384:
    case SB_ALGORITHM_DGST_SHA512:
      return 128;
    case SB_ALGORITHM_DGST_SHA3_224: return 144;
    case SB_ALGORITHM_DGST_SHA3_256: return 136;
    case SB_ALGORITHM_DGST_SHA3_384: return 104;
    case SB_ALGORITHM_DGST_SHA3_512: return 72;
    default:
      return 0;
  }
}

}  // namespace zs
