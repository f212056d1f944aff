#include "crypto/SBSymmetricCrypto.h"

#include <algorithm>
#include <cstring>

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBGcryptHandles.h"

namespace zs {

namespace {

// Password-based derivations refuse work that no sound file asks for: a count beyond this would keep the caller
// busy for minutes (file loaders apply the same bound before they get here).
constexpr uint32_t kMaxKDFIterations = 10000000;
// The longest derived key any cipher of the engine needs, with ample room.
constexpr size_t kMaxDerivedKeySize = 1024;

[[noreturn]] void Fail(const char16_t* message) { throw EElSymmetricCryptoError(message); }

struct TCipherShape {
  int gcryAlgorithm;
  size_t blockSize;
};

TCipherShape ShapeOf(TSBSymmetricAlgorithm alg, size_t keySize, int rc2EffectiveBits) {
  switch (alg) {
    case TSBSymmetricAlgorithm::DES:
      if (keySize != 8) Fail(u"Invalid DES key size");
      return {GCRY_CIPHER_DES, 8};
    case TSBSymmetricAlgorithm::TripleDES:
      // 16 octets: the two-key form (K1, K2, K1), widened before use.
      if (keySize != 24 && keySize != 16) Fail(u"Invalid triple DES key size");
      return {GCRY_CIPHER_3DES, 8};
    case TSBSymmetricAlgorithm::RC2:
      // libgcrypt's RC2 always runs with as many effective bits as the key has (RFC 2268 with T1 = 8 * T), which
      // covers every RC2 use of PKCS#5 and PKCS#12 (40-bit keys of 5 octets, 64-bit keys of 8, 128-bit of 16).
      if (keySize < 5 || keySize > 128) Fail(u"Invalid RC2 key size");
      if (rc2EffectiveBits != 0 && static_cast<size_t>(rc2EffectiveBits) != keySize * 8)
        Fail(u"Unsupported RC2 effective key size");
      return {GCRY_CIPHER_RFC2268_128, 8};
    case TSBSymmetricAlgorithm::AES128:
      if (keySize != 16) Fail(u"Invalid AES key size");
      return {GCRY_CIPHER_AES128, 16};
    case TSBSymmetricAlgorithm::AES192:
      if (keySize != 24) Fail(u"Invalid AES key size");
      return {GCRY_CIPHER_AES192, 16};
    case TSBSymmetricAlgorithm::AES256:
      if (keySize != 32) Fail(u"Invalid AES key size");
      return {GCRY_CIPHER_AES256, 16};
    case TSBSymmetricAlgorithm::CAST5:
      if (keySize != 16) Fail(u"Invalid CAST5 key size");
      return {GCRY_CIPHER_CAST5, 8};
  }
  Fail(u"Unsupported cipher");
}

gcrypt::Cipher OpenCipher(int algorithm, int mode, const ByteArray& key) {
  GcryptInitialize();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, algorithm, mode, 0) != 0) Fail(u"Cipher not available");
  gcrypt::Cipher cipher(h);
  // A derived DES key may happen to be weak; the file was written with it all the same.
  if (algorithm == GCRY_CIPHER_DES || algorithm == GCRY_CIPHER_3DES)
    gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
  const gcry_error_t err = gcry_cipher_setkey(h, key.data(), key.size());
  if (err != 0 && gcry_err_code(err) != GPG_ERR_WEAK_KEY) Fail(u"Invalid key");
  return cipher;
}

void CheckIterations(uint32_t iterations) {
  if (iterations == 0 || iterations > kMaxKDFIterations) Fail(u"Invalid iteration count");
}

void CheckKeyLength(size_t keyLen) {
  if (keyLen == 0 || keyLen > kMaxDerivedKeySize) Fail(u"Invalid derived key length");
}

int DigestOf(int sbDigest) {
  const int md = GcryptDigestAlgorithm(sbDigest);
  if (md == 0) Fail(u"Unsupported digest algorithm");
  return md;
}

gcrypt::Md OpenMd(int md, unsigned flags) {
  GcryptInitialize();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, md, flags) != 0) Fail(u"Digest not available");
  return gcrypt::Md(h);
}

}  // namespace

