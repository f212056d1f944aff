// The CMS loader on arbitrary bytes: every input gives 0 or a loader code (never a crash, hang or unbounded
// allocation), and whatever loads can be saved, and the saved form loads again with the same signers.
#include <cstddef>
#include <cstdint>

#include "cms/SBPKCS7.h"
#include "common/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::TElPKCS7Message message;
  const int result = message.LoadFromBuffer(data, size);
  if (result != 0) {
    if (result < zs::SB_PKCS7_ERROR_INVALID_ASN_DATA || result > zs::SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED)
      __builtin_trap();
    return 0;
  }
  const zs::ByteArray saved = message.SaveToBytes();
  size_t needed = 0;
  if (message.SaveToBuffer(nullptr, needed) || needed != saved.size()) __builtin_trap();
  zs::TElPKCS7Message again;
  const int reload = again.LoadFromBuffer(saved);
  if (message.ContentType() == zs::ctSignedData) {
    if (reload != 0) __builtin_trap();
    if (again.SignedData().SignerCount() != message.SignedData().SignerCount()) __builtin_trap();
  }
  // The same input through a stream gives the same answer.
  zs::TReadOnlyMemoryStream stream(data, size);
  zs::TElPKCS7Message fromStream;
  if (fromStream.LoadFromStream(stream) != result) __builtin_trap();
  return 0;
}
