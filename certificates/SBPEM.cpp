/*
 * Finds, decodes, decrypts and writes PEM text blocks. FindPEMBlock locates the markers of one
 * label and has ParseBlockInterior split the text between them into headers and a Base64-decoded
 * body; DecodePEMBlock then returns that body as it is or decrypts it as the headers direct.
 * DecodePEM joins the two steps for a list of labels, and its buffer form adds the size protocol.
 * Failures travel as result codes, and a bad-padding exception from the cipher is turned into one
 * as well. EncodePEM is the writing side and does no encryption.
 */
#include "certificates/SBPEM.h"

#include <algorithm>
#include <cstring>

#include "common/Base64.h"
#include "crypto/SBSymmetricCrypto.h"

namespace zs {

namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";

// Sizes are in octets. In CBC mode the IV is one cipher block long, so ivSize also serves as the
// block size when the body length is checked.
struct TPEMCipher {
  std::string_view name;
  TSBSymmetricAlgorithm algorithm;
  size_t keySize;
  size_t ivSize;
};

// The DEK-Info ciphers OpenSSL writes for "openssl rsa -des / -des3 / -aes128 / -aes192 / -aes256".
constexpr TPEMCipher kPEMCiphers[] = {
    {"DES-CBC", TSBSymmetricAlgorithm::DES, 8, 8},
    {"DES-EDE3-CBC", TSBSymmetricAlgorithm::TripleDES, 24, 8},
    {"AES-128-CBC", TSBSymmetricAlgorithm::AES128, 16, 16},
    {"AES-192-CBC", TSBSymmetricAlgorithm::AES192, 24, 16},
    {"AES-256-CBC", TSBSymmetricAlgorithm::AES256, 32, 16},
};

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits at LF (a CR before it is dropped by Trim's caller); the last line may lack its LF.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      // Text that ends in LF gives no extra empty line: "a\nb\n" and "a\nb" both give two lines.
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Parses the text between the begin and the end marker: RFC 1421 headers, then the Base64 body.
bool ParseBlockInterior(std::string_view interior, TElPEMBlock& block) {
  std::vector<std::string_view> lines = SplitLines(interior);
  size_t i = 0;
  // The begin marker's own line: only blanks may follow the marker.
  if (i < lines.size()) {
    // The interior starts right behind the marker's dashes, so the first line is the rest of the
    // marker's own line and is normally empty.
    if (!Trim(lines[i]).empty()) return false;
    ++i;
  }
  // Headers are present when the first non-empty line has a colon (Base64 never does).
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i < lines.size() && lines[i].find(':') != std::string_view::npos) {
    for (;; ++i) {
      if (i >= lines.size()) return false;  // headers without the empty line that ends them
      std::string_view line = lines[i];
      // Tested before the continuation case, so a line of blanks ends the headers instead of
      // extending the last one. The index stays on this line, which adds nothing to the body.
      if (Trim(line).empty()) break;
      if (line.front() == ' ' || line.front() == '\t') {  // continuation of the previous header
        if (block.headers.empty()) return false;
        block.headers.back().second += " ";
        block.headers.back().second += std::string(Trim(line));
        continue;
      }
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      // Counts headers, not lines: continuation lines do not add to the total.
      if (block.headers.size() >= kPEMMaxHeaderLines) return false;
      block.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
  }
  std::string body;
  for (; i < lines.size(); ++i) body += std::string(Trim(lines[i]));
  // A block with nothing between its markers is refused here, as is one whose Base64 is bad.
  if (body.empty() || !TryBase64Decode(body, block.body)) return false;
  return !block.body.empty();
}

// Two digits make one octet: "1f" gives 1 * 16 + 15 = 31. Empty text succeeds with no octets, so
// the caller has to check the length; after a failure the output may be partly filled.
bool ParseHex(std::string_view hex, ByteArray& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Pass phrases are the bytes a user typed; UTF-8 is what OpenSSL reads from a terminal or a file today.
ByteArray PassPhraseBytes(const UString& passPhrase) { return BytesOf(ToUtf8(passPhrase)); }

}  // namespace

UString PEMResultText(int code) {
  switch (code) {
    case PEM_DECODE_RESULT_OK:
      return u"";
    case PEM_DECODE_RESULT_INVALID_FORMAT:
      return u"Invalid file format (possibly not a PEM?)";
    case PEM_DECODE_RESULT_INVALID_PASSPHRASE:
      return u"Incorrect password";
    case PEM_DECODE_RESULT_NOT_ENOUGH_SPACE:
      return u"Buffer too small";
    case PEM_DECODE_RESULT_UNKNOWN_CIPHER:
      return u"Unsupported data encryption method";
    default:
      return FromAscii("PEM error #" + std::to_string(code));
  }
}

std::optional<std::string> TElPEMBlock::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (EqualsNoCase(n, name)) return v;
  return std::nullopt;
}

bool TElPEMBlock::IsEncrypted() const {
  // A DEK-Info is enough by itself; DecodePEMBlock later checks that a Proc-Type, if there is one,
  // agrees.
  if (Header("DEK-Info")) return true;
  auto procType = Header("Proc-Type");
  if (!procType) return false;
  size_t comma = procType->find(',');
  // In "4,ENCRYPTED" only the part after the comma counts; the number before it is not checked.
  return comma != std::string::npos && EqualsNoCase(Trim(std::string_view(*procType).substr(comma + 1)), "ENCRYPTED");
}

int FindPEMBlock(const uint8_t* text, size_t size, std::string_view label, TElPEMBlock& block, bool& found,
                 size_t from) {
  found = false;
  if (text == nullptr || from >= size) return PEM_DECODE_RESULT_INVALID_FORMAT;
  std::string_view all(reinterpret_cast<const char*>(text), size);
  // The label is enclosed on both sides, so "PRIVATE KEY" does not match a "BEGIN RSA PRIVATE KEY"
  // marker, nor "CERTIFICATE" a "BEGIN CERTIFICATE REQUEST" one.
  const std::string beginMarker = std::string(kBegin) + std::string(label) + std::string(kDashes);
  const std::string endMarker = std::string(kEnd) + std::string(label) + std::string(kDashes);

  size_t begin = all.find(beginMarker, from);
  if (begin == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  // Set before the remaining checks, so the caller can tell a damaged block from a missing one
  // although both give the same code.
  found = true;
  size_t interiorStart = begin + beginMarker.size();
  size_t end = all.find(endMarker, interiorStart);
  if (end == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;

  // Parsed into a local block, so the caller's block is left unchanged on failure.
  TElPEMBlock result;
  result.label = std::string(label);
  result.offset = begin;
  // With a begin marker of 17 characters at offset 10, 20 characters inside and an end marker of
  // 15, the end marker starts at 47 and the size is 47 + 15 - 10 = 52. Offset plus size is then
  // 62, the first position behind the block.
  result.size = end + endMarker.size() - begin;
  if (!ParseBlockInterior(all.substr(interiorStart, end - interiorStart), result))
    return PEM_DECODE_RESULT_INVALID_FORMAT;
  block = std::move(result);
  return PEM_DECODE_RESULT_OK;
}

std::vector<TElPEMBlock> FindAllPEMBlocks(const uint8_t* text, size_t size) {
  std::vector<TElPEMBlock> blocks;
  if (text == nullptr) return blocks;
  std::string_view all(reinterpret_cast<const char*>(text), size);
  size_t pos = 0;
  while ((pos = all.find(kBegin, pos)) != std::string_view::npos) {
    size_t labelStart = pos + kBegin.size();
    size_t labelEnd = all.find(kDashes, labelStart);
    if (labelEnd == std::string_view::npos) break;
    std::string_view label = all.substr(labelStart, labelEnd - labelStart);
    // A line break here means the dashes found belong to a later line. The search resumes just
    // behind this "-----BEGIN ".
    if (label.find('\n') != std::string_view::npos) {  // not a marker line
      pos = labelStart;
      continue;
    }
    TElPEMBlock block;
    bool found = false;
    // The search starts at the marker just found, so it is this very block that gets parsed and
    // not a later one with the same label.
    if (FindPEMBlock(text, size, label, block, found, pos) == PEM_DECODE_RESULT_OK) {
      pos = block.offset + block.size;
      blocks.push_back(std::move(block));
    } else {
      // Steps over the begin prefix only, not the whole damaged block, so a good block that starts
      // further on is still found.
      pos = labelStart;
    }
  }
  return blocks;
}

int DecodePEMBlock(const TElPEMBlock& block, const UString& passPhrase, ByteArray& out) {
  out.clear();
  // A plain block is returned as it stands, and the pass phrase is ignored.
  if (!block.IsEncrypted()) {
    out = block.body;
    return PEM_DECODE_RESULT_OK;
  }
  auto procType = block.Header("Proc-Type");
  if (procType) {
    size_t comma = procType->find(',');
    // "4,MIC-ONLY" and the like: integrity-only PEM, which nothing writes any more and this loader does not do.
    if (comma == std::string::npos ||
        !EqualsNoCase(Trim(std::string_view(*procType).substr(comma + 1)), "ENCRYPTED"))
      return PEM_DECODE_RESULT_UNKNOWN_CIPHER;
  }
  auto dekInfo = block.Header("DEK-Info");
  if (!dekInfo) return PEM_DECODE_RESULT_INVALID_FORMAT;
  std::string_view dek(*dekInfo);
  size_t comma = dek.find(',');
  // Without a comma this takes the whole value, so an unknown name is reported as an unknown
  // cipher, while a known name that lacks its IV is a format error.
  std::string_view cipherName = Trim(dek.substr(0, comma));
  const TPEMCipher* cipher = nullptr;
  for (const auto& c : kPEMCiphers)
    if (EqualsNoCase(c.name, cipherName)) cipher = &c;
  if (cipher == nullptr) return PEM_DECODE_RESULT_UNKNOWN_CIPHER;
  if (comma == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  ByteArray iv;
  if (!ParseHex(Trim(dek.substr(comma + 1)), iv) || iv.size() != cipher->ivSize)
    return PEM_DECODE_RESULT_INVALID_FORMAT;
  // CBC works on whole blocks: a body of 20 octets under an 8-octet cipher leaves 4 over. Refusing
  // it here keeps damaged data from being reported as a wrong pass phrase.
  if (block.body.size() % cipher->ivSize != 0) return PEM_DECODE_RESULT_INVALID_FORMAT;

  ByteArray password = PassPhraseBytes(passPhrase);
  // The length check above guarantees these 8 octets, as the shortest IV in the table has 8. For
  // AES this is the first half of the IV, while decryption uses all 16.
  ByteArray salt(iv.begin(), iv.begin() + 8);
  ByteArray key = EVPBytesToKeyMD5(password, salt, cipher->keySize);
  SecureZero(password);
  int result = PEM_DECODE_RESULT_OK;
  try {
    out = DecryptCBC(cipher->algorithm, key, iv, block.body);
    // A body that decrypts to nothing holds no usable data and is reported like a wrong pass
    // phrase. Success, in turn, only means that the padding fitted, so the caller still has to
    // parse the result.
    if (out.empty()) result = PEM_DECODE_RESULT_INVALID_PASSPHRASE;
  } catch (const EElSymmetricCryptoError&) {
    // Bad padding: with a sound cipher text this is what a wrong pass phrase gives.
    result = PEM_DECODE_RESULT_INVALID_PASSPHRASE;
  }
  SecureZero(key);
  if (result != PEM_DECODE_RESULT_OK) {
    SecureZero(out);
    out.clear();
  }
  return result;
}

int DecodePEM(const uint8_t* text, size_t size, std::span<const std::string_view> labels, const UString& passPhrase,
              ByteArray& out, std::string* label) {
  out.clear();
  // Label order goes before file order: a block with an earlier label wins even if it stands later
  // in the text.
  for (std::string_view candidate : labels) {
    TElPEMBlock block;
    bool found = false;
    int result = FindPEMBlock(text, size, candidate, block, found);
    if (!found) continue;
    // A damaged block ends the search; later labels are not tried in its place.
    if (result != PEM_DECODE_RESULT_OK) return result;
    // Set before decoding, so the caller learns which kind of block it was even when the pass
    // phrase is wrong.
    if (label != nullptr) *label = block.label;
    return DecodePEMBlock(block, passPhrase, out);
  }
  return PEM_DECODE_RESULT_INVALID_FORMAT;
}

int DecodePEM(const uint8_t* text, size_t size, std::span<const std::string_view> labels, const UString& passPhrase,
              uint8_t* out, size_t& outSize, std::string* label) {
  ByteArray decoded;
  int result = DecodePEM(text, size, labels, passPhrase, decoded, label);
  if (result == PEM_DECODE_RESULT_OK) {
    // For 1190 decoded octets, a call with a null buffer and size 0 sets outSize to 1190, and a
    // second call with that much room gets the data. Each call decodes and decrypts anew, and
    // other failures leave outSize unchanged.
    if (out == nullptr || outSize < decoded.size()) {
      outSize = decoded.size();
      result = PEM_DECODE_RESULT_NOT_ENOUGH_SPACE;
    } else {
      std::memcpy(out, decoded.data(), decoded.size());
      outSize = decoded.size();
    }
  }
  // The local copy may be a decrypted private key, so it is wiped whether or not it was handed
  // over.
  SecureZero(decoded);
  return result;
}

std::string EncodePEM(std::string_view label, const ByteArray& body,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = std::string(kBegin) + std::string(label) + std::string(kDashes) + "\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
  // ParseBlockInterior needs this empty line to see where the headers end; without headers the
  // body follows the begin marker directly.
  if (!headers.empty()) text += "\n";
  // A line of 64 characters carries 48 octets, so a body of 100 octets becomes 136 characters in
  // lines of 64, 64 and 8.
  std::string base64 = Base64Encode(body, 64, "\n");
  text += base64;
  if (!base64.empty()) text += "\n";
  text += std::string(kEnd) + std::string(label) + std::string(kDashes) + "\n";
  return text;
}

}  // namespace zs
