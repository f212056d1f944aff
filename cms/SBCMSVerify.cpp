#include "cms/SBCMSVerify.h"

#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "certificates/SBASN1Tree.h"
#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBECKey.h"
#include "crypto/SBGcrypt.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {
namespace {

ByteArray StripLeadingZeros(const ByteArray& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return ByteArray(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

// libgcrypt's name of a digest, or null for one it is not asked to verify with.
const char* GcryptHashName(int hashAlgorithm) {
  switch (hashAlgorithm) {
    case SB_ALGORITHM_DGST_MD5: return "md5";
    case SB_ALGORITHM_DGST_SHA1: return "sha1";
    case SB_ALGORITHM_DGST_SHA224: return "sha224";
    case SB_ALGORITHM_DGST_SHA256: return "sha256";
    case SB_ALGORITHM_DGST_SHA384: return "sha384";
    case SB_ALGORITHM_DGST_SHA512: return "sha512";
    default: return nullptr;
  }
}

// The signature algorithms a SignerInfo may name for RSASSA-PKCS1-v1_5: rsaEncryption (the digest is the
// signer's digest algorithm) or one of the <hash>WithRSAEncryption identifiers, whose hash must then be that
// digest algorithm. Returns false for anything else (PSS, DSA, ...).
bool IsPKCS1SignatureFor(const ByteArray& oid, int digestAlgorithm) {
  static const uint8_t kPKCS1Arc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};
  if (oid.size() != sizeof(kPKCS1Arc) + 1 || !std::equal(kPKCS1Arc, kPKCS1Arc + sizeof(kPKCS1Arc), oid.begin()))
    return false;
  switch (oid.back()) {
    case 0x01: return true;  // rsaEncryption
    case 0x04: return digestAlgorithm == SB_ALGORITHM_DGST_MD5;
    case 0x05: return digestAlgorithm == SB_ALGORITHM_DGST_SHA1;
    case 0x0B: return digestAlgorithm == SB_ALGORITHM_DGST_SHA256;
    case 0x0C: return digestAlgorithm == SB_ALGORITHM_DGST_SHA384;
    case 0x0D: return digestAlgorithm == SB_ALGORITHM_DGST_SHA512;
    case 0x0E: return digestAlgorithm == SB_ALGORITHM_DGST_SHA224;
    default: return false;
  }
}

// The ECDSA signature algorithms (X9.62 ecdsa-with-SHA1 and RFC 5758 ecdsa-with-SHA224..512), whose hash must be
// the signer's digest algorithm; id-ecPublicKey, which some writers put in a SignerInfo, takes the digest
// algorithm as it is.
bool IsECDSASignatureFor(const ByteArray& oid, int digestAlgorithm) {
  static const uint8_t kSha2Arc[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03};  // 1.2.840.10045.4.3
  if (oid == OIDFromString("1.2.840.10045.4.1")) return digestAlgorithm == SB_ALGORITHM_DGST_SHA1;
  if (oid == OIDFromString(kOidECPublicKey)) return digestAlgorithm != SB_ALGORITHM_DGST_MD5;
  if (oid.size() != sizeof(kSha2Arc) + 1 || !std::equal(kSha2Arc, kSha2Arc + sizeof(kSha2Arc), oid.begin()))
    return false;
  switch (oid.back()) {
    case 0x01: return digestAlgorithm == SB_ALGORITHM_DGST_SHA224;
    case 0x02: return digestAlgorithm == SB_ALGORITHM_DGST_SHA256;
    case 0x03: return digestAlgorithm == SB_ALGORITHM_DGST_SHA384;
    case 0x04: return digestAlgorithm == SB_ALGORITHM_DGST_SHA512;
    default: return false;
  }
}

bool IsRSAPSS(const ByteArray& oid) { return oid == OIDFromString("1.2.840.113549.1.1.10"); }

// The hash identifier of an AlgorithmIdentifier element (parameters absent or NULL); SB_ALGORITHM_UNKNOWN else.
int HashOfAlgorithm(const TElASN1CustomTag* tag) {
  const TElASN1ConstrainedTag* alg = tag != nullptr && tag->CheckType(asn1tag::Sequence, true) ? tag->AsConstrained()
                                                                                                : nullptr;
  if (alg == nullptr || alg->Count() < 1 || alg->Count() > 2 || !alg->GetField(0)->CheckType(asn1tag::OID, false))
    return SB_ALGORITHM_UNKNOWN;
  if (alg->Count() == 2 && !alg->GetField(1)->CheckType(asn1tag::Null, false)) return SB_ALGORITHM_UNKNOWN;
  return GetHashAlgorithmByOID(alg->GetField(0)->AsSimple()->Content());
}

// The single element inside an [n] EXPLICIT wrapper, or null.
const TElASN1CustomTag* Explicit(const TElASN1CustomTag* tag, uint8_t n) {
  if (tag == nullptr || !tag->CheckType(static_cast<uint8_t>(0xA0 | n), true)) return nullptr;
  const TElASN1ConstrainedTag* wrapper = tag->AsConstrained();
  return wrapper->Count() == 1 ? wrapper->GetField(0) : nullptr;
}

}  // namespace

bool ReadRSAPSSParameters(const ByteArray& parameters, TElRSAPSSParameters& out) {
  out = TElRSAPSSParameters{};
  if (parameters.empty()) return true;  // every field at its default
  TElASN1ConstrainedTag root;
  try {
    if (root.LoadFromBufferSingle(parameters.data(), parameters.size()) != static_cast<int64_t>(parameters.size()))
      return false;
  } catch (const EElEngineError&) {
    return false;
  }
  const TElASN1ConstrainedTag* seq = root.GetConstrained(0);
  if (root.Count() != 1 || seq == nullptr || !seq->CheckType(asn1tag::Sequence, true)) return false;
  // RSASSA-PSS-params ::= SEQUENCE { hashAlgorithm [0] DEFAULT sha1, maskGenAlgorithm [1] DEFAULT mgf1SHA1,
  //                                  saltLength [2] INTEGER DEFAULT 20, trailerField [3] INTEGER DEFAULT 1 }
  size_t i = 0;
  auto field = [&](uint8_t n) { return i < seq->Count() ? Explicit(seq->GetField(i), n) : nullptr; };
  auto small = [](const TElASN1CustomTag* tag, uint32_t& value) {
    if (tag == nullptr || !tag->CheckType(asn1tag::Integer, false)) return false;
    const ByteArray v = tag->AsSimple()->Content();
    if (v.empty() || (v[0] & 0x80) != 0 || StripLeadingZeros(v).size() > 2) return false;
    value = 0;
    for (uint8_t b : v) value = (value << 8) | b;
    return true;
  };
  if (const TElASN1CustomTag* hash = field(0)) {
    out.HashAlgorithm = HashOfAlgorithm(hash);
    ++i;
  }
  if (const TElASN1CustomTag* mgf = field(1)) {
    // MaskGenAlgorithm ::= SEQUENCE { id-mgf1, hashAlgorithm AlgorithmIdentifier }
    const TElASN1ConstrainedTag* m = mgf->CheckType(asn1tag::Sequence, true) ? mgf->AsConstrained() : nullptr;
    if (m == nullptr || m->Count() != 2 || !m->GetField(0)->CheckType(asn1tag::OID, false) ||
        m->GetField(0)->AsSimple()->Content() != OIDFromString("1.2.840.113549.1.1.8"))
      return false;
    out.MGFHashAlgorithm = HashOfAlgorithm(m->GetField(1));
    ++i;
  }
  if (const TElASN1CustomTag* salt = field(2)) {
    if (!small(salt, out.SaltLength)) return false;
    ++i;
  }
  if (const TElASN1CustomTag* trailer = field(3)) {
    if (!small(trailer, out.TrailerField)) return false;
    ++i;
  }
  return i == seq->Count() && out.HashAlgorithm != SB_ALGORITHM_UNKNOWN &&
         out.MGFHashAlgorithm != SB_ALGORITHM_UNKNOWN;
}

namespace {

// An unsigned big-endian integer as libgcrypt reads it: a leading zero octet keeps a high first bit positive.
ByteArray AsUnsignedMPI(const ByteArray& v) {
  ByteArray out = StripLeadingZeros(v);
  if (out.empty() || (out[0] & 0x80)) out.insert(out.begin(), 0);
  return out;
}

// True when `element` is one OCTET STRING element whose contents are `expected`.
bool IsOctetStringOf(const ByteArray& element, const ByteArray& expected) {
  TElASN1ConstrainedTag root;
  if (root.LoadFromBufferSingle(element.data(), element.size()) != static_cast<int64_t>(element.size())) return false;
  const TElASN1SimpleTag* octets = root.GetSimple(0);
  return octets && octets->CheckType(asn1tag::OctetString, false) && octets->Content() == expected;
}

struct SexpDeleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using SexpPtr = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

// A countersignature's SignerInfo, parsed by the CMS loader inside a minimal SignedData wrapper (the loader reads
// signers only as part of one). Null when the value is not a SignerInfo.
std::unique_ptr<TElPKCS7Message> LoadLoneSignerInfo(const ByteArray& signerInfo) {
  // SignedData { version 1, digestAlgorithms {}, encapContentInfo { id-data }, signerInfos { signerInfo } }
  ByteArray wrapped = asn1::WriteSequence({asn1::WriteInteger(1u), asn1::WriteSet({}),
                                           asn1::WriteSequence({asn1::WriteOID(pkcs7oid::Data)}),
                                           asn1::WriteSet({signerInfo})});
  auto message = std::make_unique<TElPKCS7Message>();
  message->NoOuterContentInfo = true;
  message->SetContentType(ctSignedData);
  if (message->LoadFromBuffer(wrapped) != 0 || message->SignedData().SignerCount() != 1) return nullptr;
  return message;
}

int VerifyNested(const TElPKCS7Signer& signer, const TElCustomCertStorage& certificates, int depth) {
  const TElPKCS7Attributes& unsigned_ = signer.UnauthenticatedAttributes;
  for (size_t i = 0; i < unsigned_.Count(); ++i) {
    const ByteArray& type = unsigned_.Attribute(i);
    const bool counter = type == pkcs7oid::CounterSignature;
    const bool token = type == pkcs7oid::TimeStampToken;
    if (!counter && !token) continue;
    if (depth >= kCMSMaxNestedSignatureDepth) return SB_CMS_VERIFY_INVALID_SIGNATURE;
    for (const ByteArray& value : unsigned_.Values(i)) {
      if (counter) {
        // A countersignature signs the signature value of the signer it is attached to.
        auto lone = LoadLoneSignerInfo(value);
        if (!lone) return SB_CMS_VERIFY_INVALID_SIGNATURE;
        int r = VerifySigner(*lone->SignedData().Signers(0), signer.EncryptedDigest, certificates, depth + 1).Result;
        if (r != 0) return r;
      } else {
        // A time-stamp token is a SignedData of its own, verified with its own certificates.
        TElPKCS7Message nested;
        if (nested.LoadFromBuffer(value) != 0 || nested.ContentType() != ctSignedData)
          return SB_CMS_VERIFY_INVALID_SIGNATURE;
        const TElPKCS7SignedData& sd = nested.SignedData();
        if (sd.SignerCount() == 0) return SB_CMS_VERIFY_SIGNER_NOT_FOUND;
        ByteArray content = sd.Content();
        for (size_t s = 0; s < sd.SignerCount(); ++s) {
          int r = VerifySigner(*sd.Signers(s), content, sd.Certificates(), depth + 1).Result;
          if (r != 0) return r;
        }
      }
    }
  }
  return 0;
}

}  // namespace

namespace {

// One RSA verification through libgcrypt: the key and signature as unsigned integers, the data S-expression as
// the caller's padding scheme words it.
template <typename... DataArgs>
int RSAVerifyWith(const ByteArray& modulus, const ByteArray& publicExponent, const ByteArray& signature,
                  const char* dataFormat, DataArgs... dataArgs) {
  GcryptInitialize();
  const ByteArray n = AsUnsignedMPI(modulus), e = AsUnsignedMPI(publicExponent), s = AsUnsignedMPI(signature);
  gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(public-key (rsa (n %b) (e %b)))", static_cast<int>(n.size()), n.data(),
                      static_cast<int>(e.size()), e.data()) != 0)
    return SB_CMS_VERIFY_OPERATION_FAILED;
  SexpPtr keyGuard(key);
  if (gcry_sexp_build(&sig, nullptr, "(sig-val (rsa (s %b)))", static_cast<int>(s.size()), s.data()) != 0)
    return SB_CMS_VERIFY_OPERATION_FAILED;
  SexpPtr sigGuard(sig);
  if (gcry_sexp_build(&data, nullptr, dataFormat, dataArgs...) != 0) return SB_CMS_VERIFY_OPERATION_FAILED;
  SexpPtr dataGuard(data);
  const gcry_error_t err = gcry_pk_verify(sig, data, key);
  if (err == 0) return 0;
  return gcry_err_code(err) == GPG_ERR_BAD_SIGNATURE ? SB_CMS_VERIFY_INVALID_SIGNATURE
                                                      : SB_CMS_VERIFY_OPERATION_FAILED;
}

}  // namespace