ByteArray DecryptCBC(TSBSymmetricAlgorithm alg, const ByteArray& key, const ByteArray& iv, const ByteArray& data,
                     int rc2EffectiveBits) {
  const TCipherShape shape = ShapeOf(alg, key.size(), rc2EffectiveBits);
  if (iv.size() != shape.blockSize) Fail(u"Invalid initialization vector size");
  if (data.empty() || data.size() % shape.blockSize != 0) Fail(u"Invalid encrypted data length");

  ByteArray wideKey;
  const ByteArray* useKey = &key;
  if (alg == TSBSymmetricAlgorithm::TripleDES && key.size() == 16) {
    wideKey = key;
    wideKey.insert(wideKey.end(), key.begin(), key.begin() + 8);
    useKey = &wideKey;
  }
  gcrypt::Cipher cipher = OpenCipher(shape.gcryAlgorithm, GCRY_CIPHER_MODE_CBC, *useKey);
  if (!wideKey.empty()) SecureZero(wideKey);
  if (gcry_cipher_setiv(cipher.get(), iv.data(), iv.size()) != 0) Fail(u"Invalid initialization vector");

  ByteArray out = data;
  if (gcry_cipher_decrypt(cipher.get(), out.data(), out.size(), nullptr, 0) != 0) {
    SecureZero(out);
    Fail(u"Decryption failed");
  }
  // PKCS#5/#7 padding: 1..blockSize octets, each holding the padding length.
  const size_t pad = out.back();
  bool padOk = pad >= 1 && pad <= shape.blockSize;
  for (size_t i = 0; padOk && i < pad; ++i) padOk = out[out.size() - 1 - i] == pad;
  if (!padOk) {
    SecureZero(out);
    Fail(u"Invalid padding");
  }
  SecureZero(out.data() + out.size() - pad, pad);
  out.resize(out.size() - pad);
  return out;
}

size_t CipherBlockSize(TSBSymmetricAlgorithm alg) {
  switch (alg) {
    case TSBSymmetricAlgorithm::AES128:
    case TSBSymmetricAlgorithm::AES192:
    case TSBSymmetricAlgorithm::AES256:
      return 16;
    default:
      return 8;
  }
}

ByteArray DecryptCFB(TSBSymmetricAlgorithm alg, const ByteArray& key, const ByteArray& iv, const ByteArray& data) {
  const TCipherShape shape = ShapeOf(alg, key.size(), 0);
  if (iv.size() != shape.blockSize) Fail(u"Invalid IV size");
  gcrypt::Cipher cipher = OpenCipher(shape.gcryAlgorithm, GCRY_CIPHER_MODE_CFB, key);
  if (gcry_cipher_setiv(cipher.get(), iv.data(), iv.size()) != 0) Fail(u"Invalid IV");
  ByteArray out(data.size());
  if (!data.empty() && gcry_cipher_decrypt(cipher.get(), out.data(), out.size(), data.data(), data.size()) != 0)
    Fail(u"Decryption failed");
  return out;
}

ByteArray RC4Crypt(const ByteArray& key, const ByteArray& data) {
  if (key.size() < 5 || key.size() > 256) Fail(u"Invalid RC4 key size");
  gcrypt::Cipher cipher = OpenCipher(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM, key);
  ByteArray out = data;
  if (!out.empty() && gcry_cipher_encrypt(cipher.get(), out.data(), out.size(), nullptr, 0) != 0) {
    SecureZero(out);
    Fail(u"Encryption failed");
  }
  return out;
}

