// Loading a certificate with its private key from PEM text.
#include <new>
#include <stdexcept>
#include <string>

#include "certificates/SBPEM.h"
#include "certificates/SBPrivateKey.h"
#include "certificates/SBX509.h"

namespace zs {

namespace {

// Key blocks tried at most: each may carry a costly password derivation, and no real file has more than a few.
constexpr size_t kMaxKeyBlocksTried = 16;

int PEMCodeOf(const EElPrivateKeyError& e) {
  switch (e.ErrorCode()) {
    case SB_PRIVKEY_ERROR_INVALID_PASSWORD:
      return PEM_DECODE_RESULT_INVALID_PASSPHRASE;
    case SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION:
      return PEM_DECODE_RESULT_UNKNOWN_CIPHER;
    default:
      return PEM_DECODE_RESULT_INVALID_FORMAT;
  }
}

// Decodes one key block into key material; 0 or a PEM result code.
int LoadKeyBlock(const TElPEMBlock& block, const UString& passPhrase, std::unique_ptr<TElPublicKeyMaterial>& key) {
  ByteArray der;
  int result = DecodePEMBlock(block, passPhrase, der);
  if (result != PEM_DECODE_RESULT_OK) return result;
  try {
    // "EC PRIVATE KEY" and every other algorithm without key material of ours ends here as unsupported.
    key = LoadPrivateKey(der, passPhrase);
  } catch (const EElPrivateKeyError& e) {
    // A traditional encrypted block that decrypted with valid padding by chance still gives no key: the pass
    // phrase was wrong, not the file.
    result = block.IsEncrypted() ? PEM_DECODE_RESULT_INVALID_PASSPHRASE : PEMCodeOf(e);
  } catch (const std::bad_alloc&) {
    SecureZero(der);
    throw;
  } catch (const std::exception&) {
    result = PEM_DECODE_RESULT_INVALID_FORMAT;
  }
  SecureZero(der);
  return result;
}

}  // namespace

int TElX509Certificate::LoadFromBufferPEM(const uint8_t* buffer, size_t size, const UString& passPhrase) {
  Reset();
  if (buffer == nullptr || size == 0) return PEM_DECODE_RESULT_INVALID_FORMAT;

  // The certificate block: the first marker pair that occurs in the text.
  TElPEMBlock certBlock;
  bool found = false;
  for (std::string_view label : kPEMCertificateLabels) {
    int result = FindPEMBlock(buffer, size, label, certBlock, found);
    if (found) {
      if (result != PEM_DECODE_RESULT_OK) return result;
      break;
    }
  }
  if (!found) return PEM_DECODE_RESULT_INVALID_FORMAT;
  ByteArray der;
  int result = DecodePEMBlock(certBlock, passPhrase, der);
  if (result != PEM_DECODE_RESULT_OK) return result;
  try {
    LoadFromBuffer(der);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    Reset();
    // Decrypted bytes that are no certificate mean a wrong pass phrase whose padding happened to fit.
    return certBlock.IsEncrypted() ? PEM_DECODE_RESULT_INVALID_PASSPHRASE : PEM_DECODE_RESULT_INVALID_FORMAT;
  }

  // The private key: key labels in their order of trial, blocks of one label in file order. Only a key whose public
  // part is this certificate's is attached: a file that bundles the key of another certificate must not make this
  // one sign with it. The first failure is kept for ReportErrorOnPartialLoad.
  int keyError = PEM_DECODE_RESULT_OK;
  size_t tried = 0;
  for (std::string_view label : kPEMPrivateKeyLabels) {
    size_t from = 0;
    while (tried < kMaxKeyBlocksTried) {
      TElPEMBlock keyBlock;
      bool keyFound = false;
      int blockResult = FindPEMBlock(buffer, size, label, keyBlock, keyFound, from);
      if (!keyFound) break;
      if (blockResult != PEM_DECODE_RESULT_OK) {
        if (keyError == PEM_DECODE_RESULT_OK) keyError = blockResult;
        break;  // an unterminated or garbled block: nothing further of this label can be trusted
      }
      from = keyBlock.offset + keyBlock.size;
      ++tried;
      std::unique_ptr<TElPublicKeyMaterial> key;
      blockResult = LoadKeyBlock(keyBlock, passPhrase, key);
      if (blockResult != PEM_DECODE_RESULT_OK) {
        if (keyError == PEM_DECODE_RESULT_OK) keyError = blockResult;
        continue;
      }
      if (KeyMaterial() != nullptr && key->Algorithm() == KeyMaterial()->Algorithm() &&
          key->PublicKeyEquals(*KeyMaterial())) {
        SetKeyMaterial(std::move(key));
        return PEM_DECODE_RESULT_OK;
      }
    }
  }
  // No key attached: the certificate alone is a successful load, unless the caller wants to hear about a key that
  // was there but could not be read.
  return ReportErrorOnPartialLoad() ? keyError : PEM_DECODE_RESULT_OK;
}

}  // namespace zs
