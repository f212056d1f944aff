#include "cms/SBMessages.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "certificates/SBASN1Writers.h"
#include "cms/SBTSPClient.h"
#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBCryptoProv.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyCrypto.h"

namespace zs {

namespace {

constexpr int kPublicKeyRSAInCertificate = 0;  // the certificate's own number for an RSA key

bool IsRSAKey(const TElX509Certificate& c) {
  return c.PublicKeyAlgorithm() == SB_ALGORITHM_PK_RSA || c.PublicKeyAlgorithm() == kPublicKeyRSAInCertificate;
}

bool IsECKey(const TElX509Certificate& c) {
  return c.PublicKeyAlgorithm() == SB_ALGORITHM_PK_EC && dynamic_cast<const TElECKeyMaterial*>(c.KeyMaterial());
}

size_t SignatureSize(const TElX509Certificate& c) {
  const TElPublicKeyMaterial* key = c.KeyMaterial();
  if (key == nullptr) return 0;
  const size_t bytes = (key->Bits() + 7) / 8;
  // The longest DER ECDSA-Sig-Value: two INTEGERs of the order's size with a sign octet each, in a SEQUENCE
  // whose length takes two octets from P-521 on.
  if (IsECKey(c)) return 2 * (bytes + 3) + 3;
  return bytes;
}

const ByteArray kOidRSASSAPSS = OIDFromString("1.2.840.113549.1.1.10");
const ByteArray kOidMGF1 = OIDFromString("1.2.840.113549.1.1.8");
const ByteArray kOidSigningCertificateV2 = OIDFromString("1.2.840.113549.1.9.16.2.47");

// ecdsa-with-SHA1 (X9.62) and ecdsa-with-SHA224..512 (RFC 5758); empty for another digest.
ByteArray ECDSASignatureOID(int hashAlgorithm) {
  switch (hashAlgorithm) {
    case SB_ALGORITHM_DGST_SHA1: return OIDFromString("1.2.840.10045.4.1");
    case SB_ALGORITHM_DGST_SHA224: return OIDFromString("1.2.840.10045.4.3.1");
    case SB_ALGORITHM_DGST_SHA256: return OIDFromString("1.2.840.10045.4.3.2");
    case SB_ALGORITHM_DGST_SHA384: return OIDFromString("1.2.840.10045.4.3.3");
    case SB_ALGORITHM_DGST_SHA512: return OIDFromString("1.2.840.10045.4.3.4");
    default: return {};
  }
}

// RSASSA-PSS-params (RFC 4055) as the signer makes them: the signer's digest for the hash and for MGF1, a salt
// as long as the digest, the default trailer (omitted, as DER wants for a default). The digest identifiers have
// absent parameters (RFC 5754).
ByteArray EncodePSSParameters(int hashAlgorithm, size_t saltSize) {
  const ByteArray hash = asn1::WriteSequence({asn1::WriteOID(GetOIDByHashAlgorithm(hashAlgorithm))});
  const ByteArray mgf = asn1::WriteSequence({asn1::WriteOID(kOidMGF1), hash});
  return asn1::WriteSequence({asn1::WriteExplicit(0xA0, hash), asn1::WriteExplicit(0xA1, mgf),
                              asn1::WriteExplicit(0xA2, asn1::WriteInteger(static_cast<uint32_t>(saltSize)))});
}

// The signing-certificate-v2 attribute value (RFC 5035): one ESSCertIDv2 with the SHA-256 hash of the whole
// certificate (the default algorithm, so not written) and its issuer and serial number.
ByteArray EncodeSigningCertificateV2(const TElX509Certificate& c) {
  const ByteArray& der = c.CertificateBinary();
  const ByteArray certHash = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, der.data(), der.size());
  ByteArray serial = c.SerialNumber();
  if (c.NegativeSerial() && serial.size() > 1 && serial[0] == 0) serial.erase(serial.begin());
  const ByteArray generalNames = asn1::WriteSequence({asn1::WriteExplicit(0xA4, c.IssuerNameBinary())});
  const ByteArray issuerSerial =
      asn1::WriteSequence({generalNames, asn1::WritePrimitive(asn1tag::Integer, serial)});
  const ByteArray certId = asn1::WriteSequence({asn1::WriteOctetString(certHash), issuerSerial});
  return asn1::WriteSequence({asn1::WriteSequence({certId})});
}

// The key kind of a certificate for messages ("EC", "DSA", the identifier otherwise).
std::string KeyKindText(const TElX509Certificate& c) {
  switch (c.PublicKeyAlgorithm()) {
    case SB_ALGORITHM_PK_DSA: return "DSA";
    case SB_ALGORITHM_PK_EC: return "EC";
    default: break;
  }
  const std::string oid = OIDToString(c.PublicKeyAlgorithmIdentifier().AlgorithmOID());
  if (oid == kOidECPublicKey) return "EC on a curve other than P-256, P-384 and P-521";
  if (oid == "1.3.101.112") return "Ed25519";
  if (oid == "1.3.101.113") return "Ed448";
  return oid.empty() ? std::string("unknown") : oid;
}

UString KeyKindNotSupported(const TElX509Certificate& c) {
  return FromUtf8("The certificate's key kind (" + KeyKindText(c) + ") is not supported for this signature");
}

// The signer identifier as the certificate states it. The certificate keeps a negative serial with a zero octet
// in front (to read it as unsigned); the INTEGER of the identifier must be the certificate's own octets.
void FillIssuer(TElPKCS7Issuer& issuer, const TElX509Certificate& c) {
  issuer.IssuerType = itIssuerAndSerialNumber;
  issuer.Issuer = c.IssuerRDN();
  issuer.IssuerBinary = c.IssuerNameBinary();
  issuer.SerialNumber = c.SerialNumber();
  if (c.NegativeSerial() && issuer.SerialNumber.size() > 1 && issuer.SerialNumber[0] == 0)
    issuer.SerialNumber.erase(issuer.SerialNumber.begin());
}

// RFC 5652 11.3: UTCTime for 1950..2049, GeneralizedTime outside (a two-digit year cannot say 2050).
ByteArray EncodeSigningTime(double time, bool generalized) {
  const int year = DecodeDateTime(time).year;
  if (generalized || year < 1950 || year > 2049) return asn1::WriteGeneralizedTime(time);
  return asn1::WriteUTCTime(time);
}

// The signature of `digest` (made with `hashAlgorithm`) by the certificate's key, through its own provider.
ByteArray SignDigestRSA(const TElX509Certificate& certificate, int hashAlgorithm, const ByteArray& digest,
                        bool pss) {
  const TElPublicKeyMaterial* material = certificate.KeyMaterial();
  if (material == nullptr) return {};
  // A copy of the key material: it refers to the same provider key, so the key's own provider signs.
  std::unique_ptr<TElPublicKeyMaterial> key = material->Clone(true);
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(key.get());
  crypto.SetUseAlgorithmPrefix(true);
  crypto.SetHashFuncOID(GetOIDByHashAlgorithm(hashAlgorithm));
  crypto.SetHashAlgorithm(GetHashAlgorithmByOID(crypto.HashFuncOID()));
  crypto.SetCryptoType(pss ? rsapktPSS : rsapktPKCS1);
  if (pss) {
    crypto.SetSaltSize(static_cast<uint32_t>(digest.size()));
    crypto.SetMGFAlgorithm(hashAlgorithm);
  }
  crypto.SetInputIsHash(true);
  size_t size = 0;
  crypto.SignDetached(digest.data(), digest.size(), nullptr, size);
  ByteArray signature(size);
  crypto.SignDetached(digest.data(), digest.size(), signature.data(), size);
  signature.resize(size);
  return signature;
}

// The ECDSA signature of `digest` by the certificate's key, through its own provider, as DER ECDSA-Sig-Value.
ByteArray SignDigestEC(const TElX509Certificate& certificate, int hashAlgorithm, const ByteArray& digest) {
  const auto* material = dynamic_cast<const TElECKeyMaterial*>(certificate.KeyMaterial());
  if (material == nullptr || material->Curve() == nullptr) return {};
  const std::shared_ptr<TElCustomCryptoKey> key = material->ProviderKey();
  if (!key || !key->CryptoProvider()) return {};
  const auto& provider = key->CryptoProvider();
  TElCPParameters params;
  params.Add(SB_CTXPROP_HASH_ALGORITHM, GetOIDByHashAlgorithm(hashAlgorithm));
  if (!provider->IsOperationSupported(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_EC, 0, key.get(), &params))
    throw EElPublicKeyCryptoError(u"Unsupported operation", SB_PKC_ERROR_UNSUPPORTED_OPERATION);
  auto context = provider->SignInit(SB_ALGORITHM_PK_EC, *key, &params, true);
  provider->SignUpdate(*context, digest.data(), digest.size());
  ByteArray value = provider->SignFinalToBytes(*context);
  ByteArray r, s;
  if (DecodeECDSASignature(value, r, s)) return EncodeECDSASignature(r, s);
  // A provider that hands back the fixed-size r || s of the curve.
  if (value.size() == 2 * material->Curve()->fieldBytes) return EncodeECDSASignatureFromRaw(value);
  return {};
}

}  // namespace

