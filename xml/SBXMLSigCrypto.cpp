/*
 * Computes the octets of SignatureValue from the canonical SignedInfo. ComputeSignatureValue is
 * the entry: it makes an HMAC directly, or checks the key against the method and sends DSA and EC
 * keys to SignDL and RSA keys to SignRSA. Both hash the data here and pass only the digest to the
 * key's provider or the RSA engine. CheckKeyForMethod can also be called alone, to refuse a wrong
 * key before any XML is written. No state is kept between calls.
 */
#include "xml/SBXMLSigCrypto.h"

#include <memory>

#include "certificates/SBX509.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProv.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyCrypto.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

namespace {

// Being noreturn, it can end a switch case or a branch without a break or return after it.
[[noreturn]] void Security(const char16_t* message) { throw EElXMLSecurityError(message); }

int KeyAlgorithm(const TElXMLSignerKey& key) { return key.material ? key.material->Algorithm() : 0; }

// A certificate whose key algorithm is RSASSA-PSS limits its key to PSS signatures. A key without
// a certificate has no such limit.
bool CertificateIsPSSOnly(const TElXMLSignerKey& key) {
  return key.certificate != nullptr &&
         GetAlgorithmByOID(key.certificate->PublicKeyAlgorithmIdentifier().AlgorithmOID()) == SB_ALGORITHM_PK_RSAPSS;
}

int DigestSize(int hash) { return TElHashFunction::GetDigestSizeBits(hash) / 8; }

// DER SEQUENCE { INTEGER r, INTEGER s } -> r || s, each left-filled to `width` octets.
ByteArray FixedWidthRS(const ByteArray& der, size_t width) {
  size_t pos = 0;
  auto need = [&](size_t n) {
    // Each read goes through this check first, so a cut-off encoding raises an error instead of
    // reading past the end.
    if (pos + n > der.size()) Security(u"Internal error");
  };
  auto readLength = [&]() -> size_t {
    need(1);
    size_t len = der[pos++];
    // Long form: the low seven bits count the length octets that follow, so 81 86 means 0x86, or
    // 134. The indefinite form (80) and lengths of more than four octets are refused.
    if (len & 0x80) {
      const size_t octets = len & 0x7F;
      if (octets == 0 || octets > 4) Security(u"Internal error");
      need(octets);
      len = 0;
      for (size_t i = 0; i < octets; ++i) len = len << 8 | der[pos++];
    }
    return len;
  };
  need(1);
  if (der[pos++] != 0x30) Security(u"Internal error");
  // The outer length is only stepped over; the two integers are each checked against the buffer.
  readLength();
  ByteArray out;
  for (int i = 0; i < 2; ++i) {
    need(1);
    if (der[pos++] != 0x02) Security(u"Internal error");
    const size_t len = readLength();
    need(len);
    size_t start = pos, n = len;
    // DER puts a zero octet before a value whose top bit is set. With a width of 20, a 21-octet r
    // starting with 00 loses that zero and fits, while a 19-octet r gets one zero in front.
    while (n > 0 && der[start] == 0) {
      ++start;
      --n;
    }
    if (n > width) Security(u"Internal error");
    out.insert(out.end(), width - n, 0);
    out.insert(out.end(), der.begin() + static_cast<std::ptrdiff_t>(start),
               der.begin() + static_cast<std::ptrdiff_t>(start + n));
    pos += len;
  }
  return out;
}

// Ignores leading zero octets: 00 01 FF has one full octet after the top one, which gives 8, plus
// 1 bit for 01, so 9. An empty or all-zero value gives 0.
size_t BitLength(const ByteArray& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  if (i == v.size()) return 0;
  size_t bits = (v.size() - i - 1) * 8;
  for (uint8_t top = v[i]; top != 0; top >>= 1) ++bits;
  return bits;
}

// DSA and ECDSA: the key's provider signs the digest; r and s come back in DER and are written fixed-size.
ByteArray SignDL(const TElXMLSignerKey& key, int algorithm, int hash, const ByteArray& data) {
  size_t width = 0;
  if (algorithm == SB_ALGORITHM_PK_DSA) {
    auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key.material);
    if (dsa == nullptr) Security(u"DSA key data expected.");
    if (dsa->Q().empty())
      Security(u"Unknown Q prime size for DSA signature method. Use RemoteSigningParams.DSAQBits property.");
    // Rounds up to whole octets: a 160-bit Q gives 20, so r and s take 40 together. The verifier
    // splits the value in the middle, so both halves need the same width.
    width = (BitLength(dsa->Q()) + 7) / 8;
  } else {
    auto* ec = dynamic_cast<TElECKeyMaterial*>(key.material);
    if (ec == nullptr) Security(u"ECDSA key data expected");
    if (ec->Curve() == nullptr)
      Security(u"Unknown elliptic curve field size for ECDSA signature method. Use RemoteSigningParams.ECDSAFieldBits "
               u"property.");
    width = ec->Curve()->fieldBytes;
  }
  const std::shared_ptr<TElCustomCryptoKey> providerKey = key.material->ProviderKey();
  if (!providerKey) throw EElPublicKeyCryptoError(u"Secret key not found", SB_PKC_ERROR_NO_SECRET_KEY);
  const auto& provider = providerKey->CryptoProvider();
  TElCPParameters params;
  params.Add(SB_CTXPROP_HASH_ALGORITHM, GetOIDByHashAlgorithm(hash));
  // Asked before hashing, so a provider that lacks this hash or algorithm gives a clear method
  // error and not a failure halfway through signing.
  if (!provider->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, algorithm, 0, providerKey.get(), &params))
    Security(u"Signature method not supported.");
  const ByteArray digest = TElHashFunction::Hash(hash, data);
  auto context = provider->SignInit(algorithm, *providerKey, &params, true);
  provider->SignUpdate(*context, digest.data(), digest.size());
  return FixedWidthRS(provider->SignFinalToBytes(*context), width);
}

