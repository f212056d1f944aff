// The three readings of an XML signing key file, tried on the same bytes in this order: an RSA private key (PEM
// or DER; PKCS#1, PKCS#8, encrypted PKCS#8, traditional encrypted PEM), a certificate file (DER, PEM, PKCS#12,
// SPC) with its private key where it holds one, and an OpenPGP secret key. Each reading's errors only mean "not
// this kind": the caller decides what none of them finding anything means.
#pragma once

#include <cstdint>
#include <memory>

#include "certificates/SBPGPKeys.h"
#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "common/UString.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

// Largest key file read (a PKCS#12 file with a long chain is far below it).
constexpr int64_t kMaxXMLKeyFileSize = 16 * 1024 * 1024;

struct TZS_XMLKeyFileContents {
  std::unique_ptr<TElRSAKeyMaterial> rsaKey;           // reading 1: a private key
  std::unique_ptr<TElX509Certificate> certificate;     // reading 2 (only when 1 found nothing)
  std::unique_ptr<TElPGPSecretKey> pgpKey;             // reading 3 (only when 1 and 2 found nothing)
};

TZS_XMLKeyFileContents ReadXMLKeyFile(const ByteArray& data, const UString& passphrase);

// Opens the file for reading (other readers allowed, writers denied) and reads it whole; raises EElStreamError
// when it cannot be opened or is larger than `limit`.
ByteArray ReadWholeKeyFile(const UString& path, int64_t limit = kMaxXMLKeyFileSize);

}  // namespace zs