// Where the content comes from: a caller's buffer or a window of a caller's stream. Neither is copied: the
// digest reads it in place and an enveloping signature writes it through a stream window.
struct TElMessageSigner::Content {
  const uint8_t* buffer = nullptr;
  TStream* stream = nullptr;
  int64_t offset = 0;
  int64_t size = 0;
  // Over `buffer`, so that a buffer content is also reachable as a stream window.
  std::unique_ptr<TReadOnlyMemoryStream> bufferStream;

  ByteArray Digest(int algorithm) const {
    if (buffer != nullptr || stream == nullptr || size == 0)
      return TElHashFunction::Hash(algorithm, buffer, static_cast<size_t>(size));
    TElHashFunction hash(algorithm);
    stream->Seek(offset, TSeekOrigin::Begin);
    hash.UpdateStream(*stream, size);  // size > 0 here: a count of 0 would mean "to the end"
    return hash.Finish();
  }
  ByteArray Bytes() const {
    if (buffer != nullptr) return ByteArray(buffer, buffer + size);
    ByteArray out(static_cast<size_t>(size));
    stream->Seek(offset, TSeekOrigin::Begin);
    stream->ReadBuffer(out.data(), out.size());
    return out;
  }
  void Attach(TElPKCS7SignedData& sd) {
    if (buffer != nullptr) {
      bufferStream = std::make_unique<TReadOnlyMemoryStream>(buffer, static_cast<size_t>(size));
      sd.SetContentStream(bufferStream.get(), 0, size);
    } else if (stream != nullptr) {
      sd.SetContentStream(stream, offset, size);
    }
  }
};