ByteArray SignRSA(const TElXMLSignerKey& key, int method, const TElXMLRSAPSSParameters* given, const ByteArray& data) {
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(key.material);
  if (rsa == nullptr) Security(u"RSA key data expected.");
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(rsa);
  // The engine receives a finished digest, but still needs the hash algorithm set below to encode
  // it.
  crypto.SetInputIsHash(true);
  crypto.SetUseAlgorithmPrefix(true);
  int hash = SignatureMethodHash(method);
  if (IsRSAPSSMethod(method)) {
    const TElXMLRSAPSSParameters pss = PSSParametersOf(method, given);
    // The PSS parameters decide the hash, which for plain rsa-pss may differ from the one in the
    // method table.
    hash = pss.hashAlgorithm;
    crypto.SetCryptoType(rsapktPSS);
    crypto.SetSaltSize(pss.saltLength);
    crypto.SetTrailerField(pss.trailerField);
    crypto.SetMGFAlgorithm(pss.mgfHashAlgorithm);
  } else {
    crypto.SetCryptoType(rsapktPKCS1);
  }
  crypto.SetHashAlgorithm(hash);
  if (GetOIDByHashAlgorithm(hash).empty()) Security(u"Hash algorithm not supported");
  const ByteArray digest = TElHashFunction::Hash(hash, data);
  try {
    return crypto.SignDetached(digest);
  } catch (const EElEngineError& e) {
    // A provider that cannot make this kind of signature (a system key that knows no Whirlpool, PSS with a
    // digest it lacks) must not be mistaken for a signing fault of the key.
    if (e.ErrorCode() == SB_PKC_ERROR_UNSUPPORTED_OPERATION || e.ErrorCode() == SB_CRYPTOPROV_ERROR_UNSUPPORTED_ALGORITHM)
      Security(u"Signature method not supported.");
    throw;
  }
}

}  // namespace

void CheckKeyForMethod(const TElXMLSignerKey& key, int method) {
  const int alg = KeyAlgorithm(key);
  switch (SignatureMethodKeyKind(method)) {
    case TXMLKeyKind::DSA:
      if (alg != SB_ALGORITHM_PK_DSA) Security(u"DSA key data expected.");
      return;
    // The GOST kinds are refused whatever the key, so those methods have URIs but do not get as
    // far as signing.
    case TXMLKeyKind::GOST94:
      Security(u"GOST R 34.10-94 key data expected.");
    case TXMLKeyKind::GOST2001:
      Security(u"GOST R 34.10-2001 key data expected.");
    case TXMLKeyKind::EC:
      if (alg != SB_ALGORITHM_PK_EC) Security(u"ECDSA key data expected");
      return;
    case TXMLKeyKind::RSA:
      // The RSA key variants are all let in here; the certificate test below then holds a PSS-only
      // key to the PSS methods.
      if (alg != SB_ALGORITHM_PK_RSA && alg != SB_ALGORITHM_PK_RSAPSS && alg != SB_ALGORITHM_PK_RSAOAEP)
        Security(u"RSA key data expected.");
      if (CertificateIsPSSOnly(key) && !IsRSAPSSMethod(method))
        Security(u"Signature method not supported for this type of the certificate.");
      return;
  }
}

TElXMLRSAPSSParameters PSSParametersOf(int method, const TElXMLRSAPSSParameters* given) {
  TElXMLRSAPSSParameters p;
  if (method == xsmRSA_PSS) {
    // The caller's parameters count for plain rsa-pss alone and are returned unchanged; the
    // methods that name their hash ignore them.
    if (given != nullptr) return *given;
    p.hashAlgorithm = p.mgfHashAlgorithm = SB_ALGORITHM_DGST_SHA256;
    p.saltLength = 32;
    return p;
  }
  // One hash serves for both the message and MGF1, and the salt is as long as the digest: for
  // xsmRSA_PSS_SHA512_MGF1 that is 512 / 8 = 64 octets.
  p.hashAlgorithm = p.mgfHashAlgorithm = SignatureMethodHash(method);
  p.saltLength = static_cast<uint32_t>(DigestSize(p.hashAlgorithm));
  return p;
}

ByteArray ComputeSignatureValue(TElXMLSigMethodType methodType, int method, int macMethod, const TElXMLSignerKey& key,
                                const TElXMLRSAPSSParameters* pss, const ByteArray& data) {
  if (methodType == xmtMAC) {
    if (key.hmacKey == nullptr) Security(u"HMAC key data expected.");
    const int hash = MACMethodHash(macMethod);
    TElHashFunction mac(GetMACAlgorithmByHash(hash), TElHMACKeyMaterial(*key.hmacKey));
    mac.Update(data);
    return mac.Finish();
  }
  // Repeated although GenerateSignature has checked already, because the signer takes its key anew
  // for signing and the key data or method may have changed since.
  CheckKeyForMethod(key, method);
  switch (SignatureMethodKeyKind(method)) {
    case TXMLKeyKind::DSA: return SignDL(key, SB_ALGORITHM_PK_DSA, SignatureMethodHash(method), data);
    case TXMLKeyKind::EC: return SignDL(key, SB_ALGORITHM_PK_EC, SignatureMethodHash(method), data);
    case TXMLKeyKind::RSA: return SignRSA(key, method, pss, data);
    // Covers the GOST kinds, which the check above has already refused, and gives the switch an
    // end for each kind.
    default: Security(u"Signature method not supported.");
  }
}

}  // namespace zs
