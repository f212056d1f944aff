// PEM text blocks (RFC 7468 markers, RFC 1421 encryption headers) as certificate and key files carry them.
//
// A block is "-----BEGIN <label>-----", optional "Name: value" header lines ended by an empty line, a Base64
// body and "-----END <label>-----". A block whose headers say "Proc-Type: 4,ENCRYPTED" is decrypted with the pass
// phrase: the cipher and IV come from "DEK-Info: <cipher>,<hex IV>" and the key is OpenSSL's EVP_BytesToKey with
// MD5 over the pass phrase (UTF-8) and the first eight octets of the IV.
//
// The loaders report result codes rather than raising (0 = success); the texts are PEMResultText's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"

namespace zs {

constexpr int PEM_DECODE_RESULT_OK = 0;
constexpr int PEM_DECODE_RESULT_INVALID_FORMAT = 7425;      // "Invalid file format (possibly not a PEM?)"
constexpr int PEM_DECODE_RESULT_INVALID_PASSPHRASE = 7426;  // "Incorrect password"
constexpr int PEM_DECODE_RESULT_NOT_ENOUGH_SPACE = 7427;    // "Buffer too small"
constexpr int PEM_DECODE_RESULT_UNKNOWN_CIPHER = 7428;      // "Unsupported data encryption method"

// The message of a PEM result code ("PEM error #<code>" for a code that is none of the above).
UString PEMResultText(int code);

// Labels in their order of trial: the certificate block, then the private-key blocks (the first label with a
// block in the file wins).
inline constexpr std::string_view kPEMCertificateLabels[] = {"CERTIFICATE", "X509 CERTIFICATE"};
inline constexpr std::string_view kPEMPrivateKeyLabels[] = {"PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
                                                             "RSA PRIVATE KEY", "DSA PRIVATE KEY",
                                                             "EC PRIVATE KEY"};

// Most header lines a block may carry before its body; real files have two.
constexpr size_t kPEMMaxHeaderLines = 64;

// One block as found in the text. `body` is the decoded Base64, still encrypted when the headers say so.
struct TElPEMBlock {
  std::string label;
  std::vector<std::pair<std::string, std::string>> headers;  // names and values, trimmed, in file order
  ByteArray body;
  size_t offset = 0;  // of the begin marker in the text
  size_t size = 0;    // up to and including the end marker

  // Value of the first header with this name (case-insensitive), if any.
  std::optional<std::string> Header(std::string_view name) const;
  // The headers ask for decryption (Proc-Type ENCRYPTED, or a DEK-Info).
  bool IsEncrypted() const;
};

// Finds the first block with `label` at or after `from`. A begin marker without a matching end marker, bad
// headers or a body that is not Base64 give PEM_DECODE_RESULT_INVALID_FORMAT; no begin marker at all gives the
// same code with `found` false. On success `block` is filled.
int FindPEMBlock(const uint8_t* text, size_t size, std::string_view label, TElPEMBlock& block, bool& found,
                 size_t from = 0);
// Every well-formed block of the text, whatever its label, in file order (broken blocks are skipped).
std::vector<TElPEMBlock> FindAllPEMBlocks(const uint8_t* text, size_t size);

// Decrypts the block's body when its headers say so and returns the plain bytes in `out`: a wrong pass phrase
// (bad padding) gives PEM_DECODE_RESULT_INVALID_PASSPHRASE, a cipher or Proc-Type other than DES-CBC,
// DES-EDE3-CBC, AES-128/192/256-CBC gives PEM_DECODE_RESULT_UNKNOWN_CIPHER, a malformed DEK-Info
// PEM_DECODE_RESULT_INVALID_FORMAT.
int DecodePEMBlock(const TElPEMBlock& block, const UString& passPhrase, ByteArray& out);

// The first block whose label is in `labels` (tried in that order) found and decoded in one step; `label` (when
// given) receives the label that matched.
int DecodePEM(const uint8_t* text, size_t size, std::span<const std::string_view> labels, const UString& passPhrase,
              ByteArray& out, std::string* label = nullptr);

// The same into a caller's buffer with the two-call size protocol: `outSize` below the needed length sets it to
// that length and returns PEM_DECODE_RESULT_NOT_ENOUGH_SPACE (a null `out` with 0 is the size query).
int DecodePEM(const uint8_t* text, size_t size, std::span<const std::string_view> labels, const UString& passPhrase,
              uint8_t* out, size_t& outSize, std::string* label = nullptr);

// Writes a block: label, optional headers, the body in Base64 lines of 64 characters, LF line ends.
std::string EncodePEM(std::string_view label, const ByteArray& body,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace zs