UString UnusableSigningKeyInfo(const TElCustomCertStorage* storage) {
  if (storage == nullptr) return {};
  for (int i = 0; i < storage->Count(); ++i)
    if (const TElX509Certificate* c = storage->Certificates(i); c != nullptr && c->PrivateKeyExists()) return {};
  // A key the engine cannot read leaves its certificate without key material (and so without a private key).
  for (int i = 0; i < storage->Count(); ++i)
    if (const TElX509Certificate* c = storage->Certificates(i); c != nullptr && c->KeyMaterial() == nullptr)
      return KeyKindNotSupported(*c);
  return {};
}

TElMessageSigner::TElMessageSigner() : ContentType(pkcs7oid::Data) {}
TElMessageSigner::~TElMessageSigner() = default;

TElX509Certificate* TElMessageSigner::FirstSigningCertificate() const {
  if (CertStorage == nullptr) return nullptr;
  for (int i = 0; i < CertStorage->Count(); ++i)
    if (TElX509Certificate* c = CertStorage->Certificates(i); c != nullptr && c->PrivateKeyExists()) return c;
  return nullptr;
}

void TElMessageSigner::AddCertificates(TElPKCS7SignedData& signedData) const {
  if (!IncludeCertificates || CertStorage == nullptr) return;
  for (int i = 0; i < CertStorage->Count(); ++i)
    if (const TElX509Certificate* c = CertStorage->Certificates(i); c != nullptr)
      signedData.Certificates().Add(c, false);
  // IncludeChain: the chain object of a certificate is not modelled by the certificate layer, so there is no
  // chain to add beyond the storage's own certificates.
}

