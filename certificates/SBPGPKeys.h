// OpenPGP secret keys (RFC 4880) as GnuPG exports them: version 4 Secret-Key and Secret-Subkey packets with RSA or
// DSA keys, unprotected or protected by an S2K (simple, salted, iterated and salted) with AES-128/192/256, CAST5
// or triple DES in CFB mode, checked by the SHA-1 hash or the two-octet sum; binary or ASCII-armoured.
//
// The reader trusts no length it has not checked against what remains, bounds the S2K work and the key sizes, and
// wipes the decrypted secret octets it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/UString.h"
#include "crypto/SBPublicKeyMaterial.h"

namespace zs {

ZS_DECLARE_ENGINE_ERROR(EElPGPError, EElEngineError);

constexpr int SB_PGP_ERROR_INVALID_DATA = 0x3401;        // "Invalid OpenPGP data"
constexpr int SB_PGP_ERROR_NO_SECRET_KEY = 0x3402;       // "No usable OpenPGP secret key"
constexpr int SB_PGP_ERROR_UNSUPPORTED = 0x3403;         // "Unsupported OpenPGP key protection"
constexpr int SB_PGP_ERROR_INVALID_PASSPHRASE = 0x3404;  // "Invalid passphrase"

// Largest key file read; an exported key ring of one key with its subkeys is a few kilobytes.
constexpr size_t kPGPMaxKeyDataSize = 1024 * 1024;
// Most octets an iterated S2K may hash: the largest count the encoding can express (65011712) is accepted, as
// GnuPG may write it.
constexpr uint32_t kPGPMaxS2KCount = 65011712;
// Largest integer of a key, in bits.
constexpr size_t kPGPMaxMPIBits = 16384;

struct TElPGPSecretKey {
  int algorithm = 0;     // SB_ALGORITHM_PK_RSA or SB_ALGORITHM_PK_DSA
  ByteArray keyID;       // the low 8 octets of the fingerprint
  ByteArray fingerprint; // SHA-1 over the public key packet (v4)
  std::unique_ptr<TElPublicKeyMaterial> keyMaterial;  // with its secret part
};

// The public part of one key packet, as XML-DSig's PGPKeyPacket carries it.
struct TElPGPPublicKey {
  int algorithm = 0;           // SB_ALGORITHM_PK_RSA or SB_ALGORITHM_PK_DSA
  std::vector<ByteArray> mpis; // RSA: n, e; DSA: p, q, g, y
  ByteArray keyID;             // the low 8 octets of the v4 fingerprint
};

// Reads the first packet of `data`: a Public-Key or Public-Subkey packet, or the public part of a Secret-Key or
// Secret-Subkey packet (its secret part is not touched). Raises EElPGPError (SB_PGP_ERROR_INVALID_DATA) whose
// message says what is wrong.
TElPGPPublicKey ReadPGPPublicKeyPacket(const uint8_t* data, size_t size);

// The first usable secret key: the primary key when it is RSA or DSA, else the first such subkey. Raises
// EElPGPError with one of the codes above.
TElPGPSecretKey ReadPGPSecretKey(const uint8_t* data, size_t size, const UString& passphrase);

}  // namespace zs
