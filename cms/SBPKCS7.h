// CMS (RFC 5652, field names after the older PKCS#7 text): the ContentInfo (TElPKCS7Message), SignedData
// (TElPKCS7SignedData), SignerInfo (TElPKCS7Signer) with its signer identifier (TElPKCS7Issuer), and their encoder
// and loader. Detached ".p7s" signatures, the CMS blobs inside PDF signatures and RFC 3161 time-stamp tokens are
// all such structures.
//
// The loader keeps the exact input bytes that verifiers need (the signed attributes as the SET OF the signature
// covers, each signer element, the certificates element) and never copies a large content twice: a buffer load
// keeps one copy of the input that the content references, a stream load leaves the content in the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBRDN.h"
#include "cms/SBPKCS7Attributes.h"
#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/Stream.h"

namespace zs {

// Results of TElPKCS7Message::LoadFromBuffer / LoadFromStream (0 = success).
constexpr int SB_PKCS7_ERROR_INVALID_ASN_DATA = 7681;      // the input is not one well-formed ASN.1 element
constexpr int SB_PKCS7_ERROR_NO_DATA = 7682;               // empty input
constexpr int SB_PKCS7_ERROR_INVALID_CONTENT_INFO = 7683;  // not a ContentInfo
constexpr int SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE = 7684;     // unlisted content type (not allowed)
constexpr int SB_PKCS7_ERROR_INVALID_SIGNED_DATA = 7695;   // SignedData structure
constexpr int SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION = 7696;
constexpr int SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION = 7698;
constexpr int SB_PKCS7_ERROR_INVALID_SIGNER_INFO = 7699;  // SignerInfo structure
constexpr int SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED = 7715;   // an ASN.1 restriction (input size) was violated

// Highest SignedData version the loader accepts (RFC 5652 knows 1, 3, 4 and 5).
constexpr int kPKCS7MaxSignedDataVersion = 5;
// Stream loads up to this size are read into memory (and may then be Base64 text); larger streams are parsed in
// place and their big primitive contents stay in the stream.
constexpr int64_t kPKCS7InMemoryStreamLoad = 4 * 1024 * 1024;
// Primitive contents above this size are left in the stream by a stream load.
constexpr int64_t kPKCS7StreamMaxSimpleTagLength = 64 * 1024;
// Most signers and certificates one SignedData may carry; more is refused as a restriction violation (7715),
// so that a small hostile input cannot make the loader build millions of objects.
constexpr size_t kPKCS7MaxSigners = 1024;
constexpr size_t kPKCS7MaxCertificates = 1024;

enum TSBPKCS7ContentType {
  ctData = 0,
  ctSignedData = 1,
  ctEnvelopedData = 2,
  ctSignedAndEnvelopedData = 3,
  ctDigestedData = 4,
  ctEncryptedData = 5,
  ctAuthenticatedData = 6,
  ctCompressedData = 7,
  ctTimestampedData = 8,
  ctAuthEnvelopedData = 9,
  ctUnknown = 10
};

// OBJECT IDENTIFIER contents (no identifier or length octets).
namespace pkcs7oid {
extern const ByteArray Data;                    // 1.2.840.113549.1.7.1
extern const ByteArray SignedData;              // 1.2.840.113549.1.7.2
extern const ByteArray EnvelopedData;           // 1.2.840.113549.1.7.3
extern const ByteArray SignedAndEnvelopedData;  // 1.2.840.113549.1.7.4
extern const ByteArray DigestedData;            // 1.2.840.113549.1.7.5
extern const ByteArray EncryptedData;           // 1.2.840.113549.1.7.6
extern const ByteArray AuthenticatedData;       // 1.2.840.113549.1.9.16.1.2
extern const ByteArray CompressedData;          // 1.2.840.113549.1.9.16.1.9
extern const ByteArray TimestampedData;         // 1.2.840.113549.1.9.16.1.31
extern const ByteArray AuthEnvelopedData;       // 1.2.840.113549.1.9.16.1.23
extern const ByteArray TSTInfo;                 // 1.2.840.113549.1.9.16.1.4 (id-ct-TSTInfo)
extern const ByteArray ContentType;             // 1.2.840.113549.1.9.3 (attribute)
extern const ByteArray MessageDigest;           // 1.2.840.113549.1.9.4 (attribute)
extern const ByteArray SigningTime;             // 1.2.840.113549.1.9.5 (attribute)
extern const ByteArray CounterSignature;        // 1.2.840.113549.1.9.6 (attribute)
extern const ByteArray TimeStampToken;          // 1.2.840.113549.1.9.16.2.14 (id-aa-timeStampToken attribute)
extern const ByteArray RSAEncryption;           // 1.2.840.113549.1.1.1
}  // namespace pkcs7oid

// The content type of an identifier (ctUnknown when unlisted), and back (empty for ctUnknown).
TSBPKCS7ContentType PKCS7ContentTypeOf(const ByteArray& oid);
const ByteArray& PKCS7ContentTypeOID(TSBPKCS7ContentType type);

enum TSBPKCS7IssuerType { itIssuerAndSerialNumber = 0, itSubjectKeyIdentifier = 1 };

// The signer identifier: IssuerAndSerialNumber or a subject key identifier.
class TElPKCS7Issuer {
 public:
  TElRelativeDistinguishedName Issuer;
  // The exact DER of the issuer Name. When set it is written instead of an encoding of Issuer, so that the
  // identifier matches the certificate octet for octet whatever string types or SET order it uses. The loader and
  // the message signer set it.
  ByteArray IssuerBinary;
  ByteArray SerialNumber;  // INTEGER contents, written as stored
  ByteArray SubjectKeyIdentifier;
  TSBPKCS7IssuerType IssuerType = itIssuerAndSerialNumber;