int64_t TElMessageSigner::EstimateSize(int64_t inSize, bool detached) {
  if (CertStorage == nullptr) return 0;
  // A scratch message of the same shape; the content is a virtual source of the right length that is never read.
  TElPKCS7Message scratch;
  scratch.UseUndefSize = UseUndefSize;
  scratch.UseImplicitContent = (SigningOptions & soUseImplicitContent) != 0;
  scratch.NoOuterContentInfo = (SigningOptions & soNoOuterContentInfo) != 0;
  scratch.SetContentType(ctSignedData);
  TElPKCS7SignedData& sd = scratch.SignedData();
  sd.Version = 1;
  AddCertificates(sd);
  sd.SetContentType(ContentType);
  if (!detached && inSize > 0) {
    sd.DataSource().InitVirtual(inSize, nullptr);
    sd.DataSource().SkipVirtualData = true;
  }
  ByteArray digestOID = GetOIDByHashAlgorithm(HashAlgorithm);
  if (digestOID.empty()) digestOID = GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA512);
  int signers = 0;
  for (int i = 0; i < CertStorage->Count(); ++i) {
    const TElX509Certificate* c = CertStorage->Certificates(i);
    if (c == nullptr || !c->PrivateKeyExists()) continue;
    ++signers;
    TElPKCS7Signer& s = *sd.Signers(sd.AddSigner());
    FillIssuer(s.Issuer, *c);
    s.DigestAlgorithm = digestOID;
    aAttributes_.Copy(s.AuthenticatedAttributes);
    uAttributes_.Copy(s.UnauthenticatedAttributes);
    s.DigestEncryptionAlgorithm =
        DigestEncryptionAlgorithm.empty() ? pkcs7oid::RSAEncryption : DigestEncryptionAlgorithm;
    if (InsertSigningCertificateV2)
      s.AuthenticatedAttributes.Add(kOidSigningCertificateV2, EncodeSigningCertificateV2(*c));
    s.EncryptedDigest.assign(SignatureSize(*c), 0);
  }
  int64_t size = scratch.EncodedSize() + kMessageSignerSpacePerSigner * signers;
  if (TSPClient != nullptr) size += kMessageSignerSpaceForTimestamp;
  return size + ExtraSpace;
}

int TElMessageSigner::TimestampSigners(TElPKCS7SignedData& signedData) {
  for (size_t i = 0; i < signedData.SignerCount(); ++i) {
    TElPKCS7Signer& signer = *signedData.Signers(i);
    ByteArray digest;
    try {
      if (!TElHashFunction::IsAlgorithmSupported(TSPClient->HashAlgorithm))
        return SB_MESSAGE_ERROR_TIMESTAMP_HASH_UNSUPPORTED;
      digest =
          TElHashFunction::Hash(TSPClient->HashAlgorithm, signer.EncryptedDigest.data(), signer.EncryptedDigest.size());
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return SB_MESSAGE_ERROR_TIMESTAMP_HASH_UNSUPPORTED;
    }
    if (digest.empty()) return SB_MESSAGE_ERROR_TIMESTAMP_HASH_UNSUPPORTED;
    TSBPKIStatus status = psGranted;
    int failureInfo = 0;
    ByteArray token;
    const int result = TSPClient->Timestamp(digest, status, failureInfo, token);
    if (result != 0) return (SigningOptions & soIgnoreTimestampFailure) ? 0 : result;
    if (!token.empty()) signer.UnauthenticatedAttributes.Add(pkcs7oid::TimeStampToken, std::move(token));
  }
  return 0;
}

