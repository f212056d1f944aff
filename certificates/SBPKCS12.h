// PKCS#12 (PFX) files, RFC 7292: the certificates, private keys and revocation lists of a password-protected file,
// its integrity MAC checked, and each private key matched to the certificate whose public key it completes.
//
// Loading returns a result code (0 = success, otherwise one of SB_PKCS12_ERROR_*); only the certificate layer's
// "No certificate found" is raised (TElX509Certificate::LoadFromBufferPFX). Writing PFX files is not supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "certificates/SBCustomCertStorage.h"
#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/UString.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

// EElPKCS12Error lives in common/ElErrors.h.

constexpr int SB_PKCS12_ERROR_INVALID_ASN_DATA = 7937;         // "Invalid ASN.1 sequence"
constexpr int SB_PKCS12_ERROR_NO_DATA = 7938;                  // "No data"
constexpr int SB_PKCS12_ERROR_INVALID_DATA = 7939;             // "Invalid data"
constexpr int SB_PKCS12_ERROR_INVALID_VERSION = 7940;          // "Invalid version"
constexpr int SB_PKCS12_ERROR_INVALID_CONTENT = 7941;          // "Invalid content"
constexpr int SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE = 7942;  // "Invalid authenticated safe data"
constexpr int SB_PKCS12_ERROR_INVALID_MAC_DATA = 7943;         // "Invalid MAC data"
constexpr int SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS = 7944;    // "Invalid safe contents"
constexpr int SB_PKCS12_ERROR_INVALID_SAFE_BAG = 7945;         // "Invalid safe bag"
constexpr int SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG = 7946;  // "Shrowded key bag"
constexpr int SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM = 7947;  // "invalid PBE algorithm"
constexpr int SB_PKCS12_ERROR_INTERNAL_ERROR = 7948;           // "Internal error"
constexpr int SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS = 7949;   // "Invalid PBE algorithm"
constexpr int SB_PKCS12_ERROR_INVALID_CERTIFICATE = 7950;      // "Invalid certificate bag"
constexpr int SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE = 7951;  // "Unsupported certificate type"
constexpr int SB_PKCS12_ERROR_INVALID_PRIVATE_KEY = 7952;      // "Invalid private key"
constexpr int SB_PKCS12_ERROR_INVALID_MAC = 7953;              // "Invalid MAC"
constexpr int SB_PKCS12_ERROR_NO_CERTIFICATES = 7954;          // "No certificates found"
constexpr int SB_PKCS12_ERROR_INVALID_PASSWORD = 7955;         // "Invalid password"
constexpr int SB_PKCS12_ERROR_BUFFER_TOO_SMALL = 7956;         // "Buffer too small"

// Most ContentInfos in an authenticated safe, and most bags in one safe contents: a file that holds more is not a
// key file but an attack on the loader's time (every encrypted ContentInfo costs a key derivation).
constexpr size_t kPKCS12MaxContentInfos = 64;
constexpr size_t kPKCS12MaxSafeBags = 4096;
// Most key bags (shrouded or not) in one file: a signer's file holds one key, a few at most. Past it the file is
// refused with "Shrowded key bag" (or "Invalid private key" when the bag over the limit is a plain key bag).
constexpr size_t kPKCS12MaxKeyBags = 16;
// The work budget of one load: the key-derivation iterations that the whole file may ask for, each derivation
// counted with every password encoding it is tried with (the MAC, each encrypted ContentInfo and each shrouded
// key bag; a PKCS#12-derived key and IV are two derivations). Real files ask for a few thousand to a few million
// (exporters use 2 048 to 600 000 per derivation). Each part is paid for before its derivation runs, so a file
// that asks for more is refused before the budget is spent: with "Invalid PBE algorithm", or "Invalid MAC data"
// when the MAC's iterations alone do not fit.
constexpr uint64_t kPKCS12MaxWorkIterations = 20000000;
// Most octet-string pieces of a constructed (BER) OCTET STRING the loader joins, and how deep they may nest.
constexpr size_t kPKCS12MaxOctetStringPieces = 65536;
constexpr int kPKCS12MaxOctetStringDepth = 8;

// The text of a result code ("Invalid MAC"); "PKCS#12 error #<code>" for a code outside the table.
UString PKCS12ErrorText(int code);
// An EElPKCS12Error carrying the code and its text.
EElPKCS12Error PKCS12Error(int code);

