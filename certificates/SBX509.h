// One X.509 certificate (RFC 5280): its exact encoding plus the parsed fields the signing roads read, and, when
// one is attached, the link to its private key (in the key material).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "certificates/SBAlgorithmId.h"
#include "certificates/SBRDN.h"
#include "certificates/SBX509Ext.h"
#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "common/UString.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

// EElCertificateError lives in common/ElErrors.h.
ZS_DECLARE_ENGINE_ERROR(EElX509Error, EElEngineError);

constexpr int SB_X509_ERROR_NO_CERTIFICATE = 20488;     // "No certificate found" (EElCertificateError)
constexpr int SB_X509_ERROR_INVALID_DATA = 20493;       // "Invalid certificate data" (EElCertificateError)
constexpr int SB_X509_ERROR_TOO_LONG = 20494;           // "Certificate is too long" (EElX509Error)
// Longest certificate encoding accepted (after Base64 decoding).
constexpr size_t kX509MaxCertificateSize = 32768;

enum TSBCertFileFormat { cfUnknown = 0, cfDER = 1, cfPEM = 2, cfPFX = 3, cfSPC = 4 };

class TElX509CertificateChain;  // the chain a certificate belongs to (not owned)

class TElX509Certificate {
 public:
  // Results of the PEM loader (0 = success).
  static constexpr int kPEMInvalidFormat = 7425;    // "Invalid file format (possibly not a PEM?)"
  static constexpr int kPEMInvalidPassphrase = 7426;  // "Incorrect password"
  static constexpr int kPEMNotEnoughSpace = 7427;   // buffer too small
  static constexpr int kPEMUnknownCipher = 7428;    // "Unsupported data encryption method"
  // PKCS#12 results the format detection relies on (all codes: certificates/SBPKCS12.h).
  static constexpr int kPFXInvalidASN1 = 7937;
  static constexpr int kPFXInvalidMAC = 7953;
  static constexpr int kPFXInvalidPassword = 7955;

  TElX509Certificate();
  ~TElX509Certificate();
  TElX509Certificate(const TElX509Certificate&) = delete;
  TElX509Certificate& operator=(const TElX509Certificate&) = delete;

  // Loads one certificate from DER or Base64 text (single-byte or UTF-16LE). Raises EElX509Error 20494 "Certificate
  // is too long" above kX509MaxCertificateSize, EElCertificateError 20493 "Invalid certificate data" for anything
  // ill-formed. Bytes after the certificate are ignored. Every load clears what was there first.
  void LoadFromBuffer(const uint8_t* buffer, size_t size);
  void LoadFromBuffer(const ByteArray& data) { LoadFromBuffer(data.data(), data.size()); }
  // Reads `count` bytes (0 = to the end) from the stream's position and loads them.
  void LoadFromStream(TStream& stream, int64_t count = 0);

  // PEM: certificate block plus optional private-key block. Returns 0 or a PEM_DECODE_RESULT_* code.
  int LoadFromBufferPEM(const uint8_t* buffer, size_t size, const UString& passPhrase);
  int LoadFromStreamPEM(TStream& stream, const UString& passPhrase, int64_t count = 0);
  // PKCS#12: returns 0 or the PKCS#12 result code; raises EElCertificateError 20488 when the file has no certificate.
  int LoadFromBufferPFX(const uint8_t* buffer, size_t size, const UString& password);
  int LoadFromStreamPFX(TStream& stream, const UString& password, int64_t count = 0);
  // A PKCS#7 SignedData ContentInfo carrying certificates (an SPC file): loads its first certificate. Returns true
  // on success; never raises for bad input.
  bool LoadFromBufferSPC(const uint8_t* buffer, size_t size);

  // Tries DER (and plain Base64), PEM without pass phrase, PKCS#12 without password, then SPC. A PKCS#12 file
  // counts when it loads or wants a password (kPFXInvalidPassword, or kPFXInvalidMAC for a file protected by its
  // MAC only).
  static TSBCertFileFormat DetectCertFileFormat(const uint8_t* buffer, size_t size);
  // From the stream's position to its end; the position is restored.
  static TSBCertFileFormat DetectCertFileFormat(TStream& stream);

  // Loads `dest` from this encoding with a copy of the key material (its secret part and BelongsTo only with
  // `copyPrivateKey`), the storage name and the chain. Nothing happens when this certificate is empty.
  void Clone(TElX509Certificate& dest, bool copyPrivateKey) const;
  // Same length, serial, validity, SHA-1 of the encoding, issuer and subject names.
  bool Equals(const TElX509Certificate& other) const;
  // Byte-wise equal encodings.
  bool SameCertificate(const TElX509Certificate& other) const;
  bool IsEmpty() const { return data_.empty(); }

