/*
 * Makes one signature with the private key that a store certificate refers to. SignWithStoreKey
 * reads the certificate's key provider information and takes the CryptoAPI path when the provider
 * type is nonzero and the CNG path when it is zero. Both paths open the named container, sign the
 * given hash without hashing any data, and bring the result into the byte order or DER form that
 * callers expect. Failures are written into the result, not thrown. The handles belong to small
 * owner classes, so early returns release them, and the CNG functions are bound once and shared by
 * all calls.
 */
#include "platform/win32/Win32StoreSigner.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBECKey.h"

namespace zs::platform {

namespace {

// CNG types, declared here so that nothing links against ncrypt.dll: it is bound by name at first use, and a
// system without it only loses CNG keys.
using NcryptHandle = ULONG_PTR;
using NcryptStatus = LONG;
// Passed to CNG as an untyped pointer, so the fields and their order must match the system's own
// PKCS #1 padding structure; the same holds for the PSS one below.
struct Pkcs1PaddingInfo {
  LPCWSTR algorithm;
};
struct PssPaddingInfo {
  LPCWSTR algorithm;
  ULONG saltSize;
};
constexpr DWORD kCngPadPkcs1 = 0x2;  // BCRYPT_PAD_PKCS1
constexpr DWORD kCngPadPss = 0x8;    // BCRYPT_PAD_PSS
using OpenStorageProviderFn = NcryptStatus(WINAPI*)(NcryptHandle*, LPCWSTR, DWORD);
using OpenKeyFn = NcryptStatus(WINAPI*)(NcryptHandle, NcryptHandle*, LPCWSTR, DWORD, DWORD);
using SignHashFn = NcryptStatus(WINAPI*)(NcryptHandle, VOID*, PBYTE, DWORD, PBYTE, DWORD, DWORD*, DWORD);
using FreeObjectFn = NcryptStatus(WINAPI*)(NcryptHandle);

// Usable only when all four functions are bound; Ready() is the test to make before calling one.
struct Ncrypt {
  OpenStorageProviderFn openStorageProvider = nullptr;
  OpenKeyFn openKey = nullptr;
  SignHashFn signHash = nullptr;
  FreeObjectFn freeObject = nullptr;
  bool Ready() const { return openStorageProvider && openKey && signHash && freeObject; }
};

// Tries to bind once per process, and call_once makes concurrent first callers wait for the
// result. If the DLL or one function is missing, the pointers stay null and later calls do not try
// again.
const Ncrypt& BindNcrypt() {
  static Ncrypt ncrypt;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryW(L"ncrypt.dll");  // kept for the process: the functions stay bound
    if (!module) return;
    // Filled apart and copied only when complete, so a partial set is never visible.
    Ncrypt bound;
    bound.openStorageProvider = reinterpret_cast<OpenStorageProviderFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "NCryptOpenStorageProvider")));
    bound.openKey = reinterpret_cast<OpenKeyFn>(reinterpret_cast<void*>(GetProcAddress(module, "NCryptOpenKey")));
    bound.signHash = reinterpret_cast<SignHashFn>(reinterpret_cast<void*>(GetProcAddress(module, "NCryptSignHash")));
    bound.freeObject =
        reinterpret_cast<FreeObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "NCryptFreeObject")));
    if (bound.Ready()) ncrypt = bound;
  });
  return ncrypt;
}

// The flags of a key information that acquiring a key may carry: the machine key set and the silent mode. The
// property may also hold CERT_SET_KEY_CONTEXT_PROP_ID, which no provider accepts, and a key container must never
// be created or deleted by a signing call (CRYPT_NEWKEYSET, CRYPT_DELETEKEYSET).
constexpr DWORD kAcquireFlagsMask = CRYPT_MACHINE_KEYSET | CRYPT_SILENT;

// Owns one provider context. Copying is barred because two owners would release the same handle
// twice, and Out() is for a single acquisition: a second one would overwrite the handle and lose
// the first.
class ProvHandle {
 public:
  ProvHandle() = default;
  ~ProvHandle() {
    if (h_) CryptReleaseContext(h_, 0);
  }
  ProvHandle(const ProvHandle&) = delete;
  ProvHandle& operator=(const ProvHandle&) = delete;
  HCRYPTPROV* Out() { return &h_; }
  HCRYPTPROV Get() const { return h_; }

