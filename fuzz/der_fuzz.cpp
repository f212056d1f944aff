// The DER tree on arbitrary bytes: loading never crashes, and what it saves loads again and saves the same.
#include <cstddef>
#include <cstdint>

#include "certificates/SBASN1Tree.h"

namespace {

zs::ByteArray SaveChildren(zs::TElASN1ConstrainedTag& root) {
  root.SetWriteHeader(false);
  size_t size = 0;
  root.SaveToBuffer(nullptr, size);
  zs::ByteArray out(size);
  if (!root.SaveToBuffer(out.data(), size)) __builtin_trap();
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool readOnly : {false, true}) {
    zs::TElASN1ConstrainedTag root;
    if (!root.LoadFromBuffer(data, size, readOnly)) {
      if (root.LastErrorCode() == 0) __builtin_trap();  // a refusal always says why
      continue;
    }
    const zs::ByteArray first = SaveChildren(root);
    zs::TElASN1ConstrainedTag again;
    // Minimal re-encoding can grow an input (empty INTEGERs gain an octet) past the buffer limit; nothing else.
    try {
      if (!again.LoadFromBuffer(first.data(), first.size())) __builtin_trap();
    } catch (const zs::EElASN1RestrictionViolationError&) {
      continue;
    }
    if (SaveChildren(again) != first) __builtin_trap();
  }
  zs::TElASN1ConstrainedTag single;
  const int64_t used = single.LoadFromBufferSingle(data, size);
  if (used > static_cast<int64_t>(size)) __builtin_trap();
  return 0;
}