  int Version() const { return version_; }
  // INTEGER contents; a zero octet is put in front of a first octet with the high bit set (then NegativeSerial).
  const ByteArray& SerialNumber() const { return serialNumber_; }
  bool NegativeSerial() const { return negativeSerial_; }
  double ValidFrom() const { return notBefore_; }
  double ValidTo() const { return notAfter_; }
  const TName& IssuerName() const { return issuerName_; }
  const TName& SubjectName() const { return subjectName_; }
  const TElRelativeDistinguishedName& IssuerRDN() const { return issuerRDN_; }
  const TElRelativeDistinguishedName& SubjectRDN() const { return subjectRDN_; }
  // The exact DER of the issuer and subject Names as they stand in the certificate.
  const ByteArray& IssuerNameBinary() const { return issuerBinary_; }
  const ByteArray& SubjectNameBinary() const { return subjectBinary_; }
  const TElCertificateExtensions& Extensions() const { return extensions_; }
  const ByteArray& IssuerUniqueID() const { return issuerUniqueId_; }
  const ByteArray& SubjectUniqueID() const { return subjectUniqueId_; }

  // The encoding exactly as loaded (without trailing bytes), and its length.
  const ByteArray& CertificateBinary() const { return data_; }
  size_t CertificateSize() const { return data_.size(); }
  // The exact bytes of tbsCertificate.
  const ByteArray& TBSCertificateBinary() const { return tbs_; }
  // The algorithm named inside tbsCertificate, and the outer one (normally equal).
  const TElAlgorithmIdentifier& SignatureIdentifier() const { return tbsSignatureAlgorithm_; }
  const TElAlgorithmIdentifier& SignatureAlgorithm() const { return signatureAlgorithm_; }
  // The signature bits (BIT STRING contents without the unused-bits octet).
  const ByteArray& SignatureValue() const { return signatureValue_; }

  // SB_ALGORITHM_PK_RSA (also for the OAEP and PSS key identifiers), SB_ALGORITHM_PK_DSA or SB_ALGORITHM_UNKNOWN.
  int PublicKeyAlgorithm() const { return publicKeyAlgorithm_; }
  const TElAlgorithmIdentifier& PublicKeyAlgorithmIdentifier() const { return publicKeyAlgorithmId_; }
  // The whole SubjectPublicKeyInfo encoding.
  const ByteArray& SubjectPublicKeyInfoBinary() const { return spkiFull_; }
  // The subjectPublicKey BIT STRING contents, first (unused-bits) octet included.
  const ByteArray& PublicKeyRawData() const { return spkiRaw_; }

  // The public key (and, when attached, the private key or its link); null when the algorithm is unknown.
  TElPublicKeyMaterial* KeyMaterial() const { return keyMaterial_.get(); }
  void SetKeyMaterial(std::unique_ptr<TElPublicKeyMaterial> keyMaterial) { keyMaterial_ = std::move(keyMaterial); }
  bool PrivateKeyExists() const { return keyMaterial_ && keyMaterial_->IsSecret(); }
  bool CanSign() const { return PrivateKeyExists(); }
  // Where an attached private key lives (0 = nowhere, 1 = the Windows store).
  int BelongsTo() const { return belongsTo_; }
  void SetBelongsTo(int value) { belongsTo_ = value; }
  const UString& StorageName() const { return storageName_; }
  void SetStorageName(const UString& name) { storageName_ = name; }
  TElX509CertificateChain* Chain() const { return chain_; }
  void SetChain(TElX509CertificateChain* chain) { chain_ = chain; }
  // PEM loading: report a private key that fails to load instead of ignoring it.
  bool ReportErrorOnPartialLoad() const { return reportErrorOnPartialLoad_; }
  void SetReportErrorOnPartialLoad(bool value) { reportErrorOnPartialLoad_ = value; }

 private:
  void Reset();
  void Parse();
  void LoadKeyMaterial();
  // Reads `count` bytes (0 = to the end) from the stream's position; raises EElX509Error 20494 beyond `limit`.
  static ByteArray ReadStreamInput(TStream& stream, int64_t count, int64_t limit);

  ByteArray data_;
  ByteArray tbs_;
  int version_ = 0;
  ByteArray serialNumber_;
  bool negativeSerial_ = false;
  TElAlgorithmIdentifier tbsSignatureAlgorithm_, signatureAlgorithm_, publicKeyAlgorithmId_;
  double notBefore_ = 0, notAfter_ = 0;
  TElRelativeDistinguishedName issuerRDN_, subjectRDN_;
  ByteArray issuerBinary_, subjectBinary_;
  TName issuerName_, subjectName_;
  ByteArray spkiFull_, spkiRaw_;
  int publicKeyAlgorithm_ = 0x7FFF;
  ByteArray issuerUniqueId_, subjectUniqueId_;
  TElCertificateExtensions extensions_;
  ByteArray signatureValue_;
  std::unique_ptr<TElPublicKeyMaterial> keyMaterial_;
  int belongsTo_ = 0;
  UString storageName_;
  TElX509CertificateChain* chain_ = nullptr;
  bool reportErrorOnPartialLoad_ = false;
};

}  // namespace zs