 private:
  HCRYPTPROV h_ = 0;
};

// Owns one hash object. It is declared after the provider contexts it may be made from, so it is
// destroyed before they are released.
class HashHandle {
 public:
  HashHandle() = default;
  ~HashHandle() {
    if (h_) CryptDestroyHash(h_);
  }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  HCRYPTHASH* Out() { return &h_; }
  HCRYPTHASH Get() const { return h_; }

 private:
  HCRYPTHASH h_ = 0;
};

// Owns a CNG provider or key handle. It keeps only a reference to the function table, which must
// outlive it; the one from BindNcrypt is static and does.
class CngHandle {
 public:
  explicit CngHandle(const Ncrypt& api) : api_(api) {}
  ~CngHandle() {
    if (h_) api_.freeObject(h_);
  }
  CngHandle(const CngHandle&) = delete;
  CngHandle& operator=(const CngHandle&) = delete;
  NcryptHandle* Out() { return &h_; }
  NcryptHandle Get() const { return h_; }

 private:
  const Ncrypt& api_;
  NcryptHandle h_ = 0;
};

// The PIN texts are handed over zero-terminated; the copy is wiped.
void HandPins(HCRYPTPROV prov, const Win32SignRequest& request) {
  auto hand = [prov](DWORD param, const ByteArray& pin) {
    // An empty PIN is not handed over, so the provider's own way of asking stays in force.
    if (pin.empty()) return;
    ByteArray text(pin);
    text.push_back(0);
    CryptSetProvParam(prov, param, text.data(), 0);
    SecureZero(text);
  };
  // Both PINs are set at once, since the signature may be tried under either KeySpec.
  hand(PP_KEYEXCHANGE_PIN, request.keyExchangePin);
  hand(PP_SIGNATURE_PIN, request.signaturePin);
}

// The cast to a signed 32-bit number makes codes with the top bit set print as negative:
// 0x80090002 gives -2146893822.
UString Win32ErrorText(DWORD code) { return FromAscii("Win32 error: " + std::to_string(static_cast<long>(code))); }

// A null name becomes an empty string, so a missing container name and an empty one are caught by
// the same test.
std::wstring Wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
// Both character types are 16 bits wide on Windows, so the units are copied one for one.
std::wstring Wide(const UString& text) { return std::wstring(text.begin(), text.end()); }

