/*
 * Checks a DSA signature by turning the raw octets into libgcrypt integers, packing these into
 * key, signature and data expressions and handing the three to the library. Empty components and
 * refused expressions give Failed, while an unusable library raises from GcryptInitialize.
 */
#include "crypto/SBDSAVerify.h"

#include "crypto/SBGcrypt.h"
#include "crypto/SBGcryptHandles.h"

namespace zs {

TSBSignatureCheck DSAVerify(const ByteArray& p, const ByteArray& q, const ByteArray& g, const ByteArray& y,
                            const ByteArray& digest, const ByteArray& r, const ByteArray& s) {
  using namespace gcrypt;
  GcryptInitialize();
  if (p.empty() || q.empty() || g.empty() || y.empty() || r.empty() || s.empty()) return TSBSignatureCheck::Failed;
  // The digest as an integer of q's size: its leftmost bits (FIPS 186-4 4.6).
  ByteArray h = digest;
  // Leading zero octets of q do not count towards its size: a 21-octet q that starts with 00
  // counts as 20, so a 32-octet digest is cut to its first 20.
  size_t qBytes = q.size();
  size_t start = 0;
  while (start < q.size() && q[start] == 0) ++start;
  qBytes -= start;
  if (h.size() > qBytes) h.resize(qBytes);
  Mpi mp = MpiFromBytes(p), mq = MpiFromBytes(q), mg = MpiFromBytes(g), my = MpiFromBytes(y);
  Mpi mr = MpiFromBytes(r), ms = MpiFromBytes(s), mh = MpiFromBytes(h);
  gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(public-key(dsa(p%m)(q%m)(g%m)(y%m)))", mp.get(), mq.get(), mg.get(), my.get()))
    return TSBSignatureCheck::Failed;
  // Each holder takes ownership right after its build, so the early returns below release what
  // exists already.
  Sexp keyHolder(key);
  if (gcry_sexp_build(&sig, nullptr, "(sig-val(dsa(r%m)(s%m)))", mr.get(), ms.get())) return TSBSignatureCheck::Failed;
  Sexp sigHolder(sig);
  if (gcry_sexp_build(&data, nullptr, "(data(flags raw)(value %m))", mh.get())) return TSBSignatureCheck::Failed;
  Sexp dataHolder(data);
  const gcry_error_t err = gcry_pk_verify(sig, data, key);
  if (err == 0) return TSBSignatureCheck::Valid;
  // Only a signature mismatch is Invalid; other errors mean the check could not be completed.
  return gcry_err_code(err) == GPG_ERR_BAD_SIGNATURE ? TSBSignatureCheck::Invalid : TSBSignatureCheck::Failed;
}

}  // namespace zs