int RSAVerifyPKCS1(const ByteArray& modulus, const ByteArray& publicExponent, int hashAlgorithm,
                   const ByteArray& digest, const ByteArray& signature) {
  const char* hashName = GcryptHashName(hashAlgorithm);
  if (!hashName) return SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM;
  if (modulus.empty() || publicExponent.empty() || signature.empty() || digest.empty())
    return SB_CMS_VERIFY_OPERATION_FAILED;
  return RSAVerifyWith(modulus, publicExponent, signature, "(data (flags pkcs1) (hash %s %b))", hashName,
                       static_cast<int>(digest.size()), digest.data());
}

int RSAVerifyPSS(const ByteArray& modulus, const ByteArray& publicExponent, const TElRSAPSSParameters& parameters,
                 const ByteArray& digest, const ByteArray& signature) {
  const char* hashName = GcryptHashName(parameters.HashAlgorithm);
  // libgcrypt's MGF1 runs on the signature's own hash, as every profile in use has it; trailer 1 is the only one.
  if (!hashName || parameters.MGFHashAlgorithm != parameters.HashAlgorithm || parameters.TrailerField != 1)
    return SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM;
  if (modulus.empty() || publicExponent.empty() || signature.empty() || digest.empty())
    return SB_CMS_VERIFY_OPERATION_FAILED;
  return RSAVerifyWith(modulus, publicExponent, signature, "(data (flags pss) (hash %s %b) (salt-length %u))",
                       hashName, static_cast<int>(digest.size()), digest.data(),
                       static_cast<unsigned>(parameters.SaltLength));
}