// CryptoAPI delivers the signature least significant byte first.
ByteArray FromCryptoApiOrder(const BYTE* data, DWORD size, bool dsa) {
  if (dsa && size == 40) {
    // r and s, each 20 bytes least significant first: each integer is reversed on its own, then encoded as the
    // DER SEQUENCE { INTEGER r, INTEGER s } of a DSA signature.
    auto integer = [](const BYTE* p) {
      ByteArray value(p, p + 20);
      std::reverse(value.begin(), value.end());
      size_t skip = 0;
      while (skip + 1 < value.size() && value[skip] == 0 && (value[skip + 1] & 0x80) == 0) ++skip;
      value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(skip));
      // A leading one bit would make the DER integer negative, so a zero byte goes in front: a
      // 20-byte value starting with 0x80 takes 21 bytes. The loop above drops zeros only while the
      // next byte does not need one before it.
      if (value[0] & 0x80) value.insert(value.begin(), 0);
      ByteArray out{0x02, static_cast<uint8_t>(value.size())};
      out.insert(out.end(), value.begin(), value.end());
      return out;
    };
    ByteArray r = integer(data), s = integer(data + 20);
    // One length byte is enough: each integer takes at most 2 + 21 = 23 bytes, so the content is
    // 46 at most, below the 128 where the long form starts.
    ByteArray out{0x30, static_cast<uint8_t>(r.size() + s.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  // An RSA signature is one big number, so the whole of it is reversed.
  ByteArray out(data, data + size);
  std::reverse(out.begin(), out.end());
  return out;
}

// Opens the container, places the ready hash in a hash object and signs it, with a second attempt
// under the other KeySpec if the request allows one. The result is marked ok only at the very end.
void SignCryptoApi(const Win32SignRequest& request, const CRYPT_KEY_PROV_INFO& info, Win32SignResult& result) {
  const std::wstring container =
      request.userContainerName.empty() ? Wide(info.pwszContainerName) : Wide(request.userContainerName);
  const std::wstring provider = request.providerName.empty() ? Wide(info.pwszProvName) : Wide(request.providerName);
  const DWORD flags = info.dwFlags & kAcquireFlagsMask;
  const bool needsAes = NeedsAesProvider(request.hashAlgorithm);

  // Without a container name CryptoAPI would open the user's default container: some other key.
  ProvHandle prov;
  // An empty provider name is passed as null, which lets CryptoAPI take the default provider of
  // the given type.
  if (container.empty() ||
      !CryptAcquireContextW(prov.Out(), container.c_str(), provider.empty() ? nullptr : provider.c_str(),
                            info.dwProvType, flags)) {
    result.error = u"Failed to acquire key context";
    return;
  }
  HandPins(prov.Get(), request);
  // An old RSA provider cannot hash SHA-2; the AES provider opens the same container and can. It may fail: then
  // the first context is all there is.
  ProvHandle aes;
  if (needsAes) {
    // No provider name is given here, since the one in the key information may be the old provider
    // this context is meant to stand in for.
    if (CryptAcquireContextW(aes.Out(), container.c_str(), nullptr, PROV_RSA_AES, flags)) HandPins(aes.Get(), request);
  }
  const DWORD keySpec = info.dwKeySpec;
  // For a key exchange key the alternative is signature, and for a signature key it is key
  // exchange.
  const DWORD alternative = keySpec == kKeySpecSignature ? kKeySpecKeyExchange : kKeySpecSignature;

  if (request.windowHandle) {
    // The parameter wants the address of a variable holding the handle, not the handle itself.
    HWND hwnd = request.windowHandle;
    CryptSetProvParam(prov.Get(), PP_CLIENT_HWND, reinterpret_cast<const BYTE*>(&hwnd), 0);
  }

  const ALG_ID algId = CryptoApiHashAlgorithm(request.hashAlgorithm);
  HashHandle hash;
  if (!CryptCreateHash(prov.Get(), algId, 0, 0, hash.Out())) {
    // Saved before the AES context is tried, because that call overwrites the last error. If both
    // fail, the first context's error is reported.
    const DWORD error = GetLastError();
    if (!(needsAes && aes.Get() && CryptCreateHash(aes.Get(), algId, 0, 0, hash.Out()))) {
      result.errorCode = static_cast<int>(error);
      result.error = Win32ErrorText(error);
      return;
    }
  }
  // HP_HASHVAL reads as many bytes as the algorithm's hash has: a value of another length is refused here rather
  // than read past.
  DWORD hashSize = 0, sizeLength = sizeof hashSize;
  // A SHA-256 object reports 32, so a 20-byte value ends here with NTE_BAD_HASH. A failed size
  // query is reported by the same code.
  if (!CryptGetHashParam(hash.Get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &sizeLength, 0) ||
      hashSize != request.hash.size()) {
    const DWORD error = static_cast<DWORD>(NTE_BAD_HASH);
    result.errorCode = static_cast<int>(error);
    result.error = Win32ErrorText(error);
    return;
  }
  // Sets the finished digest in place of hashing data, so the signature covers exactly the bytes
  // of the request.
  if (!CryptSetHashParam(hash.Get(), HP_HASHVAL, request.hash.data(), 0)) {
    const DWORD error = GetLastError();
    result.errorCode = static_cast<int>(error);
    result.error = Win32ErrorText(error);
    return;
  }
  std::vector<BYTE> buffer(kCryptoApiSignatureBuffer);
  DWORD length = kCryptoApiSignatureBuffer;
  BOOL signedOk = CryptSignHashW(hash.Get(), keySpec, nullptr, 0, buffer.data(), &length);
  DWORD error = signedOk ? 0 : GetLastError();
  // A key registered under one KeySpec but stored under the other signs on the second attempt; a user who
  // cancelled the PIN dialog is not asked again.
  if (!signedOk && error != kErrorCancelled && request.tryAlternativeKeySpec) {
    // The length is both input and output, and the failed call may have changed it, so it is set
    // back to the full buffer size.
    length = kCryptoApiSignatureBuffer;
    signedOk = CryptSignHashW(hash.Get(), alternative, nullptr, 0, buffer.data(), &length);
    error = signedOk ? 0 : GetLastError();
  }
  if (!signedOk) {
    result.errorCode = static_cast<int>(error);
    result.error = Win32ErrorText(error);
    return;
  }
  result.signature = FromCryptoApiOrder(buffer.data(), std::min(length, kCryptoApiSignatureBuffer), request.dsa);
  result.ok = true;
}

// Opens the storage provider and the key, picks the padding, asks for the signature size and then
// signs. Refused at once when the caller turned CNG off or the functions could not be bound.
void SignCng(const Win32SignRequest& request, const CRYPT_KEY_PROV_INFO& info, Win32SignResult& result) {
  const Ncrypt& api = BindNcrypt();
  if (!request.useCng || !api.Ready()) {
    result.error = u"Failed to acquire key context";
    return;
  }
  const std::wstring container =
      request.userContainerName.empty() ? Wide(info.pwszContainerName) : Wide(request.userContainerName);
  const std::wstring provider = request.providerName.empty() ? Wide(info.pwszProvName) : Wide(request.providerName);
  const DWORD flags = info.dwFlags & kAcquireFlagsMask;
  CngHandle storage(api);
  CngHandle key(api);
  // The order matters: the key can be opened only through an opened provider, and a failure stops
  // the chain. The handles are released in reverse, the key before its provider.
  if (container.empty() ||
      api.openStorageProvider(storage.Out(), provider.empty() ? nullptr : provider.c_str(), 0) != 0 ||
      api.openKey(storage.Get(), key.Out(), container.c_str(), 0, flags) != 0) {
    result.error = u"Failed to acquire key context";
    return;
  }
  // ECDSA signs the bare hash; RSA pads it as PKCS #1 v1.5 with the hash's DigestInfo, or as PSS.
  Pkcs1PaddingInfo padding{CngHashAlgorithm(request.hashAlgorithm)};
  PssPaddingInfo pssPadding{CngHashAlgorithm(request.hashAlgorithm), static_cast<ULONG>(request.pssSaltSize)};
  void* paddingInfo = nullptr;
  DWORD padFlags = 0;
  // Nothing is set for EC: the null padding and zero flags from above are what ECDSA needs.
  if (request.ec) {
  } else if (request.pss) {
    paddingInfo = &pssPadding;
    padFlags = kCngPadPss;
  } else if (request.useAlgorithmPrefix) {
    paddingInfo = &padding;
    padFlags = kCngPadPkcs1;
  }
  // The signing function takes a non-const pointer, while the request is const.
  ByteArray hash(request.hash);
  // The first call has no output buffer and only reports the size; the second one makes the
  // signature.
  DWORD needed = 0;
  NcryptStatus status =
      api.signHash(key.Get(), paddingInfo, hash.data(), static_cast<DWORD>(hash.size()), nullptr, 0, &needed, padFlags);
  if (status == 0) {
    // The buffer never exceeds the caller's limit. A key that needs more gets a buffer too short
    // for it, and the status of the second call reports that.
    const DWORD limit = static_cast<DWORD>(std::min<size_t>(request.outputLimit, kCryptoApiSignatureBuffer));
    std::vector<BYTE> buffer(std::min(needed, limit));
    DWORD written = 0;
    status = api.signHash(key.Get(), paddingInfo, hash.data(), static_cast<DWORD>(hash.size()), buffer.data(),
                          static_cast<DWORD>(buffer.size()), &written, padFlags);
    if (status == 0) {
      result.signature.assign(buffer.begin(),
                              buffer.begin() + std::min<DWORD>(written, static_cast<DWORD>(buffer.size())));
      // CNG delivers r and s side by side at fixed width, 32 bytes each for a P-256 key, while
      // callers expect the DER form. An empty encoding is treated as a failed signature.
      if (request.ec) {
        result.signature = EncodeECDSASignatureFromRaw(result.signature);
        if (result.signature.empty()) {
          result.errorCode = static_cast<int>(NTE_BAD_SIGNATURE);
          result.error = Win32ErrorText(static_cast<DWORD>(NTE_BAD_SIGNATURE));
          return;
        }
      }
      result.ok = true;
      return;
    }
  }
  // Reached when either the size query or the signing call fails, with that call's status as the
  // error code.
  result.errorCode = static_cast<int>(status);
  result.error = Win32ErrorText(static_cast<DWORD>(status));
}

}  // namespace

// Zero means that the hash is not supported. SignFinal relies on this to refuse a hash before a
// key is opened.
ALG_ID CryptoApiHashAlgorithm(int hashAlgorithm) {
  switch (hashAlgorithm) {
    case SB_ALGORITHM_DGST_SHA1:
      return CALG_SHA1;
    case SB_ALGORITHM_DGST_MD5:
      return CALG_MD5;
    case SB_ALGORITHM_DGST_MD2:
      return CALG_MD2;
    case SB_ALGORITHM_DGST_SHA256:
      return CALG_SHA_256;
    case SB_ALGORITHM_DGST_SHA384:
      return CALG_SHA_384;
    case SB_ALGORITHM_DGST_SHA512:
      return CALG_SHA_512;
    case SB_ALGORITHM_DGST_SSL3:
      return CALG_SSL3_SHAMD5;
    default:
      return 0;
  }
}

const wchar_t* CngHashAlgorithm(int hashAlgorithm) {
  switch (hashAlgorithm) {
    case SB_ALGORITHM_DGST_SHA1:
      return L"SHA1";
    case SB_ALGORITHM_DGST_MD5:
      return L"MD5";
    case SB_ALGORITHM_DGST_MD2:
      return L"MD2";
    case SB_ALGORITHM_DGST_SHA256:
      return L"SHA256";
    case SB_ALGORITHM_DGST_SHA384:
      return L"SHA384";
    case SB_ALGORITHM_DGST_SHA512:
      return L"SHA512";
    // The SSL3 hash, known to the CryptoAPI table, has no name here. In PKCS #1 padding a null
    // name means that no hash identifier is added.
    default:
      return nullptr;
  }
}

bool NeedsAesProvider(int hashAlgorithm) {
  return hashAlgorithm == SB_ALGORITHM_DGST_SHA256 || hashAlgorithm == SB_ALGORITHM_DGST_SHA384 ||
         hashAlgorithm == SB_ALGORITHM_DGST_SHA512;
}

// The first call may load the DLL, since it goes through the same one-time binding as signing.
bool CngAvailable() { return BindNcrypt().Ready(); }

// False also covers a null certificate and one without readable key information, so false alone
// does not prove that a CryptoAPI key exists.
bool IsCngKey(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!certificate || !CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
      size < sizeof(CRYPT_KEY_PROV_INFO))
    return false;
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return false;
  // A provider type of zero marks a key held by a CNG storage provider; CryptoAPI provider types
  // are nonzero.
  return reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data())->dwProvType == 0;
}

