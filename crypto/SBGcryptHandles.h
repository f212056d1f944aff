// Owning wrappers of libgcrypt handles, so that every exit path (errors are exceptions here) frees them.
// Internal to the cryptography layer.
#pragma once

#include <gcrypt.h>

#include <memory>
#include <type_traits>

#include "common/Bytes.h"

namespace zs::gcrypt {

struct CipherCloser {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
struct MdCloser {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
struct SexpReleaser {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
struct MpiReleaser {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};

using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherCloser>;
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdCloser>;
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpReleaser>;
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiReleaser>;

// An unsigned big-endian integer as an MPI (empty bytes give 0).
inline Mpi MpiFromBytes(const ByteArray& bytes) {
  gcry_mpi_t m = nullptr;
  static const unsigned char kZero = 0;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.empty() ? &kZero : bytes.data(), bytes.empty() ? 1 : bytes.size(),
                    nullptr) != 0)
    return Mpi(gcry_mpi_new(0));
  return Mpi(m);
}

// The minimal unsigned big-endian octets of an MPI (empty for 0).
inline ByteArray MpiToBytes(gcry_mpi_t m) {
  size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m) != 0) return {};
  ByteArray out(n);
  if (n != 0 && gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), out.size(), &n, m) != 0) return {};
  out.resize(n);
  return out;
}

}  // namespace zs::gcrypt
