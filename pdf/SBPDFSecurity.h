// The PDF public-key signature handler: the signature dictionary's handler entries, the /Contents window, the
// digest over the two signed byte ranges and the detached CMS SignedData (through the message signer, with an
// RFC 3161 token over the signature value when a time-stamp client is set), and the in-place embedding of the
// byte range and of the signature.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Bytes.h"
#include "common/Stream.h"
#include "common/UString.h"
#include "pdf/SBPDFErrors.h"
#include "pdf/SBPDFSecurityHandler.h"
#include "pdf/SBPDFSignature.h"

namespace zs {

class TElCustomCertStorage;
class TElCustomTSPClient;
class TElHashFunction;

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

// "[0 P P+S L-P-S]" padded with spaces to 46 characters; EElPDFSignatureError when the numbers do not fit.
std::string FormatByteRange(int64_t contentsPos, int64_t contentsSize, int64_t fileSize);

enum class TSBPDFPublicKeySignatureType : uint8_t { pstX509RSASHA1, pstPKCS7SHA1 };

// /Filter of a signature dictionary: the handler's CustomName, else its own name.
UString PDFFilterName(TElPDFSecurityHandler& handler);

class TElPDFPublicKeySecurityHandler : public TElPDFSecurityHandler {
 public:
  TElPDFPublicKeySecurityHandler();
  ~TElPDFPublicKeySecurityHandler() override;

  TSBPDFPublicKeySignatureType SignatureType = TSBPDFPublicKeySignatureType::pstX509RSASHA1;
  bool Detached = true;
  int HashAlgorithm = 0x7101;  // SB_ALGORITHM_DGST_SHA1
  TElCustomCertStorage* CertStorage = nullptr;  // not owned
  TElCustomTSPClient* TSPClient = nullptr;      // not owned
  bool IgnoreTimestampFailure = false;
  // PAdES baseline (ETSI EN 319 142-1): /SubFilter /ETSI.CAdES.detached and signing-certificate-v2 signed; the
  // signing time stays the dictionary's /M, so no signing-time attribute.
  bool PAdES = false;
  // RSA keys sign RSASSA-PSS.
  bool UsePSS = false;

  bool CanSign() override { return true; }
  UString GetName() override { return u"Zelvar.Engine"; }
  // /SubFilter (the certificates as /Cert are written only for the X.509 sub-filter, which no road uses).
  void SaveSignatureProps(TElPDFDictionary& sigDict) override;
  int32_t GetEstimatedSignatureSize(bool async) override;
  void BeginHashing() override;
  void HashData(const uint8_t* buffer, size_t offset, size_t count) override;
  ByteArray EndHashing() override;
  ByteArray SignHash(const ByteArray& digest) override;
  std::string SubFilter() const;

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