int ECDSAVerifyDER(const ByteArray& subjectPublicKeyInfo, const ByteArray& digest, const ByteArray& signature) {
  TElECPublicKey key;
  if (!ReadECPublicKeyInfo(subjectPublicKeyInfo, key)) return SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM;
  ByteArray r, s;
  // A value that is no ECDSA-Sig-Value cannot be the signature.
  if (!DecodeECDSASignature(signature, r, s)) return SB_CMS_VERIFY_INVALID_SIGNATURE;
  switch (ECDSAVerify(key, digest, r, s)) {
    case TSBSignatureCheck::Valid: return 0;
    case TSBSignatureCheck::Invalid: return SB_CMS_VERIFY_INVALID_SIGNATURE;
    default: return SB_CMS_VERIFY_OPERATION_FAILED;
  }
}

int FindSignerCertificate(const TElPKCS7Issuer& issuer, const TElCustomCertStorage& certificates) {
  for (int i = 0; i < certificates.Count(); ++i) {
    const TElX509Certificate* cert = certificates.Certificates(i);
    if (!cert || cert->IsEmpty()) continue;
    if (issuer.IssuerType == itSubjectKeyIdentifier) {
      const ByteArray& ski = cert->Extensions().SubjectKeyIdentifier();
      if (!ski.empty() && ski == issuer.SubjectKeyIdentifier) return i;
    } else if (!issuer.IssuerBinary.empty() && issuer.IssuerBinary == cert->IssuerNameBinary() &&
               StripLeadingZeros(issuer.SerialNumber) == StripLeadingZeros(cert->SerialNumber())) {
      return i;
    }
  }
  return -1;
}

