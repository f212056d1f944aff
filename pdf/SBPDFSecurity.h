// The PDF public-key signature handler: the signature dictionary's handler entries, the /Contents window, the
// digest over the two signed byte ranges and the detached CMS SignedData (through the message signer, with an
// RFC 3161 token over the signature value when a time-stamp client is set), and the in-place embedding of the
// byte range and of the signature.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "common/UString.h"

namespace zs {

class TElCustomCertStorage;
class TElCustomTSPClient;
class TElHashFunction;

ZS_DECLARE_ENGINE_ERROR(EElPDFSignatureError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFSecurityHandlerError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFPublicKeySecurityHandlerError, EElPDFSecurityHandlerError);

enum TSBPDFSignatureType : uint8_t { stDocument, stMDP, stUsageRights, stObject, stUnknown };
enum TSBPDFPublicKeySignatureType : uint8_t { pstX509RSASHA1, pstPKCS7SHA1 };
enum TSBPDFTransformMethod : uint8_t { tmDocMDP, tmUR, tmUR3, tmFieldMDP, tmIdentity, tmObject, tmUnknown };
enum TSBPDFDigestMethod : uint8_t { dmMD5, dmSHA1, dmUnknown };
enum TSBPDFFieldMDPAction : uint8_t { fmaAll, fmaInclude, fmaExclude, fmaUnknown };

// Written size of the /ByteRange array: "[" + four times "0" and ten spaces + "]".
constexpr size_t kPDFByteRangeTextSize = 46;
// Signed bytes are read from the file in chunks of this size: the file is never held whole.
constexpr size_t kPDFHashChunkSize = 8192;
// Room for a time-stamp token in the /Contents window on top of the message signer's own allowance: a token that
// carries its authority's chain (three 4096-bit certificates) must still fit.
constexpr int32_t kPDFTimestampWindowAllowance = 4096;
// Added to the message signer's estimate of the CMS size.
constexpr int32_t kPDFSignatureWindowReserve = 256;
// Space the message signer may use beyond its estimate while signing.
constexpr int64_t kPDFSignerExtraSpace = 131072;

// A PDF text string: the characters themselves when every UTF-16 code unit is at most 127, else FE FF and the
// code units big-endian.
ByteArray PDFTextString(UStringView text);
// The inverse (a text string read from a file): FE FF UTF-16BE, else one character per byte (PDFDocEncoding's
// ASCII range and Latin-1 for the rest).
UString PDFTextStringToText(const ByteArray& bytes);

// "[0 P P+S L-P-S]" padded with spaces to 46 characters; EElPDFSignatureError when the numbers do not fit.
std::string FormatByteRange(int64_t contentsPos, int64_t contentsSize, int64_t fileSize);

// The base of the signature handlers: the operations the document calls while it signs.
class TElPDFSecurityHandler {
 public:
  virtual ~TElPDFSecurityHandler() = default;

  UString CustomName;  // the value of /Filter when not empty

  virtual bool CanSign() const { return false; }
  virtual UString GetName() const = 0;
  // The size in bytes of the /Contents window before the signature's ExtraSpace.
  virtual int32_t GetEstimatedSignatureSize(bool async) = 0;
  virtual void PrepareHashing() {}
  virtual void BeginHashing() = 0;
  virtual void HashData(const void* buffer, size_t offset, size_t count) = 0;
  virtual ByteArray EndHashing() = 0;
  // The DER-encoded CMS blob over `digest`.
  virtual ByteArray SignHash(const ByteArray& digest) = 0;
  // The /SubFilter name (and, for the X.509 sub-filter, the certificates) of the signature dictionary.
  virtual std::string SubFilter() const = 0;
  // /Filter: CustomName, else GetName.
  UString FilterName() const { return CustomName.empty() ? GetName() : CustomName; }
};

class TElPDFPublicKeySecurityHandler : public TElPDFSecurityHandler {
 public:
  TElPDFPublicKeySecurityHandler();
  ~TElPDFPublicKeySecurityHandler() override;

  TSBPDFPublicKeySignatureType SignatureType = pstX509RSASHA1;
  bool Detached = true;
  int HashAlgorithm = 0x7101;  // SB_ALGORITHM_DGST_SHA1
  TElCustomCertStorage* CertStorage = nullptr;  // not owned
  TElCustomTSPClient* TSPClient = nullptr;      // not owned
  bool IgnoreTimestampFailure = false;

  bool CanSign() const override { return true; }
  UString GetName() const override { return u"Zelvar.Engine"; }
  int32_t GetEstimatedSignatureSize(bool async) override;
  void BeginHashing() override;
  void HashData(const void* buffer, size_t offset, size_t count) override;
  ByteArray EndHashing() override;
  ByteArray SignHash(const ByteArray& digest) override;
  std::string SubFilter() const override;

 private:
  int HashingAlgorithm() const;
  std::unique_ptr<TElHashFunction> hash_;
};

// Where the placeholders of one new signature lie in the written file (absolute offsets).
struct TElPDFSignatureWindow {
  int64_t contentsPos = 0;    // the "<" of the /Contents hexadecimal string
  int64_t contentsSize = 0;   // its written size, 2N + 2
  int64_t byteRangePos = 0;   // the "[" of the /ByteRange array
  int64_t byteRangeSize = 0;  // its written size; must be 46
};

// Fills the placeholders of a written signature in `file`: the byte range over the whole file except the
// /Contents string, the digest of those bytes (read in chunks), the CMS from `handler`, its hexadecimal text padded
// with zeros to the window. Raises EElPDFSignatureError when the CMS does not fit or a placeholder is not what was
// written.
void InsertSignatureIntoFile(TStream& file, const TElPDFSignatureWindow& window, TElPDFSecurityHandler& handler);

}  // namespace zs