  // The DER SignerIdentifier: SEQUENCE { Name, INTEGER } or [0] (80h) with the key identifier.
  ByteArray SaveToBytes() const;
};

class TElPKCS7SignedData;

// One SignerInfo.
class TElPKCS7Signer {
 public:
  TElPKCS7Signer() = default;
  TElPKCS7Signer(const TElPKCS7Signer&) = delete;
  TElPKCS7Signer& operator=(const TElPKCS7Signer&) = delete;

  uint8_t Version = 0;  // recomputed on save: 3 for a key identifier, else 1
  TElPKCS7Issuer Issuer;
  ByteArray DigestAlgorithm;        // OBJECT IDENTIFIER contents
  ByteArray DigestAlgorithmParams;  // raw parameters element (read; not written)
  TElPKCS7Attributes AuthenticatedAttributes;
  TElPKCS7Attributes UnauthenticatedAttributes;
  ByteArray DigestEncryptionAlgorithm;        // OBJECT IDENTIFIER contents
  ByteArray DigestEncryptionAlgorithmParams;  // raw parameters element, written when non-empty
  ByteArray EncryptedDigest;                  // the signature value
  // Read: the signed attributes exactly as in the input with the first octet set to 31h: the DER SET OF that the
  // signature covers (RFC 5652 5.4).
  ByteArray AuthenticatedAttributesPlain;
  // Read: the raw SignerInfo element.
  ByteArray Content;
  ByteArray EncodedValue;
  ByteArray ArchivalEncodedValue;
  // Write NULL parameters in the signature algorithm identifier when it has none. The loader records whether the
  // input had parameters.
  bool WriteNullInDigestEncryptionAlgID = true;

  // The DER SignerInfo (sets Version first).
  ByteArray SaveToBytes();
};

// The content: a byte string, a window of a caller's stream, or nothing (a detached signature). It is an ASN.1
// content holder, so a loaded content keeps referencing the input it came from instead of being copied.
using TElPKCS7DataSource = TElASN1DataSource;

class TElPKCS7Message;

class TElPKCS7SignedData {
 public:
  explicit TElPKCS7SignedData(TElPKCS7Message* owner = nullptr);
  ~TElPKCS7SignedData();
  TElPKCS7SignedData(const TElPKCS7SignedData&) = delete;
  TElPKCS7SignedData& operator=(const TElPKCS7SignedData&) = delete;

  size_t SignerCount() const { return signers_.size(); }
  // nullptr for an index out of range.
  TElPKCS7Signer* Signers(size_t index) const { return index < signers_.size() ? signers_[index].get() : nullptr; }
  // Appends a new empty signer; returns its index.
  size_t AddSigner();
  bool RemoveSigner(size_t index);

  uint8_t Version = 0;
  // The certificates (owned copies, in list order).
  TElMemoryCertStorage& Certificates() { return certificates_; }
  const TElMemoryCertStorage& Certificates() const { return certificates_; }
  // Certificates of the input that could not be parsed: kept in EncodedCertificates, absent from Certificates().
  int SkippedCertificateCount() const { return skippedCertificates_; }

  // The encapsulated content type (OBJECT IDENTIFIER contents); empty means id-data.
  const ByteArray& ContentType() const { return contentType_; }
  void SetContentType(const ByteArray& oid) { contentType_ = oid; }

  // The content. Empty means detached: no content is written.
  const TElPKCS7DataSource& DataSource() const { return dataSource_; }
  TElPKCS7DataSource& DataSource() { return dataSource_; }
  bool HasContent() const { return dataSource_.Size() > 0; }
  // All content bytes (a copy).
  ByteArray Content() const { return dataSource_.ToBuffer(); }
  void SetContent(const ByteArray& content);
  void SetContent(const void* data, size_t size);
  // A window of `stream` (not owned: it must outlive every save).
  void SetContentStream(TStream* stream, int64_t offset, int64_t size);
  void ClearContent();

  // Content parts (multipart content is never produced; the list is kept for callers that assemble content).
  void AddContentPart(const ByteArray& part) { contentParts_.push_back(part); }
  void ClearContentParts() { contentParts_.clear(); }
  size_t ContentPartCount() const { return contentParts_.size(); }
  const ByteArray& ContentParts(size_t index) const { return contentParts_.at(index); }