TElCMSSignerVerification VerifySigner(const TElPKCS7Signer& signer, const ByteArray& content,
                                      const TElCustomCertStorage& certificates, int depth) {
  TElCMSSignerVerification out;
  out.CertificateIndex = FindSignerCertificate(signer.Issuer, certificates);
  if (out.CertificateIndex < 0) {
    out.Result = SB_CMS_VERIFY_SIGNER_NOT_FOUND;
    return out;
  }
  const TElX509Certificate& cert = *certificates.Certificates(out.CertificateIndex);

  // The scheme the signer names, with the key it needs: RSASSA-PKCS1-v1_5 and RSASSA-PSS with an RSA key,
  // ECDSA with an EC key on a known curve. Anything else is an algorithm this verifier does not support.
  enum class TScheme { PKCS1, PSS, ECDSA };
  const int digestAlgorithm = GetHashAlgorithmByOID(signer.DigestAlgorithm);
  const ByteArray& signatureOid = signer.DigestEncryptionAlgorithm;
  TScheme scheme = TScheme::PKCS1;
  TElRSAPSSParameters pss;
  bool supported = GcryptHashName(digestAlgorithm) != nullptr;
  if (IsPKCS1SignatureFor(signatureOid, digestAlgorithm)) {
    scheme = TScheme::PKCS1;
  } else if (IsRSAPSS(signatureOid)) {
    scheme = TScheme::PSS;
    // The signature's hash is the signer's digest algorithm (RFC 4056 2.1).
    supported = supported && ReadRSAPSSParameters(signer.DigestEncryptionAlgorithmParams, pss) &&
                pss.HashAlgorithm == digestAlgorithm;
  } else if (IsECDSASignatureFor(signatureOid, digestAlgorithm)) {
    scheme = TScheme::ECDSA;
  } else {
    supported = false;
  }
  const auto* rsaKey = dynamic_cast<const TElRSAKeyMaterial*>(cert.KeyMaterial());
  if (scheme != TScheme::ECDSA && !rsaKey) supported = false;
  if (!supported) {
    out.Result = SB_CMS_VERIFY_UNSUPPORTED_ALGORITHM;
    return out;
  }

  const ByteArray contentDigest = TElHashFunction::Hash(digestAlgorithm, content);
  ByteArray signedDigest = contentDigest;
  if (signer.AuthenticatedAttributes.Count() > 0) {
    const int index = signer.AuthenticatedAttributes.FindAttribute(pkcs7oid::MessageDigest);
    if (index < 0 || signer.AuthenticatedAttributes.Values(index).empty()) {
      out.Result = SB_CMS_VERIFY_NO_MESSAGE_DIGEST;
      return out;
    }
    // The value is a complete DER element: it must be exactly one OCTET STRING holding the content digest.
    const ByteArray& value = signer.AuthenticatedAttributes.Values(index).front();
    if (!IsOctetStringOf(value, contentDigest)) {
      out.Result = SB_CMS_VERIFY_INVALID_SIGNATURE;
      return out;
    }
    if (signer.AuthenticatedAttributesPlain.empty()) {
      out.Result = SB_CMS_VERIFY_INVALID_SIGNATURE;
      return out;
    }
    signedDigest = TElHashFunction::Hash(digestAlgorithm, signer.AuthenticatedAttributesPlain);
  }

  switch (scheme) {
    case TScheme::PKCS1:
      out.Result = RSAVerifyPKCS1(rsaKey->Modulus(), rsaKey->PublicExponent(), digestAlgorithm, signedDigest,
                                  signer.EncryptedDigest);
      break;
    case TScheme::PSS:
      out.Result = RSAVerifyPSS(rsaKey->Modulus(), rsaKey->PublicExponent(), pss, signedDigest,
                                signer.EncryptedDigest);
      break;
    case TScheme::ECDSA:
      out.Result = ECDSAVerifyDER(cert.SubjectPublicKeyInfoBinary(), signedDigest, signer.EncryptedDigest);
      break;
  }
  if (out.Result == 0) out.Result = VerifyNested(signer, certificates, depth);
  return out;
}

int VerifySignedData(const TElPKCS7SignedData& signedData, const ByteArray& content,
                     std::vector<TElCMSSignerVerification>* signers) {
  if (signers) signers->clear();
  // A SignedData without signers proves nothing; it must not pass as verified.
  if (signedData.SignerCount() == 0) return SB_CMS_VERIFY_SIGNER_NOT_FOUND;
  int first = 0;
  for (size_t i = 0; i < signedData.SignerCount(); ++i) {
    TElCMSSignerVerification v = VerifySigner(*signedData.Signers(i), content, signedData.Certificates());
    if (signers) signers->push_back(v);
    if (first == 0) first = v.Result;
  }
  return first;
}

}  // namespace zs
