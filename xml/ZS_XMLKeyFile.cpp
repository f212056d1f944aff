/*
 * Finds out what a key file holds by trying one reader after another: RSA private key,
 * certificate, PGP secret key. Each reader turns its failures into null, so the result has at most
 * one member set, and none when nothing fits or the passphrase is wrong. ReadWholeKeyFile, which
 * supplies such bytes, reports its failures by exception instead.
 */
#include "xml/ZS_XMLKeyFile.h"

#include <span>

#include "certificates/SBPEM.h"
#include "certificates/SBPrivateKey.h"
#include "common/Stream.h"
#include "crypto/SBAlgorithmIdentifier.h"

namespace zs {

namespace {

bool StartsWithPEMMarker(const ByteArray& data) {
  size_t i = 0;
  while (i < data.size() && (data[i] == '\t' || data[i] == '\n' || data[i] == '\r' || data[i] == ' ')) ++i;
  // `i` stops at the size at the latest, so the subtraction cannot wrap, even for empty or
  // all-blank data.
  return data.size() - i >= 5 && std::string_view(reinterpret_cast<const char*>(data.data()) + i, 5) == "-----";
}

std::unique_ptr<TElRSAKeyMaterial> ReadRSAPrivateKey(const ByteArray& data, const UString& passphrase) {
  try {
    ByteArray der;
    if (StartsWithPEMMarker(data)) {
      if (DecodePEM(data.data(), data.size(), std::span<const std::string_view>(kPEMPrivateKeyLabels), passphrase,
                    der) != PEM_DECODE_RESULT_OK) {
        // A failed decode may have left part of the key in the buffer, so it is wiped on this way
        // out too.
        SecureZero(der);
        return nullptr;
      }
    } else {
      // Works on a copy, so wiping `der` leaves the caller's data intact for the readers tried
      // next.
      der = data;
    }
    std::unique_ptr<TElPublicKeyMaterial> key;
    try {
      key = LoadPrivateKey(der, passphrase);
    } catch (...) {
      SecureZero(der);
      throw;
    }
    SecureZero(der);
    // The algorithm check is what makes the downcast valid. A public key or one of another
    // algorithm is freed here, and the caller moves on to the next reader.
    if (key && key->IsSecret() && key->Algorithm() == SB_ALGORITHM_PK_RSA)
      return std::unique_ptr<TElRSAKeyMaterial>(static_cast<TElRSAKeyMaterial*>(key.release()));
  } catch (...) {
    // wrong passphrase, another key kind, no key at all
  }
  return nullptr;
}

std::unique_ptr<TElX509Certificate> ReadCertificate(const ByteArray& data, const UString& passphrase) {
  try {
    auto certificate = std::make_unique<TElX509Certificate>();
    int code = 0;
    switch (TElX509Certificate::DetectCertFileFormat(data.data(), data.size())) {
      case cfDER: certificate->LoadFromBuffer(data); break;
      case cfPEM: code = certificate->LoadFromBufferPEM(data.data(), data.size(), passphrase); break;
      case cfPFX: code = certificate->LoadFromBufferPFX(data.data(), data.size(), passphrase); break;
      case cfSPC: code = certificate->LoadFromBufferSPC(data.data(), data.size()) ? 0 : -1; break;
      default: return nullptr;
    }
    // The DER loader gives no code, so an empty certificate is the second sign of failure; the SPC
    // loader's bool is mapped to 0 or -1 to fit the same test.
    if (code != 0 || certificate->IsEmpty()) return nullptr;
    return certificate;
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TElPGPSecretKey> ReadPGPKey(const ByteArray& data, const UString& passphrase) {
  try {
    return std::make_unique<TElPGPSecretKey>(ReadPGPSecretKey(data.data(), data.size(), passphrase));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

TZS_XMLKeyFileContents ReadXMLKeyFile(const ByteArray& data, const UString& passphrase) {
  TZS_XMLKeyFileContents out;
  out.rsaKey = ReadRSAPrivateKey(data, passphrase);
  if (!out.rsaKey) out.certificate = ReadCertificate(data, passphrase);
  if (!out.rsaKey && !out.certificate) out.pgpKey = ReadPGPKey(data, passphrase);
  return out;
}

ByteArray ReadWholeKeyFile(const UString& path, int64_t limit) {
  TFileStream stream(path, TFileMode::Read);
  const int64_t size = stream.Size();
  // Checked before the allocation, so an oversized file costs no memory; a file of exactly `limit`
  // bytes is accepted.
  if (size < 0 || size > limit) throw EElStreamError(u"Key file too large: " + path);
  ByteArray data(static_cast<size_t>(size));
  // An empty file gives an empty array without a read.
  if (!data.empty()) stream.ReadBuffer(data.data(), data.size());
  return data;
}

}  // namespace zs