  // Raw elements kept from a load.
  const ByteArray& EncodedCertificates() const { return encodedCertificates_; }  // the [0] element
  const ByteArray& EncodedCRLs() const { return encodedCRLs_; }                  // the [1] element
  // The encapContentInfo bytes before the first and after the last content octet (primitive OCTET STRING only).
  const ByteArray& EnvelopedContentPrefix() const { return envelopedContentPrefix_; }
  const ByteArray& EnvelopedContentPostfix() const { return envelopedContentPostfix_; }

  bool IsMultipart = false;
  ByteArray RawMultipartContent;
  // Write the stored prefix, raw multipart content and postfix instead of building the encapContentInfo (only
  // when raw multipart content exists).
  bool PreserveCachedContent = false;
  // Write the stored raw [0] certificates and [1] CRLs elements instead of rebuilding them; keeps what the
  // loader could not parse.
  bool PreserveCachedElements = false;

  TElPKCS7Message* Owner() const { return owner_; }

  // Signer versions, as the save computes them.
  void PreSerialize();
  // The bare SignedData (no ContentInfo). Two-call protocol as TElASN1CustomTag::SaveToBuffer.
  bool SaveToBuffer(void* buffer, size_t& size);
  void SaveToStream(TStream& stream);
  ByteArray SaveToBytes();
  // The length SaveToBuffer would write, without writing (a content window is not read).
  int64_t EncodedSize();

  // Builds the SignedData element into `tag` (used by the message, which wraps it).
  void BuildTag(TElASN1ConstrainedTag& tag, bool undefSize, bool implicitContent);
  void Reset();

 private:
  friend class TElPKCS7Message;
  friend class PKCS7Loader;

  TElPKCS7Message* owner_;
  std::vector<std::unique_ptr<TElPKCS7Signer>> signers_;
  TElMemoryCertStorage certificates_;
  int skippedCertificates_ = 0;
  ByteArray contentType_;
  TElPKCS7DataSource dataSource_;
  std::vector<ByteArray> contentParts_;
  ByteArray encodedCertificates_, encodedCRLs_;
  ByteArray envelopedContentPrefix_, envelopedContentPostfix_;
};

// The ContentInfo.
class TElPKCS7Message {
 public:
  TElPKCS7Message();
  ~TElPKCS7Message();
  TElPKCS7Message(const TElPKCS7Message&) = delete;
  TElPKCS7Message& operator=(const TElPKCS7Message&) = delete;

  TSBPKCS7ContentType ContentType() const { return contentType_; }
  void SetContentType(TSBPKCS7ContentType type) { contentType_ = type; }
  // Content of a ctData message.
  const ByteArray& Data() const { return data_; }
  void SetData(ByteArray data) { data_ = std::move(data); }
  // The content type identifier of a ctUnknown message, and the raw content of every kind that is only carried
  // (enveloped, digested, ...): the complete DER of the element inside the ContentInfo's [0].
  const ByteArray& CustomContentType() const { return customContentType_; }
  void SetCustomContentType(const ByteArray& oid) { customContentType_ = oid; }
  const ByteArray& RawContent() const { return rawContent_; }

  TElPKCS7SignedData& SignedData() { return *signedData_; }
  const TElPKCS7SignedData& SignedData() const { return *signedData_; }

  // Write the encapsulated content as [0] directly instead of [0] { OCTET STRING }.
  bool UseImplicitContent = false;
  // Write the outer constructed elements with indefinite length (a load takes the input's form).
  bool UseUndefSize = true;
  // Read: the input is a bare content without the ContentInfo wrapper (its kind is ContentType()). Write: the
  // bare content.
  bool NoOuterContentInfo = false;
  // Read: accept an unlisted content type as ctUnknown.
  bool AllowUnknownContentTypes = true;

  // Returns 0 or an SB_PKCS7_ERROR_* code. Base64 text (single-byte or UTF-16LE) is decoded first. A failed
  // load leaves the message empty.
  int LoadFromBuffer(const void* buffer, size_t size);
  int LoadFromBuffer(const ByteArray& data) { return LoadFromBuffer(data.data(), data.size()); }
  // Reads `count` bytes (0 = to the end) from the stream's position. A large stream is parsed in place: the
  // content then stays a window of `stream`, which must outlive the message's use of it.
  int LoadFromStream(TStream& stream, int64_t count = 0);

  // Two-call protocol: with a missing or too small buffer sets `size` to the needed length and returns false;
  // otherwise writes, sets `size` to the written length and returns true.
  bool SaveToBuffer(void* buffer, size_t& size);
  void SaveToStream(TStream& stream);
  ByteArray SaveToBytes();
  // The length a save writes (a content window is not read).
  int64_t EncodedSize();

  // Empties the message (settings stay).
  void Reset();

  // The tree of the last save or load (a root container whose child is the ContentInfo).
  const TElASN1ConstrainedTag& Message() const { return *tree_; }

 private:
  friend class PKCS7Loader;
  void BuildTree();

  // Shared: a loaded content made of several pieces reads them from this tree.
  std::shared_ptr<TElASN1ConstrainedTag> tree_;
  TSBPKCS7ContentType contentType_ = ctData;
  ByteArray data_;
  ByteArray customContentType_;
  ByteArray rawContent_;
  std::unique_ptr<TElPKCS7SignedData> signedData_;
};

}  // namespace zs