int TElMessageSigner::SignPublicKey(Content& content, bool detached, TElPKCS7Message& message) {
  // Content digest.
  if (InputIsHash) {
    if (!detached) return SB_MESSAGE_ERROR_INPUT_IS_HASH_NOT_DETACHED;
    dataHash_ = content.Bytes();
  } else {
    try {
      if (!TElHashFunction::IsAlgorithmSupported(HashAlgorithm)) {
        SetErrorInfo(FromUtf8("Unsupported algorithm: " + std::to_string(HashAlgorithm)),
                     SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED);
        return SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED;
      }
      dataHash_ = content.Digest(HashAlgorithm);
      if (dataHash_.empty())
        throw EElPKCS7Error(FromUtf8("Unsupported algorithm: " + std::to_string(HashAlgorithm)),
                            SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const EElEngineError& e) {
      SetErrorInfo(e.Message(), SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED);
      return SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED;
    } catch (const std::exception& e) {
      SetErrorInfo(FromUtf8(e.what()), SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED);
      return SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED;
    }
  }

  message.Reset();
  message.UseUndefSize = UseUndefSize;
  message.SetContentType(ctSignedData);
  TElPKCS7SignedData& sd = message.SignedData();
  sd.Version = 1;
  AddCertificates(sd);
  sd.SetContentType(ContentType);
  if (!detached) content.Attach(sd);

  // The signed attributes of this signing. The caller's list stays as it was, so that signing twice does not
  // accumulate signing times.
  TElPKCS7Attributes attributes;
  aAttributes_.Copy(attributes);
  if (SigningOptions & soInsertSigningTime) {
    const double when = SigningTime != 0 ? SigningTime : UtcNow();
    ByteArray value = EncodeSigningTime(when, (SigningOptions & soUseGeneralizedTimeFormat) != 0);
    // A second signingTime would make the attributes invalid (RFC 5652 11.3): an existing one is replaced.
    if (const int at = attributes.FindAttribute(pkcs7oid::SigningTime); at >= 0)
      attributes.SetValues(static_cast<size_t>(at), {std::move(value)});
    else
      attributes.Add(pkcs7oid::SigningTime, std::move(value));
  }

  const ByteArray digestOID = GetOIDByHashAlgorithm(HashAlgorithm);
  for (int i = 0; i < CertStorage->Count(); ++i) {
    const TElX509Certificate* c = CertStorage->Certificates(i);
    if (c == nullptr || !c->PrivateKeyExists()) continue;
    TElPKCS7Signer& signer = *sd.Signers(sd.AddSigner());
    signer.Version = 1;
    FillIssuer(signer.Issuer, *c);
    signer.DigestAlgorithm = digestOID;
    const bool ec = IsECKey(*c);
    if (!IsRSAKey(*c) && !ec) {
      SetErrorInfo(KeyKindNotSupported(*c), SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM);
      return c->PublicKeyAlgorithm() == SB_ALGORITHM_PK_DSA ? SB_MESSAGE_ERROR_DSA_SIGNING_FAILED
                                                            : SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM;
    }

    // The signed attributes of this signer: the common ones and those that name its certificate.
    TElPKCS7Attributes own;
    attributes.Copy(own);
    if (InsertSigningCertificateV2) {
      ByteArray value = EncodeSigningCertificateV2(*c);
      if (const int at = own.FindAttribute(kOidSigningCertificateV2); at >= 0)
        own.SetValues(static_cast<size_t>(at), {std::move(value)});
      else
        own.Add(kOidSigningCertificateV2, std::move(value));
    }
    ByteArray toSign = dataHash_;
    if (own.Count() > 0) {
      if (SigningOptions & soInsertMessageDigests) {
        ByteArray digestValue = asn1::WriteOctetString(dataHash_);
        if (const int at = own.FindAttribute(pkcs7oid::MessageDigest); at >= 0)
          own.SetValues(static_cast<size_t>(at), {std::move(digestValue)});
        else
          own.Add(pkcs7oid::MessageDigest, std::move(digestValue));
        // Signed attributes without contentType are invalid (RFC 5652 5.3); a caller who left it out gets it.
        if (own.FindAttribute(pkcs7oid::ContentType) < 0) own.Add(pkcs7oid::ContentType, asn1::WriteOID(ContentType));
      }
      ByteArray encoded;
      try {
        own.SortLexicographically();
        encoded = own.SaveToBytes();
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        return SB_MESSAGE_ERROR_INVALID_ATTRIBUTES;
      }
      try {
        toSign = TElHashFunction::Hash(HashAlgorithm, encoded.data(), encoded.size());
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        toSign.clear();
      }
      if (toSign.empty()) return SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM;
    }

    if (ec) {
      // ECDSA: the algorithm identifier names the digest and has no parameters (RFC 5753, RFC 5758).
      signer.DigestEncryptionAlgorithm = ECDSASignatureOID(HashAlgorithm);
      if (signer.DigestEncryptionAlgorithm.empty()) {
        SetErrorInfo(FromUtf8("No ECDSA signature is defined with digest " + std::to_string(HashAlgorithm)),
                     SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM);
        return SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM;
      }
      signer.DigestEncryptionAlgorithmParams.clear();
      signer.WriteNullInDigestEncryptionAlgID = false;
      try {
        signer.EncryptedDigest = SignDigestEC(*c, HashAlgorithm, toSign);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const EElEngineError& e) {
        SetErrorInfo(e.Message(), SB_MESSAGE_ERROR_EC_SIGNING_FAILED);
        return SB_MESSAGE_ERROR_EC_SIGNING_FAILED;
      } catch (const std::exception&) {
        return SB_MESSAGE_ERROR_EC_SIGNING_FAILED;
      }
      if (signer.EncryptedDigest.empty()) return SB_MESSAGE_ERROR_EC_SIGNING_FAILED;
    } else if (UsePSS) {
      // RSASSA-PSS (RFC 4056): the signer's digest for the hash and MGF1, a salt of the digest's length.
      signer.DigestEncryptionAlgorithm = kOidRSASSAPSS;
      signer.DigestEncryptionAlgorithmParams = EncodePSSParameters(HashAlgorithm, toSign.size());
      try {
        signer.EncryptedDigest = SignDigestRSA(*c, HashAlgorithm, toSign, true);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const EElEngineError& e) {
        SetErrorInfo(e.Message(), SB_MESSAGE_ERROR_PSS_SIGNING_FAILED);
        return SB_MESSAGE_ERROR_PSS_SIGNING_FAILED;
      } catch (const std::exception&) {
        return SB_MESSAGE_ERROR_PSS_SIGNING_FAILED;
      }
      if (signer.EncryptedDigest.empty()) return SB_MESSAGE_ERROR_PSS_SIGNING_FAILED;
    } else {
      signer.DigestEncryptionAlgorithm =
          DigestEncryptionAlgorithm.empty() ? pkcs7oid::RSAEncryption : DigestEncryptionAlgorithm;
      signer.DigestEncryptionAlgorithmParams.clear();
      try {
        signer.EncryptedDigest = SignDigestRSA(*c, HashAlgorithm, toSign, false);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        return SB_MESSAGE_ERROR_RSA_SIGNING_FAILED;
      }
      if (signer.EncryptedDigest.empty()) return SB_MESSAGE_ERROR_RSA_SIGNING_FAILED;
    }
    own.Copy(signer.AuthenticatedAttributes);
    uAttributes_.Copy(signer.UnauthenticatedAttributes);
  }

  if (TSPClient != nullptr) {
    if (const int r = TimestampSigners(sd); r != 0) return r;
  }
  message.NoOuterContentInfo = (SigningOptions & soNoOuterContentInfo) != 0;
  message.UseImplicitContent = (SigningOptions & soUseImplicitContent) != 0;
  return 0;
}

int TElMessageSigner::Sign(const void* inBuffer, size_t inSize, void* outBuffer, size_t& outSize, bool detached) {
  ClearErrorInfo();
  if (inBuffer == nullptr && inSize > 0) return SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED;
  if (SignatureType == mstMAC) {
    // Authenticated data needs recipients, which nothing sets; with recipients the MAC type is still not offered.
    if (RecipientCerts == nullptr || RecipientCerts->Count() == 0) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
    return SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM;
  }
  if (SignatureType != mstPublicKey) return SB_MESSAGE_ERROR_UNSUPPORTED_SIGNATURE_TYPE;
  if (FirstSigningCertificate() == nullptr) {
    SetErrorInfo(UnusableSigningKeyInfo(CertStorage), SB_MESSAGE_ERROR_NO_CERTIFICATE);
    return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  }

  const int64_t estimate = EstimateSize(static_cast<int64_t>(inSize), detached) + kMessageSignerSpaceReserve;
  const auto needed = static_cast<uint64_t>(estimate) > std::numeric_limits<size_t>::max()
                          ? std::numeric_limits<size_t>::max()
                          : static_cast<size_t>(estimate);
  if (outBuffer == nullptr || outSize < needed) {
    outSize = needed;
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }

  Content content;
  content.buffer = static_cast<const uint8_t*>(inBuffer);
  content.size = static_cast<int64_t>(inSize);
  TElPKCS7Message message;
  if (const int r = SignPublicKey(content, detached, message); r != 0) return r;
  if (!message.SaveToBuffer(outBuffer, outSize)) return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  return 0;
}

int TElMessageSigner::Sign(TStream& in, TStream& out, bool detached, int64_t inCount) {
  ClearErrorInfo();
  if (SignatureType == mstMAC) {
    if (RecipientCerts == nullptr || RecipientCerts->Count() == 0) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
    return SB_MESSAGE_ERROR_UNSUPPORTED_ALGORITHM;
  }
  if (SignatureType != mstPublicKey) return SB_MESSAGE_ERROR_UNSUPPORTED_SIGNATURE_TYPE;
  if (FirstSigningCertificate() == nullptr) {
    SetErrorInfo(UnusableSigningKeyInfo(CertStorage), SB_MESSAGE_ERROR_NO_CERTIFICATE);
    return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  }
  Content content;
  content.stream = &in;
  content.offset = in.Position();
  const int64_t available = std::max<int64_t>(0, in.Size() - content.offset);
  content.size = inCount > 0 ? std::min(inCount, available) : available;
  TElPKCS7Message message;
  if (const int r = SignPublicKey(content, detached, message); r != 0) return r;
  message.SaveToStream(out);
  return 0;
}

int TElMessageSigner::Timestamp(const void* inBuffer, size_t inSize, void* outBuffer, size_t& outSize) {
  ClearErrorInfo();
  if (TSPClient == nullptr) return SB_MESSAGE_ERROR_NO_TSP_CLIENT;
  const uint64_t needed = static_cast<uint64_t>(inSize) + static_cast<uint64_t>(kMessageSignerTimestampSpace);
  if (outBuffer == nullptr || outSize < needed) {
    outSize =
        needed > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(needed);
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }
  TElPKCS7Message message;
  if (const int r = message.LoadFromBuffer(inBuffer, inSize); r != 0) return r;
  if (message.ContentType() != ctSignedData) return SB_MESSAGE_ERROR_NO_SIGNED_DATA;
  // Everything but the new tokens is written back as it was read: the certificates and CRLs elements verbatim
  // (including anything the loader could not parse).
  message.SignedData().PreserveCachedElements = true;
  if (const int r = TimestampSigners(message.SignedData()); r != 0) return r;
  if (!message.SaveToBuffer(outBuffer, outSize)) return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  return 0;
}

}  // namespace zs