Win32SignResult SignWithStoreKey(const Win32SignRequest& request) {
  Win32SignResult result;
  // The structure read into this buffer holds pointers to names stored behind it in the same
  // block, so the buffer must live until the signing functions return.
  std::vector<BYTE> buffer;
  DWORD size = 0;
  // The first query gives the size and the second fills the buffer. A block smaller than the
  // structure is refused, since it is read as one below.
  if (request.certificate &&
      CertGetCertificateContextProperty(request.certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) &&
      size >= sizeof(CRYPT_KEY_PROV_INFO)) {
    buffer.resize(size);
    if (!CertGetCertificateContextProperty(request.certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
      buffer.clear();
  }
  if (buffer.empty()) {
    result.error = u"Failed to acquire key context";
    return result;
  }
  const auto& info = *reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  result.keySpec = info.dwKeySpec;
  // SignInit makes the same test earlier; here it covers callers that come with a request of their
  // own.
  if (info.dwProvType != 0 && (request.ec || request.pss)) {
    // A CryptoAPI key container signs PKCS #1 v1.5 and DSA only.
    result.errorCode = static_cast<int>(NTE_BAD_ALGID);
    result.error = FromAscii(request.ec ? "CryptoAPI cannot sign with an EC key: the key must be in a CNG provider"
                                        : "CryptoAPI cannot sign RSASSA-PSS: the key must be in a CNG provider");
  } else if (info.dwProvType != 0)
    SignCryptoApi(request, info, result);
  else
    SignCng(request, info, result);
  return result;
}

}  // namespace zs::platform