ByteArray PBKDF2(int prfDigest, const ByteArray& password, const ByteArray& salt, uint32_t iterations, size_t keyLen) {
  CheckIterations(iterations);
  CheckKeyLength(keyLen);
  const int md = DigestOf(prfDigest);
  const size_t hLen = gcry_md_get_algo_dlen(md);
  // Our own loop over libgcrypt's HMAC rather than gcry_kdf_derive, which refuses an empty salt that RFC 8018
  // allows. The HMAC handle keeps the keyed pads between rounds, so a round costs two compressions.
  gcrypt::Md mac = OpenMd(md, GCRY_MD_FLAG_HMAC);
  if (gcry_md_setkey(mac.get(), password.data(), password.size()) != 0) Fail(u"Invalid password");

  ByteArray out;
  out.reserve(keyLen + hLen);
  ByteArray u(hLen), t(hLen);
  for (uint32_t block = 1; out.size() < keyLen; ++block) {
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    gcry_md_reset(mac.get());
    gcry_md_write(mac.get(), salt.data(), salt.size());
    gcry_md_write(mac.get(), index, sizeof index);
    std::memcpy(u.data(), gcry_md_read(mac.get(), md), hLen);
    t = u;
    for (uint32_t i = 1; i < iterations; ++i) {
      gcry_md_reset(mac.get());
      gcry_md_write(mac.get(), u.data(), hLen);
      std::memcpy(u.data(), gcry_md_read(mac.get(), md), hLen);
      for (size_t k = 0; k < hLen; ++k) t[k] ^= u[k];
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  SecureZero(u);
  SecureZero(t);
  SecureZero(out.data() + keyLen, out.size() - keyLen);
  out.resize(keyLen);
  return out;
}

ByteArray PBKDF1(int digest, const ByteArray& password, const ByteArray& salt, uint32_t iterations, size_t keyLen) {
  if (digest != SB_ALGORITHM_DGST_MD5 && digest != SB_ALGORITHM_DGST_SHA1) Fail(u"Unsupported digest algorithm");
  CheckIterations(iterations);
  const int md = DigestOf(digest);
  const size_t hLen = gcry_md_get_algo_dlen(md);
  if (keyLen == 0 || keyLen > hLen) Fail(u"Invalid derived key length");
  gcrypt::Md h = OpenMd(md, 0);
  gcry_md_write(h.get(), password.data(), password.size());
  gcry_md_write(h.get(), salt.data(), salt.size());
  ByteArray t(gcry_md_read(h.get(), md), gcry_md_read(h.get(), md) + hLen);
  for (uint32_t i = 1; i < iterations; ++i) {
    gcry_md_reset(h.get());
    gcry_md_write(h.get(), t.data(), t.size());
    std::memcpy(t.data(), gcry_md_read(h.get(), md), hLen);
  }
  SecureZero(t.data() + keyLen, hLen - keyLen);
  t.resize(keyLen);
  return t;
}

ByteArray EVPBytesToKeyMD5(const ByteArray& password, const ByteArray& salt, size_t keyLen) {
  CheckKeyLength(keyLen);
  // D_1 = MD5(P || S), D_i = MD5(D_(i-1) || P || S); the key is the start of D_1 || D_2 || ...
  gcrypt::Md h = OpenMd(GCRY_MD_MD5, 0);
  ByteArray out, d;
  while (out.size() < keyLen) {
    gcry_md_reset(h.get());
    gcry_md_write(h.get(), d.data(), d.size());
    gcry_md_write(h.get(), password.data(), password.size());
    gcry_md_write(h.get(), salt.data(), salt.size());
    const uint8_t* digest = gcry_md_read(h.get(), GCRY_MD_MD5);
    d.assign(digest, digest + 16);
    out.insert(out.end(), d.begin(), d.end());
  }
  SecureZero(d);
  SecureZero(out.data() + keyLen, out.size() - keyLen);
  out.resize(keyLen);
  return out;
}

ByteArray PKCS12DeriveKey(int digest, const ByteArray& password, const ByteArray& salt, uint32_t iterations,
                          uint8_t id, size_t keyLen) {
  CheckIterations(iterations);
  CheckKeyLength(keyLen);
  if (id < 1 || id > 3) Fail(u"Invalid key derivation purpose");
  const int md = DigestOf(digest);
  const size_t u = gcry_md_get_algo_dlen(md);
  const size_t v = DigestBlockSize(digest);

  // I = S || P, each repeated to a whole number of v-octet blocks (an empty one stays empty).
  auto stretch = [v](const ByteArray& in) {
    ByteArray out;
    if (in.empty()) return out;
    const size_t len = v * ((in.size() + v - 1) / v);
    out.resize(len);
    for (size_t i = 0; i < len; ++i) out[i] = in[i % in.size()];
    return out;
  };
  ByteArray I = stretch(salt);
  ByteArray p = stretch(password);
  I.insert(I.end(), p.begin(), p.end());
  SecureZero(p);

  const ByteArray D(v, id);
  gcrypt::Md h = OpenMd(md, 0);
  ByteArray out, A(u), B(v);
  for (;;) {
    // A = H^r(D || I)
    gcry_md_reset(h.get());
    gcry_md_write(h.get(), D.data(), D.size());
    gcry_md_write(h.get(), I.data(), I.size());
    std::memcpy(A.data(), gcry_md_read(h.get(), md), u);
    for (uint32_t r = 1; r < iterations; ++r) {
      gcry_md_reset(h.get());
      gcry_md_write(h.get(), A.data(), u);
      std::memcpy(A.data(), gcry_md_read(h.get(), md), u);
    }
    out.insert(out.end(), A.begin(), A.end());
    if (out.size() >= keyLen) break;
    // I_j = (I_j + B + 1) mod 2^(8v) for every v-octet block of I, B being A repeated to v octets.
    for (size_t i = 0; i < v; ++i) B[i] = A[i % u];
    for (size_t j = 0; j < I.size(); j += v) {
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += static_cast<unsigned>(I[j + k]) + B[k];
        I[j + k] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  SecureZero(I);
  SecureZero(A);
  SecureZero(B);
  SecureZero(out.data() + keyLen, out.size() - keyLen);
  out.resize(keyLen);
  return out;
}

}  // namespace zs