// One private key of the file: its PrivateKeyInfo and, for the algorithms the engine signs with (RSA, DSA), its key
// material. The key octets are wiped when it goes.
struct TElPKCS12PrivateKey {
  ByteArray privateKeyInfo;  // the PKCS#8 PrivateKeyInfo DER
  ByteArray algorithm;       // OID contents of its privateKeyAlgorithm
  ByteArray parameters;      // the algorithm's parameters element, empty when absent
  std::unique_ptr<TElPublicKeyMaterial> keyMaterial;  // null for algorithms without key material (EC and others)
  TElPKCS12PrivateKey() = default;
  TElPKCS12PrivateKey(TElPKCS12PrivateKey&&) = default;
  TElPKCS12PrivateKey& operator=(TElPKCS12PrivateKey&&) = default;
  ~TElPKCS12PrivateKey() { SecureZero(privateKeyInfo); }
};

class TElPKCS12Message {
 public:
  TElPKCS12Message();
  ~TElPKCS12Message();
  TElPKCS12Message(const TElPKCS12Message&) = delete;
  TElPKCS12Message& operator=(const TElPKCS12Message&) = delete;

  void SetPassword(const UString& password);
  // True after creation: an empty password is tried both without a password block and as the two zero octets.
  bool UseEmptyPasswordWorkaround() const { return useEmptyPasswordWorkaround_; }
  void SetUseEmptyPasswordWorkaround(bool value) { useEmptyPasswordWorkaround_ = value; }
  // Key-derivation iterations one load may run (kPKCS12MaxWorkIterations after creation).
  uint64_t WorkBudget() const { return workBudget_; }
  void SetWorkBudget(uint64_t iterations) { workBudget_ = iterations; }

  // Reads a PFX; 0 or an SB_PKCS12_ERROR_* code. Bytes after the PFX element are ignored. Every load clears what
  // an earlier one found.
  int LoadFromBuffer(const uint8_t* buffer, size_t size);
  int LoadFromBuffer(const ByteArray& data) { return LoadFromBuffer(data.data(), data.size()); }

  // Every certificate of the file in file order, each with its private key attached where one matched.
  TElMemoryCertStorage& Certificates() { return certificates_; }
  const TElMemoryCertStorage& Certificates() const { return certificates_; }
  // The private keys in file order.
  const std::vector<TElPKCS12PrivateKey>& PrivateKeys() const { return privateKeys_; }
  // The revocation lists (the bag values as they stand), kept but not used.
  const std::vector<ByteArray>& CRLs() const { return crls_; }

  // MacData as read (HasMac false when the file has none).
  bool HasMac() const { return hasMac_; }
  // SB_ALGORITHM_DGST_* of the digest the MAC names (SB_ALGORITHM_UNKNOWN when it names none). SHA-1, SHA-224,
  // SHA-256, SHA-384 and SHA-512 are checked; a file whose MAC uses any other digest gives "Invalid MAC".
  int DigestAlgorithm() const { return digestAlgorithm_; }
  const ByteArray& DigestAlgorithmOID() const { return digestAlgorithmOid_; }
  const ByteArray& Digest() const { return digest_; }
  const ByteArray& Salt() const { return salt_; }
  uint32_t Iterations() const { return iterations_; }

 private:
  class Loader;
  void ClearContents();

  ByteArray passwordBlock_;  // the BMPString password block (wiped on change and destruction)
  ByteArray passwordUtf8_;   // the password as UTF-8 for PBES2 (wiped likewise)
  uint64_t workBudget_ = kPKCS12MaxWorkIterations;
  bool passwordEmpty_ = true;
  bool useEmptyPasswordWorkaround_ = true;
  TElMemoryCertStorage certificates_;
  std::vector<TElPKCS12PrivateKey> privateKeys_;
  std::vector<ByteArray> crls_;
  bool hasMac_ = false;
  int digestAlgorithm_ = 0x7FFF;  // SB_ALGORITHM_UNKNOWN
  ByteArray digestAlgorithmOid_, digest_, salt_;
  uint32_t iterations_ = 1;
};

// Which certificate of a loaded PFX is the signer's: the only one; otherwise the first chain head (one that issued
// none of the others); otherwise the first with a private key; otherwise the first that is nobody's issuer by name
// alone; otherwise the first. -1 for an empty storage.
int ChoosePFXCertificate(const TElCustomCertStorage& certificates);

}  // namespace zs
